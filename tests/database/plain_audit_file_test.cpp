/*
 * Writes audit lines through one or more log objects and reads the resulting files back from a
 * scratch directory. The tests cover the line format, long messages, the choice of file name and
 * the sharing of one stream. The first log that opens its file decides where all logs alive at the
 * same time write, and the stream closes with the last of them. Tests that need a second file
 * therefore destroy the earlier logs first.
 */
#include "database/plain_audit_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/time.h"
#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scoped_time_zone.h"

namespace plain_audit_file_test {

namespace fs = std::filesystem;

constexpr const char* kSetting = "ZEB_TEST_APPL_AUDIT";

// Gives each test its own data directory and a fixed time zone. Members are built in declaration
// order, so dir_ must stay above dataDir_, which passes it on as the setting's value.
class PlainAuditFileTest : public ::testing::Test {
 protected:
  // Opens the file afresh and returns all of it, or an empty string if it cannot be opened.
  // Several tests call this while a log is still open, so they also require each line to reach the
  // file as soon as it is written.
  std::string read(const std::string& name) const {
    std::ifstream in(fs::path(dir_) / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> lines(const std::string& name) const {
    std::istringstream in(read(name));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The message part of a line: what follows the 17-character stamp and its blank.
  static std::string message(const std::string& line) { return line.size() > 18 ? line.substr(18) : ""; }

  zebtest::ScopedTimeZone zone_{"UTC0"};
  std::string dir_ = zebtest::makeScratchDir("plain-audit");
  zebtest::ScopedSetting dataDir_{"ZEB_DATA_DIR", dir_};
};

// Rebuilds the expected stamp, MM/DD/YY HH:MM:SS, from the 16 digits of the VT time. The leading
// digit is skipped: in 1050314090507000 the year is 05, the month 03 and the day 14, followed by
// 09, 05 and 07 for the time.
std::string stampOf(const CMTime& time) {
  char vt[17] = {};
  time.getVTTime(vt, sizeof vt);
  const std::string t(vt);
  return t.substr(3, 2) + "/" + t.substr(5, 2) + "/" + t.substr(1, 2) + " " + t.substr(7, 2) + ":" + t.substr(9, 2) +
         ":" + t.substr(11, 2);
}

TEST_F(PlainAuditFileTest, LinesStartWithTheLocalTimeAndKeepOneBlankOfEachRun) {
  {
    CM_AuditLog log("appl.audit", nullptr);
    // The clock may pass to the next second around the write, so times are taken on both sides of
    // it and the stamp may match either one.
    const CMTime before;
    log.AuditLogMessage("%s  changed   queue %s", "alice", "PAYROLL.Q");
    const CMTime after;
    log.AuditLogMessage("ends in blanks%s", "    ");
    log.AuditLogMessage("  leading and    inside  ");

    const std::vector<std::string> written = lines("appl.audit");
    ASSERT_EQ(written.size(), 3u);
    const std::string stamp = written[0].substr(0, 18);
    EXPECT_TRUE(stamp == stampOf(before) + " " || stamp == stampOf(after) + " ") << stamp;
    EXPECT_EQ(message(written[0]), "alice changed queue PAYROLL.Q");
    EXPECT_EQ(message(written[1]), "ends in blanks ");
    EXPECT_EQ(message(written[2]), " leading and inside ");
  }
  // The stamp's own form, for a known time.
  CMTime known(CMTime::Seconds{0});
  known.convertFromVTTime("1050314090507000");
  EXPECT_EQ(stampOf(known), "03/14/05 09:05:07");
}

// Lines at and beyond the size of the shared buffers are written whole, runs of blanks
// still shrunk; a short line after them is not disturbed.
TEST_F(PlainAuditFileTest, AMessageOfAnyLengthIsWrittenWhole) {
  // The text is 2040 + 12 = 2052 characters as formatted and 2049 once its two runs of blanks are
  // shrunk, so it is long both before and after shrinking.
  const std::string words = std::string(2040, 'x') + "  tail   end";
  const std::string wide(5000, 'y');
  {
    CM_AuditLog log("long.audit", nullptr);
    log.AuditLogMessage("%s", words.c_str());
    log.AuditLogMessage("%s|%s", wide.c_str(), "  two  ");
    log.AuditLogMessage("%s", std::string(2047, 'z').c_str());
    log.AuditLogMessage("short");
  }
  const std::vector<std::string> written = lines("long.audit");
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(message(written[0]), std::string(2040, 'x') + " tail end");
  EXPECT_EQ(message(written[1]), wide + "| two ");
  EXPECT_EQ(message(written[2]), std::string(2047, 'z'));
  EXPECT_EQ(message(written[3]), "short");
}

TEST_F(PlainAuditFileTest, TheSettingNamesTheFileElseTheDefaultName) {
  {
    CM_AuditLog log("default.audit", kSetting);
    log.AuditLogMessage("one");
  }
  {
    // The setting is made before the log is constructed, so that the constructor finds it. The log
    // of the block above is already gone; otherwise this one would join its stream and
    // chosen.audit would not appear.
    zebtest::ScopedSetting name(kSetting, "chosen.audit");
    CM_AuditLog log("default.audit", kSetting);
    log.AuditLogMessage("two");
  }
  EXPECT_EQ(lines("default.audit").size(), 1u);
  ASSERT_EQ(lines("chosen.audit").size(), 1u);
  EXPECT_EQ(message(lines("chosen.audit")[0]), "two");
}

TEST_F(PlainAuditFileTest, InstancesShareOneStreamUntilTheLastIsDestroyed) {
  auto first = std::make_unique<CM_AuditLog>("first.audit", nullptr);
  zebtest::ScopedSetting name(kSetting, "second.audit");
  // The first log already holds the stream, so this one joins it, and neither its default name nor
  // its setting creates a file.
  auto second = std::make_unique<CM_AuditLog>("other.audit", kSetting);
  second->AuditLogMessage("through the second");
  // Destroying the log that opened the stream must not close it while another still uses it.
  first.reset();
  second->AuditLogMessage("after the first is gone");
  second.reset();
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "second.audit"));
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "other.audit"));
  const std::vector<std::string> written = lines("first.audit");
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(message(written[1]), "after the first is gone");

  // With every instance gone the next one opens its own file.
  CM_AuditLog next("next.audit", nullptr);
  next.AuditLogMessage("new file");
  EXPECT_EQ(lines("next.audit").size(), 1u);
}

TEST_F(PlainAuditFileTest, AnInstanceThatCouldNotOpenNeitherWritesNorClosesAnotherOnesStream) {
  zebtest::CapturingTraceSink trace;
  auto failed = std::make_unique<CM_AuditLog>("no-such-folder/appl.audit", nullptr);
  failed->AuditLogMessage("dropped");
  // The folder does not exist, and errno 2 is ENOENT.
  EXPECT_TRUE(trace.contains("Log file failed to open - errno = 2"));
  CM_AuditLog working("appl.audit", nullptr);
  // The failed log is destroyed while the working one is open. If it counted as a user of the
  // stream, its end could upset the count and close the stream under the other log.
  failed.reset();
  working.AuditLogMessage("still open");
  const std::vector<std::string> written = lines("appl.audit");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(message(written[0]), "still open");
}

TEST_F(PlainAuditFileTest, LinesWrittenThroughTwoInstancesAtOnceStayWhole) {
  constexpr int kLines = 200;
  {
    CM_AuditLog one("shared.audit", nullptr);
    CM_AuditLog two("ignored.audit", nullptr);
    std::latch start(2);
    auto writer = [&](CM_AuditLog* log, char letter) {
      // Neither thread passes the latch before both have arrived, which makes their writes likely
      // to overlap.
      start.arrive_and_wait();
      const std::string word(40, letter);
      for (int i = 0; i < kLines; ++i) log->AuditLogMessage("%s  %s", word.c_str(), word.c_str());
    };
    std::thread a(writer, &one, 'a');
    std::thread b(writer, &two, 'b');
    a.join();
    b.join();
  }
  const std::vector<std::string> written = lines("shared.audit");
  // Two writers of 200 lines each give 400, so no line is lost or split in two.
  ASSERT_EQ(written.size(), 2u * kLines);
  for (const std::string& line : written) {
    const std::string m = message(line);
    // A whole message is 40 letters, one blank and 40 of the same letter; text mixed from both
    // threads would match neither form.
    ASSERT_TRUE(m == std::string(40, 'a') + " " + std::string(40, 'a') || m == std::string(40, 'b') + " " + std::string(40, 'b'))
        << line;
  }
}

}  // namespace plain_audit_file_test
