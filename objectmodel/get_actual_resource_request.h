#pragma once
// CMGetActualResourceRequest: one question to a managed system's agent for actual
// resources, as an ordered batch of elements. CMGetActualResourceRequestElement: the
// resource name (or pattern, "*" for all) and type asked for, the defined item it is
// about (not owned, may be null), the actual items the agent returned for it (owned by
// the element until a caller takes one out), the element's status and its insert text.
//
// A managed system answers a batch with its getAllResources (agents/managed_system.h):
// every element whose item can exist in the actual system becomes one request
// attribute with correlation id = position + 1; the reply rows come back to the
// element of their correlation id through insertActualResource and setStatus.
//
// Ownership: the batch owns its elements; deleting it deletes every actual item that an
// element still holds. No lock: a batch belongs to the one thread that asks.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "foundation/rcm_status.h"
#include "foundation/substitution_text.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/resource_type.h"

class CMCachedResourceSet;
class CMConfigItem;
class CMManagedSystemItem;

class CMGetActualResourceRequestElement {
 public:
  CMGetActualResourceRequestElement() : CMGetActualResourceRequestElement("", CMResourceType(0), nullptr) {}
  CMGetActualResourceRequestElement(const char* resourceName, const CMResourceType& type,
                                    CMConfigItem* item);
  // The item's resource name (room for 120 characters) and resource type; empty name and
  // type 0 for a null item.
  explicit CMGetActualResourceRequestElement(CMConfigItem* item);
  ~CMGetActualResourceRequestElement() = default;
  CMGetActualResourceRequestElement(const CMGetActualResourceRequestElement&) = delete;
  CMGetActualResourceRequestElement& operator=(const CMGetActualResourceRequestElement&) = delete;

  const std::string& getResourceName() const { return resourceName_; }
  const CMResourceType& getResourceType() const { return resourceType_; }
  CMConfigItem* getDefinedItem() const { return definedItem_; }
  CMConfigItem* getConfigItem() const { return definedItem_; }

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
  // Records the status only while the element's status code is still 0: the first error
  // stays.
  void setStatus(const RCMStatus& status);
  const CMSubstitutionText& getInsertText() const { return insertText_; }
  const CMSubstitutionText& getSubText() const { return insertText_; }
  void setInsertText(const CMSubstitutionText& text) { insertText_ = text; }
  void setSubText(const CMSubstitutionText& text) { insertText_ = text; }
  // 1 when the element has no item or its item's canActualObjectExist answers 0; the
  // agent is never asked about an element that answers 0.
  int itemCanExistInActual() const;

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

  // Appends one element for a name (or pattern) and type, about `item` (may be null).
  void defineResourceRequest(const char* resourceName, const CMResourceType& type,
                             CMConfigItem* item);
  // Appends one element for a defined item (its resource name and type).
  void defineResourceRequest(CMConfigItem* item);

  std::size_t entries() const { return elements_.size(); }
  CMGetActualResourceRequestElement* at(std::size_t i) const { return elements_.at(i).get(); }

  // Adds the actual item to the element at `index` and answers 1; 0 for an index
  // outside the batch, the item left with the caller.
  int insertActualResource(long index, CMConfigItem* item);
  // Records the status on the element at `index` (the first error stays) and, when a
  // text is given, replaces its insert text; 1, or 0 for an index outside the batch.
  int setStatus(long index, const RCMStatus& status, const CMSubstitutionText* text);
  // The defined item of the element at `index`; null outside the batch.
  CMConfigItem* getConfigItem(long index) const;

  // Runs the batch against the system (its getAllResources) and, when the overall
  // status is 0, moves every returned item into `result` as a new CMCachedResource
  // (each element's items from the last to the first). An element that returned nothing
  // and failed with a code other than 6124 sets the overall status (the first such
  // element wins). With a non-zero status nothing is handed over: the items stay in the
  // elements and are deleted with the batch. The caller then owns the entries and,
  // separately, the items inside them.
  void getAllResources(CMManagedSystemItem& system, CMCachedResourceSet& result, RCMStatus& status,
                       int allowCreate, CMSubstitutionText* text);

 private:
  std::vector<std::unique_ptr<CMGetActualResourceRequestElement>> elements_;
};
