#include "objectmodel/attribute.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include "foundation/byte_scan.h"
#include "foundation/exception.h"
#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCCMAT";

zebhost::TraceUnit& traceUnit() {
  static zebhost::TraceUnit unit(kUnit);
  return unit;
}

// The largest buffer an attribute may grow to: its sizes are 32-bit fields.
constexpr std::int64_t kMaxCapacity = INT32_MAX;
// A header number takes at most this many characters (a 32-bit count with its sign),
// the three with their separators at most kHeaderRoom.
constexpr int kNumberRoom = 11;
constexpr int kHeaderRoom = 3 * (kNumberRoom + 1);
// Integer reading looks at this many characters of a value at most.
constexpr std::size_t kIntegerArea = 19;

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The C library's atoi over the header field [at, end): leading blanks, a sign, digits up
// to the first other character, no digits give 0. Digits beyond 32 bits wrap.
std::int32_t readHeaderNumber(const char* at, const char* end) {
  while (at < end && isBlank(*at)) ++at;
  bool negative = false;
  if (at < end && (*at == '-' || *at == '+')) negative = *at++ == '-';
  std::uint32_t value = 0;
  for (; at < end && static_cast<unsigned char>(*at - '0') <= 9; ++at) {
    value = value * 10 + static_cast<std::uint32_t>(*at - '0');
  }
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

// Integer reading of a value: only digits and '-' qualify (the empty value too); then
// the sign and the digits up to the first other character count, as atol does on the
// 32-bit platform the stored values come from, saturating at its limits.
long readInteger(std::string_view value, int& ok) {
  value = value.substr(0, kIntegerArea);
  for (char c : value) {
    if (!(c >= '0' && c <= '9') && c != '-') {
      ok = 0;
      return 0;
    }
  }
  ok = 1;
  std::size_t i = 0;
  bool negative = false;
  if (i < value.size() && value[i] == '-') {
    negative = true;
    ++i;
  }
  std::int64_t magnitude = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    magnitude = std::min<std::int64_t>(magnitude * 10 + (value[i] - '0'), std::int64_t{INT32_MAX} + 1);
  }
  std::int64_t result = negative ? -magnitude : std::min<std::int64_t>(magnitude, INT32_MAX);
  return static_cast<long>(result);
}

// The two header numbers of a key: the attribute number and application type, both
// read back as 16-bit values. Keys whose application type (key / 4096) leaves the
// 16-bit range, as a parsed "32767;32767;..." gives, keep the number and type they
// were made of instead, so the text still reads back as the same key. Only keys no
// pair of 16-bit numbers can make fall back to the plain parts; they answer false.
bool headerKeyParts(const CMAttributeKey& key, long& number, long& applType) {
  std::int64_t full = key.getFullAttrKey();
  std::int64_t type = std::clamp<std::int64_t>(full / CMAttributeKey::kApplicationFactor, SHRT_MIN, SHRT_MAX);
  std::int64_t rest = full - type * CMAttributeKey::kApplicationFactor;
  if (rest < SHRT_MIN || rest > SHRT_MAX) {
    number = key.getApplAttrKey();
    applType = key.getAttrApplType();
    return false;
  }
  number = static_cast<long>(rest);
  applType = static_cast<long>(type);
  return true;
}

int decimalLength(long n) {
  unsigned long rest = n < 0 ? 0ul - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  int length = n < 0 ? 2 : 1;
  for (; rest >= 10; rest /= 10) ++length;
  return length;
}

// What the text form adds to `n` bytes of content: one byte for every ';' and '>' (they
// are doubled) and one blank for every empty value after the first (a TAB after a TAB).
// content[n] is the NUL. A plain counting loop, so that the compiler vectorises it.
std::int64_t textExtras(const char* content, std::size_t n) {
  std::int64_t extras = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = content[i];
    extras += static_cast<int>(c == ';') + static_cast<int>(c == '>') +
              static_cast<int>(c == '\t' && content[i + 1] == '\t');
  }
  return extras;
}

// What one pass over the values part of a text finds out: whether every value can be
// taken as it stands (no doubled pair to read, no trailing blank to cut, nothing to
// refuse), how many values it closes and how many '>' and '&' it holds.
struct ValuesScan {
  bool plain;
  bool clean;  // neither TAB nor NUL
  std::size_t closers;
  std::size_t gts;
  bool symbolic;
};

// Sixteen bytes at a time, as the vector unit takes them; a comparison sets a lane to all
// ones.
using zebscan::Bytes;
using zebscan::Words;

bool anyLane(Bytes lanes) {
  const Words words = reinterpret_cast<Words>(lanes);
  return (words[0] | words[1]) != 0;
}

// The sum of the lanes of `tally`, none above 31: the eight of a word then add up below
// 256, so that one multiplication gathers them in the word's top byte.
std::size_t laneSum(Bytes tally) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  const Words words = reinterpret_cast<Words>(tally);
  return static_cast<std::size_t>(((words[0] * kOnes) >> 56) + ((words[1] * kOnes) >> 56));
}

// `values` ends with the last ';' of the text, so a pair can only start before it: each
// byte but that one is read with the byte after it, sixteen at a time, the last few from
// a copy padded past the text and with their lanes masked. On the way the values are
// written to `out` as the plain case keeps them, each ';' a TAB, so that plain values are
// read in one pass; other values are read again.
ValuesScan scanValues(const char* values, std::size_t length, int undouble, char* out) {
  constexpr std::size_t kLanes = sizeof(Bytes);
  constexpr int kStepsPerTally = 31;
  const Bytes lanes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const Bytes undoubling = undouble ? ~Bytes{} : Bytes{};
  Bytes irregular{};
  Bytes unclean{};
  Bytes symbolic{};
  std::size_t closers = 1;
  std::size_t gts = 0;
  const std::size_t read = length - 1;
  for (std::size_t i = 0; i < read;) {
    Bytes closerTally{};
    Bytes gtTally{};
    for (int step = 0; step < kStepsPerTally && i < read; ++step, i += kLanes) {
      const std::size_t taken = std::min(read - i, kLanes);
      Bytes c;
      Bytes next;
      Bytes live = ~Bytes{};
      if (taken == kLanes) {
        std::memcpy(&c, values + i, kLanes);
        std::memcpy(&next, values + i + 1, kLanes);
      } else {
        char area[kLanes + 1] = {};
        std::memcpy(area, values + i, taken + 1);
        std::memcpy(&c, area, kLanes);
        std::memcpy(&next, area + 1, kLanes);
        live = lanes < static_cast<unsigned char>(taken);
      }
      const Bytes closer = (c == ';') & live;
      const Bytes gt = (c == '>') & live;
      const Bytes nextCloser = next == ';';
      const Bytes written = (c & ~closer) | (closer & static_cast<unsigned char>(CMAttribute::kValueEnd));
      std::memcpy(out + i, &written, taken);
      closerTally -= closer;
      gtTally -= gt;
      symbolic |= (c == '&') & live;
      unclean |= ((c == '\t') | (c == '\0')) & live;
      irregular |= (closer & nextCloser) | ((c == ' ') & live & nextCloser) | (undoubling & gt & (next == '>'));
    }
    closers += laneSum(closerTally);
    gts += laneSum(gtTally);
  }
  out[length - 1] = CMAttribute::kValueEnd;  // the last ';', which ends the last value
  const bool clean = !anyLane(unclean);
  return ValuesScan{!anyLane(irregular) && clean, clean, closers, gts, anyLane(symbolic)};
}

// Appends characters to a caller's area and stops at its end. The text form is cut as
// a plain prefix; a single value handed out with doubled characters is cut only
// between whole pairs, so that it never ends in half a pair.
class BoundedWriter {
 public:
  enum CutMode { kCutAnywhere, kKeepPairsWhole };

  BoundedWriter(char* out, int room, CutMode mode)
      : out_(out), limit_(out + std::max(room, 0)), next_(out), mode_(mode) {}
  bool put(char c) {
    if (next_ == limit_) return false;
    *next_++ = c;
    return true;
  }
  bool putPair(char c) {
    if (mode_ == kKeepPairsWhole && limit_ - next_ < 2) {
      limit_ = next_;
      return false;
    }
    return put(c) && put(c);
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
  CutMode mode_;
};

// Writes a value with ';' and '>' doubled; false when the area ran out.
bool writeDoubled(BoundedWriter& writer, std::string_view value) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != ';' && value[i] != '>') continue;
    if (!writer.put(value.data() + start, i - start) || !writer.putPair(value[i])) return false;
    start = i + 1;
  }
  return writer.put(value.data() + start, value.size() - start);
}

// The first byte in [at, end) that is ';' or '>' or, with `tabs`, a TAB; end when there
// is none. The text forms are dense with these bytes, so a call of the library per byte
// found would cost more than the scan.
template <bool tabs>
const char* findSpecial(const char* at, const char* end) {
  if constexpr (tabs) return zebscan::findFirstOf<';', '>', '\t'>(at, end);
  return zebscan::findFirstOf<';', '>'>(at, end);
}

// Copies the run [from, upTo) to `to`, which has room up to `toLimit`, and answers the
// end of the copy. The runs between separators are mostly short: where sixteen bytes can
// be read and written, a short run goes as one sixteen-byte move, whose spare bytes the
// writer overwrites next.
char* copyRun(char* to, const char* toLimit, const char* from, const char* upTo, const char* fromEnd) {
  const std::size_t n = static_cast<std::size_t>(upTo - from);
  constexpr std::size_t kMove = sizeof(Bytes);
  if (n <= kMove && fromEnd - from >= static_cast<std::ptrdiff_t>(kMove) &&
      toLimit - to >= static_cast<std::ptrdiff_t>(kMove)) {
    Bytes block;
    std::memcpy(&block, from, kMove);
    std::memcpy(to, &block, kMove);
  } else {
    std::memcpy(to, from, n);
  }
  return to + n;
}

char* allocateBuffer(std::int32_t size) {
  return static_cast<char*>(CMMemoryManager::operator new(static_cast<std::size_t>(size)));
}

void releaseBuffer(char* buffer, std::int32_t size) {
  CMMemoryManager::operator delete(buffer, static_cast<std::size_t>(size));
}

}  // namespace

CMAttribute::CMAttribute() = default;

CMAttribute::CMAttribute(short number, short applType) : key_(CMAttributeKey(number, applType).getFullAttrKey()) {}

CMAttribute::CMAttribute(const CMAttributeKey& key) : key_(key.getFullAttrKey()) {}

CMAttribute::CMAttribute(const char* text, int undouble) {
  if (text != nullptr) {
    const std::string_view whole(text);
    parse(whole, placeValues(whole), undouble, nullptr);
  }
}

CMAttribute::CMAttribute(std::string_view text, int undouble) { parse(text, placeValues(text), undouble, nullptr); }

CMAttribute::CMAttribute(std::string_view text, const ValuesPlace& place, int undouble, char* storage) {
  parse(text, place, undouble, storage);
}

CMAttribute::CMAttribute(const CMAttribute& other) : CMCollectable(other) { *this = other; }

CMAttribute& CMAttribute::operator=(const CMAttribute& other) {
  if (this == &other) return *this;
  std::int32_t capacity = other.capacity();
  // Storage of exactly the right size is kept: readers that copy into the same
  // attribute again and again then allocate nothing.
  if (capacity <= kLocalCapacity || owned_ == 0 || this->capacity() != capacity) {
    freeStorage();
    if (capacity > kLocalCapacity) {
      buffer_ = allocateBuffer(capacity);
      owned_ = 1;
    }
  }
  std::memcpy(buffer_, other.buffer_, static_cast<std::size_t>(other.nextAvail_) + 1);
  key_ = other.key_;
  attrCount_ = other.attrCount_;
  symbolicRefs_ = other.symbolicRefs_;
  nextAvail_ = other.nextAvail_;
  storageFree_ = other.storageFree_;
  sizeOfCharAttr_ = other.sizeOfCharAttr_;
  return *this;
}

CMAttribute::~CMAttribute() { freeStorage(); }

void CMAttribute::freeStorage() {
  if (owned_ != 0) releaseBuffer(buffer_, capacity());
  buffer_ = localBuffer_;
  owned_ = 0;
}

void CMAttribute::Init() {
  buffer_ = localBuffer_;
  localBuffer_[0] = '\0';
  attrCount_ = 0;
  storageFree_ = kLocalCapacity;
  nextAvail_ = 0;
  sizeOfCharAttr_ = -1;
  symbolicRefs_ = 0;
}

void CMAttribute::reset() {
  freeStorage();
  Init();
}

void CMAttribute::clearValues() {
  storageFree_ += nextAvail_;
  attrCount_ = 0;
  nextAvail_ = 0;
  symbolicRefs_ = 0;
  sizeOfCharAttr_ = -1;
  buffer_[0] = '\0';
}

void CMAttribute::grow(int valueLength) {
  while (storageFree_ - 2 < valueLength) {
    std::int64_t wanted = std::max<std::int64_t>(2 * static_cast<std::int64_t>(capacity()),
                                                 nextAvail_ + 2 * static_cast<std::int64_t>(valueLength));
    if (wanted > kMaxCapacity) throw CMException(CMReturnCode::kOutOfStorage, 1);
    std::int32_t newCapacity = static_cast<std::int32_t>(wanted);
    char* storage = allocateBuffer(newCapacity);
    std::memcpy(storage, buffer_, static_cast<std::size_t>(nextAvail_) + 1);
    if (owned_ != 0) releaseBuffer(buffer_, capacity());
    buffer_ = storage;
    owned_ = 1;
    storageFree_ = newCapacity - nextAvail_;
  }
}

const char* CMAttribute::refusalOf(const char* data, std::size_t length, bool clean) const {
  // The buffer ends a value at a TAB and the text form ends at a NUL, and a ';' that
  // follows a value's closing ';' reads as a doubled one: such values would come back
  // altered. `clean`: the caller knows there is neither TAB nor NUL.
  if (!clean && std::memchr(data, kValueEnd, length) != nullptr) return "it holds a TAB";
  if (!clean && std::memchr(data, '\0', length) != nullptr) return "it holds a NUL";
  if (attrCount_ > 0 && length > 0 && data[0] == ';') return "it begins with ';' and is not the first value";
  return nullptr;
}

CMReturnCode CMAttribute::refuse(const char* reason) const {
  if (traceUnit().on(zebhost::kTraceError)) {
    zebhost::tracePrintf(kUnit, "Value %d of attribute %ld refused: %s", attrCount_, static_cast<long>(key_),
                         reason);
  }
  return CMReturnCode(static_cast<CMReturnCode::_ReturnCode>(cmrc::kValueNotValid));
}

void CMAttribute::commitValue(std::size_t length, bool symbolic) {
  const int n = static_cast<int>(length);
  buffer_[nextAvail_ + n] = kValueEnd;
  buffer_[nextAvail_ + n + 1] = '\0';
  nextAvail_ += n + 1;
  storageFree_ -= n + 1;
  ++attrCount_;
  sizeOfCharAttr_ = -1;
  if (symbolic) symbolicRefs_ = 1;
}

CMReturnCode CMAttribute::appendValue(const char* data, std::size_t length) {
  if (length == 0) data = "";
  bool symbolic = std::memchr(data, '&', length) != nullptr;
  while (length > 0 && data[length - 1] == ' ') --length;
  if (const char* reason = refusalOf(data, length, false)) return refuse(reason);
  if (length > static_cast<std::size_t>(kMaxCapacity / 2)) throw CMException(CMReturnCode::kOutOfStorage, 1);
  grow(static_cast<int>(length));
  std::memcpy(buffer_ + nextAvail_, data, length);
  commitValue(length, symbolic);
  return CMReturnCode();
}

CMReturnCode CMAttribute::setValue(const char* text) {
  return setValue(text == nullptr ? std::string_view() : std::string_view(text));
}

CMReturnCode CMAttribute::setValue(std::string_view text) {
  CMReturnCode rc = appendValue(text.data(), text.size());
  traceDump();
  return rc;
}

CMReturnCode CMAttribute::setValue(long n) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  return setValue(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

CMReturnCode CMAttribute::setHandleValue(const CMConfigHandle& handle) {
  char hex[CMConfigHandle::kExternCharSize];
  return setValue(handle.getExternChar(hex, sizeof hex));
}

void CMAttribute::eraseValue(int position, int length) {
  std::memmove(buffer_ + position, buffer_ + position + length + 1,
               static_cast<std::size_t>(nextAvail_ - position - length));
  nextAvail_ -= length + 1;
  storageFree_ += length + 1;
  --attrCount_;
  sizeOfCharAttr_ = -1;
}

void CMAttribute::removeValue(int i) {
  if (i < 0) return;
  CMAttributeIterator it(*this);
  it.set(i);
  if (it.getIndex() == i) it.remove();
}

int CMAttribute::getValueLength(int i) const {
  CMAttributeIterator it(*this);
  it.set(i);
  return it.getIndex() == i ? it.getValueLength() : 1;
}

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

int CMAttribute::isNull() const {
  for (int i = 0; i < nextAvail_; ++i) {
    if (buffer_[i] != kValueEnd) return 0;
  }
  return 1;
}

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
    if (ok && value == n) return 1;
  }
  return 0;
}

int CMAttribute::doesHandleExist(const CMConfigHandle& handle) const {
  for (CMAttributeIterator it(*this); !it.done(); it.next()) {
    if (it.getValueHandle() == handle) return 1;
  }
  return 0;
}

int CMAttribute::operator==(const CMAttribute& other) const {
  if (!(key_ == other.key_) || attrCount_ != other.attrCount_) return 0;
  if (isNull() && other.isNull()) return 1;
  return nextAvail_ == other.nextAvail_ &&
         std::memcmp(buffer_, other.buffer_, static_cast<std::size_t>(nextAvail_)) == 0;
}

int CMAttribute::headerSize() const {
  long number = 0;
  long applType = 0;
  headerKeyParts(getFullAttrKey(), number, applType);
  return decimalLength(number) + decimalLength(applType) + decimalLength(attrCount_) + 3;
}

std::int64_t CMAttribute::textSize() const {
  if (sizeOfCharAttr_ >= 0) return sizeOfCharAttr_;
  return headerSize() + std::int64_t{nextAvail_} + textExtras(buffer_, static_cast<std::size_t>(nextAvail_)) + 1;
}

int CMAttribute::getCharAttributeSize() const {
  const std::int64_t size = textSize();
  if (size > kMaxCapacity) throw CMException(CMReturnCode::kOutOfStorage, 1);
  sizeOfCharAttr_ = static_cast<std::int32_t>(size);
  return sizeOfCharAttr_;
}

char* CMAttribute::writeHeader(char* out) const {
  long number = 0;
  long applType = 0;
  if (!headerKeyParts(getFullAttrKey(), number, applType) && traceUnit().on(zebhost::kTraceError)) {
    zebhost::tracePrintf(kUnit, "Attribute key %ld does not fit the text form", static_cast<long>(key_));
  }
  for (long part : {number, applType, long{attrCount_}}) {
    out = std::to_chars(out, out + kNumberRoom, part).ptr;
    *out++ = ';';
  }
  return out;
}

int CMAttribute::writeWhole(char* out, std::int64_t size) const {
  char* at = writeHeader(out);
  const std::size_t length = static_cast<std::size_t>(nextAvail_);
  const char* content = buffer_;
  if (size == (at - out) + static_cast<std::int64_t>(length) + 1) {
    // Nothing to double and no empty value to mark: each TAB becomes the closing ';'.
    for (std::size_t i = 0; i < length; ++i) at[i] = content[i] == kValueEnd ? ';' : content[i];
    return static_cast<int>(at + length - out);
  }
  const char* end = content + length;
  for (const char* from = content; from < end;) {
    const char* special = findSpecial<true>(from, end);
    at = copyRun(at, out + size - 1, from, special, end);
    if (special == end) break;
    if (*special == kValueEnd) {
      *at++ = ';';
      // An empty value other than the first is written as one blank.
      if (special[1] == kValueEnd) *at++ = ' ';
    } else {
      *at++ = *special;
      *at++ = *special;
    }
    from = special + 1;
  }
  return static_cast<int>(at - out);
}

int CMAttribute::writeCharAttribute(char* out, int room) const {
  // Readers may share the attribute: the size is computed here, never cached.
  const std::int64_t size = textSize();
  if (size - 1 <= room) return writeWhole(out, size);
  // Cut short: written with a check of the room at every step.
  BoundedWriter writer(out, room, BoundedWriter::kCutAnywhere);
  char header[kHeaderRoom];
  if (!writer.put(header, static_cast<std::size_t>(writeHeader(header) - header))) return writer.written();
  const char* value = buffer_;
  const char* contentEnd = buffer_ + nextAvail_;
  while (value < contentEnd) {
    const char* tab = static_cast<const char*>(std::memchr(value, kValueEnd, static_cast<std::size_t>(contentEnd - value)));
    if (!writeDoubled(writer, std::string_view(value, static_cast<std::size_t>(tab - value))) || !writer.put(';')) break;
    // An empty value other than the first is written as one blank.
    if (tab[1] == kValueEnd && !writer.put(' ')) break;
    value = tab + 1;
  }
  return writer.written();
}

void CMAttribute::getCharAttribute(char* buf, int len) const {
  if (buf == nullptr || len <= 0) return;
  const int used = writeCharAttribute(buf, len - 1);
  std::memset(buf + used, 0, static_cast<std::size_t>(len - used));
  traceDump();
}

void CMAttribute::reserveForParse(std::size_t capacity, char* lent) {
  if (capacity <= static_cast<std::size_t>(kLocalCapacity)) return;
  if (capacity > static_cast<std::size_t>(kMaxCapacity)) throw CMException(CMReturnCode::kOutOfStorage, 1);
  freeStorage();
  if (lent != nullptr) {
    buffer_ = lent;
  } else {
    buffer_ = allocateBuffer(static_cast<std::int32_t>(capacity));
    owned_ = 1;
  }
  storageFree_ = static_cast<std::int32_t>(capacity) - nextAvail_;
}

CMAttribute::ValuesPlace CMAttribute::placeValues(std::string_view text) {
  const char* data = text.data();
  const std::size_t size = text.size();
  auto find = [data, size](std::size_t from) {
    const void* at = from < size ? std::memchr(data + from, ';', size - from) : nullptr;
    return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - data);
  };
  ValuesPlace place;
  if ((place.first = find(0)) == std::string_view::npos) return place;
  if ((place.second = find(place.first + 1)) == std::string_view::npos) return place;
  if ((place.third = find(place.second + 1)) == std::string_view::npos || place.third + 1 == size) return place;
  // Every value read ends with a ';': text after the last one is a value cut off.
  const char* values = data + place.third + 1;
  const void* last = memrchr(values, ';', size - place.third - 1);
  if (last != nullptr) place.length = static_cast<std::size_t>(static_cast<const char*>(last) - values) + 1;
  return place;
}

std::size_t CMAttribute::storageToLend(const ValuesPlace& place) {
  const std::size_t length = place.length;
  return length + 1 > static_cast<std::size_t>(kLocalCapacity) ? length + 1 : 0;
}

void CMAttribute::parse(std::string_view text, const ValuesPlace& place, int undouble, char* lent) {
  if (place.second == std::string_view::npos) return;
  const char* data = text.data();
  key_ = CMAttributeKey(static_cast<short>(readHeaderNumber(data, data + place.first)),
                        static_cast<short>(readHeaderNumber(data + place.first + 1, data + place.second)))
             .getFullAttrKey();
  if (place.third == std::string_view::npos) return;
  std::int32_t count = readHeaderNumber(data + place.second + 1, data + place.third);
  if (count == 0 || place.length == 0) return;
  const char* values = data + place.third + 1;
  const std::size_t length = place.length;
  // Reading never lengthens a value and turns its closing ';' into the TAB, so the
  // content with its NUL fits in the text's length plus one.
  reserveForParse(length + 1, lent);
  const ValuesScan scan = scanValues(values, length, undouble, buffer_);
  std::int64_t extras = 0;
  if (scan.plain && (count < 0 || static_cast<std::size_t>(count) >= scan.closers)) {
    // Nothing to undouble, cut or refuse: the scan has turned each closing ';' into the
    // TAB, and only the '>' are doubled again on writing (no value after the first can be
    // empty: it would have been written as a blank).
    buffer_[length] = '\0';
    nextAvail_ = static_cast<std::int32_t>(length);
    storageFree_ -= nextAvail_;
    attrCount_ = static_cast<std::int32_t>(scan.closers);
    symbolicRefs_ = scan.symbolic ? 1 : 0;
    extras = static_cast<std::int64_t>(scan.gts);
  } else {
    extras = parseValues(values, length, count, undouble, scan.symbolic, scan.clean);
  }
  const std::int64_t textLength = headerSize() + std::int64_t{nextAvail_} + extras + 1;
  sizeOfCharAttr_ = textLength > kMaxCapacity ? -1 : static_cast<std::int32_t>(textLength);
}

std::int64_t CMAttribute::parseValues(const char* values, std::size_t length, std::int32_t count, int undouble,
                                      bool mayBeSymbolic, bool clean) {
  const char* end = values + length;
  const char* from = values;
  char* out = buffer_;
  const char* const limit = buffer_ + capacity();
  std::int64_t extras = 0;
  std::int64_t doubled = 0;  // the ';' and '>' of the value being read
  while ((count < 0 || attrCount_ < count) && from < end) {
    const char* special = findSpecial<false>(from, end);
    out = copyRun(out, limit, from, special, end);
    if (special == end) break;  // the value is cut off: it is lost
    const char c = *special;
    from = special + 1;
    const bool pair = from < end && *from == c;
    if (c == '>' || pair) {
      // A pair belongs to the value; a '>' never takes a ';' with it, so only ';'
      // decides where a value ends.
      *out++ = c;
      ++doubled;
      if (pair && undouble) {
        ++from;
      } else if (pair && c == ';') {
        *out++ = c;
        ++doubled;
        ++from;
      }
      continue;
    }
    char* value = buffer_ + nextAvail_;
    std::size_t n = static_cast<std::size_t>(out - value);
    const bool symbolic = mayBeSymbolic && std::memchr(value, '&', n) != nullptr;
    while (n > 0 && value[n - 1] == ' ') --n;
    if (const char* reason = refusalOf(value, n, clean)) {
      refuse(reason);
      break;
    }
    // An empty value after the first is written as a blank.
    extras += doubled + (n == 0 && attrCount_ > 0 ? 1 : 0);
    doubled = 0;
    commitValue(n, symbolic);
    out = buffer_ + nextAvail_;
  }
  buffer_[nextAvail_] = '\0';
  return extras;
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
  zebhost::tracePrintf(kUnit, "Value         ='%s'", buffer_);
  zebhost::tracePrintf(kUnit, "Allocated     = %d", owned_ != 0 ? capacity() : 0);
  zebhost::tracePrintf(kUnit, "AttrCount     = %d", attrCount_);
  zebhost::tracePrintf(kUnit, "StorageFree   = %d", storageFree_);
  zebhost::tracePrintf(kUnit, "NextAvail     = %d", nextAvail_);
  zebhost::tracePrintf(kUnit, "SizeOfCharAttr= %d", sizeOfCharAttr_);
  zebhost::tracePrintf(kUnit, "SymbolicRefs  = %s", symbolicRefs_ ? "Yes" : "No");
}

CMCollectable* CMAttribute::newSpecies() const { return new CMAttribute(); }

CMCollectable* CMAttribute::copy() const { return new CMAttribute(*this); }

bool CMAttribute::isEqual(const CMCollectable* other) const {
  return other != nullptr && static_cast<const CMAttribute*>(other)->key_ == key_;
}

void CMAttributeIterator::reset() {
  index_ = 0;
  position_ = 0;
}

int CMAttributeIterator::next() {
  if (index_ >= attribute_->attrCount_) return 0;
  const char* start = attribute_->buffer_ + position_;
  const void* tab = std::memchr(start, CMAttribute::kValueEnd,
                                static_cast<std::size_t>(attribute_->nextAvail_ - position_));
  if (tab == nullptr) {
    index_ = attribute_->attrCount_;
    return 0;
  }
  position_ = static_cast<std::int32_t>(static_cast<const char*>(tab) - attribute_->buffer_) + 1;
  ++index_;
  return 1;
}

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
  return !done() && std::memchr(attribute_->buffer_ + position_, CMAttribute::kValueEnd,
                                static_cast<std::size_t>(attribute_->nextAvail_ - position_)) != nullptr;
}

std::string_view CMAttributeIterator::value() const {
  if (!present()) return {};
  const char* start = attribute_->buffer_ + position_;
  const char* tab = static_cast<const char*>(
      std::memchr(start, CMAttribute::kValueEnd, static_cast<std::size_t>(attribute_->nextAvail_ - position_)));
  return std::string_view(start, static_cast<std::size_t>(tab - start));
}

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
  BoundedWriter writer(buf, len - 1, BoundedWriter::kKeepPairsWhole);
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
  if (CMConfigHandle::isExportedFormat(area)) {
    handle.importChr(area);
  } else {
    handle.setFromExternChar(area);
  }
  return handle;
}

CMAttributeIterator CMAttributeIterator::operator+(int n) const {
  CMAttributeIterator moved(*this);
  int steps = 0;
  while (steps < n && moved.next()) ++steps;
  return moved;
}

CMAttributeIterator CMAttributeIterator::operator++() {
  next();
  return *this;
}
