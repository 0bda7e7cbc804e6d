// Writing CMAttribute's text form ("number;type;count;value;...;"): its size, the header,
// and the values with ';' and '>' doubled, sixteen bytes a step.

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <cstring>
#include <type_traits>

#include "foundation/exception.h"
#include "foundation/return_codes.h"
#include "host/trace.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_text_internal.h"

using namespace cmattrtext;

namespace {

// A header number takes at most this many characters (a 32-bit count with its sign),
// the three with their separators at most kHeaderRoom.
constexpr int kNumberRoom = 11;
constexpr int kHeaderRoom = 3 * (kNumberRoom + 1);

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

// The expansion's registers: 64 bytes of text, and halves of them as its builtins take them.
using Text = char __attribute__((vector_size(64)));
using Signed = char __attribute__((vector_size(32)));

// The 32 bytes of `half` as the low half of 64, the high half cleared: the expansion
// takes its bytes from there.
[[gnu::target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi2"), gnu::always_inline]] inline Text widened(
    Signed half) {
  return __builtin_shufflevector(half, Signed{}, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41,
                                 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63);
}

// The expansion's step: the thirty-two bytes at `at` (the byte after them readable) in
// the text form at `out`, each TAB as the closing ';' (and a blank after it when the next
// value is empty), ';' and '>' doubled; answers the end. Writes 64 bytes. The byte
// expansion spreads the step's bytes over the places the doubling leaves them and puts
// the second copies, gathered by the compression, in the places between: no loop over
// the bytes that grow, and no table. Not inlined by itself: only the writers flattened
// with the same sets take it in.
[[gnu::target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi2")]] inline char* expandStep(
    const char* at, char* out) {
  using Wide = unsigned char __attribute__((vector_size(32)));
  constexpr unsigned char kEnd = static_cast<unsigned char>(CMAttribute::kValueEnd);
  Wide c;
  Wide next;
  std::memcpy(&c, at, sizeof c);
  std::memcpy(&next, at + 1, sizeof next);
  const Wide tab = c == kEnd;
  const Wide blankAfter = tab & (next == kEnd);
  const std::uint32_t grows = wideLaneBits((c == ';') | (c == '>') | blankAfter);
  const Wide written = c ^ (tab & static_cast<unsigned char>(';' ^ kEnd));
  if (grows == 0) {
    std::memcpy(out, &written, sizeof written);
    return out + sizeof written;
  }
  const Wide second = written ^ (blankAfter & static_cast<unsigned char>(';' ^ ' '));
  // Byte i of the step takes two bits, the second only when it grows; of those kept, the
  // second bits mark the copies' places and the first bits the bytes' own.
  constexpr std::uint64_t kFirsts = 0x5555555555555555ull;
  const std::uint64_t seconds = __builtin_ia32_pdep_di(grows, ~kFirsts);
  const std::uint64_t kept = kFirsts | seconds;
  const std::uint64_t copies = __builtin_ia32_pext_di(seconds, kept);
  const std::uint64_t own = __builtin_ia32_pext_di(kFirsts, kept);
  const Signed gathered = __builtin_ia32_compressqi256_mask(reinterpret_cast<Signed>(second), Signed{}, grows);
  const Text text = __builtin_ia32_expandqi512_mask(widened(reinterpret_cast<Signed>(written)), Text{}, own) |
                    __builtin_ia32_expandqi512_mask(widened(gathered), Text{}, copies);
  std::memcpy(out, &text, sizeof text);
  return out + sizeof written + static_cast<unsigned>(std::popcount(grows));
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
// With kShuffle, a step with bytes to double writes them through the byte shuffle; with
// kExpand, values of thirty-two bytes or more are first taken by the expansion's steps.
template <bool kShuffle, bool kExpand>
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
  if constexpr (kExpand) {
    constexpr std::size_t kExpandStep = 32;
    for (; n - i >= kExpandStep && limit - out >= static_cast<std::ptrdiff_t>(2 * kExpandStep); i += kExpandStep) {
      out = expandStep(content + i, out);
    }
  }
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

}  // namespace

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

template <bool kShuffle, bool kExpand>
[[gnu::always_inline]] inline int CMAttributeText::write(const CMAttribute& attribute, char* out, int room) {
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
  return static_cast<int>(writeValues<kShuffle, kExpand>(attribute.content(), n, values, out + room) - out);
}

template <bool kShuffle, bool kExpand>
[[gnu::always_inline]] inline int CMAttributeText::writeBracketed(CMAttribute* const* list, const CMAttribute* block,
                                                                  std::size_t count, char* buf, int room) {
  int used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (used == room) break;
    buf[used++] = '<';
    used += write<kShuffle, kExpand>(list != nullptr ? *list[i] : block[i], buf + used, room - used);
    if (used == room) break;
    buf[used++] = '>';
  }
  return used;
}

int CMAttributeText::plain(const CMAttribute& attribute, char* out, int room) { return write<false>(attribute, out, room); }

[[gnu::target("ssse3,popcnt")]] int CMAttributeText::shuffled(const CMAttribute& attribute, char* out, int room) {
  return write<true>(attribute, out, room);
}

[[gnu::target("avx2,bmi,bmi2,popcnt")]] int CMAttributeText::wide(const CMAttribute& attribute, char* out, int room) {
  return write<true>(attribute, out, room);
}

[[gnu::target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi2"), gnu::flatten]] int
CMAttributeText::expanded(const CMAttribute& attribute, char* out, int room) {
  return write<true, true>(attribute, out, room);
}

int CMAttributeText::plainSet(CMAttribute* const* list, const CMAttribute* block, std::size_t count, char* buf,
                              int room) {
  return writeBracketed<false>(list, block, count, buf, room);
}

[[gnu::target("ssse3,popcnt")]] int CMAttributeText::shuffledSet(CMAttribute* const* list, const CMAttribute* block,
                                                                 std::size_t count, char* buf, int room) {
  return writeBracketed<true>(list, block, count, buf, room);
}

[[gnu::target("avx2,bmi,bmi2,popcnt")]] int CMAttributeText::wideSet(CMAttribute* const* list,
                                                                     const CMAttribute* block, std::size_t count,
                                                                     char* buf, int room) {
  return writeBracketed<true>(list, block, count, buf, room);
}

[[gnu::target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi2"), gnu::flatten]] int
CMAttributeText::expandedSet(CMAttribute* const* list, const CMAttribute* block, std::size_t count, char* buf,
                             int room) {
  return writeBracketed<true, true>(list, block, count, buf, room);
}

int CMAttribute::writeCharAttribute(char* out, int room) const {
  switch (stepsInUse.load(std::memory_order_relaxed)) {
    case cmtext::Steps::kExpand:
      return CMAttributeText::expanded(*this, out, room);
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
    case cmtext::Steps::kExpand:
      return CMAttributeText::expandedSet(list, block, count, out, room);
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
