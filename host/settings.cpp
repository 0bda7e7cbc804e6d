#include "host/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "host/setting_report.h"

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

// Closes the descriptor when the reader leaves, on every error path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;
constexpr std::size_t kMaxSettingsLineBytes = 64 * 1024;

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
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    return fail("cannot read settings file " + path + ": " + std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail("settings file " + path + " is not a plain file");
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaxSettingsFileBytes) {
    return fail("settings file " + path + " is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes");
  }
  // Read at most one byte past the limit: a file that grows meanwhile is still bounded.
  std::string text;
  text.resize(kMaxSettingsFileBytes + 1);
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read settings file " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxSettingsFileBytes) {
    return fail("settings file " + path + " is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes");
  }
  text.resize(got);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    return fail("settings file " + path + " starts with a byte-order mark; save it as plain text");
  }

  std::vector<std::pair<std::string, std::string>> read;
  std::string_view rest(text);
  int number = 0;
  while (!rest.empty()) {
    ++number;
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    std::string where = path + ":" + std::to_string(number) + ": ";
    if (line.size() > kMaxSettingsLineBytes) {
      return fail(where + "line longer than " + std::to_string(kMaxSettingsLineBytes) + " bytes");
    }
    if (line.find('\0') != std::string_view::npos) return fail(where + "NUL byte in the line");
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)).empty()) {
      return fail(where + "expected KEY=VALUE");
    }
    read.emplace_back(std::string(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1))));
  }
  for (const auto& [name, value] : read) setSetting(name, value);
  return true;
}

void reportSettingNotUnderstood(std::string_view name, std::string_view value, std::string_view used) {
  static std::mutex* mutex = new std::mutex;  // reported from any thread until the process ends
  static auto* reported = new std::set<std::string, std::less<>>;
  std::string key = std::string(name) + '=' + std::string(value);
  {
    std::lock_guard<std::mutex> lock(*mutex);
    if (!reported->insert(key).second) return;
  }
  std::fprintf(stderr, "zebhost: setting %.*s=%.*s not understood; using %.*s\n", static_cast<int>(name.size()),
               name.data(), static_cast<int>(value.size()), value.data(), static_cast<int>(used.size()),
               used.data());
}

}  // namespace zebhost
