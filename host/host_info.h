#pragma once
// What the host tells about the machine it runs on.

#include <cstddef>
#include <string>

namespace zebhost {

// The machine's name (the node name the configuration node is named after).
// Never empty: "localhost" when the system gives none.
std::string hostName();

// The machine's physical memory in bytes; the largest size when the system does not say.
std::size_t physicalMemoryBytes();

}  // namespace zebhost
