/*
 * Checks which files loadSettingsFile refuses, which it accepts at the limit, and what the
 * settings hold afterwards. The tests write a file into a fresh folder, load it, and read the
 * result back through getSetting and findSetting. Settings are shared by the whole process, so a
 * test first puts its keys into a known state and clears what it loaded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/settings.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_setting.h"

namespace settings_file_test {

// A settings file that fails leaves every setting as it was, even the lines before
// the fault.
TEST(SettingsFile, RefusedFilesChangeNothing) {
  const std::string dir = zebtest::makeScratchDir("settings-errors");
  // The key and its equals sign take 14 characters, so this line has 65536 + 14 = 65550 before its
  // newline, over the 65536 that LimitsThemselvesAccepted still loads.
  const std::string bigLine = "ZEB_TEST_SF_A=" + std::string(64 * 1024, 'x') + "\n";
  struct Case {
    const char* label;
    std::string content;  // written to the file unless the case names another path
    std::string path;
    std::string reason;
  } cases[] = {
      {"missing", "", dir + "/none.env", "cannot read settings file"},
      {"directory", "", dir, "not a plain file"},
      {"no equals", "ZEB_TEST_SF_A=1\njust words\n", "", ":2: expected KEY=VALUE"},
      {"no key", "ZEB_TEST_SF_A=1\n = value\n", "", ":2: expected KEY=VALUE"},
      {"byte-order mark", "\xEF\xBB\xBFZEB_TEST_SF_A=1\n", "", "byte-order mark"},
      {"NUL in value", std::string("ZEB_TEST_SF_A=1\nZEB_TEST_SF_B=a\0b\n", 34), "", ":2: NUL byte"},
      {"long line", "ZEB_TEST_SF_B=1\n" + bigLine, "", ":2: line longer than"},
      {"huge file", std::string(1024 * 1024 + 1, '#'), "", "larger than"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = c.path;
    // Only the missing file and the directory bring their own path; for the others the content is
    // written to a numbered file, so no case reads what an earlier one left.
    if (path.empty()) {
      path = dir + "/case" + std::to_string(++n) + ".env";
      // The temporary stream is closed at the end of this statement, so the content is on file
      // before the load. Binary mode keeps the NUL and the byte-order mark as given.
      std::ofstream(path, std::ios::binary) << c.content;
    }
    zebtest::ScopedSetting a("ZEB_TEST_SF_A", "before");
    // B must be absent beforehand: the long-line case sets it on its valid first line, and finding
    // it afterwards would show a half-applied file.
    zebhost::clearSetting("ZEB_TEST_SF_B");
    std::string error;
    EXPECT_FALSE(zebhost::loadSettingsFile(path, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(zebhost::getSetting("ZEB_TEST_SF_A", ""), "before");
    EXPECT_FALSE(zebhost::findSetting("ZEB_TEST_SF_B").has_value());
  }
}

// Root reads any file whatever its mode, so as root the check runs again as "nobody",
// on a file made here in a folder that user may enter.
TEST(SettingsFile, UnreadableFileRefused) {
  constexpr const char* kGiven = "ZEB_TEST_UNREADABLE_SETTINGS";
  // The variable is set only in the second run started below, which then uses the given path and
  // creates no file of its own.
  const char* given = std::getenv(kGiven);
  std::string folder;
  std::string path = given != nullptr ? given : "";
  if (given == nullptr) {
    char made[] = "/tmp/zebtest-settings-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    folder = made;
    // mkdtemp makes the folder with mode 0700, which would stop the other user at the folder and
    // not at the file.
    ASSERT_EQ(chmod(made, 0755), 0);
    path = folder + "/locked.env";
    std::ofstream(path) << "ZEB_TEST_SF_A=1\n";
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
  }
  if (zebtest::runningAsRoot()) {
    const zebtest::OtherUserRun run = zebtest::runTestAsNobody("SettingsFile.UnreadableFileRefused", {{kGiven, path}});
    EXPECT_EQ(run.status, 0) << run.output;
    // An exit status of 0 is not enough, since a filter that matches no test also ends with 0.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  } else {
    std::string error;
    EXPECT_FALSE(zebhost::loadSettingsFile(path, &error));
    EXPECT_NE(error.find("cannot read settings file " + path + ": Permission denied"), std::string::npos) << error;
    EXPECT_FALSE(zebhost::findSetting("ZEB_TEST_SF_A").has_value());
  }
  // In the second run `folder` is empty, so only the run that made the folder removes it.
  if (!folder.empty()) std::filesystem::remove_all(folder);
}

// The largest file and line still allowed are read whole.
TEST(SettingsFile, LimitsThemselvesAccepted) {
  const std::string path = zebtest::makeScratchDir("settings-limits") + "/edge.env";
  // With the 14 characters of "ZEB_TEST_SF_A=" the line comes to exactly 64 * 1024, and it has no
  // newline at its end.
  const std::string value(64 * 1024 - 14, 'v');
  std::ofstream(path, std::ios::binary) << "ZEB_TEST_SF_A=" << value;
  std::string error;
  ASSERT_TRUE(zebhost::loadSettingsFile(path, &error)) << error;
  EXPECT_EQ(zebhost::getSetting("ZEB_TEST_SF_A", ""), value);
  zebhost::clearSetting("ZEB_TEST_SF_A");
}

}  // namespace settings_file_test
