#pragma once
// Host settings: values by name with a default, as the host's context offers them.
// The process environment is overlaid by a KEY=VALUE settings file given to the host
// program and by values set in-process (tests, the host program). Thread-safe.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zebhost {

// The value of a setting: the overlay first, then the process environment.
std::optional<std::string> findSetting(std::string_view name);

// The value of a setting, or `defaultValue` when it is not set anywhere.
std::string getSetting(std::string_view name, std::string_view defaultValue);

// Overlay a value (wins over the environment) and take it back again. A value set anew
// that is not understood is said again (setting_report.h).
void setSetting(std::string_view name, std::string_view value);
void clearSetting(std::string_view name);

// Reads KEY=VALUE lines into the overlay. Blank lines and lines starting with '#'
// are skipped; blanks around the key and the value are trimmed. Answers false and
// fills `error` (file and line) when the file cannot be read, is not a plain file,
// starts with a byte-order mark, holds a NUL, is larger than 1 MiB, has a line longer
// than 64 KiB or a line without '='; the overlay is then left as it was.
bool loadSettingsFile(const std::string& path, std::string* error);

namespace detail {
// Read inline by every cached reader (the trace checks), so it is a variable, not a call.
extern std::atomic<std::uint64_t> settingsGenerationCounter;
}  // namespace detail

// Grows by one with every change of the overlay, so readers can cache derived values.
inline std::uint64_t settingsGeneration() {
  return detail::settingsGenerationCounter.load(std::memory_order_acquire);
}

// Called on the changing thread after every change of the overlay (the generation has
// grown already), with the overlay's lock held, so it must not read settings: for a
// reader whose derived value is read without comparing generations and must be dropped
// at once. One hook; setting another replaces it, null removes it.
void setSettingsChangeHook(void (*hook)());

}  // namespace zebhost
