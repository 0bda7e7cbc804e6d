/*
 * Tests turning a backup, one fixed-length line to a record, back into the keyed data file. The
 * helpers build a small store of five records and print it as backup text; the first tests read
 * that text back whole and then with one damage at a time. The fixture points the data directory
 * at a scratch folder, where the other tests write the data file from the records and look for and
 * remove a store's files.
 */
#include "database/data_base_restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/keyed_record_layout.h"
#include "objectmodel/config_handle.h"
#include "tests/support/backup_records.h"
#include "tests/support/scoped_setting.h"

namespace data_base_restore_test {

using Record = CMDataBaseRestore::Record;

const CMConfigHandle kSystem = CMConfigHandle::createPermanentHandle(CMObjectType(2), 1);
const CMConfigHandle kQueue = CMConfigHandle::createPermanentHandle(CMObjectType(4), 70000);

// Builds one data file record. A null handle stands for the root record, whose object type and
// resource type stay 0; any other handle gets 4 and 4097.
Record chunk(const CMConfigHandle& parent, const CMConfigHandle& handle, std::int32_t sequence, const std::string& text) {
  CMDataFileRecord record;
  record.setParentHandle(parent);
  record.setHandle(handle);
  record.setSequence(sequence);
  record.setObjectType(handle.isNull() ? 0 : 4);
  record.setResourceType(handle.isNull() ? 0 : 4097);
  record.setText(text.data(), text.size());
  Record out{};
  std::copy(record.bytes().begin(), record.bytes().end(), out.begin());
  return out;
}

// The root (one chunk), a system (one chunk) and a queue of three chunks.
std::vector<Record> storeRecords() {
  return {chunk({}, {}, 0, "<1;0;1;SITE=LAB1=Where;>"), chunk({}, kSystem, 0, "<8;0;1;SYSTEM.ALPHA;>"),
          chunk(kSystem, kQueue, 0, std::string(256, 'a')), chunk(kSystem, kQueue, 1, std::string(256, 'b')),
          chunk(kSystem, kQueue, 2, "tail")};
}

std::string lineOf(const Record& record) {
  // The line is taken by its size, not up to a NUL, and the string copies it before the temporary
  // backup record is gone.
  return std::string(CMDatabaseBackupRecord(record.data()).line(), CMDatabaseBackupRecord::kLineLength) + "\n";
}

std::string backupOf(const std::vector<Record>& records) {
  std::string text;
  for (const Record& record : records) text += lineOf(record);
  return text;
}

// Distance from one line's start to the next, the line feed included: line n begins at (n - 1) *
// kStride.
constexpr std::size_t kStride = CMDatabaseBackupRecord::kLineLength + 1;

TEST(DataBaseRestore, AWholeBackupReadsBackIntoItsRecords) {
  std::vector<Record> records;
  std::string why;
  ASSERT_TRUE(CMDataBaseRestore::readBackup(backupOf(storeRecords()), records, &why)) << why;
  EXPECT_TRUE(records == storeRecords());
}

// Each damage is refused with a reason naming where it lies; none gives records.
TEST(DataBaseRestore, DamagedBackupsAreRefusedWithTheReason) {
  const std::string whole = backupOf(storeRecords());
  auto damaged = [&](std::size_t at, const std::string& bytes) {
    std::string text = whole;
    text.replace(at, bytes.size(), bytes);
    return text;
  };
  std::vector<Record> withoutMiddleChunk = storeRecords();
  withoutMiddleChunk.erase(withoutMiddleChunk.begin() + 3);
  std::vector<Record> swapped = storeRecords();
  std::swap(swapped[3], swapped[4]);
  std::vector<Record> shortMiddle = storeRecords();
  // Chunk 1 has 5 characters instead of 256 while chunk 2 still follows.
  shortMiddle[3] = chunk(kSystem, kQueue, 1, "short");
  std::vector<Record> rootLater = storeRecords();
  std::rotate(rootLater.begin(), rootLater.begin() + 1, rootLater.begin() + 2);
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  } cases[] = {
      {"empty", "", "holds no records"},
      {"cut inside a line", whole.substr(0, 3 * kStride + 100), "line 4 is not a whole line"},
      {"last line feed missing", whole.substr(0, whole.size() - 1), "line 5 is not a whole line"},
      {"a line feed inside a line", damaged(kStride + 200, "\n"), "line 2 does not read back"},
      {"cut after a full chunk", whole.substr(0, 4 * kStride), "ends in a full chunk"},
      {"letters in a number", damaged(kStride + 100, "x"), "line 2 does not read back"},
      {"damaged handle", damaged(kStride + 48, "<9;z"), "line 2 does not read back"},
      {"length not the data's", damaged(kStride + 172, "   9"), "line 2 does not read back"},
      {"a zero byte inside the data", damaged(2 * kStride + 176 + 100, std::string(1, '\0')),
       "line 3 does not read back"},
      {"a chunk missing", backupOf(withoutMiddleChunk), "line 4 holds chunk 2 of its item where chunk 1 belongs"},
      {"chunks out of order", backupOf(swapped), "line 4 holds chunk 2"},
      {"a short chunk before the last", backupOf(shortMiddle), "line 4 is not the last chunk of its item"},
      {"no root first", backupOf(rootLater), "does not begin with the root record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Record> records;
    std::string why;
    EXPECT_FALSE(CMDataBaseRestore::readBackup(c.text, records, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

class DataBaseRestoreFiles : public ::testing::Test {
 protected:
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    // The order of a directory walk is unspecified, so the names are sorted before they are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir = zebtest::makeScratchDir("restore") + "/data";
  zebtest::ScopedSetting dataDir{"ZEB_DATA_DIR", dir};
};

TEST_F(DataBaseRestoreFiles, TheDataFileHoldsEveryRecordUnderItsOwnName) {
  std::string why;
  ASSERT_TRUE(CMDataBaseRestore::writeDataFile("RZEBAPL", storeRecords(), &why)) << why;
  EXPECT_TRUE(zebtest::dataFileRecords() == storeRecords());
  // No temporary name is left: only the data file and its lock file.
  EXPECT_EQ(files(), (std::vector<std::string>{"RZEBAPLD", "RZEBAPLD-lock"}));
}

TEST_F(DataBaseRestoreFiles, TwoRecordsOfOneKeyLeaveNoDataFile) {
  std::vector<Record> records = storeRecords();
  // The copy has the parent, handle and sequence of the system record. As the sixth record it is
  // the one the message names, and afterwards no file may remain, not even a lock file.
  records.push_back(records[1]);
  std::string why;
  EXPECT_FALSE(CMDataBaseRestore::writeDataFile("RZEBAPL", records, &why));
  EXPECT_NE(why.find("line 6 of the backup could not be stored"), std::string::npos) << why;
  EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(DataBaseRestoreFiles, EveryStoreFileCountsAndGoesWithTheStore) {
  EXPECT_EQ(CMDataBaseRestore::presentStoreFiles("RZEBAPL"), std::vector<std::string>{});
  // Files of other names are no store.
  std::ofstream(dir + "/notes.txt") << "x";
  std::filesystem::create_directories(dir + "/backup");
  EXPECT_EQ(CMDataBaseRestore::presentStoreFiles("RZEBAPL"), std::vector<std::string>{});
  // Each name is tried alone, because one leftover file is enough to count as a store. RZEBDLOG
  // does not begin with RZEBAPL, so a search by that prefix would miss it.
  for (const char* name : {"RZEBAPLD", "RZEBAPLA-lock", "RZEBAPLN", "RZEBAPLT", "RZEBDLOG"}) {
    SCOPED_TRACE(name);
    std::ofstream(dir + "/" + name) << "x";
    EXPECT_EQ(CMDataBaseRestore::presentStoreFiles("RZEBAPL"), std::vector<std::string>{name});
    CMDataBaseRestore::removeStoreFiles("RZEBAPL");
    EXPECT_EQ(files(), (std::vector<std::string>{"backup", "notes.txt"}));
  }
}

}  // namespace data_base_restore_test
