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
// The CRC register carried over `length` zero bytes, a linear map of the register: as
// four tables of what each of its bytes adds, the move is four look-ups.
struct ZeroShift {
  std::array<std::array<std::uint32_t, 256>, 4> byByte{};
  constexpr explicit ZeroShift(std::size_t length) {
    for (int part = 0; part < 4; ++part) {
      for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t crc = b << (8 * part);
        for (std::size_t i = 0; i < length; ++i) crc = kTable[crc & 0xFFu] ^ (crc >> 8);
        byByte[part][b] = crc;
      }
    }
  }
  std::uint32_t operator()(std::uint32_t crc) const {
    return byByte[0][crc & 0xFFu] ^ byByte[1][(crc >> 8) & 0xFFu] ^ byByte[2][(crc >> 16) & 0xFFu] ^
           byByte[3][crc >> 24];
  }
};

// Three stretches of kLane bytes go side by side: each step of the instruction waits for
// the one before it on its stretch only, and the stretches join by moving the first two
// over the bytes behind them (the register is linear, so the parts add up by xor).
constexpr std::size_t kLane = 32;
constexpr ZeroShift kOverOneLane(kLane);
constexpr ZeroShift kOverTwoLanes(2 * kLane);

__attribute__((target("sse4.2"))) std::uint64_t crcOfWords(std::uint64_t crc, const unsigned char* p,
                                                             std::size_t words) {
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t word;
    std::memcpy(&word, p + 8 * i, sizeof word);
    crc = __builtin_ia32_crc32di(crc, word);
  }
  return crc;
}

// Every record read is checked: the processor's instruction makes that cost a fraction
// of the copy the read makes anyway.
__attribute__((target("sse4.2"))) std::uint32_t updateByInstruction(std::uint32_t crc, const unsigned char* p,
                                                                     std::size_t n) {
  while (n >= 3 * kLane) {
    const auto first = static_cast<std::uint32_t>(crcOfWords(crc, p, kLane / 8));
    const auto second = static_cast<std::uint32_t>(crcOfWords(0, p + kLane, kLane / 8));
    const auto third = static_cast<std::uint32_t>(crcOfWords(0, p + 2 * kLane, kLane / 8));
    crc = kOverTwoLanes(first) ^ kOverOneLane(second) ^ third;
    p += 3 * kLane;
    n -= 3 * kLane;
  }
  crc = static_cast<std::uint32_t>(crcOfWords(crc, p, n / 8));
  p += n / 8 * 8;
  n %= 8;
  if (n >= 4) {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    crc = __builtin_ia32_crc32si(crc, word);
    p += 4;
    n -= 4;
  }
  while (n > 0) {
    crc = __builtin_ia32_crc32qi(crc, *p++);
    --n;
  }
  return crc;
}

// Three records of equal lengths, one stretch each: the steps of one record wait on
// each other, those of the three do not, so the instruction's latency is paid once for
// three records and no join is needed.
__attribute__((target("sse4.2"))) void updateThreeByInstruction(std::uint32_t* crcs, const unsigned char* const* p,
                                                                 std::size_t n) {
  std::uint64_t a = crcs[0], b = crcs[1], c = crcs[2];
  std::size_t at = 0;
  for (; at + 8 <= n; at += 8) {
    std::uint64_t x, y, z;
    std::memcpy(&x, p[0] + at, sizeof x);
    std::memcpy(&y, p[1] + at, sizeof y);
    std::memcpy(&z, p[2] + at, sizeof z);
    a = __builtin_ia32_crc32di(a, x);
    b = __builtin_ia32_crc32di(b, y);
    c = __builtin_ia32_crc32di(c, z);
  }
  auto narrow = [](std::uint64_t crc) { return static_cast<std::uint32_t>(crc); };
  crcs[0] = narrow(a);
  crcs[1] = narrow(b);
  crcs[2] = narrow(c);
  if (n - at >= 4) {
    for (int i = 0; i < 3; ++i) {
      std::uint32_t word;
      std::memcpy(&word, p[i] + at, sizeof word);
      crcs[i] = __builtin_ia32_crc32si(crcs[i], word);
    }
    at += 4;
  }
  for (; at < n; ++at) {
    for (int i = 0; i < 3; ++i) crcs[i] = __builtin_ia32_crc32qi(crcs[i], p[i][at]);
  }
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

void keyedRecordChecksums(const unsigned char* const* keys, std::size_t keyLength,
                          const unsigned char* const* records, std::size_t recordLength, std::size_t count,
                          std::uint32_t* checksums) {
  std::size_t at = 0;
#if defined(__x86_64__)
  if (kHasInstruction) {
    for (; at + 3 <= count; at += 3) {
      std::uint32_t* crcs = checksums + at;
      crcs[0] = crcs[1] = crcs[2] = ~0u;
      updateThreeByInstruction(crcs, keys + at, keyLength);
      updateThreeByInstruction(crcs, records + at, recordLength);
      for (int i = 0; i < 3; ++i) crcs[i] = ~crcs[i];
    }
  }
#endif
  for (; at < count; ++at) checksums[at] = keyedRecordChecksum(keys[at], keyLength, records[at], recordLength);
}

bool keyedChecksumStored(std::uint32_t checksum, const unsigned char* stored) {
  for (std::size_t i = 0; i < kKeyedChecksumSize; ++i) {
    if (stored[i] != static_cast<unsigned char>(checksum >> (8 * i))) return false;
  }
  return true;
}

bool keyedRecordChecksumMatches(const void* key, std::size_t keyLength, const void* record, std::size_t recordLength,
                                const unsigned char* stored) {
  return keyedChecksumStored(keyedRecordChecksum(key, keyLength, record, recordLength), stored);
}

}  // namespace zebhost
