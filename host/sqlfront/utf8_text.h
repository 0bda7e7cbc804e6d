#pragma once
// The front speaks UTF-8 only (client_encoding UTF8): a statement or a bound value that
// is not valid UTF-8 is refused before anything runs, since a table would store it and
// hand it back to clients that cannot decode it.

#include <optional>
#include <string_view>

#include "host/sqlfront/sql_state.h"

namespace zebhost::sqlfront {

// The offset of the first byte that does not start a valid UTF-8 sequence (overlong
// forms, surrogates and code points past U+10FFFF included), or nullopt.
std::optional<std::size_t> invalidUtf8At(std::string_view text);

// 22021 naming the bytes at fault, or nullopt for valid text. `what` says which text
// ("the statement", "parameter $2").
std::optional<SqlError> refuseInvalidUtf8(std::string_view text, std::string_view what);

}  // namespace zebhost::sqlfront
