/*
 * Exercises CMPlaceholderObject, an item that shows the name, resource type and application id of
 * a base object, passes updates and access checks on to it, and is counted as its user. The link
 * is also kept as a signature in attribute 94, from which a placeholder made from stored text
 * finds its base through the directory. Deletion runs under the cross-group lock and in a work
 * unit, and a failed removal or commit leaves the base's count as it was. Base and CountedBase
 * play the base object, and Placeholder scripts the removal step.
 */
#include "objectmodel/placeholder_object.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "objectmodel/config_item_signature.h"
#include "tests/support/handles.h"
#include "tests/support/item_update.h"
#include "tests/support/test_ports.h"

namespace placeholder_object_test {

using zebtest::handleOf;

// A base object that counts its users and records what is passed on to it.
class Base : public CMConfigItem {
 public:
  Base(unsigned long id, std::string baseName)
      : CMConfigItem(CMObjectType(CMObjectType::kResource), handleOf(4, id), nullptr, nullptr, nullptr, nullptr, 0),
        name(std::move(baseName)) {}
  std::string name;
  int users = 0;
  std::vector<int> updates;
  unsigned accessAnswer = 0;

  // The extra 1 is for the terminator. Both name methods read the member at each call, so a test
  // can rename the object by assigning to name.
  int getNameLength() const override { return static_cast<int>(name.size()) + 1; }
  void getName(char* buffer, int size) const override { std::snprintf(buffer, size, "%s", name.c_str()); }
  CMResourceType getResourceType() const override { return CMResourceType(4096 + 7); }
  int getApplicationId() const override { return 1; }
  int isUpdatable() const override { return 1; }
  // The count has no floor, so a use released twice would show as a negative number instead of
  // being hidden.
  void setInUse(const CMConfigItem*) override { ++users; }
  void notInUse(const CMConfigItem*) override { --users; }
  // Only the update type is recorded, which is enough to show that an update arrived and which one
  // it was.
  unsigned update(CMDefErrorSet&, int type, const CMConfigItem*, CMRCUpdateSet*, RCMStatus*,
                  const unsigned*) override {
    updates.push_back(type);
    return 0;
  }
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired, int, CMCollection*,
                                CMAuthorizationRequest::_Granularity, int, CMSubstitutionText*) override {
    return accessAnswer;
  }
};

// A placeholder whose own removal is scripted, so that only the bookkeeping around it
// is under test; it notes whether the cross-group lock was held meanwhile.
class Placeholder : public CMPlaceholderObject {
 public:
  explicit Placeholder(const char* attributeText = nullptr)
      : CMPlaceholderObject(handleOf(64, 1), nullptr, attributeText, nullptr) {}
  unsigned deleteAnswer = 0;
  // Starts at -1 so that a removal step that was never reached differs from one that ran without
  // the lock, which would give 0.
  int crossGroupHeld = -1;
  // Whether the removal queues the deletion of the placeholder's record.
  bool deletesRecord = false;

 protected:
  unsigned deletePlaceholderItem(int, const unsigned*, int, CMSubstitutionText*) override {
    // The cast holds only while the current configuration is a TestPorts, as it is under the
    // fixture below. The lock count is read here because this step runs in the middle of
    // deleteFromConfig; afterwards the lock is released again.
    auto* configuration = static_cast<zebtest::TestPorts*>(CMConfigurationPorts::current());
    crossGroupHeld = configuration->buildDirectory().crossGroupLock().getExclusiveCount();
    if (deletesRecord) {
      // Queuing a record gives the commit a write to do, which setFailWrites(true) can then make
      // fail.
      configuration->buildStore().currentWorkUnit()->Delete(CMReturnedDataRecord(
          CMDataBaseKey(CMConfigHandle(), getHandle()),
          CMRecordData(getType(), CMConfigHandle(), CMResourceType(0), "", 0, "")));
    }
    return deleteAnswer;
  }
};

std::string nameOf(const CMConfigItem& item) {
  // The zeroed buffer gives an empty name even if getName writes nothing, the result expected for
  // a placeholder without a base.
  char buffer[128] = {};
  item.getName(buffer, sizeof buffer);
  return buffer;
}

bool hasSignature(const CMConfigItem& item) {
  const CMConfigItemAttributeSet& set = item.getAttributeSet();
  // The hold covers the lookup, and only the outcome of the null test leaves the function, so no
  // pointer into the set outlives the lock.
  CMAttributeSetHold hold(set, kLockShared);
  return set.findAttrKey(CMAttributeKey(94)) != nullptr;
}

// Has a temporary placeholder of the base write its own attributes, so the text has the form the
// class itself produces. One byte is added for the terminator. Clearing the base before the return
// takes back the use that linking it had counted.
std::string storedTextReferring(CMConfigItem& base) {
  Placeholder writer;
  writer.setBaseObject(&base);
  std::vector<char> text(static_cast<std::size_t>(writer.getAttributeStringLength()) + 1);
  writer.getAttributeString(text.data(), static_cast<int>(text.size()));
  writer.setBaseObject(nullptr);
  return text.data();
}

class PlaceholderTest : public ::testing::Test {
 protected:
  PlaceholderTest() {
    directory.registerItem(&a);
    directory.registerItem(&b);
  }
  // The configuration is declared first because the three references after it are taken from it.
  // The constructor registers a and b, so signatures naming them can be found through the
  // directory.
  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeStore& storeRole = configuration.buildStore();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  Base a{1, "BASE.A"};
  Base b{2, "BASE.B"};
};

TEST_F(PlaceholderTest, ShowsItsBaseObjectAndCountsItsUse) {
  Placeholder placeholder;
  EXPECT_EQ(nameOf(placeholder), "");
  EXPECT_EQ(placeholder.getResourceType().getType(), 0);
  EXPECT_EQ(placeholder.isUpdatable(), 0);

  EXPECT_EQ(placeholder.setBaseObject(&a), 0u);
  EXPECT_EQ(a.users, 1);
  EXPECT_EQ(nameOf(placeholder), "BASE.A");
  EXPECT_EQ(placeholder.getResourceType().getType(), 4096 + 7);
  EXPECT_EQ(placeholder.getApplicationId(), 1);
  EXPECT_EQ(placeholder.isUpdatable(), 1);

  // Setting the same base again must not count a second use.
  placeholder.setBaseObject(&a);
  EXPECT_EQ(a.users, 1);

  // Called on a placeholder, setBasedOn changes the base object too and moves the use along: A
  // falls from 1 to 0 and B rises to 1.
  placeholder.setBasedOn(&b);
  EXPECT_EQ(a.users, 0);
  EXPECT_EQ(b.users, 1);
  EXPECT_EQ(nameOf(placeholder), "BASE.B");
}

TEST_F(PlaceholderTest, ClearingTheBaseObjectForgetsItsSignatureToo) {
  Placeholder placeholder;
  placeholder.setBaseObject(&a);
  // Asserted first, since the check that the signature is gone would prove nothing if there had
  // never been one.
  ASSERT_TRUE(hasSignature(placeholder));
  placeholder.setBaseObject(nullptr);
  EXPECT_EQ(a.users, 0);
  EXPECT_FALSE(hasSignature(placeholder));
  // The old base must not come back, uncounted, through a stale signature.
  EXPECT_EQ(placeholder.getBasedOn(1), nullptr);
  EXPECT_EQ(nameOf(placeholder), "");
  placeholder.setBaseObject(&a);
  EXPECT_EQ(a.users, 1);
}

TEST_F(PlaceholderTest, AStoredSignatureFindsTheBaseObjectOnceItIsKnown) {
  Base missing{3, "MISSING"};
  directory.registerItem(&missing);
  // The attribute texts that stored placeholders of B and of MISSING would be read from.
  const std::string text = storedTextReferring(b);
  const std::string missingText = storedTextReferring(missing);
  // Taken out once its text is made, so that the orphan below carries a signature naming an object
  // the directory does not know.
  directory.unregisterItem(&missing);
  Placeholder loaded(text.c_str());
  EXPECT_EQ(nameOf(loaded), "BASE.B");
  EXPECT_EQ(loaded.getBasedOn(0), &b);

  Placeholder orphan(missingText.c_str());
  EXPECT_EQ(nameOf(orphan), "");
  CMDefErrorSet errors;
  EXPECT_EQ(zebtest::updateAlone(orphan, errors, CMConfigResource::kUpdateActualFromDefined), 0x4219DAu);
  // Nothing is done to the orphan itself: the earlier failure to find its base is not final, and
  // the next request for its name looks again.
  directory.registerItem(&missing);
  EXPECT_EQ(nameOf(orphan), "MISSING");
}

TEST_F(PlaceholderTest, UpdatesArePassedOnOrRefusedWithoutABase) {
  Placeholder placeholder;
  CMDefErrorSet errors;
  EXPECT_EQ(zebtest::updateAlone(placeholder, errors, CMConfigResource::kUpdateActualFromDefined), 0x4219DAu);
  placeholder.setBaseObject(&a);
  EXPECT_EQ(zebtest::updateAlone(placeholder, errors, CMConfigResource::kReportDiscrepancies), 0u);
  // The braces make a list holding the single value 3, not three elements. The update refused
  // before the base was set does not appear in it.
  EXPECT_EQ(a.updates, std::vector<int>{3});
}

TEST_F(PlaceholderTest, BaseNameAttributeFollowsARename) {
  Placeholder placeholder;
  CMUnresolvedAttribute name{CMAttributeKey(95)};
  EXPECT_EQ(placeholder.getUnresolvedAttribute(name, CMAttributeKey(95)), 0);
  placeholder.setBaseObject(&a);
  // The name is changed directly on the base and the placeholder is not told, so the new value
  // shows that attribute 95 is worked out when it is asked for.
  a.name = "RENAMED";
  ASSERT_EQ(placeholder.getUnresolvedAttribute(name, CMAttributeKey(95)), 1);
  std::string value;
  name.getValue(value, 0);
  EXPECT_EQ(value, "RENAMED");
  EXPECT_EQ(name.getCount(), 1);
}

TEST_F(PlaceholderTest, WithoutABaseObjectAccessIsCheckedOnThePlaceholderItself) {
  sessions.setAccessChecking(true);
  Placeholder placeholder;
  // No session is active: the item's own check refuses, where allowing all would not.
  EXPECT_NE(placeholder.isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 0, nullptr,
                                             CMAuthorizationRequest::kGranularityItem, 1, nullptr),
            0u);
  placeholder.setBaseObject(&a);
  // The base's answer comes back as it is, first the refusal and then 0. There is still no session
  // at the end, so that 0 comes from the base and not from the placeholder's own check.
  a.accessAnswer = 0x4217CF;
  EXPECT_EQ(placeholder.isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 0, nullptr,
                                             CMAuthorizationRequest::kGranularityItem, 1, nullptr),
            0x4217CFu);
  a.accessAnswer = 0;
  EXPECT_EQ(placeholder.isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 0, nullptr,
                                             CMAuthorizationRequest::kGranularityItem, 1, nullptr),
            0u);
  EXPECT_EQ(directory.crossGroupLock().getExclusiveCount(), 0);
}

TEST_F(PlaceholderTest, DeletionLowersTheBaseObjectsCountOnlyOnSuccess) {
  struct Case {
    unsigned answer;
    int usersAfter;
    int committed;
    int backedOut;
  };
  // The first row makes the removal step fail: its code is returned, the user stays counted and
  // the work unit is backed out. In the second row it succeeds, so the count drops to 0 and the
  // work unit is committed.
  for (const Case& c : {Case{0x421234, 1, 0, 1}, Case{0, 0, 1, 0}}) {
    SCOPED_TRACE(c.answer);
    Placeholder placeholder;
    placeholder.setBaseObject(&a);
    // The store's counters run on across both rows, so each row compares differences.
    const int committedBefore = storeRole.workUnitsCommitted();
    const int backedOutBefore = storeRole.workUnitsBackedOut();
    placeholder.deleteAnswer = c.answer;
    EXPECT_EQ(placeholder.deleteFromConfig(0, nullptr, 0, nullptr), c.answer);
    EXPECT_EQ(placeholder.crossGroupHeld, 1);
    EXPECT_EQ(a.users, c.usersAfter);
    EXPECT_EQ(directory.crossGroupLock().getExclusiveCount(), 0);
    EXPECT_EQ(storeRole.workUnitsCommitted() - committedBefore, c.committed);
    EXPECT_EQ(storeRole.workUnitsBackedOut() - backedOutBefore, c.backedOut);
    // Both rows share a, so its count must be back at 0 before the next one. A successful deletion
    // has already lowered it; after a failed one the link is cleared by hand.
    if (c.answer == 0) continue;
    placeholder.setBaseObject(nullptr);
  }
}

TEST_F(PlaceholderTest, ADeletionWhoseCommitFailsIsReportedAsNotStored) {
  Placeholder placeholder;
  placeholder.deletesRecord = true;
  storeRole.records().setFailWrites(true);
  // The removal step itself answers 0 here, so the code returned comes from the failed commit.
  EXPECT_EQ(placeholder.deleteFromConfig(0, nullptr, 0, nullptr), 0x421777u);
  EXPECT_EQ(storeRole.workUnitsBackedOut(), 1);
  EXPECT_EQ(storeRole.workUnitsCommitted(), 0);
}

// A base object that keeps its users as every item does: a count (attribute 17) and the
// users' signatures (attribute 84), stored with it. One user is there from the start.
class CountedBase : public CMConfigItem {
 public:
  // Starts with a count of 1 and the one signature OTHER.USER. Linking a placeholder makes the
  // count 2, and deleting that placeholder must bring back exactly this state. Its handle, 4/3,
  // differs from those of a and b.
  CountedBase()
      : CMConfigItem(CMObjectType(CMObjectType::kResource), handleOf(4, 3), nullptr, nullptr,
                     "<17;0;1;1;><84;0;1;OTHER.USER;>", nullptr, 0) {}
  int canContainUseCount() const override { return 1; }
};

std::string attributeText(const CMConfigItem& item, short number) {
  const CMConfigItemAttributeSet& set = item.getAttributeSet();
  CMAttributeSetHold hold(set, kLockShared);
  const CMAttribute* attribute = set.findAttrKey(CMAttributeKey(number, 0));
  // The word "none" tells a missing attribute from one that is present without values, which gives
  // an empty string. Each value is followed by a semicolon, so a count of 2 reads "2;".
  if (attribute == nullptr) return "none";
  std::string values;
  for (int i = 0; i < attribute->getCount(); ++i) {
    std::string value;
    attribute->getValue(value, i);
    values += value + ";";
  }
  return values;
}

// The base object's count and users after a delete whose commit fails are those from
// before it, in memory as in the store; the delete that then commits lowers them.
TEST_F(PlaceholderTest, ADeletionWhoseCommitFailsLeavesTheBaseObjectsUsesAsTheyWere) {
  // Declared before the placeholder so that it is destroyed after it, and the placeholder's base
  // exists for as long as the placeholder does.
  CountedBase base;
  directory.registerItem(&base);
  Placeholder placeholder;
  placeholder.deletesRecord = true;
  placeholder.setBaseObject(&base);
  ASSERT_EQ(base.useCount(), 2);
  // The whole text is kept, so the comparison after the failed delete covers the order of the
  // signatures as well as their presence.
  const std::string users = attributeText(base, 84);
  ASSERT_NE(users.find(CMConfigItemSignature(placeholder).convertToAttributeValue()), std::string::npos) << users;

  storeRole.records().setFailWrites(true);
  EXPECT_EQ(placeholder.deleteFromConfig(0, nullptr, 0, nullptr), 0x421777u);
  EXPECT_EQ(storeRole.workUnitsBackedOut(), 1);
  EXPECT_EQ(base.useCount(), 2);
  EXPECT_EQ(attributeText(base, 17), "2;");
  EXPECT_EQ(attributeText(base, 84), users);

  storeRole.records().setFailWrites(false);
  // The same placeholder is deleted again: after the failure it is still linked to its base, so
  // this attempt can lower the count from 2 to 1 and remove its signature.
  EXPECT_EQ(placeholder.deleteFromConfig(0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(base.useCount(), 1);
  EXPECT_EQ(attributeText(base, 17), "1;");
  EXPECT_EQ(attributeText(base, 84), "OTHER.USER;");
}

}  // namespace placeholder_object_test
