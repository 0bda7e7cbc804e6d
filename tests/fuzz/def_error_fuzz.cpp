// Reads outside text as a definition error: nothing may crash; the text written from
// what was read must read back to the same text (the first reading normalises).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "objectmodel/def_error.h"

namespace {

// A packed list cannot carry an item that starts with its delimiter: such a value is
// read back merged into the item before it. Those inputs are read, not compared.
bool carriesLeadingDelimiter(const CMDefError& error) {
  for (const CMAttributeError* e : *error.getAttributeErrorSet()) {
    std::string defined;
    std::string actual;
    e->getDefinedAttribute()->getValue(defined, 0);
    e->getActualAttribute()->getValue(actual, 0);
    if ((!defined.empty() && defined[0] == '@') || (!actual.empty() && actual[0] == '@')) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const CMDefError first(input.c_str());
  std::string written;
  first.getCharValue(written);
  const CMDefError second(written.c_str());
  std::string rewritten;
  second.getCharValue(rewritten);
  if (!carriesLeadingDelimiter(first) && rewritten != written) std::abort();
  if (!(first == second)) std::abort();
  CMDefError copy;
  copy = second;
  if (copy.getAttributeErrorSet()->entries() != second.getAttributeErrorSet()->entries()) std::abort();
  return 0;
}
