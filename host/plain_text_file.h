#pragma once
// Reads a small text file that an operator wrote (the settings file, the agent
// simulation file) whole and bounded: a plain file of at most maxBytes, without a
// byte-order mark. The errors name the file as `what` and its path.

#include <cstddef>
#include <string>

namespace zebhost {

bool readPlainTextFile(const std::string& path, std::size_t maxBytes, const std::string& what, std::string* text,
                       std::string* error);

}  // namespace zebhost
