/*
 * Asks the system about the machine and puts a usable value in place of a failed answer.
 */
#include "host/host_info.h"

#include <unistd.h>

#include <climits>
#include <cstdint>

namespace zebhost {

std::string hostName() {
  // The last byte stays zero, so a cut name still ends.
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
  return buf;
}

std::size_t physicalMemoryBytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return SIZE_MAX;
  // Dividing first keeps the test itself from overflowing.
  if (static_cast<unsigned long>(pages) > SIZE_MAX / static_cast<unsigned long>(pageSize)) return SIZE_MAX;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
}

}  // namespace zebhost
