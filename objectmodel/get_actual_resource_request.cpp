#include "objectmodel/get_actual_resource_request.h"

#include "objectmodel/config_item.h"

CMGetActualResourceRequestElement::CMGetActualResourceRequestElement(const char* resourceName,
                                                                     const CMResourceType& type,
                                                                     CMConfigItem* item)
    : resourceName_(resourceName ? resourceName : ""), resourceType_(type), definedItem_(item) {}

void CMGetActualResourceRequestElement::addActualItem(CMConfigItem* item) {
  if (item != nullptr) actualItems_.insert(item);
}

CMConfigItem* CMGetActualResourceRequestElement::removeActualItem(std::size_t i) {
  return actualItems_.remove(actualItems_.at(i));
}

void CMGetActualResourceRequest::defineResourceRequest(const char* resourceName,
                                                       const CMResourceType& type,
                                                       CMConfigItem* item) {
  elements_.push_back(
      std::make_unique<CMGetActualResourceRequestElement>(resourceName, type, item));
}
