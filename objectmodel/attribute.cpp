// CMAttribute's values: their storage (in the object, owned or lent), adding, reading
// and removing values, comparisons, the trace print, and the iterator over the values.

#include "objectmodel/attribute.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include "foundation/exception.h"
#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "host/trace.h"
#include "objectmodel/attribute_text_internal.h"

using namespace cmattrtext;

namespace {

// Integer reading looks at this many characters of a value at most.
constexpr std::size_t kIntegerArea = 19;

// Integer reading of a value: only digits and '-' qualify (the empty value too); then
// the sign and the digits up to the first other character count, as atol does on the
// 32-bit platform the stored values come from, saturating at its limits.
long readInteger(std::string_view value, int& ok) {
  // The cut comes before the check, so a letter from the 20th character on does not make the value
  // unreadable.
  value = value.substr(0, kIntegerArea);
  for (char c : value) {
    if (!(c >= '0' && c <= '9') && c != '-') {
      ok = 0;
      return 0;
    }
  }
  // From here the value counts as a number even without digits: "" and "-" read as 0, and "12-3"
  // reads as 12.
  ok = 1;
  std::size_t i = 0;
  bool negative = false;
  if (i < value.size() && value[i] == '-') {
    negative = true;
    ++i;
  }
  std::int64_t magnitude = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    // Clamping at every digit keeps the product far below the 64-bit limit. The clamp is
    // 2147483648, one above INT32_MAX, so that -2147483648 can still be reached; the next step
    // cuts a positive result to 2147483647.
    magnitude = std::min<std::int64_t>(magnitude * 10 + (value[i] - '0'), std::int64_t{INT32_MAX} + 1);
  }
  std::int64_t result = negative ? -magnitude : std::min<std::int64_t>(magnitude, INT32_MAX);
  return static_cast<long>(result);
}

// Appends a single value, with ';' and '>' doubled, to a caller's area and stops at its
// end: the value is cut only between whole pairs, so that it never ends in half a pair.
class BoundedWriter {
 public:
  BoundedWriter(char* out, int room) : out_(out), limit_(out + std::max(room, 0)), next_(out) {}
  bool putPair(char c) {
    if (limit_ - next_ < 2) {
      // Closing the area here makes later writes add nothing, so no text can follow the pair that
      // was left out.
      limit_ = next_;
      return false;
    }
    *next_++ = c;
    *next_++ = c;
    return true;
  }
  bool put(const char* data, std::size_t length) {
    std::size_t n = std::min(length, static_cast<std::size_t>(limit_ - next_));
    std::memcpy(next_, data, n);
    next_ += n;
    return n == length;
  }
  int written() const { return static_cast<int>(next_ - out_); }

 private:
  char* out_;
  char* limit_;
  char* next_;
};

// Writes a value with ';' and '>' doubled; false when the area ran out.
bool writeDoubled(BoundedWriter& writer, std::string_view value) {
  // start marks the first character not yet written; the run before each ';' or '>' is copied in
  // one piece, then the pair. "a;b" is written as "a", ";;" and "b".
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != ';' && value[i] != '>') continue;
    if (!writer.put(value.data() + start, i - start) || !writer.putPair(value[i])) return false;
    start = i + 1;
  }
  return writer.put(value.data() + start, value.size() - start);
}

}  // namespace

// The size is kept in front of the returned pointer and does not count that room itself. The
// pointer is therefore not the start of the block and can only be given back through
// releaseBuffer.
char* CMAttribute::allocateBuffer(std::int32_t size) {
  char* block = static_cast<char*>(CMMemoryManager::operator new(static_cast<std::size_t>(size) + kLengthRoom));
  std::memcpy(block, &size, kLengthRoom);
  return block + kLengthRoom;
}

void CMAttribute::releaseBuffer(char* buffer, std::int32_t size) {
  CMMemoryManager::operator delete(buffer - kLengthRoom, static_cast<std::size_t>(size) + kLengthRoom);
}

CMAttribute::CMAttribute() = default;

CMAttribute::CMAttribute(short number, short applType) : key_(CMAttributeKey(number, applType).getFullAttrKey()) {}

CMAttribute::CMAttribute(const CMAttributeKey& key) : key_(key.getFullAttrKey()) {}

CMAttribute::CMAttribute(const char* text, int undouble) {
  if (text != nullptr) readAlone(std::string_view(text), undouble);
}

CMAttribute::CMAttribute(std::string_view text, int undouble) { readAlone(text, undouble); }

CMAttribute::CMAttribute(const Reading& reading, const char* values, char* lent) { take(reading, values, lent); }

CMAttribute::CMAttribute(const CMAttribute& other) : CMCollectable(other) { *this = other; }

// Content that fits into the object goes there, whatever storage was used before. Larger content
// gets an owned buffer of the source's capacity, so the copy never shares the other attribute's
// buffer, even when that one is lent.
CMAttribute& CMAttribute::assignToNewStorage(const CMAttribute& other) {
  if (this == &other) return *this;
  const std::int32_t capacity = other.capacity();
  // Storage of exactly the right size is kept: readers that copy into the same
  // attribute again and again then allocate nothing.
  if (capacity <= kLocalCapacity || storage_ != kOwned || ownedLength() != capacity) {
    freeStorage();
    if (capacity > kLocalCapacity) useOwned(capacity);
  }
  copyContent(other);
  return *this;
}

CMAttribute::~CMAttribute() { freeStorage(); }

// Only an owned buffer is released; a lent one is just forgotten, because it belongs to the
// lender. The counts are not touched, so a caller that goes on using the attribute must set them,
// as reset does through Init.
void CMAttribute::freeStorage() {
  if (storage_ == kOwned) releaseBuffer(at_.heap.buffer, ownedLength());
  if (!isLocal()) {
    // The content is gone with the storage: what stays is the empty local buffer.
    at_.local[0] = '\0';
    storage_ = kLocal;
  }
}

// Overwrites the buffer pointer without releasing anything, so the caller must have freed owned
// storage first. The new buffer has no content yet.
void CMAttribute::useOwned(std::int32_t capacity) {
  at_.heap.buffer = allocateBuffer(capacity);
  at_.heap.textSize = -1;
  storage_ = kOwned;
}

// Empties the attribute within its present storage and leaves the key alone; reset gives the
// storage back first.
void CMAttribute::Init() {
  content()[0] = '\0';
  attrCount_ = 0;
  nextAvail_ = 0;
  forgetTextSize();
  symbolicRefs_ = 0;
}

void CMAttribute::reset() {
  freeStorage();
  Init();
}

void CMAttribute::clearValues() {
  // Lent storage keeps its length only through the content: a cleared attribute lets
  // it go and starts again in the object.
  if (storage_ == kLent) storage_ = kLocal;
  attrCount_ = 0;
  nextAvail_ = 0;
  symbolicRefs_ = 0;
  forgetTextSize();
  // This comes after the switch to local storage, so that the NUL is written into the object and
  // not into the lender's memory. An owned buffer stays for the next values.
  content()[0] = '\0';
}

// Makes room for the value and two more characters, its TAB and the closing NUL. With capacity
// 100, 90 characters used and a value of 50, the new capacity is the larger of 200 and 190. The
// sum is made in 64 bits so that doubling cannot overflow before the limit is checked.
void CMAttribute::grow(int valueLength) {
  while (storageFree() - 2 < valueLength) {
    std::int64_t wanted = std::max<std::int64_t>(2 * static_cast<std::int64_t>(capacity()),
                                                 nextAvail_ + 2 * static_cast<std::int64_t>(valueLength));
    if (wanted > kMaxCapacity) throw CMException(CMReturnCode::kOutOfStorage, 1);
    const std::int32_t newCapacity = static_cast<std::int32_t>(wanted);
    char* storage = allocateBuffer(newCapacity);
    // The extra character is the NUL at nextAvail_. The copy must come before the release, as
    // content() still points to the old storage.
    std::memcpy(storage, content(), static_cast<std::size_t>(nextAvail_) + 1);
    if (storage_ == kOwned) releaseBuffer(at_.heap.buffer, ownedLength());
    at_.heap.buffer = storage;
    at_.heap.textSize = -1;
    storage_ = kOwned;
  }
}

const char* CMAttribute::refusalOf(const char* data, std::size_t length, bool later) {
  // The buffer ends a value at a TAB and the text form ends at a NUL, and a ';' that
  // follows a value's closing ';' reads as a doubled one: such values would come back
  // altered.
  if (std::memchr(data, kValueEnd, length) != nullptr) return "it holds a TAB";
  if (std::memchr(data, '\0', length) != nullptr) return "it holds a NUL";
  if (later && length > 0 && data[0] == ';') return "it begins with ';' and is not the first value";
  return nullptr;
}

// Nothing has been stored when this is called, so the attribute keeps its values and the caller
// learns of the refusal only from the return code.
CMReturnCode CMAttribute::refuse(std::int32_t key, int index, const char* reason) {
  if (traceUnit().on(zebhost::kTraceError)) {
    zebhost::tracePrintf(kUnit, "Value %d of attribute %ld refused: %s", index, static_cast<long>(key), reason);
  }
  return CMReturnCode(static_cast<CMReturnCode::_ReturnCode>(cmrc::kValueNotValid));
}

// Expects the value's characters at nextAvail_ already, with room for two more. After "ab" in an
// empty attribute the TAB is at 2, the NUL at 3 and nextAvail_ is 3, so the next value overwrites
// the NUL.
void CMAttribute::commitValue(std::size_t length, bool symbolic) {
  const int n = static_cast<int>(length);
  char* buffer = content();
  buffer[nextAvail_ + n] = kValueEnd;
  buffer[nextAvail_ + n + 1] = '\0';
  nextAvail_ += n + 1;
  ++attrCount_;
  forgetTextSize();
  if (symbolic) symbolicRefs_ = 1;
}

// Trailing blanks are dropped before the checks, so a value of blanks only is stored as an empty
// value and still counts. A refused value gives a return code, while lack of room throws.
CMReturnCode CMAttribute::appendValue(const char* data, std::size_t length) {
  // An empty view may carry a null pointer, which memchr and memcpy must not get even for length
  // 0.
  if (length == 0) data = "";
  bool symbolic = std::memchr(data, '&', length) != nullptr;
  while (length > 0 && data[length - 1] == ' ') --length;
  if (const char* reason = refusalOf(data, length, attrCount_ > 0)) return refuse(key_, attrCount_, reason);
  // The length limit also makes the cast to int below lossless; the count is tested because one
  // more value would take it past kMaxCount.
  if (length > static_cast<std::size_t>(kMaxCapacity / 2) || static_cast<std::uint32_t>(attrCount_) == kMaxCount) {
    throw CMException(CMReturnCode::kOutOfStorage, 1);
  }
  grow(static_cast<int>(length));
  std::memcpy(content() + nextAvail_, data, length);
  commitValue(length, symbolic);
  return CMReturnCode();
}

// Adds a value behind the present ones and replaces none; a null text adds an empty value.
CMReturnCode CMAttribute::setValue(const char* text) {
  return setValue(text == nullptr ? std::string_view() : std::string_view(text));
}

CMReturnCode CMAttribute::setValue(std::string_view text) {
  CMReturnCode rc = appendValue(text.data(), text.size());
  traceDump();
  return rc;
}

CMReturnCode CMAttribute::setValue(long n) {
  // The longest 64-bit number, with its sign, takes 20 characters, so the conversion cannot run
  // out of room.
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  return setValue(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

CMReturnCode CMAttribute::setHandleValue(const CMConfigHandle& handle) {
  char hex[CMConfigHandle::kExternCharSize];
  return setValue(handle.getExternChar(hex, sizeof hex));
}

// Closes the gap over the value and its TAB; the count moved includes the final NUL. In "a", "bc",
// "d", each with its TAB, nextAvail_ is 7; erasing "bc" (position 2, length 2) moves 3 characters
// from 5 to 2 and leaves nextAvail_ at 4.
void CMAttribute::eraseValue(int position, int length) {
  char* buffer = content();
  std::memmove(buffer + position, buffer + position + length + 1,
               static_cast<std::size_t>(static_cast<int>(nextAvail_) - position - length));
  nextAvail_ -= length + 1;
  --attrCount_;
  forgetTextSize();
}

void CMAttribute::removeValue(int i) {
  if (i < 0) return;
  CMAttributeIterator it(*this);
  it.set(i);
  // The index differs when there are fewer than i values. When i equals the count it matches, and
  // remove then finds no value and does nothing.
  if (it.getIndex() == i) it.remove();
}

// Counts the closing NUL, so the result is the buffer size a caller needs: 4 for "abc", and 1 for
// an empty or absent value.
int CMAttribute::getValueLength(int i) const {
  CMAttributeIterator it(*this);
  it.set(i);
  return it.getIndex() == i ? it.getValueLength() : 1;
}

// An absent value and an empty one both give the empty text; only the count of values tells them
// apart.
void CMAttribute::getValue(char* buf, int len, int i) const {
  CMAttributeIterator it(*this);
  if (i >= 0) it.set(i);
  if (i >= 0 && it.getIndex() == i) {
    it.getValue(buf, len);
  } else if (buf != nullptr && len > 0) {
    buf[0] = '\0';
  }
  traceDump();
}

void CMAttribute::getValue(std::string& s, int i) const {
  CMAttributeIterator it(*this);
  if (i >= 0) it.set(i);
  s.assign(i >= 0 && it.getIndex() == i ? it.value() : std::string_view());
}

void CMAttribute::getCharValue(char* buf, int len, int i) const {
  CMAttributeIterator it(*this);
  if (i >= 0) it.set(i);
  if (i >= 0 && it.getIndex() == i) {
    it.getCharValue(buf, len);
  } else if (buf != nullptr && len > 0) {
    buf[0] = '\0';
  }
  traceDump();
}

// A result of 0 is a stored number only when ok is 1; for an absent or unreadable value ok stays
// 0.
long CMAttribute::getValue(int& ok, int i) const {
  ok = 0;
  long value = 0;
  CMAttributeIterator it(*this);
  if (i >= 0) it.set(i);
  if (i >= 0 && it.getIndex() == i) value = it.getValueInt(ok);
  traceDump();
  return value;
}

CMConfigHandle CMAttribute::getHandleValue(int i) const {
  CMConfigHandle handle;
  CMAttributeIterator it(*this);
  if (i >= 0) it.set(i);
  if (i >= 0 && it.getIndex() == i) handle = it.getValueHandle();
  traceDump();
  return handle;
}

// Looks for any character that is not a TAB, so an attribute with several empty values is null as
// well as one without values.
int CMAttribute::isNull() const {
  const char* buffer = content();
  for (int i = 0; i < static_cast<int>(nextAvail_); ++i) {
    if (buffer[i] != kValueEnd) return 0;
  }
  return 1;
}

// The comparison is exact, so a text with trailing blanks does not match a value that appendValue
// stored without them.
int CMAttribute::doesValueExist(const char* text) const {
  if (text == nullptr) return 0;
  std::string_view wanted(text);
  for (CMAttributeIterator it(*this); !it.done(); it.next()) {
    if (it.value() == wanted) return 1;
  }
  return 0;
}

int CMAttribute::doesValueExist(int n) const {
  for (CMAttributeIterator it(*this); !it.done(); it.next()) {
    int ok = 0;
    long value = it.getValueInt(ok);
    // Without the test of ok, unreadable values, which give 0, would match n = 0. An empty value
    // does match 0, since it reads as a number.
    if (ok && value == n) return 1;
  }
  return 0;
}

int CMAttribute::doesHandleExist(const CMConfigHandle& handle) const {
  for (CMAttributeIterator it(*this); !it.done(); it.next()) {
    // Comparing handles and not texts lets a value match in either of the two forms that
    // getValueHandle reads.
    if (it.getValueHandle() == handle) return 1;
  }
  return 0;
}

// Key, count and values in their order must agree, so "a", "b" differs from "b", "a". The lengths
// are compared first, which keeps memcmp inside both contents.
int CMAttribute::operator==(const CMAttribute& other) const {
  if (!(key_ == other.key_) || attrCount_ != other.attrCount_) return 0;
  if (isNull() && other.isNull()) return 1;
  return nextAvail_ == other.nextAvail_ &&
         std::memcmp(content(), other.content(), static_cast<std::size_t>(nextAvail_)) == 0;
}


void CMAttribute::traceDump() const {
  if (traceUnit().on(zebhost::kTraceDump)) print();
}

void CMAttribute::print() const {
  long key = static_cast<long>(key_);
  zebhost::tracePrintf(kUnit, "----- Attribute @%p -----", static_cast<const void*>(this));
  if (key < 4097) {
    zebhost::tracePrintf(kUnit, "Key           = %ld", key);
  } else {
    zebhost::tracePrintf(kUnit, "Key           = %ld (%ld + 4096)", key, key - 4096);
  }
  zebhost::tracePrintf(kUnit, "Value         ='%s'", content());
  // Local and lent storage both show 0 here, as neither was allocated by the attribute.
  zebhost::tracePrintf(kUnit, "Allocated     = %d", storage_ == kOwned ? capacity() : 0);
  zebhost::tracePrintf(kUnit, "AttrCount     = %d", static_cast<int>(attrCount_));
  zebhost::tracePrintf(kUnit, "StorageFree   = %d", storageFree());
  zebhost::tracePrintf(kUnit, "NextAvail     = %d", static_cast<int>(nextAvail_));
  zebhost::tracePrintf(kUnit, "SizeOfCharAttr= %d", cachedTextSize());
  zebhost::tracePrintf(kUnit, "SymbolicRefs  = %s", symbolicRefs_ ? "Yes" : "No");
}

CMCollectable* CMAttribute::newSpecies() const { return new CMAttribute(); }

CMCollectable* CMAttribute::copy() const { return new CMAttribute(*this); }

// Compares keys only, unlike operator==, so a search by key finds an attribute whatever its values
// are. The cast is unchecked: other must be a CMAttribute.
bool CMAttribute::isEqual(const CMCollectable* other) const {
  return other != nullptr && static_cast<const CMAttribute*>(other)->key_ == key_;
}

void CMAttributeIterator::reset() {
  index_ = 0;
  position_ = 0;
}

// Returns 1 also for the step past the last value, so a result of 1 does not promise that a value
// follows. With one value, the first call returns 1 and the second 0.
int CMAttributeIterator::next() {
  if (index_ >= attribute_->attrCount_) return 0;
  const char* buffer = attribute_->content();
  const char* start = buffer + position_;
  const void* tab = std::memchr(start, CMAttribute::kValueEnd,
                                static_cast<std::size_t>(static_cast<int>(attribute_->nextAvail_) - position_));
  if (tab == nullptr) {
    // The content holds fewer values than the count says; jumping to the end makes loops over the
    // values stop.
    index_ = static_cast<std::int32_t>(attribute_->attrCount_);
    return 0;
  }
  position_ = static_cast<std::int32_t>(static_cast<const char*>(tab) - buffer) + 1;
  ++index_;
  return 1;
}

// Values are found only by counting TABs from the front, so going back means starting again at 0.
// When i is beyond the count, the iterator stops at the end and the result is 0.
int CMAttributeIterator::set(int i) {
  if (i < index_) reset();
  int moved = 1;
  while (index_ < i) {
    moved = next();
    if (!moved) break;
  }
  return moved;
}

bool CMAttributeIterator::present() const {
  return !done() && std::memchr(attribute_->content() + position_, CMAttribute::kValueEnd,
                                static_cast<std::size_t>(static_cast<int>(attribute_->nextAvail_) - position_)) !=
                        nullptr;
}

// The view points into the attribute's own storage and holds only until the attribute changes. It
// is empty for an empty value and for none; present() tells the two apart.
std::string_view CMAttributeIterator::value() const {
  if (!present()) return {};
  const char* start = attribute_->content() + position_;
  const char* tab = static_cast<const char*>(std::memchr(
      start, CMAttribute::kValueEnd, static_cast<std::size_t>(static_cast<int>(attribute_->nextAvail_) - position_)));
  return std::string_view(start, static_cast<std::size_t>(tab - start));
}

// Index and position stay, so the iterator then stands on the value that followed. A loop that
// removes must not call next() after it, or it would skip that value.
void CMAttributeIterator::remove() {
  if (changeable_ == nullptr || !present()) return;
  changeable_->eraseValue(position_, static_cast<int>(value().size()));
}

int CMAttributeIterator::getValueLength() const { return static_cast<int>(value().size()) + 1; }

void CMAttributeIterator::getValue(char* buf, int len) const {
  CMCopyText(buf, len, value());
}

void CMAttributeIterator::getCharValue(char* buf, int len) const {
  if (buf == nullptr || len <= 0) return;
  // One character is kept back for the NUL. For "a;b" a len of 4 gives "a;;", while a len of 3
  // gives "a", because the pair no longer fits.
  BoundedWriter writer(buf, len - 1);
  writeDoubled(writer, value());
  buf[writer.written()] = '\0';
}

long CMAttributeIterator::getValueInt(int& ok) const {
  ok = 0;
  if (!present()) return 0;
  return readInteger(value(), ok);
}

CMConfigHandle CMAttributeIterator::getValueHandle() const {
  CMConfigHandle handle;
  if (!present()) return handle;
  // The first 47 characters, padded with NULs, as the handle readers expect.
  char area[CMConfigHandle::kExportCharSize] = {};
  std::string_view v = value().substr(0, sizeof area - 1);
  std::memcpy(area, v.data(), v.size());
  // The format is tested first because the two forms need different readers; text that is not in
  // the exported format is read as external characters, the form setHandleValue stores.
  if (CMConfigHandle::isExportedFormat(area)) {
    handle.importChr(area);
  } else {
    handle.setFromExternChar(area);
  }
  return handle;
}

// Moves a copy and leaves this iterator where it is; the copy stops at the end when n is too
// large, and does not move for a negative n.
CMAttributeIterator CMAttributeIterator::operator+(int n) const {
  CMAttributeIterator moved(*this);
  int steps = 0;
  while (steps < n && moved.next()) ++steps;
  return moved;
}

// The result is a copy made after the step, so moving it further does not move this iterator.
CMAttributeIterator CMAttributeIterator::operator++() {
  next();
  return *this;
}
