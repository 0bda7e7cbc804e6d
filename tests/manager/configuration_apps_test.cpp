// The real configuration with its applications: installed-application records load
// their plug-ins at start-up, a plug-in's resource types need their application, and
// remote requests, request sets and pooled SQL requests go through the application.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agents/rc_update_set.h"
#include "database/data_base.h"
#include "manager/application.h"
#include "manager/application_registry.h"
#include "manager/configuration.h"
#include "manager/installed_application.h"
#include "objectmodel/config_item.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/def_error.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/sql_path_port.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"

namespace configuration_apps_test {

using zebtest::RealConfiguration;
using zebtest::ScopedSetting;

// The tests build a resource type as application id * 4096 plus a small number, so the first type
// of this application is 5 * 4096 + 1 = 20481. The id must match the one the plug-in registers
// under, because the registry is searched by it.
constexpr int kSampleId = 5;  // the test plug-in's application
// No test stores an installed record for this id, so lookups by it take the path of an application
// that is not registered.
constexpr int kUnknownId = 9;

// The text of an installed-application record.
std::string installed(const char* code, const char* version, const char* file) {
  // Attributes 100, 101 and 102 carry code, version and library name in that order. For "SA",
  // "03.10.00" and "SAMPLEAPP" the result is <100;0;1;SA;><101;0;1;03.10.00;><102;0;1;SAMPLEAPP;>.
  // The values go in unescaped, so they must not contain the separators ; and >.
  return std::string("<100;0;1;") + code + ";><101;0;1;" + version + ";><102;0;1;" + file + ";>";
}

// What the configuration asked the SQL path for.
struct SqlCall {
  int type;
  std::string text;
  std::string thruNode;
};

// Reports itself open so that requests reach it, notes each one and hands none out. A null result
// from getRequest is therefore its normal answer, and a test has to look at the recorded calls to
// tell whether the path was asked. It keeps only a reference to the list, which must outlive it.
class RecordingSqlPath : public CMSQLPathPort {
 public:
  explicit RecordingSqlPath(std::vector<SqlCall>& calls) : calls_(calls) {}
  int isPathOpen() const override { return 1; }
  void* getPathHandle() const override { return const_cast<RecordingSqlPath*>(this); }
  CM_SQL_Request* getRequest(int type, const char* text, const char* thruNode) override {
    // A std::string cannot be built from a null pointer, so null text or a null node is recorded
    // as an empty string. The record does not tell null from empty.
    calls_.push_back({type, text != nullptr ? text : "", thruNode != nullptr ? thruNode : ""});
    return nullptr;
  }
  void doneWith(CM_SQL_Request*) override {}
  std::string diagDump() const override { return "recording SQL path"; }

 private:
  std::vector<SqlCall>& calls_;
};

class ConfigurationAppsTest : public ::testing::Test {
 protected:
  ConfigurationAppsTest() {
    // Set in the constructor, before any test calls start(), so the configuration gets the
    // recording path and not a real one. The lambda holds the fixture's address, and each path it
    // makes writes to the same sqlCalls.
    real.setSqlPathFactory([this](const char*, CM_Log*) { return std::make_unique<RecordingSqlPath>(sqlCalls); });
  }

  // A new top-level item written to the database.
  CMConfigItem* makeStored(int type, const std::string& attributes, int resourceType = 0) {
    CMConfigItem* item = real->items()
                             .createNewItem({.type = CMObjectType(type),
                                             .resourceType = CMResourceType(resourceType),
                                             .attributeText = attributes.c_str()})
                             .item;
    // Leaves before a work unit is opened; callers check for null themselves.
    if (item == nullptr) return nullptr;
    // The write needs an open work unit, which ends when this scope is left, after the return
    // value has been taken. A failed write is reported by the EXPECT, yet the item is still
    // returned.
    CMWorkUnitScope work(real.get());
    EXPECT_EQ(item->updateDataBase(0), 1);
    return item;
  }
  // Starts with the installed records of the table already stored.
  void startWithInstalled(const std::vector<std::string>& records) {
    // Two starts are needed. The first gives a running configuration in which the records can be
    // created and stored; the second reads them back from the database, so the applications are
    // registered by start-up itself and not by the creation of the items.
    real.start();
    for (const std::string& record : records) EXPECT_NE(makeStored(CMObjectType::kInstalledApplication, record), nullptr);
    real.stop();
    real.start();
    ASSERT_EQ(real->isConfigOK(), 1);
  }

  // Members are destroyed in reverse order, so the configuration goes first, while the plug-in
  // folder setting and the call list its SQL path refers to still exist. Keep real last.
  ScopedSetting pluginDir{"ZEB_PLUGIN_DIR", ZEB_TEST_PLUGIN_DIR};
  std::vector<SqlCall> sqlCalls;
  RealConfiguration real;
};

TEST_F(ConfigurationAppsTest, InstalledRecordsRegisterTheirApplicationsAtStartUp) {
  startWithInstalled({installed("SA", "03.10.00", "SAMPLEAPP")});
  CMApplicationRegistry& registry = real->applicationRegistry();
  // The framework, registered under id 0, and the sample application.
  ASSERT_EQ(registry.size(), 2u);
  const CMApplication* framework = registry.findApplication(0);
  ASSERT_NE(framework, nullptr);
  EXPECT_STREQ(framework->getApplicationName(), "QJ");
  EXPECT_FALSE(framework->getDLLHandle().isLoaded());
  const CMApplication* sample = registry.findApplication(kSampleId);
  ASSERT_NE(sample, nullptr);
  EXPECT_TRUE(sample->getDLLHandle().isLoaded());
  ASSERT_NE(sample->getInstalledApp(), nullptr);
  EXPECT_EQ(sample->getInstalledApp()->getType().getType(), CMObjectType::kInstalledApplication);

  EXPECT_STREQ(real->applications().getApplicationName(kSampleId), "SA");
  EXPECT_EQ(real->applications().getApplicationName(kUnknownId), nullptr);
  EXPECT_NE(real->applications().getApplicationAffinity(kSampleId), nullptr);
  EXPECT_EQ(real->applications().getApplicationAffinity(kUnknownId), nullptr);
  // The application is found from the resource type: 5 * 4096 + 1 = 20481 belongs to application
  // 5, which supplies 7703. 9 * 4096 + 1 = 36865 belongs to no registered application and gives 0.
  EXPECT_EQ(real->applications().getResidForObjectType(CMObjectType(3), CMResourceType(kSampleId * 4096 + 1)), 7703);
  EXPECT_EQ(real->applications().getResidForObjectType(CMObjectType(3), CMResourceType(kUnknownId * 4096 + 1)), 0);
  char version[16] = "";
  EXPECT_EQ(real->applications().getProductVersion("SA", version, sizeof version), 1);
  EXPECT_STREQ(version, "03.10.00");
  EXPECT_EQ(real->applications().getProductVersion("QJ", version, sizeof version), 1);
  EXPECT_STREQ(version, "03.70.01");
}

TEST_F(ConfigurationAppsTest, PluginOutsideItsVersionWindowOrMissingRegistersNothing) {
  struct Case {
    const char* name;
    std::string record;
  };
  const std::vector<Case> cases = {
      {"stored version above the window", installed("SA", "04.00.00", "SAMPLEAPP")},
      {"stored version below the window", installed("SA", "02.99.99", "SAMPLEAPP")},
      {"library not in the plug-in folder", installed("SA", "03.10.00", "NOSUCHLIB")},
      {"name with a path", installed("SA", "03.10.00", "../SAMPLEAPP")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own configuration, so a registration left by one case cannot affect the
    // next. The fixture's own configuration is never started here; only its plug-in folder setting
    // is used.
    RealConfiguration fresh;
    fresh.start();
    CMConfigItem* item = fresh->items()
                             .createNewItem({.type = CMObjectType(CMObjectType::kInstalledApplication),
                                             .attributeText = c.record.c_str()})
                             .item;
    // The record stays an item even when its application cannot be registered.
    ASSERT_NE(item, nullptr);
    // The cast relies on the type requested above, for which the configuration builds a
    // CMInstalledApplication. The record is created in a running configuration without a restart,
    // so this covers registration when the item is made.
    EXPECT_EQ(static_cast<CMInstalledApplication*>(item)->getApplication(), nullptr);
    EXPECT_EQ(fresh->applicationRegistry().findApplication(kSampleId), nullptr);
    // Only the framework is left.
    EXPECT_EQ(fresh->applicationRegistry().size(), 1u);
  }
}

TEST_F(ConfigurationAppsTest, UnknownApplicationsItemIsNotMadeAndItsRecordStays) {
  real.start();
  const CMItemMade lost = real->items().createNewItem({.type = CMObjectType(1),
                                                       .resourceType = CMResourceType(kUnknownId * 4096 + 1),
                                                       .attributeText = "<8;0;1;LOST;>"});
  EXPECT_EQ(lost.item, nullptr);
  EXPECT_EQ(lost.code.getErrorCode(), 6086u);

  // A stored record of that application: not loaded, not deleted.
  const CMConfigHandle handle = real->directory().assignNewHandleId(CMObjectType(1), 0);
  CMDataBase& database = *real->getRealDataBase();
  const CMReturnedDataRecord record(
      CMDataBaseKey(CMConfigHandle(), handle),
      CMRecordData(CMObjectType(1), CMConfigHandle(), CMResourceType(kUnknownId * 4096 + 1), "<8;0;1;LOST;>", 0, ""));
  // The record is put straight into the database because createNewItem refuses this resource type,
  // as shown above.
  database.Put(record, database.registerWorkUnit());
  // The second round shows that the first start and stop did not remove the record they could not
  // load.
  for (int restart = 0; restart < 2; ++restart) {
    SCOPED_TRACE(restart);
    real.stop();
    real.start();
    ASSERT_EQ(real->isConfigOK(), 1);
    EXPECT_EQ(real->directory().find(handle, {.verify = false}), nullptr);
    CMReturnedRecordSet found;
    real->getRealDataBase()->Get(found, CMRealDBKey(CMDataBaseKey(CMConfigHandle(), handle)));
    int count = 0;
    // Ownership of each returned record passes to the caller, hence the delete; null ends the set.
    // A count of 1 means the record was neither dropped nor stored twice.
    while (CMReturnedDataRecord* stored = found.get()) {
      ++count;
      delete stored;
    }
    EXPECT_EQ(count, 1);
  }
}

TEST_F(ConfigurationAppsTest, ResourceUpdatesOfEveryApplicationGetTheFrameworksClass) {
  startWithInstalled({installed("SA", "03.10.00", "SAMPLEAPP")});
  const CMConfigHandle item = real->directory().assignNewHandleId(CMObjectType(4), 0);
  for (int applicationId : {0, kSampleId, kUnknownId}) {
    SCOPED_TRACE(applicationId);
    const CMResourceType type(applicationId * 4096 + 2);
    std::unique_ptr<CMRCResourceUpdate> update(real->actuals().createResourceUpdate(
        CMRCResourceUpdate::kUpdate, item, type, CMConfigHandle(), nullptr, "RES1", nullptr, "QUAL"));
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->getItemHandle(), item);
    EXPECT_EQ(update->getResourceType(), type);
    EXPECT_EQ(update->getResourceName(), "RES1");
    EXPECT_EQ(update->getQualifier(), "QUAL");
  }
}

TEST_F(ConfigurationAppsTest, UpdateSetsGetDistinctHandlesAndNothingIsMadeAfterShutdownBegins) {
  startWithInstalled({installed("SA", "03.10.00", "SAMPLEAPP")});
  CMDefErrorSet errors;
  std::unique_ptr<CMRCUpdateSet> first(real->actuals().createUpdateSet(kSampleId, nullptr, &errors, 0));
  std::unique_ptr<CMRCUpdateSet> second(real->actuals().createUpdateSet(0, nullptr, &errors, 0));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->getHandle().getType(), CMObjectType::kRemoteRequestSet);
  EXPECT_EQ(second->getHandle().getType(), CMObjectType::kRemoteRequestSet);
  EXPECT_NE(first->getHandle(), second->getHandle());
  EXPECT_EQ(first->getApplicationId(), kSampleId);

  // A set with nothing queued is not ready and is not executed: no error is added.
  real->actuals().executeUpdate(first.get());
  EXPECT_EQ(errors.entries(), 0u);

  real->startQuiesce(CMReturnCode(cmrc::kQuiesceStop));
  EXPECT_EQ(real->actuals().createUpdateSet(0, nullptr, &errors, 0), nullptr);
  EXPECT_EQ(real->actuals().createResourceUpdate(CMRCResourceUpdate::kCreate, CMConfigHandle(), CMResourceType(1),
                                                 CMConfigHandle(), nullptr, "R", nullptr, ""),
            nullptr);
  EXPECT_EQ(real->applications().findSQLRequest(1, "SELECT 1", nullptr, 0), nullptr);
  // The null result above proves little, since the recording path returns null for every request.
  // The empty list shows that the path was not asked at all.
  EXPECT_TRUE(sqlCalls.empty());
}

TEST_F(ConfigurationAppsTest, ActionRequestsAndSetsComeFromTheOwningApplicationElseTheFramework) {
  startWithInstalled({installed("SA", "03.10.00", "SAMPLEAPP")});
  const CMConfigHandle item = real->directory().assignNewHandleId(CMObjectType(4), 0);
  const CMConfigHandle parent = real->directory().assignNewHandleId(CMObjectType(2), 0);
  struct Case {
    int applicationId;
    const char* qualifier;  // the sample application marks its own requests
  };
  for (const Case& c : {Case{0, "QUAL"}, Case{kSampleId, "SA:QUAL"}, Case{kUnknownId, "QUAL"}}) {
    SCOPED_TRACE(c.applicationId);
    const CMResourceType type(c.applicationId * 4096 + 2);
    std::unique_ptr<CMRCActionRequest> request(
        real->actuals().createActionRequest(17, item, type, parent, nullptr, "RES1", nullptr, "QUAL"));
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->getActionType(), 17);
    EXPECT_EQ(request->getItemHandle(), item);
    EXPECT_EQ(request->getParentHandle(), parent);
    EXPECT_EQ(request->getResourceType(), type);
    EXPECT_EQ(request->getResourceName(), "RES1");
    EXPECT_EQ(request->getQualifier(), c.qualifier);
  }

  CMDefErrorSet errors;
  std::unique_ptr<CMRCActionSet> own(real->actuals().createActionSet(kSampleId, nullptr, &errors));
  std::unique_ptr<CMRCActionSet> framework(real->actuals().createActionSet(0, nullptr, &errors));
  std::unique_ptr<CMRCActionSet> unknown(real->actuals().createActionSet(kUnknownId, nullptr, &errors));
  ASSERT_NE(own, nullptr);
  ASSERT_NE(framework, nullptr);
  ASSERT_NE(unknown, nullptr);
  // Nothing is queued in any of the three sets, so readiness tells their classes apart: the sample
  // application's own set reports ready when empty, the framework's does not. The unknown
  // application's set behaves like the framework's.
  EXPECT_EQ(own->isReadyToExecute(), 1);
  EXPECT_EQ(framework->isReadyToExecute(), 0);
  EXPECT_EQ(unknown->isReadyToExecute(), 0);
  for (const CMRCActionSet* set : {own.get(), framework.get(), unknown.get()}) {
    EXPECT_EQ(set->getHandle().getType(), CMObjectType::kRemoteRequestSet);
    EXPECT_EQ(set->getErrorSet(), &errors);
  }
  EXPECT_NE(own->getHandle(), framework->getHandle());
  EXPECT_NE(framework->getHandle(), unknown->getHandle());

  real->startQuiesce(CMReturnCode(cmrc::kQuiesceStop));
  EXPECT_EQ(real->actuals().createActionSet(0, nullptr, &errors), nullptr);
  EXPECT_EQ(real->actuals().createActionRequest(17, item, CMResourceType(2), parent, nullptr, "R", nullptr, ""),
            nullptr);
}

TEST_F(ConfigurationAppsTest, SqlTextAndRequestTypeOfAnApplication) {
  startWithInstalled({installed("SA", "03.10.00", "SAMPLEAPP")});
  struct Case {
    int applicationId;
    // The application id is added above the low 16 bits of the request type: 3 + 5 * 0x10000 =
    // 327683 for the sample application. For the framework and for an unknown id the type stays 3.
    int expectedType;
    const char* expectedText;
  };
  const Case cases[] = {
      {0, 3, "SELECT X FROM &TAB&"},  // the framework's text goes unchanged
      {kSampleId, 3 + kSampleId * 0x10000, "SELECT X FROM SAMPLE_TAB"},
      {kUnknownId, 3, "SELECT X FROM &TAB&"},  // no such application: nothing to transform
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.applicationId);
    // Emptied for each case so that the size check below counts this case's request alone.
    sqlCalls.clear();
    // Null comes from the recording path and is no refusal; the recorded call shows what was asked
    // for.
    EXPECT_EQ(real->applications().findSQLRequest(3, "SELECT X FROM &TAB&", "NODE1", c.applicationId), nullptr);
    ASSERT_EQ(sqlCalls.size(), 1u);
    EXPECT_EQ(sqlCalls[0].type, c.expectedType);
    EXPECT_EQ(sqlCalls[0].text, c.expectedText);
    EXPECT_EQ(sqlCalls[0].thruNode, "NODE1");
  }
}

}  // namespace configuration_apps_test
