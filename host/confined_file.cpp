#include "host/confined_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "host/settings.h"

namespace zebhost {

std::filesystem::path confinedDirectory(std::string_view setting, std::string_view subfolder) {
  const std::string configured = getSetting(setting, "");
  if (!configured.empty()) return configured;
  return std::filesystem::path(getSetting("ZEB_DATA_DIR", "./data")) / std::string(subfolder);
}

bool isBareFileName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

ReplacingFile::ReplacingFile(std::filesystem::path directory, std::string name, unsigned mode)
    : directory_(std::move(directory)),
      name_(std::move(name)),
      partial_(directory_ / ("." + name_ + ".partial")),
      mode_(mode) {}

ReplacingFile::~ReplacingFile() { discard(); }

bool ReplacingFile::open() {
  if (file_ != nullptr) return true;
  std::error_code ignored;
  std::filesystem::create_directories(directory_, ignored);
  // A partial file left by a killed run goes first; so does anything planted at its
  // name: unlinking a link never touches what it points to. The file is then made anew,
  // never through a link and never over a file that appeared meanwhile.
  ::unlink(partial_.c_str());
  const int fd = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_);
  if (fd < 0) return false;
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    ::close(fd);
    std::filesystem::remove(partial_, ignored);
    return false;
  }
  // Without a buffer of its own the stream keeps the small default one.
  if (buffer_ == nullptr) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferSize);
  return true;
}

bool ReplacingFile::commit() {
  if (file_ == nullptr) return false;
  // On disk before the rename: after a power loss the name shows the old file or the
  // whole new one, never an empty one.
  const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0 && ::fsync(::fileno(file_)) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) {
    std::error_code ignored;
    std::filesystem::remove(partial_, ignored);
    return false;
  }
  return renameDurably(partial_, target());
}

bool renameDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code renamed;
  std::filesystem::rename(from, to, renamed);
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(from, ignored);
    return false;
  }
  // The rename itself lasts once the folder is synced.
  const std::filesystem::path directory = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
  const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = folder >= 0 && ::fsync(folder) == 0;
  if (folder >= 0) ::close(folder);
  return synced;
}

void ReplacingFile::discard() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ignored;
  std::filesystem::remove(partial_, ignored);
}

}  // namespace zebhost
