// The two CMTime members that read and write an attribute. They live with the attribute
// class because the time class sits in the layer below it.
#include "foundation/time.h"
#include "objectmodel/attribute.h"

namespace {
// The attribute value form with its terminator, as the writers size it.
constexpr int kAttrValueSize = 18;
}  // namespace

CMTime::CMTime(const CMAttribute& attribute, int index) {
  std::string value;
  attribute.getValue(value, index);
  seconds_ = fromAttrValue(value.c_str()).seconds_;
}

void CMTime::getAttr(CMAttribute& attribute) const {
  char buffer[kAttrValueSize] = "";
  getAttrValue(buffer, kAttrValueSize);
  attribute.setValue(buffer);
}
