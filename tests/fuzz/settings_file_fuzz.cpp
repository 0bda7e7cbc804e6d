// A settings file from outside: it loads, or it is refused with a reason that names the
// file, and a refused file changes no setting; nothing crashes or overruns. The keys a
// file set are taken back after each input, so that inputs do not pile up.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/settings.h"

namespace {

// The keys of the file's KEY=VALUE lines, as the loader trims them.
void clearKeys(const std::string& text) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    const std::size_t first = key.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    key = key.substr(first, key.find_last_not_of(" \t\r") + 1 - first);
    zebhost::clearSetting(key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("zeb-settings-fuzz-" + std::to_string(::getpid()) + ".env")).string();
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  const std::uint64_t before = zebhost::settingsGeneration();
  std::string error;
  const bool loaded = zebhost::loadSettingsFile(path, &error);
  if (!loaded) {
    if (error.find(path) == std::string::npos) std::abort();
    if (zebhost::settingsGeneration() != before) std::abort();
    return 0;
  }
  clearKeys(text);
  return 0;
}
