#include "host/keyed_record_checksum.h"

#include <array>
#include <cstring>

namespace zebhost {

namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;  // CRC-32C, reflected

constexpr std::array<std::uint32_t, 256> makeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? kPolynomial : 0u);
    table[i] = crc;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = makeTable();

std::uint32_t updateByTable(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) crc = kTable[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
// Every record read is checked: the processor's instruction makes that cost a fraction
// of the copy the read makes anyway.
__attribute__((target("sse4.2"))) std::uint32_t updateByInstruction(std::uint32_t crc, const unsigned char* p,
                                                                     std::size_t n) {
  std::uint64_t wide = crc;
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    wide = __builtin_ia32_crc32di(wide, word);
    p += 8;
    n -= 8;
  }
  crc = static_cast<std::uint32_t>(wide);
  while (n > 0) {
    crc = __builtin_ia32_crc32qi(crc, *p++);
    --n;
  }
  return crc;
}

const bool kHasInstruction = __builtin_cpu_supports("sse4.2");
#endif

std::uint32_t update(std::uint32_t crc, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (kHasInstruction) return updateByInstruction(crc, p, n);
#endif
  return updateByTable(crc, p, n);
}

}  // namespace

std::uint32_t extendChecksum(std::uint32_t checksum, const void* data, std::size_t length) {
  return ~update(~checksum, data, length);
}

std::uint32_t keyedRecordChecksum(const void* key, std::size_t keyLength, const void* record,
                                  std::size_t recordLength) {
  std::uint32_t crc = ~0u;
  crc = update(crc, key, keyLength);
  crc = update(crc, record, recordLength);
  return ~crc;
}

void putKeyedRecordChecksum(const void* key, std::size_t keyLength, const void* record, std::size_t recordLength,
                            unsigned char* out) {
  const std::uint32_t crc = keyedRecordChecksum(key, keyLength, record, recordLength);
  for (std::size_t i = 0; i < kKeyedChecksumSize; ++i) out[i] = static_cast<unsigned char>(crc >> (8 * i));
}

bool keyedRecordChecksumMatches(const void* key, std::size_t keyLength, const void* record, std::size_t recordLength,
                                const unsigned char* stored) {
  unsigned char expected[kKeyedChecksumSize];
  putKeyedRecordChecksum(key, keyLength, record, recordLength, expected);
  return std::memcmp(expected, stored, kKeyedChecksumSize) == 0;
}

}  // namespace zebhost
