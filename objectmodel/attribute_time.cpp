// The two CMTime members that read and write an attribute. They live with the attribute
// class because the time class sits in the layer below it.
#include <cstring>
#include <memory>

#include "foundation/time.h"
#include "objectmodel/attribute.h"
#include "objectmodel/time_attribute.h"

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

std::shared_ptr<const CMAttribute> timeAttributeOf(const CMTime& time, const CMAttributeKey& key) {
  struct Last {
    std::shared_ptr<const CMAttribute> attribute;
    char text[kAttrValueSize] = "";
  };
  thread_local Last last;
  // The value form is read every time: it follows the zone, which may change within a
  // second.
  char text[kAttrValueSize] = "";
  time.getAttrValue(text, kAttrValueSize);
  if (last.attribute == nullptr || last.attribute->getFullAttrKey() != key || std::strcmp(text, last.text) != 0) {
    auto attribute = std::make_shared<CMAttribute>(key);
    attribute->setValue(text);
    last.attribute = std::move(attribute);
    std::memcpy(last.text, text, sizeof text);
  }
  return last.attribute;
}
