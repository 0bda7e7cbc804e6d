// Record lines from outside: nothing may crash or overrun. A line that parses, written
// back from its fields and parsed again, gives the same fields. Handles are compared by
// their export form: bytes no writer makes may change on the way in (see handle_fuzz),
// the handle they stand for does not.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "database/externalized_data.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string exportOf(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExportCharSize];
  handle.exportChr(text, sizeof text);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  CMExternalizedData first(std::string(reinterpret_cast<const char*>(data), size).c_str());
  const char* attributes = first.getAttributeString();
  if (attributes == nullptr) {
    check(first.getHandle().isNull() && first.getType().getType() == 0 && first.getDeletedFlag() == 0);
    return 0;
  }
  check(std::strlen(attributes) <= size);

  CMExternalizedData second(first.getReturnedDataRecord());
  check(second.getAttributeString() != nullptr);
  check(exportOf(second.getHandle()) == exportOf(first.getHandle()));
  check(exportOf(second.getParentHandle()) == exportOf(first.getParentHandle()));
  check(exportOf(second.getBasedOnHandle()) == exportOf(first.getBasedOnHandle()));
  check(second.getType().getType() == first.getType().getType());
  check(second.getResourceType().getType() == first.getResourceType().getType());
  check(second.getDeletedFlag() == first.getDeletedFlag());
  check(std::strcmp(second.getAttributeString(), first.getAttributeString()) == 0);
  return 0;
}
