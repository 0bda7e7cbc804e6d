#pragma once
// The checksum file a backup gets beside it: "<backup name>.crc", one line
// "CRC32C <8 hex digits> <bytes>" of the backup's whole text, so that a backup damaged
// after it was written (a changed letter or digit, a lost character) is refused before
// a restore writes anything, while the backup's own format stays as it is. Plain
// functions; the backup directory is the caller's.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace CMBackupChecksum {

inline constexpr const char* kSuffix = ".crc";

// The checksum file of the backup file `backup`.
std::filesystem::path fileOf(const std::filesystem::path& backup);

// The line the checksum file holds for a text of that checksum and length.
std::string line(std::uint32_t checksum, std::uint64_t bytes);

// Writes the checksum file of the backup `name` of `directory` (replacing one there);
// false when it cannot be written.
bool write(const std::filesystem::path& directory, const std::string& name, std::uint32_t checksum,
           std::uint64_t bytes);
// Removes the checksum file of the backup `name`: a backup written anew has none until
// it is whole.
void remove(const std::filesystem::path& directory, const std::string& name);

enum class Verdict {
  kMatches,   // the text is what the checksum file describes
  kMissing,   // no checksum file: a backup made before they were written
  kDamaged,   // the checksum file is there but does not read
  kMismatch,  // the text is not what was written
};
// Holds the text of the backup file `backup` against its checksum file; for any verdict
// but kMatches, `why` says what was found.
Verdict check(const std::filesystem::path& backup, std::string_view text, std::string* why);

}  // namespace CMBackupChecksum
