/*
 * Pairs each question put to a managed system with its answers, by position in the batch. Callers
 * append elements, then getAllResources passes the batch to the system, whose replies are filed
 * through insertActualResource and setStatus. Once that call has succeeded, the items found move
 * to the caller's set. Elements are only appended, so an index keeps its meaning for the life of
 * the batch.
 */
#include "objectmodel/get_actual_resource_request.h"

#include "objectmodel/cached_resource.h"
#include "objectmodel/config_item.h"
#include "objectmodel/managed_system_item.h"

namespace {
// Room for a defined item's resource name in an element.
constexpr int kElementNameRoom = 120;
}  // namespace

CMGetActualResourceRequestElement::CMGetActualResourceRequestElement(const char* resourceName,
                                                                     const CMResourceType& type,
                                                                     CMConfigItem* item)
    : resourceName_(resourceName ? resourceName : ""), resourceType_(type), definedItem_(item) {}

CMGetActualResourceRequestElement::CMGetActualResourceRequestElement(CMConfigItem* item)
    : resourceType_(0), definedItem_(item) {
  if (item == nullptr) return;
  // Zeroed first, so the name is an empty string even if getResourceName writes nothing.
  char name[kElementNameRoom] = {};
  item->getResourceName(name, sizeof name);
  resourceName_ = name;
  resourceType_ = item->getResourceType();
}

void CMGetActualResourceRequestElement::addActualItem(CMConfigItem* item) {
  // A null is dropped, so getAllResources never wraps one; insertActualResource still answers 1
  // for it.
  if (item != nullptr) actualItems_.insert(item);
}

CMConfigItem* CMGetActualResourceRequestElement::removeActualItem(std::size_t i) {
  return actualItems_.remove(actualItems_.at(i));
}

void CMGetActualResourceRequestElement::setStatus(const RCMStatus& status) {
  // When 6124 arrives first and another error later, 6124 stays.
  if (status_.getStatus() == 0) status_ = status;
}

int CMGetActualResourceRequestElement::itemCanExistInActual() const {
  // The item answers 0 for "can exist", so the sense is turned round here; the conditional covers
  // the whole || expression.
  return definedItem_ == nullptr || definedItem_->canActualObjectExist() == 0 ? 1 : 0;
}

void CMGetActualResourceRequest::defineResourceRequest(const char* resourceName,
                                                       const CMResourceType& type,
                                                       CMConfigItem* item) {
  elements_.push_back(
      std::make_unique<CMGetActualResourceRequestElement>(resourceName, type, item));
}

void CMGetActualResourceRequest::defineResourceRequest(CMConfigItem* item) {
  elements_.push_back(std::make_unique<CMGetActualResourceRequestElement>(item));
}

int CMGetActualResourceRequest::insertActualResource(long index, CMConfigItem* item) {
  if (index < 0 || static_cast<std::size_t>(index) >= elements_.size()) return 0;
  elements_[static_cast<std::size_t>(index)]->addActualItem(item);
  return 1;
}

int CMGetActualResourceRequest::setStatus(long index, const RCMStatus& status, const CMSubstitutionText* text) {
  if (index < 0 || static_cast<std::size_t>(index) >= elements_.size()) return 0;
  CMGetActualResourceRequestElement& element = *elements_[static_cast<std::size_t>(index)];
  element.setStatus(status);
  if (text != nullptr) element.setSubText(*text);
  return 1;
}

CMConfigItem* CMGetActualResourceRequest::getConfigItem(long index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= elements_.size()) return nullptr;
  return elements_[static_cast<std::size_t>(index)]->getConfigItem();
}

void CMGetActualResourceRequest::getAllResources(CMManagedSystemItem& system, CMCachedResourceSet& result,
                                                 RCMStatus& status, int allowCreate, CMSubstitutionText* text) {
  system.getAllResources(*this, status, allowCreate, text);
  if (status.getStatus() != 0) return;
  for (const auto& element : elements_) {
    const std::size_t count = element->getActualItemCount();
    if (count == 0) {
      // An absent resource counts as an answer, not a failure. The loop goes on after a failure,
      // so later elements still hand over their items although the status is then non-zero.
      const unsigned code = element->getStatus().getStatus();
      if (code != 0 && code != cmrc::kResourceDoesNotExist && status.getStatus() == 0)
        status = element->getStatus();
      continue;
    }
    // Counting down takes the last item each time, so no removal shifts a position still to be
    // visited: a count of 3 gives 2, 1, 0.
    for (std::size_t i = count; i-- > 0;) result.insert(new CMCachedResource(element->removeActualItem(i)));
  }
}
