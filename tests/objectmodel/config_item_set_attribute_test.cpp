#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/memory_manager.h"
#include "manager/config_work_unit.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_item.h"
#include "objectmodel/item_hold.h"
#include "tests/support/framework_thread.h"
#include "tests/support/named_test_item.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/test_ports.h"

namespace config_item_set_attribute_test {

using zebtest::NamedItem;

CMAttribute attributeOf(int key, std::vector<std::string> values) {
  CMAttribute attribute{CMAttributeKey(key)};
  for (const std::string& value : values) attribute.setValue(value.c_str());
  return attribute;
}

std::string valueOf(const CMAttributeSet& set, int key) {
  const CMAttribute* attribute = set.findAttrKey(CMAttributeKey(key));
  if (attribute == nullptr) return "<absent>";
  std::string value;
  attribute->getValue(value, 0);
  return value;
}

std::string storedText(const zebtest::TestRecordStore& store, const CMConfigItem& item) {
  const CMConfigItem* parent = item.getParent();
  auto record = store.record(parent ? parent->getHandle() : CMConfigHandle(), item.getHandle());
  if (!record) return "<no record>";
  return record->getAttributeString() ? record->getAttributeString() : "<no text>";
}

constexpr int kLogType = 4;

class SetAttributeTest : public ::testing::Test {
 protected:
  SetAttributeTest() {
    sessions.setActiveSessionUserId("alice");
    root = std::make_unique<NamedItem>(1, 1, nullptr, nullptr, nullptr, "ROOT");
    item = new NamedItem(4, 2, root.get(), nullptr, "<5;0;1;old;>", "Q1");
    // The item's record is stored as it is now.
    storeRole.records().put(root->getHandle(), item->getHandle(), "<5;0;1;old;>");
    item->setInDatabase(1);
  }

  zebtest::ScopedTimeZone zone{"UTC"};
  zebtest::ScopedItemClock clock{
      CMTime(std::chrono::year_month_day{std::chrono::year(2026), std::chrono::month(12), std::chrono::day(13)}, 8,
             5, 9, CMTime::Zone::kUtc)};
  zebtest::TestPorts configuration;
  zebtest::FakeStore& storeRole = configuration.buildStore();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  std::unique_ptr<NamedItem> root;
  NamedItem* item = nullptr;  // owned by root
};

TEST_F(SetAttributeTest, RoadOfOneChange) {
  CMAttribute resolved;
  ASSERT_EQ(item->getResolvedAttribute(resolved, 5), 1);
  ASSERT_NE(item->resolvedCache(), nullptr);
  const long versionBefore = item->getVersionNumber();

  EXPECT_EQ(item->setAttribute(attributeOf(5, {"new"}), 0, kLogType, nullptr), 0u);
  EXPECT_EQ(item->isAttributesChanged(), 1);
  EXPECT_EQ(storeRole.records().batchCount(), 0);  // nothing written before the update ends
  ASSERT_NE(item->originalAttributes(), nullptr);
  EXPECT_EQ(valueOf(*item->originalAttributes(), 5), "old");

  EXPECT_EQ(item->setAttribute(attributeOf(4096 + 5, {"x"}), 1, kLogType, nullptr), 0u);

  // One batch: the record updated, one settings-change audit record for the update.
  EXPECT_EQ(storeRole.records().batchCount(), 1);
  ASSERT_EQ(storeRole.records().appliedWrites().size(), 1u);
  EXPECT_EQ(storeRole.records().appliedWrites()[0].getKind(), CMDeferredUpdate::kUpdate);
  EXPECT_EQ(storedText(storeRole.records(), *item),
            "<5;0;1;new;><5;1;1;x;><90;0;1;2026,347,8,5,9;><91;0;1;alice;>");
  auto record = storeRole.records().record(root->getHandle(), item->getHandle());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->getName(), "Q1");
  EXPECT_EQ(record->getObjectType().getType(), 4);

  ASSERT_EQ(storeRole.records().auditRecords().size(), 1u);
  const auto* audit = dynamic_cast<const CMSettingsChangeAuditLogRecord*>(
      storeRole.records().auditRecords()[0].get());
  ASSERT_NE(audit, nullptr);
  EXPECT_EQ(audit->getAction(), kLogType);
  EXPECT_STREQ(audit->getObjName(), "Q1");
  EXPECT_STREQ(audit->getUserId(), "alice");
  CMAttributeSet details;
  audit->getDetailAttributes(details);
  EXPECT_EQ(valueOf(details, 167), "<5;0;1;old;>");
  EXPECT_EQ(valueOf(details, 168), "<5;0;1;new;><5;1;1;x;>");

  EXPECT_EQ(item->isAttributesChanged(), 0);
  EXPECT_EQ(item->isInDatabase(), 1);
  EXPECT_EQ(item->resolvedCache(), nullptr);
  EXPECT_EQ(item->originalAttributes(), nullptr);
  EXPECT_EQ(item->getVersionNumber(), versionBefore + 1);
  EXPECT_EQ(item->getTimeLastModified(), clock.now());
  EXPECT_EQ(storeRole.currentWorkUnit()->getLevel(), 0);
}

// Every store stamps the record with the clock's second in the zone of the moment, also
// when many stores share a second and when the second, the minute, the day or the zone
// changes between two of them.
TEST_F(SetAttributeTest, EachStoreIsStampedWithItsOwnSecondInTheZoneOfTheMoment) {
  struct Step {
    CMTime::Seconds advance;
    const char* zone;  // null: the fixture's UTC
    const char* stamp;
  } steps[] = {
      {0, nullptr, "2026,347,8,5,9"},
      {0, nullptr, "2026,347,8,5,9"},
      {50, nullptr, "2026,347,8,5,59"},
      {1, nullptr, "2026,347,8,6,0"},
      {57240, nullptr, "2026,348,0,0,0"},
      {0, "JST-9", "2026,348,9,0,0"},
      {0, nullptr, "2026,348,0,0,0"},
  };
  int change = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.stamp);
    clock.advance(step.advance);
    std::optional<zebtest::ScopedTimeZone> zone;
    if (step.zone != nullptr) zone.emplace(step.zone);
    ASSERT_EQ(item->setAttribute(attributeOf(5, {"v" + std::to_string(++change)}), 1, kLogType, nullptr), 0u);
    const std::string stored = storedText(storeRole.records(), *item);
    EXPECT_NE(stored.find(std::string("<90;0;1;") + step.stamp + ";>"), std::string::npos) << stored;
  }
}

// A store stamps its time, and its user when there is one, and gives back every hold of
// the attribute set it took for them: the set's lock is free afterwards. The user stamp
// follows the session's user from one store of the thread to the next.
TEST_F(SetAttributeTest, AStoreStampsAndLeavesTheAttributeSetFree) {
  struct Case {
    const char* user;
    const char* userStamp;  // none: no user stamp stored
  };
  for (const Case& c : {Case{"", nullptr}, Case{"alice", "<91;0;1;alice;>"}, Case{"bob", "<91;0;1;bob;>"},
                        Case{"alice", "<91;0;1;alice;>"}}) {
    SCOPED_TRACE(c.user);
    sessions.setActiveSessionUserId(c.user);
    ASSERT_EQ(item->setAttribute(attributeOf(5, {std::string("by ") + c.user}), 1, 0, nullptr), 0u);
    const std::string stored = storedText(storeRole.records(), *item);
    EXPECT_NE(stored.find("<90;0;1;2026,347,8,5,9;>"), std::string::npos) << stored;
    if (c.userStamp == nullptr) {
      EXPECT_EQ(stored.find("<91;"), std::string::npos) << stored;
    } else {
      EXPECT_NE(stored.find(c.userStamp), std::string::npos) << stored;
    }
    const CMConfigMgrLock& lock = item->getAttributeSet().getLock();
    EXPECT_EQ(lock.getExclusiveOwner(), 0u);
    EXPECT_EQ(lock.getExclusiveCount(), 0);
    EXPECT_EQ(lock.getSharedHolderCount(), 0);
  }
}

// Whichever way a change goes (a plain value, a name, a prototype, the parameters, a
// refusal, nothing to change), it gives back the hold of the attribute set it took.
TEST_F(SetAttributeTest, EveryKindOfChangeLeavesTheAttributeSetFree) {
  NamedItem prototype(12, 9, nullptr, nullptr, nullptr, "P1");
  directory.addModel("P1", 12, 0, &prototype);
  struct Case {
    const char* what;
    CMAttribute attribute;
    unsigned renameRefusal;
    unsigned expected;
  };
  const Case cases[] = {
      {"plain value", attributeOf(5, {"v"}), 0, 0},
      {"same plain value", attributeOf(5, {"v"}), 0, 0},
      {"name", attributeOf(2, {"N1"}), 0, 0},
      {"refused name", attributeOf(2, {"N2"}), 0x4217D0, 0x4217D0},
      {"prototype", attributeOf(12, {"P1"}), 0, 0},
      {"unknown prototype", attributeOf(12, {"NOPE"}), 0, 0x4217A0},
      {"parameters", attributeOf(1, {"A=one"}), 0, 0},
      {"no key", attributeOf(0, {"x"}), 0, 0},
  };
  const CMConfigMgrLock& lock = item->getAttributeSet().getLock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    item->renameRefusal = c.renameRefusal;
    EXPECT_EQ(item->setAttribute(c.attribute, 0, kLogType, nullptr), c.expected);
    EXPECT_EQ(lock.getExclusiveOwner(), 0u);
    EXPECT_EQ(lock.getExclusiveCount(), 0);
    EXPECT_EQ(lock.getSharedHolderCount(), 0);
  }
  item->renameRefusal = 0;
  EXPECT_EQ(item->setAttribute(CMAttribute(CMAttributeKey(0)), 1, kLogType, nullptr), 0x4217D0u);
  const std::string text = storedText(storeRole.records(), *item);
  EXPECT_NE(text.find("<5;0;1;v;>"), std::string::npos) << text;
  EXPECT_NE(text.find("<2;0;1;N1;>"), std::string::npos) << text;
  EXPECT_NE(text.find("<1;0;1;A=one;>"), std::string::npos) << text;
  EXPECT_EQ(lock.getExclusiveCount(), 0);
}

// The change finds and inserts its value, and the store reads the text, through the hold
// the change took: a set released while idle is read back by that hold first, and the
// record stored holds the values read back beside the change, each key once.
TEST_F(SetAttributeTest, AChangeOfAReleasedSetStoresTheValuesReadBack) {
  storeRole.records().put(root->getHandle(), item->getHandle(), "<5;0;1;old;><6;0;1;kept;>");
  CMConfigItemAttributeSet& set = item->getAttributeSet();
  ASSERT_EQ(set.freeStorage(set.getLastLoaded() + 601, 600), 1);
  ASSERT_EQ(set.entries(), 0u);
  EXPECT_EQ(item->setAttribute(attributeOf(5, {"new"}), 0, 0, nullptr), 0u);
  EXPECT_EQ(item->setAttribute(attributeOf(7, {"added"}), 1, 0, nullptr), 0u);
  const std::string stored = storedText(storeRole.records(), *item);
  EXPECT_EQ(stored.rfind("<5;0;1;new;><6;0;1;kept;><7;0;1;added;>", 0), 0u) << stored;
  EXPECT_EQ(stored.find("old"), std::string::npos) << stored;
  EXPECT_EQ(valueOf(set, 6), "kept");
  EXPECT_EQ(set.getLock().getExclusiveCount(), 0);
}

TEST_F(SetAttributeTest, SameValueChangesNothingButStillEndsTheUpdate) {
  const CMAttribute same = attributeOf(5, {"old"});
  const CMAttribute* held = item->getAttributeSet().findAttrKey(CMAttributeKey(5));
  ASSERT_NE(held, nullptr);
  // The same value as an attribute of its own, and as the very attribute the item holds.
  for (const CMAttribute* given : {&same, held}) {
    SCOPED_TRACE(given == held ? "the held attribute" : "an equal attribute");
    const long versionBefore = item->getVersionNumber();
    const std::size_t storageBefore = CMMemoryManager::currentAllocation();
    EXPECT_EQ(item->setAttribute(*given, 1, kLogType, nullptr), 0u);
    EXPECT_EQ(item->isAttributesChanged(), 0);
    EXPECT_EQ(storeRole.records().batchCount(), 0);
    EXPECT_TRUE(storeRole.records().auditRecords().empty());
    EXPECT_EQ(item->getVersionNumber(), versionBefore + 1);
    EXPECT_EQ(valueOf(item->getAttributeSet(), 5), "old");
    // The values kept for the update (those before it, those to audit) went with its end.
    EXPECT_EQ(item->originalAttributes(), nullptr);
    EXPECT_EQ(CMMemoryManager::currentAllocation(), storageBefore);
  }
}

TEST_F(SetAttributeTest, AuditRecordOnlyForAuditedAttributesAndWhenAuditing) {
  struct Case {
    const char* name;
    int key;
    int logType;
    bool auditLog;
    std::size_t records;
  };
  const Case cases[] = {
      {"application attribute", 4096 + 7, kLogType, true, 1},
      {"not-audited framework attribute 82", 82, kLogType, true, 0},
      {"log type 0", 6, 0, true, 0},
      {"no audit log", 6, kLogType, false, 0},
  };
  std::size_t expected = 0;
  int value = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storeRole.setAuditLogActive(c.auditLog);
    EXPECT_EQ(item->setAttribute(attributeOf(c.key, {std::to_string(++value)}), 1, c.logType, nullptr), 0u);
    expected += c.records;
    EXPECT_EQ(storeRole.records().auditRecords().size(), expected);
  }
}

TEST_F(SetAttributeTest, RepeatedChangeOfOneAttributeKeepsOneOldAndOneNewValue) {
  item->setAttribute(attributeOf(5, {"mid"}), 0, kLogType, nullptr);
  item->setAttribute(attributeOf(5, {"last"}), 1, kLogType, nullptr);
  ASSERT_EQ(storeRole.records().auditRecords().size(), 1u);
  CMAttributeSet details;
  storeRole.records().auditRecords()[0]->getDetailAttributes(details);
  EXPECT_EQ(valueOf(details, 167), "<5;0;1;old;>");
  EXPECT_EQ(valueOf(details, 168), "<5;0;1;last;>");
}

TEST_F(SetAttributeTest, FailedStoreKeepsTheChangeDueAndIsRetried) {
  storeRole.records().failBatch(1);
  const long versionBefore = item->getVersionNumber();
  EXPECT_EQ(item->setAttribute(attributeOf(5, {"new"}), 1, kLogType, nullptr), 0x421777u);
  EXPECT_EQ(storedText(storeRole.records(), *item), "<5;0;1;old;>");
  EXPECT_TRUE(storeRole.records().auditRecords().empty());  // backed out with the write
  EXPECT_EQ(item->isAttributesChanged(), 1);
  ASSERT_NE(item->originalAttributes(), nullptr);
  EXPECT_EQ(valueOf(*item->originalAttributes(), 5), "old");
  EXPECT_EQ(item->getVersionNumber(), versionBefore + 1);
  EXPECT_EQ(storeRole.currentWorkUnit()->getLevel(), 0);
  EXPECT_TRUE(storeRole.currentWorkUnit()->getPendingWrites().empty());

  // The next store writes what memory holds.
  EXPECT_EQ(item->updateDataBase(0), 1);
  EXPECT_EQ(storedText(storeRole.records(), *item).rfind("<5;0;1;new;>", 0), 0u);
  EXPECT_EQ(item->isAttributesChanged(), 0);
  EXPECT_EQ(item->originalAttributes(), nullptr);
}

TEST_F(SetAttributeTest, BackOutAtAnOuterLevelMakesANewItemInsertAgain) {
  auto* fresh = new NamedItem(4, 3, root.get(), nullptr, nullptr, "NEW");
  storeRole.getWorkUnit();  // a caller's outer level
  EXPECT_EQ(fresh->setAttribute(attributeOf(5, {"v"}), 1, 0, nullptr), 0u);
  EXPECT_EQ(fresh->isInDatabase(), 1);
  EXPECT_EQ(storeRole.doneWithWorkUnit(0), 0);  // the caller backs out
  EXPECT_EQ(storeRole.records().batchCount(), 0);
  EXPECT_EQ(fresh->isInDatabase(), 0);
  EXPECT_EQ(fresh->isAttributesChanged(), 1);
  // An update of the missing record would fail in the store; the retry inserts.
  EXPECT_EQ(fresh->updateDataBase(0), 1);
  ASSERT_EQ(storeRole.records().appliedWrites().size(), 1u);
  EXPECT_EQ(storeRole.records().appliedWrites()[0].getKind(), CMDeferredUpdate::kInsert);
}

TEST_F(SetAttributeTest, BackOutAtAnOuterLevelGivesAStoredItemItsValuesBeforeBack) {
  storeRole.getWorkUnit();  // a caller's outer level
  EXPECT_EQ(item->setAttribute(attributeOf(5, {"new"}), 1, kLogType, nullptr), 0u);
  EXPECT_EQ(item->isAttributesChanged(), 0);
  EXPECT_EQ(item->originalAttributes(), nullptr);
  EXPECT_EQ(storeRole.doneWithWorkUnit(0), 0);  // the caller backs out
  EXPECT_EQ(storedText(storeRole.records(), *item), "<5;0;1;old;>");
  EXPECT_EQ(item->isInDatabase(), 1);
  EXPECT_EQ(item->isAttributesChanged(), 1);
  ASSERT_NE(item->originalAttributes(), nullptr);
  EXPECT_EQ(valueOf(*item->originalAttributes(), 5), "old");
  // The retry updates the stored record.
  EXPECT_EQ(item->updateDataBase(0), 1);
  ASSERT_EQ(storeRole.records().appliedWrites().size(), 1u);
  EXPECT_EQ(storeRole.records().appliedWrites()[0].getKind(), CMDeferredUpdate::kUpdate);
}

TEST_F(SetAttributeTest, RefusingWorkUnitGivesStoreFailure) {
  storeRole.setStoppingOnError(true);
  EXPECT_EQ(item->setAttribute(attributeOf(5, {"new"}), 1, 0, nullptr), 0x421777u);
  EXPECT_EQ(item->isAttributesChanged(), 1);
  EXPECT_EQ(storeRole.records().batchCount(), 0);
}

TEST_F(SetAttributeTest, SeriesAnswersItsFirstRefusal) {
  NamedItem prototype(12, 9, nullptr, nullptr, nullptr, "P1");
  directory.addModel("P1", 12, 0, &prototype);
  struct Case {
    const char* name;
    unsigned renameRefusal;
    unsigned basedOnRefusal;
    std::vector<CMAttribute> series;
    unsigned expected;
  };
  const std::vector<Case> cases = {
      {"rename refused", 0x4217D0, 0, {attributeOf(2, {"OTHER"}), attributeOf(5, {"a"})}, 0x4217D0},
      {"unknown prototype", 0, 0, {attributeOf(12, {"NOPE"}), attributeOf(5, {"b"})}, 0x4217A0},
      {"prototype refused", 0, 0x421790, {attributeOf(12, {"P1"}), attributeOf(5, {"c"})}, 0x421790},
      {"all accepted", 0, 0, {attributeOf(12, {"P1"}), attributeOf(5, {"d"})}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    item->renameRefusal = c.renameRefusal;
    item->basedOnRefusal = c.basedOnRefusal;
    const int batches = storeRole.records().batchCount();
    for (std::size_t i = 0; i < c.series.size(); ++i) {
      const int last = i + 1 == c.series.size() ? 1 : 0;
      const unsigned rc = item->setAttribute(c.series[i], last, 0, nullptr);
      if (last) {
        EXPECT_EQ(rc, c.expected);
      }
    }
    // The rest of the series is still stored.
    EXPECT_EQ(storeRole.records().batchCount(), batches + 1);
  }
  EXPECT_EQ(item->getBasedOn(0), &prototype);
  // The refused rename left the name attribute alone; attribute 12 is never stored.
  const std::string text = storedText(storeRole.records(), *item);
  EXPECT_EQ(text.find("<2;0;"), std::string::npos) << text;
  EXPECT_EQ(text.find("<12;0;"), std::string::npos) << text;
}

TEST_F(SetAttributeTest, NameIsMadeUniqueAndSaved) {
  item->uniqueName = "Q1(2)";
  EXPECT_EQ(item->setAttribute(attributeOf(2, {"Q1"}), 0, 0, nullptr), 0u);
  EXPECT_EQ(item->getSavedNameState(), 0);
  EXPECT_EQ(item->setAttribute(attributeOf(5, {"n"}), 1, 0, nullptr), 0u);
  EXPECT_NE(storedText(storeRole.records(), *item).find("<2;0;1;Q1(2);>"), std::string::npos);
  EXPECT_EQ(item->getSavedNameState(), 2);  // dropped with the cache when the update ends
  item->uniqueName.clear();
  EXPECT_EQ(item->setAttribute(attributeOf(2, {"&QM.Q"}), 0, 0, nullptr), 0u);
  EXPECT_EQ(item->getSavedNameState(), 2);  // a symbolic name must be resolved
  EXPECT_NE(item->getAttributeSet().findAttrKey(CMAttributeKey(2)), nullptr);
}

// Making a name unique and allowing the rename read other items (under their own locks):
// the item's attribute set is not held meanwhile, and the name then changes under one hold.
TEST_F(SetAttributeTest, ANameIsCheckedWithTheAttributeSetFree) {
  class CheckingItem : public NamedItem {
   public:
    using NamedItem::NamedItem;
    std::vector<int> heldAtChecks;
    std::string generateUniqueName(const std::string& wanted) const override {
      const_cast<CheckingItem*>(this)->heldAtChecks.push_back(getAttributeSet().getLock().getExclusiveCount());
      return NamedItem::generateUniqueName(wanted);
    }
    unsigned okToRename(const std::string& wanted, CMSubstitutionText* text) override {
      heldAtChecks.push_back(getAttributeSet().getLock().getExclusiveCount());
      return NamedItem::okToRename(wanted, text);
    }
  };
  auto* checked = new CheckingItem(4, 7, root.get(), nullptr, "<2;0;1;OLD;>", "OLD");  // owned by root
  checked->uniqueName = "NEW(2)";
  EXPECT_EQ(checked->setAttribute(attributeOf(2, {"NEW"}), 1, kLogType, nullptr), 0u);
  EXPECT_EQ(checked->heldAtChecks, (std::vector<int>{0, 0}));
  EXPECT_EQ(valueOf(checked->getAttributeSet(), 2), "NEW(2)");
  EXPECT_NE(storedText(storeRole.records(), *checked).find("<2;0;1;NEW(2);>"), std::string::npos);
  // A refused rename changes nothing.
  checked->renameRefusal = 0x4217D0;
  EXPECT_EQ(checked->setAttribute(attributeOf(2, {"OTHER"}), 1, kLogType, nullptr), 0x4217D0u);
  EXPECT_EQ(valueOf(checked->getAttributeSet(), 2), "NEW(2)");
}

TEST_F(SetAttributeTest, SymbolicParametersDropDescendantCaches) {
  auto* child = new NamedItem(4, 5, item, nullptr, "<6;0;1;&A;>", "C");
  auto* grandchild = new NamedItem(4, 6, child, nullptr, "<7;0;1;&A;>", "G");
  CMAttribute out;
  ASSERT_EQ(grandchild->getResolvedAttribute(out, 7), 1);
  ASSERT_EQ(child->getResolvedAttribute(out, 6), 1);
  ASSERT_NE(grandchild->resolvedCache(), nullptr);

  EXPECT_EQ(item->setAttribute(attributeOf(1, {"A=one"}), 1, 0, nullptr), 0u);
  ASSERT_NE(item->getSymParms().findSymbolName("A"), nullptr);
  EXPECT_STREQ(item->getSymParms().findSymbolName("A")->getValue(), "one");
  EXPECT_EQ(child->resolvedCache(), nullptr);
  EXPECT_EQ(grandchild->resolvedCache(), nullptr);
  EXPECT_EQ(item->childAttributesInvalid(), 0);
  ASSERT_EQ(grandchild->getResolvedAttribute(out, 7), 1);
  std::string value;
  out.getValue(value, 0);
  EXPECT_EQ(value, "one");
}

TEST_F(SetAttributeTest, ValidationAddsDefinitionErrors) {
  struct Case {
    int key;
    std::vector<std::string> values;
    std::size_t errors;
  };
  const Case cases[] = {
      {82, {"3"}, 1}, {82, {"1"}, 0}, {82, {"2"}, 0}, {10, {"1", "5"}, 1}, {10, {"2", "1"}, 0}, {5, {"3"}, 0},
      {4096 + 82, {"3"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    CMDefErrorSet errors;
    item->validateAttribute(attributeOf(c.key, c.values), errors);
    ASSERT_EQ(errors.entries(), c.errors);
    if (c.errors == 1) {
      const auto* error = dynamic_cast<const CMDefError*>(errors.at(0));
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->getErrorType(), 0x421839u);
      EXPECT_EQ(error->getHandle(), item->getHandle());
    }
  }
  // Without a set, the item's resolved attributes are checked.
  item->setAttribute(attributeOf(82, {"7"}), 1, 0, nullptr);
  CMDefErrorSet errors;
  item->validateAttributes(errors, nullptr);
  EXPECT_EQ(errors.entries(), 1u);
}

TEST_F(SetAttributeTest, AuditClassesOfFrameworkAttributes) {
  const std::vector<int> notAudited = {9,  10, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                       30, 41, 42, 43, 44, 47, 50, 51, 52, 53, 54, 55, 56, 58, 59, 62, 63,
                                       64, 65, 68, 82, 83, 84, 87, 88};
  for (int number = 1; number <= 200; ++number) {
    SCOPED_TRACE(number);
    const bool audited = std::find(notAudited.begin(), notAudited.end(), number) == notAudited.end();
    const CMAttribute framework{CMAttributeKey(number, 0)};
    const CMAttribute application{CMAttributeKey(number, 1)};
    EXPECT_EQ(item->shouldAttributeChangeBeAudited(&framework, nullptr), audited ? 1 : 0);
    EXPECT_EQ(item->shouldAttributeChangeBeAudited(&application, nullptr), 1);
  }
}

TEST_F(SetAttributeTest, LastModifyingUserIsCutToTheBuffer) {
  sessions.setActiveSessionUserId("administrator");
  item->setAttribute(attributeOf(5, {"new"}), 1, 0, nullptr);
  char buffer[5];
  item->getLastModifyingUser(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "admi");
  // Read lazily from attribute 91 by an item that did not make the change.
  NamedItem reader(4, 8, nullptr, nullptr, "<91;0;1;bob;><90;0;1;2026,347,8,5,9;>", "R");
  char full[32];
  reader.getLastModifyingUser(full, sizeof full);
  EXPECT_STREQ(full, "bob");
  EXPECT_EQ(reader.getTimeLastModified(), clock.now());
}

TEST_F(SetAttributeTest, CopiedAttributesFollowTheCopyRules) {
  NamedItem source(4, 10, nullptr, nullptr,
                   "<17;0;1;5;><84;0;1;SIG1;><82;0;1;1;><88;0;1;alt.host;><5;0;1;v;>", "S");
  auto* target = new NamedItem(4, 11, root.get(), nullptr, nullptr, "T");
  source.copyAttributeSet(*target);
  const CMConfigItemAttributeSet& copied = target->getAttributeSet();
  EXPECT_EQ(valueOf(copied, 17), "0");
  ASSERT_NE(copied.findAttrKey(CMAttributeKey(84)), nullptr);
  EXPECT_EQ(copied.findAttrKey(CMAttributeKey(84))->getCount(), 0);
  EXPECT_EQ(valueOf(copied, 82), "2");
  EXPECT_EQ(valueOf(copied, 88), "<absent>");
  EXPECT_EQ(valueOf(copied, 5), "v");
  // The target's update was ended: it is stored as a new record.
  EXPECT_EQ(target->isInDatabase(), 1);
  ASSERT_EQ(storeRole.records().appliedWrites().size(), 1u);
  EXPECT_EQ(storeRole.records().appliedWrites()[0].getKind(), CMDeferredUpdate::kInsert);
}

TEST_F(SetAttributeTest, ReplaceAttributesRebuildsSymbolsWithoutMarkingAChange) {
  item->replaceAttributes("<1;0;1;Z=9;><5;0;1;r;>");
  EXPECT_EQ(item->isAttributesChanged(), 0);
  EXPECT_EQ(valueOf(item->getAttributeSet(), 5), "r");
  ASSERT_EQ(item->getSymParms().entries(), 1u);
  EXPECT_STREQ(item->getSymParms()[0]->getName(), "Z");
  const int length = item->getAttributeStringLength();
  std::vector<char> text(static_cast<std::size_t>(length));
  item->getAttributeString(text.data(), length);
  EXPECT_STREQ(text.data(), "<1;0;1;Z=9;><5;0;1;r;>");
}

// An item with a lock of its own that tells when a change of one of its attributes is
// being recorded: the attribute set's lock is held then.
class RecordingItem : public NamedItem {
 public:
  RecordingItem(CMConfigItem* parent, const char* text) : NamedItem(4, 3, parent, nullptr, text, "Q2") {
    createLock("RecordingItem", 3);
  }
  std::latch* recording = nullptr;

  int shouldAttributeChangeBeAudited(const CMAttribute* oldValue, const CMAttribute* newValue) const override {
    if (recording != nullptr) recording->count_down();
    return NamedItem::shouldAttributeChangeBeAudited(oldValue, newValue);
  }
};

// A store holds the item's lock and then reads the attributes; a change of attribute 1
// holds the attribute set's lock while it records the change. The change must not wait
// for the item's lock under the set's lock, or the two wait for each other.
TEST_F(SetAttributeTest, AChangeOfTheParametersAndAStoreOfTheItemBothEnd) {
  auto* changing = new RecordingItem(root.get(), "<1;0;1;A=one;>");  // owned by root
  std::latch storeHoldsItem(1);
  std::latch changeHoldsAttributes(1);
  changing->recording = &changeHoldsAttributes;
  std::atomic<int> stored{-1};
  std::atomic<unsigned> changed{~0u};
  {
    zebtest::FrameworkThread store(
        [&] {
          CMItemHold hold(*changing, kLockExclusive);
          storeHoldsItem.count_down();
          changeHoldsAttributes.wait();
          changing->setAttributesChanged(1);
          stored = changing->updateDataBase(1);
        },
        zebtest::FrameworkThread::Kind::kConfigMgr);
    zebtest::FrameworkThread change(
        [&] {
          storeHoldsItem.wait();
          changed = changing->setAttribute(attributeOf(1, {"A=two"}), 0, kLogType, nullptr);
        },
        zebtest::FrameworkThread::Kind::kConfigMgr);
  }
  EXPECT_EQ(stored.load(), 1);
  EXPECT_EQ(changed.load(), 0u);
  ASSERT_NE(changing->getSymParms().findSymbolName("A"), nullptr);
  EXPECT_STREQ(changing->getSymParms().findSymbolName("A")->getValue(), "two");
}

// A change made while a store of the item is being committed, after that store read the
// attributes, is not in the record it writes: it stays due, and the change's own store
// writes it.
TEST_F(SetAttributeTest, AChangeDuringAnotherStoreIsWrittenByItsOwn) {
  ASSERT_EQ(item->setAttribute(attributeOf(5, {"first"}), 0, 0, nullptr), 0u);
  std::latch storeCommits(1);
  std::latch changed(1);
  std::atomic<bool> held{false};
  // The first commit waits until the other thread has made its change.
  storeRole.records().setBeforeApply([&] {
    if (held.exchange(true)) return;
    storeCommits.count_down();
    changed.wait();
  });
  std::atomic<int> stored{-1};
  {
    zebtest::FrameworkThread store([&] { stored = item->updateDataBase(0); },
                                   zebtest::FrameworkThread::Kind::kConfigMgr);
    zebtest::FrameworkThread change(
        [&] {
          storeCommits.wait();
          EXPECT_EQ(item->setAttribute(attributeOf(4096 + 5, {"second"}), 0, 0, nullptr), 0u);
          changed.count_down();
        },
        zebtest::FrameworkThread::Kind::kConfigMgr);
  }
  ASSERT_EQ(stored.load(), 1);
  EXPECT_EQ(valueOf(CMAttributeSet(storedText(storeRole.records(), *item).c_str(), 1), 5), "first");
  EXPECT_EQ(valueOf(CMAttributeSet(storedText(storeRole.records(), *item).c_str(), 1), 4096 + 5), "<absent>");
  EXPECT_EQ(item->isAttributesChanged(), 1);
  ASSERT_EQ(item->updateDataBase(0), 1);
  EXPECT_EQ(valueOf(CMAttributeSet(storedText(storeRole.records(), *item).c_str(), 1), 4096 + 5), "second");
  EXPECT_EQ(storeRole.records().batchCount(), 2);
}

// An item's parent that carries its own lock, as the items that hold others do: the lock
// guards the item's own fields while sessions change it at once.
class LockedParent : public NamedItem {
 public:
  LockedParent() : NamedItem(2, 7, nullptr, nullptr, nullptr, "LOCKED") { createLock("LockedParent", 3); }
};

// Sessions that change one item at once, none of them holding its lock across a series,
// share the change it keeps until a series ends: the end of each series takes the values
// to audit out of the item, so no session reads them while another's end frees them and
// no value is audited twice. (A value another session's store wrote before its own
// series ended leaves its own unit nothing to commit, so whether it is audited is up to
// that order: the property table keeps a client's series whole under the item's lock.)
// Each session sets a key of its own, which ends with its last value.
TEST_F(SetAttributeTest, SeriesOfManySessionsOnOneItemAuditNoValueTwice) {
  LockedParent parent;
  auto* item = new NamedItem(4, 3, &parent, nullptr, "<5;0;1;old;>", "Q2");  // owned by parent
  storeRole.records().put(parent.getHandle(), item->getHandle(), "<5;0;1;old;>");
  item->setInDatabase(1);
  constexpr int kSessions = 6;
  constexpr int kRounds = 40;
  auto keyOf = [](int session) { return 4096 + 10 + session; };
  auto valueAt = [](int session, int round) { return "S" + std::to_string(session) + ".R" + std::to_string(round); };
  std::latch start(kSessions);
  {
    std::vector<std::unique_ptr<zebtest::FrameworkThread>> sessions;
    for (int s = 0; s < kSessions; ++s) {
      sessions.push_back(std::make_unique<zebtest::FrameworkThread>(
          [&, s] {
            start.arrive_and_wait();
            for (int r = 0; r < kRounds; ++r) {
              EXPECT_EQ(item->setAttribute(attributeOf(keyOf(s), {valueAt(s, r)}), 1, kLogType, nullptr), 0u);
            }
          },
          zebtest::FrameworkThread::Kind::kConfigMgr));
    }
  }
  std::set<std::pair<int, std::string>> written;
  for (int s = 0; s < kSessions; ++s) {
    for (int r = 0; r < kRounds; ++r) written.emplace(keyOf(s), valueAt(s, r));
  }
  std::set<std::pair<int, std::string>> audited;
  ASSERT_FALSE(storeRole.records().auditRecords().empty());
  for (const auto& record : storeRole.records().auditRecords()) {
    const auto* settings = dynamic_cast<const CMSettingsChangeAuditLogRecord*>(record.get());
    ASSERT_NE(settings, nullptr);
    CMAttributeSet values;
    settings->getNewAttributes(values);
    CMAttributeSetIterator it(values, kLockShared);
    while (const CMAttribute* value = it.getNext()) {
      std::string text;
      value->getValue(text, 0);
      const std::pair<int, std::string> change(value->getFullAttrKey().getFullAttrKey(), text);
      EXPECT_EQ(written.count(change), 1u) << change.first << " " << change.second;
      EXPECT_TRUE(audited.insert(change).second) << "audited twice: " << change.first << " " << change.second;
    }
  }
  for (int s = 0; s < kSessions; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(valueOf(item->getAttributeSet(), keyOf(s)), valueAt(s, kRounds - 1));
  }
}
}  // namespace config_item_set_attribute_test
