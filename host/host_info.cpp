#include "host/host_info.h"

#include <unistd.h>

#include <climits>

namespace zebhost {

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
  return buf;
}

}  // namespace zebhost
