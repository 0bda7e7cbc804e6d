#pragma once
// CMVZItemConstants: what one item class of the queue-manager application answers of
// itself: its resource number, command keyword, the names of its default object, of a
// new object and of a new prototype's modelled object, its name attribute, its longest
// name and the kind attribute its constructor presets. A field left at its "none" value
// means the class gives the framework's (or its parent class's) answer. Constant data,
// one row per class, shared by every item of the class.

#include "objectmodel/attribute.h"
#include "objectmodel/attribute_key.h"
#include "objectmodel/resource_type.h"
#include "vzapp/core/vz_types.h"

struct CMVZItemConstants {
  static constexpr short kNoNumber = -1;

  short number = kNoNumber;           // N of the resource type; kNoNumber: the framework's type
  const char* keyword = "";           // command keyword
  const char* defaultObject = nullptr;  // the queue manager's default object of the type
  const char* newObject = nullptr;    // name of a new item; null: the framework's naming
  const char* modelledName = nullptr;  // a new prototype's modelled object name
  short nameAttribute = 0;            // attribute number of the name; 0: the framework's key
  int maximumName = 0;                // longest name; 0: the framework's
  short kindAttribute = 0;            // TYPE or CHLTYPE preset by the constructor; 0: none
  int kind = 0;

  CMResourceType resourceType() const { return CMResourceType(cmvz::kApplicationId, number); }
  CMAttributeKey nameKey() const { return CMAttributeKey(nameAttribute, cmvz::kApplicationId); }
  // The preset kind as an attribute of the application.
  CMAttribute kindPreset() const {
    CMAttribute attribute(kindAttribute, cmvz::kApplicationId);
    attribute.setValue(static_cast<long>(kind));
    return attribute;
  }
};
