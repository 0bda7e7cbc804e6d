// The crash test's oracle file is appended to by a child that may be killed in the middle
// of a line: only whole lines count, so a torn "committed 12" never reads as unit 1.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scoped_setting.h"
#include "tests/support/whole_lines.h"

namespace crash_oracle_test {

TEST(CrashOracle, ALastLineWithoutItsLineFeedIsIgnored) {
  const std::string dir = zebtest::makeScratchDir("crash-oracle");
  const struct {
    const char* label;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty", "", {}},
      {"whole", "committed 1\ncommitted 12\n", {"committed 1", "committed 12"}},
      {"unit number torn", "committed 1\ncommitted 1", {"committed 1"}},
      {"handle torn", "committed 3 A=<1;1;4;0;0;0;1;>\ncommitted 4 A=<1;1;4", {"committed 3 A=<1;1;4;0;0;0;1;>"}},
      {"only a torn line", "commit", {}},
      {"empty line kept", "committed 1\n\n", {"committed 1", ""}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir + "/oracle" + std::to_string(++n);
    std::ofstream(path, std::ios::binary) << c.text;
    EXPECT_EQ(zebtest::wholeLines(path), c.lines);
  }
  EXPECT_TRUE(zebtest::wholeLines(dir + "/missing").empty());
}

}  // namespace crash_oracle_test
