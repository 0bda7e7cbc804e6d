// The main job end to end with the real host program: the example configuration taken
// in at the first start, a change made through the library between two starts, the
// export and the backup that show it, and an import killed half way that a restart
// finishes or forgets as one piece.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/return_code.h"
#include "manager/configuration.h"
#include "manager/user_session.h"
#include "objectmodel/attribute.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/object_type.h"
#include "tests/support/export_file_text.h"
#include "tests/support/host_process.h"
#include "tests/support/library_configuration.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"

namespace host_end_to_end_test {

using zebtest::HostProcess;
using zebtest::inOrder;
using zebtest::LibraryConfiguration;

using zebtest::installSampleApplication;

// The test plug-in's application is installed where a run must stay up: with no
// application but the framework's own the manager stops at once.
const std::vector<std::pair<std::string, std::string>> kWithPlugins = {{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()}};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The items per object type that `zebhost check` counts in the data directory.
std::map<int, long> checkedCounts(const std::string& data) {
  HostProcess check({"check"}, data, kWithPlugins);
  EXPECT_EQ(check.wait(), 0) << check.errors();
  return zebtest::checkedItemCounts(check.output());
}

// Every file below a data directory by its path there, with its bytes; the lock file,
// which each start writes anew, left out.
std::map<std::string, std::string> storeContents(const std::string& data) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    const std::string name = std::filesystem::relative(entry.path(), data).string();
    if (entry.is_regular_file() && name != "zebhost.lock") contents[name] = readFile(entry.path());
  }
  return contents;
}

int countItem(CMConfigItem* item, void* context) {
  static_cast<std::vector<CMConfigItem*>*>(context)->push_back(item);
  return 0;
}

// First start imports the example and stops at once (no application installed); with
// the test plug-in installed the next start runs until SIGTERM; a start through the
// library changes the scheduled update's backup file name, the next start's export holds
// the change, and the backup is written.
TEST(HostEndToEnd, ExampleImportedChangedExportedAndBackedUp) {
  const std::string dir = zebtest::makeScratchDir("host-e2e");
  const std::string data = dir + "/data";
  std::filesystem::create_directories(data + "/import");
  std::filesystem::copy_file(std::string(ZEB_SOURCE_DIR) + "/tests/data/CFGQJEXAMPLE.cdi",
                             data + "/import/CFGQJEXAMPLE.cdi");

  // (1) The first start takes the example in at the start of its background loop; with
  // only the framework's application it then shuts down by itself and says so.
  {
    HostProcess run({"run"}, data);
    ASSERT_EQ(run.wait(), 1) << run.output() << run.errors();
    EXPECT_TRUE(inOrder(run.output(), {"ZEBCM009I Configuration database successfully loaded",
                                       "ZEBCM042I Auto Import successful for file CFGQJEXAMPLE",
                                       "ZEBCM063E Quorvane Shutting down - no configuration applications defined",
                                       "ZEBCM033I Quorvane shutdown started", "ZEBCM034I Quorvane shutdown complete"}))
        << run.output();
    EXPECT_EQ(run.output().find("configuration running"), std::string::npos) << run.output();
    EXPECT_NE(run.errors().find("stopped with return code 6715"), std::string::npos) << run.errors();
  }
  // Without an application's classes only the framework's own items of the file are
  // kept: the system group, the resource group prototype, the scheduled update and the
  // record of the import, beside the framework's application and prototype roots; the
  // systems, the resources and the resource prototype need an application's classes.
  std::map<int, long> expected = {{CMObjectType::kManagedSystemGroup, 1}, {CMObjectType::kResourceGroupModel, 1},
                                  {26, 1}, {27, 1}, {28, 1},
                                  {CMObjectType::kScheduledUpdate, 1}, {CMObjectType::kInstalledApplication, 1},
                                  {CMObjectType::kAutoImportedData, 1}};
  EXPECT_EQ(checkedCounts(data), expected);

  // With an application installed the manager registers its node and runs until it is
  // told to stop; the file is not imported again.
  ASSERT_TRUE(installSampleApplication(data));
  expected[CMObjectType::kInstalledApplication] = 2;
  {
    HostProcess run({"run"}, data, kWithPlugins);
    ASSERT_TRUE(run.waitForOutput("configuration running as node")) << run.output() << run.errors();
    EXPECT_EQ(run.output().find("Auto Import successful"), std::string::npos) << run.output();
    run.signal(SIGTERM);
    ASSERT_EQ(run.wait(), 0) << run.output() << run.errors();
    EXPECT_TRUE(inOrder(run.output(), {"stopping (signal 15)", "ZEBCM033I Quorvane shutdown started",
                                       "ZEBCM034I Quorvane shutdown complete"}))
        << run.output();
    EXPECT_EQ(run.output().find("ZEBCM063E"), std::string::npos) << run.output();
  }
  EXPECT_EQ(checkedCounts(data), expected);

  // (2) The change through the library: a user session owns the scheduled update and
  // changes its backup file name with setAttribute ... lastAttribute.
  {
    LibraryConfiguration configuration(data);
    ASSERT_TRUE(configuration->isConfigOK());
    ASSERT_EQ(configuration->getStartStep(), CMConfiguration::kStarted);
    CMConfigHandle sessionHandle;
    ASSERT_EQ(configuration->sessions().manager().defineNewSession("operator", sessionHandle, nullptr, 0), 0u);
    auto* session = dynamic_cast<CMUserSession*>(configuration->sessions().manager().findSession(sessionHandle));
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->setMode(1), 0u);
    ASSERT_EQ(configuration->sessions().setActiveSession(sessionHandle), 1);
    int token = 0;
    configuration->background().startRequest(&token);
    std::vector<CMConfigItem*> updates;
    configuration->directory().forEach(countItem, &updates, CMObjectType(CMObjectType::kScheduledUpdate), nullptr, 0, 1,
                                       kLockShared, kLockWait, CMConfiguration::kAllConfig);
    ASSERT_EQ(updates.size(), 1u);
    CMConfigItem* update = updates[0];
    ASSERT_EQ(session->acquireOwnership(update, CMConfigItem::kOwnExclusive, nullptr,
                                        CMAuthorizationRequest::kAccessNone, nullptr),
              0u);
    CMAttribute backupFile{CMAttributeKey(cmattr::kBackupFile, 0)};
    backupFile.setValue("WEEKLY");
    EXPECT_EQ(update->setAttribute(backupFile, 0, 4, nullptr), 0u);
    EXPECT_EQ(update->lastAttribute(4), 0u);
    session->releaseOwnership(update, CMConfigItem::kOwnExclusive);
    configuration->background().endRequest(&token);
    configuration->sessions().setActiveSession(CMConfigHandle());
    configuration->sessions().manager().endSession(sessionHandle);
  }

  // (3) The third start's export holds the change and the rest of what was kept.
  HostProcess exporter({"export", "AFTER.cdi"}, data, kWithPlugins);
  ASSERT_EQ(exporter.wait(), 0) << exporter.errors();
  const std::filesystem::path exported = std::filesystem::path(data) / "export" / "AFTER.cdi";
  EXPECT_NE(exporter.output().find("records to " + exported.string()), std::string::npos) << exporter.output();
  const std::string images = zebtest::exportImages(exported);
  EXPECT_NE(images.find("<201;0;1;WEEKLY;>"), std::string::npos) << images;
  EXPECT_EQ(images.find("NIGHTLY"), std::string::npos) << images;
  EXPECT_NE(images.find("EXAMPLE_SITE=LAB1=Site of the example systems"), std::string::npos) << images;
  EXPECT_TRUE(inOrder(exporter.output(), {"ZEBCM033I", "ZEBCM034I"})) << exporter.output();

  // (4) The backup holds the changed record as well.
  HostProcess backup({"backup", "after.bak"}, data);
  ASSERT_EQ(backup.wait(), 0) << backup.errors();
  const std::filesystem::path written = std::filesystem::path(data) / "backup" / "after.bak";
  EXPECT_NE(backup.output().find("backup written to " + written.string()), std::string::npos) << backup.output();
  const std::string backedUp = readFile(written);
  EXPECT_NE(backedUp.find("WEEKLY"), std::string::npos);
  EXPECT_EQ(backedUp.find("NIGHTLY"), std::string::npos);

  // (5) The backup restored into an empty data directory is the same store: `check`
  // counts the same items and the export is the same file, global variables included.
  HostProcess again({"export", "AGAIN.cdi"}, data, kWithPlugins);
  ASSERT_EQ(again.wait(), 0) << again.errors();
  const std::string restored = dir + "/restored";
  std::filesystem::create_directories(restored + "/backup");
  std::filesystem::copy_file(written, restored + "/backup/after.bak");
  HostProcess restore({"restore", "after.bak"}, restored, kWithPlugins);
  ASSERT_EQ(restore.wait(), 0) << restore.output() << restore.errors();
  EXPECT_TRUE(inOrder(restore.output(), {"ZEBCM084I Alternate index RZEBAPLA was successfully built",
                                         "ZEBCM009I Configuration database successfully loaded",
                                         "ZEBCM034I", "restored "}))
      << restore.output();
  EXPECT_EQ(checkedCounts(restored), checkedCounts(data));
  EXPECT_EQ(checkedCounts(restored), expected);
  HostProcess restoredExport({"export", "AGAIN.cdi"}, restored, kWithPlugins);
  ASSERT_EQ(restoredExport.wait(), 0) << restoredExport.errors();
  const std::string exportedAgain = readFile(std::filesystem::path(data) / "export" / "AGAIN.cdi");
  EXPECT_NE(zebtest::exportImages(std::filesystem::path(data) / "export" / "AGAIN.cdi")
                .find("EXAMPLE_SITE=LAB1=Site of the example systems"),
            std::string::npos);
  EXPECT_EQ(readFile(std::filesystem::path(restored) / "export" / "AGAIN.cdi"), exportedAgain);

  // A data directory that holds a store is refused and keeps every file as it was.
  for (const std::string& full : {data, restored}) {
    SCOPED_TRACE(full);
    std::filesystem::copy_file(written, full + "/backup/again.bak", std::filesystem::copy_options::overwrite_existing);
    const std::map<std::string, std::string> before = storeContents(full);
    HostProcess refused({"restore", "again.bak"}, full, kWithPlugins);
    EXPECT_EQ(refused.wait(), 1);
    EXPECT_NE(refused.errors().find("restore again.bak refused: the data directory " + full +
                                    " holds a store already (RZEBAPLD, RZEBAPLD-lock, RZEBAPLA, RZEBAPLA-lock, RZEBAPLN"),
              std::string::npos)
        << refused.errors();
    EXPECT_EQ(storeContents(full), before);
  }

  // A backup cut short is refused and leaves no store behind.
  const std::string cut = dir + "/cut";
  std::filesystem::create_directories(cut + "/backup");
  std::ofstream(cut + "/backup/cut.bak", std::ios::binary) << backedUp.substr(0, backedUp.size() - 100);
  HostProcess refused({"restore", "cut.bak"}, cut, kWithPlugins);
  EXPECT_EQ(refused.wait(), 1);
  EXPECT_NE(refused.errors().find("is not a whole line of 440 characters (the backup is cut short or damaged); "
                                  "nothing was written"),
            std::string::npos)
      << refused.errors();
  EXPECT_EQ(storeContents(cut),
            (std::map<std::string, std::string>{{"backup/cut.bak", backedUp.substr(0, backedUp.size() - 100)}}));
}

#if defined(ZEB_TEST_CRASHPOINTS)
// `zebhost import` killed at a point of its one work unit: the next start has the file,
// its items and its global variables, wholly or not at all, as the point says, and an
// import run again after a kill that left nothing brings each item in once. (The kill
// points exist in debug builds only.)
struct ImportKill {
  const char* point;
  bool whole;  // the unit was listed as committing before the kill
};

class HostEndToEndKill : public ::testing::TestWithParam<ImportKill> {};

TEST_P(HostEndToEndKill, AnImportKilledHalfWayIsWhollyThereOrNotAtAll) {
  constexpr int kItems = 1000;
  const ImportKill& c = GetParam();
  const std::string dir = zebtest::makeScratchDir("host-e2e-kill");
  CMSymParmSet variables;
  variables.insert(new CMSymParm("BULK_SITE", "north", CMSymParm::kUserParm, 0, "Site of the bulk file"));
  variables.insert(new CMSymParm("BULK_ZONE", "7", CMSymParm::kUserParm, 0, "Zone of the bulk file"));
  const std::string file = zebtest::writeBulkExport(dir, kItems, variables);
  // How many of the file's variables an export of the data directory holds.
  const auto variablesIn = [](const std::string& data, const char* name) {
    HostProcess exporter({"export", name}, data);
    EXPECT_EQ(exporter.wait(), 0) << exporter.errors();
    const std::string exported = zebtest::exportImages(std::filesystem::path(data) / "export" / name);
    int found = 0;
    for (const char* text : {"BULK_SITE=north=Site of the bulk file", "BULK_ZONE=7=Zone of the bulk file"}) {
      if (exported.find(text) != std::string::npos) ++found;
    }
    return found;
  };
  // Every BULKn of the file in an export of the data directory, each once.
  const auto expectEachItemOnce = [](const std::string& data, const char* name) {
    HostProcess exporter({"export", name}, data);
    ASSERT_EQ(exporter.wait(), 0) << exporter.errors();
    const std::string exported = zebtest::exportImages(std::filesystem::path(data) / "export" / name);
    for (int i = 1; i <= kItems; ++i) {
      const std::string image = "<201;0;1;BULK" + std::to_string(i) + ";>";
      const std::size_t first = exported.find(image);
      ASSERT_NE(first, std::string::npos) << image;
      ASSERT_EQ(exported.find(image, first + 1), std::string::npos) << image;
    }
  };
  const std::string data = dir + "/" + std::string(c.point).substr(0, std::string(c.point).find(':'));
  std::filesystem::create_directories(data);
  // A data directory started once before, so that the killed command's start-up has
  // little of its own to write.
  ASSERT_EQ(checkedCounts(data).count(CMObjectType::kScheduledUpdate), 0u);

  HostProcess killed({"import", file}, data, {{"ZEB_TEST_CRASHPOINT", c.point}});
  ASSERT_EQ(killed.wait(), 128 + SIGKILL) << killed.output() << killed.errors();
  // Killed in the import, not in the start-up before it.
  EXPECT_NE(killed.output().find("ZEBCM009I Configuration database successfully loaded"), std::string::npos)
      << killed.output();
  // Nothing is reported imported before the store holds all of it: every kill point
  // comes before the database thread has applied the unit's last write.
  EXPECT_EQ(killed.output().find("imported "), std::string::npos) << killed.output();

  // The restart recovers the unit (or forgets it); the count is all or none.
  const std::map<int, long> afterKill = checkedCounts(data);
  const long recovered =
      afterKill.count(CMObjectType::kScheduledUpdate) ? afterKill.at(CMObjectType::kScheduledUpdate) : 0;
  EXPECT_EQ(recovered, c.whole ? kItems : 0);
  EXPECT_EQ(variablesIn(data, "KILLED.cdi"), c.whole ? 2 : 0);
  // A run starts on the recovered directory as well (and stops by itself: no
  // application is installed), and nothing more comes in.
  {
    HostProcess run({"run"}, data);
    ASSERT_EQ(run.wait(), 1) << run.output() << run.errors();
    EXPECT_NE(run.output().find("ZEBCM034I Quorvane shutdown complete"), std::string::npos) << run.output();
  }
  EXPECT_EQ(checkedCounts(data), afterKill);
  if (c.whole) {
    // The writes applied before the kill and again by the recovery made one item each.
    expectEachItemOnce(data, "RECOVERED.cdi");
    return;
  }

  // Imported again: every item once, none of the killed attempt left over.
  HostProcess again({"import", file}, data);
  ASSERT_EQ(again.wait(), 0) << again.errors();
  EXPECT_NE(again.output().find("imported " + std::to_string(kItems) + " items"), std::string::npos)
      << again.output();
  EXPECT_EQ(checkedCounts(data).at(CMObjectType::kScheduledUpdate), kItems);
  expectEachItemOnce(data, "AGAIN.cdi");
  EXPECT_EQ(variablesIn(data, "AGAIN_VARIABLES.cdi"), 2);
}

// The store's write points are reached once per item record while the unit is applied;
// the log points once, at the commit.
INSTANTIATE_TEST_SUITE_P(KillPoints, HostEndToEndKill,
                         ::testing::Values(ImportKill{"log-queued:1", false}, ImportKill{"log-synced:1", false},
                                           ImportKill{"data-index:500", true}, ImportKill{"between-chunks:700", true}),
                         [](const ::testing::TestParamInfo<ImportKill>& info) {
                           std::string name = info.param.point;
                           for (char& ch : name) {
                             if (ch == '-' || ch == ':') ch = '_';
                           }
                           return name;
                         });
#endif

}  // namespace host_end_to_end_test
