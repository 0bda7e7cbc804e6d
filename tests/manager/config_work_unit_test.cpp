#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "manager/config_work_unit.h"
#include "objectmodel/audit_log_record.h"
#include "tests/support/test_configuration.h"

namespace {

CMReturnedDataRecord recordOf(unsigned long id, const char* text) {
  return CMReturnedDataRecord(CMDataBaseKey(CMConfigHandle(), CMConfigHandle::createPermanentHandle(4, id)),
                              CMRecordData(CMObjectType(4), CMConfigHandle(), CMResourceType(0), text, 0, "N"));
}

using Kind = CMDeferredUpdate::_Kind;

TEST(ConfigWorkUnit, WritesOfOneRecordAreMerged) {
  struct Case {
    const char* name;
    std::vector<Kind> writes;
    std::optional<Kind> queued;
  };
  const Case cases[] = {
      {"insert then update", {Kind::kInsert, Kind::kUpdate}, Kind::kInsert},
      {"insert then delete", {Kind::kInsert, Kind::kDelete}, std::nullopt},
      {"update then update", {Kind::kUpdate, Kind::kUpdate}, Kind::kUpdate},
      {"update then delete", {Kind::kUpdate, Kind::kDelete}, Kind::kDelete},
      {"delete then insert", {Kind::kDelete, Kind::kInsert}, Kind::kUpdate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMConfigWorkUnit unit;
    unit.enterLevel();
    int n = 0;
    for (Kind kind : c.writes) {
      const CMReturnedDataRecord record = recordOf(1, std::to_string(++n).c_str());
      const int queued = kind == Kind::kInsert ? unit.insert(record)
                         : kind == Kind::kUpdate ? unit.update(record)
                                                 : unit.Delete(record);
      EXPECT_EQ(queued, 1);
    }
    unit.update(recordOf(2, "other"));  // another record is never merged
    ASSERT_EQ(unit.getPendingWrites().size(), c.queued ? 2u : 1u);
    if (c.queued) {
      EXPECT_EQ(unit.getPendingWrites()[0].getKind(), *c.queued);
      EXPECT_STREQ(unit.getPendingWrites()[0].getRecord().getData().getAttributeString(),
                   std::to_string(n).c_str());
    }
  }
}

// A record's own assignment keeps the target's name; the queued write must still carry
// the name of the latest write, also after an earlier write left the queue.
TEST(ConfigWorkUnit, QueuedWritesCarryTheLatestName) {
  auto named = [](unsigned long id, const char* name) {
    return CMReturnedDataRecord(CMDataBaseKey(CMConfigHandle(), CMConfigHandle::createPermanentHandle(4, id)),
                                CMRecordData(CMObjectType(4), CMConfigHandle(), CMResourceType(0), "", 0, name));
  };
  CMConfigWorkUnit unit;
  unit.enterLevel();
  ASSERT_EQ(unit.insert(named(1, "FIRST")), 1);
  ASSERT_EQ(unit.insert(named(2, "SECOND")), 1);
  ASSERT_EQ(unit.insert(named(3, "THIRD")), 1);
  ASSERT_EQ(unit.update(named(2, "RENAMED")), 1);
  ASSERT_EQ(unit.Delete(named(1, "")), 1);  // inserted and deleted: leaves the queue
  const auto& writes = unit.getPendingWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_STREQ(writes[0].getRecord().getData().getObjectName(), "RENAMED");
  EXPECT_STREQ(writes[1].getRecord().getData().getObjectName(), "THIRD");
}

TEST(ConfigWorkUnit, CommitsAtTheOutermostLevelOnlyWhenEveryLevelSucceeded) {
  zebtest::TestConfiguration configuration;
  auto& store = configuration.records();
  CMAuditLogRecord audit;

  CMConfigWorkUnit* unit = configuration.getWorkUnit();
  EXPECT_EQ(configuration.getWorkUnit(), unit);  // one unit per thread, one level deeper
  EXPECT_EQ(unit->getLevel(), 2);
  unit->insert(recordOf(1, "a"));
  unit->saveAuditLogRecord(audit);
  EXPECT_EQ(configuration.doneWithWorkUnit(1), 1);
  EXPECT_EQ(store.batchCount(), 0);  // inner level: nothing written yet
  EXPECT_EQ(configuration.doneWithWorkUnit(1), 1);
  EXPECT_EQ(store.batchCount(), 1);
  EXPECT_EQ(store.recordCount(), 1u);
  EXPECT_EQ(store.auditRecords().size(), 1u);

  // A failed inner level backs the whole unit out and runs the writers' back-out steps.
  int backedOut = 0;
  unit = configuration.getWorkUnit();
  configuration.getWorkUnit();
  unit->update(recordOf(1, "b"));
  unit->onBackOut([&] { ++backedOut; });
  EXPECT_EQ(configuration.doneWithWorkUnit(0), 0);
  EXPECT_EQ(configuration.doneWithWorkUnit(1), 0);
  EXPECT_EQ(store.batchCount(), 1);
  EXPECT_EQ(backedOut, 1);
  EXPECT_TRUE(unit->getPendingWrites().empty());

  // A commit the database refuses counts as a back-out.
  unit = configuration.getWorkUnit();
  unit->update(recordOf(1, "c"));
  unit->onBackOut([&] { ++backedOut; });
  store.setFailWrites(true);
  EXPECT_EQ(configuration.doneWithWorkUnit(1), 0);
  EXPECT_EQ(backedOut, 2);
  EXPECT_STREQ(store.record(CMConfigHandle(), CMConfigHandle::createPermanentHandle(4, 1))->getAttributeString(),
               "a");
}

TEST(ConfigWorkUnit, BackOutStepsRunNewestFirst) {
  // A later writer's step may rely on the state an earlier writer's step restores
  // after it, as undo steps do.
  CMConfigWorkUnit unit;
  unit.enterLevel();
  std::string order;
  unit.onBackOut([&] { order += "first;"; });
  unit.onBackOut([&] { order += "second;"; });
  EXPECT_EQ(unit.leaveLevel(0, nullptr), 0);
  EXPECT_EQ(order, "second;first;");
}

TEST(ConfigWorkUnit, RefusesWritesWhenNotActiveOrStopping) {
  CMConfigWorkUnit unit;
  EXPECT_EQ(unit.insert(recordOf(1, "a")), 0);
  unit.enterLevel();
  unit.setStoppingOnError(1);
  EXPECT_EQ(unit.update(recordOf(1, "a")), 0);
  EXPECT_EQ(unit.Delete(recordOf(1, "a")), 0);
  unit.setStoppingOnError(0);
  EXPECT_EQ(unit.insert(recordOf(1, "a")), 1);
  // Without a database a unit with writes cannot commit.
  EXPECT_EQ(unit.leaveLevel(1, nullptr), 0);
  EXPECT_EQ(unit.leaveLevel(1, nullptr), 0);  // no level left to end
}

}  // namespace
