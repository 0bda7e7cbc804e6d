#pragma once
// findFirstOf: the first byte of [at, end) that is one of the bytes `Wanted`, or `end`.
// Sixteen bytes a step with the compiler's vector extensions: the texts scanned this way
// (stored attribute texts, a unit's log lines) are long, and the bytes sought are either
// rare or too dense for a library call per byte found.
// laneBits: the lanes of a comparison's result as the bits of a number, so that a reader
// can find, count (countLanes) and mask the bytes a step compared with plain integer
// operations; sumLanes totals lanes used as counters.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zebscan {

using Bytes = unsigned char __attribute__((vector_size(16)));

// Bit i is set when lane i of `lanes` (a comparison's result: 0 or all ones) is set.
inline std::uint32_t laneBits(Bytes lanes) {
#if defined(__SSE2__)
  // The compiler's own byte-mask instruction, reached without the intrinsics header.
  using Signed = char __attribute__((vector_size(16)));
  return static_cast<std::uint32_t>(__builtin_ia32_pmovmskb128(reinterpret_cast<Signed>(lanes)));
#else
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= static_cast<std::uint32_t>(lanes[i] >> 7) << i;
  return bits;
#endif
}

// The sum of the sixteen lanes read as numbers from 0 to 255: lanes used as counters,
// each a comparison's result subtracted once a step, give their total.
inline std::uint32_t sumLanes(Bytes lanes) {
#if defined(__SSE2__)
  // The byte sum instruction against zero, reached as laneBits reaches its own.
  using Signed = char __attribute__((vector_size(16)));
  const auto halves = __builtin_ia32_psadbw128(reinterpret_cast<Signed>(lanes), Signed{});
  return static_cast<std::uint32_t>(halves[0] + halves[1]);
#else
  std::uint32_t sum = 0;
  for (int i = 0; i < 16; ++i) sum += lanes[i];
  return sum;
#endif
}

// The number of bits set in the sixteen lane bits of laneBits, from a table by byte:
// std::popcount, without a target's population count instruction, is a library call.
inline int countLanes(std::uint32_t bits) {
  static constexpr auto kCounts = [] {
    std::array<std::uint8_t, 256> counts{};
    for (unsigned i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::uint8_t>(std::popcount(i));
    return counts;
  }();
  return kCounts[bits & 0xffu] + kCounts[(bits >> 8) & 0xffu];
}

template <char... Wanted>
inline const char* findFirstOf(const char* at, const char* end) {
  static_assert(sizeof...(Wanted) > 0);
  while (end - at >= 16) {
    Bytes v;
    std::memcpy(&v, at, sizeof v);
    const std::uint32_t hits = laneBits(((v == static_cast<unsigned char>(Wanted)) | ...));
    if (hits != 0) return at + std::countr_zero(hits);
    at += 16;
  }
  while (at < end && ((*at != Wanted) && ...)) ++at;
  return at;
}

}  // namespace zebscan
