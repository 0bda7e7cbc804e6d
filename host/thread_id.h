#pragma once
// The kernel's id of the calling thread: unique among the live threads of the system,
// never 0 and 32 bits wide, so dumps and the thread table can name threads by it.
// Safe from any thread and async-signal-safe.

#include <cstdint>

namespace zebhost {

std::uint32_t currentThreadId();

}  // namespace zebhost
