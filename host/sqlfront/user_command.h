#pragma once
// `zebhost user add|remove|list`: the users of the SQL front over TCP in the users file
// of the data directory. `add` reads the password from the terminal without echo (twice,
// to catch a typing error) or as one line of standard input, never from the command
// line, and keeps only its salted verifier.

#include <cstdio>
#include <string>

namespace zebhost::sqlfront {

// 0 on success, 1 with the reason on `err`. `in` is where the password comes from.
int userCommand(const std::string& action, const std::string& name, const std::string& dataDirectory,
                std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace zebhost::sqlfront
