#pragma once
// Sets a host setting for the life of a scope and puts the earlier value back.

#include <optional>
#include <string>
#include <string_view>

#include "host/settings.h"

namespace zebtest {

class ScopedSetting {
 public:
  ScopedSetting(std::string_view name, std::string_view value);
  ~ScopedSetting();
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previousOverlay_;
  bool hadOverlay_;
};

// A fresh scratch folder below ZEB_TEST_TMP (or /tmp/zebtest), unique per call; removed
// when the process that made it exits normally.
std::string makeScratchDir(std::string_view label);

}  // namespace zebtest
