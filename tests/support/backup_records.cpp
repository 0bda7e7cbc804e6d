/*
 * Reads both stores into the same physical record form. The backup file is read whole and cut into
 * fixed-length lines, each converted by the backup record class; the data file is opened through
 * the keyed file class and browsed with a cursor.
 */
#include "tests/support/backup_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "database/data_base_backup.h"
#include "database/keyed_file.h"

namespace zebtest {

namespace {
constexpr std::size_t kLineSize = 441;
}  // namespace

std::vector<PhysicalRecord> backupFileRecords(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  EXPECT_EQ(all.size() % kLineSize, 0u) << file;
  std::vector<PhysicalRecord> records;
  // An incomplete last line has already failed the size check and is not converted: 900 bytes give
  // two records, and the remaining 18 are left out.
  for (std::size_t at = 0; at + kLineSize <= all.size(); at += kLineSize) {
    EXPECT_EQ(all[at + kLineSize - 1], '\n') << file << " at " << at;
    PhysicalRecord record{};
    CMDatabaseBackupRecord(all.data() + at).buildDataBuffer(record.data());
    records.push_back(record);
  }
  return records;
}

std::vector<PhysicalRecord> dataFileRecords() {
  Trb9_Class file;
  file.setdbname("RZEBAPLD");
  file.setFileLayout({CMDataFileRecord::kKeySize, CMDataFileRecord::kSize, zebhost::KeyOrder::kDataKey}, 0);
  // Open answers 1 for success, while the cursor calls below answer 0.
  EXPECT_EQ(file.Open(), 1);
  const std::array<unsigned char, CMDataFileRecord::kKeySize> from{};
  zebhost::KeyedHandle cursor;
  EXPECT_EQ(file.OpenSecondaryCursor(&cursor, from.data(), static_cast<int>(from.size())), 0);
  std::vector<PhysicalRecord> records;
  PhysicalRecord record{};
  int length = 0;
  int reason = 0;
  // Any nonzero answer ends the browse. The buffer is reused for each record, and push_back keeps
  // a copy.
  while (file.BrowseWithSecondaryCursor(cursor, record.data(), static_cast<int>(record.size()), &length) == 0) {
    records.push_back(record);
  }
  file.CloseSecondaryCursor(cursor, &reason);
  file.Close();
  return records;
}

}  // namespace zebtest
