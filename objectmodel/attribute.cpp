#include "objectmodel/attribute.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <climits>
#include <cstring>
#include <type_traits>

#include "foundation/byte_scan.h"
#include "foundation/exception.h"
#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "host/trace.h"
#include "objectmodel/attribute_text_steps.h"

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

// Appends a single value, with ';' and '>' doubled, to a caller's area and stops at its
// end: the value is cut only between whole pairs, so that it never ends in half a pair.
class BoundedWriter {
 public:
  BoundedWriter(char* out, int room) : out_(out), limit_(out + std::max(room, 0)), next_(out) {}
  bool putPair(char c) {
    if (limit_ - next_ < 2) {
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
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != ';' && value[i] != '>') continue;
    if (!writer.put(value.data() + start, i - start) || !writer.putPair(value[i])) return false;
    start = i + 1;
  }
  return writer.put(value.data() + start, value.size() - start);
}

// Reading and writing go sixteen bytes a step, as the vector unit takes them; a
// comparison sets a lane to all ones, laneBits makes the lanes bits of a number.
using zebscan::Bytes;
using zebscan::countLanes;
using zebscan::laneBits;
using zebscan::shuffleLanes;
using zebscan::sumLanes;
constexpr std::size_t kLanes = sizeof(Bytes);

// The bits below `bit`.
constexpr std::uint32_t below(unsigned bit) { return (1u << bit) - 1; }

// Lanes below k as loaded from kFirstLanes + 16 - k.
constexpr unsigned char kFirstLanes[2 * kLanes] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                   0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// The lowest set bit's lane, or sixteen when none is set.
unsigned firstLane(std::uint32_t bits) { return static_cast<unsigned>(std::countr_zero(bits | (1u << kLanes))); }

// The lanes of `v` one lane up, lane 0 cleared: for each lane, its left neighbour.
Bytes fromLeft(Bytes v) {
  const Bytes none = {};
  return __builtin_shufflevector(none, v, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30);
}

// The lanes of `v` one lane down, lane 15 cleared: for each lane, its right neighbour.
Bytes fromRight(Bytes v) {
  const Bytes none = {};
  return __builtin_shufflevector(v, none, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
}

// The n bytes at `at` (fewer than sixteen, followed by a NUL) as the first lanes of a
// step, the others cleared. Gathered in registers by reads that end at the NUL at the
// latest: a step read back from a padded copy waits until the copy's stores have ended.
Bytes shortLanes(const char* at, std::size_t n) {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  if (n >= 8) {
    std::memcpy(&low, at, sizeof low);
    std::memcpy(&high, at + n - 7, sizeof high);  // up to the NUL
    high >>= 8 * (15 - n);
  } else if (n >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, at, sizeof first);
    std::memcpy(&last, at + n - 3, sizeof last);  // up to the NUL
    low = first | std::uint64_t{last} << (8 * (n - 3));
  } else if (n > 0) {
    const auto byte = [at](std::size_t k) { return std::uint64_t{static_cast<unsigned char>(at[k])} << (8 * k); };
    low = byte(0) | byte(n / 2) | byte(n - 1);
  }
  using Words = std::uint64_t __attribute__((vector_size(16)));
  const Words words = {low, high};
  return reinterpret_cast<Bytes>(words);
}

// The byte shuffle: the lanes of a step gathered by a vector of lane numbers, each taken
// modulo sixteen. Writing doubles the bytes that grow with it, instead of a loop over
// them, whose exit mispredicts as often as their number changes. A half of eight lanes
// is looked up at a time: kDoubled[m] lists lanes 0-7, those of m's bits twice, the
// second copy's number with 16 added, which marks it and which the shuffle ignores.
using LaneOrders = std::array<std::array<unsigned char, kLanes>, 256>;
alignas(16) constexpr LaneOrders kDoubled = [] {
  LaneOrders orders{};
  for (unsigned m = 0; m < orders.size(); ++m) {
    unsigned doubled = 0;
    for (unsigned lane = 0; lane < kLanes / 2; ++lane) {
      orders[m][doubled++] = static_cast<unsigned char>(lane);
      if ((m >> lane) & 1u) orders[m][doubled++] = static_cast<unsigned char>(lane + kLanes);
    }
  }
  return orders;
}();

// Writes `lanes` lanes of `v` (at most eight) from lane `first` at `out`, those of the
// bits of `grows` twice, the second copy changed by the same lane of `second`; answers
// the end. Sixteen bytes are written.
[[gnu::always_inline]] inline char* doubleLanes(Bytes v, Bytes second, std::uint32_t grows, unsigned first,
                                               unsigned lanes, char* out) {
  Bytes order;
  std::memcpy(&order, kDoubled[grows].data(), kLanes);
  const Bytes from = order + static_cast<unsigned char>(first);
  const Bytes copies = order >= static_cast<unsigned char>(kLanes);
  const Bytes doubled = shuffleLanes(v, from) ^ (shuffleLanes(second, from) & copies);
  std::memcpy(out, &doubled, kLanes);
  return out + lanes + static_cast<unsigned>(__builtin_popcount(grows));
}

// Header numbers are read four digits to a lane of 32 bits, two lanes at a time: the
// four bytes from a field's first digit are moved up until its digits fill the top of
// the lane, then neighbouring digits are joined in pairs and the pairs in fours, without
// a branch on the field's length.
inline std::uint64_t digitLane(const char* first, unsigned length) {
  std::uint32_t lane;
  std::memcpy(&lane, first, sizeof lane);
  return lane << (8 * (4 - length));
}

inline std::uint64_t lanesToNumbers(std::uint64_t lanes) {
  lanes &= 0x0F0F0F0F0F0F0F0Full;
  lanes = ((lanes * (10 * 256 + 1)) >> 8) & 0x00FF00FF00FF00FFull;
  return ((lanes * (100 * 65536 + 1)) >> 16) & 0x0000FFFF0000FFFFull;
}

// The header as stored records write it: three fields of one to four digits, each
// closed by its ';', all within the sixteen bytes at `at`; the twenty bytes at `at` must
// be readable. Answers the header's length, or 0 when it has another form (a sign,
// blanks, an empty field, more digits), which the field by field reading takes.
// `canonical`: the key's two numbers and the count, written back, give the same text.
[[gnu::always_inline]] inline unsigned readPlainHeader(const char* at, std::uint32_t (&numbers)[3], bool& canonical) {
  Bytes c;
  std::memcpy(&c, at, kLanes);
  const std::uint32_t semis = laneBits(c == ';');
  const std::uint32_t digits = laneBits(static_cast<Bytes>(c - '0') < 10);
  const std::uint32_t second = semis & (semis - 1);
  const unsigned typeStart = firstLane(semis) + 1;
  const unsigned countStart = firstLane(second) + 1;
  const unsigned third = firstLane(second & (second - 1));
  const std::uint32_t header = below(third);
  const std::uint32_t emptyFields = (semis & 1u) | (semis & (semis >> 1) & header);
  if (third == kLanes || ((digits | semis) & header) != header || emptyFields != 0) return 0;
  const unsigned numberLength = typeStart - 1;
  const unsigned typeLength = countStart - typeStart - 1;
  const unsigned countLength = third - countStart;
  if (std::max({numberLength, typeLength, countLength}) > 4) return 0;
  const std::uint64_t key = lanesToNumbers(digitLane(at, numberLength) | digitLane(at + typeStart, typeLength) << 32);
  numbers[0] = static_cast<std::uint32_t>(key);
  numbers[1] = static_cast<std::uint32_t>(key >> 32);
  numbers[2] = static_cast<std::uint32_t>(lanesToNumbers(digitLane(at + countStart, countLength)));
  // A field of more than one digit may not begin with a 0; a number past 4095 moves
  // into the application type.
  const std::uint32_t starts = (1u | (semis << 1)) & header;  // the lanes that begin a field
  const std::uint32_t leadingZeros = laneBits(c == '0') & starts & ~(semis >> 1);
  canonical = leadingZeros == 0 && numbers[0] < static_cast<std::uint32_t>(CMAttributeKey::kApplicationFactor);
  return third + 1;
}

// Where the usual steps of reading values leave off and what they found: `extras` and
// `kept` grow by what writing adds and by the values closed; `blankBefore`: the last byte
// read is a blank; `amps`: a '&' in a lane read.
struct UsualSteps {
  const char* at;
  char* out;
  std::int64_t extras;
  std::int32_t kept;
  bool blankBefore;
  Bytes amps;
};

// Reads the values at `steps.at` sixteen bytes a step, as long as the lanes' bits alone
// tell how: pairs of two, the ';' that close values and, in a set, the '>' that ends the
// attribute. A pair whose first byte is the last lane is taken whole, so that the next
// step begins after it. Stops before a step with anything else, which the reader
// takes byte by byte: a run of three (read from the left), a TAB or a NUL, a blank before
// a ';' (blanks are cut), a single '>' outside a set, or the last sixteen bytes of the
// text. Answers true after the '>' that closes the attribute.
// Two ';' in a row are a pair, so a value these steps close is never empty unless it is
// the first, and none begins with a ';': only cut blanks make the values that writing
// marks or that reading refuses.
template <bool kInSet, bool kUndouble>
[[gnu::always_inline]] inline bool readUsualSteps(UsualSteps& steps, const char* end) {
  constexpr char kEnd = CMAttribute::kValueEnd;
  const char* at = steps.at;
  char* out = steps.out;
  Bytes amps = steps.amps;
  bool blankBefore = steps.blankBefore;
  // Writing doubles each pair's byte again (both bytes when they are kept): counted lane
  // by lane, as are the values closed, at most two a step, and totalled before a lane
  // could pass 255.
  Bytes grows = {};
  Bytes closes = {};
  int counted = 0;
  auto total = [&] {
    steps.extras += sumLanes(grows);
    steps.kept += static_cast<std::int32_t>(sumLanes(closes));
    grows = closes = Bytes{};
    counted = 0;
  };
  bool closed = false;
  while (end - at > static_cast<std::ptrdiff_t>(kLanes)) {
    Bytes c;
    Bytes following;
    std::memcpy(&c, at, kLanes);
    std::memcpy(&following, at + 1, kLanes);
    amps |= c == '&';
    const Bytes semi = c == ';';
    const Bytes gt = c == '>';
    const Bytes odd = (c == '\t') | (c == '\0');
    if (laneBits(semi | gt | odd) == 0) {
      // Sixteen bytes inside a value, kept as they stand: the long values of a stored
      // configuration are mostly read this way.
      std::memcpy(out, &c, kLanes);
      blankBefore = at[kLanes - 1] == ' ';
      out += kLanes;
      at += kLanes;
      continue;
    }
    const Bytes beforeSemi = following == ';';
    const Bytes pairVec = (semi & beforeSemi) | (gt & (following == '>'));
    const Bytes unpaired = ~(pairVec | fromLeft(pairVec));
    const Bytes closerVec = semi & unpaired;
    const std::uint32_t pairs = laneBits(pairVec);
    const std::uint32_t singleGts = laneBits(gt & unpaired);
    const unsigned lim = kInSet ? firstLane(singleGts) : static_cast<unsigned>(kLanes);
    const std::uint32_t inStep = below(lim);
    const std::uint32_t closers = laneBits(closerVec) & inStep;
    const std::uint32_t trouble = (((pairs & (pairs >> 1)) | laneBits(odd | ((c == ' ') & beforeSemi))) & inStep) |
                                  (blankBefore ? closers & 1u : 0u) | (kInSet ? 0u : singleGts);
    if (trouble != 0) break;
    const Bytes written = c ^ (closerVec & static_cast<unsigned char>(';' ^ kEnd));
    unsigned char lanes[2 * kLanes];
    std::memcpy(lanes, &written, kLanes);
    unsigned from = 0;
    if (kUndouble) {
      // The second byte of each pair is dropped.
      for (std::uint32_t d = (pairs << 1) & inStep; d != 0; d &= d - 1) {
        const unsigned k = static_cast<unsigned>(std::countr_zero(d));
        std::memcpy(out, lanes + from, kLanes);
        out += k - from;
        from = k + 1;
      }
    }
    std::memcpy(out, lanes + from, kLanes);
    out += lim - from;
    const bool pairOut = lim == kLanes && (pairs >> (kLanes - 1)) != 0;
    if (!kUndouble && pairOut) *out++ = at[kLanes - 1];
    Bytes pairLanes = pairVec;
    Bytes closeLanes = closerVec;
    if (lim < kLanes) {
      Bytes first;
      std::memcpy(&first, kFirstLanes + kLanes - lim, kLanes);
      pairLanes &= first;
      closeLanes &= first;
    }
    grows -= pairLanes;
    if (!kUndouble) grows -= pairLanes;
    closes -= closeLanes;
    blankBefore = false;
    at += lim + (pairOut ? 1 : 0);
    if (lim < kLanes) {
      closed = true;
      break;
    }
    if (++counted == 100) total();
  }
  total();
  steps.at = at;
  steps.out = out;
  steps.amps = amps;
  steps.blankBefore = blankBefore;
  return closed;
}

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
// Text the room cannot take is cut off. A step translates sixteen bytes at once and moves
// each run between the bytes that grow as one sixteen-byte copy, whose spare bytes the
// next run overwrites. The last step reads the sixteen bytes that end the values and
// skips those written before; values shorter than a step are one step whose lanes past
// them are cleared, as if padded with NULs, which none of that changes. Values with nothing to double take the same
// steps: a branch on which kind an attribute is costs more than the check of a step.
// With kShuffle, a step with bytes to double writes them through the byte shuffle.
template <bool kShuffle>
[[gnu::always_inline]] inline char* writeValues(const char* content, std::size_t n, char* out, const char* limit) {
  constexpr unsigned char kEnd = static_cast<unsigned char>(CMAttribute::kValueEnd);
  // A step writes at most thirty-two bytes of text and sixteen spare bytes past them.
  constexpr std::ptrdiff_t kStepReach = 3 * kLanes;
  // The steps of longer values are placed without a branch: the last one, moved back,
  // mispredicted once an attribute.
  const bool single = n < kLanes;
  const Bytes singleLanes = single ? shortLanes(content, n) : Bytes{};
  const std::size_t length = single ? kLanes : n;
  const unsigned stop = single ? static_cast<unsigned>(n) : static_cast<unsigned>(kLanes);
  std::size_t i = 0;
  // Writes the step at i to `to` and answers the end of what it wrote; a value shorter
  // than a step is written by the one step from lane 0 that `shortStep` says.
  auto step = [&](char* to, auto shortStep) __attribute__((always_inline)) {
    const std::size_t base = shortStep ? 0 : std::min(i, length - kLanes);  // where lane 0 lies
    unsigned from = shortStep ? 0 : static_cast<unsigned>(i - base);     // the first lane not yet written
    Bytes c = singleLanes;
    Bytes next = fromRight(singleLanes);
    if (!shortStep) {
      std::memcpy(&c, content + base, kLanes);
      std::memcpy(&next, content + base + 1, kLanes);
    }
    const Bytes tab = c == kEnd;
    const Bytes blankAfter = tab & (next == kEnd);
    std::uint32_t grows = laneBits((c == ';') | (c == '>') | blankAfter) & ~below(from);
    const Bytes written = c ^ (tab & static_cast<unsigned char>(';' ^ kEnd));
    if (kShuffle && grows != 0) {
      // Lane `from` is written first, a half of eight lanes at a time; a TAB that grows
      // gives a ';' and then a blank.
      const unsigned lanes = stop - from;
      const unsigned low = std::min(lanes, static_cast<unsigned>(kLanes / 2));
      grows = (grows >> from) & below(lanes);
      auto halves = [&](Bytes blank) __attribute__((always_inline)) {
        to = doubleLanes(written, blank, grows & 0xffu, from, low, to);
        return doubleLanes(written, blank, grows >> 8, from + kLanes / 2, lanes - low, to);
      };
      i = base + stop;
      // Most steps have no blank to write: theirs is not shuffled.
      return laneBits(blankAfter) == 0 ? halves(Bytes{}) : halves(blankAfter & static_cast<unsigned char>(';' ^ ' '));
    }
    if (kShuffle) {
      // Nothing grows: the lanes from `from` move down in the register. Read back from a
      // copy, lanes past the first wait until the copy is stored.
      constexpr Bytes kLaneNumbers = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
      const Bytes moved = shuffleLanes(written, kLaneNumbers + static_cast<unsigned char>(from));
      std::memcpy(to, &moved, kLanes);
      i = base + stop;
      return to + (stop - from);
    }
    unsigned char lanes[2 * kLanes];
    std::memcpy(lanes, &written, kLanes);
    for (; grows != 0; grows &= grows - 1) {
      const unsigned k = static_cast<unsigned>(std::countr_zero(grows));
      std::memcpy(to, lanes + from, kLanes);
      to += k - from;
      const char b = content[base + k];
      to[0] = b == CMAttribute::kValueEnd ? ';' : b;
      to[1] = b == CMAttribute::kValueEnd ? ' ' : b;
      to += 2;
      from = k + 1;
    }
    std::memcpy(to, lanes + from, kLanes);
    i = base + stop;
    return to + (stop - from);
  };
  auto anyStep = [&](char* to) __attribute__((always_inline)) {
    return single ? step(to, std::true_type{}) : step(to, std::false_type{});
  };
  if (single && limit - out >= kStepReach) return n == 0 ? out : step(out, std::true_type{});
  while (i < n && limit - out >= kStepReach) out = step(out, std::false_type{});
  // Near the end of the room each step is written to a staging area, of which the room
  // takes what fits: the last attribute of a text written to an area of its exact size
  // ends this way.
  while (i < n) {
    char stage[kStepReach];
    const std::size_t made = static_cast<std::size_t>(anyStep(stage) - stage);
    const std::size_t kept = std::min(made, static_cast<std::size_t>(limit - out));
    std::memcpy(out, stage, kept);
    out += kept;
    if (kept < made) break;
  }
  return out;
}

// The best of `steps` and those below it that the processor has.
cmtext::Steps availableUpTo(cmtext::Steps steps) {
  if (steps == cmtext::Steps::kWide && !cmtext::wideAvailable()) steps = cmtext::Steps::kShuffle;
  if (steps == cmtext::Steps::kShuffle && !cmtext::shuffleAvailable()) steps = cmtext::Steps::kPlain;
  return steps;
}

// The steps in use: the widest the processor has.
std::atomic<cmtext::Steps> stepsInUse{availableUpTo(cmtext::Steps::kWide)};

}  // namespace

bool cmtext::shuffleAvailable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}

bool cmtext::wideAvailable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}

cmtext::Steps cmtext::steps() { return stepsInUse.load(); }

cmtext::Steps cmtext::useSteps(Steps steps) { return stepsInUse.exchange(availableUpTo(steps)); }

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

// Inlined into each writer of the text form (the only callers): the call cost about as
// much as writing the numbers.
[[gnu::always_inline]] inline char* CMAttribute::writeHeader(char* out) const {
  long number = 0;
  long applType = 0;
  if (!headerKeyParts(getFullAttrKey(), number, applType) && traceUnit().on(zebhost::kTraceError)) {
    zebhost::tracePrintf(kUnit, "Attribute key %ld does not fit the text form", static_cast<long>(key_));
  }
  auto put = [&out](long part) __attribute__((always_inline)) {
    // Most header numbers are a single digit.
    if (part >= 0 && part < 10) {
      *out++ = static_cast<char>('0' + part);
    } else {
      out = std::to_chars(out, out + kNumberRoom, part).ptr;
    }
    *out++ = ';';
  };
  put(number);
  put(applType);
  put(attrCount_);
  return out;
}

// The writers of the text form, each compiled once with the loop of plain steps and once
// with the shuffle. A set's text is written by one call for all its attributes: the
// shuffle's writer cannot be inlined into code compiled without it, and a call for each
// attribute cost about a tenth of writing a short one.
struct CMAttributeText {
  template <bool kShuffle>
  [[gnu::always_inline]] static int write(const CMAttribute& attribute, char* out, int room) {
    // No size is needed: the values are cut where the room ends, and a header the room
    // cannot take whole is written from a copy.
    room = std::max(room, 0);
    char* values = out;
    if (room >= kHeaderRoom) {
      values = attribute.writeHeader(out);
    } else {
      char header[kHeaderRoom];
      const std::size_t length = static_cast<std::size_t>(attribute.writeHeader(header) - header);
      const std::size_t kept = std::min(length, static_cast<std::size_t>(room));
      std::memcpy(out, header, kept);
      if (kept < length) return static_cast<int>(kept);
      values = out + length;
    }
    const std::size_t n = static_cast<std::size_t>(attribute.nextAvail_);
    return static_cast<int>(writeValues<kShuffle>(attribute.content(), n, values, out + room) - out);
  }

  template <bool kShuffle>
  [[gnu::always_inline]] static int writeBracketed(CMAttribute* const* list, const CMAttribute* block,
                                                   std::size_t count, char* buf, int room) {
    int used = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (used == room) break;
      buf[used++] = '<';
      used += write<kShuffle>(list != nullptr ? *list[i] : block[i], buf + used, room - used);
      if (used == room) break;
      buf[used++] = '>';
    }
    return used;
  }

  static int plain(const CMAttribute& attribute, char* out, int room) { return write<false>(attribute, out, room); }
  // Called only where the processor has the shuffle (such processors all count bits in
  // one instruction too).
  [[gnu::target("ssse3,popcnt")]] static int shuffled(const CMAttribute& attribute, char* out, int room) {
    return write<true>(attribute, out, room);
  }
  // The same steps in the wide instruction forms: three operands, so no copy of a step
  // before each comparison, and the bit instructions for the lanes' masks.
  [[gnu::target("avx2,bmi,bmi2,popcnt")]] static int wide(const CMAttribute& attribute, char* out, int room) {
    return write<true>(attribute, out, room);
  }
  static int plainSet(CMAttribute* const* list, const CMAttribute* block, std::size_t count, char* buf, int room) {
    return writeBracketed<false>(list, block, count, buf, room);
  }
  [[gnu::target("ssse3,popcnt")]] static int shuffledSet(CMAttribute* const* list, const CMAttribute* block,
                                                         std::size_t count, char* buf, int room) {
    return writeBracketed<true>(list, block, count, buf, room);
  }
  [[gnu::target("avx2,bmi,bmi2,popcnt")]] static int wideSet(CMAttribute* const* list, const CMAttribute* block,
                                                             std::size_t count, char* buf, int room) {
    return writeBracketed<true>(list, block, count, buf, room);
  }

  // The reader, compiled as the writers are: the plain and the shuffle steps read alike.
  static void readPlain(const char* at, const char* end, int undouble, char* out, CMAttribute::Reading& reading);
  [[gnu::target("avx2,bmi,bmi2,popcnt")]] static void readWide(const char* at, const char* end, int undouble,
                                                               char* out, CMAttribute::Reading& reading);
  static std::size_t readSetPlain(const char* at, const char* end, int undouble, char* out,
                                  CMAttribute::Reading* first, std::size_t kept,
                                  std::vector<CMAttribute::Reading>& more);
  [[gnu::target("avx2,bmi,bmi2,popcnt")]] static std::size_t readSetWide(const char* at, const char* end,
                                                                         int undouble, char* out,
                                                                         CMAttribute::Reading* first,
                                                                         std::size_t kept,
                                                                         std::vector<CMAttribute::Reading>& more);
};

int CMAttribute::writeCharAttribute(char* out, int room) const {
  switch (stepsInUse.load(std::memory_order_relaxed)) {
    case cmtext::Steps::kWide:
      return CMAttributeText::wide(*this, out, room);
    case cmtext::Steps::kShuffle:
      return CMAttributeText::shuffled(*this, out, room);
    case cmtext::Steps::kPlain:
      break;
  }
  return CMAttributeText::plain(*this, out, room);
}

int CMAttribute::writeBracketed(CMAttribute* const* list, const CMAttribute* block, std::size_t count, char* out,
                                int room) {
  switch (stepsInUse.load(std::memory_order_relaxed)) {
    case cmtext::Steps::kWide:
      return CMAttributeText::wideSet(list, block, count, out, room);
    case cmtext::Steps::kShuffle:
      return CMAttributeText::shuffledSet(list, block, count, out, room);
    case cmtext::Steps::kPlain:
      break;
  }
  return CMAttributeText::plainSet(list, block, count, out, room);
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

// Inlined into each of the readers below, compiled for its instructions.
[[gnu::always_inline]] inline const char* CMAttribute::readText(const char* at, const char* end, bool inSet,
                                                                int undouble, char* out, Reading& reading) {
  reading = Reading{};
  *out = '\0';
  // The header: three numbers, each ended by a ';'; the key once two are read.
  std::int32_t numbers[3] = {};
  std::uint32_t plain[3];
  bool canonical = false;
  const unsigned plainEnd =
      end - at >= static_cast<std::ptrdiff_t>(kLanes + 4) ? readPlainHeader(at, plain, canonical) : 0;
  if (plainEnd != 0) {
    for (int field = 0; field < 3; ++field) numbers[field] = static_cast<std::int32_t>(plain[field]);
    reading.key = CMAttributeKey(static_cast<short>(numbers[0]), static_cast<short>(numbers[1])).getFullAttrKey();
    at += plainEnd;
  }
  for (int field = plainEnd != 0 ? 3 : 0; field < 3; ++field) {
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

  // The values, each closed by a ';' that is not one of a pair, in one pass. The usual
  // steps (readUsualSteps) take most of them. A step they leave is read here: it takes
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
  Bytes amps = {};  // a '&' in any lane read
  while (!stopped && !closed) {
    if (!valueSuspect) {
      // The usual steps count what writing adds whether or not the value closes: a value
      // left open has its size counted again at the end.
      extras += valueExtras;
      valueExtras = 0;
      UsualSteps steps{at, out, extras, kept, blankBefore, amps};
      closed = inSet ? (undouble ? readUsualSteps<true, true>(steps, end) : readUsualSteps<true, false>(steps, end))
                     : (undouble ? readUsualSteps<false, true>(steps, end) : readUsualSteps<false, false>(steps, end));
      if (steps.kept != kept) {
        // The value being read begins after the last one the steps closed.
        value = steps.out;
        while (value[-1] != kValueEnd) --value;
      }
      at = steps.at;
      out = steps.out;
      extras = steps.extras;
      kept = steps.kept;
      blankBefore = steps.blankBefore;
      amps = steps.amps;
      if (closed) break;
    }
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
    amps |= c == '&';
    const Bytes semi = c == ';';
    const Bytes beforeSemi = following == ';';
    const Bytes blankSemi = (c == ' ') & beforeSemi;
    const Bytes stops = (c == '>') | (c == '\t') | (c == '\0');
    const std::uint32_t semis = laneBits(semi);
    const std::uint32_t blanks = laneBits(blankSemi);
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
  } else if (out != value) {
    // The usual steps counted the pairs of the value left open too.
    *value = '\0';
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
  // Values with a '&' are rare: the steps only note that their lanes held one, and the
  // values kept are searched then.
  reading.symbolic =
      laneBits(amps) != 0 && std::memchr(values, '&', static_cast<std::size_t>(value - values)) != nullptr;
  reading.header = canonical && kept == count ? static_cast<std::uint8_t>(plainEnd) : 0;
  return next;
}

void CMAttribute::read(const char* at, const char* end, int undouble, char* out, Reading& reading) {
  if (stepsInUse.load(std::memory_order_relaxed) == cmtext::Steps::kWide) {
    CMAttributeText::readWide(at, end, undouble, out, reading);
  } else {
    CMAttributeText::readPlain(at, end, undouble, out, reading);
  }
}

void CMAttributeText::readPlain(const char* at, const char* end, int undouble, char* out,
                                CMAttribute::Reading& reading) {
  CMAttribute::readText(at, end, false, undouble, out, reading);
}

void CMAttributeText::readWide(const char* at, const char* end, int undouble, char* out,
                               CMAttribute::Reading& reading) {
  CMAttribute::readText(at, end, false, undouble, out, reading);
}

[[gnu::always_inline]] inline std::size_t CMAttribute::readSetText(const char* at, const char* end, int undouble,
                                                                   char* out, Reading* first, std::size_t kept,
                                                                   std::vector<Reading>& more) {
  char* const start = out;
  std::size_t count = 0;
  for (; *at == '<'; ++count) {
    Reading& reading = count < kept ? first[count] : more.emplace_back();
    at = readText(at + 1, end, true, undouble, out, reading);
    if (at == nullptr) {
      if (count >= kept) more.pop_back();
      break;
    }
    reading.offset = static_cast<std::size_t>(out - start);
    out += reading.length + 1;
  }
  return count;
}

std::size_t CMAttribute::readSet(const char* at, const char* end, int undouble, char* out, Reading* first,
                                 std::size_t kept, std::vector<Reading>& more) {
  return stepsInUse.load(std::memory_order_relaxed) == cmtext::Steps::kWide
             ? CMAttributeText::readSetWide(at, end, undouble, out, first, kept, more)
             : CMAttributeText::readSetPlain(at, end, undouble, out, first, kept, more);
}

std::size_t CMAttributeText::readSetPlain(const char* at, const char* end, int undouble, char* out,
                                          CMAttribute::Reading* first, std::size_t kept,
                                          std::vector<CMAttribute::Reading>& more) {
  return CMAttribute::readSetText(at, end, undouble, out, first, kept, more);
}

std::size_t CMAttributeText::readSetWide(const char* at, const char* end, int undouble, char* out,
                                         CMAttribute::Reading* first, std::size_t kept,
                                         std::vector<CMAttribute::Reading>& more) {
  return CMAttribute::readSetText(at, end, undouble, out, first, kept, more);
}

void CMAttribute::take(const Reading& reading, const char* values, char* lent) {
  if (static_cast<std::uint32_t>(reading.count) > kMaxCount) throw CMException(CMReturnCode::kOutOfStorage, 1);
  const std::size_t size = static_cast<std::size_t>(reading.length) + 1;
  // The attribute is new and local. Its counts are set together, after the storage: a
  // count read back while its word is half written waits for the store to finish.
  std::uint32_t kind = kLocal;
  char* content = at_.local;
  if (size > static_cast<std::size_t>(kLocalCapacity)) {
    kind = lent != nullptr ? kLent : kOwned;
    content = lent != nullptr ? lent : allocateBuffer(static_cast<std::int32_t>(size));
    at_.heap.buffer = content;
  }
  zebscan::copyBytes(content, values, size);
  key_ = reading.key;
  attrCount_ = static_cast<std::uint32_t>(reading.count);
  storage_ = kind;
  nextAvail_ = static_cast<std::uint32_t>(reading.length);
  symbolicRefs_ = reading.symbolic ? 1 : 0;
  const int header = reading.header != 0 ? reading.header : headerSize();
  cacheTextSize(header + std::int64_t{reading.length} + reading.extras + 1);
}

void CMAttribute::readAlone(std::string_view text, int undouble) {
  ReadArea area(text.size());
  Reading reading;
  read(text.data(), text.data() + text.size(), undouble, area.data(), reading);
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
