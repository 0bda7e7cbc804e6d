// Reads outside text as both time text forms: nothing may crash, and a time read from the
// attribute form must write back and read again to the same value.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "foundation/time.h"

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

  CMTime attr = CMTime::fromAttrValue(text.c_str());
  // Years 1901 to 9999 write a form the reader takes back exactly.
  constexpr CMTime::Seconds kYear10000 = 253402300800LL + CMTime::kUnixOffset;
  if (attr.isValid() && attr.seconds() >= 0 && attr.seconds() < kYear10000) {
    char form[32] = {};
    attr.getAttrValue(form, sizeof form);
    CMTime back(CMTime::Seconds{0});
    back.convertFromCharAttr(form);
    if (back != attr) std::abort();
  }
  return 0;
}
