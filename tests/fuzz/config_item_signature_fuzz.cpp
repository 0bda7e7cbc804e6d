// Reads outside text as a signature in attribute form and as a signature set: nothing
// may crash, and what is written from what was read must read back the same. The
// attribute form must settle within a few readings rather than at once: a plain handle
// text may name an old-format handle, which the export form writes in the new format,
// and a degenerate prototype-inherited handle (identifiers 0) reads back as a plain
// handle of another type before it is stable.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "objectmodel/config_item_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);

  CMConfigItemSignature signature;
  signature.setFromAttributeValue(input.c_str());
  CMConfigItemSignature current = signature;
  std::string value = current.convertToAttributeValue();
  bool settled = false;
  for (int reading = 0; reading < 4 && !settled; ++reading) {
    CMConfigItemSignature next;
    next.setFromAttributeValue(value.c_str());
    if (next.getHandles().size() != signature.getHandles().size()) std::abort();
    const std::string nextValue = next.convertToAttributeValue();
    settled = next == current && nextValue == value;
    current = next;
    value = nextValue;
  }
  if (!settled) std::abort();
  (void)signature.hash();
  (void)signature.getLastHandle();

  const CMConfigItemSignatureSet set(input.c_str());
  const std::string text = set.getString();
  const CMConfigItemSignatureSet reread(text.c_str());
  if (!(reread == set) || reread.getString() != text) std::abort();
  const CMConfigItemSignature plain(input.c_str());
  (void)plain.hash();
  (void)plain.isPrototypeInherited();
  return 0;
}
