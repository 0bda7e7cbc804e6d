/*
 * Tests the fixed-width text line that a database backup writes for a record, and the backup run
 * that writes such lines to a named file. The record tests build a 296-byte physical record and
 * the 440-character line expected for it by separate helpers, so each layout is stated here
 * independently of the class. The run tests feed a backup from an in-memory source whose failures
 * and pauses can be chosen, then compare the returned code, the message insert, the trace and the
 * files on disk. The backup keeps using the fixture's source, so a test changes that object in
 * place between runs.
 */
#include "database/data_base_backup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/substitution_text.h"
#include "objectmodel/config_handle.h"
#include "tests/support/capture_trace.h"
#include "tests/support/framework_thread.h"
#include "tests/support/scoped_setting.h"

namespace data_base_backup_test {

using Physical = std::array<unsigned char, CMDatabaseBackupRecord::kRecordLength>;
using Bytes8 = std::array<unsigned char, 8>;

constexpr unsigned k6627 = 6627;
constexpr unsigned k6635 = 6635;
// The low 16 bits hold the number in the name: 0x1798 is 6040, and with 0x42 above it the whole
// value is 4331416, the figure the open failure message shows. The codes 6627 and 6635 come back
// without that upper part.
constexpr unsigned k6040 = 0x421798;
constexpr unsigned k6628 = 0x4219E4;
constexpr unsigned k6629 = 0x4219E5;
constexpr unsigned k6630 = 0x4219E6;
constexpr unsigned k6631 = 0x4219E7;

Bytes8 bytesOf(const CMConfigHandle& handle) {
  Bytes8 out;
  std::memcpy(out.data(), handle.getChar(), 8);
  return out;
}

std::string exported(const Bytes8& bytes) {
  char text[CMConfigHandle::kExportCharSize];
  CMConfigHandle(reinterpret_cast<const char*>(bytes.data())).exportChr(text, sizeof text);
  return text;
}

// The text must not be longer than the width: the unsigned subtraction would wrap and the string
// constructor would throw. The same holds for right() and its 8 columns.
std::string padded(const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); }
std::string right(const std::string& text) { return std::string(8 - text.size(), ' ') + text; }

// Stores the low byte first whatever the host's byte order. Going through the unsigned type gives
// a negative number its two's complement bytes, so -2 becomes FE FF FF FF.
void putInt(unsigned char* p, std::int32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// The tests fill this by position, so the member order matters: {kSystem, kQueue, {}, 1, 4, 4097,
// 0, "A?B"} is sequence 1, object type 4, resource type 4097, not deleted. It differs from the
// physical order, where the based-on handle follows the object type.
struct Fields {
  Bytes8 parent{}, handle{}, basedOn{};
  std::int32_t sequence = 0, objectType = 0, resourceType = 0, deleted = 0;
  std::string data;
};

Physical physicalOf(const Fields& f) {
  // Zero-filled first, so the bytes behind a short text are zero. The record has no length field;
  // the line's length column has to be found from the data itself.
  Physical r{};
  std::memcpy(r.data(), f.parent.data(), 8);
  std::memcpy(r.data() + 8, f.handle.data(), 8);
  putInt(r.data() + 16, f.sequence);
  putInt(r.data() + 20, f.objectType);
  std::memcpy(r.data() + 24, f.basedOn.data(), 8);
  putInt(r.data() + 32, f.resourceType);
  // The cap keeps a longer text from running into the deleted flag, which starts at 36 + 256 =
  // 292.
  std::memcpy(r.data() + 36, f.data.data(), std::min<std::size_t>(f.data.size(), 256));
  putInt(r.data() + 292, f.deleted);
  return r;
}

// The line the record must give, assembled column by column.
std::string expectedLine(const Fields& f) {
  const std::string chunk = f.data.substr(0, std::min<std::size_t>(f.data.size(), 256));
  // Columns start at 0 parent, 48 handle, 96 sequence, 104 object type, 112 based-on, 160 resource
  // type, 168 chunk length, 176 chunk and 432 deleted, which ends the line at 440. Handles and
  // text are left-aligned, numbers right-aligned.
  return padded(exported(f.parent), 48) + padded(exported(f.handle), 48) + right(std::to_string(f.sequence)) +
         right(std::to_string(f.objectType)) + padded(exported(f.basedOn), 48) +
         right(std::to_string(f.resourceType)) + right(std::to_string(chunk.size())) + padded(chunk, 256) +
         right(std::to_string(f.deleted));
}

const Bytes8 kSystem = bytesOf(CMConfigHandle::createPermanentHandle(CMObjectType(2), 1));
// The id 70000 does not fit in 16 bits, so a handle cut to a short id would show in the
// comparisons.
const Bytes8 kQueue = bytesOf(CMConfigHandle::createPermanentHandle(CMObjectType(4), 70000));
const Bytes8 kPrototype = bytesOf(CMConfigHandle::createPermanentHandle(CMObjectType(27), 5));

TEST(DatabaseBackupRecord, LinesColumnByColumn) {
  const std::string full(256, 'F');
  struct Case {
    const char* label;
    Fields fields;
  };
  // The last case holds -1234567, which with its sign takes exactly the 8 columns a number has.
  const Case cases[] = {
      {"short text, null based-on", {kSystem, kQueue, {}, 1, 4, 4097, 0, "A?B"}},
      {"full chunk, deleted", {kSystem, kQueue, kPrototype, 2, 4, 0, 1, full}},
      {"empty chunk, negative numbers", {{}, kSystem, {}, 0, -2, -1234567, -1, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Physical record = physicalOf(c.fields);
    const CMDatabaseBackupRecord line(record.data());
    EXPECT_TRUE(line.fits());
    const std::string text(line.line(), CMDatabaseBackupRecord::kLineLength);
    EXPECT_EQ(text, expectedLine(c.fields));
    // A null handle stands in its export form, never as blanks.
    EXPECT_NE(text.substr(112, 1), " ");
  }
  // A record built from nothing is a full line of blanks, not an empty string.
  EXPECT_EQ(std::string(CMDatabaseBackupRecord().line(), 440), std::string(440, ' '));
}

TEST(DatabaseBackupRecord, BuildDataBufferGivesBackTheRecord) {
  const Bytes8 inherited = bytesOf(CMConfigHandle::createPrototypeInheritedResourceHandle(
      CMConfigHandle::createPermanentHandle(CMObjectType(2), 9), CMConfigHandle::createPermanentHandle(CMObjectType(3), 8),
      CMConfigHandle::createPermanentHandle(CMObjectType(4), 7)));
  // The last case ends in two blanks, which look like the column's padding; only the length
  // column, 19, tells them apart. Its deleted value 99999999 is the largest that 8 columns hold.
  const Fields cases[] = {
      {kSystem, kQueue, {}, 1, 4, 4097, 0, "A?B"},
      {kSystem, kQueue, kPrototype, 2, 4, 0, 1, std::string(256, 'x')},
      {{}, {}, {}, 0, 0, 0, 0, ""},
      {kQueue, inherited, kPrototype, 7, -2, -1234567, 99999999, "text with  blanks  "},
  };
  for (const Fields& f : cases) {
    SCOPED_TRACE(f.data);
    const Physical record = physicalOf(f);
    const CMDatabaseBackupRecord line(record.data());
    // Through the text of the line, as a restore would read it.
    const std::string text(line.line(), CMDatabaseBackupRecord::kLineLength);
    // The pointer type picks the constructor: plain char is read as a text line, unsigned char as
    // a physical record.
    const CMDatabaseBackupRecord reread(text.c_str());
    Physical back;
    // A byte that buildDataBuffer left unwritten would stay 0xEE and fail the comparison,
    // including the zeros expected behind a short text.
    back.fill(0xEE);
    reread.buildDataBuffer(back.data());
    EXPECT_EQ(back, record);
  }
}

TEST(DatabaseBackupRecord, ANumberWiderThanItsColumnsDoesNotFit) {
  // The resource type has nine digits, one more than its columns; the eight digits of 12345678
  // below just fit.
  Fields f{kSystem, kQueue, {}, 0, 4, 123456789, 0, ""};
  EXPECT_FALSE(CMDatabaseBackupRecord(physicalOf(f).data()).fits());
  f.resourceType = 12345678;
  EXPECT_TRUE(CMDatabaseBackupRecord(physicalOf(f).data()).fits());
}

// Records for a backup, with chosen failures; `beforeRead` runs before every read.
class FakeSource : public CMBackupRecordSource {
 public:
  bool givesWholeRecords() const override { return whole; }
  int startBackupRead() override {
    // Starting over at the first record lets several backups in one test read the same source.
    next = 0;
    return startStatus;
  }
  int nextBackupRecord(CMBackupSourceRecord& record) override {
    if (beforeRead) beforeRead();
    // Tested before the end of the records, so a failure can also be placed where the end would be
    // reported. With failAt at 1, one record is delivered before the read fails.
    if (next == failAt) return failStatus;
    // Status 5 is the normal end of the records, as opposed to failStatus.
    if (next >= static_cast<int>(records.size())) return 5;
    record = records[static_cast<std::size_t>(next++)];
    return 0;
  }
  void endBackupRead() override { ++ends; }

  bool whole = false;
  std::vector<CMBackupSourceRecord> records;
  int startStatus = 0;
  // No read position is negative, so -1 means that no read fails.
  int failAt = -1;
  int failStatus = 8;
  int next = 0;
  int ends = 0;
  std::function<void()> beforeRead;
};

// Object type 4 and resource type 4097 are fixed here, and the expected lines in the tests below
// repeat them. The based-on handle and the deleted flag keep their defaults, which those lines
// expect to be null and 0.
CMBackupSourceRecord sourceRecord(const Bytes8& parent, const Bytes8& handle, std::int32_t sequence,
                                  std::string text) {
  CMBackupSourceRecord r;
  r.parent = parent;
  r.handle = handle;
  r.sequence = sequence;
  r.objectType = 4;
  r.resourceType = 4097;
  r.text = std::move(text);
  return r;
}

class DataBaseBackupTest : public ::testing::Test {
 protected:
  std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::vector<std::string> lines(const std::string& name) {
    const std::string text = readFile(std::filesystem::path(dir) / "backup" / name);
    // Each line is 440 characters and a line feed, so a size that is no multiple of 441 means a
    // torn or overlong line.
    EXPECT_EQ(text.size() % 441, 0u);
    std::vector<std::string> out;
    for (std::size_t at = 0; at + 441 <= text.size(); at += 441) {
      EXPECT_EQ(text[at + 440], '\n');
      out.push_back(text.substr(at, 440));
    }
    return out;
  }
  // Every file below the scratch folder.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) out.push_back(std::filesystem::relative(entry.path(), root).string());
    }
    // Directory iteration has no fixed order; sorting lets the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }

  // The members below depend on this order: the folder path is built from the root, the setting
  // from that path, and the backup is given the source.
  std::string root = zebtest::makeScratchDir("backup");
  std::string dir = root + "/data";
  zebtest::ScopedSetting dataDir{"ZEB_DATA_DIR", dir};
  zebtest::CapturingTraceSink trace;
  FakeSource source;
  CMDataBaseBackup backup{source};
};

TEST_F(DataBaseBackupTest, KeyedRecordsOneLineEachWithoutTheMarker) {
  Bytes8 marker;
  // A record whose parent handle is all 0xFF is the marker: four records go in and three lines
  // come out.
  marker.fill(0xFF);
  source.records = {sourceRecord({}, {}, 0, "ROOT"), sourceRecord(kSystem, kQueue, 0, std::string(256, 'a')),
                    sourceRecord(kSystem, kQueue, 1, "tail"), sourceRecord(marker, kQueue, 0, "MARK")};
  CMSubstitutionText text;
  ASSERT_EQ(backup.backup("nightly.bak", &text), k6631);
  EXPECT_STREQ(static_cast<const char*>(text), "nightly.bak");
  EXPECT_TRUE(trace.contains("ZEBCM078I Backup successful to file nightly.bak"));
  const std::vector<std::string> written = lines("nightly.bak");
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[1], expectedLine({kSystem, kQueue, {}, 0, 4, 4097, 0, std::string(256, 'a')}));
  EXPECT_EQ(written[2], expectedLine({kSystem, kQueue, {}, 1, 4, 4097, 0, "tail"}));
  // The whole listing is compared, so a working file left beside the backup and its .crc file
  // would fail the test.
  EXPECT_EQ(files(), (std::vector<std::string>{"data/backup/nightly.bak", "data/backup/nightly.bak.crc"}));
  EXPECT_EQ(source.ends, 1);
}

TEST_F(DataBaseBackupTest, WholeRecordsAreCutIntoChunksAsTheDataFileHoldsThem) {
  source.whole = true;
  struct Case {
    std::size_t length;
    std::vector<int> lengths;  // of the lines
  };
  // A record gives length / 256 + 1 lines: 600 bytes give 256, 256 and 88, while 512 bytes end
  // with an empty third chunk and an empty record still gets one line.
  const Case cases[] = {{600, {256, 256, 88}}, {512, {256, 256, 0}}, {0, {0}}, {255, {255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string data;
    for (std::size_t i = 0; i < c.length; ++i) data.push_back(static_cast<char>('a' + i % 26));
    source.records = {sourceRecord(kSystem, kQueue, 0, data)};
    ASSERT_EQ(backup.backup("whole.bak", nullptr), k6631);
    const std::vector<std::string> written = lines("whole.bak");
    ASSERT_EQ(written.size(), c.lengths.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
      // The lines of one record are numbered from 0. For 512 bytes the third starts at position
      // 512, the end of the data, where substr gives an empty chunk.
      EXPECT_EQ(written[i], expectedLine({kSystem, kQueue, {}, static_cast<std::int32_t>(i), 4, 4097, 0,
                                          data.substr(std::min(data.size(), i * 256), 256)}));
      EXPECT_EQ(written[i].substr(168, 8), right(std::to_string(c.lengths[i])));
    }
  }
}

TEST_F(DataBaseBackupTest, RefusalsAndFailures) {
  const std::string blocker = root + "/blocker";
  // No directory can be created below a regular file, which makes the later case with this path
  // fail on any run.
  std::ofstream(blocker) << "a file where the backup directory would go";
  struct Case {
    const char* label;
    const char* name;
    std::function<void()> arrange;
    unsigned code;
    const char* message;  // null: none of 75 to 78
    const char* inserts;
  };
  const Case cases[] = {
      {"empty name", "", nullptr, k6635, nullptr, ""},
      {"null name", nullptr, nullptr, k6635, nullptr, ""},
      {"parent directory", "../escaped.bak", nullptr, k6040, "ZEBCM075E Unable to open backup file ../escaped.bak",
       "../escaped.bak"},
      {"absolute path", "/tmp/escaped.bak", nullptr, k6040, "ZEBCM075E", "/tmp/escaped.bak"},
      {"subdirectory", "sub/x.bak", nullptr, k6040, "ZEBCM075E", "sub/x.bak"},
      {"dot dot", "..", nullptr, k6040, "ZEBCM075E", ".."},
      {"hidden", ".x", nullptr, k6040, "ZEBCM075E", ".x"},
      {"directory cannot be made", "x.bak",
       [&] { zebhost::setSetting("ZEB_BACKUP_DIR", blocker + "/backup"); }, k6040,
       "ZEBCM075E Unable to open backup file x.bak return code = 4331416", "x.bak"},
      {"browse cannot start", "x.bak", [&] { source.startStatus = 8; }, k6628,
       "ZEBCM076E Unable to open backup secondary cursor.  Status = 8", "8"},
      {"read fails", "x.bak", [&] { source.failAt = 1; }, k6630, "ZEBCM077E Browse for backup failed.  Status = 8",
       "8"},
      {"read of whole records fails", "x.bak",
       [&] {
         // Whole records fail with the same code as keyed ones, but the insert is a fixed text
         // instead of the status and none of the messages 75 to 78 is traced.
         source.whole = true;
         source.failAt = 1;
       },
       k6630, nullptr, "DB Backup Error"},
      {"number too wide", "x.bak", [&] { source.records[1].resourceType = 123456789; }, k6629, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    zebtest::ScopedSetting backupDir("ZEB_BACKUP_DIR", "");
    // Assigned in place, because the backup and the arranging lambdas refer to this very object;
    // it also clears the failures the round before had set.
    source = FakeSource();
    source.records = {sourceRecord({}, {}, 0, "ROOT"), sourceRecord(kSystem, kQueue, 0, "Q")};
    if (c.arrange) c.arrange();
    trace.clear();
    CMSubstitutionText text;
    EXPECT_EQ(backup.backup(c.name, &text), c.code);
    EXPECT_STREQ(static_cast<const char*>(text), c.inserts);
    if (c.message != nullptr) {
      EXPECT_TRUE(trace.contains(c.message));
    } else {
      EXPECT_FALSE(trace.contains("ZEBCM07"));
    }
    // A refused or failed backup leaves no partial file. A name such as ../escaped.bak that got
    // through would land in the data folder and show here.
    EXPECT_EQ(files(), std::vector<std::string>{"blocker"});
  }
  // Nothing stuck: the next backup runs.
  source = FakeSource();
  // The source is empty now, so this also shows that a backup of no records succeeds.
  EXPECT_EQ(backup.backup("after.bak", nullptr), k6631);
}

TEST_F(DataBaseBackupTest, AFailedBackupLeavesTheEarlierFileOfTheName) {
  source.records = {sourceRecord(kSystem, kQueue, 0, "FIRST")};
  ASSERT_EQ(backup.backup("keep.bak", nullptr), k6631);
  const std::string before = readFile(std::filesystem::path(dir) / "backup" / "keep.bak");
  source.records.push_back(sourceRecord(kSystem, kQueue, 1, "SECOND"));
  // The first record is still read, so the second run fails midway and not at its start.
  source.failAt = 1;
  EXPECT_EQ(backup.backup("keep.bak", nullptr), k6630);
  EXPECT_EQ(readFile(std::filesystem::path(dir) / "backup" / "keep.bak"), before);
  EXPECT_EQ(files(), (std::vector<std::string>{"data/backup/keep.bak", "data/backup/keep.bak.crc"}));
}

TEST_F(DataBaseBackupTest, ASecondBackupWhileOneRunsIsBusy) {
  source.records = {sourceRecord(kSystem, kQueue, 0, "Q")};
  std::latch reading(1);
  std::latch release(1);
  source.beforeRead = [&] {
    // The hook runs before every read, but only the first may go on: a second count_down would
    // take the latch below zero, which is undefined.
    if (source.next != 0) return;
    reading.count_down();
    release.wait();
  };
  unsigned first = 0;
  zebtest::FrameworkThread running([&] { first = backup.backup("first.bak", nullptr); });
  // From here on the first backup is known to be inside a read, so the busy answers do not depend
  // on timing.
  reading.wait();
  EXPECT_EQ(backup.backup("second.bak", nullptr), k6627);
  EXPECT_EQ(backup.backup("", nullptr), k6627);  // busy is answered before the name is looked at
  // Must come before the join, since the running backup waits on this latch.
  release.count_down();
  running.join();
  EXPECT_EQ(first, k6631);
  // The next backup starts again at record 0, where the hook would count down the spent latch once
  // more.
  source.beforeRead = nullptr;
  EXPECT_EQ(backup.backup("second.bak", nullptr), k6631);
}

TEST_F(DataBaseBackupTest, TheBackupDirectorySettingIsUsed) {
  const std::string elsewhere = root + "/elsewhere";
  zebtest::ScopedSetting backupDir("ZEB_BACKUP_DIR", elsewhere);
  source.records = {sourceRecord(kSystem, kQueue, 0, "Q")};
  ASSERT_EQ(backup.backup("set.bak", nullptr), k6631);
  // The setting names the directory itself, without the "backup" folder added below the data
  // directory, and the run creates it when it does not exist.
  EXPECT_EQ(files(), (std::vector<std::string>{"elsewhere/set.bak", "elsewhere/set.bak.crc"}));
}

}  // namespace data_base_backup_test
