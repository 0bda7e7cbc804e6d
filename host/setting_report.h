#pragma once
// Telling the person who starts the host about a setting whose value was not
// understood: which setting and what is used instead, on standard error.

#include <string_view>

namespace zebhost {

// Says "zebhost: setting NAME=VALUE not understood; using USED" on standard error;
// each distinct name and value once per process, so a value read often says it once.
void reportSettingNotUnderstood(std::string_view name, std::string_view value, std::string_view used);

}  // namespace zebhost
