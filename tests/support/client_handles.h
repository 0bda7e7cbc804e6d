#pragma once
// What a client of the tables sees of the configuration: an item's or a session's handle
// as 16 hexadecimal characters, the session a client's handle names, and the wide row
// status a table answers for a return code.

#include <cstdint>
#include <string>

#include "objectmodel/config_handle.h"

class CMConfigItem;
class CMConfiguration;
class CMUserSession;

namespace zebtest {

// The item's handle as a client sees it: 16 hexadecimal characters; and back.
std::string handleText(const CMConfigItem& item);
CMConfigHandle handleOfText(const std::string& text);

// The user session of a client's handle text; a failure (and null) when there is none.
CMUserSession* sessionOfText(CMConfiguration& configuration, const std::string& handle);

// The row status 0x420000 + code.
constexpr std::int32_t wideStatus(std::int32_t code) { return 0x420000 + code; }

}  // namespace zebtest
