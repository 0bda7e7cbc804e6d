#include "manager/security_profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/message_log.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_ports.h"

namespace security_profile_test {

using Access = CMAuthorizationRequest::_TypeOfAccessRequired;
using Result = CMAuthorizationRequest::_AccessCheckResult;

constexpr Access kNone = CMAuthorizationRequest::kAccessNone;
constexpr Access kRead = CMAuthorizationRequest::kAccessRead;
constexpr Access kModify = CMAuthorizationRequest::kAccessModify;
constexpr Access kModifyActual = CMAuthorizationRequest::kAccessModifyActual;
constexpr Access kFull = CMAuthorizationRequest::kAccessFull;
constexpr Result kAllowed = CMAuthorizationRequest::kCheckAllowed;
constexpr Result kRefused = CMAuthorizationRequest::kCheckNotAllowed;
constexpr Result kMissing = CMAuthorizationRequest::kCheckMissingProfile;

std::unique_ptr<CMRodEzadProfileSet> setOf(const std::string& text) {
  auto set = std::make_unique<CMRodEzadProfileSet>();
  std::istringstream in(text);
  set->read(in);
  return set;
}

std::vector<std::string> patterns(const CMRodEzadProfileSet& set) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < set.entries(); ++i) names.push_back(set.at(i).getName());
  return names;
}

TEST(SecurityProfiles, SortedLiteralBeforePercentBeforeStarAndPrefixFirst) {
  const auto set = setOf("*;0\nA*;1\nA%;2\nAB;3\nA;4\n");
  EXPECT_EQ(patterns(*set), (std::vector<std::string>{"A", "AB", "A%", "A*", "*"}));
  EXPECT_EQ(set->at(3).getSortKey(), std::string("A\xFF"));
  EXPECT_EQ(set->at(2).getSortKey(), std::string("A\xFE"));
  const CMCollectableString other("A");
  EXPECT_EQ(set->at(0).compareTo(&other), -1);
  EXPECT_EQ(set->at(0).compareTo(&set->at(0)), 0);
  EXPECT_EQ(set->at(4).compareTo(&set->at(0)), 1);
}

TEST(SecurityProfiles, DecisionsAsATable) {
  struct Case {
    const char* text;
    const char* name;
    const char* user;
    Access access;
    Result result;
  };
  const Case cases[] = {
      // A literal beats a star at the same position, whatever the file order.
      {"ADMIN.*;4\nADMIN.AUDIT;0\n", "ADMIN.AUDIT", "u", kRead, kRefused},
      {"ADMIN.*;4\nADMIN.AUDIT;0\n", "ADMIN.BACKUP", "u", kFull, kAllowed},
      // "*" is tried last and catches only what nothing else matches.
      {"*;0\nAPP.*;4\n", "APP.QUEUE", "u", kFull, kAllowed},
      {"*;0\nAPP.*;4\n", "OTHER.QUEUE", "u", kRead, kRefused},
      {"*;0\nAPP.*;4\n", "OTHER.QUEUE", "u", kNone, kAllowed},
      // Patterns ignore case, user ids do not.
      {"app.queue;0 alice 4\n", "APP.QUEUE", "alice", kFull, kAllowed},
      {"app.queue;0 alice 4\n", "App.Queue", "Alice", kRead, kRefused},
      {"APP.Q?;1\n", "app.qx", "u", kRead, kAllowed},
      {"APP.Q?;1\n", "APP.QXY", "u", kRead, kMissing},
      // The first matching profile decides, even when a broader one would grant.
      {"APP.*;4\nAPP.Q*;4 bob 1\n", "APP.QUEUE", "bob", kModify, kRefused},
      {"APP.*;4\nAPP.Q*;4 bob 1\n", "APP.CHANNEL", "bob", kModify, kAllowed},
      // Of equal patterns the one read first; of a user's entries the first.
      {"P;1\nP;4\n", "P", "u", kFull, kRefused},
      {"P;0 bob 1 bob 4\n", "P", "bob", kModify, kRefused},
      {"P;4\n", "Q", "u", kRead, kMissing},
      // Separators: runs of blanks and semicolons; a tab belongs to the token.
      {"P;;; 1 ;;bob;;  4\n", "P", "bob", kFull, kAllowed},
      {"A\tB;4\n", "A\tB", "u", kFull, kAllowed},
      {"A\tB;4\n", "A", "u", kRead, kMissing},
      // Line ends: LF, CR LF, and a last line without either.
      {"P;1\r\nQ;4", "Q", "u", kFull, kAllowed},
      {"P;1\r\nQ;4", "P", "u", kRead, kAllowed},
      {"P;2\r", "P", "u", kModify, kAllowed},  // "2\r" reads as 2
      // Malformed lines: one token or none defines nothing; a bad number reads 0.
      {"ONLY\n\n;;;\n", "ONLY", "u", kNone, kMissing},
      {"P;abc\n", "P", "u", kNone, kAllowed},
      {"P;abc\n", "P", "u", kRead, kRefused},
      {"P;3x\n", "P", "u", kModifyActual, kAllowed},
      {"P;\t2\n", "P", "u", kModify, kAllowed},  // leading white space is skipped by atoi
      {"P;+4\n", "P", "u", kFull, kAllowed},
      {"P;-1\n", "P", "u", kNone, kRefused},
      {"P;0 bob x\n", "P", "bob", kRead, kRefused},
      // A user id without an access ends the pairs.
      {"P;1 bob 4 carol\n", "P", "carol", kModify, kRefused},
      {"P;1 bob 4 carol\n", "P", "bob", kFull, kAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.name + " / " + c.user);
    EXPECT_EQ(setOf(c.text)->determineAccess(c.name, c.user, c.access), c.result);
  }
}

TEST(SecurityProfiles, ZeroByteEndsTheLine) {
  const std::string text("P;1\0 bob 4\nQ;4\n", 15);
  const auto set = setOf(text);
  EXPECT_EQ(set->determineAccess("P", "bob", kModify), kRefused);
  EXPECT_EQ(set->determineAccess("Q", "bob", kFull), kAllowed);
}

TEST(SecurityProfiles, LongLinesAreReadIn999CharacterPieces) {
  // The cut falls inside "bob": the first piece keeps a lone "bo", the rest reads as a
  // line of its own that defines profile "b" with access 4.
  std::string first = "P;1";
  first += std::string(CMRodEzadProfileSet::kMaxLine - first.size() - 2, ' ');
  first += "bo";
  ASSERT_EQ(first.size(), CMRodEzadProfileSet::kMaxLine);
  const auto set = setOf(first + "b 4\nQ;2\n");
  EXPECT_EQ(patterns(*set), (std::vector<std::string>{"P", "Q", "b"}));
  EXPECT_EQ(set->determineAccess("P", "bob", kModify), kRefused);
  EXPECT_EQ(set->determineAccess("B", "u", kFull), kAllowed);

  // Exactly 999 characters and then the line feed: the line feed alone follows.
  std::string exact = "R;3";
  exact += std::string(CMRodEzadProfileSet::kMaxLine - exact.size(), ' ');
  const auto second = setOf(exact + "\nS;4\n");
  EXPECT_EQ(patterns(*second), (std::vector<std::string>{"R", "S"}));

  // A long pattern is cut too: the first piece is one token and defines nothing, the
  // rest of the pattern makes a profile of its own.
  const std::string longName(1200, 'N');
  const auto third = setOf(longName + ";4\n");
  EXPECT_EQ(patterns(*third), (std::vector<std::string>{std::string(1200 - 999, 'N')}));
  const auto fourth = setOf(longName.substr(0, 997) + " 4" + "\n");
  ASSERT_EQ(fourth->entries(), 1u);
  EXPECT_EQ(fourth->at(0).getDefaultAccess(), kFull);
}

TEST(SecurityProfiles, UserEntriesAndEquality) {
  CMRodEzadProfile profile("P.*", kRead);
  profile.defineUserAccess("bob", kFull);
  EXPECT_EQ(profile.getUsersAccess("bob"), kFull);
  EXPECT_EQ(profile.getUsersAccess("BOB"), kRead);
  EXPECT_EQ(profile.matches("p.anything"), 1);
  EXPECT_EQ(profile.matches("Q.anything"), 0);
  CMRodEzadProfile same("P.*", kNone);
  CMRodEzadProfile otherCase("p.*", kRead);
  EXPECT_TRUE(profile.isEqual(&same));
  EXPECT_FALSE(profile.isEqual(&otherCase));
  const CMWinUserAuthProfile bob("bob", kRead);
  const CMWinUserAuthProfile bob4("bob", kFull);
  const CMWinUserAuthProfile upper("Bob", kRead);
  EXPECT_TRUE(bob.isEqual(&bob4));
  EXPECT_FALSE(bob.isEqual(&upper));
  EXPECT_FALSE(bob.isEqual(&profile));
  EXPECT_EQ(CMWinUserAuthProfile().accessAllowed(), kNone);
}

TEST(SecurityProfiles, FileThatCannotBeReadGivesAnEmptySet) {
  const std::string dir = zebtest::makeScratchDir("profiles");
  const std::string path = dir + "/RODEZAD.TXT";
  {
    std::ofstream out(path, std::ios::binary);
    out << "P;4\n";
  }
  const CMRodEzadProfileSet read(path);
  EXPECT_EQ(read.isFileRead(), 1);
  EXPECT_EQ(read.entries(), 1u);
  for (const std::string& bad : {dir + "/MISSING.TXT", dir}) {
    SCOPED_TRACE(bad);
    const CMRodEzadProfileSet set(bad);
    EXPECT_EQ(set.isFileRead(), 0);
    EXPECT_EQ(set.entries(), 0u);
    EXPECT_EQ(set.determineAccess("P", "u", kRead), kMissing);
  }
}

// External security as the configuration sets it up from the settings.
class ExternalSecurity : public ::testing::Test {
 protected:
  ExternalSecurity() {
    const std::string path = dir + "/RODEZAD.TXT";
    std::ofstream out(path, std::ios::binary);
    out << "P.*;1 alice 4\n";
  }

  std::unique_ptr<CMExternalSecurity> start() {
    trace.clear();
    return std::make_unique<CMExternalSecurity>(log);
  }

  zebtest::TestPorts configuration;
  const std::string dir = zebtest::makeScratchDir("security");
  zebtest::ScopedSetting dataDir{"ZEB_DATA_DIR", dir};
  zebtest::CapturingTraceSink trace;
  CM_Log log;
  CMUserSession alice{CMConfigHandle::createPermanentHandle(35, 1), "alice", CMAffinity(), 1, 0};
  CMUserSession bob{CMConfigHandle::createPermanentHandle(35, 2), "bob", CMAffinity(), 1, 0};
  CMUserSession background{CMConfigHandle::createPermanentHandle(35, 3), "$Background", CMAffinity(), 1, 1};
};

TEST_F(ExternalSecurity, SettingSwitchesItOn) {
  struct Case {
    const char* value;  // null: not set
    int on;
    bool said;  // named on standard error as not understood
  };
  const Case cases[] = {{"RODEZAD", 1, false},  {"rodezad", 1, false},  {"winauth", 1, false},
                        {"WinAuth", 1, false},  {"NO", 0, false},       {"no", 0, false},
                        {"", 0, false},         {"RODEZAD ", 0, true},  {"YES", 0, true},
                        {"RODEZAD1", 0, true},  {nullptr, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(not set)");
    std::unique_ptr<CMExternalSecurity> security;
    ::testing::internal::CaptureStderr();
    if (c.value != nullptr) {
      zebtest::ScopedSetting setting("ZEB_EXT_SECURITY", c.value);
      security = start();
    } else {
      ASSERT_FALSE(zebhost::findSetting("ZEB_EXT_SECURITY").has_value());
      security = start();
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, c.said ? "zebhost: setting ZEB_EXT_SECURITY=" + std::string(c.value) +
                                 " not understood; using NO (external security off)\n"
                           : "");
    EXPECT_EQ(security->isEnabled(), c.on);
    EXPECT_EQ(trace.count("ZEBCM057I Configuration Manager External security is enabled"), c.on);
    EXPECT_EQ(trace.count("ZEBCM056I Configuration Manager External security is disabled"), 1 - c.on);
    EXPECT_EQ(security->getRodEzadProfiles() != nullptr, c.on == 1);
    EXPECT_EQ(security->isProfileFileMissing(), 0);
    EXPECT_EQ(security->determineAccess(bob, "P.X", kModify), c.on ? kRefused : kMissing);
  }
}

TEST_F(ExternalSecurity, ProfileFileFromTheDataDirectoryOrTheSetting) {
  zebtest::ScopedSetting on("ZEB_EXT_SECURITY", "RODEZAD");
  EXPECT_EQ(CMExternalSecurity::profileFilePath(), dir + "/RODEZAD.TXT");
  auto security = start();
  EXPECT_EQ(security->determineAccess(alice, "p.queue", kFull), kAllowed);
  EXPECT_EQ(security->determineAccess(bob, "P.QUEUE", kModify), kRefused);
  EXPECT_EQ(security->determineAccess(bob, "Q.QUEUE", kModify), kMissing);

  const std::string other = dir + "/other.txt";
  {
    std::ofstream out(other, std::ios::binary);
    out << "Q.*;4\n";
  }
  zebtest::ScopedSetting file("ZEB_SECURITY_FILE", other);
  EXPECT_EQ(CMExternalSecurity::profileFilePath(), other);
  security = start();
  EXPECT_EQ(security->determineAccess(bob, "Q.QUEUE", kModify), kAllowed);
  EXPECT_EQ(security->determineAccess(bob, "P.QUEUE", kModify), kMissing);
}

TEST_F(ExternalSecurity, MissingProfileFileRefusesClientSessionsOnly) {
  zebtest::ScopedSetting on("ZEB_EXT_SECURITY", "winauth");
  const std::string missing = dir + "/gone/RODEZAD.TXT";
  zebtest::ScopedSetting file("ZEB_SECURITY_FILE", missing);
  auto security = start();
  EXPECT_EQ(security->isEnabled(), 1);
  EXPECT_EQ(security->isProfileFileMissing(), 1);
  EXPECT_EQ(trace.count("ZEBCM057I"), 1);
  EXPECT_EQ(trace.count("profile file " + missing + " cannot be read"), 1);
  EXPECT_EQ(security->determineAccess(alice, "P.QUEUE", kRead), kRefused);
  EXPECT_EQ(security->determineAccess(bob, "ANY.NAME", kNone), kRefused);
  EXPECT_EQ(security->determineAccess(background, "P.QUEUE", kFull), kMissing);
  bob.setAuthorizationExempt(1);
  EXPECT_EQ(security->determineAccess(bob, "P.QUEUE", kFull), kMissing);
}

TEST_F(ExternalSecurity, UserIdIsTheSessionNameCutTo100Characters) {
  const std::string id(100, 'u');
  {
    std::ofstream out(dir + "/RODEZAD.TXT", std::ios::binary);
    out << "P;0 " << id << " 4\n";
  }
  zebtest::ScopedSetting on("ZEB_EXT_SECURITY", "RODEZAD");
  auto security = start();
  CMUserSession longName(CMConfigHandle::createPermanentHandle(35, 9), (id + "extra").c_str(), CMAffinity(), 1, 0);
  EXPECT_EQ(security->determineAccess(longName, "P", kFull), kAllowed);
}

// A file that is there but defines no profile protects nothing, like a missing one: it
// counts as not read, and clients are refused.
TEST_F(ExternalSecurity, EmptyOrGarbledProfileFileFailsClosed) {
  zebtest::ScopedSetting on("ZEB_EXT_SECURITY", "RODEZAD");
  const std::string path = dir + "/RODEZAD.TXT";
  for (const std::string& text : {std::string(), std::string("\n\n"), std::string("garbage\n; ;\n"),
                                 std::string("\x01\x02\x03"), std::string(2000, ';')}) {
    SCOPED_TRACE(testing::PrintToString(text));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(CMRodEzadProfileSet(path).isFileRead(), 0);
    auto security = start();
    EXPECT_EQ(security->isProfileFileMissing(), 1);
    EXPECT_EQ(trace.count("profile file " + path + " cannot be read or defines no profile"), 1);
    EXPECT_EQ(security->determineAccess(alice, "P.QUEUE", kRead), kRefused);
    EXPECT_EQ(security->determineAccess(background, "P.QUEUE", kFull), kMissing);
  }
}

// A file with any line that does not read as a profile line fails closed, whatever
// profiles its other lines define: comments, random bytes, a bad access number, a user id
// without its access. Lines of blanks and separators alone are harmless.
TEST_F(ExternalSecurity, AnyLineThatIsNoProfileLineFailsClosed) {
  zebtest::ScopedSetting on("ZEB_EXT_SECURITY", "RODEZAD");
  const std::string path = dir + "/RODEZAD.TXT";
  // Random bytes, the same in every run.
  std::string noise;
  unsigned state = 12345;
  for (int i = 0; i < 600; ++i) {
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>(state >> 16);
  }
  noise[0] = 'x';  // its first line begins with a pattern, whatever follows
  struct Case {
    const char* name;
    std::string text;
    std::size_t badLine;  // 0: the file reads
  };
  const Case cases[] = {
      {"profiles", "P.*;1 alice 4\n", 0},
      {"blank and separator lines", "\n   \n;;;\nP.*;1 alice 4\r\n \t\n", 0},
      {"comment lines only", "# profiles of the site\n# none yet\n", 1},
      {"a comment among profiles", "P.*;1 alice 4\n# Q.*;0\nQ.*;0\n", 2},
      {"random bytes", noise, 1},
      {"random bytes after a profile", "P.*;1 alice 4\n" + noise, 2},
      {"access that is no number", "P.*;1 alice 4\nQ.*;abc\n", 2},
      {"access beyond full", "P.*;9\n", 1},
      {"access with a sign", "P.*;+4\n", 1},
      {"access with trailing letters", "P.*;3x\n", 1},
      {"a user id without access", "P.*;1 alice 4 bob\n", 1},
      {"a pattern alone", "P.*;1 alice 4\nQ.*\n", 2},
      {"a control byte in a user id", std::string("P.*;1 al\x01" "ce 4\n"), 1},
      {"a zero byte in a line", std::string("P.*;1 alice 4\0 bob 1\n", 21), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    const CMRodEzadProfileSet read(path);
    EXPECT_EQ(read.isFileRead(), c.badLine == 0 ? 1 : 0);
    EXPECT_EQ(read.firstBadLine(), c.badLine);
    auto security = start();
    EXPECT_EQ(security->isProfileFileMissing(), c.badLine == 0 ? 0 : 1);
    // Alice has 4 on P.* in every file that defines it; only a file that reads lets her in.
    EXPECT_EQ(security->determineAccess(alice, "P.QUEUE", kRead), c.badLine == 0 ? kAllowed : kRefused);
    if (c.badLine != 0) {
      EXPECT_EQ(trace.count("ZEBCM100E Configuration Manager External security profile file " + path +
                            " cannot be read or defines no profile: its line " + std::to_string(c.badLine) +
                            " is no profile line"),
                1);
    } else {
      EXPECT_FALSE(trace.contains("ZEBCM100E"));
    }
  }
}

// Reading again takes the file as it is now; a file that stops giving profiles (or gives
// them again) is said once.
TEST_F(ExternalSecurity, ReloadTakesTheFileAsItIsNow) {
  zebtest::ScopedSetting on("ZEB_EXT_SECURITY", "RODEZAD");
  const std::string path = dir + "/RODEZAD.TXT";
  auto security = start();
  EXPECT_EQ(security->determineAccess(bob, "P.QUEUE", kModify), kRefused);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "P.*;1 bob 4\n";
  EXPECT_EQ(security->determineAccess(bob, "P.QUEUE", kModify), kRefused) << "read only at start and at reloads";
  security->reload(log);
  EXPECT_EQ(security->determineAccess(bob, "P.QUEUE", kModify), kAllowed);
  EXPECT_EQ(security->determineAccess(alice, "P.QUEUE", kModify), kRefused);

  std::filesystem::remove(path);
  security->reload(log);
  security->reload(log);
  EXPECT_EQ(trace.count("ZEBCM100E"), 1);
  EXPECT_EQ(security->determineAccess(bob, "P.QUEUE", kRead), kRefused);
  std::ofstream(path, std::ios::binary) << "P.*;4\n";
  security->reload(log);
  EXPECT_EQ(trace.count("ZEBCM101I"), 1);
  EXPECT_EQ(security->determineAccess(alice, "P.QUEUE", kFull), kAllowed);

  // With external security off there is nothing to read.
  zebtest::ScopedSetting off("ZEB_EXT_SECURITY", "NO");
  auto none = start();
  none->reload(log);
  EXPECT_EQ(none->getRodEzadProfiles(), nullptr);
}

}  // namespace security_profile_test
