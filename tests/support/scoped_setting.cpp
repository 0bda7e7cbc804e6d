#include "tests/support/scoped_setting.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

namespace zebtest {

// The overlay is what the test changes; the environment stays as the process has it.
ScopedSetting::ScopedSetting(std::string_view name, std::string_view value) : name_(name) {
  const char* env = std::getenv(name_.c_str());
  auto current = zebhost::findSetting(name_);
  hadOverlay_ = current.has_value() && (!env || *current != env);
  if (hadOverlay_) previousOverlay_ = current;
  zebhost::setSetting(name_, value);
}

ScopedSetting::~ScopedSetting() {
  if (hadOverlay_)
    zebhost::setSetting(name_, *previousOverlay_);
  else
    zebhost::clearSetting(name_);
}

namespace {

// Scratch folders go when the process that made them ends normally, so benchmark and
// test runs without a private ZEB_TEST_TMP do not pile up stores in /tmp. A forked
// child that exits leaves its parent's folders alone.
class ScratchFolders {
 public:
  ~ScratchFolders() {
    const pid_t self = getpid();
    for (const auto& [maker, dir] : made_) {
      if (maker != self) continue;
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }

  void add(const std::filesystem::path& dir) {
    std::lock_guard<std::mutex> hold(lock_);
    made_.emplace_back(getpid(), dir);
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<pid_t, std::filesystem::path>> made_;
};

ScratchFolders& scratchFolders() {
  static ScratchFolders folders;
  return folders;
}

}  // namespace

std::string makeScratchDir(std::string_view label) {
  static std::atomic<int> counter{0};
  const char* base = std::getenv("ZEB_TEST_TMP");
  std::filesystem::path root = base ? base : "/tmp/zebtest";
  std::filesystem::path dir = root / (std::string(label) + "-" + std::to_string(getpid()) + "-" +
                                      std::to_string(counter.fetch_add(1)));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  scratchFolders().add(dir);
  return dir.string();
}

}  // namespace zebtest
