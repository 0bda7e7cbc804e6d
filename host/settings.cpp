#include "host/settings.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace zebhost {

std::atomic<std::uint64_t> detail::settingsGenerationCounter{1};

namespace {

struct Overlay {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> values;
};

Overlay& overlay() {
  static Overlay* o = new Overlay;  // never destroyed: settings are read until the process ends
  return *o;
}


std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> findSetting(std::string_view name) {
  {
    Overlay& o = overlay();
    std::lock_guard<std::mutex> lock(o.mutex);
    auto it = o.values.find(name);
    if (it != o.values.end()) return it->second;
  }
  std::string key(name);
  if (const char* v = std::getenv(key.c_str())) return std::string(v);
  return std::nullopt;
}

std::string getSetting(std::string_view name, std::string_view defaultValue) {
  auto v = findSetting(name);
  return v ? *v : std::string(defaultValue);
}

void setSetting(std::string_view name, std::string_view value) {
  Overlay& o = overlay();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.values.insert_or_assign(std::string(name), std::string(value));
  detail::settingsGenerationCounter.fetch_add(1, std::memory_order_release);
}

void clearSetting(std::string_view name) {
  Overlay& o = overlay();
  std::lock_guard<std::mutex> lock(o.mutex);
  auto it = o.values.find(name);
  if (it != o.values.end()) o.values.erase(it);
  detail::settingsGenerationCounter.fetch_add(1, std::memory_order_release);
}

bool loadSettingsFile(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read settings file " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string_view text = trim(line);
    if (text.empty() || text.front() == '#') continue;
    auto eq = text.find('=');
    if (eq == std::string_view::npos || trim(text.substr(0, eq)).empty()) {
      if (error) *error = path + ":" + std::to_string(number) + ": expected KEY=VALUE";
      return false;
    }
    setSetting(trim(text.substr(0, eq)), trim(text.substr(eq + 1)));
  }
  return true;
}

}  // namespace zebhost
