#pragma once
// ScriptedItem: a configuration item for tests of item operations whose neighbours
// belong to other layers of the item family. It answers names, resolved and
// unresolved attributes (its own defined attributes, unsubstituted), children,
// subtree walks, attribute changes, storing, deleting and validation from plain
// fields the test sets, and records the calls. A test object, one thread at a time
// unless the test says otherwise.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"

namespace zebtest {

class ScriptedItem : public CMConfigItem {
 public:
  ScriptedItem(int type, unsigned long id, CMConfigItem* parent, const char* name, const char* attributeText = nullptr,
               const CMConfigItem* basedOn = nullptr)
      : CMConfigItem(CMObjectType(type), CMConfigHandle::createPermanentHandle(type, id), parent, basedOn,
                     attributeText, nullptr, 0),
        name_(name ? name : "") {}

  std::string name_;
  int applicationId = 0;
  CMAuthorizationRequest::_Granularity authLevel = CMAuthorizationRequest::kGranularityItem;
  CMAttributeKey authKey{0};
  // What getResolvedAttribute adds to the own attributes (e.g. a prototype's values).
  CMAttributeSet inherited;
  int storeAnswer = 1;
  unsigned deleteActualAnswer = 0;
  unsigned deleteFromConfigAnswer = 0;
  unsigned updateAnswer = 0;
  std::vector<std::string> validationErrors;
  std::function<void(CMDefErrorSet*)> onDeleteActual;

  // Records.
  std::vector<std::string> setAttributes;  // text forms
  int stores = 0;
  int invalidations = 0;
  int childInvalidations = 0;
  int deleteActualCalls = 0;
  std::vector<int> deleteFromConfigLogTypes;
  std::vector<int> updateTypes;

  void getName(char* buffer, int size) const override {
    if (buffer == nullptr || size <= 0) return;
    const std::string cut = name_.substr(0, static_cast<std::size_t>(size - 1));
    cut.copy(buffer, cut.size());
    buffer[cut.size()] = '\0';
  }
  int getNameLength() const override { return static_cast<int>(name_.size()) + 1; }
  int getApplicationId() const override { return applicationId; }
  CMAuthorizationRequest::_Granularity getConfigAuthLevel() const override { return authLevel; }
  CMAttributeKey getAuthAttributeKey() const override { return authKey; }

  int getResolvedAttribute(CMAttribute& attribute, const CMAttributeKey& key) const override {
    CMAttributeSetHold hold(getAttributeSet(), kLockShared);
    const CMAttribute* found = getAttributeSet().findAttrKey(key);
    if (found == nullptr) found = inherited.findAttrKey(key);
    if (found == nullptr) return 0;
    attribute = *found;
    return 1;
  }
  int getUnresolvedAttribute(CMUnresolvedAttribute& attribute, const CMAttributeKey& key) const override {
    CMAttributeSetHold hold(getAttributeSet(), kLockShared);
    const CMAttribute* found = getAttributeSet().findAttrKey(key);
    if (found == nullptr) return 0;
    attribute = CMUnresolvedAttribute(*found);
    return 1;
  }
  // Only the children the test makes; nothing is read or expanded from a prototype.
  void expandChildren(CMCollection*, const CMConfigItemSignature*) override {
    if (!children_) children_ = std::make_unique<CMConfigItemSet>();
    childrenExpanded_ = 1;
  }
  CMConfigItemSet* getChildren(int, const CMConfigItemSignature*) override {
    if (!children_) children_ = std::make_unique<CMConfigItemSet>();
    return children_.get();
  }
  // The item and, with recursion, its whole subtree, each locked as asked.
  int forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type, const CMResourceType*, int,
              int recurse, _LockRequestType kind, _WaitRequestType wait) override {
    if (type.getType() == 0 || type.getType() == getType().getType()) {
      okToUse(kind, wait);
      const int rc = function(this, context);
      doneWith(kind);
      if (rc != 0) return rc;
    }
    if (!recurse) return 0;
    for (CMConfigItem* child : childItems()) {
      const int rc = child->forEach(function, context, type, nullptr, 0, recurse, kind, wait);
      if (rc != 0) return rc;
    }
    return 0;
  }
  unsigned setAttribute(const CMAttribute& attribute, int, int, CMSubstitutionText*) override {
    char text[256];
    attribute.getCharAttribute(text, sizeof text);
    setAttributes.push_back(text);
    CMAttributeSetHold hold(getAttributeSet(), kLockExclusive);
    getAttributeSet().removeAndDestroy(attribute.getFullAttrKey());
    getAttributeSet().insert(new CMAttribute(attribute));
    return 0;
  }
  int updateDataBase(int) override {
    ++stores;
    if (storeAnswer && onStore) onStore();
    if (storeAnswer) setAttributesChanged(0);
    return storeAnswer;
  }
  // Runs at each store that succeeds: a test queues the item's record there
  // (zebtest::queueRecordOf), so that the unit commits what it holds besides.
  std::function<void()> onStore;
  void invalidateAttributes() override { ++invalidations; }
  void invalidateChildAttributes() override { ++childInvalidations; }
  unsigned deleteActual(CMDefErrorSet* errors, CMRCUpdateSet*) override {
    ++deleteActualCalls;
    if (onDeleteActual) onDeleteActual(errors);
    return deleteActualAnswer;
  }
  unsigned deleteFromConfig(int, const unsigned*, int logType, CMSubstitutionText*) override {
    deleteFromConfigLogTypes.push_back(logType);
    return deleteFromConfigAnswer;
  }
  unsigned update(CMDefErrorSet&, int type, const CMConfigItem*, CMRCUpdateSet*, RCMStatus*,
                  const unsigned*) override {
    updateTypes.push_back(type);
    return updateAnswer;
  }
  void validate(CMDefErrorSet& errors, const CMAttributeSet*, CMDefError::_Severity) override {
    for (const std::string& reason : validationErrors) {
      errors.insert(new CMDefError(getHandle(), 6600, 0, nullptr, CMDefError::kSeverityDefault, CMResourceType(0),
                                   CMObjectType(0), 1, reason.c_str()));
    }
  }

  using CMConfigItem::getOwningUserId;
  using CMConfigItem::releaseFromAllOwners;
};

}  // namespace zebtest
