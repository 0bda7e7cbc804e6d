/*
 * Checks how a setting is looked up and how a settings file is read. A value comes from the
 * overlay first, then from the environment, then from the caller's default. Both stores last for
 * the whole process, so the tests use their own keys and clear them again.
 */
#include "host/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/scoped_setting.h"

namespace settings_test {

TEST(Settings, DefaultWhenMissing) {
  zebhost::clearSetting("ZEB_TEST_MISSING");
  // Both layers are emptied, since a value in either one would hide the default.
  unsetenv("ZEB_TEST_MISSING");
  EXPECT_EQ(zebhost::getSetting("ZEB_TEST_MISSING", "dflt"), "dflt");
  EXPECT_FALSE(zebhost::findSetting("ZEB_TEST_MISSING").has_value());
}

TEST(Settings, OverlayWinsOverEnvironmentAndClears) {
  setenv("ZEB_TEST_LAYER", "from-env", 1);
  EXPECT_EQ(zebhost::getSetting("ZEB_TEST_LAYER", "x"), "from-env");
  {
    // The overlay value lasts for this block only, which lets the environment value show through
    // again after it.
    zebtest::ScopedSetting s("ZEB_TEST_LAYER", "from-overlay");
    EXPECT_EQ(zebhost::getSetting("ZEB_TEST_LAYER", "x"), "from-overlay");
  }
  EXPECT_EQ(zebhost::getSetting("ZEB_TEST_LAYER", "x"), "from-env");
  unsetenv("ZEB_TEST_LAYER");
}

TEST(Settings, GenerationMovesOnChange) {
  auto before = zebhost::settingsGeneration();
  zebhost::setSetting("ZEB_TEST_GEN", "1");
  // Only growth is promised here, not a step of one.
  EXPECT_GT(zebhost::settingsGeneration(), before);
  zebhost::clearSetting("ZEB_TEST_GEN");
}

TEST(Settings, FileLinesTrimmedCommentsSkipped) {
  std::string dir = zebtest::makeScratchDir("settings");
  std::string path = dir + "/zeb.env";
  {
    std::ofstream out(path);
    // C shows that the line splits at its first equals sign, giving "a=b", and that the carriage
    // return is dropped.
    out << "# comment\n\n  ZEB_TEST_FILE_A = alpha beta  \nZEB_TEST_FILE_B=\nZEB_TEST_FILE_C=a=b\r\n";
  }
  std::string error;
  ASSERT_TRUE(zebhost::loadSettingsFile(path, &error)) << error;
  EXPECT_EQ(zebhost::getSetting("ZEB_TEST_FILE_A", ""), "alpha beta");
  // A key with nothing after the equals sign is set to the empty text, so the default is not used.
  EXPECT_EQ(zebhost::getSetting("ZEB_TEST_FILE_B", "dflt"), "");
  EXPECT_EQ(zebhost::getSetting("ZEB_TEST_FILE_C", ""), "a=b");
  for (auto k : {"ZEB_TEST_FILE_A", "ZEB_TEST_FILE_B", "ZEB_TEST_FILE_C"}) zebhost::clearSetting(k);
}

TEST(Settings, FileErrorsNamed) {
  std::string error;
  EXPECT_FALSE(zebhost::loadSettingsFile("/nonexistent/zeb.env", &error));
  EXPECT_NE(error.find("/nonexistent/zeb.env"), std::string::npos);

  std::string dir = zebtest::makeScratchDir("settings-bad");
  std::string path = dir + "/bad.env";
  std::ofstream(path) << "A=1\nno equals here\n";
  EXPECT_FALSE(zebhost::loadSettingsFile(path, &error));
  // The fault is on the second line, and the message counts lines from 1.
  EXPECT_NE(error.find(":2:"), std::string::npos) << error;
  zebhost::clearSetting("A");
}

}  // namespace settings_test
