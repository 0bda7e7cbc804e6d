#include "host/trace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"

namespace trace_test {

TEST(Trace, PrintfReachesSinkAsOneLine) {
  zebtest::CapturingTraceSink sink;
  zebhost::tracePrintf("ZEBTEST", "value %d and %s", 42, "text");
  auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].unit, "ZEBTEST");
  EXPECT_EQ(lines[0].text, "value 42 and text");
}

TEST(Trace, LongLinesAreNotCut) {
  zebtest::CapturingTraceSink sink;
  std::string big(5000, 'x');
  zebhost::tracePrintf("ZEBTEST", "<%s>", big.c_str());
  ASSERT_EQ(sink.texts().size(), 1u);
  EXPECT_EQ(sink.texts()[0].size(), 5002u);
}

TEST(Trace, TextIsLiteral) {
  zebtest::CapturingTraceSink sink;
  zebhost::traceText("ZEBTEST", "100%s done");
  EXPECT_EQ(sink.texts().at(0), "100%s done");
}

TEST(Trace, ClassesPerUnitFromSetting) {
  struct Case {
    const char* spec;
    const char* unit;
    unsigned expected;
  } cases[] = {
      {"", "ANY", zebhost::kTraceError},
      {"ZEBCCMTH=0x50", "ZEBCCMTH", 0x50},
      {"ZEBCCMTH=0x50", "ZEBCCMTR", zebhost::kTraceError},
      {"ZEBCCMTH=0x50 *=0", "ZEBCCMTR", 0},
      {"*=0xFF,ZEBCLOG=16", "ZEBCLOG", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    zebtest::ScopedSetting s("ZEB_TRACE_CLASSES", c.spec);
    EXPECT_EQ(zebhost::traceClassesFor(c.unit), c.expected);
  }
}

TEST(Trace, UnitRefreshesWhenSettingsChange) {
  static zebhost::TraceUnit unit("ZEBTUNIT");
  {
    zebtest::ScopedSetting s("ZEB_TRACE_CLASSES", "ZEBTUNIT=0x10");
    EXPECT_TRUE(unit.on(zebhost::kTraceDetail));
    EXPECT_FALSE(unit.on(zebhost::kTraceFlow));
  }
  zebtest::ScopedSetting s("ZEB_TRACE_CLASSES", "ZEBTUNIT=0x40");
  EXPECT_TRUE(unit.on(zebhost::kTraceFlow));
  EXPECT_FALSE(unit.on(zebhost::kTraceDetail));
}

// A unit's check agrees with its classes for every class, whichever classes other
// units have on: a check of a class no unit has on is answered without the unit's cache.
TEST(Trace, EveryClassCheckAgreesWithTheUnitsClasses) {
  const struct Case {
    const char* spec;
    unsigned expected;  // of unit ZEBTCHK
  } cases[] = {
      {"", zebhost::kTraceError},
      {"*=0", 0},
      {"ZEBTCHK=0x10", 0x10},
      {"ZEBOTHER=0x10", zebhost::kTraceError},
      {"ZEBOTHER=0x50 *=0x01", 0x01},
      {"ZEBTCHK=0x80000000", 0x80000000u},
      {"*=0xFFFFFFFF", 0xFFFFFFFFu},
      {"ZEBTCHK=junk *=0x40", 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    zebtest::ScopedSetting s("ZEB_TRACE_CLASSES", c.spec);
    const zebhost::TraceUnit unit("ZEBTCHK");
    for (int bit = 0; bit < 32; ++bit) {
      const unsigned mask = 1u << bit;
      EXPECT_EQ(unit.on(mask), (c.expected & mask) != 0) << "class " << std::hex << mask;
      // Asked again, from the cached state.
      EXPECT_EQ(unit.on(mask), (c.expected & mask) != 0) << "class " << std::hex << mask;
    }
  }
}

// A change made on another thread is seen by a unit checked on this one afterwards,
// including a class that no unit had on before.
TEST(Trace, AChangeOnAnotherThreadIsSeenByTheNextCheck) {
  static const zebhost::TraceUnit unit("ZEBTTHRD");
  zebtest::ScopedSetting quiet("ZEB_TRACE_CLASSES", "*=0");
  EXPECT_FALSE(unit.on(zebhost::kTraceDetail));
  std::thread([] { zebhost::setSetting("ZEB_TRACE_CLASSES", "ZEBTTHRD=0x10"); }).join();
  EXPECT_TRUE(unit.on(zebhost::kTraceDetail));
  std::thread([] { zebhost::setSetting("ZEB_TRACE_CLASSES", "*=0"); }).join();
  EXPECT_FALSE(unit.on(zebhost::kTraceDetail));
}

TEST(Trace, DefaultSinkWritesTraceFile) {
  std::string dir = zebtest::makeScratchDir("trace");
  std::string path = dir + "/trace.log";
  {
    zebtest::ScopedSetting s("ZEB_TRACE_FILE", path);
    zebhost::tracePrintf("ZEBFILE", "line %d", 1);
    zebhost::tracePrintf("ZEBFILE", "line %d", 2);
  }
  zebhost::tracePrintf("ZEBFILE", "after %d", 3);  // file setting gone: not written there
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  EXPECT_NE(text.find("ZEBFILE line 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ZEBFILE line 2\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("after"), std::string::npos) << text;
}

// Callers skip building dumps when nothing keeps them: that must be exactly when the
// default sink has neither a file nor standard error, and never while a sink is installed.
TEST(Trace, LinesAreKeptWhereverTheyCanGo) {
  const std::string path = zebtest::makeScratchDir("kept") + "/trace.log";
  struct Case {
    const char* file;
    const char* toStderr;
    bool kept;
  };
  const Case cases[] = {
      {"", "NO", false},
      {path.c_str(), "NO", true},
      {"", "YES", true},
      // A file that cannot be opened sends the lines to standard error instead.
      {"/nonexistent-folder/trace.log", "NO", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " | " + c.toStderr);
    zebtest::ScopedSetting file("ZEB_TRACE_FILE", c.file);
    zebtest::ScopedSetting toStderr("ZEB_TRACE_STDERR", c.toStderr);
    EXPECT_EQ(zebhost::traceLinesKept(), c.kept);
    zebtest::CapturingTraceSink sink;
    EXPECT_TRUE(zebhost::traceLinesKept());
  }
}

}  // namespace trace_test
