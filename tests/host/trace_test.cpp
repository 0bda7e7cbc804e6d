#include "host/trace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"

namespace {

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

}  // namespace
