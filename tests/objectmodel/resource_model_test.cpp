#include "objectmodel/resource_model.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <latch>
#include <string>
#include <vector>

#include "foundation/substitution_text.h"
#include "tests/support/capture_trace.h"
#include "tests/support/framework_thread.h"
#include "tests/support/test_configuration.h"
#include "tests/support/test_resources.h"

namespace {

CMConfigHandle handleOf(int type, unsigned long id) {
  return CMConfigHandle::createPermanentHandle(type, id);
}

// A resource prototype of application 1 whose modelled resource name is attribute 4097
// and whose name, resolution, persistence and work unit are answered by the test.
class TestModel : public CMResourceModel {
 public:
  TestModel(const char* attributeText, std::string modelName)
      : CMResourceModel(handleOf(12, 1), nullptr, nullptr, attributeText, 1),
        name(std::move(modelName)) {}

  std::string name;
  int uses = 0;
  bool workUnitAvailable = true;
  std::vector<int> workUnitCommits;
  std::vector<std::string> renamedTo;
  int writes = 0;

  int getNameLength() const override { return static_cast<int>(name.size()) + 1; }
  void getName(char* buffer, int size) const override {
    std::snprintf(buffer, size, "%s", name.c_str());
  }
  int useCount() const override { return uses; }
  CMAttributeKey getModelledResourceNameAttributeKey() const override {
    return CMAttributeKey(1, 1);
  }
  int getResolvedAttribute(CMAttribute& attribute, const CMAttributeKey& key) const override {
    CMAttributeSetHold hold(attributes_, kLockShared);
    const CMAttribute* found = attributes_.findAttrKey(key);
    if (found == nullptr) return 0;
    attribute = *found;
    return 1;
  }
  int rename(const char* newName) override {
    renamedTo.emplace_back(newName);
    return 1;
  }
  int updateDataBase(int) override {
    ++writes;
    return 1;
  }

 protected:
  int openWorkUnit() override { return workUnitAvailable ? 1 : 0; }
  void closeWorkUnit(int commit) override { workUnitCommits.push_back(commit); }
};

std::string valueAt(const CMAttributeSet& set, int key) {
  const CMAttribute* attribute = set.findAttrKey(CMAttributeKey(key));
  if (attribute == nullptr) return "<absent>";
  std::string value;
  attribute->getValue(value, 0);
  return value;
}

TEST(ResourceModel, IsAPrototypeWithItsOwnLockAndAttributes) {
  zebtest::TestConfiguration configuration;
  TestModel model("<1;1;1;SYSTEM.QUEUE;>", "PROTO1");
  EXPECT_EQ(model.getType().getType(), 12);
  EXPECT_EQ(model.isActual(), 0);
  ASSERT_NE(model.getOwnLock(), nullptr);
  EXPECT_STREQ(model.getOwnLock()->getName(), "ResourceModel");
  EXPECT_EQ(model.getOwnLock()->getLockLevel(), 4);
  int keys[8] = {};
  model.getPossibleAttibutes(keys);
  EXPECT_EQ(model.getNumPossibleAttributes(), 8);
  EXPECT_EQ(std::vector<int>(keys, keys + 8), (std::vector<int>{5, 6, 1, 17, 90, 91, 92, 93}));
  EXPECT_EQ(model.getAuthorizationItem(CMAuthorizationRequest::kGranularityManagedSystem), &model);
  EXPECT_EQ(model.getResourceNameLength(), 13);
  char cut[7];
  model.getResourceName(cut, sizeof cut);
  EXPECT_STREQ(cut, "SYSTEM");
}

TEST(ResourceModel, DeletionIsRefusedWhileInUse) {
  zebtest::TestConfiguration configuration;
  zebtest::CapturingTraceSink trace;
  TestModel model(nullptr, "PROTO1");
  model.uses = 1;
  CMSubstitutionText text;
  EXPECT_EQ(model.deleteFromConfig(0, nullptr, 0, &text), 0x421789u);
  EXPECT_STREQ(text.c_str(), "PROTO1");
  EXPECT_TRUE(
      trace.contains("ZEBCM013I Unable to delete resource  prototype PROTO1 - it is in use"));
  EXPECT_EQ(model.getOwnLock()->getExclusiveCount(), 0);
}

// One request deletes the prototype while another, holding the cross-group lock, bases
// an item on it. Deletion waits for the cross-group lock before it takes the
// prototype's, so the request that bases goes first and the deletion finds the
// prototype in use: no deadlock, and no request refused to avert one.
TEST(ResourceModel, DeletionWaitsForTheCrossGroupLockBeforeItsOwn) {
  zebtest::TestConfiguration configuration;
  CMConfigItem root(CMObjectType(28), handleOf(28, 1), nullptr, nullptr, nullptr, nullptr, 0);
  auto* prototype = new CMResourceModel(handleOf(12, 7), &root, nullptr, "<5;0;1;P;><17;0;1;0;><84;0;0;>", 0);
  CMConfigItem system(CMObjectType(2), handleOf(2, 1), nullptr, nullptr, nullptr, nullptr, 0);
  auto* user = new CMConfigItem(CMObjectType(4), handleOf(4, 1), &system, nullptr, nullptr, nullptr, 0);
  configuration.registerItem(prototype);
  configuration.registerItem(user);

  std::latch crossGroupHeld(1);
  unsigned basedOn = 1;
  unsigned deleted = 0;
  unsigned thrown = 0;
  {
    zebtest::FrameworkThread basing(
        [&] {
          configuration.getCrossGroupLock(kLockExclusive, kLockWait);
          crossGroupHeld.count_down();
          EXPECT_TRUE(zebtest::waitUntil([&] { return configuration.crossGroupLock().getWaiterCount() > 0; }));
          try {
            basedOn = user->setBasedOn(prototype);
          } catch (const CMException& e) {
            thrown = e.code();
          }
          configuration.releaseCrossGroupLock(kLockExclusive);
        },
        zebtest::FrameworkThread::Kind::kConfigMgr);
    crossGroupHeld.wait();
    zebtest::FrameworkThread deleting(
        [&] {
          try {
            deleted = prototype->deleteFromConfig(0, nullptr, 0, nullptr);
          } catch (const CMException& e) {
            thrown = e.code();
          }
        },
        zebtest::FrameworkThread::Kind::kConfigMgr);
    deleting.join();
    basing.join();
  }
  EXPECT_EQ(thrown, 0u);
  EXPECT_EQ(basedOn, 0u);
  EXPECT_EQ(user->getBasedOn(1), prototype);
  EXPECT_EQ(deleted, 0x421789u);
  EXPECT_EQ(prototype->useCount(), 1);
  EXPECT_EQ(prototype->getOwnLock()->getExclusiveCount(), 0);
}

TEST(ResourceModel, CopyFromResourceKeepsOwnAttributesAndTakesTheName) {
  zebtest::TestConfiguration configuration;
  TestModel model("<6;0;1;MY DESCRIPTION;>", "PROTO1");
  const std::string longName(120, 'N');
  zebtest::TestResource source(handleOf(4, 2), nullptr,
                               "<6;0;1;SOURCE DESCRIPTION;><1;1;1;DEEP;><2;1;1;5000;>", longName);
  EXPECT_EQ(model.copyItem(source, 0, nullptr, 1), 0u);
  const CMAttributeSet& attributes = model.getAttributeSet();
  EXPECT_EQ(valueAt(attributes, 6), "MY DESCRIPTION");
  EXPECT_EQ(valueAt(attributes, 4097), "DEEP");
  EXPECT_EQ(valueAt(attributes, 4098), "5000");
  EXPECT_EQ(model.renamedTo, std::vector<std::string>{std::string(99, 'N')});
  EXPECT_EQ(model.writes, 1);
  EXPECT_EQ(model.workUnitCommits, std::vector<int>{1});
  EXPECT_EQ(model.getOwnLock()->getExclusiveCount(), 0);
}

TEST(ResourceModel, CopyWithoutWorkUnitChangesNothing) {
  zebtest::TestConfiguration configuration;
  TestModel model(nullptr, "PROTO1");
  model.workUnitAvailable = false;
  zebtest::TestResource source(handleOf(4, 2), nullptr, "<1;1;1;DEEP;>", "Q1");
  EXPECT_EQ(model.copyItem(source, 0, nullptr, 1), 6011u);
  EXPECT_TRUE(model.getAttributeSet().isEmpty());
  EXPECT_TRUE(model.renamedTo.empty());
  EXPECT_TRUE(model.workUnitCommits.empty());
}

}  // namespace
