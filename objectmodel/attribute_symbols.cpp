// The members of CMAttribute that deal with symbolic parameters: writing attribute 1
// from a parameter set and substituting references in values.

#include "objectmodel/attribute.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/sym_parm.h"
#include "objectmodel/symbolic_substitution.h"

namespace {
}

CMAttribute::CMAttribute(const CMSymParmSet& parms) : CMAttribute(cmattr::kSymParms, 0) {
  setValue(std::string_view(parms.attributeValue()));
}

CMAttribute* CMAttribute::resolveSymbols(const CMSymParmSet* parms) const {
  auto* resolved = new CMAttribute(getFullAttrKey());
  // One resolver for all values, so a parameter is resolved once for the attribute.
  CMSymbolResolver resolver(parms);
  CMAttributeIterator it(*this);
  for (int i = 0; i < attrCount_; ++i, it.next()) {
    resolved->setValue(std::string_view(resolver.resolve(std::string(it.value()).c_str())));
  }
  return resolved;
}
