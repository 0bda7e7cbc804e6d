/*
 * Runs the automatic import of export files from a folder against a scratch directory and a fake
 * configuration. The import target notes what was imported and looks up the import records, which
 * the fixture's item factory creates and hands to it; a file with such a record is skipped at the
 * next start. Each call of autoImport stands for one start of the program, so repeated calls in a
 * test show what is remembered between starts. Work units, trace messages and records together
 * tell success from refusal.
 */
#include "manager/auto_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "database/auto_imported_data.h"
#include "manager/import_driver.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/data_base_record.h"
#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_ports.h"

namespace auto_import_test {

// The code expected when no import file can be located, whether the folder is empty or absent.
constexpr unsigned k6036 = 0x421794;

std::string exportForm(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExportCharSize];
  handle.exportChr(text, sizeof text);
  return text;
}

// An export file whose one item is a managed system named `name`.
std::string exportFileOf(const std::string& name) {
  // The item's two other handle fields are filled with the exported null handle. The part in angle
  // brackets is the attribute text, which Target later collects as a string such as
  // <5;0;1;first;>.
  const std::string null = exportForm(CMConfigHandle());
  return "$EXPORT$\n " + exportForm(CMConfigHandle::createPermanentHandle(2, 9)) + "?" + null + "?" + null +
         "?2?0?0?<5;0;1;" + name + ";>\n";
}

// The import's view of the test configuration: imported items and import records are
// counted, records are found by name.
class Target : public CMImportTarget {
 public:
  explicit Target(CMHandlePort& handles) : handles_(handles) {}
  CMConfigItem* getObject(const CMObjectType&) override { return nullptr; }
  // Decides whether a file counts as already imported. The comparison is exact in case, which
  // works because records carry the upper-cased file name.
  CMConfigItem* findByName(const char* name, const CMObjectType& type) override {
    for (const auto& record : records) {
      char text[201];
      record->getName(text, sizeof text);
      // The type has to match as well, so an item of another type with the same name does not
      // count as an import record.
      if (record->getType().getType() == type.getType() && std::string(text) == name) return record.get();
    }
    return nullptr;
  }
  CMConfigItem* find(const CMConfigHandle&) override { return nullptr; }
  CMConfigHandle assignNewHandleId(const CMObjectType& type) override {
    return handles_.assignNewHandleId(type, 0);
  }
  void mergeNewSymParms(const CMSymParmSet&) override {}
  // Notes the attribute text and creates nothing, so tests can check the content and order of
  // imports without real items.
  CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord& record, CMConfigItem*) override {
    imported.push_back(record.getData().getAttributeString());
    return nullptr;
  }

  std::vector<std::string> imported;
  // Owns the import records. They sit behind pointers, so the addresses given out stay valid when
  // the vector grows.
  std::vector<std::unique_ptr<CMConfigItem>> records;

 private:
  CMHandlePort& handles_;
};

class AutoImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zebtest::makeScratchDir("autoimport");
    // Each import record the import asks for is kept by the target before its plain pointer is
    // returned. That is what lets findByName discover it at the next start.
    factory_.setItemFactory([this](const zebtest::FakeItemFactory::ItemSpec& spec) -> CMConfigItem* {
      auto record = std::make_unique<CMAutoImportedData>(spec.handle, spec.attributeText, &configuration_);
      CMConfigItem* item = record.get();
      target_.records.push_back(std::move(record));
      return item;
    });
  }
  // Overwrites a file of the same name, which is how a test replaces one. The stream closes on
  // return, so the text is complete before the next import.
  void place(const std::string& name, const std::string& text) {
    std::ofstream out(std::filesystem::path(dir_) / name, std::ios::binary);
    out << text;
  }
  std::vector<std::string> recordNames() {
    std::vector<std::string> names;
    for (const auto& record : target_.records) {
      char text[201];
      record->getName(text, sizeof text);
      names.push_back(text);
    }
    return names;
  }

  std::string dir_;
  zebtest::TestPorts configuration_;
  zebtest::FakeStore& store_ = configuration_.buildStore();
  zebtest::FakeBackground& background_ = configuration_.buildBackground();
  zebtest::FakeSessions& sessions_ = configuration_.buildSessions();
  zebtest::FakeItemFactory& factory_ = configuration_.buildItems();
  // Declared after configuration_, because both the target and the import are built from it.
  Target target_{configuration_.buildDirectory()};
  CMAutoImport import_{configuration_, target_};
};

TEST_F(AutoImportTest, FilesGoInCaseInsensitiveOrderEachOnceUnderItsUpperCasedName) {
  zebtest::ScopedSetting folder("ZEB_IMPORT_DIR", dir_);
  // The second file is placed first, and the letter case of names and extensions is mixed. Only
  // names beginning with ABCQJ in either case and ending in .cdi are taken; the listing drops the
  // extension but keeps the case.
  place("abcqjb.cdi", exportFileOf("second"));
  place("ABCQJa.CDI", exportFileOf("first"));
  place("ABCXXc.cdi", exportFileOf("not an import file"));
  place("notes.txt", "text");
  std::vector<std::string> names;
  ASSERT_EQ(import_.getAutoImportFileNames(names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"ABCQJa", "abcqjb"}));

  zebtest::CapturingTraceSink trace;
  ASSERT_EQ(import_.autoImport(), 0u);
  EXPECT_EQ(target_.imported, (std::vector<std::string>{"<5;0;1;first;>", "<5;0;1;second;>"}));
  EXPECT_EQ(recordNames(), (std::vector<std::string>{"ABCQJA", "ABCQJB"}));
  EXPECT_FALSE(static_cast<const CMAutoImportedData&>(*target_.records[0]).getTimeImported().seconds() == 0);
  // The message shows the file name as it stands on disk, while the record's name is upper-cased.
  EXPECT_TRUE(trace.contains("ZEBCM042I Auto Import successful for file ABCQJa"));
  // One work unit for each file, so one file's outcome does not undo another's.
  EXPECT_EQ(store_.workUnitsCommitted(), 2);

  // A second start finds both recorded.
  target_.imported.clear();
  // Having nothing new to import still counts as success.
  ASSERT_EQ(import_.autoImport(), 0u);
  EXPECT_TRUE(target_.imported.empty());
  EXPECT_EQ(target_.records.size(), 2u);
}

TEST_F(AutoImportTest, AFailingImportIsNeitherRecordedNorReportedAsASuccess) {
  zebtest::ScopedSetting folder("ZEB_IMPORT_DIR", dir_);
  place("ABCQJbad.cdi", "not an export file\n");
  zebtest::CapturingTraceSink trace;
  // One bad file does not fail the start: the call returns 0 and the refusal shows only in the
  // backed-out work unit and the absent record.
  ASSERT_EQ(import_.autoImport(), 0u);
  EXPECT_TRUE(target_.records.empty());
  EXPECT_FALSE(trace.contains("ZEBCM042I"));
  EXPECT_EQ(store_.workUnitsBackedOut(), 1);
  EXPECT_EQ(store_.workUnitsCommitted(), 0);
}

// A refused file is tried again at every start but said on the console once, until the
// file changes; once it imports, a later refusal of it is new again.
TEST_F(AutoImportTest, ARefusedFileIsSaidOnceUntilItChanges) {
  zebtest::ScopedSetting folder("ZEB_IMPORT_DIR", dir_);
  place("ABCQJbad.cdi", "not an export file\n");
  // Ends before the code itself, so the count does not depend on the reason for the refusal.
  const std::string said = "ZEBCM102E Auto Import of file ABCQJbad refused - RC = ";
  struct Start {
    const char* step;
    const char* replaceWith;  // the file's new text, or null to leave it
    int saidBefore;           // times said so far, after this start
    std::size_t records;
  };
  const Start starts[] = {
      {"first start", nullptr, 1, 0},
      {"second start, same file", nullptr, 1, 0},
      {"third start, same file", nullptr, 1, 0},
      {"the file replaced by another bad one", "still not an export file\n", 2, 0},
      {"the file replaced by a good one", "good", 2, 1},
  };
  zebtest::CapturingTraceSink trace;
  int tries = 0;
  for (const Start& start : starts) {
    SCOPED_TRACE(start.step);
    if (start.replaceWith != nullptr) {
      // The word "good" is only a marker in the table and is swapped for a real export file here.
      place("ABCQJbad.cdi", std::string(start.replaceWith) == "good" ? exportFileOf("fixed") : start.replaceWith);
    }
    ASSERT_EQ(import_.autoImport(), 0u);
    ++tries;
    // The count runs over all starts, giving 1, 1, 1, 2, 2: an unchanged file adds nothing, a
    // replaced bad file adds one, and the good one adds nothing.
    EXPECT_EQ(trace.count(said), start.saidBefore);
    EXPECT_EQ(target_.records.size(), start.records);
    // Checked for refused starts only, since the last start commits instead and the number of
    // back-outs then lags behind the number of tries.
    if (start.records == 0) {
      EXPECT_EQ(store_.workUnitsBackedOut(), tries) << "tried again at every start";
    }
  }
  // Nothing may be left under this name once the file has imported, in keeping with the rule that
  // a later refusal is new again.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_) / ".ABCQJbad.refused"));
}

TEST_F(AutoImportTest, AnEmptyOrMissingFolderImportsNothing) {
  for (const std::string& folder : {dir_, dir_ + "/missing"}) {
    SCOPED_TRACE(folder);
    zebtest::ScopedSetting setting("ZEB_IMPORT_DIR", folder);
    // A new sink for each folder, so the message of the first pass cannot satisfy the check of the
    // second.
    zebtest::CapturingTraceSink trace;
    std::vector<std::string> names;
    EXPECT_EQ(import_.getAutoImportFileNames(names), k6036);
    EXPECT_TRUE(trace.contains("ZEBCM043E Error 2 locating import files"));
    EXPECT_EQ(import_.autoImport(), k6036);
  }
}

TEST_F(AutoImportTest, TheFolderDefaultsToImportInTheDataFolder) {
  zebtest::ScopedSetting data("ZEB_DATA_DIR", dir_);
  zebtest::ScopedSetting folder("ZEB_IMPORT_DIR", "");
  // The path is returned with a closing slash, ready for a file name to be appended.
  EXPECT_EQ(CMAutoImport::getImportDataPathName(), (std::filesystem::path(dir_) / "import").string() + "/");
}

}  // namespace auto_import_test
