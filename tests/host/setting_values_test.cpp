#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/setting_report.h"
#include "host/settings.h"
#include "host/trace.h"
#include "tests/support/scoped_setting.h"

namespace {

// Entries whose classes are not a number are skipped and named; error tracing stays.
TEST(SettingValues, TraceClassesNotUnderstoodKeepErrorTracing) {
  struct Case {
    const char* spec;
    const char* unit;
    unsigned expected;
    const char* said;  // the entry named on standard error, or null
  } cases[] = {
      {"*=zz", "ANY", zebhost::kTraceError, "*=zz"},
      {"ZEBTV1=0x10 *=0xq", "OTHER", zebhost::kTraceError, "*=0xq"},
      {"ZEBTV2=", "ZEBTV2", zebhost::kTraceError, "ZEBTV2="},
      {"ZEBTV3=-1", "ZEBTV3", zebhost::kTraceError, "ZEBTV3=-1"},
      {"ZEBTV4=0x1FFFFFFFF", "ZEBTV4", zebhost::kTraceError, "ZEBTV4=0x1FFFFFFFF"},
      {"ZEBTV5=bad ZEBTV5=0x40", "ZEBTV5", 0x40, "ZEBTV5=bad"},
      {"ZEBTV6=0x40", "ZEBTV6", 0x40, nullptr},
      {"*=0", "ZEBTV7", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    zebtest::ScopedSetting s("ZEB_TRACE_CLASSES", c.spec);
    ::testing::internal::CaptureStderr();
    const unsigned classes = zebhost::traceClassesFor(c.unit);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(classes, c.expected);
    if (c.said != nullptr) {
      EXPECT_NE(said.find(std::string("setting ZEB_TRACE_CLASSES=") + c.said + " not understood"), std::string::npos)
          << said;
    } else {
      EXPECT_EQ(said, "");
    }
  }
}

// A trace file that cannot be opened is named, and the trace goes to standard error.
TEST(SettingValues, UnwritableTraceFileSaidAndTraceKept) {
  const std::string path = zebtest::makeScratchDir("trace-unwritable") + "/no/such/folder/trace.log";
  zebtest::ScopedSetting file("ZEB_TRACE_FILE", path);
  zebtest::ScopedSetting stderrOff("ZEB_TRACE_STDERR", "NO");
  ::testing::internal::CaptureStderr();
  zebhost::traceText("ZEBTV", "line kept on standard error");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("setting ZEB_TRACE_FILE=" + path + " not understood; using standard error"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("line kept on standard error"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SettingValues, EachValueSaidOnce) {
  ::testing::internal::CaptureStderr();
  zebhost::reportSettingNotUnderstood("ZEB_TEST_ONCE", "x", "1");
  zebhost::reportSettingNotUnderstood("ZEB_TEST_ONCE", "x", "1");
  zebhost::reportSettingNotUnderstood("ZEB_TEST_ONCE", "y", "1");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zebhost: setting ZEB_TEST_ONCE=x not understood; using 1\n"
            "zebhost: setting ZEB_TEST_ONCE=y not understood; using 1\n");
}

}  // namespace
