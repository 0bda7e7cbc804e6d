#include "frontend/attribute_namer.h"

#include "manager/application_registry.h"
#include "manager/client_port.h"
#include "objectmodel/attribute.h"

ZebAttributeNamer::ZebAttributeNamer(CMClientPort& configuration, const CMAttribute& attribute) {
  const int id = attribute.getAttrApplType();
  if (id != 0) application_ = configuration.applicationRegistry().findApplication(id);
  if (application_ == nullptr) application_ = &framework_;
}

void ZebAttributeNamer::describe(const CMAttribute& attribute, char* name, int nameSize, char* value, int valueSize,
                                 std::int32_t* nameId, std::int32_t* valueId) const {
  int nameMessage = 0;
  int valueMessage = 0;
  application_->getCharAttribute(attribute, name, nameSize, value, valueSize, &nameMessage, &valueMessage, 0);
  if (nameId != nullptr) *nameId = nameMessage;
  if (valueId != nullptr) *valueId = valueMessage;
}
