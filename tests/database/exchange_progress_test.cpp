// The export and the import tell a progress report how far they have come.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "database/export.h"
#include "database/import.h"
#include "manager/import_driver.h"
#include "host/progress_report.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/object_type.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/handles.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_configuration.h"

namespace exchange_progress_test {

using zebtest::handleOf;

class RecordingProgress : public zebhost::ProgressReport {
 public:
  void progress(std::size_t done, std::size_t expected) override { calls.emplace_back(done, expected); }
  std::vector<std::pair<std::size_t, std::size_t>> calls;
};

// A store of `systems` managed systems, each with one resource.
void fill(zebtest::TestRecordStore& store, int systems) {
  for (int i = 0; i < systems; ++i) {
    const CMConfigHandle system = handleOf(CMObjectType::kManagedSystem, 2 * i + 1);
    const CMConfigHandle resource = handleOf(CMObjectType::kResource, 2 * i + 2);
    store.putRecord(CMReturnedDataRecord(CMDataBaseKey(CMConfigHandle(), system),
                                         CMRecordData(CMObjectType(2), CMConfigHandle(), CMResourceType(0),
                                                      "<8;0;1;S;>", 0, "")));
    store.putRecord(CMReturnedDataRecord(CMDataBaseKey(system, resource),
                                         CMRecordData(CMObjectType(4), CMConfigHandle(), CMResourceType(0),
                                                      "<8;0;1;R;>", 0, "")));
  }
}

// Every image handed over is reported with the running count and the expected total,
// known or not.
TEST(ExchangeProgress, TheExportReportsEveryImage) {
  const std::string dir = zebtest::makeScratchDir("export-progress");
  zebtest::ScopedSetting folder("ZEB_EXPORT_DIR", dir);
  zebtest::TestRecordStore store;
  fill(store, 5);
  for (std::size_t expected : {std::size_t{0}, std::size_t{11}, std::size_t{4}}) {
    SCOPED_TRACE(expected);
    RecordingProgress progress;
    CMFileExport out(&store, CMSymParmSet(), "progress.cdi", expected);
    out.setProgressReport(&progress);
    ASSERT_EQ(out.exportFromConfiguration(), 0u);
    ASSERT_EQ(progress.calls.size(), 11u);  // the root and ten records
    for (std::size_t i = 0; i < progress.calls.size(); ++i) {
      EXPECT_EQ(progress.calls[i], std::make_pair(i + 1, expected));
    }
  }
}

// A target that takes nothing: the import still walks every record of the file.
class RefusingTarget : public CMImportTarget {
 public:
  CMConfigItem* getObject(const CMObjectType&) override { return nullptr; }
  CMConfigItem* findByName(const char*, const CMObjectType&) override { return nullptr; }
  CMConfigItem* find(const CMConfigHandle&) override { return nullptr; }
  CMConfigHandle assignNewHandleId(const CMObjectType& type) override {
    return CMConfigHandle::createPermanentHandle(type, ++next);
  }
  void mergeNewSymParms(const CMSymParmSet&) override {}
  CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord&, CMConfigItem*) override { return nullptr; }
  unsigned long next = 100;
};

// The import reports the records it has gone through of all it read, ending at the total.
TEST(ExchangeProgress, TheImportReportsUpToTheTotal) {
  const std::string dir = zebtest::makeScratchDir("import-progress");
  zebtest::ScopedSetting folder("ZEB_EXPORT_DIR", dir);
  zebtest::TestRecordStore store;
  fill(store, 3);
  CMFileExport out(&store, CMSymParmSet(), "PRGQJ01.cdi");
  ASSERT_EQ(out.exportFromConfiguration(), 0u);

  RefusingTarget target;
  RecordingProgress progress;
  CMFileImport in("PRGQJ01", (dir + "/").c_str());
  CMImportDriver import(&target);
  import.setProgressReport(&progress);
  ASSERT_EQ(import.importIntoConfiguration(in), 0u);
  // The root (global variables) and six records.
  ASSERT_EQ(progress.calls.size(), 8u);
  for (std::size_t i = 0; i < progress.calls.size(); ++i) EXPECT_EQ(progress.calls[i], std::make_pair(i, std::size_t{7}));
}

}  // namespace exchange_progress_test
