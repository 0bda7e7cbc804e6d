#pragma once
// The checksum a keyed file keeps beside each record: CRC-32C of the key followed by the
// record's bytes, stored as 4 little-endian bytes after the record in the file, so the
// record's own bytes stay exactly as the caller wrote them. A flipped bit anywhere in
// the key or the record changes it. Pure functions; safe from any thread.

#include <cstddef>
#include <cstdint>

namespace zebhost {

// The CRC-32C of bytes, carried on from `checksum` (0 to begin): checksumming a text in
// pieces gives the checksum of the whole.
std::uint32_t extendChecksum(std::uint32_t checksum, const void* data, std::size_t length);

inline constexpr std::size_t kKeyedChecksumSize = 4;

std::uint32_t keyedRecordChecksum(const void* key, std::size_t keyLength, const void* record,
                                  std::size_t recordLength);

// Writes the checksum of key and record into `out` (kKeyedChecksumSize bytes).
void putKeyedRecordChecksum(const void* key, std::size_t keyLength, const void* record, std::size_t recordLength,
                            unsigned char* out);

// True when `stored` (kKeyedChecksumSize bytes) is the checksum of key and record.
bool keyedRecordChecksumMatches(const void* key, std::size_t keyLength, const void* record, std::size_t recordLength,
                                const unsigned char* stored);

// The checksums of `count` records of one file (keys of one length, records of one
// length), each as keyedRecordChecksum gives it, into `checksums`. A reader of many
// records checks them this way: the processor works on several records at once.
void keyedRecordChecksums(const unsigned char* const* keys, std::size_t keyLength,
                          const unsigned char* const* records, std::size_t recordLength, std::size_t count,
                          std::uint32_t* checksums);

// True when `stored` (kKeyedChecksumSize bytes) holds `checksum`.
bool keyedChecksumStored(std::uint32_t checksum, const unsigned char* stored);

}  // namespace zebhost
