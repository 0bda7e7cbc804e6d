#pragma once
// ZebAttributeNamer: how the client tables show an attribute: its display name and value
// text as the application that owns the attribute gives them (the application part of
// its key), or as the framework does when no such application is registered. Used for
// one attribute at a time on the request's thread.

#include <cstddef>
#include <cstdint>

#include "manager/application.h"
#include "manager/application_registry.h"
#include "manager/configuration.h"
#include "objectmodel/attribute.h"

// The application that names an attribute: the one of its key's application part, or
// the framework's.
class ZebAttributeNamer {
 public:
  ZebAttributeNamer(const CMConfiguration& configuration, const CMAttribute& attribute) {
    const int id = attribute.getAttrApplType();
    if (id != 0) application_ = configuration.applicationRegistry().findApplication(id);
    if (application_ == nullptr) application_ = &framework_;
  }
  // The long display name and the value's text, with their message ids.
  template <std::size_t NameSize, std::size_t ValueSize>
  void describe(const CMAttribute& attribute, char (&name)[NameSize], char (&value)[ValueSize],
                std::int32_t* nameId, std::int32_t* valueId) const {
    int nameMessage = 0;
    int valueMessage = 0;
    application_->getCharAttribute(attribute, name, static_cast<int>(NameSize), value,
                                   static_cast<int>(ValueSize), &nameMessage, &valueMessage, 0);
    if (nameId != nullptr) *nameId = nameMessage;
    if (valueId != nullptr) *valueId = valueMessage;
  }

 private:
  CMApplication framework_{0, nullptr};
  const CMApplication* application_ = nullptr;
};
