// Making prototypes from defined items: attributes and name, a prototype reference per
// child, new prototypes for children that use none, audit records by mode, the work
// unit and the back-out of a copy whose reference cannot be stored.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objectmodel/audit_log_record.h"
#include "objectmodel/model.h"
#include "objectmodel/model_reference.h"
#include "objectmodel/model_root.h"
#include "objectmodel/resource_group_model.h"
#include "objectmodel/resource_model.h"
#include "tests/support/copy_test_items.h"
#include "tests/support/handles.h"
#include "tests/support/configuration_harness.h"
#include "tests/support/test_ports.h"

namespace model_copy_test {

using zebtest::CopyItem;


using zebtest::handleOf;

// The roles copying into the model roots reaches on the test configuration.
void buildModelCopyRoles(zebtest::TestPorts& ports) {
  ports.buildStore();
  ports.buildSessions();
  ports.buildDirectory();
  ports.buildItems();
  ports.buildApplications();
}

// Reaches the protected operation the prototype classes call.
struct Filler : CMModel {
  using CMModel::copyDefinedToPrototype;
};

// Prototype references whose store fails while the test says so.
template <typename Base>
class FailingStoreRef : public Base {
 public:
  FailingStoreRef(const zebtest::FakeItemFactory::ItemSpec& spec, const bool& fail)
      : Base(spec.handle, spec.parent, spec.basedOn, spec.attributeText), fail_(fail) {}
  int updateDataBase(int force) override { return fail_ ? 0 : Base::updateDataBase(force); }

 private:
  const bool& fail_;
};

std::string nameOf(const CMConfigItem& item) {
  char buffer[200] = {};
  item.getName(buffer, sizeof buffer);
  return buffer;
}

std::string attributeOf(const CMConfigItem& item, short key) {
  const CMConfigItemAttributeSet& set = item.getAttributeSet();
  CMAttributeSetHold hold(set, kLockShared);
  const CMAttribute* found = set.findAttrKey(CMAttributeKey(key));
  std::string value;
  if (found != nullptr) found->getValue(value, 0);
  return found != nullptr ? value : "<none>";
}

// SYS holding the defined group PAYROLL with DISK (a defined resource), USES_R (based on
// the resource prototype R) and VIA_REF (based on the reference to R inside the group
// prototype SHARED). The roots 27 and 28 hold SHARED and R. On the test configuration
// and on the real one.
class ModelCopyTest : public ::testing::TestWithParam<zebtest::ConfigurationHarness::Kind> {
 protected:
  ModelCopyTest() {
    harness->setItemFactory([this](const zebtest::FakeItemFactory::ItemSpec& spec) -> CMConfigItem* {
      switch (spec.type.getType()) {
        case CMObjectType::kResourceGroupModel:
          return new CMResourceGroupModel(spec.handle, spec.parent, spec.attributeText, nullptr);
        case CMObjectType::kResourceModel:
          return new CMResourceModel(spec.handle, spec.parent, nullptr, spec.attributeText, 0);
        case CMObjectType::kModelGroupRef:
          return new FailingStoreRef<CMModelGroupRef>(spec, failReferenceStores);
        case CMObjectType::kModelResourceRef:
          return new FailingStoreRef<CMModelResourceRef>(spec, failReferenceStores);
        default:
          return new CopyItem(spec);
      }
    });
    harness->addRoot(&groupRoot);
    harness->addRoot(&resourceRoot);
    harness->addRoot(&system);
    r = add(new CMResourceModel(handleOf(12, 1001), &resourceRoot, nullptr, "<5;0;1;R;>", 0));
    shared = add(new CMResourceGroupModel(handleOf(11, 1001), &groupRoot, "<5;0;1;SHARED;>", nullptr));
    sharedRef = add(new CMModelResourceRef(handleOf(6, 1001), shared, r, nullptr));
    payroll = add(new CopyItem(3, 1001, &system, "PAYROLL"));
    payroll->getAttributeSet() = "<5;0;1;PAYROLL;><40;0;1;NIGHTLY;>";
    disk = add(new CopyItem(4, 1001, payroll, "DISK"));
    usesR = add(new CopyItem(4, 1002, payroll, "USES_R", 0, r));
    viaRef = add(new CopyItem(4, 1003, payroll, "VIA_REF", 0, sharedRef));
  }
  template <typename T>
  T* add(T* item) {
    harness->registerItem(item);
    return item;
  }
  // A new empty group prototype under root 27.
  CMConfigItem* newGroupPrototype() {
    return harness->ports()
        .items()
        .createNewItem({.parent = &groupRoot, .type = CMObjectType(11), .checkAffinity = true})
        .item;
  }
  std::vector<const CMConfigItem*> children(const CMConfigItem& parent) {
    const std::vector<CMConfigItem*> items = parent.childItems();
    return {items.begin(), items.end()};
  }
  bool stored(const CMConfigItem& item) {
    return harness->storedText(item.getParent() ? item.getParent()->getHandle() : CMConfigHandle(), item.getHandle())
        .has_value();
  }

  // The test configuration's store, for its knobs; null on the real one.
  zebtest::FakeStore* testStore() {
    return harness->testPorts() ? &harness->testPorts()->buildStore() : nullptr;
  }

  bool failReferenceStores = false;
  std::unique_ptr<zebtest::ConfigurationHarness> harness =
      zebtest::ConfigurationHarness::make(GetParam(), buildModelCopyRoles);
  CMModelRoot groupRoot{CMObjectType(27), handleOf(27, 1), &harness->ports()};
  CMModelRoot resourceRoot{CMObjectType(28), handleOf(28, 1), &harness->ports()};
  CopyItem system{2, 1001, nullptr, "SYS", 1};
  CMResourceModel* r;
  CMResourceGroupModel* shared;
  CMModelResourceRef* sharedRef;
  CopyItem* payroll;
  CopyItem* disk;
  CopyItem* usesR;
  CopyItem* viaRef;
};

// The cases that need knobs only the test configuration has.
class ModelCopyOnTestConfigurationTest : public ModelCopyTest {
 protected:
  zebtest::FakeStore& configuration = harness->testPorts()->buildStore();
};

TEST_P(ModelCopyTest, ADefinedGroupDroppedOnTheRootBecomesAPrototypeOfReferences) {
  CMReturnCode rc;
  CMConfigItem* made = groupRoot.copyAsChild(*payroll, {.rc = &rc});
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(rc, CMReturnCode());
  EXPECT_EQ(made->getType().getType(), CMObjectType::kResourceGroupModel);
  EXPECT_EQ(made->getParent(), &groupRoot);
  EXPECT_EQ(nameOf(*made), "PAYROLL");
  EXPECT_EQ(attributeOf(*made, 40), "NIGHTLY");

  // DISK used no prototype: a new resource prototype stands for it under root 28.
  const std::vector<const CMConfigItem*> resources = children(resourceRoot);
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(resources[0], r);
  const CMConfigItem* newDisk = resources[1];
  EXPECT_EQ(newDisk->getType().getType(), CMObjectType::kResourceModel);
  EXPECT_EQ(nameOf(*newDisk), "DISK");

  const std::vector<const CMConfigItem*> inside = children(*made);
  ASSERT_EQ(inside.size(), 3u);
  const CMConfigItem* expected[] = {newDisk, r, r};
  for (std::size_t i = 0; i < inside.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(inside[i]->getType().getType(), CMObjectType::kModelResourceRef);
    EXPECT_EQ(inside[i]->getBasedOn(1), expected[i]);
    EXPECT_TRUE(stored(*inside[i]));
  }
  EXPECT_TRUE(stored(*made));
  EXPECT_TRUE(stored(*newDisk));
  // The defined group is untouched.
  EXPECT_EQ(children(*payroll).size(), 3u);
  EXPECT_EQ(payroll->getParent(), &system);
  if (zebtest::FakeStore* configuration = testStore()) {
    EXPECT_EQ(configuration->workUnitDepth(), 0);
    EXPECT_EQ(configuration->workUnitsBackedOut(), 0);
  }
}

TEST_P(ModelCopyTest, ADefinedSubgroupBecomesAGroupPrototypeReferencedByAGroupReference) {
  auto* sub = add(new CopyItem(3, 1002, payroll, "SUB"));
  add(new CopyItem(4, 1004, sub, "LOG"));
  CMConfigItem* made = newGroupPrototype();
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->copyItem(*payroll, 0, nullptr, 0), 0u);

  const std::vector<const CMConfigItem*> groups = children(groupRoot);
  ASSERT_EQ(groups.size(), 3u);  // SHARED, the new prototype and the one made for SUB
  const CMConfigItem* newSub = groups[2];
  EXPECT_EQ(newSub->getType().getType(), CMObjectType::kResourceGroupModel);
  EXPECT_EQ(nameOf(*newSub), "SUB");
  // SUB's own child went the same way: a reference to a new prototype LOG.
  const std::vector<const CMConfigItem*> subInside = children(*newSub);
  ASSERT_EQ(subInside.size(), 1u);
  ASSERT_NE(subInside[0]->getBasedOn(1), nullptr);
  EXPECT_EQ(nameOf(*subInside[0]->getBasedOn(1)), "LOG");
  EXPECT_EQ(subInside[0]->getBasedOn(1)->getParent(), &resourceRoot);

  const std::vector<const CMConfigItem*> inside = children(*made);
  ASSERT_EQ(inside.size(), 4u);
  EXPECT_EQ(inside[3]->getType().getType(), CMObjectType::kModelGroupRef);
  EXPECT_EQ(inside[3]->getBasedOn(1), newSub);
}

TEST_P(ModelCopyOnTestConfigurationTest, AuditRecordsFollowTheMode) {
  struct Case {
    int mode;
    bool auditLog;
    std::vector<int> actions;
    bool copiedKind;  // the records of the mode name their source
  };
  const Case cases[] = {
      {0, true, {}, false},
      {3, false, {}, false},
      {3, true, {3, 11, 11, 3}, false},
      {6, true, {6, 11, 11, 6}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    configuration.setAuditLogActive(c.auditLog);
    const std::size_t before = configuration.records().auditRecords().size();
    CMConfigItem* made = newGroupPrototype();
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->copyItem(*payroll, c.mode, nullptr, 0), 0u);
    const auto& records = configuration.records().auditRecords();
    ASSERT_EQ(records.size() - before, c.actions.size());
    const std::vector<const CMConfigItem*> inside = children(*made);
    ASSERT_EQ(inside.size(), 3u);
    const CMConfigHandle subjects[] = {inside[0]->getBasedOn(1)->getHandle(), inside[0]->getHandle(),
                                       inside[1]->getHandle(), inside[2]->getHandle()};
    for (std::size_t i = 0; i < c.actions.size(); ++i) {
      SCOPED_TRACE(i);
      const CMAuditLogRecord& record = *records[before + i];
      EXPECT_EQ(record.getAction(), c.actions[i]);
      EXPECT_EQ(record.getObjHandle(), subjects[i]);
      const bool copied = dynamic_cast<const CMCopiedObjectAuditLogRecord*>(&record) != nullptr;
      EXPECT_EQ(copied, c.copiedKind && c.actions[i] == c.mode);
    }
  }
}

TEST_P(ModelCopyOnTestConfigurationTest, WithoutAWorkUnitNothingChanges) {
  CMConfigItem* made = newGroupPrototype();
  ASSERT_NE(made, nullptr);
  const std::string attributesBefore = attributeOf(*made, 40);
  configuration.setNoWorkUnit(true);
  EXPECT_EQ(Filler::copyDefinedToPrototype(*made, *payroll, 3, nullptr, 0), 6011u);
  // Through the prototype class the code is widened.
  EXPECT_EQ(made->copyItem(*payroll, 3, nullptr, 0), cmrc::wide(6011));
  EXPECT_EQ(attributeOf(*made, 40), attributesBefore);
  EXPECT_NE(nameOf(*made), "PAYROLL");
  EXPECT_TRUE(children(*made).empty());
  EXPECT_EQ(children(resourceRoot).size(), 1u);
  EXPECT_EQ(configuration.records().recordCount(), 0u);
}

TEST_P(ModelCopyTest, AReferenceThatCannotBeStoredBacksTheWholeCopyOut) {
  const int usesOfR = r->useCount();
  failReferenceStores = true;
  CMReturnCode rc;
  groupRoot.copyAsChild(*payroll, {.rc = &rc, .mode = 3});
  EXPECT_EQ(rc, CMReturnCode(CMReturnCode::_ReturnCode(6007)));
  EXPECT_EQ(static_cast<unsigned>(rc), 0x421777u);
  zebtest::FakeStore* configuration = testStore();
  if (configuration != nullptr) {
    EXPECT_GE(configuration->workUnitsBackedOut(), 1);
    EXPECT_EQ(configuration->workUnitDepth(), 0);
  }
  // The tree is as it was: no new group prototype, no prototype made for DISK.
  EXPECT_EQ(children(groupRoot), std::vector<const CMConfigItem*>{shared});
  EXPECT_EQ(children(resourceRoot), std::vector<const CMConfigItem*>{r});
  EXPECT_EQ(r->useCount(), usesOfR);
  // Nothing the copy made reached the store; R's use count is written back as it was.
  if (configuration != nullptr) {
    for (const CMDeferredUpdate& write : configuration->records().appliedWrites()) {
      EXPECT_EQ(write.getRecord().getKey().getHandle(), r->getHandle());
    }
  }
  EXPECT_TRUE(harness->auditUserIds().empty());
}

INSTANTIATE_TEST_SUITE_P(OnBothConfigurations, ModelCopyTest,
                         ::testing::ValuesIn(zebtest::ConfigurationHarness::kinds()),
                         [](const auto& info) { return zebtest::ConfigurationHarness::nameOf(info.param); });
INSTANTIATE_TEST_SUITE_P(OnTestConfiguration, ModelCopyOnTestConfigurationTest,
                         ::testing::Values(zebtest::ConfigurationHarness::Kind::kTest),
                         [](const auto& info) { return zebtest::ConfigurationHarness::nameOf(info.param); });

}  // namespace model_copy_test
