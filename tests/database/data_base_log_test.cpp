#include "database/data_base_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/log_record.h"
#include "host/sequential_file.h"
#include "objectmodel/background_error.h"
#include "manager/config_work_unit.h"
#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_ports.h"

namespace data_base_log_test {

namespace fs = std::filesystem;
using Kind = CMDeferredUpdate::_Kind;

constexpr unsigned kOpenFailed = 0x4219D2;
constexpr unsigned kWriteFailed = 0x4219D3;
constexpr unsigned kNotRunning = 0x4219D4;
constexpr unsigned kNotLogRecord = 0x4219D6;
constexpr std::size_t kChunkLength = CMLogRecord::kChunkLength;

const CMConfigHandle kParent = CMConfigHandle::createPermanentHandle(3, 300);

CMReturnedDataRecord recordOf(unsigned long id, const std::string& attributes) {
  return CMReturnedDataRecord(CMDataBaseKey(kParent, CMConfigHandle::createPermanentHandle(4, id)),
                              CMRecordData(CMObjectType(4), CMConfigHandle(), CMResourceType(4103),
                                           attributes.c_str(), 0, "NAME"));
}

CMDeferredUpdate updateOf(unsigned long id, const std::string& attributes, Kind kind = Kind::kUpdate) {
  return CMDeferredUpdate(kind, recordOf(id, attributes));
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string attributesOf(const CMDeferredUpdate& update) {
  const char* text = update.getRecord().getData().getAttributeString();
  return text != nullptr ? text : "";
}

// A log in its own data folder, with the configuration that takes its background errors
// and the trace that takes its messages.
class DataBaseLogTest : public ::testing::Test {
 protected:
  void writeLog(const std::string& text) { std::ofstream(dir_ / "RZEBDLOG", std::ios::binary) << text; }

  // Logs the unit's writes as its commit does; the code of the wait.
  CMReturnCode commit(CMDataBaseLog& log, const CMWorkUnitId& unit, const std::vector<CMDeferredUpdate>& writes) {
    if (const CMReturnCode rc = log.writeToLog(unit, writes); rc.bad()) return rc;
    return log.waitForLoggingComplete(unit);
  }

  std::vector<CMLoggedWorkUnit> recover(CMDataBaseLog& log, std::vector<CMWorkUnitId> ids, CMReturnCode& rc) {
    std::vector<CMLoggedWorkUnit> units;
    for (const CMWorkUnitId& id : ids) units.push_back(CMLoggedWorkUnit{id, {}, {}});
    rc = log.readLogRecordsInto(units);
    return units;
  }

  zebtest::TestPorts config_;
  zebtest::FakeBackground& background_ = config_.buildBackground();
  zebtest::CapturingTraceSink trace_;
  fs::path dir_ = zebtest::makeScratchDir("dblog");
  zebtest::ScopedSetting dataDir_{"ZEB_DATA_DIR", dir_.string()};
  zebtest::ScopedSetting sync_{"ZEB_DB_SYNC", "YES"};
};

// ---- Records and their lines ----

TEST(LogRecord, HoldsIdTypeAndRecordAndParsesThemBack) {
  struct Case {
    CMWorkUnitId id;
    Kind kind;
    const char* attributes;
    const char* idText;
  };
  const Case cases[] = {
      {CMWorkUnitId(0, 17), Kind::kInsert, "1=A", "17"},
      {CMWorkUnitId(2, 5), Kind::kDelete, "", "2,5"},
      {CMWorkUnitId(0, 9), Kind::kUpdate, "text?with?marks", "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idText);
    const CMDeferredUpdate update(c.kind, recordOf(11, c.attributes));
    CMLogRecord record(c.id, update);
    const std::string expected = std::string(c.idText) + "?" + std::to_string(static_cast<int>(c.kind)) + "?" +
                                 static_cast<const std::string&>(CMExternalizedData(update.getRecord()));
    EXPECT_EQ(static_cast<const std::string&>(record), expected);

    CMLogRecord back(expected.c_str());
    EXPECT_EQ(back.getWorkUnitId(), c.id);
    EXPECT_EQ(back.getUpdateType(), static_cast<int>(c.kind));
    EXPECT_EQ(back.getHandle(), CMConfigHandle::createPermanentHandle(4, 11));
    EXPECT_EQ(back.getParentHandle(), kParent);
    EXPECT_STREQ(back.getAttributeString(), c.attributes);
    // The accessors work on the third field; the object keeps the whole record.
    EXPECT_EQ(static_cast<const std::string&>(back), expected);
  }
}

TEST(LogRecord, TextsThatAreNoLogRecord) {
  struct Case {
    const char* text;
    unsigned code;
    int type;
  };
  const Case cases[] = {
      {"no separator", kNotLogRecord, 0},
      {"3?only one", kNotLogRecord, 0},
      {"3?x?not a record", 0x421796, 0},  // the base's 6038; a type without digits is 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CMLogRecord record(c.text);
    EXPECT_EQ(record.parseRecord().code(), c.code);
    EXPECT_EQ(record.getUpdateType(), c.type);
    EXPECT_TRUE(record.getHandle().isNull());
  }
}

TEST(LogRecord, LinesAtTheLengthBoundaries) {
  const CMDeferredUpdate bare = updateOf(11, "");
  const std::size_t frame = CMLogRecord(CMWorkUnitId(0, 1), bare).size();
  struct Case {
    std::size_t length;
    std::vector<std::size_t> chunks;
  };
  const Case cases[] = {
      {250, {250}}, {251, {251}}, {252, {251, 1}}, {502, {251, 251}}, {503, {251, 251, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const CMDeferredUpdate update = updateOf(11, std::string(c.length - frame, 'x'));
    const CMLogRecord record(CMWorkUnitId(0, 1), update);
    ASSERT_EQ(record.size(), c.length);
    std::string out;
    record.appendLines(out);
    // The logger's form, through room that held another record's text, writes the same.
    std::string room = "?text of the record before?";
    std::string logged = "<";
    CMLogRecord::appendLines(CMWorkUnitId(0, 1).getString(), update, room, logged);
    EXPECT_EQ(logged, "<" + out);
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_EQ(lines.size(), c.chunks.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i][0], i + 1 < lines.size() ? '+' : '=');
      EXPECT_EQ(lines[i].size(), c.chunks[i] + 1);
    }
    EXPECT_EQ(out.back(), '\n');
  }
  std::string none;
  CMLogRecord().appendLines(none);
  EXPECT_TRUE(none.empty());
}

// The lines of a record's text, cut a byte at a time: each byte, or its escape, goes on
// the current line when it fits in its 251 characters, else on a new one.
std::string linesByByte(const std::string& text) {
  std::string out;
  std::string line;
  for (const char byte : text) {
    std::string token(1, byte);
    if (byte == '\\' || byte == '\n' || byte == '\r' || byte == '\0') {
      token = byte == '\\' ? "\\\\" : byte == '\n' ? "\\n" : byte == '\r' ? "\\r" : "\\0";
    }
    if (line.size() + token.size() > kChunkLength) {
      out += "+" + line + "\n";
      line.clear();
    }
    line += token;
  }
  return out + "=" + line + "\n";
}

// A record's lines are those of its text cut a byte at a time, also where an escape falls
// on a line's end; the logger, which cuts the record's fields and its attribute text as
// they lie without putting the record together, writes the same, also where an escape
// falls on the seam of the two, and a NUL in the stored text ends the record as it ends
// the C string.
TEST(LogRecord, LinesAreCutAsByteByByteAlsoFromTheStoredText) {
  const std::size_t frame = CMLogRecord(CMWorkUnitId(2, 9), updateOf(11, "", Kind::kInsert)).size();
  // A value whose byte `byte` stands at position `at` of the record's text.
  auto withByteAt = [&](char byte, std::size_t at, std::size_t length) {
    std::string value(length, 'y');
    value[at - frame] = byte;
    return value;
  };
  struct Case {
    const char* name;
    std::string stored;
  };
  std::vector<Case> cases = {
      {"escape first in the attributes", "\\\n\r"},
      {"escaped only", std::string(400, '\n')},
      {"NUL inside", std::string("before\0after\n", 14)},
      {"NUL first", std::string("\0tail", 5)},
      {"plain, lines filled", std::string(3 * kChunkLength - frame, 'p')},
      {"plain, one byte over", std::string(3 * kChunkLength - frame + 1, 'p')},
  };
  for (const char byte : {'\\', '\n', '\r'}) {
    for (const std::size_t at : {kChunkLength - 2, kChunkLength - 1, kChunkLength, 2 * kChunkLength - 1}) {
      cases.push_back({"escape at a line's end", withByteAt(byte, at, 2 * kChunkLength)});
      std::string two = withByteAt(byte, at, 2 * kChunkLength);
      two[at - frame + 1] = '\\';
      cases.push_back({"two escapes at a line's end", two});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(c.stored.size());
    CMReturnedDataRecord record = recordOf(11, "");
    record.getData().adoptAttributeString(std::string(c.stored));
    const CMDeferredUpdate update(Kind::kInsert, record);
    const CMLogRecord wholeRecord(CMWorkUnitId(2, 9), update);
    const std::string expected = linesByByte(wholeRecord);
    std::string whole;
    wholeRecord.appendLines(whole);
    EXPECT_EQ(whole, expected);
    std::string head = "room of another record";
    std::string logged;
    CMLogRecord::appendLines(CMWorkUnitId(2, 9).getString(), update, head, logged);
    EXPECT_EQ(logged, expected);
    // Read back, the record holds the text up to its NUL.
    std::string text;
    for (const std::string& line : linesOf(logged)) {
      std::string plain;
      ASSERT_TRUE(CMLogRecord::unescape(std::string_view(line).substr(1), plain));
      text += plain;
    }
    CMLogRecord back(text.c_str());
    EXPECT_EQ(std::string(back.getAttributeString()), std::string(c.stored.c_str()));
  }
}

// ---- Writing and reading back ----

TEST_F(DataBaseLogTest, LongRecordsWithMarksSurviveTheFileAndCrLfIsAccepted) {
  const std::string attributes[] = {std::string(240, 'a'), std::string(600, 'b') + "?x?", "c?d", "e  "};
  std::vector<CMDeferredUpdate> writes;
  unsigned long id = 1;
  for (const std::string& text : attributes) writes.push_back(updateOf(id++, text, Kind::kInsert));

  CMDataBaseLog log("RZEBDLOG");
  ASSERT_EQ(log.start(), 1);
  ASSERT_EQ(commit(log, CMWorkUnitId(0, 4), writes).code(), 0u);
  log.shutdown();
  const std::string written = readFile(dir_ / "RZEBDLOG");
  for (const std::string& line : linesOf(written)) EXPECT_LE(line.size(), 252u);

  // The same file with "\r\n" line ends reads the same.
  std::string crlf;
  for (const std::string& line : linesOf(written)) crlf += line + "\r\n";
  for (const std::string& text : {written, crlf}) {
    SCOPED_TRACE(text == written ? "LF" : "CR LF");
    writeLog(text);
    CMReturnCode rc;
    const auto units = recover(log, {CMWorkUnitId(0, 4)}, rc);
    ASSERT_EQ(rc.code(), 0u);
    ASSERT_EQ(units[0].writes.size(), 4u);
    EXPECT_EQ(attributesOf(units[0].writes[0]), attributes[0]);
    EXPECT_EQ(attributesOf(units[0].writes[1]), attributes[1]);
    EXPECT_EQ(attributesOf(units[0].writes[2]), attributes[2]);
    EXPECT_EQ(attributesOf(units[0].writes[3]), attributes[3]);
    EXPECT_EQ(units[0].writes[1].getKind(), Kind::kInsert);
    EXPECT_EQ(units[0].writes[1].getRecord().getKey().getHandle(), CMConfigHandle::createPermanentHandle(4, 2));
    EXPECT_EQ(units[0].writes[1].getRecord().getKey().getParentHandle(), kParent);
    EXPECT_EQ(units[0].writes[1].getRecord().getData().getResourceType().getType(), 4103);
  }
}

// Every byte a value may hold comes back from the file exactly: line ends anywhere
// (also where a line of the file would end), the escape character itself and trailing
// blanks; and no line of the file is longer than the format allows.
TEST_F(DataBaseLogTest, EveryByteOfAValueSurvivesTheLog) {
  const std::size_t frame = CMLogRecord(CMWorkUnitId(0, 1), updateOf(1, "")).size();
  // A value whose byte `at` is the last of the record's first line of 251 characters.
  auto withByteAtLineEnd = [&](char byte, std::size_t at) {
    std::string value(kChunkLength - frame + at, 'x');
    value[kChunkLength - frame - 1] = byte;
    return value;
  };
  // The values at a line's end come first: their records frame them as the first's does.
  std::vector<std::string> values = {
      withByteAtLineEnd('\r', 0),
      withByteAtLineEnd('\n', 0),
      withByteAtLineEnd('\\', 0),
      withByteAtLineEnd('\r', 1),
      "line\nfeed",
      "crlf\r\n",
      "ends with a carriage return\r",
      "\\ and \\n and \\\\n stay as they are",
      "trailing blanks  ",
      "\n\n\n",
      std::string(300, '\n') + std::string(300, '\\'),
  };
  // Each byte that is escaped at every place of the words a value is searched by, alone
  // and with a second one behind it in the same word.
  for (const char byte : {'\n', '\r', '\\'}) {
    for (std::size_t at = 0; at < 18; ++at) {
      std::string value(24, 'v');
      value[at] = byte;
      values.push_back(value);
      value[at + 3] = '\\';
      values.push_back(value);
    }
  }
  std::vector<CMDeferredUpdate> writes;
  unsigned long id = 1;
  for (const std::string& value : values) writes.push_back(updateOf(id++, value));

  CMDataBaseLog log("RZEBDLOG");
  ASSERT_EQ(log.start(), 1);
  ASSERT_EQ(commit(log, CMWorkUnitId(0, 6), writes).code(), 0u);
  log.shutdown();
  const std::string written = readFile(dir_ / "RZEBDLOG");
  for (const std::string& line : linesOf(written)) {
    EXPECT_LE(line.size(), 1 + kChunkLength);
    EXPECT_TRUE(line[0] == '+' || line[0] == '=');
  }

  CMReturnCode rc;
  const auto units = recover(log, {CMWorkUnitId(0, 6)}, rc);
  ASSERT_EQ(rc.code(), 0u);
  ASSERT_EQ(units[0].writes.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(attributesOf(units[0].writes[i]), values[i]);
  }
}

// A file of the older line form (markers "C" and a blank, nothing escaped) reads as
// before: a backslash is only itself, a record may go on over lines, lines may end in
// CR LF, and the trailing blanks of a record are dropped.
TEST_F(DataBaseLogTest, ALogOfTheOlderLineFormStillReads) {
  const std::string front = "?<1;1;4;0;0;0;";
  const std::string behind = ";>?<1;1;3;0;0;0;300;>?<1;1;0;0;0;0;0;>?4?4103?0?";
  const std::string second = "1?1" + front + "12" + behind + std::string(300, 'y');
  const std::string fixture = " 1?0" + front + "11" + behind + "back\\slash \\n kept  \n" +  //
                              "C" + second.substr(0, kChunkLength) + "\r\n" +               //
                              " " + second.substr(kChunkLength) + "\n";
  writeLog(fixture);
  CMDataBaseLog log("RZEBDLOG");
  CMReturnCode rc;
  const auto units = recover(log, {CMWorkUnitId(0, 1)}, rc);
  ASSERT_EQ(rc.code(), 0u);
  ASSERT_EQ(units[0].writes.size(), 2u);
  EXPECT_EQ(units[0].writes[0].getKind(), Kind::kUpdate);
  EXPECT_EQ(units[0].writes[0].getRecord().getKey().getHandle(), CMConfigHandle::createPermanentHandle(4, 11));
  EXPECT_EQ(units[0].writes[0].getRecord().getKey().getParentHandle(), kParent);
  EXPECT_EQ(attributesOf(units[0].writes[0]), "back\\slash \\n kept");
  EXPECT_EQ(units[0].writes[1].getKind(), Kind::kInsert);
  EXPECT_EQ(units[0].writes[1].getRecord().getKey().getHandle(), CMConfigHandle::createPermanentHandle(4, 12));
  EXPECT_EQ(attributesOf(units[0].writes[1]), std::string(300, 'y'));
}

// The audit rows of a unit are logged behind its writes as one record and come back
// whole, whatever bytes they hold.
TEST_F(DataBaseLogTest, AUnitsAuditRowsAreLoggedBehindItsWritesAndReadBackWhole) {
  std::vector<CMLogData> rows(2);
  auto* bytes = reinterpret_cast<unsigned char*>(rows.data());
  for (std::size_t i = 0; i < rows.size() * sizeof(CMLogData); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  const CMWorkUnitId unit(0, 5);
  CMDataBaseLog log("RZEBDLOG");
  ASSERT_EQ(log.start(), 1);
  ASSERT_EQ(log.writeToLog(unit, std::vector{updateOf(1, "a")}, rows).code(), 0u);
  ASSERT_EQ(log.waitForLoggingComplete(unit).code(), 0u);
  log.shutdown();

  CMReturnCode rc;
  const auto units = recover(log, {unit}, rc);
  ASSERT_EQ(rc.code(), 0u);
  ASSERT_EQ(units[0].writes.size(), 1u);
  ASSERT_EQ(units[0].auditRows.size(), rows.size());
  EXPECT_EQ(std::memcmp(units[0].auditRows.data(), rows.data(), rows.size() * sizeof(CMLogData)), 0);
}

TEST_F(DataBaseLogTest, RecoveryTakesTheNamedUnitsOnly) {
  auto lines = [](const CMWorkUnitId& id, const CMDeferredUpdate& update) {
    std::string out;
    CMLogRecord(id, update).appendLines(out);
    return out;
  };
  const CMWorkUnitId one(0, 1), two(0, 2), other(0, 3);
  const std::string complete = lines(one, updateOf(1, "first")) + lines(other, updateOf(2, "other")) +
                               lines(two, updateOf(3, "second", Kind::kDelete)) + lines(one, updateOf(4, "third"));
  const std::string cut = lines(other, updateOf(5, std::string(400, 'z')));
  struct Case {
    const char* name;
    std::string text;
    unsigned code;
    std::size_t ofOne;
    std::size_t ofTwo;
  };
  const Case cases[] = {
      {"complete", complete, 0, 2, 1},
      {"cut inside a continued record", complete + cut.substr(0, 200), 0, 2, 1},
      {"cut inside a record of a named unit", complete + lines(two, updateOf(5, std::string(400, 'z'))).substr(0, 300),
       kNotLogRecord, 2, 1},
      {"cut inside the one line of a record of a named unit", complete + lines(one, updateOf(6, "cut")).substr(0, 60),
       0x421796, 2, 1},
      {"damaged record of another unit", complete + " 3?0?damaged\n", 0, 2, 1},
      {"record without a handle", lines(one, updateOf(1, "a")) + " 1?0?<1;1;0;0;0;0;0;>?<1;1;0;0;0;0;0;>?"
                                                                  "<1;1;0;0;0;0;0;>?4?0?0?x\n",
       kNotLogRecord, 1, 0},
      {"damaged record of a named unit", lines(one, updateOf(1, "a")) + " 2?0?damaged\n" + complete, 0x421796, 1, 0},
      {"an escape no writer makes", lines(one, updateOf(1, "a")) + lines(two, updateOf(2, "b")).replace(3, 1, "\\q"),
       kNotLogRecord, 1, 0},
      {"audit rows that are not whole rows", lines(one, updateOf(1, "a")) + "=1?3?00FF\n", kNotLogRecord, 1, 0},
      {"empty file", "", 0, 0, 0},
  };
  CMDataBaseLog log("RZEBDLOG");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeLog(c.text);
    CMReturnCode rc;
    const auto units = recover(log, {one, two}, rc);
    EXPECT_EQ(rc.code(), c.code);
    EXPECT_EQ(units[0].writes.size(), c.ofOne);
    EXPECT_EQ(units[1].writes.size(), c.ofTwo);
    if (c.code == 0 && c.ofOne == 2) {
      EXPECT_EQ(attributesOf(units[0].writes[1]), "third");
      EXPECT_EQ(units[1].writes[0].getKind(), Kind::kDelete);
    }
  }
}

TEST_F(DataBaseLogTest, MissingFileAtRecovery) {
  CMDataBaseLog log("RZEBDLOG");
  CMReturnCode rc;
  recover(log, {CMWorkUnitId(0, 1)}, rc);
  EXPECT_EQ(rc.code(), kOpenFailed);
  EXPECT_TRUE(trace_.contains("ZEBCM064E Unable to open database log file RC = 0"));
}

// A record written twice in a unit reaches the log once, with the image the unit ends
// with: recovery must restore that one.
TEST_F(DataBaseLogTest, TheFinalImageOfARecordIsLogged) {
  CMConfigWorkUnit unit;
  unit.enterLevel();
  ASSERT_EQ(unit.insert(recordOf(1, "first image")), 1);
  ASSERT_EQ(unit.update(recordOf(2, "kept")), 1);
  ASSERT_EQ(unit.update(recordOf(1, "final image")), 1);

  CMDataBaseLog log("RZEBDLOG");
  ASSERT_EQ(log.start(), 1);
  ASSERT_EQ(commit(log, CMWorkUnitId(0, 8), unit.getPendingWrites()).code(), 0u);
  log.shutdown();

  CMReturnCode rc;
  const auto units = recover(log, {CMWorkUnitId(0, 8)}, rc);
  ASSERT_EQ(rc.code(), 0u);
  ASSERT_EQ(units[0].writes.size(), 2u);
  EXPECT_EQ(attributesOf(units[0].writes[0]), "final image");
  EXPECT_EQ(units[0].writes[0].getKind(), Kind::kInsert);
  EXPECT_EQ(attributesOf(units[0].writes[1]), "kept");
}

// A unit logged in place (its committer's writes read where they lie) leaves the very
// bytes of one logged from copies, audit rows included, and its wait answers alike: also
// a large unit, whose committer (with helpers when it is larger still) formats slices of
// its writes while the logger writes them and formats those no one took up, whatever the
// number of slices and of writes in the last one.
TEST_F(DataBaseLogTest, AUnitLoggedInPlaceWritesTheBytesOfCopies) {
  const std::vector<CMLogData> audit(2);
  for (const std::size_t count : {3, 128, 129, 300, 1000, 9000}) {
    SCOPED_TRACE(count);
    std::vector<CMDeferredUpdate> writes;
    for (std::size_t i = 0; i < count; ++i) {
      const Kind kind = i % 3 == 0 ? Kind::kUpdate : i % 3 == 1 ? Kind::kInsert : Kind::kDelete;
      writes.push_back(updateOf(static_cast<unsigned long>(i + 1),
                                kind == Kind::kDelete ? "" : std::to_string(i) + std::string(i % 700, 'w'), kind));
    }
    std::string files[2];
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(inPlace ? "in place" : "copies");
      CMDataBaseLog log("RZEBDLOG");
      ASSERT_EQ(log.start(), 1);
      const CMWorkUnitId unit(0, 5);
      const CMReturnCode queued =
          inPlace ? log.writeToLogInPlace(unit, writes, audit) : log.writeToLog(unit, writes, audit);
      ASSERT_EQ(queued.code(), 0u);
      EXPECT_EQ(log.waitForLoggingComplete(unit).code(), 0u);
      EXPECT_EQ(log.getSyncCount(), 1);
      files[inPlace ? 1 : 0] = readFile(dir_ / "RZEBDLOG");
      log.shutdown();
      fs::remove(dir_ / "RZEBDLOG");
    }
    EXPECT_FALSE(files[0].empty());
    EXPECT_EQ(files[1], files[0]);
  }
}

// The wait of a unit logged in place outlasts the logger's reading of its writes, also
// when the logger is stopped meanwhile, and the helpers of a large unit are done with
// them too: the committer frees them as soon as it returns (the address sanitizer sees a
// late read).
TEST_F(DataBaseLogTest, AUnitLoggedInPlaceIsReadToTheEndWhenTheLoggerStops) {
  for (const int writeCount : {2000, 9000}) {
    SCOPED_TRACE(writeCount);
    CMDataBaseLog log("RZEBDLOG");
    ASSERT_EQ(log.start(), 1);
    auto writes = std::make_unique<std::vector<CMDeferredUpdate>>();
    for (int i = 0; i < writeCount; ++i) {
      writes->push_back(updateOf(static_cast<unsigned long>(i + 1), std::string(900, 'v')));
    }
    const CMWorkUnitId unit(0, 6);
    ASSERT_EQ(log.writeToLogInPlace(unit, *writes).code(), 0u);
    std::thread stopper([&] { log.shutdown(); });
    // The wait begins once the stop was asked for, while the logger may still be writing.
    while (log.isRunning()) std::this_thread::yield();
    const unsigned code = log.waitForLoggingComplete(unit).code();
    writes.reset();
    stopper.join();
    // Written and synced before the stop, or dropped with it.
    EXPECT_TRUE(code == 0u || code == kNotRunning) << code;
  }
}

// ---- Units and the file ----

TEST_F(DataBaseLogTest, AUnitWithNothingLoggedCommitsAtOnce) {
  CMDataBaseLog log("RZEBDLOG");
  ASSERT_EQ(log.start(), 1);
  EXPECT_EQ(log.writeToLog(CMWorkUnitId(0, 3), {}).code(), 0u);
  EXPECT_EQ(log.waitForLoggingComplete(CMWorkUnitId(0, 3)).code(), 0u);
  // Writes of no unit are not logged either.
  EXPECT_EQ(log.writeToLog(CMWorkUnitId(), std::vector{updateOf(1, "x")}).code(), 0u);
  EXPECT_EQ(log.commitComplete(CMWorkUnitId(0, 3)), 0);
  EXPECT_EQ(log.getSyncCount(), 0);
  log.shutdown();
  EXPECT_FALSE(fs::exists(dir_ / "RZEBDLOG"));
}

TEST_F(DataBaseLogTest, TheFileStartsEmptyAfterTheLastActiveUnitEnds) {
  const CMWorkUnitId a(0, 1), b(0, 2), c(0, 3);
  CMDataBaseLog log("RZEBDLOG");
  ASSERT_EQ(log.start(), 1);
  ASSERT_EQ(commit(log, a, {updateOf(1, "of a")}).code(), 0u);
  ASSERT_EQ(commit(log, b, {updateOf(2, "of b")}).code(), 0u);
  // b is still active: the file keeps growing.
  EXPECT_EQ(log.commitComplete(a), 1);
  ASSERT_EQ(commit(log, c, {updateOf(3, "of c")}).code(), 0u);
  EXPECT_EQ(linesOf(readFile(dir_ / "RZEBDLOG")).size(), 3u);
  EXPECT_EQ(log.commitComplete(b), 1);
  EXPECT_EQ(log.commitComplete(c), 0);

  const CMWorkUnitId d(0, 4);
  ASSERT_EQ(commit(log, d, {updateOf(4, "of d")}).code(), 0u);
  const std::vector<std::string> lines = linesOf(readFile(dir_ / "RZEBDLOG"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 5), "=4?0?");
  log.shutdown();
}

// While the store has commits a power loss may undo, they may list finished units
// again: the file keeps their records, also when no unit is active, until the store has
// synced. Without sync nothing outlives a power loss and the file starts again as ever.
TEST_F(DataBaseLogTest, WhileTheStoreLagsTheFileKeepsFinishedUnitsUntilTheStoreHasSynced) {
  struct Case {
    const char* sync;
    bool kept;  // a's records outlive the end of the last active unit
  };
  for (const Case& c : {Case{"YES", true}, Case{"NO", false}}) {
    SCOPED_TRACE(c.sync);
    const zebtest::ScopedSetting sync("ZEB_DB_SYNC", c.sync);
    const CMWorkUnitId a(0, 1), b(0, 2), d(0, 4);
    CMDataBaseLog log("RZEBDLOG");
    ASSERT_EQ(log.start(), 1);
    ASSERT_EQ(commit(log, a, {updateOf(1, "of a")}).code(), 0u);
    log.storeMayLag();
    EXPECT_EQ(log.commitComplete(a), 0);
    ASSERT_EQ(commit(log, b, {updateOf(2, "of b")}).code(), 0u);
    EXPECT_EQ(log.commitComplete(b), 0);
    CMReturnCode rc;
    EXPECT_EQ(recover(log, {a}, rc)[0].writes.size(), c.kept ? 1u : 0u);
    // A short file asks for no checkpoint.
    EXPECT_FALSE(log.wantsCheckpoint());

    log.storeSynced();
    ASSERT_EQ(commit(log, d, {updateOf(4, "of d")}).code(), 0u);
    const std::vector<std::string> lines = linesOf(readFile(dir_ / "RZEBDLOG"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 5), "=4?0?");
    EXPECT_EQ(log.commitComplete(d), 0);
    log.shutdown();
  }
}

// A lagging store is asked to sync once the file is long and no unit is active: never
// while a unit is, whose records the file must keep anyway.
TEST_F(DataBaseLogTest, ALongFileAsksTheLaggingStoreForACheckpointOnceNoUnitIsActive) {
  const CMWorkUnitId a(0, 1), b(0, 2);
  CMDataBaseLog log("RZEBDLOG");
  ASSERT_EQ(log.start(), 1);
  // Some 1.2 MB of records.
  std::vector<CMDeferredUpdate> writes;
  for (unsigned long i = 0; i < 300; ++i) writes.push_back(updateOf(100 + i, std::string(4000, 'w')));
  log.storeMayLag();
  ASSERT_EQ(commit(log, a, writes).code(), 0u);
  ASSERT_EQ(commit(log, b, {updateOf(2, "of b")}).code(), 0u);
  EXPECT_EQ(log.commitComplete(a), 1);
  EXPECT_FALSE(log.wantsCheckpoint());
  EXPECT_EQ(log.commitComplete(b), 0);
  EXPECT_TRUE(log.wantsCheckpoint());
  log.storeSynced();
  EXPECT_FALSE(log.wantsCheckpoint());
  log.shutdown();
}

// The logger keeps its file open while no unit is active and empties it in place for
// the next unit, so that unit's commit needs no open (one that fails, as with no
// descriptor left, would stop logging for the run). A file removed or replaced while
// the log was idle is made anew at its name; what was moved away keeps its records.
TEST_F(DataBaseLogTest, TheNextUnitAfterAnIdleMomentNeedsNoOpenAndFindsTheFileByItsName) {
  struct Case {
    const char* name;
    bool failOpen;
    bool remove;
    bool replace;
  };
  const Case cases[] = {
      {"kept open, no open possible", true, false, false},
      {"removed while idle", false, true, false},
      {"moved away and replaced while idle", false, false, true},
  };
  const fs::path file = dir_ / "RZEBDLOG";
  const fs::path moved = dir_ / "moved";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    fs::remove(moved);
    const CMWorkUnitId a(0, 1), b(0, 2);
    CMDataBaseLog log("RZEBDLOG");
    ASSERT_EQ(log.start(), 1);
    ASSERT_EQ(commit(log, a, {updateOf(1, "of a")}).code(), 0u);
    EXPECT_EQ(log.commitComplete(a), 0);
    if (c.remove) fs::remove(file);
    if (c.replace) {
      fs::rename(file, moved);
      writeLog(std::string(100, 'j') + "\n");
    }
    if (c.failOpen) zebhost::SequentialFile::failNextOpens(1, EMFILE);
    const unsigned code = commit(log, b, {updateOf(2, "of b")}).code();
    zebhost::SequentialFile::failNextOpens(0, 0);
    EXPECT_EQ(code, 0u);
    const std::vector<std::string> lines = linesOf(readFile(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 5), "=2?0?");
    if (c.replace) {
      EXPECT_EQ(linesOf(readFile(moved)).at(0).substr(0, 5), "=1?0?");
    }
    EXPECT_EQ(log.commitComplete(b), 0);
    log.shutdown();

    CMReturnCode rc;
    const auto units = recover(log, {a, b}, rc);
    ASSERT_EQ(rc.code(), 0u);
    EXPECT_EQ(units[0].writes.size(), 0u);
    ASSERT_EQ(units[1].writes.size(), 1u);
    EXPECT_EQ(attributesOf(units[1].writes[0]), "of b");
  }
}

TEST_F(DataBaseLogTest, WithoutARunningLoggerNothingCommits) {
  CMDataBaseLog log("RZEBDLOG");
  const std::vector<CMDeferredUpdate> writes{updateOf(1, "x")};
  EXPECT_EQ(log.writeToLog(CMWorkUnitId(0, 1), writes).code(), kNotRunning);
  EXPECT_EQ(log.waitForLoggingComplete(CMWorkUnitId(0, 1)).code(), kNotRunning);
  ASSERT_EQ(log.start(), 1);
  EXPECT_EQ(commit(log, CMWorkUnitId(0, 2), writes).code(), 0u);
  log.shutdown();
  EXPECT_EQ(log.writeToLog(CMWorkUnitId(0, 3), writes).code(), kNotRunning);
  EXPECT_EQ(log.waitForLoggingComplete(CMWorkUnitId(0, 3)).code(), kNotRunning);
  // A logger that ended is not started again.
  EXPECT_EQ(log.start(), 0);
  CMReturnCode rc;
  const auto units = recover(log, {CMWorkUnitId(0, 1), CMWorkUnitId(0, 2), CMWorkUnitId(0, 3)}, rc);
  ASSERT_EQ(rc.code(), 0u);
  EXPECT_EQ(units[0].writes.size(), 0u);
  EXPECT_EQ(units[1].writes.size(), 1u);
  EXPECT_EQ(units[2].writes.size(), 0u);
}

// ---- Failures ----

TEST_F(DataBaseLogTest, AFailedOpenOrWriteStopsLogging) {
  struct Case {
    const char* name;
    bool blockFile;
    int failingWrites;
    unsigned code;
    const char* message;
  };
  // The code is the system's error, and a second line says it in words.
  const Case cases[] = {
      {"open", true, 0, kOpenFailed, "ZEBCM064E Unable to open database log file RC = 21"},
      {"write", false, 1, kWriteFailed, "ZEBCM065E Failure writing to database log file RC = 28"},
  };
  static_assert(EISDIR == 21 && ENOSPC == 28, "the codes the messages show");
  const std::string reasons[] = {"ZEBCM064E Database log file " + (dir_ / "RZEBDLOG").string() +
                                     " could not be opened: " + std::strerror(EISDIR),
                                 "ZEBCM065E Database log file " + (dir_ / "RZEBDLOG").string() +
                                     " could not be written: " + std::strerror(ENOSPC)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "RZEBDLOG");
    // A folder where the file should be cannot be opened as the file.
    if (c.blockFile) fs::create_directory(dir_ / "RZEBDLOG");
    trace_.clear();
    const int errorsBefore = background_.backgroundErrorCount();
    {
      CMDataBaseLog log("RZEBDLOG");
      ASSERT_EQ(log.start(), 1);
      zebhost::SequentialFile::failNextWrites(c.failingWrites, ENOSPC);
      EXPECT_EQ(commit(log, CMWorkUnitId(0, 1), {updateOf(1, "x")}).code(), c.code);
      log.shutdown();
      EXPECT_EQ(log.writeToLog(CMWorkUnitId(0, 2), std::vector{updateOf(2, "y")}).code(), c.code);
      EXPECT_EQ(log.waitForLoggingComplete(CMWorkUnitId(0, 2)).code(), c.code);
      EXPECT_EQ(log.getStoredCode().code(), c.code);
    }
    zebhost::SequentialFile::failNextWrites(0, 0);
    EXPECT_EQ(trace_.count(c.message), 1);
    EXPECT_EQ(trace_.count(reasons[&c - cases]), 1);
    ASSERT_EQ(background_.backgroundErrorCount(), errorsBefore + 1);
    EXPECT_EQ(background_.backgroundErrors().back().first.getReturnCode().code(), c.code);
  }
}

// A commit that is waiting when the logger fails fails too, although its records were
// queued before the failure.
TEST_F(DataBaseLogTest, AWaitingCommitFailsWithTheLogger) {
  CMDataBaseLog log("RZEBDLOG");
  ASSERT_EQ(log.start(), 1);
  // The failure is armed before the record is queued: the logger may write it at once.
  zebhost::SequentialFile::failNextWrites(1, EIO);
  ASSERT_EQ(log.writeToLog(CMWorkUnitId(0, 1), std::vector{updateOf(1, "x")}).code(), 0u);
  EXPECT_EQ(log.waitForLoggingComplete(CMWorkUnitId(0, 1)).code(), kWriteFailed);
  zebhost::SequentialFile::failNextWrites(0, 0);
}

// A large unit logged in place whose logger fails early: its committer, which formats
// slices only a few ahead of the logger, stops waiting for the logger when the logger
// drops the unit's slices, and the commit fails instead of hanging.
TEST_F(DataBaseLogTest, ALargeUnitLoggedInPlaceFailsWithItsLogger) {
  // Without helpers, and with helpers that wait for the logger too.
  for (const int writeCount : {6000, 9000}) {
    SCOPED_TRACE(writeCount);
    CMDataBaseLog log("RZEBDLOG");
    ASSERT_EQ(log.start(), 1);
    std::vector<CMDeferredUpdate> writes;
    for (int i = 0; i < writeCount; ++i) {
      writes.push_back(updateOf(static_cast<unsigned long>(i + 1), std::string(900, 'v')));
    }
    zebhost::SequentialFile::failNextWrites(1, EIO);
    const CMWorkUnitId unit(0, 7);
    const unsigned queued = log.writeToLogInPlace(unit, writes).code();
    const unsigned waited = log.waitForLoggingComplete(unit).code();
    zebhost::SequentialFile::failNextWrites(0, 0);
    EXPECT_TRUE(queued != 0u || waited != 0u) << queued << " " << waited;
  }
}

// ---- Group commit ----

// Units that wait together share one sync: each unit's records are queued, then all
// wait; however the waits interleave with the logger, the records of all of them are
// written before the first sync, and that sync covers them all.
TEST_F(DataBaseLogTest, UnitsCommittingTogetherShareOneSync) {
  constexpr int kThreads = 8;
  for (const char* syncSetting : {"YES", "NO"}) {
    SCOPED_TRACE(syncSetting);
    zebtest::ScopedSetting sync("ZEB_DB_SYNC", syncSetting);
    CMDataBaseLog log("RZEBDLOG");
    ASSERT_EQ(log.start(), 1);
    std::latch queued(kThreads);
    std::vector<unsigned> codes(kThreads, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const CMWorkUnitId unit(0, static_cast<std::uint32_t>(t + 1));
        const std::vector<CMDeferredUpdate> writes{updateOf(t * 2 + 1, "a"), updateOf(t * 2 + 2, "b")};
        codes[t] = log.writeToLog(unit, writes).code();
        queued.arrive_and_wait();
        if (codes[t] == 0) codes[t] = log.waitForLoggingComplete(unit).code();
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(codes[t], 0u) << t;
    EXPECT_EQ(log.getSyncCount(), std::string(syncSetting) == "YES" ? 1 : 0);
    EXPECT_EQ(linesOf(readFile(dir_ / "RZEBDLOG")).size(), 2u * kThreads);
    log.shutdown();
    fs::remove(dir_ / "RZEBDLOG");
  }
}

// A committer that starts to wait while no one writes writes its records and syncs them
// itself: its commit ends while the logger thread is held before its first step.
TEST_F(DataBaseLogTest, ACommitterWritesItsOwnRecordsWhileNoOneWrites) {
  const std::vector<CMDeferredUpdate> writes{updateOf(1, "x"), updateOf(2, "y")};
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "copies");
    background_.holdNextBackgroundMark();
    CMDataBaseLog log("RZEBDLOG");
    ASSERT_EQ(log.start(), 1);
    background_.waitForBackgroundCalls("background", inPlace ? 2 : 1);
    auto committed = std::async(std::launch::async, [&] {
      const CMWorkUnitId unit(0, 1);
      const CMReturnCode queued = inPlace ? log.writeToLogInPlace(unit, writes) : log.writeToLog(unit, writes);
      return queued.bad() ? queued.code() : log.waitForLoggingComplete(unit).code();
    });
    // A bound, not a pace: the commit either ends on its own or waits for the held logger.
    const bool ended = committed.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    background_.releaseBackgroundMark();
    ASSERT_TRUE(ended) << "the commit waited for the logger thread";
    EXPECT_EQ(committed.get(), 0u);
    EXPECT_EQ(log.getSyncCount(), 1);
    EXPECT_EQ(linesOf(readFile(dir_ / "RZEBDLOG")).size(), 2u);
    log.shutdown();
    fs::remove(dir_ / "RZEBDLOG");
  }
}

// Commits one after the other each wait for their own sync.
TEST_F(DataBaseLogTest, EachCommitIsSyncedBeforeItReturns) {
  CMDataBaseLog log("RZEBDLOG");
  ASSERT_EQ(log.start(), 1);
  for (std::uint32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(commit(log, CMWorkUnitId(0, n), {updateOf(n, "x")}).code(), 0u);
    EXPECT_EQ(log.getSyncCount(), n);
  }
  log.shutdown();
}

}  // namespace data_base_log_test
