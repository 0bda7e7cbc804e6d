/*
 * Turns resource names into hashed keys and keeps the entries in chained buckets. Each way of
 * naming an entry goes through setName, which cuts the name and computes the hash together; the
 * set trusts that stored hash to pick a bucket, and the look-ups compare it before the costlier
 * name and type tests. Insertion, growth and removal only relink entries through `next_`, so an
 * entry can be in one set at a time and its name must not change while it is there.
 */
#include "objectmodel/cached_resource.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "objectmodel/config_item.h"

namespace {
constexpr int kMaxNameLength = CMCachedResource::kNameSize - 1;
}  // namespace

// Goes through setName although the name is empty, so that the hash matches the one findByName
// computes for an empty name instead of staying 0.
CMCachedResource::CMCachedResource() { setName({}); }

CMCachedResource::CMCachedResource(const char* name, const CMResourceType& type, int count,
                                   const CMResourceType* types)
    : resourceType_(type) {
  setName(name != nullptr ? std::string_view(name) : std::string_view());
  setSharingTypes(count, types);
}

CMCachedResource::CMCachedResource(CMConfigItem* item) : resource_(item) {
  if (item == nullptr) {
    setName({});
    return;
  }
  char name[kNameSize] = {};
  item->getResourceName(name, sizeof name);
  // The bounded length keeps the read inside the buffer even if the item filled it without a
  // terminator.
  setName(std::string_view(name, ::strnlen(name, sizeof name)));
  resourceType_ = item->getResourceType();
  // The clamp keeps the item from being asked for more types than the local array holds: 60
  // becomes 50, and a negative count becomes 0 and skips the fetch.
  const int count = std::clamp(item->getNumDupResourceTypes(), 0, kMaxNameSharingTypes);
  if (count > 0) {
    // The item fills as many as it has; the array takes at most 50.
    CMResourceType types[kMaxNameSharingTypes];
    item->getDupResourceTypes(types, count);
    setSharingTypes(count, types);
  }
}

// Leaves `next_` null: the copy belongs to no chain, even when the source is held by a set.
CMCachedResource::CMCachedResource(const CMCachedResource& other)
    : CMCollectable(other),
      resource_(other.resource_),
      nameLength_(other.nameLength_),
      resourceType_(other.resourceType_),
      sharingCount_(other.sharingCount_),
      hash_(other.hash_) {
  std::memcpy(name_, other.name_, sizeof name_);
  std::copy(other.sharingTypes_, other.sharingTypes_ + kMaxNameSharingTypes, sharingTypes_);
}

// Keeps this entry's own `next_`, so its chain stays intact. The hash does change with the name,
// so an entry held by a set must not be given another name this way: look-ups and remove would
// search the wrong bucket.
CMCachedResource& CMCachedResource::operator=(const CMCachedResource& other) {
  if (this == &other) return *this;
  resource_ = other.resource_;
  std::memcpy(name_, other.name_, sizeof name_);
  nameLength_ = other.nameLength_;
  resourceType_ = other.resourceType_;
  sharingCount_ = other.sharingCount_;
  std::copy(other.sharingTypes_, other.sharingTypes_ + kMaxNameSharingTypes, sharingTypes_);
  hash_ = other.hash_;
  return *this;
}

void CMCachedResource::setName(std::string_view name) {
  // A name of 120 characters keeps its first 99. The buffer is zeroed before the copy, so its last
  // byte remains the terminator.
  nameLength_ = static_cast<int>(std::min<std::size_t>(name.size(), kMaxNameLength));
  std::memset(name_, 0, sizeof name_);
  if (nameLength_ > 0) std::memcpy(name_, name.data(), static_cast<std::size_t>(nameLength_));
  // Hashes the cut name, not the argument, so two names that differ only after character 99 get
  // the same hash and compare equal.
  hash_ = hashName(this->name());
}

void CMCachedResource::setSharingTypes(int count, const CMResourceType* types) {
  // The count is settled before the copy, so a null array with a positive count reads nothing.
  // Slots beyond the count keep their old contents and must not be read.
  sharingCount_ = types != nullptr ? std::clamp(count, 0, kMaxNameSharingTypes) : 0;
  if (sharingCount_ > 0) std::copy(types, types + sharingCount_, sharingTypes_);
}

CMConfigHandle CMCachedResource::getHandle() const {
  return resource_ != nullptr ? resource_->getHandle() : CMConfigHandle();
}

std::uint32_t CMCachedResource::hashName(std::string_view name) {
  // FNV-1a over every byte, then a final mix: names that differ only in their middle
  // (QUEUE.0001.IN, QUEUE.0002.IN) land apart.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : name) {
    // The cast matters where char is signed: a byte of 0x80 or above would otherwise be
    // sign-extended and flip the upper bits of the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  // Folds the upper half into the lower one, since the cast to 32 bits drops the upper half.
  hash ^= hash >> 32;
  return static_cast<std::uint32_t>(hash);
}

bool CMCachedResource::isEqual(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return false;
  const auto& that = static_cast<const CMCachedResource&>(*other);
  if (nameLength_ != that.nameLength_ || std::memcmp(name_, that.name_, static_cast<std::size_t>(nameLength_)) != 0)
    return false;
  // Example: a key of type A sharing {B} equals an entry of type B with no sharing types. Asked
  // the other way round, B has an empty list to search, so the answer is false.
  if (resourceType_ != that.resourceType_) {
    const CMResourceType* mine = sharingTypes_;
    const CMResourceType* theirs = that.sharingTypes_;
    const bool shared = std::any_of(mine, mine + sharingCount_, [&](const CMResourceType& type) {
      return type == that.resourceType_ ||
             std::any_of(theirs, theirs + that.sharingCount_, [&](const CMResourceType& t) { return t == type; });
    });
    if (!shared) return false;
  }
  // The items decide only when both sides have one. A pure key therefore matches on name and types
  // alone, whatever item the entry wraps.
  if (resource_ != nullptr && that.resource_ != nullptr) return resource_->isDuplicateObject(*that.resource_, nullptr) != 0;
  return true;
}

bool CMCachedResource::operator==(const CMCachedResource& other) const {
  // With an item on this side the pointers alone decide; name and type are not compared.
  if (resource_ != nullptr) return resource_ == other.resource_;
  return other.resource_ == nullptr && resourceType_ == other.resourceType_ && name() == other.name();
}

// ---- CMCachedResourceSet ----

CMCachedResourceSet::CMCachedResourceSet(std::size_t buckets) : buckets_(std::max<std::size_t>(buckets, 1), nullptr) {}

// The link is read before the entry is deleted, as it lives inside the entry.
CMCachedResourceSet::~CMCachedResourceSet() {
  for (CMCachedResource* entry : buckets_) {
    while (entry != nullptr) delete std::exchange(entry, entry->next_);
  }
}

void CMCachedResourceSet::insert(CMCachedResource* entry) {
  if (entry == nullptr) return;
  // Grows before the bucket is chosen, because the index depends on the bucket count. With 1009
  // buckets, the insert that finds 1009 entries held first resizes to 2019.
  if (entries_ >= buckets_.size()) resize(2 * buckets_.size() + 1);
  CMCachedResource*& head = buckets_[entry->hash() % buckets_.size()];
  entry->next_ = head;
  head = entry;
  ++entries_;
}

CMCachedResource* CMCachedResourceSet::find(const CMCachedResource& key) const {
  const unsigned hash = key.hash();
  // New entries go to the head of a chain, but resize reverses the order of entries with the same
  // hash, so which of several equal entries comes first is not fixed.
  for (CMCachedResource* entry = buckets_[hash % buckets_.size()]; entry != nullptr; entry = entry->next_) {
    if (entry->hash() == hash && key.isEqual(entry)) return entry;
  }
  return nullptr;
}

CMCachedResource* CMCachedResourceSet::findByName(std::string_view name) const {
  // Entries keep 99 characters of a name: so does the look-up.
  const std::string_view cut = name.substr(0, CMCachedResource::kNameSize - 1);
  const std::uint32_t hash = CMCachedResource::hashName(cut);
  for (CMCachedResource* entry = buckets_[hash % buckets_.size()]; entry != nullptr; entry = entry->next_) {
    if (entry->hash() == hash && entry->name() == cut) return entry;
  }
  return nullptr;
}

std::vector<CMCachedResource*> CMCachedResourceSet::findAll(const CMCachedResource& key) const {
  std::vector<CMCachedResource*> found;
  const unsigned hash = key.hash();
  for (CMCachedResource* entry = buckets_[hash % buckets_.size()]; entry != nullptr; entry = entry->next_) {
    if (entry->hash() == hash && key.isEqual(entry)) found.push_back(entry);
  }
  return found;
}

// Matches by address, not by isEqual, so an equal twin stays in the set. The hash is read from
// `entry` itself, which must therefore still be alive even if the set does not hold it.
std::unique_ptr<CMCachedResource> CMCachedResourceSet::remove(const CMCachedResource* entry) {
  if (entry == nullptr) return nullptr;
  // Walks the links rather than the entries, so taking out the head of a chain needs no special
  // case.
  for (CMCachedResource** link = &buckets_[entry->hash() % buckets_.size()]; *link != nullptr; link = &(*link)->next_) {
    if (*link != entry) continue;
    std::unique_ptr<CMCachedResource> taken(*link);
    *link = taken->next_;
    // Cleared so that the entry can go into another set without pointing into this chain.
    taken->next_ = nullptr;
    --entries_;
    return taken;
  }
  return nullptr;
}

void CMCachedResourceSet::forEach(const std::function<void(CMCachedResource&)>& visit) const {
  for (CMCachedResource* head : buckets_) {
    for (CMCachedResource* entry = head; entry != nullptr; entry = entry->next_) visit(*entry);
  }
}

// Leaves the set empty but usable, with its bucket count unchanged.
std::vector<std::unique_ptr<CMCachedResource>> CMCachedResourceSet::takeAll() {
  std::vector<std::unique_ptr<CMCachedResource>> all;
  all.reserve(entries_);
  for (CMCachedResource*& head : buckets_) {
    while (head != nullptr) {
      CMCachedResource* entry = std::exchange(head, head->next_);
      entry->next_ = nullptr;
      all.emplace_back(entry);
    }
  }
  entries_ = 0;
  return all;
}

void CMCachedResourceSet::clearAndDestroyItems() {
  // The set is already empty when the first item is destroyed. Entries without an item delete
  // null, which does nothing. No two entries may wrap the same item, or it would be deleted twice.
  // The entries themselves go when the loop ends.
  for (std::unique_ptr<CMCachedResource>& entry : takeAll()) delete entry->getResource();
}

void CMCachedResourceSet::resize(std::size_t buckets) {
  // The new buckets are allocated before any entry moves, so a failed allocation leaves the set as
  // it was. The minimum of 1 keeps the modulo from dividing by zero.
  std::vector<CMCachedResource*> placed(std::max<std::size_t>(buckets, 1), nullptr);
  for (CMCachedResource* head : buckets_) {
    while (head != nullptr) {
      CMCachedResource* entry = std::exchange(head, head->next_);
      CMCachedResource*& to = placed[entry->hash() % placed.size()];
      entry->next_ = to;
      to = entry;
    }
  }
  buckets_ = std::move(placed);
}
