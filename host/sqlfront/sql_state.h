/*
 * Pairs an SQLSTATE with an owned message text and supplies the codes as compile-time constants to
 * fill the pair with.
 */
#pragma once
// What the SQL front answers a client when something is refused: the SQLSTATE, one name
// per code, and our message.

#include <string>
#include <string_view>

namespace zebhost::sqlfront {

struct SqlError {
  // A view, not a copy: assign it only text that lives as long as the error does, such as the
  // constants below, which view string literals. A default SqlError has it empty, and
  // TableRequest::next reads that as "nothing failed".
  std::string_view sqlstate;
  std::string message;
};

namespace sqlstate {
inline constexpr std::string_view kSuccessfulCompletion = "00000";  // a notice's
inline constexpr std::string_view kSyntaxError = "42601";
inline constexpr std::string_view kUndefinedTable = "42P01";
inline constexpr std::string_view kUndefinedColumn = "42703";
inline constexpr std::string_view kFeatureNotSupported = "0A000";
inline constexpr std::string_view kValueTooLong = "22001";
inline constexpr std::string_view kNumericValueOutOfRange = "22003";
// TableRequest::bind answers this when a filter's parameter was not supplied, or is NULL where a
// pattern needs a text.
inline constexpr std::string_view kNullValueNotAllowed = "22004";
inline constexpr std::string_view kInvalidTextRepresentation = "22P02";
inline constexpr std::string_view kCharacterNotInRepertoire = "22021";
inline constexpr std::string_view kNoActiveTransaction = "25P01";
inline constexpr std::string_view kAuthorizationRefused = "28000";
inline constexpr std::string_view kInsufficientPrivilege = "42501";
inline constexpr std::string_view kInvalidPassword = "28P01";
inline constexpr std::string_view kTooManyConnections = "53300";
inline constexpr std::string_view kOutOfResources = "53000";
inline constexpr std::string_view kTooLarge = "54000";
// TableRequest::next sets this at the first step after a cancel, even if the rows had already
// ended.
inline constexpr std::string_view kCancelled = "57014";
inline constexpr std::string_view kStopping = "57P01";
inline constexpr std::string_view kIdleSessionTimeout = "57P05";
// TableRequest::fail uses this for every table status it reports.
inline constexpr std::string_view kInternalError = "XX000";
inline constexpr std::string_view kProtocolViolation = "08P01";
inline constexpr std::string_view kUndefinedParameter = "42P02";
inline constexpr std::string_view kUndefinedStatement = "26000";
inline constexpr std::string_view kUndefinedPortal = "34000";
inline constexpr std::string_view kDuplicateStatement = "42P05";
inline constexpr std::string_view kDuplicatePortal = "42P03";
}  // namespace sqlstate

}  // namespace zebhost::sqlfront
