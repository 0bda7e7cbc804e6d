#pragma once
// findFirstOf: the first byte of [at, end) that is one of the bytes `Wanted`, or `end`.
// Sixteen bytes a step with the compiler's vector extensions: the texts scanned this way
// (stored attribute texts, a unit's log lines) are long, and the bytes sought are either
// rare or too dense for a library call per byte found.
// laneBits: the lanes of a comparison's result as the bits of a number, so that a reader
// can find, count (countLanes) and mask the bytes a step compared with plain integer
// operations; sumLanes totals lanes used as counters; shuffleLanes reorders lanes by an
// order made at run time.
// copyBytes: memcpy for the short runs these texts are made of, without a call.

#include <array>
#include <bit>
#include <cstddef>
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

// The lanes of `v` that the lanes of `order` name, each index taken modulo sixteen, as
// GCC's vector shuffle with an order known only at run time reads it. Clang has no such
// shuffle; its builds (the fuzz targets) pick the lanes one by one.
[[gnu::always_inline]] inline Bytes shuffleLanes(Bytes v, Bytes order) {
#if defined(__clang__)
  Bytes picked;
  for (int i = 0; i < 16; ++i) picked[i] = v[order[i] & 15];
  return picked;
#else
  return __builtin_shuffle(v, order);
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

// Up to 32 bytes are copied in two overlapping moves of one width (three single bytes
// below four): most values are that short, and a library call costs more than the copy.
inline void copyBytes(char* to, const char* from, std::size_t n) {
  if (n >= 16 && n <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0 && n < 4) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  } else if (n != 0) {
    std::memcpy(to, from, n);
  }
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
