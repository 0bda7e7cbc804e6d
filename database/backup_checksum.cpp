/*
 * Writes, removes and verifies the one-line checksum file that stands beside a backup. The same
 * formatter serves writing and checking, so a stored line is accepted only if it is byte for byte
 * what a write would produce. A check goes from presence to readability to content, and the first
 * step that fails decides the verdict.
 */
#include "database/backup_checksum.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "host/confined_file.h"
#include "host/keyed_record_checksum.h"

namespace CMBackupChecksum {

std::filesystem::path fileOf(const std::filesystem::path& backup) {
  std::filesystem::path file = backup;
  // Appends to the whole name and keeps its extension: "a.bak" gives "a.bak.crc".
  file += kSuffix;
  return file;
}

std::string line(std::uint32_t checksum, std::uint64_t bytes) {
  // The longest line takes 37 characters (7 + 8 + 1 + 20 + 1) and the NUL.
  char text[64];
  std::snprintf(text, sizeof text, "CRC32C %08" PRIX32 " %" PRIu64 "\n", checksum, bytes);
  return text;
}

bool write(const std::filesystem::path& directory, const std::string& name, std::uint32_t checksum,
           std::uint64_t bytes) {
  zebhost::ReplacingFile file(directory, name + kSuffix);
  if (!file.open()) return false;
  const std::string text = line(checksum, bytes);
  // A short write returns before the commit.
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) return false;
  return file.commit();
}

void remove(const std::filesystem::path& directory, const std::string& name) {
  std::error_code ignored;
  std::filesystem::remove(directory / (name + kSuffix), ignored);
}

Verdict check(const std::filesystem::path& backup, std::string_view text, std::string* why) {
  const std::filesystem::path file = fileOf(backup);
  std::error_code ec;
  // The link itself is examined, so a dangling link counts as present and ends as kDamaged, not
  // kMissing.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    *why = "the backup " + backup.string() + " has no checksum file " + file.filename().string() +
           " (it was made before backups had one): damage that leaves its lines readable cannot be found";
    return Verdict::kMissing;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string stored = content.str();
  unsigned checksum = 0;
  unsigned long long bytes = 0;
  // Takes the character after the number, which must be the newline. Formatting the values again
  // then catches what sscanf lets through, such as lower-case digits, extra blanks or trailing
  // text.
  char end = 0;
  // Exactly the line the backup wrote: anything else is a damaged checksum file.
  if (!in || std::sscanf(stored.c_str(), "CRC32C %8X %llu%c", &checksum, &bytes, &end) != 3 || end != '\n' ||
      line(checksum, bytes) != stored) {
    *why = "the checksum file " + file.string() + " of the backup is damaged or cannot be read";
    return Verdict::kDamaged;
  }
  const std::uint32_t actual = zebhost::extendChecksum(0, text.data(), text.size());
  if (bytes != text.size() || actual != checksum) {
    *why = "the backup " + backup.string() + " does not match its checksum file " + file.filename().string() +
           " (" + std::to_string(text.size()) + " bytes where " + std::to_string(bytes) +
           " were written): it was damaged after it was written";
    return Verdict::kMismatch;
  }
  return Verdict::kMatches;
}

}  // namespace CMBackupChecksum
