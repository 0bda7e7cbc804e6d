#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "manager/config_work_unit.h"
#include "objectmodel/audit_log_record.h"
#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_ports.h"

namespace config_work_unit_test {

CMReturnedDataRecord recordOf(unsigned long id, const char* text) {
  return CMReturnedDataRecord(CMDataBaseKey(CMConfigHandle(), CMConfigHandle::createPermanentHandle(4, id)),
                              CMRecordData(CMObjectType(4), CMConfigHandle(), CMResourceType(0), text, 0, "N"));
}

using Kind = CMDeferredUpdate::_Kind;

// The queued writes as "handle id:kind:text", in order.
std::vector<std::string> queuedWrites(const CMConfigWorkUnit& unit) {
  std::vector<std::string> queued;
  for (const CMDeferredUpdate& write : unit.getPendingWrites()) {
    queued.push_back(std::to_string(write.getRecord().getKey().getHandle().getId()) + ":" +
                     std::to_string(write.getKind()) + ":" + write.getRecord().getData().getAttributeString());
  }
  return queued;
}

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
      // The record was stored (it was updated): an insert over it would be refused.
      {"update then insert", {Kind::kUpdate, Kind::kInsert}, Kind::kUpdate},
      // Collapsing pairwise would leave a delete: the record must stay, with the last image.
      {"update, delete, insert", {Kind::kUpdate, Kind::kDelete, Kind::kInsert}, Kind::kUpdate},
      {"insert, delete, insert", {Kind::kInsert, Kind::kDelete, Kind::kInsert}, Kind::kInsert},
      {"insert, update, delete", {Kind::kInsert, Kind::kUpdate, Kind::kDelete}, std::nullopt},
      {"delete, insert, delete", {Kind::kDelete, Kind::kInsert, Kind::kDelete}, Kind::kDelete},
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

// A write that leaves the queue moves the later ones up: their records must still find
// them, and a record written again after leaving comes back at the end.
TEST(ConfigWorkUnit, WritesBehindADroppedOneStillMergeWithTheirRecord) {
  CMConfigWorkUnit unit;
  unit.enterLevel();
  for (unsigned long id = 1; id <= 4; ++id) ASSERT_EQ(unit.insert(recordOf(id, "first")), 1);
  ASSERT_EQ(unit.Delete(recordOf(2, "")), 1);
  ASSERT_EQ(unit.update(recordOf(4, "four")), 1);
  ASSERT_EQ(unit.update(recordOf(3, "three")), 1);
  ASSERT_EQ(unit.insert(recordOf(2, "again")), 1);
  ASSERT_EQ(unit.update(recordOf(1, "one")), 1);
  EXPECT_EQ(queuedWrites(unit), (std::vector<std::string>{"1:1:one", "3:1:three", "4:1:four", "2:1:again"}));
}

// Records are told apart by parent and handle together; in a unit of many writes, each
// still finds its own write after the unit grew and after writes before it left.
TEST(ConfigWorkUnit, ManyRecordsEachFindTheirWriteThroughGrowthAndDrops) {
  constexpr unsigned long kRecords = 700;
  const CMConfigHandle parents[] = {CMConfigHandle::createPermanentHandle(3, 1),
                                    CMConfigHandle::createPermanentHandle(3, 2)};
  auto record = [&](int parent, unsigned long id, const std::string& text) {
    return CMReturnedDataRecord(
        CMDataBaseKey(parents[parent], CMConfigHandle::createPermanentHandle(4, id)),
        CMRecordData(CMObjectType(4), CMConfigHandle(), CMResourceType(0), text.c_str(), 0, "N"));
  };
  auto spelled = [](int parent, unsigned long id, int kind, const std::string& text) {
    return std::to_string(parent) + "/" + std::to_string(id) + ":" + std::to_string(kind) + ":" + text;
  };
  CMConfigWorkUnit unit;
  unit.enterLevel();
  for (unsigned long id = 1; id <= kRecords; ++id) {
    for (int parent : {0, 1}) ASSERT_EQ(unit.insert(record(parent, id, "new")), 1);
  }
  // Inserted and deleted in the unit: those writes leave it.
  for (unsigned long id = 3; id <= kRecords; id += 3) ASSERT_EQ(unit.Delete(record(0, id, "")), 1);
  for (unsigned long id = 1; id <= kRecords; ++id) {
    for (int parent : {0, 1}) ASSERT_EQ(unit.update(record(parent, id, "u" + std::to_string(id))), 1);
  }
  std::vector<std::string> expected;
  std::vector<std::string> writtenAgain;
  for (unsigned long id = 1; id <= kRecords; ++id) {
    const std::string text = "u" + std::to_string(id);
    if (id % 3 == 0) {
      writtenAgain.push_back(spelled(0, id, Kind::kUpdate, text));
    } else {
      expected.push_back(spelled(0, id, Kind::kInsert, text));
    }
    expected.push_back(spelled(1, id, Kind::kInsert, text));
  }
  expected.insert(expected.end(), writtenAgain.begin(), writtenAgain.end());
  std::vector<std::string> queued;
  for (const CMDeferredUpdate& write : unit.getPendingWrites()) {
    const CMDataBaseKey& key = write.getRecord().getKey();
    queued.push_back(spelled(key.getParentHandle() == parents[0] ? 0 : 1, key.getHandle().getId(), write.getKind(),
                             write.getRecord().getData().getAttributeString()));
  }
  EXPECT_EQ(queued, expected);
}

// A unit starts with the room its thread's last unit left, and with none of its writes:
// records written by the last unit are new to it, also where a write leaves it again.
TEST(ConfigWorkUnit, AThreadsNextUnitStartsEmptyInTheRoomTheLastLeft) {
  std::thread([] {
    {
      CMConfigWorkUnit first;
      first.enterLevel();
      for (unsigned long id = 1; id <= 300; ++id) ASSERT_EQ(first.insert(recordOf(id, "first")), 1);
      ASSERT_EQ(first.Delete(recordOf(150, "")), 1);
    }
    CMConfigWorkUnit next;
    EXPECT_GE(next.getPendingWrites().capacity(), 299u);
    next.enterLevel();
    for (unsigned long id : {1ul, 2ul, 3ul, 150ul}) ASSERT_EQ(next.update(recordOf(id, "next")), 1);
    ASSERT_EQ(next.insert(recordOf(7, "seven")), 1);
    ASSERT_EQ(next.Delete(recordOf(7, "")), 1);
    ASSERT_EQ(next.Delete(recordOf(2, "")), 1);
    ASSERT_EQ(next.update(recordOf(3, "three")), 1);
    EXPECT_EQ(queuedWrites(next), (std::vector<std::string>{"1:0:next", "2:2:", "3:0:three", "150:0:next"}));
  }).join();
}

// The room of a very large unit goes with it: a thread does not keep it for good.
TEST(ConfigWorkUnit, TheRoomOfAVeryLargeUnitIsNotKept) {
  std::thread([] {
    {
      CMConfigWorkUnit large;
      large.enterLevel();
      for (unsigned long id = 1; id <= 5000; ++id) ASSERT_EQ(large.insert(recordOf(id, "x")), 1);
    }
    const CMConfigWorkUnit next;
    EXPECT_EQ(next.getPendingWrites().capacity(), 0u);
  }).join();
}

// A write as the part tests spell it: the kind's letter (i, u, d) and the record's id.
struct Write {
  char kind;
  unsigned long id;
  const char* text;
};

void queueWrite(CMConfigWorkUnit& unit, const Write& write) {
  const CMReturnedDataRecord record = recordOf(write.id, write.text);
  const int queued = write.kind == 'i' ? unit.insert(record) : write.kind == 'u' ? unit.update(record) : unit.Delete(record);
  EXPECT_EQ(queued, 1) << write.kind << write.id;
}

// A part backed out leaves exactly the writes from before it, whatever it did to them
// (changed, dropped, dropped and written again, writes behind a dropped one moved up),
// and later writes still merge with their records; a part kept is as if there had been
// no part at all.
TEST(ConfigWorkUnit, APartBackedOutLeavesTheUnitAsItWasAndAPartKeptAsIfThereWasNone) {
  // Records 1, 2 and 4 new in the unit, record 3 stored before it.
  const Write before[] = {{'i', 1, "a"}, {'i', 2, "b"}, {'u', 3, "c"}, {'i', 4, "d"}};
  struct Case {
    const char* name;
    std::vector<Write> part;
  };
  const Case cases[] = {
      {"new records only", {{'i', 5, "e"}, {'u', 6, "f"}, {'u', 5, "e2"}}},
      {"an earlier record changed twice", {{'u', 2, "b2"}, {'u', 2, "b3"}}},
      {"an earlier insert dropped, one behind it changed", {{'d', 2, ""}, {'u', 4, "d2"}}},
      {"an earlier insert dropped and written again", {{'d', 1, ""}, {'i', 1, "again"}}},
      {"a stored record deleted", {{'d', 3, ""}}},
      {"several dropped around new ones",
       {{'i', 7, "g"}, {'d', 1, ""}, {'d', 4, ""}, {'u', 7, "g2"}, {'d', 2, ""}, {'u', 3, "c2"}, {'d', 7, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool keep : {false, true}) {
      SCOPED_TRACE(keep ? "kept" : "backed out");
      CMConfigWorkUnit unit;
      CMConfigWorkUnit plain;  // the same writes without a part
      unit.enterLevel();
      plain.enterLevel();
      for (const Write& write : before) {
        queueWrite(unit, write);
        queueWrite(plain, write);
      }
      const std::vector<std::string> earlier = queuedWrites(unit);
      unit.beginPart();
      for (const Write& write : c.part) {
        queueWrite(unit, write);
        queueWrite(plain, write);
      }
      if (keep) {
        unit.endPart();
        EXPECT_EQ(queuedWrites(unit), queuedWrites(plain));
        continue;
      }
      unit.backOutPart();
      EXPECT_EQ(queuedWrites(unit), earlier);
      // Every record finds its write again: no second write of 4, 1 or 3 is queued.
      for (const Write& write : std::vector<Write>{{'u', 4, "d9"}, {'u', 1, "a9"}, {'d', 3, ""}}) queueWrite(unit, write);
      EXPECT_EQ(queuedWrites(unit), (std::vector<std::string>{"1:1:a9", "2:1:b", "3:2:", "4:1:d9"}));
    }
  }
}

TEST(ConfigWorkUnit, CommitsAtTheOutermostLevelOnlyWhenEveryLevelSucceeded) {
  zebtest::TestPorts configuration;
  zebtest::FakeStore& storeRole = configuration.buildStore();
  auto& store = storeRole.records();
  CMAuditLogRecord audit;

  CMConfigWorkUnit* unit = storeRole.getWorkUnit();
  EXPECT_EQ(storeRole.getWorkUnit(), unit);  // one unit per thread, one level deeper
  EXPECT_EQ(unit->getLevel(), 2);
  unit->insert(recordOf(1, "a"));
  unit->saveAuditLogRecord(audit);
  EXPECT_EQ(storeRole.doneWithWorkUnit(1), 1);
  EXPECT_EQ(store.batchCount(), 0);  // inner level: nothing written yet
  EXPECT_EQ(storeRole.doneWithWorkUnit(1), 1);
  EXPECT_EQ(store.batchCount(), 1);
  EXPECT_EQ(store.recordCount(), 1u);
  EXPECT_EQ(store.auditRecords().size(), 1u);

  // A failed inner level backs the whole unit out and runs the writers' back-out steps.
  int backedOut = 0;
  unit = storeRole.getWorkUnit();
  storeRole.getWorkUnit();
  unit->update(recordOf(1, "b"));
  unit->onBackOut([&] { ++backedOut; });
  EXPECT_EQ(storeRole.doneWithWorkUnit(0), 0);
  EXPECT_EQ(storeRole.doneWithWorkUnit(1), 0);
  EXPECT_EQ(store.batchCount(), 1);
  EXPECT_EQ(backedOut, 1);
  EXPECT_TRUE(unit->getPendingWrites().empty());

  // A commit the database refuses counts as a back-out.
  unit = storeRole.getWorkUnit();
  unit->update(recordOf(1, "c"));
  unit->onBackOut([&] { ++backedOut; });
  store.setFailWrites(true);
  EXPECT_EQ(storeRole.doneWithWorkUnit(1), 0);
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

// A name no store takes is refused when the write is queued, so the unit never logs it;
// a delete carries no name and is taken.
TEST(ConfigWorkUnit, RefusesANameLongerThanTheStoresHold) {
  auto named = [](unsigned long id, const std::string& name) {
    return CMReturnedDataRecord(CMDataBaseKey(CMConfigHandle(), CMConfigHandle::createPermanentHandle(4, id)),
                                CMRecordData(CMObjectType(4), CMConfigHandle(), CMResourceType(0), "", 0, name.c_str()));
  };
  zebtest::CapturingTraceSink trace;
  CMConfigWorkUnit unit;
  unit.enterLevel();
  EXPECT_EQ(unit.insert(named(1, std::string(65, 'n'))), 0);
  EXPECT_EQ(unit.update(named(2, std::string(100, 'n'))), 0);
  EXPECT_TRUE(trace.contains("a name of 65 characters is longer than 64"));
  EXPECT_TRUE(unit.getPendingWrites().empty());
  EXPECT_EQ(unit.insert(named(1, std::string(64, 'n'))), 1);
  EXPECT_EQ(unit.Delete(named(2, std::string(65, 'n'))), 1);
  EXPECT_EQ(unit.getPendingWrites().size(), 2u);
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

// The configuration as the units of the tests see it: the test store, a stop flag, and
// a database error that does what the configuration does (message 41, quiesce 6711).
class TestOwner : public CMWorkUnitOwner {
 public:
  TestOwner(zebtest::TestEnvironment& environment, zebtest::FakeStore& store) : environment_(environment), store_(store) {}
  CMDataBaseServices* getDataBase() const override { return hasDataBase ? &store_.records() : nullptr; }
  int isQuiescingBecauseOfError() const override { return stopping; }
  void dataBaseError(const char* where) override {
    errors.push_back(where);
    environment_.getLog().LogMessage(41, where);
    environment_.startQuiesce(CMReturnCode(CMReturnCode::kQuiesceDataBaseError));
  }

  bool hasDataBase = true;
  int stopping = 0;
  std::vector<std::string> errors;

 private:
  zebtest::TestEnvironment& environment_;
  zebtest::FakeStore& store_;
};

class OwnedWorkUnit : public ::testing::Test {
 protected:
  // Ends the unit's only level; the code it ended with.
  CMReturnCode end(CMConfigWorkUnit& unit, int success = 1) {
    CMReturnCode result;
    EXPECT_EQ(unit.endLevel(success, owner_.getDataBase(), result), 1);
    unit.runBackOutActions();
    return result;
  }

  zebtest::TestPorts configuration_;
  zebtest::FakeStore& store_ = configuration_.buildStore();
  TestOwner owner_{configuration_, store_};
};

// The merged write is what the store ends with: one update, delete and insert of a
// stored record leave it there with the inserted image.
TEST_F(OwnedWorkUnit, TheFinalWriteOfARecordIsWhatTheStoreKeeps) {
  const CMConfigHandle handle = CMConfigHandle::createPermanentHandle(4, 1);
  store_.records().put(CMConfigHandle(), handle, "stored");
  CMConfigWorkUnit unit(&owner_);
  unit.enterLevel();
  ASSERT_EQ(unit.update(recordOf(1, "updated")), 1);
  ASSERT_EQ(unit.Delete(recordOf(1, "")), 1);
  ASSERT_EQ(unit.insert(recordOf(1, "inserted")), 1);
  EXPECT_EQ(end(unit).code(), 0u);
  const auto stored = store_.records().record(CMConfigHandle(), handle);
  ASSERT_TRUE(stored.has_value());
  EXPECT_STREQ(stored->getAttributeString(), "inserted");
  EXPECT_EQ(store_.records().appliedWrites().size(), 1u);
}

// A unit that writes nothing is deleted at its commit: audit records alone are dropped
// unwritten, and the next unit of the thread starts without them.
TEST_F(OwnedWorkUnit, AnEmptyUnitCommitsNothingNotEvenItsAuditRecords) {
  CMConfigWorkUnit unit(&owner_);
  unit.enterLevel();
  EXPECT_EQ(end(unit).code(), 0u);
  EXPECT_EQ(store_.records().batchCount(), 0);
  unit.enterLevel();
  unit.saveAuditLogRecord(CMAuditLogRecord());
  EXPECT_EQ(end(unit).code(), 0u);
  EXPECT_EQ(store_.records().batchCount(), 0);
  EXPECT_TRUE(store_.records().auditRecords().empty());
  EXPECT_EQ(unit.getPendingAuditRecords(), 0u);
  unit.enterLevel();
  ASSERT_EQ(unit.insert(recordOf(1, "x")), 1);
  EXPECT_EQ(end(unit).code(), 0u);
  EXPECT_TRUE(store_.records().auditRecords().empty());
}

TEST_F(OwnedWorkUnit, AFailedLevelRefusesLaterWritesAndBacksTheUnitOut) {
  CMConfigWorkUnit unit(&owner_);
  unit.enterLevel();
  unit.enterLevel();
  ASSERT_EQ(unit.insert(recordOf(1, "a")), 1);
  CMReturnCode inner;
  EXPECT_EQ(unit.endLevel(0, owner_.getDataBase(), inner), 0);
  EXPECT_EQ(inner.code(), 0u);
  EXPECT_EQ(unit.insert(recordOf(2, "b")), 0);
  EXPECT_EQ(end(unit).code(), cmrc::wide(cmrc::kWorkEnded));
  EXPECT_EQ(store_.records().batchCount(), 0);
  EXPECT_TRUE(owner_.errors.empty());
  // The unit is empty and usable again.
  unit.enterLevel();
  EXPECT_EQ(unit.insert(recordOf(2, "b")), 1);
  EXPECT_EQ(end(unit).code(), 0u);
}

TEST_F(OwnedWorkUnit, WhileStoppingOnAnErrorWritesAreRefusedWithoutADataBaseError) {
  CMConfigWorkUnit unit(&owner_);
  unit.enterLevel();
  ASSERT_EQ(unit.insert(recordOf(1, "queued before")), 1);
  owner_.stopping = 1;
  EXPECT_EQ(unit.insert(recordOf(2, "a")), 0);
  EXPECT_EQ(unit.update(recordOf(1, "a")), 0);
  EXPECT_EQ(unit.Delete(recordOf(1, "")), 0);
  // What was queued before is not committed either.
  EXPECT_EQ(end(unit).code(), cmrc::wide(cmrc::kWorkEnded));
  EXPECT_EQ(store_.records().batchCount(), 0);
  EXPECT_TRUE(owner_.errors.empty());
  EXPECT_TRUE(configuration_.quiesceCodes().empty());
}

TEST_F(OwnedWorkUnit, ADataBaseRefusalEndsInADataBaseErrorAndAQuiesce) {
  zebtest::CapturingTraceSink trace;
  store_.records().setFailWrites(true);
  int backedOut = 0;
  CMConfigWorkUnit unit(&owner_);
  unit.enterLevel();
  ASSERT_EQ(unit.insert(recordOf(1, "a")), 1);
  unit.saveAuditLogRecord(CMAuditLogRecord());
  unit.onBackOut([&] { ++backedOut; });
  EXPECT_EQ(end(unit).code(), cmrc::wide(cmrc::kNotStored));
  EXPECT_EQ(owner_.errors, std::vector<std::string>{"commit"});
  EXPECT_TRUE(trace.contains("ZEBCM041I database error detected in commit - configuration quiesce initiated"));
  EXPECT_EQ(configuration_.quiesceCodes(), std::vector<std::uint32_t>{0x421A37u});
  EXPECT_EQ(backedOut, 1);
  EXPECT_TRUE(store_.records().auditRecords().empty());
}

// A stop of the configuration quiesces its database before its last workers end: a unit
// they commit then is refused as work ended, backed out, and no database error.
TEST_F(OwnedWorkUnit, ACommitRefusedByAStoppedDataBaseEndsTheWorkWithoutADataBaseError) {
  zebtest::CapturingTraceSink trace;
  store_.records().setStopped(true);
  int backedOut = 0;
  CMConfigWorkUnit unit(&owner_);
  unit.enterLevel();
  ASSERT_EQ(unit.insert(recordOf(1, "a")), 1);
  unit.onBackOut([&] { ++backedOut; });
  EXPECT_EQ(end(unit).code(), cmrc::wide(cmrc::kWorkEnded));
  EXPECT_TRUE(owner_.errors.empty());
  EXPECT_FALSE(trace.contains("ZEBCM041I"));
  EXPECT_TRUE(configuration_.quiesceCodes().empty());
  EXPECT_EQ(backedOut, 1);
  EXPECT_EQ(store_.records().recordCount(), 0u);
}

TEST_F(OwnedWorkUnit, WithoutADataBaseACommitWithWritesFails) {
  owner_.hasDataBase = false;
  CMConfigWorkUnit unit(&owner_);
  unit.enterLevel();
  ASSERT_EQ(unit.insert(recordOf(1, "a")), 1);
  EXPECT_EQ(end(unit).code(), cmrc::wide(cmrc::kNotStored));
  EXPECT_TRUE(owner_.errors.empty()) << "no database refused anything";
}

TEST_F(OwnedWorkUnit, DetailTraceNamesEachQueuedWrite) {
  zebtest::CapturingTraceSink trace;
  zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "ZEBCCMWU=0x10");
  CMConfigWorkUnit unit(&owner_);
  unit.enterLevel();
  ASSERT_EQ(unit.Delete(recordOf(1, "")), 1);
  char handle[CMConfigHandle::kExternCharSize];
  CMConfigHandle::createPermanentHandle(4, 1).getExternChar(handle, sizeof handle);
  EXPECT_TRUE(trace.contains(std::string("Creating CMDeferredDBUpdate for Handle=") + handle +
                             " ParentHandle=0000000000000000 Type=2"));
}

// A refused part takes back its audit records and runs its own back-out steps, newest
// first, and a level that failed inside it no longer fails the unit: the unit commits
// what came before the part. The steps of earlier writers run only if the unit backs out.
TEST_F(OwnedWorkUnit, ARefusedPartIsTakenBackAloneAndTheRestCommits) {
  CMConfigWorkUnit unit(&owner_);
  std::string steps;
  unit.enterLevel();
  ASSERT_EQ(unit.insert(recordOf(1, "kept")), 1);
  unit.saveAuditLogRecord(CMAuditLogRecord());
  unit.onBackOut([&] { steps += "earlier;"; });
  unit.beginPart();
  ASSERT_EQ(unit.insert(recordOf(2, "refused")), 1);
  ASSERT_EQ(unit.update(recordOf(1, "changed by the refused part")), 1);
  unit.saveAuditLogRecord(CMAuditLogRecord());
  unit.onBackOut([&] { steps += "first;"; });
  unit.onBackOut([&] { steps += "second;"; });
  unit.enterLevel();
  CMReturnCode inner;
  EXPECT_EQ(unit.endLevel(0, owner_.getDataBase(), inner), 0);
  EXPECT_EQ(unit.insert(recordOf(4, "after the failure")), 0);
  unit.backOutPart();
  EXPECT_EQ(steps, "second;first;");
  EXPECT_EQ(unit.getPendingAuditRecords(), 1u);
  EXPECT_EQ(unit.insert(recordOf(5, "after the part")), 1);
  EXPECT_EQ(end(unit).code(), 0u);
  EXPECT_EQ(steps, "second;first;");
  std::vector<std::string> stored;
  for (const CMDeferredUpdate& write : store_.records().appliedWrites()) {
    stored.push_back(std::to_string(write.getRecord().getKey().getHandle().getId()) + ":" +
                     write.getRecord().getData().getAttributeString());
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"1:kept", "5:after the part"}));
  EXPECT_EQ(store_.records().auditRecords().size(), 1u);

  // A part kept is backed out with the unit: all the steps run.
  unit.enterLevel();
  unit.onBackOut([&] { steps += "second unit;"; });
  unit.beginPart();
  ASSERT_EQ(unit.insert(recordOf(6, "x")), 1);
  unit.onBackOut([&] { steps += "kept part;"; });
  unit.endPart();
  EXPECT_EQ(end(unit, 0).code(), cmrc::wide(cmrc::kWorkEnded));
  EXPECT_EQ(steps, "second;first;kept part;second unit;");
}

}  // namespace config_work_unit_test
