#pragma once
// zebtest::TestItem: a configuration item for tests of the tree, names, signatures and
// item sets. It stands in for the layers that are not under test with small knobs:
// a name attribute (key 5), a resource type, a resolved-attribute answer, access and
// update answers, a contraction answer, and children that are built empty on demand.
// Calls of interest are recorded in a log that the test may share between items.

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "objectmodel/config_item.h"

namespace zebtest {

class TestItem : public CMConfigItem {
 public:
  static constexpr short kNameKey = 5;

  // A named item below `parent` (null for a root); `basedOn` and `modelInherited` as
  // the item constructor takes them; with `lockLevel` above 0 the item has its own lock.
  TestItem(CMObjectType type, const CMConfigHandle& handle, CMConfigItem* parent, const std::string& name,
           const CMConfigItem* basedOn = nullptr, int modelInherited = 0, int lockLevel = 0);

  // The attribute text of an item whose name is `name` (none when empty).
  static std::string nameText(const std::string& name);

  // Knobs.
  CMResourceType resourceType;
  int contractAnswer = 0;
  unsigned accessAnswer = 0;
  unsigned updateAnswer = 0;
  int duplicatesAllowed = 1;
  // Resolved attributes by attribute number; the name key answers the resolved name.
  std::map<int, std::string> resolved;
  // Atomic: tests read names from several threads at once.
  mutable std::atomic<int> resolveCount{0};
  int getChildrenCalls = 0;
  int updateDataBaseAnswer = 1;
  int updateDataBaseCalls = 0;
  // Records "<name>:<operation>" for validate, update and setAttribute.
  std::vector<std::string>* log = nullptr;

  // Records the versions that the resolution of attributes would remember now.
  void markResolved(int globalParmVersion);
  void setChildrenStale(int stale) { childrenStale_ = stale; }
  std::string name() const;

  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(kNameKey, 0); }
  CMResourceType getResourceType() const override { return resourceType; }
  int contract(int) override { return contractAnswer; }
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired, int, CMCollection*,
                                CMAuthorizationRequest::_Granularity, int, CMSubstitutionText*) override {
    return accessAnswer;
  }
  int supportsDuplicateDescendantNames(const CMObjectType&, const CMResourceType&) const override {
    return duplicatesAllowed;
  }
  int getResolvedAttribute(CMAttribute& attribute, const CMAttributeKey& key) const override;
  void expandChildren(CMCollection* loaded, const CMConfigItemSignature* signature) override;
  CMConfigItemSet* getChildren(int expand, const CMConfigItemSignature* signature) override;
  unsigned update(CMDefErrorSet& errors, int type, const CMConfigItem* actual, CMRCUpdateSet* set, RCMStatus* status,
                  const unsigned* flags) override;
  void validate(CMDefErrorSet& errors, const CMAttributeSet* attributes, CMDefError::_Severity severity) override;
  unsigned setAttribute(const CMAttribute& attribute, int last, int validate, CMSubstitutionText* text) override;
  int updateDataBase(int force) override;
  // Okay unless a test says otherwise: these items keep their children as built.
  int isPrototypeExpansionOK() const override { return 1; }

  using CMConfigItem::contractChildren;
  using CMConfigItem::findItemWithinChildren;
  using CMConfigItem::getLockPointer;
  using CMConfigItem::isSavedNameOK;
  using CMConfigItem::okToRename;
  using CMConfigItem::uniqueNameNotRequired;

 private:
  void record(const char* operation);
};

}  // namespace zebtest
