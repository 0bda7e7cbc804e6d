// The real configuration's handle counters, global variables and start-up recovery
// across restarts of the same data directory.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/data_base.h"
#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/next_handle_table.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/deferred_update.h"
#include "database/real_db_key.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "tests/support/capture_trace.h"
#include "tests/support/handles.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_environment.h"

namespace configuration_handles_test {

using zebtest::handleOf;
using zebtest::RealConfiguration;

constexpr const char* kDataBaseName = "RZEBAPL";

CMReturnedDataRecord recordOf(const CMConfigHandle& parent, const CMConfigHandle& handle, const char* text) {
  return CMReturnedDataRecord(CMDataBaseKey(parent, handle),
                              CMRecordData(handle.getType().getType(), CMConfigHandle(), 0, text, 0, "stored"));
}

class ConfigurationHandlesTest : public ::testing::Test {
 protected:
  // Runs `work` on the database of the data directory while no configuration runs.
  template <typename Work>
  void onDataBase(Work work) {
    zebtest::TestEnvironment environment;
    CM_Log log;
    CMDataBase database(kDataBaseName, &log);
    ASSERT_EQ(database.isOpen(), 1);
    work(database);
    database.quiesce();
  }
  // Commits one unit inserting the record in a child process that ends before the
  // database thread applies it: the root record lists the unit and the log holds its
  // write, as after a crash.
  void commitWithoutApplying(const CMReturnedDataRecord& record) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      zebtest::TestEnvironment environment;
      CM_Log log;
      CMDataBase database(kDataBaseName, &log);
      // The held lock keeps the database thread from applying the write.
      CMLockGuard hold(database.getDataBaseLock(), kLockExclusive);
      const int committed = database.applyWrites({CMDeferredUpdate(CMDeferredUpdate::kInsert, record)}, {});
      _exit(committed == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  // The stored text of the record, or nothing; and the units the root record lists.
  std::optional<std::string> storedText(const CMConfigHandle& parent, const CMConfigHandle& handle) {
    std::optional<std::string> text;
    onDataBase([&](CMDataBase& database) {
      CMReturnedRecordSet records;
      if (!database.Get(records, CMRealDBKey(CMDataBaseKey(parent, handle)))) return;
      while (std::unique_ptr<CMReturnedDataRecord> record{records.get()}) {
        const char* attributes = record->getData().getAttributeString();
        text = attributes != nullptr ? attributes : "";
      }
    });
    return text;
  }
  int listedUnits() {
    int count = 0;
    onDataBase([&](CMDataBase& database) {
      CMAttributeSet set;
      database.getGlobalAttributes(set);
      if (const CMAttribute* list = set.findAttrKey(cmattr::kActiveWorkUnits, 0)) {
        count = list->getCount();
      }
    });
    return count;
  }

  zebtest::CapturingTraceSink trace;
  RealConfiguration real;
};

int rowOf(int type) { return CMNextHandleTable::findRow(type); }

TEST_F(ConfigurationHandlesTest, HandlesAllocatedBeforeARestartAreNeverHandedOutAgain) {
  real.start();
  std::vector<CMConfigHandle> before;
  {
    // The end of the outermost work unit saves the counters.
    CMWorkUnitScope work(real.get());
    for (int i = 0; i < 3; ++i)
      before.push_back(real->directory().assignNewHandleId(CMObjectType(CMObjectType::kResource), 0));
    before.push_back(real->directory().assignNewHandleId(CMObjectType(CMObjectType::kUserSession), 0));
  }
  EXPECT_EQ(real->getNextHandleTable().isGlobalAttributesChanged(), 0);
  real.stop();

  real.start();
  const CMConfigHandle after = real->directory().assignNewHandleId(CMObjectType(CMObjectType::kResource), 0);
  EXPECT_EQ(after, handleOf(CMObjectType::kResource, before[2].getId() + 1));
  // Sessions are numbered afresh every run.
  EXPECT_EQ(before[3], handleOf(CMObjectType::kUserSession, 1));
  EXPECT_EQ(real->directory().assignNewHandleId(CMObjectType(CMObjectType::kUserSession), 0),
            handleOf(CMObjectType::kUserSession, 1));
  // Temporary ids start at 0 every run.
  EXPECT_EQ(real->directory().assignNewHandleId(CMObjectType(CMObjectType::kResource), 1),
            CMConfigHandle::createTemporaryHandle(CMObjectType(CMObjectType::kResource), 0));
}

TEST_F(ConfigurationHandlesTest, TheCountersAreStoredByTheWriteThatListsTheUnitCarryingTheHandles) {
  real.start();
  zebtest::ScopedSetting flow("ZEB_TRACE_CLASSES", "ZEBCDBDB=0x40");
  trace.clear();
  CMConfigHandle handle;
  CMAttributeSet listedWith;
  {
    CMWorkUnitScope work(real.get());
    handle = real->directory().assignNewHandleId(CMObjectType(CMObjectType::kResource), 0);
    ASSERT_EQ(work.unit()->insert(recordOf(CMConfigHandle(), handle, "<8;0;1;R;>")), 1);
    // The thread object the unit adopted outlives the unit's end, and with it the hold
    // below: an adopted thread that ends gives up every lock it holds.
    CMRecoveryFrame keep("ZEBCTEST", "keepTheThread");
    // Held: the unit is listed alone and none of its records is applied before the
    // root record is looked at.
    CMLockGuard hold(real->getRealDataBase()->getDataBaseLock(), kLockExclusive);
    ASSERT_EQ(work.end(1), 1);
    real->getRealDataBase()->getGlobalAttributes(listedWith);
  }
  // A crash after the commit would otherwise leave the record stored under a handle the
  // restarted counters hand out again; and no save of their own goes before or after.
  ASSERT_NE(listedWith.findAttrKey(cmattr::kActiveWorkUnits, 0), nullptr);
  const CMAttribute* counters = listedWith.findAttrKey(cmattr::kNextHandleId, 0);
  ASSERT_NE(counters, nullptr);
  int ok = 0;
  EXPECT_GT(counters->getValue(ok, rowOf(CMObjectType::kResource)), static_cast<long>(handle.getId()));
  EXPECT_EQ(trace.count("Entry CMDataBase::saveGlobalAttributes"), 0);
  EXPECT_EQ(real->getNextHandleTable().isGlobalAttributesChanged(), 0);
  EXPECT_GE(trace.count("Entry CMDataBase::applyWrites"), 1);
}

TEST_F(ConfigurationHandlesTest, RepairRebuildsTheCountersFromTheStoredRecords) {
  const CMConfigHandle group = handleOf(CMObjectType::kManagedSystemGroup, 5);
  const CMConfigHandle resource = handleOf(CMObjectType::kResource, 9);
  onDataBase([&](CMDataBase& database) {
    ASSERT_EQ(database.Put(recordOf(CMConfigHandle(), group, "<8;0;1;G5;>"), CMWorkUnitId()), 1);
    ASSERT_EQ(database.Put(recordOf(group, resource, "<8;0;1;R9;>"), CMWorkUnitId()), 1);
    // Counters that lag behind the stored records, as after a lost root record.
    CMAttributeSet stale("<9;0;26;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;>", 0);
    ASSERT_EQ(database.saveGlobalAttributes(stale), 1);
  });
  struct Case {
    const char* repair;
    int group;
    int resource;
    const char* message;
  };
  const Case cases[] = {
      {"NO", 1, 1, nullptr},
      {"yes", 6, 10, "ZEBCM073I Configuration database successfully repaired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repair);
    zebtest::ScopedSetting repair("ZEB_REPAIR", c.repair);
    trace.clear();
    real.start();
    EXPECT_EQ(real->isConfigOK(), 1);
    const auto next = real->getNextHandleTable().getPermanentCounters();
    EXPECT_EQ(next[static_cast<std::size_t>(rowOf(CMObjectType::kManagedSystemGroup))], c.group);
    EXPECT_EQ(next[static_cast<std::size_t>(rowOf(CMObjectType::kResource))], c.resource);
    if (c.message != nullptr) {
      EXPECT_TRUE(trace.contains(c.message));
    }
    real.stop();
  }
}

TEST_F(ConfigurationHandlesTest, AGlobalVariableIsStoredWithTheCountersInOneRootWriteAndSurvivesARestart) {
  real.start();
  zebtest::ScopedSetting flow("ZEB_TRACE_CLASSES", "ZEBCDBDB=0x40");
  const int writesBefore = trace.count("Entry CMDataBase::saveGlobalAttributes");
  const int versionBefore = real->applications().getGlobalParmVersionCount();
  ASSERT_EQ(real->getGlobalVariables().updateGlobalVariable("SITE", "north", "the site"), 0u);
  EXPECT_EQ(trace.count("Entry CMDataBase::saveGlobalAttributes"), writesBefore + 1);
  EXPECT_EQ(real->applications().getGlobalParmVersionCount(), versionBefore + 1);
  // The one write carried both the variables and the counters.
  CMAttributeSet stored;
  real->getRealDataBase()->getGlobalAttributes(stored);
  ASSERT_NE(stored.findAttrKey(cmattr::kNextHandleId, 0), nullptr);
  CMSymParmSet variables;
  variables = stored;
  ASSERT_NE(variables.findSymbolName("SITE"), nullptr);
  EXPECT_STREQ(variables.findSymbolName("PRODNAME")->getValue(), "QJ");
  real.stop();

  real.start();
  std::string value;
  ASSERT_EQ(real->getGlobalVariables().getGlobalVariable("SITE", value), 1);
  EXPECT_EQ(value, "north");
  CMSymParmSet parms;
  real->applications().getSymParms(parms, nullptr);
  EXPECT_EQ(parms.findSymbolName("SITE")->getType(), CMSymParm::kUserParm);
  // A start that changes nothing writes nothing.
  const int writesAtStart = trace.count("Entry CMDataBase::saveGlobalAttributes");
  real->store().saveGlobalAttributes(0);
  EXPECT_EQ(trace.count("Entry CMDataBase::saveGlobalAttributes"), writesAtStart);
}

TEST_F(ConfigurationHandlesTest, OptionsComeFromTheGlobalVariables) {
  real.start();
  EXPECT_EQ(real->applications().prototypeCopyBuildsReference(), 0);
  EXPECT_EQ(real->actuals().isAutoValidate(), 1);
  ASSERT_EQ(real->getGlobalVariables().updateGlobalVariable("ZEB_COPY_PROTO_SEMANTICS", "REF", nullptr), 0u);
  EXPECT_EQ(real->applications().prototypeCopyBuildsReference(), 1);
  ASSERT_EQ(real->getGlobalVariables().updateGlobalVariable("ZEB_COPY_PROTO_SEMANTICS", "ref", nullptr), 0u);
  EXPECT_EQ(real->applications().prototypeCopyBuildsReference(), 0);
}

TEST_F(ConfigurationHandlesTest, AWarmStartAppliesTheListedUnitAndAColdStartDropsIt) {
  // A scheduled update: an item the framework's own classes build.
  const CMConfigHandle group = handleOf(CMObjectType::kScheduledUpdate, 7);
  struct Case {
    const char* start;
    bool applied;
  };
  for (const Case& c : {Case{"WARM", true}, Case{"cold", true}, Case{"COLD", false}}) {
    SCOPED_TRACE(c.start);
    RealConfiguration fresh;
    commitWithoutApplying(recordOf(CMConfigHandle(), group, "<8;0;1;G7;>"));
    ASSERT_EQ(listedUnits(), 1);
    ASSERT_EQ(storedText(CMConfigHandle(), group), std::nullopt);
    zebtest::ScopedSetting start("ZEB_START", c.start);
    trace.clear();
    fresh.start();
    EXPECT_EQ(fresh->isConfigOK(), 1);
    EXPECT_EQ(fresh->directory().find(group) != nullptr, c.applied);
    EXPECT_EQ(trace.contains("ZEBCM068I"), c.applied);
    fresh.stop();
    EXPECT_EQ(listedUnits(), 0);
    EXPECT_EQ(storedText(CMConfigHandle(), group).has_value(), c.applied);
  }
}

TEST_F(ConfigurationHandlesTest, AFailedRecoveryStopsStartUpWithMessage66AndKeepsTheUnitListed) {
  commitWithoutApplying(recordOf(CMConfigHandle(), handleOf(CMObjectType::kManagedSystemGroup, 8), "<8;0;1;G8;>"));
  // The log that holds the listed unit's write is gone.
  std::filesystem::remove(real.directory() + "/" + CMDataBase::kLogFileName);
  CMConfiguration& configuration = real.start();
  EXPECT_EQ(configuration.isConfigOK(), 0);
  EXPECT_EQ(configuration.getStartStep(), CMConfiguration::kRecoveryFailed);
  EXPECT_EQ(configuration.isQuiesceComplete(), 1);
  EXPECT_TRUE(trace.contains("ZEBCM066E Failure recovering configuration database RC = "));
  EXPECT_TRUE(trace.contains("ZEBCM034I"));
  real.stop();
  EXPECT_EQ(listedUnits(), 1);
}

}  // namespace configuration_handles_test
