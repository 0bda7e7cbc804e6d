// A delete that fails leaves the item findable by its name as well as by its handle; a
// delete that succeeds takes the name with it. On the real configuration, so the name
// service is the one clients search.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/name_service.h"
#include "foundation/return_codes.h"
#include "manager/configuration.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/object_type.h"
#include "tests/support/real_configuration.h"
#include "tests/support/spec_item.h"

namespace failed_delete_name_test {

using zebtest::makeStoredItem;
using zebtest::RealConfiguration;

const CMObjectType kGroup(CMObjectType::kManagedSystemGroup);

// Managed-system groups, which no framework class builds, named by their attribute 8.
CMConfiguration::Options groups() {
  CMConfiguration::Options options;
  options.itemMaker = [](const CMConfiguration::ItemSpec& spec) -> CMConfigItem* {
    return spec.type.getType() == CMObjectType::kManagedSystemGroup ? new zebtest::SpecItem(spec) : nullptr;
  };
  return options;
}

class FailedDeleteNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    real_.start(groups());
    group_ = makeStoredItem(*real_, nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;KEEPER;>");
    ASSERT_NE(group_, nullptr);
    handle_ = group_->getHandle();
    ASSERT_TRUE(namedInService());
    ASSERT_TRUE(foundByName());
  }

  bool foundByName() { return real_->directory().find("KEEPER", kGroup, CMResourceType(0)) != nullptr; }
  // The name service itself, once it has taken up every queued change.
  bool namedInService() {
    CMNameService* names = real_->getNameServiceObject();
    EXPECT_EQ(names->waitForUpdates(), 0u);
    std::vector<CMConfigItemSignature> found;
    EXPECT_EQ(names->findSignatures(found, "KEEPER", "", kGroup, nullptr, 0), 0u);
    return !found.empty();
  }

  RealConfiguration real_;
  CMConfigItem* group_ = nullptr;
  CMConfigHandle handle_;
};

TEST_F(FailedDeleteNameTest, ADeleteRefusedForAnOutdatedVersionKeepsTheName) {
  // A version the item has moved past: the delete is refused after its checks.
  group_->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  group_->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  const unsigned outdated = static_cast<unsigned>(group_->getVersionNumber()) - 0x10000u;
  CMSubstitutionText text;
  EXPECT_EQ(group_->deleteFromConfig(0, &outdated, 0, &text), cmrc::wide(cmrc::kVersionMismatch));
  EXPECT_EQ(real_->directory().find(handle_), group_);
  EXPECT_TRUE(namedInService());
  EXPECT_TRUE(foundByName());
}

TEST_F(FailedDeleteNameTest, ADeleteThatSucceedsTakesTheName) {
  EXPECT_EQ(group_->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(real_->directory().find(handle_), nullptr);
  EXPECT_FALSE(namedInService());
  EXPECT_FALSE(foundByName());
}

}  // namespace failed_delete_name_test
