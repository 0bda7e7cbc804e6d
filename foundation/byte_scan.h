#pragma once
// findFirstOf: the first byte of [at, end) that is one of the bytes `Wanted`, or `end`.
// Sixteen bytes a step with the compiler's vector extensions: the texts scanned this way
// (stored attribute texts, a unit's log lines) are long, and the bytes sought are either
// rare or too dense for a library call per byte found.

#include <bit>
#include <cstdint>
#include <cstring>

namespace zebscan {

using Bytes = unsigned char __attribute__((vector_size(16)));
using Words = std::uint64_t __attribute__((vector_size(16)));

template <char... Wanted>
inline const char* findFirstOf(const char* at, const char* end) {
  static_assert(sizeof...(Wanted) > 0);
  while (end - at >= 16) {
    Bytes v;
    std::memcpy(&v, at, sizeof v);
    const Bytes hit = ((v == static_cast<unsigned char>(Wanted)) | ...);
    const Words words = reinterpret_cast<Words>(hit);
    for (int half = 0; half < 2; ++half) {
      const std::uint64_t word = words[half];
      if (word != 0) {
        const int bit = std::endian::native == std::endian::little ? std::countr_zero(word) : std::countl_zero(word);
        return at + 8 * half + bit / 8;
      }
    }
    at += 16;
  }
  while (at < end && ((*at != Wanted) && ...)) ++at;
  return at;
}

}  // namespace zebscan
