#pragma once
// What the host tells about the machine it runs on.

#include <string>

namespace zebhost {

// The machine's name (the node name the configuration node is named after).
// Never empty: "localhost" when the system gives none.
std::string hostName();

}  // namespace zebhost
