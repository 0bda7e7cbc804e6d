#include "objectmodel/attribute_set.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "foundation/exception.h"
#include "host/trace.h"
#include "objectmodel/attribute_block_arena.h"

namespace {

constexpr const char* kUnit = "ZEBCCMAS";

// Const readers walk the set through the same hooks as everybody else: the hooks are
// the set's lock, which a reader takes even when it changes nothing.
CMAttributeSet& forWalk(const CMAttributeSet& set) { return const_cast<CMAttributeSet&>(set); }

}  // namespace

namespace {

// The searches run on the list or on the block itself, chosen once per search rather
// than at every step of it: finding a key is the set's most frequent use.
template <class Element>
std::size_t firstAfter(Element element, std::size_t size, std::uint32_t bucket) {
  std::size_t low = 0;
  std::size_t high = size;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (CMAttributeSet::bucketOf(element(middle)->getFullAttrKey()) > bucket) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

template <class Element>
std::size_t findIn(Element element, std::size_t size, const CMAttributeKey& key) {
  const std::uint32_t bucket = CMAttributeSet::bucketOf(key);
  // The bucket's run ends before the first element of the next bucket.
  std::size_t at = bucket == 0 ? 0 : firstAfter(element, size, bucket - 1);
  for (; at != size && CMAttributeSet::bucketOf(element(at)->getFullAttrKey()) == bucket; ++at) {
    if (element(at)->getFullAttrKey() == key) return at;
  }
  return size;
}

}  // namespace

CMAttributeSet::CMAttributeSet(const char* text, int undouble) : undoubleOnParse_(undouble != 0) {
  *this = text;
}

CMAttributeSet::CMAttributeSet(const CMAttributeSet& other) : CMCollectable(other) { *this = other; }

CMAttributeSet::~CMAttributeSet() { destroyAll(); }

void CMAttributeSet::clearAndDestroy() { destroyAll(); }

void CMAttributeSet::destroyAll() {
  // The set is empty before the first attribute is destroyed.
  CMAttribute** doomed = elements_;
  const std::uint32_t count = size_;
  const std::uint32_t capacity = capacity_;
  elements_ = nullptr;
  size_ = capacity_ = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // While the block is the list, every attribute is one the parse made in the block, and
    // only storage of its own outlives it (see destroy).
    if (doomed != nullptr) {
      destroy(doomed[i]);
    } else if (slot(i)->storage_ == CMAttribute::kOwned) {
      slot(i)->CMAttribute::~CMAttribute();
    }
  }
  if (doomed != nullptr) CMMemoryManager::operator delete(doomed, capacity * sizeof(CMAttribute*));
  if (block_ != nullptr) freeBlock();
  block_ = nullptr;
  blockKind_ = kBlockAlone;
  blockSize_ = 0;
  blockSlots_ = 0;
}

bool CMAttributeSet::inBlock(const CMAttribute* attribute) const {
  const auto at = reinterpret_cast<std::uintptr_t>(attribute);
  const auto first = reinterpret_cast<std::uintptr_t>(block_);
  return block_ != nullptr && at >= first && at < first + blockSlots_ * sizeof(CMAttribute);
}

void CMAttributeSet::makeList(std::size_t capacity) {
  auto** list = static_cast<CMAttribute**>(CMMemoryManager::operator new(capacity * sizeof(CMAttribute*)));
  for (std::size_t i = 0; i < size_; ++i) list[i] = slot(i);
  elements_ = list;
  capacity_ = static_cast<std::uint32_t>(capacity);
}

void CMAttributeSet::destroy(CMAttribute* attribute) {
  if (!inBlock(attribute)) {
    delete attribute;
  } else if (attribute->storage_ == CMAttribute::kOwned) {
    // The parse made it there as a plain attribute, whose values lie in the block or in
    // itself: only storage of its own, which a later change may have given it, outlives
    // the block and needs the destructor, called without the table.
    attribute->CMAttribute::~CMAttribute();
  }
}

void CMAttributeSet::insertElement(std::size_t at, CMAttribute* attribute) {
  if (elements_ == nullptr && block_ != nullptr) {
    // The block's next attribute, last: the block stays the list. Anything else needs
    // a list, with room for the rest of the block.
    if (at == size_ && size_ < blockSlots_ && attribute == slot(size_)) {
      ++size_;
      return;
    }
    makeList(std::max<std::size_t>(std::max<std::size_t>(blockSlots_, size_ + 1), 8));
  }
  if (size_ == capacity_) {
    // The list moves to storage twice as long.
    const std::uint32_t capacity = capacity_ < 4 ? 8 : capacity_ * 2;
    auto** grown = static_cast<CMAttribute**>(CMMemoryManager::operator new(capacity * sizeof(CMAttribute*)));
    if (size_ != 0) std::memcpy(grown, elements_, size_ * sizeof(CMAttribute*));
    if (elements_ != nullptr) CMMemoryManager::operator delete(elements_, capacity_ * sizeof(CMAttribute*));
    elements_ = grown;
    capacity_ = capacity;
  }
  if (at != size_) std::memmove(elements_ + at + 1, elements_ + at, (size_ - at) * sizeof(CMAttribute*));
  elements_[at] = attribute;
  ++size_;
}

void CMAttributeSet::eraseElement(std::size_t at) {
  // The last of the block's attributes leaves without a list: the rest are still in order.
  if (elements_ == nullptr && at + 1 != size_) makeList(size_);
  if (elements_ != nullptr) std::memmove(elements_ + at, elements_ + at + 1, (size_ - at - 1) * sizeof(CMAttribute*));
  --size_;
}

CMAttribute* CMAttributeSet::handOut(std::size_t at) {
  CMAttribute* attribute = element(at);
  if (!inBlock(attribute)) {
    eraseElement(at);
    return attribute;
  }
  // The caller deletes what it is handed, and the block goes with the set: an attribute
  // of the block leaves as a copy with storage of its own.
  CMAttribute* own = new CMAttribute(*attribute);
  eraseElement(at);
  attribute->~CMAttribute();
  return own;
}

CMAttribute* CMAttributeSet::insert(CMAttribute* attribute) {
  if (attribute == nullptr) return nullptr;
  const std::uint32_t bucket = bucketOf(attribute->getFullAttrKey());
  // A text the set wrote comes back in its order: a parsed attribute mostly goes last.
  std::size_t at = size_;
  if (size_ != 0 && bucketOf(element(size_ - 1)->getFullAttrKey()) > bucket) at = firstAfterBucket(bucket);
  insertElement(at, attribute);
  return attribute;
}

std::size_t CMAttributeSet::firstAfterBucket(std::uint32_t bucket) const {
  if (elements_ != nullptr) return firstAfter([list = elements_](std::size_t i) { return list[i]; }, size_, bucket);
  return firstAfter([this](std::size_t i) { return slot(i); }, size_, bucket);
}

std::size_t CMAttributeSet::findElement(const CMAttributeKey& key) const {
  if (elements_ != nullptr) return findIn([list = elements_](std::size_t i) { return list[i]; }, size_, key);
  return findIn([this](std::size_t i) { return slot(i); }, size_, key);
}

CMAttribute* CMAttributeSet::remove(const CMAttributeKey& key) {
  const std::size_t at = findElement(key);
  return at == size_ ? nullptr : handOut(at);
}

bool CMAttributeSet::assignInPlace(const CMAttribute& value) {
  const CMAttributeKey key = value.getFullAttrKey();
  const std::size_t at = findElement(key);
  if (at == size_) return false;
  if (at + 1 < size_ && bucketOf(element(at + 1)->getFullAttrKey()) == bucketOf(key)) return false;
  CMAttribute* held = element(at);
  if (held != &value) *held = value;
  return true;
}

void CMAttributeSet::removeAndDestroy(const CMAttributeKey& key) {
  const std::size_t at = findElement(key);
  if (at == size_) return;
  CMAttribute* attribute = element(at);
  eraseElement(at);
  destroy(attribute);
}

CMAttribute* CMAttributeSet::findAttrKey(short number, short applType) {
  return findAttrKey(CMAttributeKey(number, applType));
}

const CMAttribute* CMAttributeSet::findAttrKey(short number, short applType) const {
  return findAttrKey(CMAttributeKey(number, applType));
}

CMAttribute* CMAttributeSet::findAttrKey(const CMAttributeKey& key) {
  const std::size_t at = findElement(key);
  return at == size_ ? nullptr : element(at);
}

const CMAttribute* CMAttributeSet::findAttrKey(const CMAttributeKey& key) const {
  const std::size_t at = findElement(key);
  return at == size_ ? nullptr : element(at);
}

int CMAttributeSet::getCharAttributeSize() const {
  std::int64_t size = 1;
  {
    // Held as an iterator holds it: the item's set may reload its attributes there.
    CMAttributeSetHold hold(forWalk(*this), kLockShared);
    for (std::size_t i = 0; i < size_; ++i) {
      // Most attributes know their size from their parse or their last measure.
      const CMAttribute* attribute = element(i);
      const std::int32_t known = attribute->cachedTextSize();
      size += (known >= 0 ? known : attribute->getCharAttributeSize()) + 1;
    }
  }
  if (size > INT32_MAX) throw CMException(CMReturnCode::kOutOfStorage, 1);
  return static_cast<int>(size);
}

void CMAttributeSet::getCharAttribute(char* buf, int len) const {
  if (buf == nullptr || len <= 0) return;
  int used = 0;
  {
    // Held through the hooks an iterator takes: the item's set may reload its attributes
    // there, so the list is read after.
    CMAttributeSetHold hold(forWalk(*this), kLockShared);
    used = CMAttribute::writeBracketed(elements_, elements_ == nullptr && size_ != 0 ? slot(0) : nullptr, size_, buf,
                                       len - 1);
  }
  // The caller's bytes after the text are cleared, as if all had been cleared first.
  std::memset(buf + used, 0, static_cast<std::size_t>(len - used));
}

int CMAttributeSet::insertIfUnique(CMAttribute* attribute) {
  if (attribute == nullptr || findAttrKey(attribute->getFullAttrKey()) != nullptr) return 0;
  return insert(attribute) != nullptr ? 1 : 0;
}

CMAttributeSet& CMAttributeSet::operator=(const char* text) {
  clearAndDestroy();
  if (text == nullptr) return *this;
  // A plain set never refuses an insert: each attribute goes last, and the block stays
  // the list. A derived set's insert is always asked.
  parse(text, text + std::strlen(text), typeid(*this) == typeid(CMAttributeSet));
  return *this;
}

char* CMAttributeSet::newBlock(std::size_t size, BlockKind& kind) {
  // A load's sets live as long as their items: carved from its arena, they skip the
  // allocator's search for a place of this size.
  if (CMAttributeBlockArena* arena = CMAttributeBlockArena::current()) {
    if (void* carved = arena->allocate(size)) {
      kind = kBlockInArena;
      return static_cast<char*>(carved);
    }
  }
  kind = kBlockAlone;
  return static_cast<char*>(CMMemoryManager::operator new(size));
}

void CMAttributeSet::freeBlock() {
  switch (blockKind_) {
    case kBlockInArena:
      CMAttributeBlockArena::release(block_);
      break;
    case kBlockBesideText: {
      char* const slots = block_ - kTextLink;
      char* text = nullptr;
      std::memcpy(&text, slots, kTextLink);
      CMMemoryManager::operator delete(text, blockSize_);
      CMMemoryManager::operator delete(slots, kTextLink + blockSlots_ * sizeof(CMAttribute));
      break;
    }
    case kBlockAlone:
      CMMemoryManager::operator delete(block_, blockSize_);
      break;
  }
}

void CMAttributeSet::keepText(const char* text, std::size_t length) {
  destroyAll();
  blockSize_ = length + 1;
  blockKind_ = kBlockAlone;
  // Not from a load's arena: a kept text goes at its set's first use, and a chunk of the
  // arena is freed only with the last of its blocks, so a few texts never read would
  // keep whole chunks of texts long gone.
  block_ = static_cast<char*>(CMMemoryManager::operator new(blockSize_));
  std::memcpy(block_, text, length);
  block_[length] = '\0';
}

void CMAttributeSet::parseAsPlain(const char* text) {
  destroyAll();
  if (text != nullptr) parse(text, text + std::strlen(text), true);
}

void CMAttributeSet::parseKeptText() {
  if (!holdsKeptText()) return;
  char* const text = block_;
  const std::size_t size = blockSize_;
  block_ = nullptr;
  blockSize_ = 0;
  // The text's block goes only once the parse has its own: a parse that fails keeps it.
  bool kept = false;
  try {
    kept = parse(text, text + size - 1, true, text, size);
  } catch (...) {
    destroyAll();
    block_ = text;
    blockSize_ = size;
    throw;
  }
  if (!kept) CMMemoryManager::operator delete(text, size);
}

bool CMAttributeSet::parse(const char* text, const char* end, bool plain, char* storage, std::size_t storageSize) {
  // One pass reads every attribute's values into the area; then one block takes the
  // attributes and their values (or, beside a kept text, the attributes alone), so that
  // the parse allocates once, not once for each attribute, and each attribute gets
  // exactly the bytes its values take.
  CMAttribute::ReadArea area(static_cast<std::size_t>(end - text));
  constexpr std::size_t kKept = 64;
  CMAttribute::Reading kept[kKept];
  std::vector<CMAttribute::Reading> more;  // the rare set with more attributes
  const std::size_t count =
      CMAttribute::readSet(text, end, undoubleOnParse_ ? 1 : 0, area.data(), kept, kKept, more);
  if (count == 0) return false;
  if (count > UINT32_MAX) throw CMException(CMReturnCode::kOutOfStorage, 1);
  auto readingAt = [&](std::size_t i) -> const CMAttribute::Reading& { return i < kKept ? kept[i] : more[i - kKept]; };
  std::size_t lent = 0;
  std::uint32_t lastBucket = 0;
  bool inOrder = true;  // the text lists the attributes in the set's order
  for (std::size_t i = 0; i < count; ++i) {
    const CMAttribute::Reading& reading = readingAt(i);
    // Refused here, before any storage is written, rather than by the attribute made.
    if (static_cast<std::uint32_t>(reading.count) > CMAttribute::kMaxCount) {
      throw CMException(CMReturnCode::kOutOfStorage, 1);
    }
    lent += CMAttribute::storageToLend(reading);
    const std::uint32_t bucket = bucketOf(reading.key);
    inOrder = inOrder && bucket >= lastBucket;
    lastBucket = bucket;
  }
  // The block takes the attributes in the set's order, by bucket and in the text's order
  // within one, so that it stays the list also for a text written in another order.
  std::uint32_t keptOrder[kKept];
  std::vector<std::uint32_t> moreOrder(count > kKept && !inOrder ? count : 0);
  std::uint32_t* order = count > kKept ? moreOrder.data() : keptOrder;
  if (!inOrder) {
    std::size_t bucketStart[kBuckets + 1] = {};
    for (std::size_t i = 0; i < count; ++i) ++bucketStart[bucketOf(readingAt(i).key) + 1];
    for (std::uint32_t b = 1; b <= kBuckets; ++b) bucketStart[b] += bucketStart[b - 1];
    for (std::size_t i = 0; i < count; ++i) order[bucketStart[bucketOf(readingAt(i).key)]++] = static_cast<std::uint32_t>(i);
  }
  const std::size_t objects = count * sizeof(CMAttribute);
  // The values never take more than the text they were read from. They stay in its
  // storage when they fill most of it: a block apart would leave the storage to be
  // freed as a gap among longer-lived blocks; a little text that holds few values is
  // freed instead.
  const bool besideText = plain && storage != nullptr && lent > 0 && lent <= storageSize && 2 * lent >= storageSize;
  char* values = nullptr;
  // From here on nothing throws (the counts were checked above, and a plain parse asks
  // no insert): the storage is written only once the parse is sure to keep it.
  if (besideText) {
    char* const slots = static_cast<char*>(CMMemoryManager::operator new(kTextLink + objects));
    std::memcpy(slots, &storage, kTextLink);
    block_ = slots + kTextLink;
    blockSize_ = storageSize;
    blockKind_ = kBlockBesideText;
    values = storage;
  } else {
    blockSize_ = objects + lent;
    block_ = newBlock(blockSize_, blockKind_);
    values = block_ + objects;
  }
  blockSlots_ = static_cast<std::uint32_t>(count);
  for (std::size_t slot = 0; slot < count; ++slot) {
    const CMAttribute::Reading& reading = readingAt(inOrder ? slot : order[slot]);
    CMAttribute* attribute = ::new (static_cast<void*>(block_ + slot * sizeof(CMAttribute)))
        CMAttribute(reading, area.data() + reading.offset, values);
    values += CMAttribute::storageToLend(reading);
    if (plain) {
      ++size_;  // the block is the list
      continue;
    }
    // A set that refuses the insert leaves the attribute here to be destroyed.
    bool inserted = false;
    try {
      inserted = insert(attribute) != nullptr;
    } catch (...) {
      attribute->~CMAttribute();
      throw;
    }
    if (!inserted) attribute->~CMAttribute();
  }
  return besideText;
}

CMAttributeSet& CMAttributeSet::operator=(const CMAttributeSet& other) {
  // Clearing first would leave a set assigned to itself empty.
  if (this == &other) return *this;
  clearAndDestroy();
  copyInto(other);
  return *this;
}

int CMAttributeSet::operator==(const CMAttributeSet& other) const {
  CMAttributeSetIterator it(forWalk(*this), kLockShared);
  CMAttributeSetHold otherHold(other, kLockShared);
  if (entries() != other.entries()) return 0;
  while (const CMAttribute* attribute = it.getNext()) {
    const CMAttribute* match = other.findAttrKey(attribute->getFullAttrKey());
    if (match == nullptr || !(*match == *attribute)) return 0;
  }
  return 1;
}

void CMAttributeSet::copyInto(const CMAttributeSet& other) {
  CMAttributeSetIterator it(forWalk(other), kLockShared);
  while (const CMAttribute* attribute = it.getNext()) {
    std::unique_ptr<CMAttribute> copy(new CMAttribute(*attribute));
    if (insertIfUnique(copy.get())) copy.release();
  }
}

const CMAttribute* CMAttributeSet::getFirst() const {
  CMAttributeSetIterator it(forWalk(*this), kLockShared);
  return it.getNext();
}

CMAttribute* CMAttributeSet::getFirst() {
  CMAttributeSetIterator it(*this, kLockShared);
  return it.getNext();
}

_LockResult CMAttributeSet::okToUse(_LockRequestType, _WaitRequestType) const { return kLockGranted; }

_LockResult CMAttributeSet::okToUse(_LockRequestType, _WaitRequestType) { return kLockGranted; }

void CMAttributeSet::doneWith(_LockRequestType) const {}

void CMAttributeSet::doneWith(_LockRequestType) {}

std::string CMAttributeSet::getAttributeValue(const CMAttributeKey& key) const {
  std::string value;
  if (const CMAttribute* attribute = findAttrKey(key)) attribute->getValue(value, 0);
  return value;
}

int CMAttributeSet::getNumericAttributeValue(const CMAttributeKey& key) const {
  const CMAttribute* attribute = findAttrKey(key);
  if (attribute == nullptr) return 0;
  int ok = 0;
  long value = attribute->getValue(ok, 0);
  return ok ? static_cast<int>(value) : 0;
}

void CMAttributeSet::print() const {
  CMAttributeSetIterator it(forWalk(*this), kLockShared);
  zebhost::tracePrintf(kUnit, "----- Print of %d Attributes for Attribute Set @%p -----",
                       static_cast<int>(entries()), static_cast<const void*>(this));
  while (const CMAttribute* attribute = it.getNext()) attribute->print();
  zebhost::tracePrintf(kUnit, "----- End of Attributes -----");
}

CMCollectable* CMAttributeSet::newSpecies() const { return new CMAttributeSet(); }

CMCollectable* CMAttributeSet::copy() const { return new CMAttributeSet(*this); }

CMAttributeSetHold::CMAttributeSetHold(CMAttributeSet& set, _LockRequestType request)
    : set_(&set), request_(request), result_(set.okToUse(request, kLockWait)) {}

CMAttributeSetHold::CMAttributeSetHold(const CMAttributeSet& set, _LockRequestType request)
    : constSet_(&set), request_(request), result_(set.okToUse(request, kLockWait)) {}

CMAttributeSetHold::~CMAttributeSetHold() {
  if (set_ != nullptr) {
    set_->doneWith(request_);
  } else {
    constSet_->doneWith(request_);
  }
}

CMAttributeSetIterator::CMAttributeSetIterator(CMAttributeSet& set, _LockRequestType request)
    : walkedSet_(set), hold_(set, request) {}

void CMAttributeSetIterator::prefetchRest() const {
  if (next_ >= walkedSet_.size_) return;
  if (walkedSet_.elements_ != nullptr) {
    for (std::size_t i = next_; i < walkedSet_.size_; ++i) __builtin_prefetch(walkedSet_.elements_[i]);
    return;
  }
  // The block's attributes lie one after another: one request a cache line.
  constexpr std::size_t kLine = 64;
  const char* from = reinterpret_cast<const char*>(walkedSet_.slot(next_));
  const std::size_t length = (walkedSet_.size_ - next_) * sizeof(CMAttribute);
  for (std::size_t offset = 0; offset < length; offset += kLine) __builtin_prefetch(from + offset);
}

CMAttribute* CMAttributeSetIterator::remove() {
  if (next_ == 0 || next_ > walkedSet_.size_) return nullptr;
  CMAttribute* attribute = walkedSet_.handOut(next_ - 1);
  --next_;
  return attribute;
}
