#include "database/backup_checksum.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "database/data_base_backup.h"
#include "database/data_base_restore.h"
#include "host/keyed_record_checksum.h"
#include "objectmodel/config_handle.h"
#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"

namespace backup_checksum_test {

using Bytes8 = std::array<unsigned char, 8>;

constexpr unsigned kBackupDone = 0x4219E7;

Bytes8 bytesOf(const CMConfigHandle& handle) {
  Bytes8 out;
  std::memcpy(out.data(), handle.getChar(), out.size());
  return out;
}

const Bytes8 kGroup = bytesOf(CMConfigHandle::createPermanentHandle(CMObjectType(1), 1));

// A store of two records: the root and a system group with a name and a time.
class ListSource : public CMBackupRecordSource {
 public:
  bool givesWholeRecords() const override { return false; }
  int startBackupRead() override {
    next_ = 0;
    return 0;
  }
  int nextBackupRecord(CMBackupSourceRecord& record) override {
    if (next_ >= records.size()) return kEndOfData;
    record = records[next_++];
    return 0;
  }
  void endBackupRead() override {}

  std::vector<CMBackupSourceRecord> records;

 private:
  std::size_t next_ = 0;
};

CMBackupSourceRecord recordOf(const Bytes8& handle, std::int32_t type, std::string text) {
  CMBackupSourceRecord r;
  r.handle = handle;
  r.objectType = type;
  r.text = std::move(text);
  return r;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BackupChecksumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source.records = {recordOf({}, 0, "<1;0;1;PRODVER=03.70.01;>"),
                      recordOf(kGroup, 1, "<2;0;1;EXAMPLE.SYSTEMS;><90;0;1;2026,152,12,0,0;>")};
    ASSERT_EQ(backup.backup("full.bak", nullptr), kBackupDone);
    whole = readFile(file);
  }
  // Reads the backup as a restore does: true with the records, or false with why.
  bool read(std::string* why, std::string* warning) {
    records.clear();
    return CMDataBaseRestore::readBackupFile(file, records, why, warning);
  }

  std::string dir = zebtest::makeScratchDir("backup-checksum");
  zebtest::ScopedSetting dataDir{"ZEB_DATA_DIR", dir};
  zebtest::CapturingTraceSink trace;
  ListSource source;
  CMDataBaseBackup backup{source};
  std::filesystem::path file = std::filesystem::path(dir) / "backup" / "full.bak";
  std::string whole;
  std::vector<CMDataBaseRestore::Record> records;
};

TEST_F(BackupChecksumTest, TheBackupWritesItsChecksumFileBesideIt) {
  ASSERT_EQ(whole.size(), 2u * 441);
  EXPECT_EQ(readFile(CMBackupChecksum::fileOf(file)),
            CMBackupChecksum::line(zebhost::extendChecksum(0, whole.data(), whole.size()), whole.size()));
  std::string why, warning = "stale";
  ASSERT_TRUE(read(&why, &warning)) << why;
  EXPECT_EQ(warning, "");
  EXPECT_EQ(records.size(), 2u);
}

// Damage inside a line that still reads back as a stored record: each is refused by the
// checksum before a restore has any record to write.
TEST_F(BackupChecksumTest, ALineDamagedButReadableIsRefused) {
  const std::size_t item = 441;  // the second line
  const std::size_t name = whole.find("EXAMPLE.SYSTEMS");
  const std::size_t time = whole.find("2026");
  const std::size_t closing = whole.find(";>", name) + 1;
  // The type column: where the line of the same record with another type differs.
  ListSource other;
  other.records = {source.records[0], recordOf(kGroup, 2, source.records[1].text)};
  CMDataBaseBackup otherBackup(other);
  ASSERT_EQ(otherBackup.backup("other.bak", nullptr), kBackupDone);
  const std::string typed = readFile(std::filesystem::path(dir) / "backup" / "other.bak");
  std::size_t type = item;
  while (type < whole.size() && typed[type] == whole[type]) ++type;
  ASSERT_LT(type, item + 440) << "the type is in the item's line";
  ASSERT_NE(name, std::string::npos);
  ASSERT_NE(time, std::string::npos);
  ASSERT_EQ(whole[closing], '>');

  struct Case {
    const char* name;
    std::size_t at;
    char now;
  };
  const Case cases[] = {
      {"a letter", name + 1, 'Y'},
      {"a digit of the time", time + 3, '7'},
      {"the type column", type, typed[type]},
      {"a lost '>'", closing, ' '},
      {"a byte 0xFF", name + 3, '\xFF'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = whole;
    damaged[c.at] = c.now;
    ASSERT_NE(damaged, whole);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
    std::string why, warning;
    EXPECT_FALSE(read(&why, &warning));
    EXPECT_TRUE(records.empty());
    EXPECT_NE(why.find("does not match its checksum file full.bak.crc"), std::string::npos) << why;
    EXPECT_NE(why.find("it was damaged after it was written"), std::string::npos) << why;
  }
  // Those the lines themselves cannot tell: each would have been restored changed.
  for (const Case& c : {cases[0], cases[1], cases[2], cases[3]}) {
    SCOPED_TRACE(c.name);
    std::string damaged = whole;
    damaged[c.at] = c.now;
    std::vector<CMDataBaseRestore::Record> lines;
    std::string why;
    EXPECT_TRUE(CMDataBaseRestore::readBackup(damaged, lines, &why)) << why;
  }
}

// A backup made before backups had checksum files is read, with a warning that says so;
// a checksum file that does not read refuses the backup.
TEST_F(BackupChecksumTest, WithoutAChecksumFileAWarningAndADamagedOneRefuses) {
  const std::filesystem::path checksum = CMBackupChecksum::fileOf(file);
  const std::string stored = readFile(checksum);
  std::filesystem::remove(checksum);
  std::string why, warning;
  ASSERT_TRUE(read(&why, &warning)) << why;
  EXPECT_EQ(records.size(), 2u);
  EXPECT_NE(warning.find("has no checksum file full.bak.crc (it was made before backups had one)"), std::string::npos)
      << warning;

  const std::vector<std::string> bads = {std::string(), stored.substr(0, stored.size() - 1), "CRC32C 1234 882\n",
                                        "CRC32C " + std::string(8, 'G') + " 882\n", stored + "x"};
  for (const std::string& bad : bads) {
    SCOPED_TRACE(bad);
    std::ofstream(checksum, std::ios::binary | std::ios::trunc) << bad;
    EXPECT_FALSE(read(&why, &warning));
    EXPECT_NE(why.find("the checksum file " + checksum.string() + " of the backup is damaged"), std::string::npos)
        << why;
  }
  // A new backup of the name brings its own.
  ASSERT_EQ(backup.backup("full.bak", nullptr), kBackupDone);
  EXPECT_EQ(readFile(checksum), stored);
  EXPECT_TRUE(read(&why, &warning)) << why;
}

}  // namespace backup_checksum_test
