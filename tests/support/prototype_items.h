#pragma once
// Item classes for tests of prototypes, expansion and use counts. They stand in for the
// operations that other parts of the item family give (names, storing, setting and
// resolving attributes, deleting, access checks, tree walks) with small, observable
// versions, so that a test sees exactly what the prototype code asked of an item.
//
// PrototypeTestItem: a plain item named by attribute 2. TestPrototype: a prototype (the mix-in
// behind the item) as the prototype classes use it. TestModelRoot, TestResourceRef:
// the root and reference classes with the containment answer a usage scan asks for
// (and a deletion for the reference). prototypeItemFactory builds these
// (and the two reference classes) for the test configuration.

#include <string>

#include "objectmodel/config_item.h"
#include "objectmodel/model.h"
#include "objectmodel/model_reference.h"
#include "objectmodel/model_root.h"
#include "tests/support/fake_item_factory.h"

namespace zebtest {

class PrototypeTestItem : public CMConfigItem {
 public:
  PrototypeTestItem(CMObjectType type, const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* basedOn,
           const char* attributeText, int modelInherited = 0);

  using CMConfigItem::contractChildren;
  using CMConfigItem::getDirectReferencing;
  using CMConfigItem::incrementUseCount;
  using CMConfigItem::isPrototypeExpansionOK;

  // What the item was asked to do.
  int stores = 0;
  int invalidations = 0;
  int lastAttributeCalls = 0;
  int deletes = 0;
  // Answers to script.
  int storeResult = 1;
  unsigned deleteResult = 0;
  unsigned authorizationResult = 0;

  void setName(const std::string& name);
  std::string name() const;
  // The numeric first value of a framework attribute; -1 when absent.
  long numberOf(short key) const;
  int valueCount(short key) const;

  int getNameLength() const override;
  void getName(char* buffer, int size) const override;
  int rename(const char* name) override;
  int updateDataBase(int flag) override;
  void invalidateAttributes() override;
  unsigned setAttribute(const CMAttribute& attribute, int last, int validate, CMSubstitutionText* text) override;
  int getUnresolvedAttribute(CMUnresolvedAttribute& attribute, const CMAttributeKey& key) const override;
  int getResolvedAttribute(CMAttribute& attribute, const CMAttributeKey& key) const override;
  int canExistWithin(const CMObjectType& type, const CMResourceType* types, int count) const override;
  // An inherited item may be rebuilt by a re-expansion, as resources answer.
  int couldRequireReexpansion() const override { return isModelInherited(); }
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int flag, CMCollection* refused,
                                CMAuthorizationRequest::_Granularity granularity, int auditDenial,
                                CMSubstitutionText* text) override;
  // Removes an inherited item from memory, or fails as scripted.
  unsigned deleteFromConfig(int mode, const unsigned* flags, int flag, CMSubstitutionText* text) override;
  int forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type, const CMResourceType* types,
              int count, int recurse, _LockRequestType kind, _WaitRequestType wait) override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  CMConfigItem* copyAsChildFast(CMConfigItem& target, CMReturnCode* rc, CMCollection* results, void* context,
                                int mode, int* done, CMSubstitutionText* text, int flag) override;
};

class TestPrototype : public PrototypeTestItem, public CMModel {
 public:
  TestPrototype(CMObjectType type, const CMConfigHandle& handle, CMConfigItem* parent, const char* attributeText);

  using CMModel::expandFromModel;
  using CMModel::getPrototypeResourceName;
  using CMModel::incrementVersionCount;

  int canContainUseCount() const override { return 1; }
  void expandChildrenFromModel(CMConfigItem* target, const CMConfigItemSignature* signature) const override;
  int createUseCountAttribute(CMAttribute& attribute) const override;
  unsigned stopUsingPrototype() override;
  unsigned okToCopyInto(const CMConfigItem& target, int mode, CMSubstitutionText* text) override;
  unsigned getAllReferencing(CMCollection& found) override;
  CMAttributeKey getModelledResourceNameAttributeKey() const override { return CMAttributeKey(3, 0); }
};

// A prototype root and a resource-prototype reference that answer the containment
// question of a usage scan themselves (the root may hold users, the reference none).
class TestModelRoot : public CMModelRoot {
 public:
  using CMModelRoot::CMModelRoot;
  int canExistWithin(const CMObjectType&, const CMResourceType*, int) const override { return 1; }
};

class TestResourceRef : public CMModelResourceRef {
 public:
  using CMModelResourceRef::CMModelResourceRef;
  int canExistWithin(const CMObjectType&, const CMResourceType*, int) const override { return 0; }
  // Leaves its prototype and memory, as a deletion does.
  unsigned deleteFromConfig(int mode, const unsigned* flags, int flag, CMSubstitutionText* text) override;
};

// Builds TestPrototype for prototype types, the reference classes for 5 and 6, and
// PrototypeTestItem otherwise.
CMConfigItem* prototypeItemFactory(const FakeItemFactory::ItemSpec& spec);

}  // namespace zebtest
