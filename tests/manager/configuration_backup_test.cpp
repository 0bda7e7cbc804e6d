// The configuration's database backup on a real configuration: the file holds every
// stored record, the right it needs while access is checked, and the background error
// of a failure met by the database thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "database/data_base_backup.h"
#include "database/keyed_record_layout.h"
#include "foundation/substitution_text.h"
#include "manager/configuration.h"
#include "objectmodel/background_error.h"
#include "tests/support/backup_records.h"
#include "tests/support/capture_trace.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"

namespace configuration_backup_test {

using Physical = zebtest::PhysicalRecord;


class ConfigurationBackupTest : public ::testing::Test {
 protected:
  std::filesystem::path backupFolder() const { return std::filesystem::path(real.directory()) / "backup"; }
  std::vector<Physical> readBack(const std::string& name) const {
    return zebtest::backupFileRecords(backupFolder() / name);
  }
  // The records of the data file, read once the configuration is gone.
  static std::vector<Physical> dataFile() {
    std::vector<Physical> records = zebtest::dataFileRecords();
    std::erase_if(records, [](const Physical& record) { return CMDataFileRecord(record.data()).isSentinel(); });
    return records;
  }
  bool anyBackupFile() const {
    return std::filesystem::exists(backupFolder()) && !std::filesystem::is_empty(backupFolder());
  }

  zebtest::CapturingTraceSink trace;
  zebtest::RealConfiguration real;
  zebtest::ScopedSetting backupDir{"ZEB_BACKUP_DIR", ""};
};

TEST_F(ConfigurationBackupTest, TheBackupHoldsEveryStoredRecord) {
  CMConfiguration& configuration = real.start();
  ASSERT_EQ(configuration.isConfigOK(), 1);
  CMSubstitutionText text;
  EXPECT_EQ(configuration.store().databaseBackup("whole.bak", &text), cmrc::wide(6631));
  EXPECT_STREQ(static_cast<const char*>(text), "whole.bak");
  real.stop();
  const std::vector<Physical> stored = dataFile();
  // A started configuration has stored its application and prototype roots.
  EXPECT_GT(stored.size(), 3u);
  EXPECT_TRUE(readBack("whole.bak") == stored);
}

TEST_F(ConfigurationBackupTest, RefusalsAndTheBackgroundErrorOfAFailure) {
  struct Case {
    const char* label;
    const char* security;  // ZEB_EXT_SECURITY
    const char* name;
    std::uint32_t code;
    bool backgroundError;
  };
  const Case cases[] = {
      {"access checked, no session holds the right", "RODEZAD", "x.bak", cmrc::wide(6633), false},
      {"empty name", "NO", "", cmrc::wide(6635), false},
      {"name outside the backup folder", "NO", "../x.bak", cmrc::wide(6040), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    zebtest::ScopedSetting security("ZEB_EXT_SECURITY", c.security);
    CMConfiguration& configuration = real.start();
    ASSERT_EQ(configuration.isConfigOK(), 1);
    EXPECT_EQ(configuration.store().databaseBackup(c.name, nullptr), c.code);
    std::unique_ptr<CMBackgroundError> error =
        configuration.backgroundErrors().getNextBackgroundError(0, nullptr, nullptr);
    if (c.backgroundError) {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->getReturnCode().code(), c.code);
      // Posted by the database thread, whose operation it carries.
      EXPECT_EQ(error->getOperation(), CMBackgroundError::kDataBaseBackground);
    } else {
      EXPECT_EQ(error, nullptr);
    }
    EXPECT_FALSE(anyBackupFile());
    real.stop();
  }
}

}  // namespace configuration_backup_test
