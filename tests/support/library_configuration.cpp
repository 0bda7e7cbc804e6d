/*
 * Runs a configuration inside the test process under scoped settings, and uses one to store an
 * installed-application record. The settings are members declared ahead of the configuration, so
 * they are in place when it starts and outlast it. Storing goes from attribute text to a new item,
 * then to a database update inside a work unit.
 */
#include "tests/support/library_configuration.h"

#include "foundation/return_code.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "objectmodel/item_hold.h"
#include "tests/support/real_configuration.h"

namespace zebtest {

LibraryConfiguration::LibraryConfiguration(const std::string& dataDir, const std::string& connectionText)
    : dataDir_("ZEB_DATA_DIR", dataDir), noConnectionText_("VRFQJAPL", connectionText), noSource_("ZEB_GRV_NAME", "") {
  configuration_ = std::make_unique<CMConfiguration>(
      "RZEBAPL", "test library", nullptr, [](const char*, CM_Log*) { return std::make_unique<TestSqlPath>(1); });
}

LibraryConfiguration::~LibraryConfiguration() {
  // Quiesce is started and then completed while the configuration and its settings still exist;
  // members are destroyed only after this body.
  configuration_->startQuiesce(CMReturnCode(static_cast<int>(cmrc::kQuiesceStop)));
  configuration_->completeQuiesce();
}

bool installApplication(const std::string& dataDir, const std::string& pluginDir, const std::string& code,
                        const std::string& version, const std::string& library, const std::string& connectionText) {
  ScopedSetting plugins("ZEB_PLUGIN_DIR", pluginDir);
  LibraryConfiguration configuration(dataDir, connectionText);
  if (!configuration->isConfigOK()) return false;
  // For the sample application this gives <100;0;1;SA;><101;0;1;03.10.00;><102;0;1;SAMPLEAPP;>.
  const std::string attributes = "<100;0;1;" + code + ";><101;0;1;" + version + ";><102;0;1;" + library + ";>";
  CMConfigItem* item = configuration->items()
                           .createNewItem({.type = CMObjectType(CMObjectType::kInstalledApplication),
                                           .attributeText = attributes.c_str()})
                           .item;
  if (item == nullptr) return false;
  // Declared after the configuration, so the work unit ends before the configuration quiesces, on
  // either result.
  CMWorkUnitScope work(&*configuration);
  return item->updateDataBase(0) == 1;
}

std::string samplePluginDir() { return ZEB_TEST_PLUGIN_DIR; }

bool installSampleApplication(const std::string& dataDir, const std::string& connectionText) {
  return installApplication(dataDir, samplePluginDir(), "SA", "03.10.00", "SAMPLEAPP", connectionText);
}

}  // namespace zebtest
