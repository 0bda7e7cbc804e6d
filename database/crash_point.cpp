/*
 * Keeps one armed name with a count of its reaches, and kills the process when that count equals
 * the armed number.
 */
#include "database/crash_point.h"

#if defined(ZEB_TEST_CRASHPOINTS)
#include <atomic>
#include <cstdlib>
#include <string>

#include "host/process_end.h"

namespace {

struct Armed {
  std::string name;
  long at = 0;
  std::atomic<long> reached{0};

  Armed() {
    const char* setting = std::getenv("ZEB_TEST_CRASHPOINT");
    if (setting == nullptr) return;
    const std::string text(setting);
    // The last colon splits the setting: a:b:3 arms a:b at 3, while a:b gives the number 0, which
    // reach ignores.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return;
    name = text.substr(0, colon);
    at = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  }
};

Armed& armed() {
  static Armed point;
  return point;
}

}  // namespace

void CMCrashPoint::arm(const char* name, long at) {
  Armed& point = armed();
  point.name = name;
  point.at = at;
  point.reached = 0;
}

void CMCrashPoint::reach(const char* name) {
  Armed& point = armed();
  if (point.at <= 0 || point.name != name) return;
  // fetch_add returns the earlier count, so concurrent reaches get distinct numbers and one alone
  // matches.
  if (point.reached.fetch_add(1) + 1 == point.at) zebhost::killThisProcess();
}
#endif
