// Reading CMAttribute's text form, alone or as the attributes of a set: the header's
// numbers, then the values, sixteen bytes a step where the lanes alone tell how, each
// closed by a ';' that is not one of a pair.

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/exception.h"
#include "foundation/return_codes.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_text_internal.h"

using namespace cmattrtext;

namespace {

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

// The wide reader's way through a set's text: each attribute's values are read in one
// go from the bits of 64-byte windows, one bit a byte for each kind of byte that matters.
// A window begins one byte before the bytes it reads (the first at the '<', and it reads
// the header too), so that a byte's neighbours on both sides are in its bits, and it reads
// up to its 57th byte: those after it tell whether the last ones begin a pair. The usual attribute takes one or two windows; anything less
// usual (a run of three ';' or '>', a TAB or a NUL, a blank before a ';' other than an
// empty value's, a value left open, a count that differs, a header of another form, the
// end of the text within a window) is left to the reader above, from the attribute's '<'.
constexpr unsigned kWindowStep = 56;
constexpr std::size_t kWindow = 64;
// The bytes from a window's first that reading it may load: the first window's values
// begin up to sixteen bytes in, and two steps of 32 bytes take them.
constexpr std::size_t kWindowReach = kWindow + kLanes;

[[gnu::target("avx2,bmi,bmi2,popcnt"), gnu::always_inline]] inline std::uint64_t windowBits(
    Wide low, Wide high) {
  return wideLaneBits(low) | std::uint64_t{wideLaneBits(high)} << 32;
}

// The lanes of the bits of `bits` set to all ones.
[[gnu::target("avx2,bmi,bmi2,popcnt"), gnu::always_inline]] inline Wide bitLanes(
    std::uint32_t bits) {
  using Words = std::uint32_t __attribute__((vector_size(32)));
  const Wide spread = reinterpret_cast<Wide>(Words{bits, bits, bits, bits, bits, bits, bits, bits});
  // Each lane takes the byte of its bit, within its half of the register.
  const Wide bytes =
      __builtin_shufflevector(spread, spread, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 18,
                              18, 18, 18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 19, 19, 19);
  constexpr Wide kBit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128,
                         1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  return (bytes & kBit) == kBit;
}

// writeWindowLanes by the byte compression, in one step instead of a move for each run
// between dropped bytes: not inlined by itself, only into the reader flattened with the
// same sets.
[[gnu::target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi2")]] inline char*
compressWindowLanes(const char* from, unsigned n, std::uint32_t closers, std::uint32_t dropped, char* out) {
  using Signed = char __attribute__((vector_size(32)));
  Wide c;
  std::memcpy(&c, from, sizeof c);
  const Wide written =
      c ^ (bitLanes(closers) & static_cast<unsigned char>(';' ^ CMAttribute::kValueEnd));
  const Signed kept = __builtin_ia32_compressqi256_mask(reinterpret_cast<Signed>(written), Signed{}, ~dropped);
  std::memcpy(out, &kept, sizeof kept);
  return out + n - static_cast<unsigned>(std::popcount(dropped));
}

// Writes `n` (at most 32) bytes at `from`, each ';' of `closers` as the TAB that ends a
// value, without the bytes of `dropped`, at `out`; answers the end. Writes 32 bytes.
template <bool kCompress>
[[gnu::target("avx2,bmi,bmi2,popcnt"), gnu::always_inline]] inline char* writeWindowLanes(
    const char* from, unsigned n, std::uint32_t closers, std::uint32_t dropped, char* out) {
  if constexpr (kCompress) return compressWindowLanes(from, n, closers, dropped, out);
  Wide c;
  std::memcpy(&c, from, sizeof c);
  const Wide written =
      c ^ (bitLanes(closers) & static_cast<unsigned char>(';' ^ CMAttribute::kValueEnd));
  if (dropped == 0) {
    std::memcpy(out, &written, sizeof written);
    return out + n;
  }
  // Each run between dropped bytes is moved from a copy: moving the lanes in the register
  // instead (by the byte shuffle, or a table of orders by eight lanes) measured slower.
  unsigned char lanes[2 * sizeof(Wide)];
  std::memcpy(lanes, &written, sizeof written);
  unsigned done = 0;
  for (; dropped != 0; dropped &= dropped - 1) {
    const unsigned k = static_cast<unsigned>(std::countr_zero(dropped));
    std::memcpy(out, lanes + done, sizeof(Wide));
    out += k - done;
    done = k + 1;
  }
  std::memcpy(out, lanes + done, sizeof(Wide));
  return out + (n - done);
}

}  // namespace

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
  // The expansion's steps read one attribute as the wide ones do.
  const cmtext::Steps steps = stepsInUse.load(std::memory_order_relaxed);
  if (steps == cmtext::Steps::kWide || steps == cmtext::Steps::kExpand) {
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
  switch (stepsInUse.load(std::memory_order_relaxed)) {
    case cmtext::Steps::kExpand:
      return CMAttributeText::readSetCompressed(at, end, undouble, out, first, kept, more);
    case cmtext::Steps::kWide:
      return CMAttributeText::readSetWide(at, end, undouble, out, first, kept, more);
    case cmtext::Steps::kShuffle:
    case cmtext::Steps::kPlain:
      break;
  }
  return CMAttributeText::readSetPlain(at, end, undouble, out, first, kept, more);
}

std::size_t CMAttributeText::readSetPlain(const char* at, const char* end, int undouble, char* out,
                                          CMAttribute::Reading* first, std::size_t kept,
                                          std::vector<CMAttribute::Reading>& more) {
  return CMAttribute::readSetText(at, end, undouble, out, first, kept, more);
}

// Reads, undoubling its pairs, the attribute whose '<' is at `at` into `out` as
// readText does and answers the byte after its closing '>'; null when the attribute is
// one the windows leave to readText. The first window begins at the '<': its bits give
// the header too, which must be as readPlainHeader takes it.
template <bool kCompress>
[[gnu::always_inline]] inline const char* CMAttributeText::readByWindows(
    const char* at, const char* end, char* out, CMAttribute::Reading& reading) {
  char* const values = out;
  const char* start = at;   // where the window begins in the text
  unsigned firstValue = 0;  // the bit of the first byte of the values in this window
  std::uint32_t numbers[3] = {};
  bool canonical = false;
  unsigned headerLength = 0;
  std::uint64_t extras = 0;
  std::uint64_t kept = 0;
  std::uint64_t amps = 0;
  std::uint64_t closerBefore = 0;  // bit 0: the byte before the window closes a value
  for (;;) {
    // Bit k of a window stands for the byte at start + k.
    const char* window = start;
    alignas(32) unsigned char padded[kWindowReach];
    if (end - window < static_cast<std::ptrdiff_t>(kWindowReach)) {
      // Past the end the window reads NULs, which leave the attribute to readText.
      std::memset(padded, 0, sizeof padded);
      std::memcpy(padded, window, static_cast<std::size_t>(end - window));
      window = reinterpret_cast<const char*>(padded);
    }
    Wide low;
    Wide high;
    std::memcpy(&low, window, sizeof low);
    std::memcpy(&high, window + sizeof low, sizeof high);
    std::uint64_t semis = windowBits(low == ';', high == ';');
    if (firstValue == 0) {
      // The header: three fields of one to four digits, each closed by its ';'.
      const std::uint32_t digits = wideLaneBits(static_cast<Wide>(low - '0') < 10);
      const std::uint32_t zeros = wideLaneBits(low == '0');
      const std::uint32_t fieldSemis = static_cast<std::uint32_t>(semis);
      const unsigned typeStart = static_cast<unsigned>(std::countr_zero(fieldSemis)) + 1;
      const std::uint32_t second = fieldSemis & (fieldSemis - 1);
      const unsigned countStart = static_cast<unsigned>(std::countr_zero(second)) + 1;
      const unsigned third =
          static_cast<unsigned>(std::countr_zero((second & (second - 1)) | 1u << 31));
      const unsigned numberLength = typeStart - 2;
      const unsigned typeLength = countStart - typeStart - 1;
      const unsigned countLength = third - countStart;
      const std::uint32_t fields = below(third) & ~fieldSemis & ~1u;
      if (((numberLength - 1) | (typeLength - 1) | (countLength - 1)) >= 4 ||
          (fields & ~digits) != 0) {
        return nullptr;
      }
      const std::uint64_t key = lanesToNumbers(digitLane(window + 1, numberLength) |
                                               digitLane(window + typeStart, typeLength) << 32);
      numbers[0] = static_cast<std::uint32_t>(key);
      numbers[1] = static_cast<std::uint32_t>(key >> 32);
      numbers[2] =
          static_cast<std::uint32_t>(lanesToNumbers(digitLane(window + countStart, countLength)));
      // A field of more than one digit may not begin with a 0; a number past 4095 moves
      // into the application type.
      const std::uint32_t starts = (2u | (fieldSemis << 1)) & below(third);
      canonical = (zeros & starts & ~(fieldSemis >> 1)) == 0 &&
                  numbers[0] < static_cast<std::uint32_t>(CMAttributeKey::kApplicationFactor);
      headerLength = third;
      firstValue = third + 1;
      semis &= ~((std::uint64_t{1} << firstValue) - 1);
    }
    const std::uint64_t before = (std::uint64_t{1} << firstValue) - 1;
    const std::uint64_t gts = windowBits(low == '>', high == '>');
    const std::uint64_t odd =
        windowBits((low == '\t') | (low == '\0'), (high == '\t') | (high == '\0'));
    const std::uint64_t blanks = windowBits(low == ' ', high == ' ');
    const std::uint64_t ampBits = windowBits(low == '&', high == '&');
    // The attribute closes at a '>' that is not one of a pair: with runs of at most two,
    // one without a '>' on either side.
    const std::uint64_t singleGts = gts & ~(gts << 1) & ~(gts >> 1) & ~before;
    const unsigned close =
        static_cast<unsigned>(std::countr_zero(singleGts | std::uint64_t{1} << (kWindowStep + 1)));
    const std::uint64_t upToClose = (std::uint64_t{1} << close) - 1;
    const std::uint64_t inside = upToClose & ~before;  // the bytes this window reads
    const std::uint64_t semiPairs = semis & (semis >> 1);
    const std::uint64_t gtPairs = gts & (gts >> 1);
    const std::uint64_t runs = (semiPairs & (semis >> 2)) | (gtPairs & (gts >> 2));
    const std::uint64_t pairs = semiPairs | gtPairs;
    const std::uint64_t closers = (semis & ~(semis >> 1) & ~(semis << 1) & ~before) | closerBefore;
    // An empty value after the first is written as a blank, which reading cuts.
    const std::uint64_t empties = blanks & (closers >> 1) & (closers << 1) & inside;
    const std::uint64_t cutBlanks = blanks & (semis >> 1) & inside & ~empties;
    if (((runs & upToClose) | (odd & inside) | cutBlanks) != 0) return nullptr;
    kept += static_cast<unsigned>(std::popcount(closers & inside));
    extras += static_cast<unsigned>(std::popcount(pairs & inside)) +
              static_cast<unsigned>(std::popcount(empties));
    amps |= ampBits & inside;
    // The second byte of each pair and the blank of each empty value are not kept.
    const std::uint64_t dropped = ((pairs << 1) | empties) & inside;
    const unsigned n = close - firstValue;
    out = writeWindowLanes<kCompress>(window + firstValue, std::min(n, 32u),
                                      static_cast<std::uint32_t>(closers >> firstValue),
                                      static_cast<std::uint32_t>(dropped >> firstValue) &
                                          static_cast<std::uint32_t>(upToClose >> firstValue),
                                      out);
    if (n > 32) {
      out = writeWindowLanes<kCompress>(window + firstValue + 32, n - 32,
                                        static_cast<std::uint32_t>(closers >> (firstValue + 32)),
                                        static_cast<std::uint32_t>(dropped >> (firstValue + 32)), out);
    }
    if (close <= kWindowStep) {
      // The last value must be closed, and the count must match.
      const bool lastClosed =
          ((closers >> (close - 1)) & 1u) != 0 || (close == firstValue && start == at);
      if (!lastClosed || kept != numbers[2]) return nullptr;
      *out = '\0';
      if (out - values >= kMaxCapacity) return nullptr;
      reading.offset = 0;
      reading.extras = static_cast<std::int64_t>(extras);
      reading.key = CMAttributeKey(static_cast<short>(numbers[0]), static_cast<short>(numbers[1]))
                        .getFullAttrKey();
      reading.count = static_cast<std::int32_t>(kept);
      reading.length = static_cast<std::int32_t>(out - values);
      reading.symbolic = amps != 0;
      reading.header = canonical ? static_cast<std::uint8_t>(headerLength) : 0;
      return start + close + 1;
    }
    closerBefore = (closers >> kWindowStep) & 1u;
    start += kWindowStep;
    firstValue = 1;
  }
}

template <bool kCompress>
[[gnu::always_inline]] inline std::size_t CMAttributeText::readSetByWindows(
    const char* at, const char* end, int undouble, char* out, CMAttribute::Reading* first, std::size_t kept,
    std::vector<CMAttribute::Reading>& more) {
  // Texts read without undoubling are rare: those go the plain way.
  if (undouble == 0) return CMAttribute::readSetText(at, end, undouble, out, first, kept, more);
  char* const start = out;
  std::size_t count = 0;
  for (; *at == '<'; ++count) {
    CMAttribute::Reading& reading = count < kept ? first[count] : more.emplace_back();
    const char* next = readByWindows<kCompress>(at, end, out, reading);
    if (next == nullptr) next = CMAttribute::readText(at + 1, end, true, undouble, out, reading);
    if (next == nullptr) {
      if (count >= kept) more.pop_back();
      break;
    }
    at = next;
    reading.offset = static_cast<std::size_t>(out - start);
    out += reading.length + 1;
  }
  return count;
}

std::size_t CMAttributeText::readSetWide(const char* at, const char* end, int undouble, char* out,
                                         CMAttribute::Reading* first, std::size_t kept,
                                         std::vector<CMAttribute::Reading>& more) {
  return readSetByWindows<false>(at, end, undouble, out, first, kept, more);
}

std::size_t CMAttributeText::readSetCompressed(const char* at, const char* end, int undouble, char* out,
                                               CMAttribute::Reading* first, std::size_t kept,
                                               std::vector<CMAttribute::Reading>& more) {
  return readSetByWindows<true>(at, end, undouble, out, first, kept, more);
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
