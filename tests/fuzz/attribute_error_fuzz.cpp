// Reads outside text as an attribute error: nothing may crash; the text written from
// what was read must read back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "objectmodel/def_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const CMAttributeError first(input.c_str());
  std::string written;
  first.getCharValue(written);
  const CMAttributeError second(written.c_str());
  std::string rewritten;
  second.getCharValue(rewritten);
  if (rewritten != written) std::abort();
  return 0;
}
