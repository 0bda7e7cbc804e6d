#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/setting_report.h"
#include "host/settings.h"
#include "host/trace.h"
#include "tests/support/scoped_setting.h"

namespace setting_values_test {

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

// Each value once, until the setting is given a value again; another setting's reports
// stay as they were.
TEST(SettingValues, EachValueSaidOnceUntilTheSettingIsSetAgain) {
  zebtest::ScopedSetting once("ZEB_TEST_ONCE", "x");
  zebtest::ScopedSetting other("ZEB_TEST_ONCE_OTHER", "x");
  ::testing::internal::CaptureStderr();
  zebhost::reportSettingNotUnderstood("ZEB_TEST_ONCE", "x", "1");
  zebhost::reportSettingNotUnderstood("ZEB_TEST_ONCE", "x", "1");
  zebhost::reportSettingNotUnderstood("ZEB_TEST_ONCE", "y", "1");
  zebhost::reportSettingNotUnderstood("ZEB_TEST_ONCE_OTHER", "x", "1");
  zebhost::setSetting("ZEB_TEST_ONCE", "x");
  zebhost::reportSettingNotUnderstood("ZEB_TEST_ONCE", "x", "1");
  zebhost::reportSettingNotUnderstood("ZEB_TEST_ONCE_OTHER", "x", "1");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zebhost: setting ZEB_TEST_ONCE=x not understood; using 1\n"
            "zebhost: setting ZEB_TEST_ONCE=y not understood; using 1\n"
            "zebhost: setting ZEB_TEST_ONCE_OTHER=x not understood; using 1\n"
            "zebhost: setting ZEB_TEST_ONCE=x not understood; using 1\n");
}

// Every setting the README's table documents is one the program knows; a misspelt name
// in the overlay or the environment is unknown, the scripts' own variables are not.
TEST(SettingValues, DocumentedSettingsAreKnownAndOthersAreNamed) {
  std::ifstream readme(std::string(ZEB_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(readme.good());
  int documented = 0;
  for (std::string line; std::getline(readme, line);) {
    if (!line.starts_with("| `ZEB_")) continue;
    const std::string cell = line.substr(0, line.find('|', 1));
    for (std::size_t at = cell.find("`ZEB_"); at != std::string::npos; at = cell.find("`ZEB_", at + 1)) {
      const std::string name = cell.substr(at + 1, cell.find('`', at + 1) - at - 1);
      EXPECT_TRUE(zebhost::isKnownSettingName(name)) << name;
      ++documented;
    }
  }
  EXPECT_GT(documented, 30);

  zebtest::ScopedSetting typo("ZEB_DAT_DIR", "/nowhere");
  zebtest::ScopedSetting script("ZEB_TEST_SOMETHING", "1");
  zebtest::ScopedSetting known("ZEB_DATA_DIR", "/nowhere");
  ::setenv("ZEB_MAX_EROR", "5", 1);
  const std::vector<std::string> unknown = zebhost::unknownSettingNames();
  ::unsetenv("ZEB_MAX_EROR");
  EXPECT_NE(std::find(unknown.begin(), unknown.end(), "ZEB_DAT_DIR"), unknown.end());
  EXPECT_NE(std::find(unknown.begin(), unknown.end(), "ZEB_MAX_EROR"), unknown.end());
  for (const char* name : {"ZEB_TEST_SOMETHING", "ZEB_DATA_DIR", "ZEB_TEST_TMP"}) {
    EXPECT_EQ(std::find(unknown.begin(), unknown.end(), name), unknown.end()) << name;
  }
}

// A decimal setting is the whole text as a number within its range; anything else is
// the default, said once.
TEST(SettingValues, DecimalSettingsTakeOnlyWholeNumbersInRange) {
  struct Case {
    const char* text;  // null: not set
    long long value;
    bool said;
  } cases[] = {{nullptr, 7, false}, {"", 7, false},       {"  ", 7, false},    {"12", 12, false},
               {" 12\t", 12, false}, {"0", 0, false},      {"100", 100, false}, {"101", 7, true},
               {"-1", 7, true},      {"12abc", 7, true},   {"abc", 7, true},    {"+5", 5, false},
               {"99999999999999999999", 7, true},          {"1 2", 7, true},    {"\n3", 7, true}};
  // Set anew, the setting's earlier reports are forgotten: each case is said again.
  zebtest::ScopedSetting fresh("ZEB_TEST_NUMBER", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(not set)");
    std::optional<std::string> text;
    if (c.text != nullptr) text = c.text;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(zebhost::decimalSettingValue("ZEB_TEST_NUMBER", text, 7, 0, 100), c.value);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.empty(), !c.said) << said;
  }
}

}  // namespace setting_values_test
