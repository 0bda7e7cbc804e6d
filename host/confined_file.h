#pragma once
// Files that the system writes under a name a client chose (exports, backups) stay in
// the folder of their kind: only bare names are taken, and a file is written under a
// temporary name and renamed into place, so a failed write never leaves a partial file
// and never spoils an earlier file of that name.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zebhost {

// The folder of one kind of file: the setting when it is set and not empty, else
// `subfolder` in the data folder (ZEB_DATA_DIR, default "./data").
std::filesystem::path confinedDirectory(std::string_view setting, std::string_view subfolder);

// A name that stays inside its folder: not empty, no leading ".", no "..", no "/" or
// "\", no control characters.
bool isBareFileName(std::string_view name);

// Renames `from` over `to` (both in one folder) and syncs the folder, so the rename
// outlasts a power loss; false when either fails (`from` is removed when it could not be
// renamed).
bool renameDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// One file of a folder written through ".<name>.partial", made exclusively and never
// through a link, synced before it is renamed over the target, the folder synced after.
// Not committed, the partial file goes when the object goes.
class ReplacingFile {
 public:
  // `mode`: the new file's permission bits (before the umask).
  ReplacingFile(std::filesystem::path directory, std::string name, unsigned mode = 0644);
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // The stream's buffer: exports and backups write many short lines, and the default
  // buffer of one disk block costs a system call every few dozen of them.
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  // Creates the folder when missing and the partial file; false when it cannot.
  bool open();
  // The stream of the partial file; null until open succeeded and after commit.
  std::FILE* stream() const { return file_; }
  // Flushes, syncs, closes and renames the partial file over the target; false (the
  // partial file removed, the target untouched) when any of it fails, and false as well
  // when the folder could not be synced after the rename (the file is then in place).
  bool commit();
  std::filesystem::path target() const { return directory_ / name_; }

 private:
  void discard();

  std::filesystem::path directory_;
  std::string name_;
  std::filesystem::path partial_;
  unsigned mode_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // outlives the stream it serves
};

}  // namespace zebhost
