// The queue manager's attributes by platform and capability level: which ones its real
// queue manager has, which changes are sent to it, the defaults, and the computed
// MGSYSPLAT, VZCAPLVL and FORCEUSER. The golden tables hold one row per attribute
// number, each with its answer on a row of queue managers that differ in platform and
// level; they are written from the middleware's rules, not from the code's tables.
// Queue managers are made by the application's own factory; an agent is named as the
// queue manager's origin node.

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/config_agent.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_key.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/objects/queue_manager.h"

namespace queue_manager_attributes_test {

// The attribute text of an application attribute with one value.
std::string app(int number, const std::string& value) {
  // The constructor's second argument, 1, is the application the attribute belongs to. The buffer
  // gets its size from the attribute itself, and the std::string built from text.data() ends at
  // the first null character, so a long value needs no fixed limit here.
  CMAttribute attribute(static_cast<short>(number), 1);
  attribute.setValue(value);
  std::vector<char> text(static_cast<std::size_t>(attribute.getCharAttributeSize()));
  attribute.getCharAttribute(text.data(), static_cast<int>(text.size()));
  return "<" + std::string(text.data()) + ">";
}
// Written out by hand because this is application 0's attribute 11, which app() cannot make. The
// fields are number, application, count and value. A queue manager finds its agent through this
// name, so it must match the name the agent was made with.
std::string hostName(const std::string& host) {
  return "<11;0;1;" + host + ";>";
}

// A full key is this base plus the attribute number: 2815 of application 1 is 4096 + 2815 = 6911.
// A framework key is the bare number, so leaving out kApp asks about a different attribute.
constexpr int kApp = 4096;  // application 1's keys
constexpr int kPlatform = 32;
constexpr int kLevel = 2814;
constexpr int kComputedPlatform = 2815;
constexpr int kForceUser = 3786;
constexpr int kConfigSecurity = 3807;
constexpr int kAuth = 2813;
constexpr int kPrinciples = 3785;
constexpr int kMyConnectionName = 3829;
// Kept apart from 0, which is a level that was reported and has no bits set. The tables expect
// different answers for the two.
constexpr int kNoLevel = -1;

// A queue manager's platform (0: none) and capability level (kNoLevel: not reported).
struct Profile {
  int platform;
  int level;
};

// Leaves an attribute out altogether when the profile has none, so the item has nothing stored for
// it. A level of 0 is still written. Levels go in as decimal text: {11, 0x20} stores platform "11"
// and level "32".
std::string profileText(const Profile& profile) {
  std::string text;
  if (profile.platform != 0) text += app(kPlatform, std::to_string(profile.platform));
  if (profile.level != kNoLevel) text += app(kLevel, std::to_string(profile.level));
  return text;
}

// Names the failing queue manager in a trace. The level is printed in decimal, so a failure in a
// 0x1000 column reads "level 4096".
std::string describe(const Profile& profile) {
  return "platform " + std::to_string(profile.platform) + " level " +
         (profile.level == kNoLevel ? std::string("none") : std::to_string(profile.level));
}

// Rows of numbers: one row per number, each with the answer pattern it shares.
struct NumberRow {
  int number;
  // Character i is the answer for profile i of the table's list, so inserting or moving a profile
  // means changing each pattern in that test. The pointer does not own its text; the tables point
  // it at string literals.
  const char* pattern;
};
// Both ends are included: 2783 to 2799 adds 17 rows.
void addRange(std::vector<NumberRow>& rows, int first, int last, const char* pattern) {
  for (int n = first; n <= last; ++n) rows.push_back({n, pattern});
}

// The item makers the tests call, queueManager() and agent(), come from VZItemRoles. The helpers
// are protected because each TEST_F body is a member of a class derived from this one.
class QueueManagerAttributes : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  // Keeps the order of the profiles, which is what lets a pattern be indexed by profile. The
  // pointers are not owned: each queue manager must stay alive and in place while the later ones
  // are made and until the checks are done.
  std::vector<CMQueueManager*> systemsOf(const std::vector<Profile>& profiles) {
    std::vector<CMQueueManager*> systems;
    for (const Profile& profile : profiles) systems.push_back(&queueManager(profileText(profile)));
    return systems;
  }
  // Checks one answer per queue manager against the pattern ('1' / '0').
  template <class Answer>
  void checkPatterns(const std::vector<Profile>& profiles, const std::vector<NumberRow>& rows,
                     Answer answer) {
    // The queue managers are made once and asked about each row in turn, so the answer passed in
    // must leave them unchanged.
    const std::vector<CMQueueManager*> systems = systemsOf(profiles);
    for (const NumberRow& row : rows) {
      SCOPED_TRACE(testing::Message() << "attribute " << row.number);
      // Guards the indexing below, as a pattern of the wrong length would be read past its end or
      // leave profiles unchecked. An ASSERT returns from this helper only, so the remaining rows
      // are skipped but the calling test goes on.
      ASSERT_EQ(std::string(row.pattern).size(), profiles.size());
      for (std::size_t i = 0; i < profiles.size(); ++i) {
        SCOPED_TRACE(describe(profiles[i]));
        // Only application 1's keys are asked here. Any character other than '1' expects 0, so a
        // mistyped pattern character counts as a refusal.
        EXPECT_EQ(answer(*systems[i], kApp + row.number), row.pattern[i] == '1' ? 1 : 0);
      }
    }
  }
};

// ---- Whether the real queue manager has the attribute ----

TEST_F(QueueManagerAttributes, CanExistInActualGoldenTable) {
  // The unreported level, level 0 and single level bits are separate columns, so a row shows both
  // which bit an attribute needs and what happens without a report. For platform 11 most bits
  // stand alone, which keeps one bit from hiding another.
  const std::vector<Profile> profiles = {
      {1, kNoLevel}, {11, kNoLevel}, {1, 0x1000},   {1, 0x200},   {11, 0x1000}, {3, 0x1000},
      {4, 0x1000},   {999, 0x1000},  {997, 0x1000}, {13, 0x1000}, {11, 0x4},    {11, 0x20},
      {11, 0x80},    {11, 0x200},    {11, 0x8},     {11, 0},
  };
  // Columns:                          1? 11? 1/1000 1/200 11/1000 3/1000 4/1000 999/1000
  //                                   997/1000 13/1000 11/4 11/20 11/80 11/200 11/8 11/0
  const char* notMainframe = "0100111111111111";
  const char* bit4 = "0000000000100000";
  // Needs the platform as well as the bit: 1/200 is '1' but 11/200, further right, is '0'. Compare
  // bit200, which accepts both columns.
  const char* mainframe200 = "0001000000000000";
  const char* bit20 = "0000000000010000";
  const char* mainframe1000 = "0010000000000000";
  const char* channelEvents = "0000111010000000";  // 3, 4, 11 and the Unixes but 999
  // Holds in each column with level 0x1000 whatever the platform, and in neither unreported
  // column. For existence an unreported level counts as lacking the bit.
  const char* bit1000 = "0010111111000000";
  const char* fips = "0000110110000000";        // 3, 11 and every Unix
  const char* statistics = "0000111000000000";  // 3, 4, 11
  const char* accounting = "0010111010000000";  // 1, 3, 4, 11 and the Unixes but 999
  // The one refusal is 11/8. Level 0 and both unreported levels pass, so this attribute is taken
  // away by a bit where the others are added by one.
  const char* unreportedOrNo8 = "1111111111111101";
  const char* bit200 = "0001000000000100";
  const char* bit80 = "0000000000001000";
  const char* never = "0000000000000000";
  const char* always = "1111111111111111";

  // A number goes under the answer it gives, not under a subject. So 39, 51 and 69 need bit 0x200
  // on platform 1, while 2049 to 2051 need the same bit on either platform tried with it.
  std::vector<NumberRow> rows = {
      {33, notMainframe},
      {47, notMainframe},
      {34, bit4},
      {55, bit4},
      {56, bit4},
      {2026, bit4},
      {39, mainframe200},
      {51, mainframe200},
      {69, mainframe200},
      {58, bit20},
      {2033, bit20},
      {2034, bit20},
      {2035, bit20},
      {2036, bit20},
      {64, mainframe1000},
      {65, mainframe1000},
      {74, mainframe1000},
      {77, mainframe1000},
      {99, mainframe1000},
      {100, mainframe1000},
      {101, mainframe1000},
      {102, mainframe1000},
      {103, mainframe1000},
      {105, mainframe1000},
      {106, mainframe1000},
      {107, mainframe1000},
      {108, mainframe1000},
      {109, mainframe1000},
      {110, mainframe1000},
      {111, mainframe1000},
      {112, mainframe1000},
      {113, mainframe1000},
      {114, mainframe1000},
      {115, mainframe1000},
      {116, mainframe1000},
      {117, mainframe1000},
      {118, mainframe1000},
      {140, mainframe1000},
      {2041, mainframe1000},
      {2071, mainframe1000},
      {2072, mainframe1000},
      {2073, mainframe1000},
      {2074, mainframe1000},
      {2075, mainframe1000},
      {2085, mainframe1000},
      {73, channelEvents},
      {94, channelEvents},
      {119, channelEvents},
      {120, channelEvents},
      {127, channelEvents},
      {131, channelEvents},
      {75, bit1000},
      {76, bit1000},
      {93, bit1000},
      {97, bit1000},
      {98, bit1000},
      {122, bit1000},
      {123, bit1000},
      {124, bit1000},
      {137, bit1000},
      {138, bit1000},
      {92, fips},
      {128, statistics},
      {129, statistics},
      {130, statistics},
      {133, statistics},
      {135, statistics},
      {136, statistics},
      {134, accounting},
      {2025, unreportedOrNo8},
      {2049, bit200},
      {2050, bit200},
      {2051, bit200},
      {3787, bit80},
      {2814, never},
      {2815, never},
      {3289, never},
      {3290, never},
      {3291, never},
      {3292, never},
      {3293, never},
      {3782, never},
      {3783, never},
      {3784, never},
      {3786, never},
      {3788, never},
      {3790, never},
      {3791, never},
      {3799, never},
      // Every other number, the edges of the ranges among them.
      {2, always},
      {13, always},
      {2006, always},
      {2014, always},
      {2782, always},
      {2813, always},
      {3785, always},
      {3789, always},
      {3800, always},
      {3806, always},
      {3840, always},
  };
  // The neighbours 2782, 3806 and 3840 are in the list above with the opposite answer, so a range
  // in the code that is one too long or too short fails. 2800 to 3806 must not be swept in: 3800
  // and 3806 exist.
  addRange(rows, 2783, 2799, never);
  addRange(rows, 3807, 3839, never);
  checkPatterns(profiles, rows,
                [](const CMQueueManager& system, int key) { return system.canExistInActual(key); });
}

// The framework's own refusals come first; beyond them a framework key is judged by its
// number like the application's.
TEST_F(QueueManagerAttributes, FrameworkKeysAreJudgedByTheirNumberAfterTheFrameworksRefusals) {
  // Same level on both, so a difference between the two answers comes from the platform alone.
  CMQueueManager& mainframe = queueManager(profileText({1, 0x1000}));
  CMQueueManager& windows = queueManager(profileText({11, 0x1000}));
  struct Case {
    int key;
    int onMainframe;
    int onWindows;
  };
  // 33 answers alike with and without kApp, which shows the shared judging by number. 30 does not:
  // the bare key is refused on both systems while kApp + 30 exists on both, so the framework's
  // refusal has to be decided before the number is looked up.
  const Case cases[] = {
      {33, 0, 1},                     // MAXUMSGS' row
      {kApp + 33, 0, 1}, {30, 0, 0},  // the framework keeps 30 to itself
      {kApp + 30, 1, 1},              // SYNCPOINT
      {3807, 0, 0},                   // only in the definition
      {100, 1, 0},                    // the mainframe's channel initiator
      {40, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(mainframe.canExistInActual(c.key), c.onMainframe);
    EXPECT_EQ(windows.canExistInActual(c.key), c.onWindows);
  }
}

// ---- Whether a change is sent to the real queue manager ----

TEST_F(QueueManagerAttributes, CanBeSetInActualGoldenTable) {
  // 0x24 is 0x20 and 0x4 together, so the 13/24 column answers for both bits at once. Platforms 5
  // and 996 carry 0x20 to show that the bit alone is not enough for attribute 2.
  const std::vector<Profile> profiles = {
      {1, kNoLevel}, {11, kNoLevel}, {11, 0x20}, {11, 0x10}, {2, 0x20},
      {5, 0x20},     {13, 0x24},     {11, 0x4},  {1, 0x4},   {996, 0x20},
  };
  // Columns: 1? 11? 11/20 11/10 2/20 5/20 13/24 11/4 1/4 996/20
  const char* never = "0000000000";
  const char* always = "1111111111";
  // The first two rows treat an unreported level in opposite ways. Under 11? attribute 2 is '1',
  // as if bit 0x20 were there, while 13 is '0' because its bit 0x4 must really be reported. Row 33
  // repeats its existence pattern: '0' under both platform 1 columns, '1' elsewhere.
  std::vector<NumberRow> rows = {
      {2, "0110101000"},   // CCSID: bit 0x20 on 2, 3, 4, 11, 13 and the Unixes
      {13, "0000001100"},  // MAXMSGL: a reported bit 0x4, off the mainframe
      {14, never},
      {30, never},
      {31, never},
      {32, never},
      {34, never},
      {2003, never},
      {2015, never},
      {2027, never},
      {2028, never},
      {3789, never},
      // Not in the real queue manager, so never sent either.
      {33, "0111111101"},
      {39, never},
      {3807, never},
      {2814, never},
      {11, always},
      {2006, always},
      {2014, always},
      {2025, always},
  };
  checkPatterns(profiles, rows,
                [](const CMQueueManager& system, int key) { return system.canBeSetInActual(key); });
}

// The monitoring values are merged into the actual object from the host's tables; they
// are read there, but a difference is never a change to send.
TEST_F(QueueManagerAttributes, MonitoringValuesExistInActualButAreNeverSent) {
  // An unreported level, a level with a bit and level 0, each on another platform, so that neither
  // platform nor level can be what decides these two answers.
  for (const Profile& profile : {Profile{11, kNoLevel}, Profile{1, 0x1000}, Profile{3, 0}}) {
    SCOPED_TRACE(describe(profile));
    CMQueueManager& system = queueManager(profileText(profile));
    for (int number = 3800; number <= 3806; ++number) {
      SCOPED_TRACE(number);
      EXPECT_EQ(system.canExistInActual(kApp + number), 1);
      EXPECT_EQ(system.canBeSetInActual(kApp + number), 0);
    }
  }
}

// AUTH is sent when configuration security is handled: a platform that has it, an agent
// of version 03.50.00 or later, CONFGSEC 1; PRINCIPLE only on HP NonStop besides.
TEST_F(QueueManagerAttributes, AuthAndPrinciplesAreSentWhenConfigurationSecurityIsHandled) {
  // Null and "" differ for agentVersion: with null no agent is made and no origin node is named,
  // with "" the agent exists but has no version attribute.
  struct Case {
    const char* name;
    int platform;                // 0: none
    const char* agentVersion;    // null: no agent; "": an agent that names none
    const char* configSecurity;  // null: the default
    int handled;
    int principles;
  };
  // The cases after "solaris" to "no-platform" mostly change one thing in the "nsk" case. 03.49.99
  // lies just under the limit, and 10.00.00 would fail a check that compared the middle field by
  // itself, since 00 is below 50. No case reports a level, so none of the answers depends on level
  // bits.
  const Case cases[] = {
      {"nt", 11, "03.50.00", "1", 1, 0},
      {"nsk", 13, "03.50.00", "1", 1, 1},
      {"nsk-later-agent", 13, "10.00.00", "1", 1, 1},
      {"solaris", 997, "03.50.00", "1", 1, 0},
      {"dorvan", 999, "03.50.00", "1", 1, 0},
      {"kestrin", 4, "03.50.00", "1", 1, 0},
      {"no-platform", 0, "03.50.00", "1", 1, 0},
      {"nsk-old-agent", 13, "03.49.99", "1", 0, 0},
      {"nsk-agent-names-none", 13, "", "1", 0, 0},
      {"nsk-no-agent", 13, nullptr, "1", 0, 0},
      {"nsk-default-security", 13, "03.50.00", nullptr, 0, 0},
      {"nsk-security-off", 13, "03.50.00", "2", 0, 0},
      {"mainframe", 1, "03.50.00", "1", 0, 0},
      {"selkit", 2, "03.50.00", "1", 0, 0},
      {"win95", 996, "03.50.00", "1", 0, 0},
      {"windows", 5, "03.50.00", "1", 0, 0},
      {"vms", 12, "03.50.00", "1", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name serves as the queue manager's name, the agent's name and the origin node.
    // Being different in each case, it ties a queue manager to its own agent and not to one made
    // for an earlier case.
    std::string text = app(2015, c.name) + profileText({c.platform, kNoLevel});
    // The null test has to come first, because app() takes a std::string and one cannot be built
    // from a null pointer.
    if (c.configSecurity != nullptr) text += app(kConfigSecurity, c.configSecurity);
    if (c.agentVersion != nullptr) {
      agent(c.name, *c.agentVersion != '\0' ? "<28;0;1;" + std::string(c.agentVersion) + ";>" : "");
      text += hostName(c.name);
    }
    CMQueueManager& system = queueManager(text);
    // One expectation serves both calls: whether AUTH is sent must agree with
    // handleVZAuthorization(). The principles have their own column, as "nt" is handled and still
    // does not send them.
    EXPECT_EQ(system.handleVZAuthorization(), c.handled);
    EXPECT_EQ(system.canBeSetInActual(kApp + kAuth), c.handled);
    EXPECT_EQ(system.canBeSetInActual(kApp + kPrinciples), c.principles);
  }
}

// ---- Defaults ----

TEST_F(QueueManagerAttributes, DefaultAttributeGoldenTable) {
  const std::vector<Profile> profiles = {
      {1, kNoLevel}, {1, 0},        {11, kNoLevel}, {11, 0x10},  {11, 0},
      {3, 0x1000},   {997, 0x1000}, {999, 0x1000},  {4, 0x1200}, {2, 0},
      {13, 0},       {996, 0x10},   {0, kNoLevel},
  };
  // Columns: 1? 1/0 11? 11/10 11/0 3/1000 997/1000 999/1000 4/1200 2/0 13/0 996/10 0?
  // 'x' where the row's value is the default, '.' where the row gives none.
  const char* always = "xxxxxxxxxxxxx";
  const char* none = ".............";
  // This and the next pattern are the same text because platform 1 appears here only with an
  // unreported level and with level 0. A column for platform 1 with 0x200 or 0x1000 would set them
  // apart.
  const char* mainframe200 = "x............";
  const char* mainframe1000 = "x............";
  // For defaults an unreported level counts as having the bit, so 1?, 11? and 0? are 'x', while
  // the reported level 0 in 1/0 and 11/0 gives '.'. 4/1200 is 'x' because 0x1200 contains 0x1000.
  const char* bit1000 = "x.x..xxxx...x";
  const char* fips = "..x..xxx.....";  // 3, 11 and every Unix
  const char* offMainframe1000 = "..x..xxxx...x";
  const char* statistics = "..x..x..x....";  // 3, 4, 11
  const char* unixes = ".....xxx.....";
  // A number may have several rows when its default depends on the platform, provided that no
  // column has an 'x' in two of them. In a row with the pattern none the value is not looked at.
  struct Row {
    int number;
    const char* value;
    const char* pattern;
  };
  // Three numbers have two rows. AUTH is in capitals on platform 13 alone. 3820 is 256 on 11 and
  // 2, 1024 on the Unixes and has no default elsewhere. The Windows text of 3826 needs bit 0x10 or
  // an unreported level, so 11/10 gets it and 11/0 gets the plain one.
  std::vector<Row> rows = {
      {11, "256", always},
      {13, "4194304", always},
      {14, "9", always},
      {25, "999999999", always},
      {30, "1", always},
      {52, "1", always},
      {3823, "1", always},
      {3837, "1", always},
      {33, "10000", always},
      {39, "0", mainframe200},
      {47, "0", always},
      {48, "0", always},
      {49, "0", always},
      {50, "0", always},
      {53, "0", always},
      {55, "0", always},
      {56, "0", always},
      {51, "1", mainframe200},
      {58, "100", always},
      {64, "0", mainframe1000},
      {74, "0", mainframe1000},
      {77, "0", mainframe1000},
      {106, "0", mainframe1000},
      {110, "0", mainframe1000},
      {111, "0", mainframe1000},
      {112, "0", mainframe1000},
      {113, "0", mainframe1000},
      {116, "0", mainframe1000},
      {134, "0", mainframe1000},
      {140, "0", mainframe1000},
      {65, "1", mainframe1000},
      {117, "1", mainframe1000},
      {69, "2", bit1000},
      {73, "0", bit1000},
      {75, "0", bit1000},
      {76, "0", bit1000},
      {93, "0", bit1000},
      {94, "0", bit1000},
      {98, "0", bit1000},
      {115, "0", bit1000},
      {120, "0", bit1000},
      {122, "0", bit1000},
      {123, "0", bit1000},
      {137, "0", bit1000},
      {138, "0", bit1000},
      {92, "0", fips},
      {97, "999999999", bit1000},
      {100, "200", mainframe1000},
      {108, "200", mainframe1000},
      {109, "200", mainframe1000},
      {114, "200", mainframe1000},
      {101, "8", mainframe1000},
      {102, "-1", mainframe1000},
      {103, "5", mainframe1000},
      {105, "5", mainframe1000},
      {107, "60", mainframe1000},
      {118, "2", mainframe1000},
      {119, "0", offMainframe1000},
      {124, "-3", bit1000},
      {127, "0", statistics},
      {133, "0", statistics},
      {136, "0", statistics},
      {128, "-1", statistics},
      {129, "-1", bit1000},
      {130, "-3", statistics},
      {131, "1800", statistics},
      {135, "1800", statistics},
      {2003, "SYSTEM.ADMIN.COMMAND.QUEUE", always},
      {2015, "", always},
      {3289, "", always},
      {3291, "", always},
      {2075, "TCPIP", mainframe1000},
      {2786, "SYSTEM.", always},
      {kAuth, "vzm,G,853777", "xxxxxxxxxx.xx"},
      {kAuth, "VZM,G,853777", "..........x.."},
      {3290, "NAMELIST.", always},
      {3292, "CH.2.&QMGR<1:15>", always},
      {3293, "RG.FOR.CLUSTER.OBJECTS", always},
      {3786, "2", always},
      {3788, "2", always},
      {3791, "2", always},
      {3821, "2", always},
      {3825, "2", always},
      {3827, "2", always},
      {3830, "2", always},
      {3835, "2", always},
      {3836, "2", always},
      {3839, "2", always},
      {3790, "SYSTEM.DEFAULT.INITIATION.QUEUE", always},
      {3807, "0", always},
      {3808, "0", always},
      {3809, "VOR.ORX.V370.QUEUE", always},
      {3819, "/var/vzm/log", unixes},
      {3820, "256", "..xxx....x..."},
      {3820, "1024", unixes},
      {3822, "3", always},
      {3824, "SYSTEM.CHANNEL.INITQ", always},
      {3826, "$DefaultAutoConnectPrototypeVZWindows", "..xx.......x."},
      {3826, "$DefaultAutoConnectPrototype", "xx..xxxxxxx.x"},
      {3828, "1414", always},
      {kMyConnectionName, "", always},  // no agent
      // No default.
      {2006, "", none},
      {2025, "", none},
      {2035, "", none},
      {3838, "", none},
      {2782, "", none},
      {kLevel, "", none},
      {kComputedPlatform, "", none},
      {3785, "", none},
  };
  // 2786 has its own row above with a text value. Adding it here as well would give it two values
  // and stop the test at the check for that.
  for (int n = 2783; n <= 2799; ++n) {
    if (n != 2786) rows.push_back({n, "1", always});  // the validation switches
  }
  for (int n = 3800; n <= 3806; ++n) rows.push_back({n, "", none});

  const std::vector<CMQueueManager*> systems = systemsOf(profiles);
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    SCOPED_TRACE(describe(profiles[i]));
    // A number with two rows is listed twice and so checked twice, with the same result.
    std::vector<int> numbers;
    for (const Row& row : rows) numbers.push_back(row.number);
    for (int number : numbers) {
      SCOPED_TRACE(testing::Message() << "attribute " << number);
      // Stays empty when no row has an 'x' in this column, which means that no default is
      // expected. For 2813 on platform 13 the first row has '.' and the second 'x', so the value
      // becomes "VZM,G,853777".
      std::optional<std::string> expected;
      for (const Row& row : rows) {
        ASSERT_EQ(std::string(row.pattern).size(), profiles.size());
        if (row.number == number && row.pattern[i] == 'x') {
          ASSERT_FALSE(expected.has_value()) << "two rows give a value";
          expected = row.value;
        }
      }
      // A new attribute for each number, so that a value left from the one before cannot pass for
      // a default.
      CMAttribute attribute(static_cast<short>(number), 1);
      systems[i]->getDefaultAttribute(attribute);
      if (!expected) {
        EXPECT_EQ(attribute.getCount(), 0);
        continue;
      }
      // Must stop the test if there is no value, since value 0 is read next.
      ASSERT_EQ(attribute.getCount(), 1);
      std::string value;
      attribute.getValue(value, 0);
      EXPECT_EQ(value, *expected);
    }
  }
}

TEST_F(QueueManagerAttributes, OtherApplicationsKeysGetTheFrameworksDefaults) {
  CMQueueManager& system = queueManager(profileText({11, kNoLevel}));
  struct Case {
    int number;
    int application;
    const char* value;  // null: none
  };
  // 33, 3822 and 11 all have defaults as application 1's attributes on this platform. Under
  // application 0 or 2 they must get none, so the number alone may not select a default.
  const Case cases[] = {
      {10, 0, "2"},      // PRIORCONT
      {82, 0, "2"},      // ACTUALOK
      {15, 0, "1"},      // VALDUP
      {151, 0, "1"},     // WUDIDFQM
      {33, 0, nullptr},  // not MAXUMSGS
      {3822, 0, nullptr}, {11, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.application << "/" << c.number);
    CMAttribute attribute(static_cast<short>(c.number), static_cast<short>(c.application));
    system.getDefaultAttribute(attribute);
    // A null value is kept away from the comparison below, which reads it as text.
    if (c.value == nullptr) {
      EXPECT_EQ(attribute.getCount(), 0);
    } else {
      EXPECT_EQ(attribute.getCount(), 1);
      std::string value;
      attribute.getValue(value, 0);
      EXPECT_EQ(value, c.value);
    }
  }
}

// With no level reported every level bit of the defaults is there, yet no attribute that
// needs a known level can exist in the real queue manager; DEFXMITQ can.
TEST_F(QueueManagerAttributes, AnUnreportedLevelGivesDefaultsButNothingInActual) {
  // The numbers in the inner loop all have the bit1000 pattern in the defaults table, so they have
  // a default on each of these platforms while the level is unreported.
  for (int platform : {1, 11, 3}) {
    SCOPED_TRACE(platform);
    CMQueueManager& system = queueManager(profileText({platform, kNoLevel}));
    // The rest of the loop means something only if the missing attribute is really taken as an
    // unknown level, so this is checked first.
    ASSERT_EQ(system.isLevelKnown(), 0);
    for (int number : {69, 73, 75, 97, 124, 129}) {
      SCOPED_TRACE(number);
      CMAttribute attribute(static_cast<short>(number), 1);
      system.getDefaultAttribute(attribute);
      EXPECT_EQ(attribute.getCount(), 1);
      EXPECT_EQ(system.canExistInActual(kApp + number), 0);
    }
    EXPECT_EQ(system.canExistInActual(kApp + 2025), 1);
  }
  // On the mainframe the channel initiator's defaults too.
  CMQueueManager& mainframe = queueManager(profileText({1, kNoLevel}));
  // For existence 39 needs bit 0x200 and the other three need 0x1000, so both mainframe bits are
  // covered.
  for (int number : {39, 100, 101, 2075}) {
    SCOPED_TRACE(number);
    CMAttribute attribute(static_cast<short>(number), 1);
    mainframe.getDefaultAttribute(attribute);
    EXPECT_EQ(attribute.getCount(), 1);
    EXPECT_EQ(mainframe.canExistInActual(kApp + number), 0);
  }
}

// MYCONNAME defaults to the IP name of the queue manager's agent, read whole.
TEST_F(QueueManagerAttributes, MyConnectionNameIsTheAgentsIPName) {
  // 5 + 150 + 5 = 160 characters, long enough to show a name cut off by a short buffer.
  const std::string longName = "host-" + std::string(150, 'a') + ".test";
  struct Case {
    const char* name;
    std::optional<std::string> agentAttributes;  // none: no agent
    std::string expected;
  };
  // The third agent has attribute 25 but not 26, which shows that the address is not used in place
  // of the missing name.
  const Case cases[] = {
      {"named", "<26;0;1;host-a.test;>", "host-a.test"},
      {"long", "<26;0;1;" + longName + ";>", longName},
      {"agent-without-ip-name", "<25;0;1;10.1.2.3;>", ""},
      {"no-agent", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = app(2015, c.name) + app(kPlatform, "3");
    if (c.agentAttributes) {
      agent(c.name, *c.agentAttributes);
      text += hostName(c.name);
    }
    CMQueueManager& system = queueManager(text);
    CMAttribute attribute(static_cast<short>(kMyConnectionName), 1);
    system.getDefaultAttribute(attribute);
    // One value is expected even where there is no agent or no IP name; that the attribute has a
    // default does not depend on finding one.
    ASSERT_EQ(attribute.getCount(), 1);
    std::string value;
    attribute.getValue(value, 0);
    EXPECT_EQ(value, c.expected);
  }
}

// ---- Computed values ----

TEST_F(QueueManagerAttributes, ComputedPlatformAndLevel) {
  // hasPlatform is both the return value expected from getUnresolvedAttribute() and the number of
  // values expected in the attribute, so it has to be 0 or 1.
  struct Case {
    Profile profile;
    int hasPlatform;
    std::string platform;
    std::string level;
  };
  // An unreported level is computed as INT_MAX, which has every bit but the sign set, so a test
  // for any level bit succeeds on it. A reported 0 stays "0".
  const Case cases[] = {
      {{0, kNoLevel}, 0, "", std::to_string(INT_MAX)},
      {{0, 0x20}, 0, "", "32"},
      {{11, kNoLevel}, 1, "11", std::to_string(INT_MAX)},
      {{997, 0x1000}, 1, "997", "4096"},
      {{1, 0}, 1, "1", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.profile));
    CMQueueManager& system = queueManager(profileText(c.profile));

    CMUnresolvedAttribute platform(CMAttributeKey(kComputedPlatform, 1));
    // Set to 1 beforehand so that the 0 expected below can only come from the call having cleared
    // it. The level is treated the same way.
    platform.setResolvedInModel(1);
    EXPECT_EQ(system.getUnresolvedAttribute(platform, CMAttributeKey(kComputedPlatform, 1)),
              c.hasPlatform);
    EXPECT_EQ(platform.getCount(), c.hasPlatform);
    if (c.hasPlatform) {
      std::string value;
      platform.getValue(value, 0);
      EXPECT_EQ(value, c.platform);
      EXPECT_EQ(platform.getResolvedInModel(), 0);
      EXPECT_EQ(platform.getFullAttrKey().getFullAttrKey(), kApp + kComputedPlatform);
    }

    // Unlike the platform, the level is answered in each case, stored or not, so the return value
    // and the count are fixed at 1.
    CMUnresolvedAttribute level(CMAttributeKey(kLevel, 1));
    level.setResolvedInModel(1);
    EXPECT_EQ(system.getUnresolvedAttribute(level, CMAttributeKey(kLevel, 1)), 1);
    ASSERT_EQ(level.getCount(), 1);
    std::string value;
    level.getValue(value, 0);
    EXPECT_EQ(value, c.level);
    EXPECT_EQ(level.getResolvedInModel(), 0);
  }
  // The framework's attribute of that number is what the item stores.
  CMQueueManager& system = queueManager(profileText({11, kNoLevel}) + "<2815;0;1;stored;>");
  CMUnresolvedAttribute framework(CMAttributeKey(kComputedPlatform, 0));
  ASSERT_EQ(system.getUnresolvedAttribute(framework, CMAttributeKey(kComputedPlatform, 0)), 1);
  std::string value;
  framework.getValue(value, 0);
  EXPECT_EQ(value, "stored");
  // Other attributes of the application as stored.
  CMUnresolvedAttribute name(CMAttributeKey(2015, 1));
  CMQueueManager& named = queueManager(app(2015, "QM.NAMED"));
  ASSERT_EQ(named.getUnresolvedAttribute(name, CMAttributeKey(2015, 1)), 1);
  name.getValue(value, 0);
  EXPECT_EQ(value, "QM.NAMED");
  // 2016 is not in the item and is not computed, so the answer is 0. An unstored 2814 would still
  // get a value.
  EXPECT_EQ(named.getUnresolvedAttribute(name, CMAttributeKey(2016, 1)), 0);
}

// FORCEUSER follows the application's setting, not what the item stores.
TEST_F(QueueManagerAttributes, ForceUserFollowsTheApplicationsSetting) {
  // Stores "1", the opposite of the first answer expected, so a stored value returned by mistake
  // would show.
  CMQueueManager& system = queueManager(app(2015, "QM1") + app(kForceUser, "1"));
  // Starts from an empty attribute at each call, so each answer is worked out afresh. It uses
  // EXPECT because an ASSERT returns without a value and cannot be used in a lambda that returns a
  // string.
  const auto forceUser = [&system] {
    CMUnresolvedAttribute attribute(CMAttributeKey(kForceUser, 1));
    EXPECT_EQ(system.getUnresolvedAttribute(attribute, CMAttributeKey(kForceUser, 1)), 1);
    std::string value;
    attribute.getValue(value, 0);
    EXPECT_EQ(attribute.getCount(), 1);
    return value;
  };
  ASSERT_EQ(application.useHVWUserIdAtHVA(), 0);
  EXPECT_EQ(forceUser(), "2");
  {
    // Declared before the application object, so the setting is in place when that object is made
    // and is undone only after it is destroyed.
    zebtest::ScopedSetting setting("VOR_USE_HVW_USERID_AT_HVA", "YES");
    CMVZApplication changed(&host);
    ASSERT_EQ(changed.useHVWUserIdAtHVA(), 1);
    // The queue manager is the same one as before and was not made again. The new answer therefore
    // comes from the application object that is current at the time of the call.
    EXPECT_EQ(forceUser(), "1");
  }
  // No application object: the agent keeps its own user.
  ASSERT_EQ(CMVZApplication::current(), nullptr);
  EXPECT_EQ(forceUser(), "2");
}

TEST_F(QueueManagerAttributes, ComputedPlatformIsNeverSetAndHiddenAttributes) {
  CMQueueManager& system = queueManager(profileText({11, 0x1000}));
  struct Case {
    int number;
    int application;
    int settable;
    int invisible;
  };
  // Only application 1's 2815 refuses to be set in the definition; application 0's attribute of
  // that number can be set and is visible. The two answers are independent: the level is hidden
  // and can still be set.
  const Case cases[] = {
      {kComputedPlatform, 1, 0, 1},
      {kComputedPlatform, 0, 1, 0},
      {kLevel, 1, 1, 1},
      {3782, 1, 1, 1},  // VZCBUILD
      {3783, 1, 1, 1},  // VZVCMVC
      {3784, 1, 1, 1},  // VZVVERSION
      {2015, 1, 1, 0},
      {9, 0, 1, 1},  // hidden by the framework
      {87, 0, 1, 1},
      {11, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.application << "/" << c.number);
    const CMAttributeKey key(static_cast<short>(c.number), static_cast<short>(c.application));
    EXPECT_EQ(system.canBeSetInDefined(key), c.settable);
    EXPECT_EQ(system.isInvisible(key), c.invisible);
  }
}

}  // namespace queue_manager_attributes_test
