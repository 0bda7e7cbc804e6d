#pragma once
// Ending this process the way a crash does: the crash test's kill points stand for a
// power cut or kill -9 at a chosen place, so nothing may run on the way out.

namespace zebhost {

// Sends SIGKILL to this process: no handler, no destructor and no buffer flush runs.
[[noreturn]] void killThisProcess();

}  // namespace zebhost
