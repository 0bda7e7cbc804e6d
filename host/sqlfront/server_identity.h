#pragma once
// What the front tells clients about the server it stands for: the run-time parameters a
// driver reads at the start (ParameterStatus) and asks for again with SHOW, and the text
// of version(). Drivers and pools parse the version's "PostgreSQL <major>.<minor>" to pick
// their dialect, so it keeps that shape.

#include <string_view>
#include <utility>

namespace zebhost::sqlfront {

inline constexpr std::string_view kServerVersion = "15.0";
inline constexpr std::string_view kServerVersionNumber = "150000";
inline constexpr std::string_view kVersionText =
    "PostgreSQL 15.0 on Linux, served by the SQL front of zebhost, 64-bit";

// The parameters sent at the start, with their canonical names.
inline constexpr std::pair<std::string_view, std::string_view> kServerParameters[] = {
    {"server_version", kServerVersion},    {"server_encoding", "UTF8"}, {"client_encoding", "UTF8"},
    {"standard_conforming_strings", "on"}, {"DateStyle", "ISO"},        {"integer_datetimes", "on"},
};

}  // namespace zebhost::sqlfront
