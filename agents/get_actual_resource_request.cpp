/*
 * Collects the resources asked for, one element per request, together with the actual items found
 * for each; an element owns its actual items until they are removed.
 */
#include "agents/get_actual_resource_request.h"

#include "objectmodel/config_item.h"

CMGetActualResourceRequestElement::CMGetActualResourceRequestElement(const char* resourceName,
                                                                     const CMResourceType& type,
                                                                     CMConfigItem* item)
    : resourceName_(resourceName ? resourceName : ""), resourceType_(type), definedItem_(item) {}

// The defined item is not deleted here, as the element merely refers to it.
CMGetActualResourceRequestElement::~CMGetActualResourceRequestElement() {
  for (CMConfigItem* item : actualItems_) delete item;
}

void CMGetActualResourceRequestElement::addActualItem(CMConfigItem* item) {
  if (item != nullptr) actualItems_.push_back(item);
}

// Ownership passes to the caller. An index out of range throws, and later items move down by one.
CMConfigItem* CMGetActualResourceRequestElement::removeActualItem(std::size_t i) {
  CMConfigItem* item = actualItems_.at(i);
  actualItems_.erase(actualItems_.begin() + static_cast<std::ptrdiff_t>(i));
  return item;
}

void CMGetActualResourceRequest::defineResourceRequest(const char* resourceName,
                                                       const CMResourceType& type,
                                                       CMConfigItem* item) {
  elements_.push_back(
      std::make_unique<CMGetActualResourceRequestElement>(resourceName, type, item));
}
