/*
 * Checks the numbered operator messages of CM_Log: the wording of the catalogue, and how a text
 * and its inserts turn into trace output. Most tests follow one path: make a CM_Log, open a
 * CapturingTraceSink, log by number, then compare what the sink caught. Two output forms run
 * through them. LogMessage gives a line with a 17-character local time stamp, two spaces, the
 * text, a space and CR LF, while LogError gives the bare text. Message n is compared with entry n
 * - 1 of the expected table, so the order of that table is part of the check.
 */
#include "foundation/message_log.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>

#include "tests/support/capture_trace.h"
#include "tests/support/scoped_time_zone.h"

namespace message_log_test {

// The operator-visible texts, as they must read byte for byte.
const char* const kExpected[CM_Log::kMessageCount] = {
    "ZEBCM001I Quorvane startup complete",
    "ZEBCM002E Unable to open configuration database",
    "ZEBCM003E Unable to load DLL for %s",
    "ZEBCM004E Internal Error %i:(%s)- Function %s - RC %i",
    "ZEBCM005E Error from RCA.  Function = %s  RC %i (x'%X')  Reason %i (x'%X') Name = %s",
    "ZEBCM006E Unsupported managed system type %s received from RCA %s - ignored",
    "ZEBCM007E Attempted initialization of unrecognized application id %i",
    "ZEBCM008E database version %s incompatible with configuration manager",
    "ZEBCM009I Configuration database successfully loaded",
    "ZEBCM010I Update mode acquired for user %s",
    "ZEBCM011I Update mode released for user %s",
    "ZEBCM012I Unable to delete resource group prototype %s - it is in use",
    "ZEBCM013I Unable to delete resource  prototype %s - it is in use",
    "ZEBCM014I Unable to delete configured system prototype %s - it is in use",
    "ZEBCM015E RCA Request Retry Timeout for function %s",
    "ZEBCM016E Cannot bring sys %s online; thru sys %s not found",
    "ZEBCM017E Cannot bring sys %s online; thru sys %s not online",
    "ZEBCM018E Cannot bring sys %s online; thru sys %s not direct attach",
    "ZEBCM019E Cannot bring sys %s online; required RCA %s not available",
    "ZEBCM020E Unable to connect with configured system %s",
    "ZEBCM021I Successfully connected to configured system %s",
    "ZEBCM022I Successfully started and connected to configured system %s",
    "ZEBCM023E Unable to start configured system %s",
    "ZEBCM024I Successfully created and connected to configured system %s",
    "ZEBCM025E Unable to create configured system %s",
    "ZEBCM026I Successfully discovered configured system %s",
    "ZEBCM027I Discovered duplicate system %s - ignored",
    "ZEBCM028E Maximum number of %i objects generated, cannot create new object",
    "ZEBCM029E Memory Allocation Error in Function:%s",
    "ZEBCM030W TRB9 %s Failed Function:%s File=%s Status=%d Reason=%d",
    "ZEBCM031E DataBase Bad Work Unit Status %x",
    "ZEBCM032E Handle %s from selection group no longer found in configuration",
    "ZEBCM033I Quorvane shutdown started",
    "ZEBCM034I Quorvane shutdown complete",
    "ZEBCM035I Configuration Agent %s is now online",
    "ZEBCM036I Configuration Agent %s is now offline",
    "ZEBCM037E %s Exception caught in Unit %s  Function %s",
    "ZEBCM038I Configuration quiesce started",
    "ZEBCM039E Agent %s is at unsupported version %s",
    "ZEBCM040I Sucessfully loaded application library %s for %s Address = %X",
    "ZEBCM041I database error detected in %s - configuration quiesce initiated",
    "ZEBCM042I Auto Import successful for file %s",
    "ZEBCM043E Error %i locating import files",
    "ZEBCM044E Unable to open import file %s - error code %i",
    "ZEBCM045E Unable to open export file %s - error code %i",
    "ZEBCM046E Unable to write export file %s - error code %i",
    "ZEBCM047I Export requested to file %s",
    "ZEBCM048I Export successful to file %s",
    "ZEBCM049E Export failed to file %s - error code %i",
    "ZEBCM050E Dynamic allocation of export file %s failed. rc=%i reason=%i info=%i",
    "ZEBCM051I %i configured systems autodiscovered from agent %s",
    "ZEBCM052E Exception Type = %s",
    "ZEBCM053E Exception Address = %#010X",
    "ZEBCM054E Storage Access Address = %#010X",
    "ZEBCM055E Configuration Agent did not provide requested data for configured system %s - "
    "probable timeout",
    "ZEBCM056I Configuration Manager External security is disabled",
    "ZEBCM057I Configuration Manager External security is enabled",
    "ZEBCM058E Vaultry Failure in function %s - Error Code %d",
    "ZEBCM059E Unable to open Audit Log file %s",
    "ZEBCM060E Error writing to Audit Log file %s",
    "ZEBCM061E Write to Audit Log file resumed. Missed record count=%i",
    "ZEBCM062I Quorvane Starting up.  Entry = %X Object = %X Build date/time = %s %s",
    "ZEBCM063E Quorvane Shutting down - no configuration applications defined",
    "ZEBCM064E Unable to open database log file RC = %i",
    "ZEBCM065E Failure writing to database log file RC = %i",
    "ZEBCM066E Failure recovering configuration database RC = %i",
    "ZEBCM067I Database work unit recovery started for %s",
    "ZEBCM068I Database work unit recovery completed for all work units",
    "ZEBCM069E Database work unit recovery failed - return code = %i",
    "ZEBCM070I Database sucessfully migrated from pre-V350 system",
    "ZEBCM071E Failure migrating database from pre-V350 system - return code = %i",
    "ZEBCM072E Unable to repair configuration database RC = %i",
    "ZEBCM073I Configuration database successfully repaired",
    "ZEBCM074E Duplicate Key detected in configuration database",
    "ZEBCM075E Unable to open backup file %s return code = %i",
    "ZEBCM076E Unable to open backup secondary cursor.  Status = %i",
    "ZEBCM077E Browse for backup failed.  Status = %i",
    "ZEBCM078I Backup successful to file %s",
    "ZEBCM079W Memory quiesce mode entered",
    "ZEBCM080I Memory quiesce mode exited",
    "ZEBCM081E Unable to create cursor for alternate index.  Code = %i",
    "ZEBCM082E Unable to create sequential cursor for data base.  Code = %i",
    "ZEBCM083E Unable to do sequential read from data base.  Code = %i",
    "ZEBCM084I Alternate index RZEBAPLA was successfully built",
    "ZEBCM085E Alternate index RZEBAPLA could not be rebuilt - status = %i",
    "ZEBCM086I %i records in alternate index RZEBAPLA were successfully deleted",
    "ZEBCM087E Missing Key detected in configuration database",
    "ZEBCM088I Prototype usage data successfully rebuild for all objects",
    "ZEBCM089E Configuration Name Service TRB9 error.  Status = %i  Reason = %i",
    "ZEBCM090E Configuration Name Service shutdown abnormally, rc=%x",
    "ZEBCM091E Configuration Name Service TRB9 open failure",
    "ZEBCM092I Database %s TRB9 Function %s. Status = %i  Reason = %i",
    "ZEBCM093W No %s pre-v350 Database found - no conversion will be attempted",
    "ZEBCM094E Unable to locate VLT Table %s, ensure that Vaultry has been installed/initialized.",
    "ZEBCM095E GRV Error occurred in %s.",
    "ZEBCM096E GRV SqlState=%s, SqlCode=%d",
    "ZEBCM097E GRV CLI Return Code %d at line %d from Function '%s'",
    "ZEBCM098E GRV %s",
    "ZEBCM099E GRV Environment Error; Unable to open Database, Terminating",
};

// Builds the stamp that a stamped line should start with, using the time zone in force when it is
// called. The format gives 8 characters of date, a space and 8 of time, which is where the 17 in
// the tests below comes from.
std::string stampOf(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%m/%d/%y %H:%M:%S", &local);
  return buf;
}

// An application printing a text of its own catalogue.
void sendOwn(const CM_Log& log, int isError, const char* text, ...) {
  // The inserts travel as a va_list, so this wrapper has to keep va_start and va_end around the
  // call. A nonzero isError selects the bare form and 0 the stamped one.
  va_list args;
  va_start(args, text);
  log.SendMessageA(text, args, isError);
  va_end(args);
}

// Walks the numbers 1 to kMessageCount, so a text that is missing, reworded or moved to another
// number fails here, with its number given by the trace scope.
TEST(MessageLog, CatalogueHoldsEveryTextByteForByte) {
  CM_Log log;
  for (int n = 1; n <= CM_Log::kMessageCount; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NE(log.text(n), nullptr);
    EXPECT_STREQ(log.text(n), kExpected[n - 1]);
  }
  // Numbers outside the catalogue give a null pointer, not an empty text: 0 is just below the
  // first entry, 100 just above the last, and -1 must not be used as an index.
  EXPECT_EQ(log.text(0), nullptr);
  EXPECT_EQ(log.text(100), nullptr);
  EXPECT_EQ(log.text(-1), nullptr);
}

TEST(MessageLog, CopyKeepsTheTable) {
  CM_Log original;
  CM_Log copy(original);
  CM_Log assigned;
  assigned = original;
  for (int n : {1, 13, 99}) {
    // EXPECT_EQ on these pointers compares addresses, not characters: a copied or assigned log
    // must hand out the very same text pointers as the original. The numbers 1, 13 and 99 sample
    // the start, the inside and the end of the table.
    EXPECT_EQ(copy.text(n), original.text(n));
    EXPECT_EQ(assigned.text(n), original.text(n));
  }
}

TEST(MessageLog, StampedLineIsOneTraceCallInLocalTime) {
  // The zone has to be in place before the message is logged and stay so until stampOf runs,
  // because both sides must convert with the same rules. With a zone away from UTC, a stamp made
  // in UTC would not match.
  zebtest::ScopedTimeZone zone("EST5EDT");
  CM_Log log;
  zebtest::CapturingTraceSink sink;
  // The clock may tick while the message is being logged, so the stamp can't be known exactly.
  // Reading the time on both sides of the call bounds it.
  std::time_t before = std::time(nullptr);
  log.LogMessage(62, 0x1A2B, 0xFF, "Jan  1 2024", "12:00:00");
  std::time_t after = std::time(nullptr);

  auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].unit, "ZEBCLOG");
  // The stamp's neighbours are part of the form: two spaces before the message number, and a
  // space, CR and LF after the last insert. The two %X conversions print 0x1A2B and 0xFF as 1A2B
  // and FF, without a prefix.
  const std::string body =
      "  ZEBCM062I Quorvane Starting up.  Entry = 1A2B Object = FF Build date/time = "
      "Jan  1 2024 12:00:00 \r\n";
  const std::string& text = lines[0].text;
  // The size is asserted first, so that the substr calls below work on a line of the expected
  // length; substr(17) would throw on a text shorter than 17.
  ASSERT_EQ(text.size(), 17 + body.size());
  EXPECT_EQ(text.substr(17), body);
  bool matched = false;
  // Accepts the stamp of whichever second lies between the two readings. If before is 100 and
  // after is 101, stamps for both are tried, and one match is enough.
  for (std::time_t t = before; t <= after; ++t) matched = matched || text.substr(0, 17) == stampOf(t);
  EXPECT_TRUE(matched) << text.substr(0, 17);
}

TEST(MessageLog, ErrorLineHasNoStampAndNoLineEnd) {
  CM_Log log;
  zebtest::CapturingTraceSink sink;
  // Message 4 takes a number, a string, a string and a number, in that order. The name for code 15
  // is looked up by the caller; the log itself only prints the string it is given.
  log.LogError(4, 15, CM_Log::getSQLErrorName(15), "CMThread::start", 8);
  auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].unit, "ZEBCLOG");
  EXPECT_EQ(lines[0].text,
            "ZEBCM004E Internal Error 15:(BAD_THREAD_CREATE)- Function CMThread::start - RC 8");
}

TEST(MessageLog, InsertsArePrintedLiterally) {
  CM_Log log;
  zebtest::CapturingTraceSink sink;
  // The insert carries conversions of its own. If the finished text were used as a format a second
  // time, %s and %d would read arguments that don't exist and %n would write through one.
  log.LogError(3, "lib%s%n%d.so");
  log.LogMessage(47, "/tmp/100%s");
  auto texts = sink.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "ZEBCM003E Unable to load DLL for lib%s%n%d.so");
  // The stamp in front varies, so the stamped line is searched for its fixed part instead of being
  // compared whole.
  EXPECT_NE(texts[1].find("  ZEBCM047I Export requested to file /tmp/100%s \r\n"),
            std::string::npos);
}

// The same kind of value prints differently as each text's own conversion asks. %#010X pads to ten
// characters with the 0X counted in, so 0x1234 becomes 0X00001234; %x gives lower case, so 0xAB
// becomes ab.
TEST(MessageLog, HexInsertsFollowTheirConversions) {
  CM_Log log;
  zebtest::CapturingTraceSink sink;
  log.LogError(53, 0x1234u);
  log.LogError(31, 0xABu);
  // Message 5 shows each code twice, in decimal and in hex, so the caller passes it twice: 10, 10
  // prints as 10 (x'A') and 255, 255 as 255 (x'FF').
  log.LogError(5, "Fn", 10, 10, 255, 255, "NODE");
  auto texts = sink.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "ZEBCM053E Exception Address = 0X00001234");
  EXPECT_EQ(texts[1], "ZEBCM031E DataBase Bad Work Unit Status ab");
  EXPECT_EQ(texts[2],
            "ZEBCM005E Error from RCA.  Function = Fn  RC 10 (x'A')  Reason 255 (x'FF') Name = NODE");
}

// The formatted text is cut at 255 characters in both forms, and the cut applies before the stamp
// and the line end are added.
TEST(MessageLog, LongInsertIsCutAtTheFormattedLimit) {
  CM_Log log;
  zebtest::CapturingTraceSink sink;
  std::string name(10000, 'n');
  log.LogError(44, name.c_str(), 2);
  log.LogMessage(44, name.c_str(), 2);
  auto texts = sink.texts();
  ASSERT_EQ(texts.size(), 2u);
  // The fixed words before the name take 37 characters, so 218 of the 10000 letters remain, and
  // the closing error code part is lost.
  std::string expected = ("ZEBCM044E Unable to open import file " + name).substr(0, 255);
  EXPECT_EQ(texts[0], expected);
  // 17 for the stamp, 2 spaces, the 255 characters kept and 3 for the space, CR and LF make 277. A
  // long insert therefore never costs the line its end.
  ASSERT_EQ(texts[1].size(), 17u + 2 + 255 + 3);
  EXPECT_EQ(texts[1].substr(17), "  " + expected + " \r\n");
}

TEST(MessageLog, ApplicationTextsGoThroughThePublicForm) {
  CM_Log log;
  zebtest::CapturingTraceSink sink;
  // An isError of 7 shows that any nonzero value, not just 1, is meant to select the bare form.
  sendOwn(log, 7, "APP001E %s failed rc=%d", "ping", -3);
  sendOwn(log, 0, "APP002I done");
  auto texts = sink.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "APP001E ping failed rc=-3");
  // The 12 is the length of "APP002I done", so the whole line is 34 characters.
  ASSERT_EQ(texts[1].size(), 17u + 2 + 12 + 3);
  EXPECT_EQ(texts[1].substr(17), "  APP002I done \r\n");
}

// A number without a text is dropped silently: no line reaches the trace, not even an empty one,
// and the inserts are ignored.
TEST(MessageLog, NumbersOutsideTheCataloguePrintNothing) {
  CM_Log log;
  zebtest::CapturingTraceSink sink;
  log.LogError(0);
  log.LogMessage(100, "x");
  EXPECT_TRUE(sink.texts().empty());
}

// Names exist from code 1 to 34. The cases sit on both sides of each end, 0 and 1 as well as 34
// and 35, and the int extremes show that the range check holds for values far outside the table.
TEST(MessageLog, InternalErrorNames) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {INT_MIN, "UNKNOWN"},  {-1, "UNKNOWN"},          {0, "UNKNOWN"},
      {1, "MUTEX_FAIL"},     {15, "BAD_THREAD_CREATE"}, {26, "DUPLICATE_HANDLE"},
      {33, "UNKNOWN_APPLICATION"}, {34, "PARENTS_CHILDREN_MISSING"},
      {35, "UNKNOWN"},       {INT_MAX, "UNKNOWN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(CM_Log::getSQLErrorName(c.code), c.name);
  }
}

}  // namespace message_log_test
