#pragma once
// Sets the process time zone (TZ, then tzset) for the life of a scope and puts the
// earlier one back. Tests that read or write local times use it to pin the zone.

#include <optional>
#include <string>

namespace zebtest {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace zebtest
