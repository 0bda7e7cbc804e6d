// Reads outside text as a signature in attribute form and as a signature set: nothing
// may crash, and what is written from what was read must read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "objectmodel/config_item_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);

  CMConfigItemSignature signature;
  signature.setFromAttributeValue(input.c_str());
  const std::string value = signature.convertToAttributeValue();
  CMConfigItemSignature again;
  again.setFromAttributeValue(value.c_str());
  if (again != signature) std::abort();
  if (signature.getHandles().size() != again.getHandles().size()) std::abort();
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
