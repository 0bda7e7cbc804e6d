#pragma once
// CopyItem: a configuration item for tests of copying, moving and deleting. It keeps
// the base behaviour of the item family and adds small knobs for what a test needs to
// decide or see: its name (attribute 5, also its resource name), its own lock, how it
// accepts a copied source, access answers, a failing store, and counts of the use-count
// calls made on it as a prototype. copyItemFactory builds CopyItems for the test
// configuration (a prototype type takes the prototype's name key as well).
//
// CopyTreeTest: a test over a tree of CopyItems on the roles copying, moving and
// deleting use; items are registered with the directory and CopyItems made by the
// factory, and the store keeps the records.

#include <gtest/gtest.h>

#include <string>

#include "foundation/time.h"
#include "objectmodel/config_item.h"
#include "tests/support/handles.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/test_ports.h"

namespace zebtest {

class CopyItem : public CMConfigItem {
 public:
  static constexpr short kNameKey = 5;

  // With `lockLevel` above 0 the item has a lock of its own. Tests give ids from 1000
  // on: the test configuration hands out new handles from 1.
  CopyItem(int type, unsigned long id, CMConfigItem* parent, const std::string& name,
           int lockLevel = 0, const CMConfigItem* basedOn = nullptr, int modelInherited = 0,
           int resourceType = 0);
  CopyItem(const FakeItemFactory::ItemSpec& spec);

  std::string name() const;
  // Stores the item's record now, in a work unit of its own; 1 when committed.
  int store();

  // Knobs.
  _CopyAsChildType accept = kCopyNotAllowed;
  // Answered for every access question, and for Modify questions only.
  unsigned accessAnswer = 0;
  unsigned modifyAnswer = 0;
  // Answered by okToOwn in place of the item's own rule while not 0.
  unsigned ownAnswer = 0;
  // The store fails while the item has this name.
  std::string failStoreNamed;
  int resourceTypeValue = 0;
  // determineDefinedType answers 0 (no defined type for an instance) while cleared.
  int definedTypeKnown = 1;
  int inUseCalls = 0;
  int notInUseCalls = 0;

  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(kNameKey, 0); }
  int getResourceNameLength() const override { return getNameLength(); }
  void getResourceName(char* buffer, int size) const override { getName(buffer, size); }
  CMResourceType getResourceType() const override { return CMResourceType(resourceTypeValue); }
  _CopyAsChildType getCopyAsChildType(const CMObjectType& type, const CMResourceType& resourceType,
                                      int mode, const CMConfigItem* source) const override;
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int flag,
                                CMCollection* refused,
                                CMAuthorizationRequest::_Granularity granularity, int auditDenial,
                                CMSubstitutionText* text) override;
  int updateDataBase(int force) override;
  unsigned okToOwn(const CMSessionItem* session, _ObjectOwnershipType type, CMConfigHandle* owner,
                   CMSubstitutionText* text) const override {
    return ownAnswer != 0 ? ownAnswer : CMConfigItem::okToOwn(session, type, owner, text);
  }
  int determineDefinedType(CMObjectType& type, CMResourceType& resourceType,
                           const CMConfigItem& target) const override {
    return definedTypeKnown ? CMConfigItem::determineDefinedType(type, resourceType, target) : 0;
  }
  void setInUse(const CMConfigItem* user) override;
  void notInUse(const CMConfigItem* user) override;

  using CMConfigItem::buildSelectionGroupFromChildren;
  using CMConfigItem::canBeMovedDirectlyTo;
  using CMConfigItem::deletePrototypeInheritedFromDataBase;
  using CMConfigItem::getLockPointer;
  using CMConfigItem::moveDirectInto;
  using CMConfigItem::notifyChildrenMoved;
  using CMConfigItem::notifyMoved;
};

CMConfigItem* copyItemFactory(const FakeItemFactory::ItemSpec& spec);

class CopyTreeTest : public ::testing::Test {
 protected:
  CopyTreeTest() { factory.setItemFactory(copyItemFactory); }
  CopyItem* add(CopyItem* item) {
    directory.registerItem(item);
    return item;
  }
  bool stored(const CMConfigItem& parent, const CMConfigItem& item) {
    return fakeStore.records().record(parent.getHandle(), item.getHandle()).has_value();
  }

  ScopedItemClock clock{CMTime(4000000000LL)};
  TestPorts configuration;
  FakeStore& fakeStore = configuration.buildStore();
  FakeSessions& sessions = configuration.buildSessions();
  FakeDirectory& directory = configuration.buildDirectory();
  FakeItemFactory& factory = configuration.buildItems();
  FakeApplications& applicationsRole = configuration.buildApplications();
};

}  // namespace zebtest
