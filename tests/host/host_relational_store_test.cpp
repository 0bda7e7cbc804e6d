// The host program on a relational store (SQLite, and a private PostgreSQL server), each
// store fresh: an import stores every item it reports, which a restart counts and an
// export shows as on the keyed files; an import whose write the store refuses says that
// the next start completes it, which it does, and a retry adds nothing; the first run of a fresh store starts and stops; a backup holds what the keyed
// files' backup of the same configuration holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/odbc_connection.h"
#include "objectmodel/object_type.h"
#include "tests/support/export_file_text.h"
#include "tests/support/host_process.h"
#include "tests/support/library_configuration.h"
#include "tests/support/private_postgres.h"
#include "tests/support/scoped_setting.h"

namespace host_relational_store_test {

using zebtest::HostProcess;
using Environment = std::vector<std::pair<std::string, std::string>>;

enum class Store { kSQLite, kPostgreSQL };

// Items of the bulk file: more than 256, from which on the two kinds of store list an
// item's children in different orders.
constexpr int kBulkItems = 1000;

// The time stamps an item gets when it is made (attribute 90) differ between two
// imports; everything else is compared.
std::string withoutTimes(const std::string& text) {
  static const std::regex time("<90;0;1;[0-9,]*;>");
  return std::regex_replace(text, time, "<90;0;1;T;>");
}

// The images of an export in sorted order, without their time stamps: each store lists
// an item's children in the order of its own keys (the keyed files by the handle's
// bytes, the relational store by the handle's text), which differ from 256 items on.
std::vector<std::string> sortedImages(const std::string& images) {
  std::vector<std::string> lines;
  std::istringstream in(withoutTimes(images));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The lines of a backup file in sorted order, the time stamps left out of the data.
std::vector<std::string> backupLines(const std::filesystem::path& path) {
  constexpr std::size_t kLine = 440;
  constexpr std::size_t kLength = 168;  // columns of the data's length, then the data
  constexpr std::size_t kData = 176;
  constexpr std::size_t kDeleted = 432;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(line.size(), kLine) << line;
    if (line.size() != kLine) continue;
    const std::size_t length = std::stoul(line.substr(kLength, kData - kLength));
    lines.push_back(line.substr(0, kLength) + withoutTimes(line.substr(kData, length)) + "|" + line.substr(kDeleted));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class HostRelationalStoreTest : public ::testing::TestWithParam<Store> {
 protected:
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    dir_ = zebtest::makeScratchDir("host-grv");
    if (GetParam() == Store::kPostgreSQL) {
      if (!server_) server_ = std::make_unique<zebtest::PrivatePostgres>();
      ASSERT_TRUE(server_->running()) << server_->error();
      connectionText_ = server_->connectionText();
      // A fresh store: no tables yet, as on a new server.
      zebhost::OdbcConnection raw;
      ASSERT_TRUE(raw.connectWithText(connectionText_).ok());
      zebhost::OdbcResult result;
      auto drop = raw.prepare("DROP SCHEMA IF EXISTS ZEBT CASCADE", result);
      ASSERT_TRUE(drop != nullptr);
      ASSERT_TRUE(drop->execute().ok());
    } else {
      connectionText_ = "Driver=" + zebhost::odbcDriverPath("libsqlite3odbc.so") + ";Database=" + dir_ + "/store.db";
    }
  }

  // The settings of a command on the relational store, or (keyed) on the keyed files.
  Environment settings(bool keyed = false) const {
    return {{"VRFQJAPL", keyed ? "" : connectionText_}, {"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()}};
  }

  // A command run to its end: its exit status, its output and errors kept.
  struct Ran {
    int status;
    std::string output;
    std::string errors;
  };
  Ran command(const std::vector<std::string>& args, const std::string& data, bool keyed = false) const {
    // The one-shot commands work only on a data directory that exists.
    std::filesystem::create_directories(data);
    HostProcess process(args, data, settings(keyed));
    const int status = process.wait();
    return {status, process.output(), process.errors()};
  }

  std::map<int, long> counts(const std::string& data, bool keyed = false) const {
    const Ran check = command({"check"}, data, keyed);
    EXPECT_EQ(check.status, 0) << check.output << check.errors;
    return zebtest::checkedItemCounts(check.output);
  }

  std::string exported(const std::string& data, bool keyed = false) const {
    const Ran exporter = command({"export", "ALL.cdi"}, data, keyed);
    EXPECT_EQ(exporter.status, 0) << exporter.output << exporter.errors;
    return zebtest::exportImages(std::filesystem::path(data) / "export" / "ALL.cdi");
  }

  // What the keyed files hold after importing a file: the counts after a restart and the
  // export. Made once per file for both relational stores.
  struct Reference {
    std::map<int, long> counts;
    std::vector<std::string> images;
  };
  const Reference& keyedReference(const std::string& label, const std::string& file, std::size_t items) {
    static std::map<std::string, Reference> references;
    auto found = references.find(label);
    if (found != references.end()) return found->second;
    const std::string keyed = zebtest::makeScratchDir("host-grv-keyed");
    const Ran import = command({"import", file}, keyed, true);
    EXPECT_EQ(import.status, 0) << import.output << import.errors;
    EXPECT_NE(import.output.find("imported " + std::to_string(items) + " items"), std::string::npos) << import.output;
    return references[label] = {counts(keyed, true), sortedImages(exported(keyed, true))};
  }

  // Imports `file` into a fresh relational store: it reports `items` imported, and after
  // a restart it counts and exports what the keyed files do after the same import.
  void expectImportedAsOnTheKeyedFiles(const std::string& label, const std::string& file, std::size_t items) {
    const Reference& keyed = keyedReference(label, file, items);
    const std::string relational = dir_ + "/relational";
    const Ran import = command({"import", file}, relational);
    ASSERT_EQ(import.status, 0) << import.output << import.errors;
    EXPECT_NE(import.output.find("imported " + std::to_string(items) + " items"), std::string::npos) << import.output;
    EXPECT_EQ(import.output.find("ZEBCM041I"), std::string::npos) << import.output;
    EXPECT_EQ(counts(relational), keyed.counts);
    const std::vector<std::string> images = sortedImages(exported(relational));
    EXPECT_GE(images.size(), items);
    EXPECT_TRUE(images == keyed.images) << "the export differs from the keyed files' export";
  }

  static std::unique_ptr<zebtest::PrivatePostgres> server_;
  std::string dir_;
  std::string connectionText_;
};

std::unique_ptr<zebtest::PrivatePostgres> HostRelationalStoreTest::server_;

// The example is imported, and a backup of each store holds the same lines (the order of
// the records is each store's own).
TEST_P(HostRelationalStoreTest, TheExampleIsStoredAndBackedUpAsOnTheKeyedFiles) {
  const std::string example = std::string(ZEB_SOURCE_DIR) + "/tests/data/CFGQJEXAMPLE.cdi";
  expectImportedAsOnTheKeyedFiles("example", example, 4);
  // The framework's items of the example: the system group, the resource group
  // prototype and the scheduled update.
  const std::map<int, long> stored = counts(dir_ + "/relational");
  EXPECT_EQ(stored.at(CMObjectType::kResourceGroupModel), 1);
  EXPECT_EQ(stored.at(CMObjectType::kScheduledUpdate), 1);
  EXPECT_EQ(stored.at(CMObjectType::kManagedSystemGroup), 1);

  const std::string keyed = dir_ + "/keyed";
  const Ran import = command({"import", example}, keyed, true);
  ASSERT_EQ(import.status, 0) << import.output << import.errors;
  for (const auto& [data, isKeyed] : {std::pair{dir_ + "/relational", false}, std::pair{keyed, true}}) {
    const Ran backup = command({"backup", "all.bak"}, data, isKeyed);
    ASSERT_EQ(backup.status, 0) << backup.output << backup.errors;
    EXPECT_NE(backup.output.find("ZEBCM078I Backup successful to file"), std::string::npos) << backup.output;
  }
  const std::vector<std::string> relational = backupLines(dir_ + "/relational/backup/all.bak");
  // The root, the framework's application and prototype roots, and the example's three.
  EXPECT_EQ(relational.size(), 8u);
  EXPECT_EQ(relational, backupLines(keyed + "/backup/all.bak"));
}

TEST_P(HostRelationalStoreTest, AThousandItemsAreStoredAsOnTheKeyedFiles) {
  expectImportedAsOnTheKeyedFiles("bulk", zebtest::writeBulkExport(dir_, kBulkItems), kBulkItems);
}

// Runs statements on the store directly, as its administrator would.
void runOnStore(const std::string& connectionText, const std::vector<std::string>& statements) {
  zebhost::OdbcConnection raw;
  ASSERT_TRUE(raw.connectWithText(connectionText).ok());
  for (const std::string& text : statements) {
    zebhost::OdbcResult result;
    auto statement = raw.prepare(text, result);
    ASSERT_TRUE(statement != nullptr) << text;
    ASSERT_TRUE(statement->execute().ok()) << text;
  }
}

// The store refuses every scheduled update while the committed import is applied: the
// import exits 1 and says its items are committed and stored at the next start, which
// is what happens once the store takes them again; importing the file again then adds
// nothing, and a later import of it, on purpose, adds it once more.
TEST_P(HostRelationalStoreTest, AnImportWhoseWriteTheStoreRefusesIsCompletedAtTheNextStartAndNeverTwice) {
  const std::string data = dir_ + "/refusing";
  const std::map<int, long> before = counts(data);
  ASSERT_EQ(before.count(CMObjectType::kScheduledUpdate), 0u);
  const bool sqlite = GetParam() == Store::kSQLite;
  runOnStore(connectionText_, {sqlite ? "CREATE TRIGGER refuse_updates BEFORE INSERT ON ZEBObject WHEN "
                                        "NEW.OBJECT_TYPE = 33 BEGIN SELECT RAISE(ABORT, 'refused'); END"
                                      : "ALTER TABLE ZEBT.ZEBObject ADD CONSTRAINT refuse_updates CHECK "
                                        "(OBJECT_TYPE <> 33)"});
  const std::string example = std::string(ZEB_SOURCE_DIR) + "/tests/data/CFGQJEXAMPLE.cdi";
  const Ran import = command({"import", example}, data);
  EXPECT_EQ(import.status, 1) << import.output << import.errors;
  EXPECT_EQ(import.output.find("imported "), std::string::npos) << import.output;
  EXPECT_NE(import.output.find("ZEBCM041I database error detected in deferred insert"), std::string::npos)
      << import.output;
  EXPECT_NE(import.errors.find("not completed: its 4 items are committed, but the store refused a write"),
            std::string::npos)
      << import.errors;
  EXPECT_NE(import.errors.find("return code 6711"), std::string::npos) << import.errors;
  EXPECT_NE(import.errors.find("the next start of the configuration (by any command) stores them all"),
            std::string::npos)
      << import.errors;
  EXPECT_EQ(import.errors.find("nothing was imported"), std::string::npos) << import.errors;

  runOnStore(connectionText_, {sqlite ? "DROP TRIGGER refuse_updates"
                                      : "ALTER TABLE ZEBT.ZEBObject DROP CONSTRAINT refuse_updates"});
  // What the import said: the next start stores every item, once.
  std::map<int, long> once = counts(data);
  for (const int type : {CMObjectType::kScheduledUpdate, CMObjectType::kManagedSystemGroup,
                         CMObjectType::kResourceGroupModel}) {
    EXPECT_EQ(once[type], 1) << "object type " << type;
  }
  // The operator retries: nothing is imported twice, and the mark of the pending import
  // goes.
  const Ran retry = command({"import", example}, data);
  EXPECT_EQ(retry.status, 0) << retry.output << retry.errors;
  EXPECT_NE(retry.output.find("nothing imported: an earlier import of this file was committed"), std::string::npos)
      << retry.output;
  std::map<int, long> after = counts(data);
  once.erase(CMObjectType::kAutoImportedData);
  EXPECT_EQ(after.count(CMObjectType::kAutoImportedData), 0u);
  EXPECT_EQ(after, once);
  // Imported again on purpose, once the first import is whole, the file adds its items.
  const Ran again = command({"import", example}, data);
  EXPECT_EQ(again.status, 0) << again.output << again.errors;
  EXPECT_NE(again.output.find("imported 4 items"), std::string::npos) << again.output;
  EXPECT_EQ(counts(data)[CMObjectType::kScheduledUpdate], 2);
}

// A fresh store with the test plug-in's application installed runs until SIGTERM; its
// first run takes in the example waiting in the import folder, the next one nothing.
TEST_P(HostRelationalStoreTest, AFreshStoreRunsAndStopsOnSIGTERM) {
  const std::string data = dir_ + "/run";
  ASSERT_TRUE(zebtest::installSampleApplication(data, connectionText_));
  std::filesystem::create_directories(data + "/import");
  std::filesystem::copy_file(std::string(ZEB_SOURCE_DIR) + "/tests/data/CFGQJEXAMPLE.cdi",
                             data + "/import/CFGQJEXAMPLE.cdi");
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first run" : "second run");
    HostProcess run({"run"}, data, settings());
    ASSERT_TRUE(run.waitForOutput("configuration running as node")) << run.output() << run.errors();
    EXPECT_EQ(run.output().find("Auto Import successful for file CFGQJEXAMPLE") != std::string::npos, first)
        << run.output();
    run.signal(SIGTERM);
    ASSERT_EQ(run.wait(), 0) << run.output() << run.errors();
    EXPECT_EQ(run.output().find("ZEBCM041I"), std::string::npos) << run.output();
    EXPECT_NE(run.output().find("ZEBCM034I Quorvane shutdown complete"), std::string::npos) << run.output();
  }
  const std::map<int, long> stored = counts(data);
  EXPECT_EQ(stored.at(CMObjectType::kInstalledApplication), 2);
  EXPECT_EQ(stored.at(CMObjectType::kAutoImportedData), 1);
  EXPECT_EQ(stored.at(CMObjectType::kScheduledUpdate), 1);
}

INSTANTIATE_TEST_SUITE_P(Stores, HostRelationalStoreTest, ::testing::Values(Store::kSQLite, Store::kPostgreSQL),
                         [](const ::testing::TestParamInfo<Store>& info) {
                           return info.param == Store::kSQLite ? "SQLite" : "PostgreSQL";
                         });

}  // namespace host_relational_store_test
