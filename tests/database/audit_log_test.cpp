/*
 * Tests CMAuditLog by comparing the bytes it leaves in ZEBAUDIT with expected rows, and by reading
 * records back through it. Expected rows come from RowSpec and rowBytes, which share no layout
 * code with the writer, so an error in the writer's structure cannot hide in both. recordAt and
 * DetailRecord supply records with known handles, times and details sizes. The fixture gives each
 * test its own scratch data directory, the zone UTC0, fake ports and a trace capture, and its log
 * object is built after them. Failure tests swap the data file for something that cannot be opened
 * or written, then look at return codes, posted errors and trace lines.
 */
#include "database/audit_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "manager/user_session.h"
#include "tests/support/capture_trace.h"
#include "tests/support/named_test_item.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/test_ports.h"
#include "objectmodel/framework_attributes.h"

namespace audit_log_test {

namespace fs = std::filesystem;
using zebtest::NamedItem;

// Size of one row: the last column, INTERVAL, starts at 600 and takes 4 bytes, giving 604. Tests
// use it both to check file sizes and to step from row to row.
constexpr std::size_t kRow = 604;
const char kHeader[] =
    "TMZDIFF(int,0,4)\tWRITETIME(char,4,16)\tZEBAUDIT.time(char,20,16)\tZEBAUDIT.handle(char,36,16)\t"
    "ZEBAUDIT.sequence(long,52,4)\tZEBAUDIT.hisequence(long,56,4)\tZEBAUDIT.applname(char,60,2)\t"
    "ZEBAUDIT.obj_name(char,62,100)\tZEBAUDIT.obj_hndl(char,162,16)\tZEBAUDIT.obj_type(long,180,4)\t"
    "ZEBAUDIT.rsc_type(long,184,4)\tZEBAUDIT.cfgsys(char,188,100)\tZEBAUDIT.action(long,288,4)\t"
    "ZEBAUDIT.userid(char,292,48)\tZEBAUDIT.details(char,340,256)\tSAMPLES(int,596,4)\tINTERVAL(int,600,4)\r\n";

// One row as the file must hold it, laid out here field by field from the column table
// rather than through the structure the writer uses.
struct RowSpec {
  // The defaults describe the plainest row: zone difference 0 and row 1 of 1. A test sets just the
  // fields its record fills, and text left empty becomes NUL bytes in the row.
  std::int32_t tmzDiff = 0;
  std::string time;
  std::string handle;
  std::int32_t sequence = 1;
  // Number of rows the whole record takes, repeated in each of its rows, while sequence counts up
  // from 1 to it.
  std::int32_t hiSequence = 1;
  std::string applName;
  std::string objName;
  std::string objHandle;
  std::int32_t objType = 0;
  std::int32_t rscType = 0;
  std::string cfgSys;
  std::int32_t action = 0;
  std::string userId;
  std::string details;  // this row's piece, at most 256 bytes
};

// Starts from 604 NUL bytes and writes each field at its offset, so unused column space stays NUL.
// That includes the two bytes at 178 and 179, between the end of obj_hndl (162 + 16) and obj_type
// at 180, which no column covers.
std::string rowBytes(const RowSpec& s) {
  std::string row(kRow, '\0');
  auto putInt = [&](std::size_t offset, std::int32_t value) {
    // Low byte first, whatever the machine's own byte order: 46800 is 0xB6D0 and is stored as D0
    // B6 00 00. The cast to unsigned makes the shifts well defined for negative values such as
    // -18000.
    for (int i = 0; i < 4; ++i) row[offset + i] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
  };
  auto putText = [&](std::size_t offset, std::size_t size, const std::string& text) {
    // A failed assertion leaves just this lambda, so the field stays NUL and the test goes on to a
    // byte comparison.
    ASSERT_LE(text.size(), size);
    // Replaces as many bytes as the text has, so the row keeps its length and later offsets stay
    // right. No NUL is added: a text as long as its column, such as the 16-character time, fills
    // it completely.
    row.replace(offset, text.size(), text);
  };
  putInt(0, s.tmzDiff);
  putText(4, 16, s.time);
  // The same time goes into two columns, WRITETIME at 4 and ZEBAUDIT.time at 20.
  putText(20, 16, s.time);
  putText(36, 16, s.handle);
  putInt(52, s.sequence);
  putInt(56, s.hiSequence);
  putText(60, 2, s.applName);
  putText(62, 100, s.objName);
  putText(162, 16, s.objHandle);
  putInt(180, s.objType);
  putInt(184, s.rscType);
  putText(188, 100, s.cfgSys);
  putInt(288, s.action);
  putText(292, 48, s.userId);
  putText(340, 256, s.details);
  putInt(596, 1);
  putInt(600, 0);
  return row;
}

std::string hexOf(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExternCharSize];
  return handle.getExternChar(text, sizeof text);
}

std::string vtOf(const CMTime& time) {
  // Sixteen characters and a NUL. The column in the row has room for the sixteen alone.
  char text[17] = {};
  time.getVTTime(text, sizeof text);
  return text;
}

// The Seconds{0} start value gives a known time before the conversion; the conversion's own result
// is not checked, so pass well-formed text.
CMTime fromVT(const char* text) {
  CMTime time(CMTime::Seconds{0});
  time.convertFromVTTime(text);
  return time;
}

// A record with exactly the given own handle, time and log type, built as the reader
// builds one from a row.
CMAuditLogRecord recordAt(unsigned long id, const char* time, const std::string& name,
                          CMAuditLogRecord::_LogType type = CMAuditLogRecord::kActualCreated) {
  // Value-initialised, so the fields not set below are zero or empty. Such a record has no object
  // handle, which the writer puts out as sixteen '0' characters.
  CMLogData row{};
  CMLogData::put(row.time, time);
  // The id alone tells these handles apart. Tests that put several records in one file give each
  // its own id, because records are looked up by handle and time.
  CMLogData::put(row.handle, hexOf(CMConfigHandle::createPermanentHandle(39, id)));
  CMLogData::put(row.objName, name);
  row.action = type;
  row.objType = 4;
  return CMAuditLogRecord(row);
}

// A record whose details are one attribute of the given text: the details text then has
// the size the test asks for.
class DetailRecord : public CMAuditLogRecord {
 public:
  DetailRecord(const CMAuditLogRecord& base, std::string value) : CMAuditLogRecord(base), value_(std::move(value)) {}
  // Replaces the base record's details with one kAuditNewParent attribute. Used with the type
  // kCopied, the row reads back as a CMCopiedObjectAuditLogRecord, whose getNewParent returns the
  // value.
  unsigned getDetailAttributes(CMAttributeSet& details) const override {
    auto* attribute = new CMAttribute(CMAttributeKey(cmattr::kAuditNewParent));
    attribute->setValue(value_.c_str());
    details.insert(attribute);
    return 0;
  }
  // Size of the details text (its NUL included) for a value of `length` characters.
  static std::size_t detailsSize(std::size_t length) {
    CMAttributeSet set;
    DetailRecord(CMAuditLogRecord(), std::string(length, 'v')).getDetailAttributes(set);
    return static_cast<std::size_t>(set.getCharAttributeSize());
  }

 private:
  std::string value_;
};

// Members are built in the order written, and that order matters: dir_ must exist before dataDir_
// points the setting at it, configuration_ before the fakes it builds, and log_ comes last so that
// its constructor already finds the zone, directory and ports in place. Destruction runs the other
// way, so log_ goes first.
class AuditLogTest : public ::testing::Test {
 protected:
  std::string read(const char* name) const {
    // Binary mode keeps NUL bytes and line ends as stored. A file that cannot be opened gives an
    // empty string, so a missing file shows up as a mismatch in the caller.
    std::ifstream in(fs::path(dir_) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void writeFile(const char* name, const std::string& bytes) const {
    std::ofstream(fs::path(dir_) / name, std::ios::binary) << bytes;
  }
  // The empty filter and null times ask for the whole log. The return code is checked here, and a
  // test that expects something other than success passes that code in.
  std::vector<std::unique_ptr<CMAuditLogRecord>> readAll(unsigned expected = 0) {
    CMAuditLog::Records records;
    EXPECT_EQ(log_.getRecordsMatching(CMAttributeSet(), nullptr, nullptr, records), expected);
    return records;
  }

  zebtest::ScopedTimeZone zone_{"UTC0"};
  std::string dir_ = zebtest::makeScratchDir("audit-log");
  zebtest::ScopedSetting dataDir_{"ZEB_DATA_DIR", dir_};
  zebtest::TestPorts configuration_;
  zebtest::FakeStore& store_ = configuration_.buildStore();
  zebtest::FakeSessions& sessions_ = configuration_.buildSessions();
  zebtest::FakeBackground& background_ = configuration_.buildBackground();
  zebtest::FakeApplications& applications_ = configuration_.buildApplications();
  zebtest::CapturingTraceSink trace_;
  CMAuditLog log_;
};

// Follows one settings change through to its bytes. The details text is 28 characters for the old
// value and 325 for the new one; with its NUL that is 354 bytes, so the record needs two rows,
// holding 256 and 98 bytes of it.
TEST_F(AuditLogTest, WritesARecordAsRowsByteForByte) {
  sessions_.setActiveSessionUserId("operator1");
  applications_.setApplicationName(0, "KQMAPP");
  NamedItem system(2, 1, nullptr, nullptr, nullptr, "QMSYS");
  auto* item = new NamedItem(4, 7, &system, nullptr, nullptr, "PAYROLL.Q");
  const CMAttributeSet before("<5;0;1;old;>", 1);
  const CMAttributeSet after(("<5;0;1;" + std::string(300, 'n') + ";>").c_str(), 1);
  const CMSettingsChangeAuditLogRecord record(CMAuditLogRecord::kAttributesChanged, item, &before, &after);
  const int savesBefore = store_.globalSaves();

  ASSERT_EQ(log_.writeToAuditLog(record, nullptr), 0u);

  // The handle counters are stored before a record that used one reaches the file.
  EXPECT_GT(store_.globalSaves(), savesBefore);
  // Each set's char form is a value of the details set: its ";" and ">" doubled.
  const std::string details =
      "<167;0;1;<5;;0;;1;;old;;>>;><168;0;1;<5;;0;;1;;" + std::string(300, 'n') + ";;>>;>" + std::string(1, '\0');
  CMAttributeSet written;
  record.getDetailAttributes(written);
  ASSERT_EQ(static_cast<std::size_t>(written.getCharAttributeSize()), details.size());
  RowSpec spec;
  spec.time = vtOf(record.getTime());
  spec.handle = hexOf(record.getHandle());
  spec.hiSequence = 2;
  // The column has two bytes, so only the start of KQMAPP is kept, with no NUL after it.
  spec.applName = "KQ";
  spec.objName = "PAYROLL.Q";
  spec.objHandle = hexOf(item->getHandle());
  spec.objType = 4;
  spec.cfgSys = "QMSYS";
  spec.action = 1;
  spec.userId = "operator1";
  spec.details = details.substr(0, 256);
  std::string expected = rowBytes(spec);
  // The second row repeats everything but the sequence number and its piece of the details, so the
  // same spec is reused with these two fields changed.
  spec.sequence = 2;
  spec.details = details.substr(256);
  expected += rowBytes(spec);
  EXPECT_EQ(read("ZEBAUDIT"), expected);
  EXPECT_EQ(spec.time.size(), 16u);
}

// The text and its NUL are cut into pieces of 256 bytes, and the row count is the size divided by
// 256, rounded up. For 700 bytes that is 256 + 256 + 188, so three rows; 1024 bytes fill exactly
// four.
TEST_F(AuditLogTest, DetailsAreCutIntoRowsAndReadBack) {
  const std::size_t overhead = DetailRecord::detailsSize(0);
  struct Case {
    const char* name;
    std::size_t detailsSize;  // with the NUL
    int rows;
  };
  const Case cases[] = {
      {"255 characters fill one row", 256, 1},
      {"256 characters take a second row of NUL bytes", 257, 2},
      {"three rows", 700, 3},
      {"exactly four rows", 1024, 4},
  };
  unsigned long id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no data file, so the file size and the single record read back belong
    // to this case alone.
    fs::remove(fs::path(dir_) / "ZEBAUDIT");
    const std::string value(c.detailsSize - overhead, 'v');
    ASSERT_EQ(DetailRecord::detailsSize(value.size()), c.detailsSize);
    const DetailRecord record(recordAt(id++, "1050314090507000", "Q", CMAuditLogRecord::kCopied), value);
    ASSERT_EQ(log_.writeToAuditLog(record, nullptr), 0u);

    const std::string file = read("ZEBAUDIT");
    ASSERT_EQ(file.size(), kRow * c.rows);
    std::string text;
    for (int r = 0; r < c.rows; ++r) {
      const std::string row = file.substr(kRow * r, kRow);
      // The braces list four characters, zeros included; a string literal would end at its first
      // NUL. Sequence numbers start at 1.
      EXPECT_EQ(row.substr(52, 4), std::string({static_cast<char>(r + 1), 0, 0, 0}));
      EXPECT_EQ(row.substr(56, 4), std::string({static_cast<char>(c.rows), 0, 0, 0}));
      text += row.substr(340, 256);
    }
    // The text and its NUL, then NUL bytes to the end of the last row.
    EXPECT_EQ(text.find('\0'), c.detailsSize - 1);
    EXPECT_EQ(text.find_first_not_of('\0', c.detailsSize - 1), std::string::npos);
    // Here the 256 characters fill the first row and only the NUL falls into the second, whose
    // details are therefore NUL throughout. The row is still written and still counted in
    // hisequence.
    if (c.detailsSize == 257) {
      EXPECT_EQ(file.substr(kRow + 340, 256), std::string(256, '\0'));
    }

    const auto records = readAll();
    ASSERT_EQ(records.size(), 1u);
    auto* copied = dynamic_cast<const CMCopiedObjectAuditLogRecord*>(records[0].get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(std::string(copied->getNewParent()), value);
    EXPECT_EQ(copied->getHandle(), record.getHandle());
  }
}

TEST_F(AuditLogTest, ARecordWithoutDetailsTakesOneRowOfNulDetails) {
  const CMAuditLogRecord record = recordAt(5, "1050314090507000", "Q");
  ASSERT_EQ(log_.writeToAuditLog(record, nullptr), 0u);
  RowSpec spec;
  spec.time = "1050314090507000";
  spec.handle = hexOf(record.getHandle());
  spec.objName = "Q";
  spec.objHandle = "0000000000000000";
  spec.objType = 4;
  spec.action = CMAuditLogRecord::kActualCreated;
  EXPECT_EQ(read("ZEBAUDIT"), rowBytes(spec));
}

// These columns keep a NUL inside their width: 150 characters of object name become 99 and a NUL
// in 100 bytes, and 60 of user id become 47 and a NUL in 48. Handle and time are not shortened and
// read back equal.
TEST_F(AuditLogTest, NamesAndUserIdsAreCutToTheirColumns) {
  sessions_.setActiveSessionUserId(std::string(60, 'u'));
  NamedItem system(2, 1, nullptr, nullptr, nullptr, std::string(100, 's'));
  auto* item = new NamedItem(4, 7, &system, nullptr, nullptr, std::string(150, 'n'));
  const CMAuditLogRecord record(CMAuditLogRecord::kActualCreated, item);
  ASSERT_EQ(log_.writeToAuditLog(record, nullptr), 0u);
  const std::string row = read("ZEBAUDIT");
  ASSERT_EQ(row.size(), kRow);
  EXPECT_EQ(row.substr(62, 100), std::string(99, 'n') + '\0');
  EXPECT_EQ(row.substr(188, 100), std::string(99, 's') + '\0');
  EXPECT_EQ(row.substr(292, 48), std::string(47, 'u') + '\0');

  const auto records = readAll();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(std::string(records[0]->getObjName()), std::string(99, 'n'));
  EXPECT_EQ(std::string(records[0]->getUserId()), std::string(47, 'u'));
  EXPECT_EQ(records[0]->getObjHandle(), item->getHandle());
  EXPECT_EQ(records[0]->getTime(), record.getTime());
}

TEST_F(AuditLogTest, TheHeaderFileIsCreatedOnceAndNeverRewritten) {
  ASSERT_EQ(log_.writeToAuditLog(recordAt(1, "1050314090507000", "A"), nullptr), 0u);
  EXPECT_EQ(read("ZEBAUDIT.hdr"), kHeader);
  EXPECT_EQ(std::string(kHeader), CMAuditLog::kHeaderText);

  // The changed text acts as a marker: if a later write or read put the header back, the marker
  // would be gone.
  writeFile("ZEBAUDIT.hdr", "edited by hand\n");
  ASSERT_EQ(log_.writeToAuditLog(recordAt(2, "1050314090508000", "B"), nullptr), 0u);
  readAll();
  EXPECT_EQ(read("ZEBAUDIT.hdr"), "edited by hand\n");
  EXPECT_EQ(read("ZEBAUDIT").size(), 2 * kRow);
}

TEST_F(AuditLogTest, TheFilesLiveInTheDataDirectoryWhichIsCreatedWhenMissing) {
  const std::string nested = (fs::path(dir_) / "site" / "data").string();
  // The setting changes after log_ was built and still decides where this write goes, so the path
  // must not be settled in the constructor. Both missing levels, site and data, have to be
  // created.
  zebtest::ScopedSetting where("ZEB_DATA_DIR", nested);
  ASSERT_EQ(log_.writeToAuditLog(recordAt(1, "1050314090507000", "A"), nullptr), 0u);
  EXPECT_EQ(fs::file_size(fs::path(nested) / "ZEBAUDIT"), kRow);
  EXPECT_TRUE(fs::exists(fs::path(nested) / "ZEBAUDIT.hdr"));
  EXPECT_FALSE(fs::exists("ZEBAUDIT"));
}

// The log is on when the setting is absent or is YES in any mix of case. Other words, \"on\" among
// them, switch it off.
TEST_F(AuditLogTest, TheZebAuditSettingSwitchesTheLog) {
  struct Case {
    const char* value;  // null: unset
    int enabled;
  };
  const Case cases[] = {{nullptr, 1}, {"YES", 1}, {"yes", 1}, {"Yes", 1}, {"NO", 0}, {"on", 0}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    zebtest::ScopedSetting setting("ZEB_AUDIT", c.value ? c.value : "");
    if (c.value == nullptr) {
      // The process environment must not carry ZEB_AUDIT either, or clearing the setting would not
      // give a truly unset case.
      ASSERT_EQ(std::getenv("ZEB_AUDIT"), nullptr);
      zebhost::clearSetting("ZEB_AUDIT");
    }
    EXPECT_EQ(CMAuditLog().IsLogAvailable(), c.enabled);
  }
}

// In a POSIX zone string the number is what must be added to local time to get UTC, so the sign
// turns round: XST5 is 5 hours behind and gives -18000, and XST-5:30 gives 5 * 3600 + 30 * 60 =
// 19800. Offsets of 13 and 14 hours must come out whole, not wrapped to the other side of the day.
TEST_F(AuditLogTest, TheTimeZoneDifferenceIsTheZonesOwnOffset) {
  struct Case {
    const char* zone;
    std::int32_t seconds;
  };
  const Case cases[] = {
      {"UTC0", 0},          {"XST5", -18000},     {"XST-12", 43200},  {"XST12", -43200},
      {"XST-13", 46800},    {"XST-14", 50400},    {"XST-5:30", 19800}, {"XST3:30", -12600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    zebtest::ScopedTimeZone zone(c.zone);
    // A log built under the case's own zone, since the fixture's log_ was built under UTC0.
    CMAuditLog log;
    EXPECT_EQ(log.getTimeZoneDifference(), c.seconds);
    if (c.seconds == 46800) {
      fs::remove(fs::path(dir_) / "ZEBAUDIT");
      ASSERT_EQ(log.writeToAuditLog(recordAt(1, "1050314090507000", "A"), nullptr), 0u);
      EXPECT_EQ(read("ZEBAUDIT").substr(0, 4), std::string("\xD0\xB6\x00\x00", 4));
    }
  }
}

// Both forms of writeToAuditLog share one failure count. The first loss posts an error and traces
// a message, further losses only raise the count, and the next good write reports the count and
// sets it back to 0, which arms the posting again.
TEST_F(AuditLogTest, FailedWritesPostOneBackgroundErrorAndReportTheMissedCount) {
  // A folder where the data file belongs cannot be opened for appending.
  fs::create_directory(fs::path(dir_) / "ZEBAUDIT");
  EXPECT_EQ(log_.writeToAuditLog(recordAt(1, "1050314090507000", "A"), nullptr), cmrc::wide(cmrc::kLogFileNotOpen));
  const CMAuditLogRecord second = recordAt(2, "1050314090508000", "B");
  const std::vector<const CMAuditLogRecord*> list{&second};
  EXPECT_EQ(log_.writeToAuditLog(list), cmrc::wide(cmrc::kLogFileNotOpen));
  EXPECT_EQ(log_.getFailureCount(), 2);

  ASSERT_EQ(background_.backgroundErrors().size(), 1u);
  const auto& [error, backgroundOnly] = background_.backgroundErrors()[0];
  EXPECT_EQ(error.getReturnCode().code(), 0x421A30u);
  EXPECT_EQ(static_cast<int>(error.getOperation()), 8);
  EXPECT_TRUE(error.getItemHandle().isNull());
  EXPECT_EQ(backgroundOnly, 0);
  // Reporting stops after the first failure.
  EXPECT_EQ(trace_.count("ZEBCM059E Unable to open Audit Log file ZEBAUDIT"), 1);

  fs::remove(fs::path(dir_) / "ZEBAUDIT");
  EXPECT_EQ(log_.writeToAuditLog(recordAt(3, "1050314090509000", "C"), nullptr), 0u);
  EXPECT_EQ(trace_.count("ZEBCM061E Write to Audit Log file resumed. Missed record count=2"), 1);
  EXPECT_EQ(log_.getFailureCount(), 0);
  EXPECT_EQ(background_.backgroundErrors().size(), 1u);

  // Writing works again: the next failure is a new loss, posted again.
  fs::remove(fs::path(dir_) / "ZEBAUDIT");
  fs::create_directory(fs::path(dir_) / "ZEBAUDIT");
  log_.writeToAuditLog(recordAt(4, "1050314090510000", "D"), nullptr);
  EXPECT_EQ(background_.backgroundErrors().size(), 2u);
}

TEST_F(AuditLogTest, AWriteThatDoesNotReachTheFileIsRetriedOnceAndReported) {
  // On Linux /dev/full opens normally but refuses data with a no-space error, so this reaches the
  // write step that a folder in place of the file cannot. The lost record counts once.
  fs::create_symlink("/dev/full", fs::path(dir_) / "ZEBAUDIT");
  EXPECT_EQ(log_.writeToAuditLog(recordAt(1, "1050314090507000", "A"), nullptr), cmrc::wide(cmrc::kLogFileNotWritten));
  EXPECT_EQ(trace_.count("ZEBCM060E Error writing to Audit Log file ZEBAUDIT"), 1);
  EXPECT_EQ(log_.getFailureCount(), 1);
  EXPECT_EQ(background_.backgroundErrors().size(), 1u);
}

TEST_F(AuditLogTest, TheListFormWritesEveryRecordInOrderThroughOneFile) {
  const CMAuditLogRecord a = recordAt(1, "1050314090507000", "A");
  const CMAuditLogRecord b = recordAt(2, "1050314090508000", "B");
  EXPECT_EQ(log_.writeToAuditLog(std::vector<const CMAuditLogRecord*>{}), 0u);
  // B has the later time but stands first in the list, and it reads back first: neither writing
  // nor reading sorts by time. An empty list counts as success.
  EXPECT_EQ(log_.writeToAuditLog(std::vector<const CMAuditLogRecord*>{&b, &a}), 0u);
  const auto records = readAll();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_STREQ(records[0]->getObjName(), "B");
  EXPECT_STREQ(records[1]->getObjName(), "A");
}

class AuditLogReadTest : public AuditLogTest {
 protected:
  // Writes the three records, two minutes or less apart by their digits, before each test body; a
  // failed assertion here keeps the body from running.
  void SetUp() override {
    for (const CMAuditLogRecord& record : records_) ASSERT_EQ(log_.writeToAuditLog(record, nullptr), 0u);
  }
  std::string namesIn(const CMTime* start, const CMTime* end, unsigned expected) {
    CMAuditLog::Records found;
    EXPECT_EQ(log_.getRecordsMatching(CMAttributeSet(), start, end, found), expected);
    std::string names;
    for (const auto& record : found) names += record->getObjName();
    return names;
  }
  const std::vector<CMAuditLogRecord> records_{recordAt(1, "1050314090500000", "A"),
                                               recordAt(2, "1050314090600000", "B"),
                                               recordAt(3, "1050314090700000", "C")};
};

// Both ends of the range are inclusive, as the range from last to last still finds C, and a null
// end is open. A range that holds nothing returns kNoRecordInRange instead of success with an
// empty list.
TEST_F(AuditLogReadTest, ReadsByTimeRange) {
  const CMTime before = fromVT("1050314080000000");
  const CMTime first = fromVT("1050314090500000");
  const CMTime middle = fromVT("1050314090630000");
  const CMTime last = fromVT("1050314090700000");
  EXPECT_EQ(namesIn(nullptr, nullptr, 0), "ABC");
  EXPECT_EQ(namesIn(nullptr, &before, CMAuditLog::kNoRecordInRange), "");
  EXPECT_EQ(namesIn(&first, &middle, 0), "AB");
  EXPECT_EQ(namesIn(&middle, nullptr, 0), "C");
  EXPECT_EQ(namesIn(&last, &last, 0), "C");
  EXPECT_EQ(namesIn(&middle, &middle, CMAuditLog::kNoRecordInRange), "");
}

TEST_F(AuditLogReadTest, AClientsRangeIsReadInTheSessionsClock) {
  // The client's clock runs an hour ahead of the server's.
  CMUserSession session(CMConfigHandle::createPermanentHandle(35, 1), "client", CMAffinity(), 1, 0);
  // The session's clock is an hour ahead, so a start of 10:06 in the client's terms means 09:06 in
  // the log. That is B's own time, so B and C match; taken without the shift, the start would lie
  // after all three records.
  session.setSessionTime(CMTime() + 3600);
  sessions_.setActiveSession(&session);
  CMAttributeSet filter;
  auto* start = new CMAttribute(CMAttributeKey(cmattr::kAuditRangeStart));
  start->setValue("1050314100600000");
  filter.insert(start);
  CMAuditLog::Records found;
  EXPECT_EQ(log_.getRecordsMatching(filter, found), 0u);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_STREQ(found[0]->getObjName(), "B");

  auto* end = new CMAttribute(CMAttributeKey(cmattr::kAuditRangeEnd));
  // Shifted back an hour, this end falls before the first record and before the start that is
  // still in the filter, so nothing can match.
  end->setValue("1050314090000000");
  filter.insert(end);
  found.clear();
  EXPECT_EQ(log_.getRecordsMatching(filter, found), CMAuditLog::kNoRecordInRange);
  // The session is a local object and the fake sessions outlive it, so the pointer is taken back
  // before the test ends.
  sessions_.setActiveSession(nullptr);
}

// Handle and time must both match: B's handle with A's time finds nothing and leaves the result
// null. A missing data file is told apart from a missing record by its own return code.
TEST_F(AuditLogReadTest, FindsARecordByHandleAndTime) {
  std::unique_ptr<CMAuditLogRecord> found;
  EXPECT_EQ(log_.getRecordMatching(records_[1].getHandle(), records_[1].getTime(), found), 0u);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->getObjName(), "B");
  found.reset();
  EXPECT_EQ(log_.getRecordMatching(records_[1].getHandle(), records_[0].getTime(), found),
            CMAuditLog::kNoRecordForHandle);
  EXPECT_EQ(found, nullptr);
  fs::remove(fs::path(dir_) / "ZEBAUDIT");
  EXPECT_EQ(log_.getRecordMatching(records_[1].getHandle(), records_[1].getTime(), found),
            cmrc::wide(cmrc::kLogFileNotOpen));
  EXPECT_EQ(namesIn(nullptr, nullptr, cmrc::wide(cmrc::kLogFileNotOpen)), "");
}

TEST_F(AuditLogTest, ASequenceBreakDropsThePartialRecord) {
  auto rows = [&](const CMAuditLogRecord& record, std::string value) {
    return log_.buildRows(DetailRecord(record, std::move(value)));
  };
  auto bytesOf = [](const std::vector<CMLogData>& list, std::size_t count) {
    // Treats the vector as raw file content, which holds only while a CMLogData is exactly kRow
    // bytes long.
    return std::string(reinterpret_cast<const char*>(list.data()), count * kRow);
  };
  const auto partial = rows(recordAt(1, "1050314090500000", "PARTIAL", CMAuditLogRecord::kCopied), std::string(600, 'p'));
  const auto next = rows(recordAt(2, "1050314090600000", "NEXT", CMAuditLogRecord::kCopied), std::string(300, 'n'));
  const auto gap = rows(recordAt(3, "1050314090700000", "GAP", CMAuditLogRecord::kCopied), std::string(600, 'g'));
  const auto last = rows(recordAt(4, "1050314090800000", "LAST", CMAuditLogRecord::kCopied), "x");
  ASSERT_EQ(partial.size(), 3u);
  // Rows 1 and 3 of 3. Indexing gap[2] relies on the size check above, because both records carry
  // a value of 600 characters.
  std::vector<CMLogData> gapped{gap[0], gap[2]};
  // The first record lost its last row; the third lost a row in the middle; the file ends
  // inside a fifth.
  writeFile("ZEBAUDIT", bytesOf(partial, 2) + bytesOf(next, next.size()) + bytesOf(gapped, 2) +
                            bytesOf(last, last.size()) + bytesOf(partial, 1));
  // Only records with an unbroken run from 1 to their row count survive, here NEXT and LAST.
  // Dropping a partial record must not cost the one after it, and the read still returns 0.
  const auto records = readAll();
  ASSERT_EQ(records.size(), 2u);
  auto* first = dynamic_cast<const CMCopiedObjectAuditLogRecord*>(records[0].get());
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->getObjName(), "NEXT");
  EXPECT_EQ(std::string(first->getNewParent()), std::string(300, 'n'));
  EXPECT_STREQ(records[1]->getObjName(), "LAST");
}

// Application 7 is known by name and 9 has its own maker, so their records come back; 8 has
// neither, and the anonymous row names no application. Those two are written first to show that
// skipping a row leaves a trace line but does not stop the read.
TEST_F(AuditLogTest, RowsOfApplicationsAreRebuiltByTheirApplication) {
  applications_.setApplicationName(7, "QMAPP");
  applications_.setAuditRecordMaker(9, [](const CMLogData& row, const char* details) {
    auto* record = new CMApplicationSpecificAuditLogRecord(row, details);
    return static_cast<CMAuditLogRecord*>(record);
  });
  NamedItem item(4, 7, nullptr, nullptr, nullptr, "Q");
  const CMApplicationSpecificAuditLogRecord known(CMAuditLogRecord::kApplicationRecord, &item, 7);
  const CMApplicationSpecificAuditLogRecord unknown(CMAuditLogRecord::kApplicationRecord, &item, 8);
  const CMApplicationSpecificAuditLogRecord ownMaker(CMAuditLogRecord::kApplicationRecord, &item, 9);
  // A row of type 21 that carries no application id.
  const CMAuditLogRecord anonymous = recordAt(1, "1050314090500000", "ANON", CMAuditLogRecord::kApplicationRecord);
  // The casts give the braced list one element type, without which the loop would not compile.
  for (const CMAuditLogRecord* record : {static_cast<const CMAuditLogRecord*>(&unknown),
                                         static_cast<const CMAuditLogRecord*>(&anonymous),
                                         static_cast<const CMAuditLogRecord*>(&known),
                                         static_cast<const CMAuditLogRecord*>(&ownMaker)}) {
    ASSERT_EQ(log_.writeToAuditLog(*record, nullptr), 0u);
  }
  const auto records = readAll();
  ASSERT_EQ(records.size(), 2u);
  auto* first = dynamic_cast<const CMApplicationSpecificAuditLogRecord*>(records[0].get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getApplid(), 7);
  EXPECT_EQ(first->getHandle(), known.getHandle());
  auto* second = dynamic_cast<const CMApplicationSpecificAuditLogRecord*>(records[1].get());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->getApplid(), 9);
  EXPECT_TRUE(trace_.contains("Unable to find application for log record with applid 8"));
  EXPECT_TRUE(trace_.contains("Cant find application id attribute in application-specific log record"));
}

// With checking off the answer does not matter, and a missing profile counts as allowed. A missing
// session is refused even though the rule would allow it.
TEST_F(AuditLogTest, AccessToTheLogIsCheckedAgainstItsProfile) {
  CMUserSession session(CMConfigHandle::createPermanentHandle(35, 1), "reader", CMAffinity(), 1, 0);
  std::string askedFor;
  struct Case {
    const char* name;
    bool checking;
    bool withSession;
    CMAuthorizationRequest::_AccessCheckResult answer;
    unsigned expected;
  };
  const Case cases[] = {
      {"checking off", false, false, CMAuthorizationRequest::kCheckNotAllowed, 0},
      {"allowed", true, true, CMAuthorizationRequest::kCheckAllowed, 0},
      {"no profile", true, true, CMAuthorizationRequest::kCheckMissingProfile, 0},
      {"refused", true, true, CMAuthorizationRequest::kCheckNotAllowed, CMAuditLog::kAccessRefused},
      {"no session", true, false, CMAuthorizationRequest::kCheckAllowed, CMAuditLog::kAccessRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sessions_.setAccessChecking(c.checking);
    sessions_.setActiveSession(c.withSession ? &session : nullptr);
    sessions_.setProfileRule([&](const CMSessionItem&, const std::string& name,
                                      CMAuthorizationRequest::_TypeOfAccessRequired access) {
      askedFor = name + (access == CMAuthorizationRequest::kAccessRead ? ":read" : ":other");
      return c.answer;
    });
    // Cleared for each case, so a name left from the case before cannot pass for a new question.
    askedFor.clear();
    EXPECT_EQ(log_.okToAccessAuditLog(CMAuthorizationRequest::kAccessRead), c.expected);
    if (c.checking && c.withSession) {
      EXPECT_EQ(askedFor, "ADMIN.AUDIT:read");
    }
  }
  sessions_.setActiveSession(nullptr);
}

// Recovery may run more than once over the same rows, and a record already in the file must not
// appear twice. The 1500-character value makes the first record's details 1552 bytes, or seven
// rows, so the check has to work for a record of many rows as well as for a single one.
TEST_F(AuditLogTest, RecoveryWritesTheRowsOfAUnitOnceAsTheyWereBuilt) {
  const CMAttributeSet before("<5;0;1;a;>", 1);
  const CMAttributeSet after(("<5;0;1;" + std::string(1500, 'b') + ";>").c_str(), 1);
  NamedItem item(4, 7, nullptr, nullptr, nullptr, "Q");
  const CMSettingsChangeAuditLogRecord written(CMAuditLogRecord::kAttributesChanged, &item, &before, &after);
  const CMAuditLogRecord lost = recordAt(2, "1050314090600000", "LOST");
  // What a unit keeps with its logged writes: the rows of each of its records.
  std::vector<CMLogData> unitRows = log_.buildRows(written);
  const std::vector<CMLogData> lostRows = log_.buildRows(lost);
  unitRows.insert(unitRows.end(), lostRows.begin(), lostRows.end());

  // The unit wrote its first record before the failure; recovery adds only the other.
  ASSERT_EQ(log_.writeToAuditLog(written, nullptr), 0u);
  const std::string beforeRecovery = read("ZEBAUDIT");
  ASSERT_EQ(log_.writeRecoveredRows(unitRows), 0u);
  // The second call repeats the recovery and must add nothing: the file grows by the one row of
  // LOST and no more.
  ASSERT_EQ(log_.writeRecoveredRows(unitRows), 0u);
  EXPECT_EQ(read("ZEBAUDIT"), beforeRecovery + std::string(reinterpret_cast<const char*>(lostRows.data()), kRow));

  const auto records = readAll();
  ASSERT_EQ(records.size(), 2u);
  CMAttributeSet values;
  ASSERT_NE(dynamic_cast<const CMSettingsChangeAuditLogRecord*>(records[0].get()), nullptr);
  static_cast<const CMSettingsChangeAuditLogRecord&>(*records[0]).getNewAttributes(values);
  EXPECT_TRUE(values == after);
  EXPECT_STREQ(records[1]->getObjName(), "LOST");
}

}  // namespace audit_log_test
