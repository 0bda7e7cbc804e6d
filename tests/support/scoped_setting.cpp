#include "tests/support/scoped_setting.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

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

std::string makeScratchDir(std::string_view label) {
  static std::atomic<int> counter{0};
  const char* base = std::getenv("ZEB_TEST_TMP");
  std::filesystem::path root = base ? base : "/tmp/zebtest";
  std::filesystem::path dir = root / (std::string(label) + "-" + std::to_string(getpid()) + "-" +
                                      std::to_string(counter.fetch_add(1)));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace zebtest
