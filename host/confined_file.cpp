#include "host/confined_file.h"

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

ReplacingFile::ReplacingFile(std::filesystem::path directory, std::string name)
    : directory_(std::move(directory)), name_(std::move(name)), partial_(directory_ / ("." + name_ + ".partial")) {}

ReplacingFile::~ReplacingFile() { discard(); }

bool ReplacingFile::open() {
  if (file_ != nullptr) return true;
  std::error_code ignored;
  std::filesystem::create_directories(directory_, ignored);
  file_ = std::fopen(partial_.c_str(), "wb");
  if (file_ == nullptr) return false;
  // Without a buffer of its own the stream keeps the small default one.
  if (buffer_ == nullptr) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferSize);
  return true;
}

bool ReplacingFile::commit() {
  if (file_ == nullptr) return false;
  const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  std::error_code renamed;
  if (flushed && closed) std::filesystem::rename(partial_, target(), renamed);
  if (!flushed || !closed || renamed) {
    std::error_code ignored;
    std::filesystem::remove(partial_, ignored);
    return false;
  }
  return true;
}

void ReplacingFile::discard() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ignored;
  std::filesystem::remove(partial_, ignored);
}

}  // namespace zebhost
