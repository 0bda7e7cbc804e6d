#include "host/process_end.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace zebhost {

void killThisProcess() {
  ::kill(::getpid(), SIGKILL);
  // SIGKILL cannot be caught; this is reached only if the signal could not be sent.
  std::abort();
}

}  // namespace zebhost
