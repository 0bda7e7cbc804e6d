#pragma once
// What the files of CMAttribute share: its trace unit, its largest buffer, the lanes
// that reading and writing the text form step over, what writing adds to values, the
// steps in use, and the struct that compiles the readers and writers once for each kind
// of steps. Included by objectmodel/attribute*.cpp only.

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/byte_scan.h"
#include "host/trace.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_text_steps.h"

namespace cmattrtext {

inline constexpr const char* kUnit = "ZEBCCMAT";

inline zebhost::TraceUnit& traceUnit() {
  static zebhost::TraceUnit unit(kUnit);
  return unit;
}

// The largest buffer an attribute may grow to: its sizes are 32-bit fields.
inline constexpr std::int64_t kMaxCapacity = INT32_MAX;

// What the text form adds to `n` bytes of content: one byte for every ';' and '>' (they
// are doubled) and one blank for every empty value after the first (a TAB after a TAB).
// content[n] is the NUL. A plain counting loop, so that the compiler vectorises it.
inline std::int64_t textExtras(const char* content, std::size_t n) {
  std::int64_t extras = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = content[i];
    extras += static_cast<int>(c == ';') + static_cast<int>(c == '>') +
              static_cast<int>(c == '\t' && content[i + 1] == '\t');
  }
  return extras;
}

// Reading and writing go sixteen bytes a step, as the vector unit takes them; a
// comparison sets a lane to all ones, laneBits makes the lanes bits of a number.
using zebscan::Bytes;
using zebscan::countLanes;
using zebscan::laneBits;
using zebscan::shuffleLanes;
using zebscan::sumLanes;
inline constexpr std::size_t kLanes = sizeof(Bytes);

// The steps of 32 bytes the wide instruction forms take, and their lanes as the bits of
// a number; only functions compiled for those forms may use them (the wide reader).
using Wide = unsigned char __attribute__((vector_size(32)));

[[gnu::target("avx2,bmi,bmi2,popcnt"), gnu::always_inline]] inline std::uint32_t wideLaneBits(
    Wide lanes) {
  using Signed = char __attribute__((vector_size(32)));
  return static_cast<std::uint32_t>(__builtin_ia32_pmovmskb256(reinterpret_cast<Signed>(lanes)));
}

// The bits below `bit`.
inline constexpr std::uint32_t below(unsigned bit) { return (1u << bit) - 1; }

// The steps in use (objectmodel/attribute_text_steps.cpp).
extern std::atomic<cmtext::Steps> stepsInUse;

}  // namespace cmattrtext

// The writers of the text form, each compiled once with the loop of plain steps and once
// with the shuffle (the shuffle's once more with the expansion). A set's text is written
// by one call for all its attributes: the shuffle's writer cannot be inlined into code
// compiled without it, and a call for each attribute cost about a tenth of writing a
// short one.
struct CMAttributeText {
  template <bool kShuffle, bool kExpand = false>
  static int write(const CMAttribute& attribute, char* out, int room);
  template <bool kShuffle, bool kExpand = false>
  static int writeBracketed(CMAttribute* const* list, const CMAttribute* block, std::size_t count, char* buf,
                            int room);

  static int plain(const CMAttribute& attribute, char* out, int room);
  // Called only where the processor has the shuffle (such processors all count bits in
  // one instruction too).
  [[gnu::target("ssse3,popcnt")]] static int shuffled(const CMAttribute& attribute, char* out, int room);
  // The same steps in the wide instruction forms: three operands, so no copy of a step
  // before each comparison, and the bit instructions for the lanes' masks.
  [[gnu::target("avx2,bmi,bmi2,popcnt")]] static int wide(const CMAttribute& attribute, char* out, int room);
  // The wide writer whose steps of thirty-two bytes double by the byte expansion; flattened,
  // so that the expansion's step, compiled for its sets alone, is inlined into it.
  [[gnu::target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi2"), gnu::flatten]] static int
  expanded(const CMAttribute& attribute, char* out, int room);
  static int plainSet(CMAttribute* const* list, const CMAttribute* block, std::size_t count, char* buf, int room);
  [[gnu::target("ssse3,popcnt")]] static int shuffledSet(CMAttribute* const* list, const CMAttribute* block,
                                                         std::size_t count, char* buf, int room);
  [[gnu::target("avx2,bmi,bmi2,popcnt")]] static int wideSet(CMAttribute* const* list, const CMAttribute* block,
                                                             std::size_t count, char* buf, int room);
  [[gnu::target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi2"), gnu::flatten]] static int
  expandedSet(CMAttribute* const* list, const CMAttribute* block, std::size_t count, char* buf, int room);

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
  // The wide reader with the expansion's sets: its windows drop the second bytes of pairs
  // by the byte compression instead of a loop over them.
  [[gnu::target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi2"), gnu::flatten]] static std::size_t
  readSetCompressed(const char* at, const char* end, int undouble, char* out, CMAttribute::Reading* first,
                    std::size_t kept, std::vector<CMAttribute::Reading>& more);
  // Both wide readers' way through a set's text (kCompress: the byte compression's).
  template <bool kCompress>
  [[gnu::target("avx2,bmi,bmi2,popcnt")]] static std::size_t readSetByWindows(
      const char* at, const char* end, int undouble, char* out, CMAttribute::Reading* first, std::size_t kept,
      std::vector<CMAttribute::Reading>& more);
  // The wide readers' quick way through one attribute of a set (undoubling its pairs),
  // inlined into them; null for an attribute it leaves to the reader of readText.
  template <bool kCompress>
  [[gnu::target("avx2,bmi,bmi2,popcnt")]] static const char* readByWindows(
      const char* at, const char* end, char* out, CMAttribute::Reading& reading);
};

