#pragma once
// Telling the person who starts the host about a setting whose value was not
// understood: which setting and what is used instead, on standard error.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zebhost {

// Says "zebhost: setting NAME=VALUE not understood; using USED" on standard error;
// each distinct name and value once, so a value read often says it once, until the
// setting is given a value again (setSetting).
void reportSettingNotUnderstood(std::string_view name, std::string_view value, std::string_view used);

// Says "zebhost: setting NAME=VALUE refused: WHY; using USED" on standard error, for a
// value that reads but that the system cannot work with; once per name and value, as
// above.
void reportSettingRefused(std::string_view name, std::string_view value, std::string_view why,
                          std::string_view used);

// The number of a decimal setting whose text is `text`: `fallback` when it is not set or
// empty; the whole text (blanks around it allowed) as a number within [low, high]; and
// for anything else `fallback` too, said as above. Never wrapped, never cut to its
// leading digits: a typo must not pass as 0 or as some other number unnoticed.
long long decimalSettingValue(std::string_view name, const std::optional<std::string>& text, long long fallback,
                              long long low, long long high);

// Whether the system reads a setting of this name. The variables of the build and test
// scripts share the prefix "ZEB_" and are taken as known too.
bool isKnownSettingName(std::string_view name);
// The names beginning with "ZEB_" in the settings overlay and the environment that the
// system does not read, each once, in order.
std::vector<std::string> unknownSettingNames();
// Says each unknown name on standard error, with the known name it is closest to.
void reportUnknownSettings();

}  // namespace zebhost
