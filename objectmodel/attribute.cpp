#include "objectmodel/attribute.h"

#include <algorithm>
#include <bit>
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
  if (full >= 0 && full < (std::int64_t{SHRT_MAX} + 1) * CMAttributeKey::kApplicationFactor) {
    // The usual key: both parts as they stand.
    number = static_cast<long>(full % CMAttributeKey::kApplicationFactor);
    applType = static_cast<long>(full / CMAttributeKey::kApplicationFactor);
    return true;
  }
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
  if (n >= 0 && n < 10) return 1;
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

// Writes the values in the buffer form from `value`, which may lie inside one, up to
// `contentEnd`, just after a TAB; false when the area ran out.
bool writeValuesTo(BoundedWriter& writer, const char* value, const char* contentEnd) {
  while (value < contentEnd) {
    const char* tab =
        static_cast<const char*>(std::memchr(value, CMAttribute::kValueEnd, static_cast<std::size_t>(contentEnd - value)));
    if (!writeDoubled(writer, std::string_view(value, static_cast<std::size_t>(tab - value))) || !writer.put(';')) {
      return false;
    }
    // An empty value other than the first is written as one blank.
    if (tab[1] == CMAttribute::kValueEnd && !writer.put(' ')) return false;
    value = tab + 1;
  }
  return true;
}

// Reading and writing go sixteen bytes a step, as the vector unit takes them; a
// comparison sets a lane to all ones, laneBits makes the lanes bits of a number.
using zebscan::Bytes;
using zebscan::countLanes;
using zebscan::laneBits;
constexpr std::size_t kLanes = sizeof(Bytes);

// The bits below `bit`.
constexpr std::uint32_t below(unsigned bit) { return (1u << bit) - 1; }

// In a set's text an attribute ends at the first '>' that is not one of a pair, pairs
// taken from the left: the end of the header field or of the skipped values that begin
// at `at`, which is the first ';' (in a header field) or that '>', or `end`.
template <bool kFields>
const char* endInSet(const char* at, const char* end) {
  for (;;) {
    at = kFields ? zebscan::findFirstOf<';', '>'>(at, end) : zebscan::findFirstOf<'>'>(at, end);
    if (at == end || *at == ';' || at + 1 == end || at[1] != '>') return at;
    at += 2;
  }
}

// Writes `n` bytes of values in the buffer form, `content[n]` being their NUL, in the text
// form at `out`, which has room up to `limit`, and answers the end: each TAB becomes the
// closing ';' (followed by a blank when the next value is empty), ';' and '>' are doubled.
// While the room allows, a step translates sixteen bytes at once and moves each run
// between the bytes that grow as one sixteen-byte copy, whose spare bytes the next run
// overwrites. The last step reads the sixteen bytes that end the values and skips those
// written before; values shorter than a step are read from a copy padded with NULs, which
// none of that changes. `kPlain`: the caller knows that only the TABs change.
template <bool kPlain>
char* writeValues(const char* content, std::size_t n, char* out, const char* limit) {
  constexpr unsigned char kEnd = static_cast<unsigned char>(CMAttribute::kValueEnd);
  std::size_t i = 0;
  while (i < n) {
    Bytes c;
    Bytes next;
    const std::size_t left = n - i;
    std::size_t base = i;  // where lane 0 lies
    unsigned from = 0;     // the first lane not yet written
    unsigned stop = static_cast<unsigned>(kLanes);
    if (left >= kLanes) {
      std::memcpy(&c, content + i, kLanes);
      std::memcpy(&next, content + i + 1, kLanes);
    } else if (n >= kLanes) {
      base = n - kLanes;
      from = static_cast<unsigned>(kLanes - left);
      std::memcpy(&c, content + base, kLanes);
      std::memcpy(&next, content + base + 1, kLanes);
    } else {
      unsigned char area[2 * kLanes] = {};
      std::memcpy(area, content + i, left);
      std::memcpy(&c, area, kLanes);
      std::memcpy(&next, area + 1, kLanes);
      stop = static_cast<unsigned>(left);
    }
    const Bytes tab = c == kEnd;
    std::uint32_t grows = kPlain ? 0 : laneBits((c == ';') | (c == '>') | (tab & (next == kEnd))) & ~below(from);
    // A step writes at most sixteen bytes past its last byte of text.
    if (limit - out < static_cast<std::ptrdiff_t>(2 * kLanes) + countLanes(grows)) break;
    const Bytes written = c ^ (tab & static_cast<unsigned char>(';' ^ kEnd));
    unsigned char lanes[2 * kLanes];
    std::memcpy(lanes, &written, kLanes);
    for (; grows != 0; grows &= grows - 1) {
      const unsigned k = static_cast<unsigned>(std::countr_zero(grows));
      std::memcpy(out, lanes + from, kLanes);
      out += k - from;
      const char b = content[base + k];
      out[0] = b == CMAttribute::kValueEnd ? ';' : b;
      out[1] = b == CMAttribute::kValueEnd ? ' ' : b;
      out += 2;
      from = k + 1;
    }
    std::memcpy(out, lanes + from, kLanes);
    out += stop - from;
    i = base + stop;
  }
  // Without the room for whole steps: the rest with a check of the room, which suffices.
  BoundedWriter writer(out, static_cast<int>(std::min<std::ptrdiff_t>(limit - out, INT32_MAX)),
                       BoundedWriter::kCutAnywhere);
  writeValuesTo(writer, content + i, content + n);
  return out + writer.written();
}

}  // namespace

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

CMAttribute& CMAttribute::operator=(const CMAttribute& other) {
  if (this == &other) return *this;
  const std::int32_t capacity = other.capacity();
  // Storage of exactly the right size is kept: readers that copy into the same
  // attribute again and again then allocate nothing.
  if (capacity <= kLocalCapacity || storage_ != kOwned || ownedLength() != capacity) {
    freeStorage();
    if (capacity > kLocalCapacity) useOwned(capacity);
  }
  const std::uint32_t length = other.nextAvail_;
  std::memcpy(content(), other.content(), static_cast<std::size_t>(length) + 1);
  key_ = other.key_;
  attrCount_ = other.attrCount_;
  symbolicRefs_ = other.symbolicRefs_;
  nextAvail_ = length;
  if (!isLocal()) at_.heap.textSize = other.cachedTextSize();
  return *this;
}

CMAttribute::~CMAttribute() { freeStorage(); }

void CMAttribute::freeStorage() {
  if (storage_ == kOwned) releaseBuffer(at_.heap.buffer, ownedLength());
  if (!isLocal()) {
    // The content is gone with the storage: what stays is the empty local buffer.
    at_.local[0] = '\0';
    storage_ = kLocal;
  }
}

void CMAttribute::useOwned(std::int32_t capacity) {
  at_.heap.buffer = allocateBuffer(capacity);
  at_.heap.textSize = -1;
  storage_ = kOwned;
}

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
  content()[0] = '\0';
}

void CMAttribute::grow(int valueLength) {
  while (storageFree() - 2 < valueLength) {
    std::int64_t wanted = std::max<std::int64_t>(2 * static_cast<std::int64_t>(capacity()),
                                                 nextAvail_ + 2 * static_cast<std::int64_t>(valueLength));
    if (wanted > kMaxCapacity) throw CMException(CMReturnCode::kOutOfStorage, 1);
    const std::int32_t newCapacity = static_cast<std::int32_t>(wanted);
    char* storage = allocateBuffer(newCapacity);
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

CMReturnCode CMAttribute::refuse(std::int32_t key, int index, const char* reason) {
  if (traceUnit().on(zebhost::kTraceError)) {
    zebhost::tracePrintf(kUnit, "Value %d of attribute %ld refused: %s", index, static_cast<long>(key), reason);
  }
  return CMReturnCode(static_cast<CMReturnCode::_ReturnCode>(cmrc::kValueNotValid));
}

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

CMReturnCode CMAttribute::appendValue(const char* data, std::size_t length) {
  if (length == 0) data = "";
  bool symbolic = std::memchr(data, '&', length) != nullptr;
  while (length > 0 && data[length - 1] == ' ') --length;
  if (const char* reason = refusalOf(data, length, attrCount_ > 0)) return refuse(key_, attrCount_, reason);
  if (length > static_cast<std::size_t>(kMaxCapacity / 2) || static_cast<std::uint32_t>(attrCount_) == kMaxCount) {
    throw CMException(CMReturnCode::kOutOfStorage, 1);
  }
  grow(static_cast<int>(length));
  std::memcpy(content() + nextAvail_, data, length);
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
  const char* buffer = content();
  for (int i = 0; i < static_cast<int>(nextAvail_); ++i) {
    if (buffer[i] != kValueEnd) return 0;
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
         std::memcmp(content(), other.content(), static_cast<std::size_t>(nextAvail_)) == 0;
}

int CMAttribute::headerSize() const {
  long number = 0;
  long applType = 0;
  headerKeyParts(getFullAttrKey(), number, applType);
  return decimalLength(number) + decimalLength(applType) + decimalLength(attrCount_) + 3;
}

std::int64_t CMAttribute::textSize() const {
  if (const std::int32_t cached = cachedTextSize(); cached >= 0) return cached;
  return headerSize() + std::int64_t{nextAvail_} + textExtras(content(), static_cast<std::size_t>(nextAvail_)) + 1;
}

int CMAttribute::getCharAttributeSize() const {
  const std::int64_t size = textSize();
  if (size > kMaxCapacity) throw CMException(CMReturnCode::kOutOfStorage, 1);
  cacheTextSize(size);
  return static_cast<int>(size);
}

char* CMAttribute::writeHeader(char* out) const {
  long number = 0;
  long applType = 0;
  if (!headerKeyParts(getFullAttrKey(), number, applType) && traceUnit().on(zebhost::kTraceError)) {
    zebhost::tracePrintf(kUnit, "Attribute key %ld does not fit the text form", static_cast<long>(key_));
  }
  for (long part : {number, applType, long{attrCount_}}) {
    // Most header numbers are a single digit.
    if (part >= 0 && part < 10) {
      *out++ = static_cast<char>('0' + part);
    } else {
      out = std::to_chars(out, out + kNumberRoom, part).ptr;
    }
    *out++ = ';';
  }
  return out;
}

int CMAttribute::writeCharAttribute(char* out, int room) const {
  // Readers may share the attribute: the size is computed here, never cached.
  const std::int64_t size = textSize();
  if (size - 1 <= room) {
    char* values = writeHeader(out);
    const std::size_t length = static_cast<std::size_t>(nextAvail_);
    // Without a byte to double or an empty value to mark the text is as long as the
    // buffer with the header.
    const bool plain = size == (values - out) + static_cast<std::int64_t>(length) + 1;
    const char* end = plain ? writeValues<true>(content(), length, values, out + room)
                            : writeValues<false>(content(), length, values, out + room);
    return static_cast<int>(end - out);
  }
  // Cut short: written with a check of the room at every step.
  BoundedWriter writer(out, room, BoundedWriter::kCutAnywhere);
  char header[kHeaderRoom];
  if (!writer.put(header, static_cast<std::size_t>(writeHeader(header) - header))) return writer.written();
  writeValuesTo(writer, content(), content() + nextAvail_);
  return writer.written();
}

void CMAttribute::getCharAttribute(char* buf, int len) const {
  if (buf == nullptr || len <= 0) return;
  const int used = writeCharAttribute(buf, len - 1);
  std::memset(buf + used, 0, static_cast<std::size_t>(len - used));
  traceDump();
}

CMAttribute::ReadArea::ReadArea(std::size_t textLength) : data_(local_) {
  if (textLength > sizeof local_ - kReadSlack) {
    heap_ = std::make_unique_for_overwrite<char[]>(textLength + kReadSlack);
    data_ = heap_.get();
  }
}

const char* CMAttribute::read(const char* at, const char* end, bool inSet, int undouble, char* out,
                              Reading& reading) {
  reading = Reading{};
  *out = '\0';
  // The header: three numbers, each ended by a ';'; the key once two are read.
  std::int32_t numbers[3] = {};
  for (int field = 0; field < 3; ++field) {
    // Most fields are digits, perhaps after a '-', up to their ';'.
    const bool negative = at < end && *at == '-';
    const char* stop = at + (negative ? 1 : 0);
    std::uint32_t number = 0;
    for (; stop < end && static_cast<unsigned char>(*stop - '0') <= 9; ++stop) {
      number = number * 10 + static_cast<std::uint32_t>(*stop - '0');
    }
    if (stop < end && *stop == ';') {
      numbers[field] = static_cast<std::int32_t>(negative ? 0u - number : number);
    } else {
      stop = inSet ? endInSet<true>(at, end) : zebscan::findFirstOf<';'>(at, end);
      if (stop == end || *stop != ';') return !inSet ? end : stop == end ? nullptr : stop + 1;
      numbers[field] = readHeaderNumber(at, stop);
    }
    at = stop + 1;
    if (field == 1) {
      reading.key = CMAttributeKey(static_cast<short>(numbers[0]), static_cast<short>(numbers[1])).getFullAttrKey();
    }
  }
  const std::int32_t count = numbers[2];

  // The values, each closed by a ';' that is not one of a pair, in one pass. A step takes
  // sixteen bytes, translates them as the buffer keeps them (each ';' a TAB) and finds the
  // bytes that need more than that: a ';' or '>' that may begin a pair, a ';' after a blank
  // (the blanks are cut), a TAB or a NUL (refused). The runs between those bytes are moved
  // whole, with the values they close; those bytes are read one at a time. A value is only
  // kept once its ';' is read. The values past the count are read too and dropped at the
  // end: the count mostly matches, and a step then need not count down to it.
  char* const values = out;
  char* value = out;  // the value being read
  std::int32_t kept = 0;
  std::int64_t extras = 0;
  std::int64_t valueExtras = 0;
  bool valueSuspect = false;  // it holds a TAB or a NUL, or it begins with a pair of ';'
  bool stopped = count == 0;  // before the end: the rest is skipped
  bool cut = false;           // the text ended first
  bool closed = false;        // at the '>' that closes the attribute in a set
  bool blankBefore = false;   // the step before ended with a blank
  // Takes the run of lanes from `from` that `out` now holds: the values its `closers` end
  // are kept.
  auto takeRun = [&](std::uint32_t closers, unsigned from) {
    if (closers == 0) return;
    const unsigned last = static_cast<unsigned>(std::bit_width(closers)) - 1;
    extras += valueExtras;
    valueExtras = 0;
    kept += countLanes(closers);
    value = out + (last - from) + 1;
  };
  while (!stopped && !closed) {
    Bytes c;
    Bytes following;
    const std::size_t left = static_cast<std::size_t>(end - at);
    if (left > kLanes) {
      std::memcpy(&c, at, kLanes);
      std::memcpy(&following, at + 1, kLanes);
    } else {
      // The end reads as NULs: a NUL stops the run, and there it ends the text.
      unsigned char area[2 * kLanes] = {};
      std::memcpy(area, at, left);
      std::memcpy(&c, area, kLanes);
      std::memcpy(&following, area + 1, kLanes);
    }
    const Bytes semi = c == ';';
    const Bytes stops = (c == '>') | (c == '\t') | (c == '\0');
    if (laneBits(semi | stops) == 0) {
      // Sixteen bytes inside a value, kept as they stand: the long values of a stored
      // configuration are mostly read this way.
      std::memcpy(out, &c, kLanes);
      blankBefore = c[kLanes - 1] == ' ';
      out += kLanes;
      at += kLanes;
      continue;
    }
    const Bytes beforeSemi = following == ';';
    const std::uint32_t semis = laneBits(semi);
    const std::uint32_t blanks = laneBits((c == ' ') & beforeSemi);
    const std::uint32_t events =
        laneBits((semi & beforeSemi) | stops) | (((blanks << 1) | (blankBefore ? 1u : 0u)) & semis);
    blankBefore = (blanks >> (kLanes - 1)) != 0;
    const Bytes written = c ^ (semi & static_cast<unsigned char>(';' ^ kValueEnd));
    if (events == 0 && (semis == 0 || !valueSuspect)) {
      // The whole step is one run.
      std::memcpy(out, &written, kLanes);
      takeRun(semis, 0);
      out += kLanes;
      at += kLanes;
      continue;
    }
    const unsigned first = static_cast<unsigned>(std::countr_zero(events));
    if (inSet && (events & (events - 1)) == 0 && !valueSuspect && at + first < end && at[first] == '>' &&
        at[first + 1] != '>') {
      // One run up to the '>' that closes the attribute, the way most steps of a set end.
      std::memcpy(out, &written, kLanes);
      takeRun(semis & below(first), 0);
      out += first;
      at += first;
      closed = true;
      break;
    }
    unsigned char lanes[2 * kLanes];
    std::memcpy(lanes, &written, kLanes);
    unsigned from = 0;  // the first lane not yet read
    while (from < kLanes) {
      const std::uint32_t rest = ~below(from);
      unsigned k = static_cast<unsigned>(std::countr_zero((events & rest) | (1u << kLanes)));
      std::uint32_t closers = semis & rest & below(k);
      if (closers != 0 && valueSuspect) {
        k = static_cast<unsigned>(std::countr_zero(closers));
        closers = 0;
      }
      std::memcpy(out, lanes + from, kLanes);
      takeRun(closers, from);
      out += k - from;
      from = k;
      if (k == kLanes) break;
      const char* here = at + k;
      if (here == end) {
        // Cut off: the value being read is lost, and in a set the attribute too.
        cut = stopped = true;
        break;
      }
      const char b = *here;
      const bool pair = here + 1 < end && here[1] == b;
      if (b == ';' && !pair) {
        std::size_t n = static_cast<std::size_t>(out - value);
        while (n > 0 && value[n - 1] == ' ') --n;
        if (const char* reason = valueSuspect ? refusalOf(value, n, value != values) : nullptr) {
          if (count < 0 || kept < count) refuse(reading.key, kept, reason);
          stopped = true;
          break;
        }
        // An empty value after the first is written as a blank.
        extras += valueExtras + (n == 0 && value != values ? 1 : 0);
        valueExtras = 0;
        valueSuspect = false;
        out = value + n;
        *out++ = kValueEnd;
        value = out;
        ++kept;
        from = k + 1;
      } else if (pair && (b == ';' || b == '>')) {
        valueSuspect = valueSuspect || (b == ';' && out == value && value != values);
        *out++ = b;
        ++valueExtras;
        if (!undouble) {
          *out++ = b;
          ++valueExtras;
        }
        from = k + 2;
      } else if (b == '>' && inSet) {
        closed = true;
        break;
      } else {
        // A single '>' outside a set, a TAB or a NUL.
        valueExtras += b == '>' ? 1 : 0;
        valueSuspect = valueSuspect || b != '>';
        *out++ = b;
        from = k + 1;
      }
    }
    at += from;
  }
  if (count > 0 && kept > count) {
    const char* keptEnd = value;
    value = values;
    for (std::int32_t i = 0; i < count; ++i) {
      value = static_cast<char*>(std::memchr(value, kValueEnd, static_cast<std::size_t>(keptEnd - value))) + 1;
    }
    *value = '\0';
    kept = count;
    extras = textExtras(values, static_cast<std::size_t>(value - values));
  }
  const char* next = end;
  if (inSet) {
    const char* close = closed || cut ? at : endInSet<false>(at, end);
    next = close == end ? nullptr : close + 1;
  }
  *value = '\0';
  if (value - values >= kMaxCapacity) throw CMException(CMReturnCode::kOutOfStorage, 1);
  reading.length = static_cast<std::int32_t>(value - values);
  reading.count = kept;
  reading.extras = extras;
  // Values with a '&' are rare and short: one search after the reading costs less than
  // looking for it at every step.
  reading.symbolic = std::memchr(values, '&', static_cast<std::size_t>(value - values)) != nullptr;
  return next;
}

void CMAttribute::take(const Reading& reading, const char* values, char* lent) {
  if (static_cast<std::uint32_t>(reading.count) > kMaxCount) throw CMException(CMReturnCode::kOutOfStorage, 1);
  const std::size_t size = static_cast<std::size_t>(reading.length) + 1;
  freeStorage();
  if (size > static_cast<std::size_t>(kLocalCapacity)) {
    if (lent != nullptr) {
      at_.heap.buffer = lent;
      storage_ = kLent;
    } else {
      useOwned(static_cast<std::int32_t>(size));
    }
  }
  std::memcpy(content(), values, size);
  key_ = reading.key;
  attrCount_ = static_cast<std::uint32_t>(reading.count);
  nextAvail_ = static_cast<std::uint32_t>(reading.length);
  symbolicRefs_ = reading.symbolic ? 1 : 0;
  cacheTextSize(headerSize() + std::int64_t{nextAvail_} + reading.extras + 1);
}

void CMAttribute::readAlone(std::string_view text, int undouble) {
  ReadArea area(text.size());
  Reading reading;
  read(text.data(), text.data() + text.size(), false, undouble, area.data(), reading);
  take(reading, area.data(), nullptr);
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
  zebhost::tracePrintf(kUnit, "Allocated     = %d", storage_ == kOwned ? capacity() : 0);
  zebhost::tracePrintf(kUnit, "AttrCount     = %d", static_cast<int>(attrCount_));
  zebhost::tracePrintf(kUnit, "StorageFree   = %d", storageFree());
  zebhost::tracePrintf(kUnit, "NextAvail     = %d", static_cast<int>(nextAvail_));
  zebhost::tracePrintf(kUnit, "SizeOfCharAttr= %d", cachedTextSize());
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
  const char* buffer = attribute_->content();
  const char* start = buffer + position_;
  const void* tab = std::memchr(start, CMAttribute::kValueEnd,
                                static_cast<std::size_t>(static_cast<int>(attribute_->nextAvail_) - position_));
  if (tab == nullptr) {
    index_ = static_cast<std::int32_t>(attribute_->attrCount_);
    return 0;
  }
  position_ = static_cast<std::int32_t>(static_cast<const char*>(tab) - buffer) + 1;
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
  return !done() && std::memchr(attribute_->content() + position_, CMAttribute::kValueEnd,
                                static_cast<std::size_t>(static_cast<int>(attribute_->nextAvail_) - position_)) !=
                        nullptr;
}

std::string_view CMAttributeIterator::value() const {
  if (!present()) return {};
  const char* start = attribute_->content() + position_;
  const char* tab = static_cast<const char*>(std::memchr(
      start, CMAttribute::kValueEnd, static_cast<std::size_t>(static_cast<int>(attribute_->nextAvail_) - position_)));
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
