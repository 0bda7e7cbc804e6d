/*
 * Checks which items a scheduled update closes to editing or updating, and what running such an
 * update does to one item. The base fixture builds a small tree of system, group and resource,
 * plus a locking update that targets the group and names the system as ancestor. Tests change the
 * update's attributes or the clock and then ask the items again. The derived fixture runs updates
 * on the resource, whose scripted answers and call records show which operation was reached and
 * how its outcome became a result of 1 or 0.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "objectmodel/background_error.h"
#include "objectmodel/framework_attributes.h"
#include "tests/support/scripted_item.h"
#include "tests/support/scripted_update.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/test_ports.h"

namespace config_item_edit_checks_test {

using zebtest::ScriptedItem;
using zebtest::ScriptedUpdate;

class EditChecks : public ::testing::Test {
 protected:
  EditChecks() {
    // The casts give the initializer list one element type, since the members are of different
    // classes. All four must be in the directory before the tests look up handles.
    for (CMConfigItem* item : {static_cast<CMConfigItem*>(&system), static_cast<CMConfigItem*>(group),
                               static_cast<CMConfigItem*>(resource), static_cast<CMConfigItem*>(&update)}) {
      directory.registerItem(item);
    }
    update.locking();
    update.targets({group});
    update.ancestors({&system});
  }

  // Collects the handles of the updates related to an item. The handles arrive as heap objects
  // that the caller must delete, so each is copied into the set first. The set drops order and
  // duplicates, so a comparison shows which updates are related but not how often each was
  // reported.
  std::set<CMConfigHandle> related(const CMConfigItem& item) {
    CMCollection handles;
    item.getRelatedScheduleHandles(handles);
    std::set<CMConfigHandle> out;
    for (CMCollectable* c : handles) {
      out.insert(*static_cast<CMConfigHandle*>(c));
      delete c;
    }
    return out;
  }

  // Members are built in this order, so the declarations must not be rearranged: the fakes come
  // from the configuration, the clock is set before any item exists, and each item needs its
  // parent. The constructor body then registers finished objects.
  zebtest::TestPorts configuration;
  zebtest::FakeStore& store = configuration.buildStore();
  zebtest::FakeBackground& fakeBackground = configuration.buildBackground();
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  // A new scheduled update asks for the active session: it becomes the scheduler.
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::ScopedItemClock clock{CMTime(4000000000u)};
  ScriptedItem system{2, 1, nullptr, "SYS"};
  ScriptedItem* group = new ScriptedItem(3, 2, &system, "GRP");
  ScriptedItem* resource = new ScriptedItem(4, 3, group, "RES");
  ScriptedUpdate update{40, "NIGHTLY"};
};

// Editing is refused at a target and below it, updating is refused above it, and all three
// positions still report the update as related.
TEST_F(EditChecks, LockingUpdateBlocksTargetsDescendantsAndUpdatesOfAncestors) {
  struct Case {
    const CMConfigItem* item;
    int editable;
    int updatable;
    const char* reason;
  };
  // The columns are the expected okToEdit, the expected okToUpdate and the reason afterwards. Only
  // the target itself gets the update's name as its reason.
  const Case cases[] = {
      {group, 0, 1, "NIGHTLY"},
      {resource, 0, 1, "untouched"},  // below a target: the reason is left as it was
      {&system, 1, 0, "untouched"},   // an ancestor of the targets
  };
  for (const Case& c : cases) {
    char name[32] = {};
    c.item->getName(name, sizeof name);
    SCOPED_TRACE(name);
    // A marker rather than an empty string, so that a reason left alone can be told from one that
    // was cleared.
    std::string reason = "untouched";
    EXPECT_EQ(c.item->okToEdit(&reason), c.editable);
    EXPECT_EQ(reason, c.reason);
    // The reason is optional: a null pointer must give the same answer.
    EXPECT_EQ(c.item->okToEdit(nullptr), c.editable);
    EXPECT_EQ(c.item->okToUpdate(), c.updatable);
    EXPECT_EQ(related(*c.item), (std::set<CMConfigHandle>{update.getHandle()}));
  }
  // A second root outside the update's tree shows that the lock follows the targets and their
  // ancestors and is not global.
  ScriptedItem elsewhere(2, 9, nullptr, "OTHER");
  directory.registerItem(&elsewhere);
  EXPECT_EQ(elsewhere.okToEdit(nullptr), 1);
  EXPECT_EQ(elsewhere.okToUpdate(), 1);
  EXPECT_TRUE(related(elsewhere).empty());
}

TEST_F(EditChecks, UpdatesThatDoNotLockBlockNothingButAreStillRelated) {
  struct Case {
    const char* what;
    short attribute;
    const char* value;
  };
  // Attributes are put as text, so the time 3999999999, one before the clock, is written to an
  // attribute and read back as a string.
  char past[20] = {};
  {
    CMAttribute a(49, 0);
    CMTime(4000000000u - 1).getAttr(a);
    a.getValue(past, sizeof past, 0);
  }
  // Each row changes one attribute, and that alone must lift the lock. The latest time stays last
  // because the check after the loop builds on its having passed.
  const Case cases[] = {
      {"disabled", cmattr::kScheduleEnabled, "2"},
      {"targets not locked", cmattr::kScheduleLocksTargets, "2"},
      {"latest time passed", cmattr::kScheduleLatestTime, past},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Locks again for each row, so that the change of the row before cannot hide the effect of
    // this one. The next check proves that the lock is back.
    update.locking();
    EXPECT_EQ(group->okToEdit(nullptr), 0);
    update.put(c.attribute, {c.value});
    EXPECT_EQ(group->okToEdit(nullptr), 1);
    EXPECT_EQ(resource->okToEdit(nullptr), 1);
    EXPECT_EQ(system.okToUpdate(), 1);
    EXPECT_EQ(related(*resource), (std::set<CMConfigHandle>{update.getHandle()}));
  }
  // Once past its latest time an update stays unlocking, also when the time moves on.
  update.put(cmattr::kScheduleLatestTime, {"2099,1,0,0,0"});
  EXPECT_EQ(update.isLatestTimePassed(), 1);
  EXPECT_EQ(group->okToEdit(nullptr), 1);
}

// The latest time is 4000000060, so the update locks at 4000000000 and no longer does at
// 4000000061. No attribute changes in between: the answer must come from the clock at the time of
// the call. The exact moment of equality is not covered.
TEST_F(EditChecks, LatestTimeStillAhead) {
  CMAttribute a(49, 0);
  CMTime(4000000000u + 60).getAttr(a);
  char ahead[20] = {};
  a.getValue(ahead, sizeof ahead, 0);
  update.put(cmattr::kScheduleLatestTime, {ahead});
  EXPECT_EQ(group->okToEdit(nullptr), 0);
  clock.advance(61);
  EXPECT_EQ(group->okToEdit(nullptr), 1);
}

TEST_F(EditChecks, ScheduledUpdateReadsItsOwnAttributes) {
  EXPECT_EQ(update.getUpdateType(), 2);  // a new schedule updates the actual from the defined
  update.put(cmattr::kScheduleUpdateType, {"11"});
  EXPECT_EQ(update.getUpdateType(), 11);
  // Filled beforehand, so that the empty result shows the buffer being cleared when no file is
  // set.
  char file[8] = "x";
  update.getDBBackup(file, sizeof file);
  EXPECT_STREQ(file, "");
  update.put(cmattr::kBackupFile, {"backup.file.name"});
  update.getDBBackup(file, sizeof file);
  // Eight bytes hold seven characters and the terminator, so the longer name is cut after the dot.
  EXPECT_STREQ(file, "backup.");
  EXPECT_EQ(update.isHandleATarget(CMConfigHandle::createPermanentHandle(3, 77)), 0);  // not found
  EXPECT_EQ(update.isHandleATarget(group->getHandle()), 1);
  EXPECT_EQ(update.isHandleAnAncestor(group->getHandle()), 0);
}

class ExecuteScheduled : public EditChecks {
 protected:
  // Runs an update of the given type directly on the resource. A null error set is allowed, and
  // the result is 1 for success and 0 for failure.
  int execute(int type, CMSchedUpdateErrorSet* errors) {
    CMTime start(0);
    CMTime end(0);
    return resource->executeScheduledUpdate(&update, start, end, 0, 0, errors, type);
  }
};

TEST_F(ExecuteScheduled, UpdateTypesReachTheRightOperation) {
  // These types are passed on unchanged to one update operation. Clearing the record first makes
  // the comparison cover this call alone.
  for (int type : {1, 2, 3, 8, 9, 10}) {
    SCOPED_TRACE(type);
    resource->updateTypes.clear();
    EXPECT_EQ(execute(type, nullptr), 1);
    EXPECT_EQ(resource->updateTypes, std::vector<int>{type});
  }
  // The operation answers 0 for success, so a nonzero answer turns into a result of 0.
  resource->updateAnswer = 0x421234;
  EXPECT_EQ(execute(2, nullptr), 0);
  // The failing answer is still set here, so a result of 1 means that these types never asked the
  // update operation.
  for (int type : {0, 12, 21}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(execute(type, nullptr), 1);
  }
  EXPECT_EQ(resource->deleteActualCalls, 0);
  EXPECT_TRUE(resource->deleteFromConfigLogTypes.empty());
}

TEST_F(ExecuteScheduled, Validate) {
  CMSchedUpdateErrorSet errors;
  EXPECT_EQ(execute(4, &errors), 1);
  resource->validationErrors = {"bad", "worse"};
  EXPECT_EQ(execute(4, &errors), 0);
  EXPECT_EQ(errors.entries(), 2u);
  // The scripted errors are still in place: validation fails even when there is no set to collect
  // them.
  EXPECT_EQ(execute(4, nullptr), 0);
}

TEST_F(ExecuteScheduled, Deletions) {
  struct Case {
    const char* what;
    int type;
    unsigned actualAnswer;
    unsigned definedAnswer;
    bool actualAddsError;
    int result;
    int definedDeletes;
    std::size_t errors;
  };
  // Type 5 deletes the defined object, 6 the actual one and 7 both, actual first. The answer
  // 0x4217B9 fails type 6, but type 7 accepts it and goes on to the defined object. With 0x421999
  // type 7 stops, so the defined delete count stays 0.
  const Case cases[] = {
      {"delete defined", 5, 0, 0, false, 1, 1, 0},
      {"delete defined fails", 5, 0, 0x421800, false, 0, 1, 1},
      {"delete actual", 6, 0, 0, false, 1, 0, 0},
      {"delete actual: none there", 6, 0x4217B9, 0, false, 0, 0, 0},
      {"delete actual: error reported", 6, 0, 0, true, 0, 0, 1},
      {"delete both: no actual object", 7, 0x4217B9, 0, false, 1, 1, 0},
      {"delete both: actual fails", 7, 0x421999, 0, false, 0, 0, 0},
      {"delete both: actual reports error", 7, 0, 0, true, 0, 0, 1},
      {"delete both", 7, 0, 0, false, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resource->deleteActualAnswer = c.actualAnswer;
    resource->deleteFromConfigAnswer = c.definedAnswer;
    resource->deleteFromConfigLogTypes.clear();
    // An error placed in the set makes the deletion fail even though the answer is 0. The callback
    // is replaced in each round so that it follows the current row.
    resource->onDeleteActual = [&](CMDefErrorSet* errors) {
      if (c.actualAddsError && errors != nullptr) {
        errors->insert(new CMDefError(resource->getHandle(), 0x421555, 0, nullptr, CMDefError::kSeverityDefault,
                                      CMResourceType(0), CMObjectType(0), 0));
      }
    };
    CMSchedUpdateErrorSet errors;
    EXPECT_EQ(execute(c.type, &errors), c.result);
    EXPECT_EQ(static_cast<int>(resource->deleteFromConfigLogTypes.size()), c.definedDeletes);
    if (c.definedDeletes) {
      EXPECT_EQ(resource->deleteFromConfigLogTypes[0], 9);
    }
    EXPECT_EQ(errors.entries(), c.errors);
    // A failing defined delete is added to the set under its own code, whereas a failing actual
    // answer leaves the set empty.
    if (c.definedAnswer != 0) {
      EXPECT_EQ(static_cast<CMDefError*>(errors.at(0))->getErrorType(), c.definedAnswer);
    }
  }
}

TEST_F(ExecuteScheduled, DatabaseBackup) {
  CMSchedUpdateErrorSet errors;
  EXPECT_EQ(execute(11, &errors), 1);  // no file named: nothing happens
  EXPECT_TRUE(store.backupFiles().empty());
  update.put(cmattr::kBackupFile, {"nightly.bak"});
  EXPECT_EQ(execute(11, &errors), 1);
  EXPECT_EQ(store.backupFiles(), std::vector<std::string>{"nightly.bak"});
  // The low 16 bits carry the message number: 0x19E7 is 6631. This answer is nonzero yet counts as
  // success, so testing for zero would not be enough.
  store.setBackupAnswer(0x4219E7, "ignored");  // message 6631: done
  EXPECT_EQ(execute(11, &errors), 1);
  EXPECT_EQ(errors.entries(), 0u);
  EXPECT_TRUE(fakeBackground.backgroundErrors().empty());  // success posts nothing
  store.setBackupAnswer(0x4219E9, "nightly.bak");
  EXPECT_EQ(execute(11, &errors), 0);
  // The same set served all the calls before, so one entry means that only this failure added
  // anything.
  ASSERT_EQ(errors.entries(), 1u);
  const auto* error = static_cast<const CMDefError*>(errors.at(0));
  EXPECT_EQ(error->getErrorType(), 0x4219E9u);
  EXPECT_STREQ(*error->getSubText(), "nightly.bak");
  // The failure is also posted as a background error about the scheduled update.
  ASSERT_EQ(fakeBackground.backgroundErrors().size(), 1u);
  const auto& [posted, backgroundOnly] = fakeBackground.backgroundErrors()[0];
  EXPECT_EQ(posted.getReturnCode(), CMReturnCode(0x4219E9u));
  EXPECT_EQ(posted.getItemHandle(), update.getHandle());
  EXPECT_EQ(posted.getOperation(), CMBackgroundError::kUnknown);
  EXPECT_EQ(backgroundOnly, 1);
}

}  // namespace config_item_edit_checks_test
