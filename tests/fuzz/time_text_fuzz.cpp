// Reads outside text as both time text forms: nothing may crash, and every time read
// from either form writes back in both forms, where they can hold it, and reads again
// to the same value.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "foundation/time.h"

namespace {

// Years 1901 to 9999 write an attribute form the reader takes back exactly.
bool attributeFormHolds(const CMTime& time) {
  constexpr CMTime::Seconds kYear10000 = 253402300800LL + CMTime::kUnixOffset;
  return time.isValid() && time.seconds() >= 0 && time.seconds() < kYear10000;
}

// The host timestamp form's century digit stands for 1900 or 2000, and the writer puts
// 0 only for the 1990s: it holds 1990 to 2099.
bool timestampFormHolds(const CMTime& time) {
  constexpr std::time_t kYear1990 = 631152000;
  constexpr std::time_t kYear2100 = 4102444800;
  return time.isValid() && time.toTimeT() >= kYear1990 && time.toTimeT() < kYear2100;
}

void roundTrip(const CMTime& time) {
  if (attributeFormHolds(time)) {
    char form[32] = {};
    time.getAttrValue(form, sizeof form);
    CMTime back(CMTime::Seconds{0});
    back.convertFromCharAttr(form);
    if (back != time) std::abort();
  }
  if (timestampFormHolds(time)) {
    char form[32] = {};
    time.getVTTime(form, sizeof form);
    CMTime back(CMTime::Seconds{1});
    back.convertFromVTTime(form);
    if (back != time) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool zoneSet = [] {
    setenv("TZ", "UTC0", 1);
    tzset();
    return true;
  }();
  (void)zoneSet;
  std::string text(reinterpret_cast<const char*>(data), size);

  CMTime vt(CMTime::Seconds{1});
  vt.convertFromVTTime(text.c_str());
  char buffer[32];
  vt.getVTTime(buffer, sizeof buffer);
  roundTrip(vt);

  roundTrip(CMTime::fromAttrValue(text.c_str()));
  return 0;
}
