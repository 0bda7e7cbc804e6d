#pragma once
// CMGetActualResourceRequest: one question to a managed system's agent for the actual
// resources behind defined items, as an ordered list of elements, one per defined item.
// CMGetActualResourceRequestElement: the resource name and type asked for, the defined
// item (not owned), the actual items the agent found for it (owned by the element until
// a caller takes one out), the element's agent status and its insert text.
//
// Ownership: the request owns its elements; deleting it deletes every actual item that
// an element still holds (the element's item set owns them).
// No lock: a request belongs to the one thread that asks.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "foundation/rcm_status.h"
#include "foundation/substitution_text.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/resource_type.h"

class CMConfigItem;

class CMGetActualResourceRequestElement {
 public:
  CMGetActualResourceRequestElement(const char* resourceName, const CMResourceType& type,
                                    CMConfigItem* item);
  ~CMGetActualResourceRequestElement() = default;
  CMGetActualResourceRequestElement(const CMGetActualResourceRequestElement&) = delete;
  CMGetActualResourceRequestElement& operator=(const CMGetActualResourceRequestElement&) = delete;

  const std::string& getResourceName() const { return resourceName_; }
  const CMResourceType& getResourceType() const { return resourceType_; }
  CMConfigItem* getDefinedItem() const { return definedItem_; }

  // The actual items found for the element; items inserted belong to the set.
  CMConfigItemSet& getConfigItemSet() { return actualItems_; }
  const CMConfigItemSet& getConfigItemSet() const { return actualItems_; }
  // Takes ownership of an actual item found for the element.
  void addActualItem(CMConfigItem* item);
  std::size_t getActualItemCount() const { return actualItems_.entries(); }
  CMConfigItem* getActualItem(std::size_t i) const { return actualItems_.at(i); }
  // Takes the item at i out of the element: the caller owns it from now on.
  CMConfigItem* removeActualItem(std::size_t i);

  const RCMStatus& getStatus() const { return status_; }
  void setStatus(const RCMStatus& status) { status_ = status; }
  const CMSubstitutionText& getInsertText() const { return insertText_; }
  void setInsertText(const CMSubstitutionText& text) { insertText_ = text; }

 private:
  std::string resourceName_;
  CMResourceType resourceType_;
  CMConfigItem* definedItem_;
  CMConfigItemSet actualItems_;
  RCMStatus status_;
  CMSubstitutionText insertText_;
};

class CMGetActualResourceRequest {
 public:
  CMGetActualResourceRequest() = default;
  CMGetActualResourceRequest(const CMGetActualResourceRequest&) = delete;
  CMGetActualResourceRequest& operator=(const CMGetActualResourceRequest&) = delete;

  // Appends one element for the defined item.
  void defineResourceRequest(const char* resourceName, const CMResourceType& type,
                             CMConfigItem* item);

  std::size_t entries() const { return elements_.size(); }
  CMGetActualResourceRequestElement* at(std::size_t i) const { return elements_.at(i).get(); }

 private:
  std::vector<std::unique_ptr<CMGetActualResourceRequestElement>> elements_;
};
