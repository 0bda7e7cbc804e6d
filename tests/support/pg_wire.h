#pragma once
// A client's side of the SQL front's protocol for tests: the frontend messages as bytes,
// and the backend's reply cut into one short line per message, so that whole
// conversations compare as lists ("T NOTE:25,STATUS:23", "D row 0|0", "C SELECT 2",
// "E 42601", "Z I", ...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zebtest::pgwire {

std::string be16(int value);
std::string be32(long long value);
std::string cstr(std::string_view text);
// A typed message: the type byte, the length (counting itself) and the body.
std::string typed(char type, const std::string& body);
// A startup-phase packet: length, code, body.
std::string untyped(std::int32_t code, const std::string& body);

std::string startup(std::string_view user);
std::string query(std::string_view text);
std::string parse(std::string_view name, std::string_view text);
// Text-format parameters; nullopt is NULL.
std::string bind(std::string_view portal, std::string_view statement,
                 const std::vector<std::optional<std::string>>& parameters);
std::string describePortal(std::string_view portal);
std::string describeStatement(std::string_view statement);
std::string execute(std::string_view portal, std::int32_t rowLimit = 0);
std::string sync();
std::string terminate();

// One line per backend message; a message cut short ends the list with "truncated".
// (The one-byte answer to an encryption request is no message: take it off first.)
std::vector<std::string> replies(std::string_view bytes);

}  // namespace zebtest::pgwire
