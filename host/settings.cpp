/*
 * Answers settings by name from an in-process overlay first and the environment second, and
 * reports values and names that cannot be used on standard error. Changes to the overlay,
 * including those from a settings file, raise a generation counter and call the hook while the
 * overlay's lock is held. Reports are remembered as NAME=VALUE under a lock of their own.
 * setSetting takes that lock while holding the overlay's, so code holding the reports' lock must
 * not read or change settings. The table of known names serves both to find unknown names and to
 * suggest a correction.
 */
#include "host/settings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "host/plain_text_file.h"
#include "host/setting_report.h"

namespace zebhost {

// Starts at 1, so a remembered generation of 0 does not match the initial overlay.
std::atomic<std::uint64_t> detail::settingsGenerationCounter{1};

namespace {

std::atomic<void (*)()> changeHook{nullptr};

// With the overlay's lock held, after each change.
void settingsChanged() {
  // Raised before the hook runs, so the hook already sees the new generation. The overlay's mutex
  // is not recursive: a hook that called findSetting would lock it twice on one thread.
  detail::settingsGenerationCounter.fetch_add(1, std::memory_order_seq_cst);
  if (void (*hook)() = changeHook.load(std::memory_order_acquire)) hook();
}

// The mutex guards every use of the map. `std::less<>` lets a string_view be looked up without
// building a string.
struct Overlay {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> values;
};

// The "NAME=VALUE" of each value said not understood; reported from any thread until the
// process ends.
struct Reports {
  std::mutex mutex;
  std::set<std::string, std::less<>> said;
};

// Allocated once and not freed, so no static destructor takes the set away from a thread that
// still reports during exit.
Reports& reports() {
  static auto* r = new Reports;
  return *r;
}

// A setting given a value anew is said again when that value is not understood: whoever
// set it should hear of it, even when an earlier value of the same text was said.
void forgetReports(std::string_view name) {
  Reports& r = reports();
  const std::string prefix = std::string(name) + '=';
  std::lock_guard<std::mutex> lock(r.mutex);
  // The set is sorted, so the entries of one name lie together from here on. The '=' in the prefix
  // keeps ZEB_INTERNAL_TRACE from also dropping the entries of ZEB_INTERNAL_TRACE_SIZE.
  auto it = r.said.lower_bound(prefix);
  while (it != r.said.end() && it->compare(0, prefix.size(), prefix) == 0) it = r.said.erase(it);
}

Overlay& overlay() {
  static Overlay* o = new Overlay;  // never destroyed: settings are read until the process ends
  return *o;
}


// Dropping a '\r' at the end lets files with CRLF line ends read alike. The result points into the
// caller's text and lives no longer than it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;
constexpr std::size_t kMaxSettingsLineBytes = 64 * 1024;

}  // namespace

std::optional<std::string> findSetting(std::string_view name) {
  {
    Overlay& o = overlay();
    std::lock_guard<std::mutex> lock(o.mutex);
    auto it = o.values.find(name);
    // Copied while the lock is held, as a setSetting on another thread may replace the string. An
    // empty overlay value still hides the environment's.
    if (it != o.values.end()) return it->second;
  }
  // getenv needs a terminating NUL, which a string_view does not promise.
  std::string key(name);
  if (const char* v = std::getenv(key.c_str())) return std::string(v);
  return std::nullopt;
}

std::string getSetting(std::string_view name, std::string_view defaultValue) {
  auto v = findSetting(name);
  // The default stands in only for a setting that is not set; one set to empty text answers empty.
  return v ? *v : std::string(defaultValue);
}

void setSetting(std::string_view name, std::string_view value) {
  Overlay& o = overlay();
  // Held over all three steps, so no reader can fetch the new value before the old report of it is
  // forgotten.
  std::lock_guard<std::mutex> lock(o.mutex);
  o.values.insert_or_assign(std::string(name), std::string(value));
  forgetReports(name);
  settingsChanged();
}

void clearSetting(std::string_view name) {
  Overlay& o = overlay();
  std::lock_guard<std::mutex> lock(o.mutex);
  auto it = o.values.find(name);
  if (it != o.values.end()) o.values.erase(it);
  // Runs even when the overlay held no such name. After a removal, findSetting falls back to the
  // environment's value.
  settingsChanged();
}

void setSettingsChangeHook(void (*hook)()) { changeHook.store(hook, std::memory_order_release); }

bool loadSettingsFile(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string text;
  if (!readPlainTextFile(path, kMaxSettingsFileBytes, "settings file", &text, error)) return false;

  // Collected first and applied after the last line has passed, so an error further down changes
  // nothing.
  std::vector<std::pair<std::string, std::string>> read;
  std::string_view rest(text);
  int number = 0;
  while (!rest.empty()) {
    ++number;
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without '\n' gives npos; the whole rest is then taken and the loop ends.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    std::string where = path + ":" + std::to_string(number) + ": ";
    // Measured before trimming and before comments are skipped, so blanks and comment lines count
    // towards the limit too.
    if (line.size() > kMaxSettingsLineBytes) {
      return fail(where + "line longer than " + std::to_string(kMaxSettingsLineBytes) + " bytes");
    }
    if (line.find('\0') != std::string_view::npos) return fail(where + "NUL byte in the line");
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    // Only the first '=' splits: "A = b=c" gives the key "A" and the value "b=c". An empty value
    // is accepted, an empty key is not.
    auto eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)).empty()) {
      return fail(where + "expected KEY=VALUE");
    }
    read.emplace_back(std::string(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1))));
  }
  // Applied in file order, so the last of several equal keys wins. Each call locks by itself, so
  // another thread may see part of the file applied.
  for (const auto& [name, value] : read) setSetting(name, value);
  return true;
}

void reportSettingNotUnderstood(std::string_view name, std::string_view value, std::string_view used) {
  Reports& r = reports();
  std::string key = std::string(name) + '=' + std::string(value);
  {
    // The lock covers only the set, so a slow standard error does not hold up other reporting
    // threads. `used` is not part of the key.
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.said.insert(key).second) return;
  }
  std::fprintf(stderr, "zebhost: setting %.*s=%.*s not understood; using %.*s\n", static_cast<int>(name.size()),
               name.data(), static_cast<int>(value.size()), value.data(), static_cast<int>(used.size()),
               used.data());
}

void reportSettingRefused(std::string_view name, std::string_view value, std::string_view why,
                          std::string_view used) {
  Reports& r = reports();
  std::string key = std::string(name) + '=' + std::string(value);
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // The set is shared with reportSettingNotUnderstood: a name and value said by either is not
    // said again by the other.
    if (!r.said.insert(key).second) return;
  }
  std::fprintf(stderr, "zebhost: setting %.*s=%.*s refused: %.*s; using %.*s\n", static_cast<int>(name.size()),
               name.data(), static_cast<int>(value.size()), value.data(), static_cast<int>(why.size()), why.data(),
               static_cast<int>(used.size()), used.data());
}

long long decimalSettingValue(std::string_view name, const std::optional<std::string>& text, long long fallback,
                              long long low, long long high) {
  if (!text || trim(*text).empty()) return fallback;
  const std::string number(trim(*text));
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(number.c_str(), &end, 10);
  // strtoll skips leading white space of every kind; only blanks and tabs are trimmed.
  const bool whole = end != number.c_str() && *end == '\0' && std::isspace(static_cast<unsigned char>(number[0])) == 0;
  // With 0 to 100 allowed, " 42 " gives 42, while "12x", "4 2" and "101" are reported and give the
  // fallback.
  if (!whole || errno == ERANGE || value < low || value > high) {
    reportSettingNotUnderstood(name, *text, std::to_string(fallback));
    return fallback;
  }
  return value;
}

namespace {

// Every setting the system reads, in the order of the README's table.
constexpr std::array<std::string_view, 63> kKnownSettings = {
    "ZEB_TRACE_FILE",         "ZEB_TRACE_STDERR",           "ZEB_TRACE_CLASSES",
    "ZEB_MAX_TM_THREADS",     "ZEB_HEAP_RESERVE_SIZE",      "ZEB_HEAP_QUIESCE_VALUE",
    "ZEB_HEAP_DEBUG",         "ZEB_MAX_THREADS",            "ZEB_DATA_DIR",
    "ZEB_DB_SYNC",            "ZEB_BACKUP_DIR",             "ZEB_EXPORT_DIR",
    "ZEB_IMPORT_DIR",         "ZEB_REBUILD_ALT_INDEX",      "ZEB_NAME_PURGE_DAYS",
    "ZEB_NAME_SCAN_HOURS",    "ZEB_NAME_CACHE_SIZE",        "ZEB_NAME_CACHE_RECLAIM_PCT",
    "ZEB_AUDIT",              "ZEB_GRV_NAME",               "ZEB_GRV_USER",
    "ZEB_GRV_PSWD",           "ZEB_GRV_START",              "ZEB_EXT_SECURITY",
    "ZEB_SECURITY_FILE",      "ZEB_PLUGIN_DIR",             "ZEB_MAX_ERROR",
    "ZEB_RECOVERY",           "ZEB_INTERNAL_TRACE",         "ZEB_INTERNAL_TRACE_SIZE",
    "ZEB_PROBE_TRACE",        "ZEB_DATABASE_TRACE",         "ZEB_SQL_TRACE",
    "ZEB_START",              "ZEB_NAME_SERVICE",           "ZEB_REAL_NODE",
    "ZEB_REPAIR",             "ZEB_BACKGROUND_INTERVAL",    "ZEB_REBUILD_PROTO_REFS",
    "ZEB_COPY_PROTO_SYMVARS",
    "ZEB_RENAME_REPLICATED_OBJECTS", "ZEB_TEST_CRASHPOINT",
    "ZEB_SQL_DIR",            "ZEB_SQL_PORT",               "ZEB_SQL_MAX_CONNECTIONS",
    "ZEB_SQL_MAX_MESSAGE",    "ZEB_SQL_USERS",              "ZEB_SQL_LISTEN",
    "ZEB_SQL_MAX_STARTING",   "ZEB_SQL_STARTUP_TIMEOUT",    "ZEB_SQL_IDLE_TIMEOUT",
    "ZEB_TLS_CERT",           "ZEB_TLS_KEY",                "ZEB_TLS_CA",
    "ZEB_AGENT_ADDRESSES",    "ZEB_AGENT_USER",             "ZEB_AGENT_PASSWORD",
    "ZEB_AGENT_CONNECT_TIMEOUT", "ZEB_AGENT_READ_TIMEOUT",
    "ZEB_FRONTEND_LIBRARY",
    "ZEB_DBPREFX",            "VOR_AGENT_TIMEOUT_VALUE",    "VOR_USE_HVW_USERID_AT_HVA",
};

// The build, test and benchmark scripts' own variables: whole names, and prefixes that
// end in "_".
constexpr std::array<std::string_view, 14> kScriptVariables = {
    "ZEB_TEST_",      "ZEB_CRASH_",     "ZEB_BUILD_", "ZEB_BENCH_",          "ZEB_CCACHE",
    "ZEB_CTEST_UNIT", "ZEB_SANITIZE",   "ZEB_JOBS",   "ZEB_FUZZ",            "ZEB_KEYED_CRASH_KILLS",
    "ZEB_TSAN_FILTER", "ZEB_HOST_PROGRAM", "ZEB_SOURCE_DIR", "ZEB_LIBRARY_COMPILE_OPTIONS",
};

// Edits (insert, delete, change one character) from one name to the other.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // One row of the usual distance table: after round i, `row[j]` is the distance from the first i
  // characters of `a` to the first j of `b`. From "AB" to "AC" it goes 0 1 2, then 1 0 1, then 2 1
  // 1, and the answer is 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, since the next column needs it as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

bool isKnownSettingName(std::string_view name) {
  if (std::find(kKnownSettings.begin(), kKnownSettings.end(), name) != kKnownSettings.end()) return true;
  return std::any_of(kScriptVariables.begin(), kScriptVariables.end(), [&](std::string_view script) {
    // An entry ending in '_' covers every name that begins with it, so ZEB_BUILD_X is known;
    // ZEB_JOBS matches only as a whole.
    return script.back() == '_' ? name.starts_with(script) : name == script;
  });
}

std::vector<std::string> unknownSettingNames() {
  std::vector<std::string> names;
  auto consider = [&](std::string_view name) {
    // Names without the prefix are passed over, so a misspelt VOR_ name is not listed.
    if (!name.starts_with("ZEB_") || isKnownSettingName(name)) return;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  };
  {
    Overlay& o = overlay();
    std::lock_guard<std::mutex> lock(o.mutex);
    // Overlay names come first, in sorted order, then those of the environment in its own order; a
    // name in both is listed once.
    for (const auto& entry : o.values) consider(entry.first);
  }
  for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
    std::string_view text(*variable);
    consider(text.substr(0, text.find('=')));
  }
  return names;
}

void reportUnknownSettings() {
  for (const std::string& name : unknownSettingNames()) {
    std::string_view closest;
    std::size_t best = 3;  // farther than two edits is no typo
    for (std::string_view known : kKnownSettings) {
      // The strict comparison keeps the earlier table entry on a tie. ZEB_TLS_CET is two edits
      // from ZEB_TLS_KEY but one from ZEB_TLS_CERT, which is suggested.
      if (const std::size_t distance = editDistance(name, known); distance < best) {
        best = distance;
        closest = known;
      }
    }
    // With nothing close enough `closest` stays empty, and all three parts of the hint print as
    // nothing.
    std::fprintf(stderr, "zebhost: setting %s is not one the system reads; it has no effect%s%.*s%s\n", name.c_str(),
                 closest.empty() ? "" : " (did you mean ", static_cast<int>(closest.size()), closest.data(),
                 closest.empty() ? "" : "?)");
  }
}

}  // namespace zebhost
