/*
 * Exercises the VZ application in one process against a fake host, comparing the texts, numbers
 * and trace lines it gives with tables of expected results. Tests of the entry go through
 * define(), which takes ownership of what the entry hands out; the others build the class directly
 * with makeApplication(). The timeout and user-id settings are read while an application is being
 * made, so a test sets them first. The host of the current application is kept in class-wide state
 * that the destructor clears, so the lifetimes of application and host matter from one case to the
 * next.
 */
#include "vzapp/core/vz_application.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/message_log.h"
#include "manager/application_entry.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "tests/support/capture_trace.h"
#include "tests/support/command_reader.h"
#include "tests/support/scoped_setting.h"

// Declared by hand to match the plug-in's entry. C linkage carries no parameter types, so a change
// of the entry's signature would still link; this line must be kept in step with it.
extern "C" void DefineApplication(CMApplication** out, CMApplicationHost* configuration);

namespace vz_application_test {

// The configuration as the entry sees it: the framework's version under "XN", or none.
class FrameworkVersion : public CMApplicationHost {
 public:
  explicit FrameworkVersion(std::optional<std::string> version) : version_(std::move(version)) {}
  // Answers 1 with the version in the buffer, or 0 with the buffer left untouched. The question is
  // recorded before the version is looked at, so a host without a version counts its callers too.
  // snprintf cuts a long version to size - 1 characters and ends it with a null.
  int getProductVersion(const char* productCode, char* buffer, int size) const override {
    asked.emplace_back(productCode);
    if (!version_) return 0;
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", version_->c_str());
    return 1;
  }
  // Product codes in the order they were asked for; mutable because the overridden method that
  // fills it is const.
  mutable std::vector<std::string> asked;

 private:
  std::optional<std::string> version_;
};

// Starts from a null pointer, so an entry that refuses and hands out nothing gives an empty
// result. The caller owns the application and must destroy it before the host, whose address it
// publishes through getCurrentConfiguration().
std::unique_ptr<CMApplication> define(CMApplicationHost& host) {
  CMApplication* out = nullptr;
  DefineApplication(&out, &host);
  return std::unique_ptr<CMApplication>(out);
}

// An application with the settings as they are when it is made.
std::unique_ptr<CMVZApplication> makeApplication() {
  // Static, because the application returned lives on after this call and the host given to it
  // must not go away first.
  static FrameworkVersion framework("03.70.01");
  return std::make_unique<CMVZApplication>(&framework);
}

// Each token between two "&" as the agent statements carry it.
std::string substituted(const CMApplication& application, const std::string& token) {
  // The angle brackets mark where the replaced text begins and ends: APP is sent as "<&APP&>" and
  // comes back as "<VOR>", which shows that both ampersands went and nothing around them did.
  return application.transformSQL(("<&" + token + "&>").c_str());
}

TEST(VZApplication, VersionWindowOfTheFramework) {
  struct Case {
    std::optional<std::string> version;
    bool accepted;
  };
  const Case cases[] = {
      {"03.00.00", true},   {"03.70.01", true},    {"03.99.99", true},        {"02.99.99", false},
      {"04.00.00", false},  {"03.99.99.1", false}, {"03", false},             {"", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version.value_or("<none>"));
    // A new sink for each case, so the counts below are those of one call of the entry.
    zebtest::CapturingTraceSink trace;
    FrameworkVersion host(c.version);
    // Declared after the host and so destroyed before it at the end of each pass. That destruction
    // also clears the current configuration, on which the null expected in a following refused
    // case depends.
    const std::unique_ptr<CMApplication> application = define(host);
    // Compares the whole list: the entry asks exactly once, for "XN", whether it then accepts or
    // refuses.
    EXPECT_EQ(host.asked, std::vector<std::string>{"XN"});
    EXPECT_TRUE(trace.contains("VORCM000I Configuration Plug-In Starting up, Application=XN: Build date/time = "));
    // A host that reports no version is named by empty parentheses in the refusal.
    const std::string refused = "Configuration framework not at proper version (" + c.version.value_or("") +
                                ") to support Version 03.70.00 of VZ Configuration";
    const char* window = "Minimum version = '03.00.00', Maximum Version='03.99.99'";
    if (c.accepted) {
      // Must be an ASSERT: the lines after it use the pointer, and a null one would end the whole
      // test program instead of this test.
      ASSERT_NE(application, nullptr);
      EXPECT_EQ(application->getApplicationId(), 1);
      EXPECT_STREQ(application->getApplicationName(), "VZ");
      EXPECT_STREQ(application->getVersionNumber(), "03.70.00");
      EXPECT_EQ(CMVZApplication::getCurrentConfiguration(), &host);
      EXPECT_FALSE(trace.contains(window));
    } else {
      EXPECT_EQ(application, nullptr);
      EXPECT_EQ(trace.count(refused), 1) << ::testing::PrintToString(trace.texts());
      EXPECT_EQ(trace.count(window), 1);
      EXPECT_EQ(CMVZApplication::getCurrentConfiguration(), nullptr);
    }
  }
}

TEST(VZApplication, DestructorForgetsTheCurrentApplication) {
  FrameworkVersion host("03.70.01");
  std::unique_ptr<CMApplication> application = define(host);
  ASSERT_NE(application, nullptr);
  // Checked before the reset as well, so the null afterwards can come only from the destructor.
  EXPECT_EQ(CMVZApplication::getCurrentConfiguration(), &host);
  application.reset();
  EXPECT_EQ(CMVZApplication::getCurrentConfiguration(), nullptr);
}

TEST(VZApplication, AgentTokensWithTheDefaultTimeout) {
  const auto application = makeApplication();
  // Tokens are matched with their case: "app" and "timeout" are treated like an unknown token and
  // lose only their ampersands. TMOUTLN is the number of digits in TIMEOUT, 3 for 600. The two
  // defaults need VOR_AGENT_TIMEOUT_VALUE to be unset when the test runs.
  const std::pair<const char*, const char*> cases[] = {
      {"APP", "<VOR>"},
      {"GETRESOURCE", "<VORGRCAC>"},
      {"UPDATERESOURCE", "<VORURCAC>"},
      {"SYSCOMMAND", "<VORSRCA>"},
      {"CONNECTION", "<VORCONN>"},
      {"PROPERTIES", "<VORPRCA>"},
      {"REQUESTACTION", "<VORACT>"},
      {"TIMEOUT", "<600>"},
      {"TMOUTLN", "<3>"},
      {"timeout", "<timeout>"},
      {"app", "<app>"},
      {"UNKNOWN", "<UNKNOWN>"},
  };
  for (const auto& [token, expected] : cases) {
    SCOPED_TRACE(token);
    EXPECT_EQ(substituted(*application, token), expected);
  }
}

TEST(VZApplication, TimeoutSettingOfDigitsOnly) {
  struct Case {
    const char* value;
    const char* timeout;
    const char* length;
    bool said;
  };
  // The value becomes part of an agent statement, so anything but digits is refused whole and
  // never shortened to its leading digits: "60 0" gives 600, not 60. Nine digits pass and ten do
  // not, though 1234567890 would still fit a 32-bit int. Zero is accepted. TMOUTLN follows the
  // value in use, so 1200 gives 4 and a refused value gives 3.
  const Case cases[] = {
      {"1200", "1200", "4", false},
      {"123456789", "123456789", "9", false},
      {"0", "0", "1", false},
      {"1234567890", "600", "3", true},
      {"12'00", "600", "3", true},
      {"600) OR (1=1", "600", "3", true},
      {"(600", "600", "3", true},
      {"60 0", "600", "3", true},
      {"-5", "600", "3", true},
      {"abc", "600", "3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Has to come before the application is made, which is when the setting is read.
    zebtest::ScopedSetting setting("VOR_AGENT_TIMEOUT_VALUE", c.value);
    ::testing::internal::CaptureStderr();
    const auto application = makeApplication();
    // The capture ends before any token is substituted, so the message must come from making the
    // application, not from its later use.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(substituted(*application, "TIMEOUT"), std::string("<") + c.timeout + ">");
    EXPECT_EQ(substituted(*application, "TMOUTLN"), std::string("<") + c.length + ">");
    const std::string message =
        std::string("setting VOR_AGENT_TIMEOUT_VALUE=") + c.value + " not understood; using 600";
    EXPECT_EQ(said.find(message) != std::string::npos, c.said) << said;
  }
}

TEST(VZApplication, UserIdSettingIsYesIgnoringCase) {
  struct Case {
    std::optional<const char*> value;
    int flag;
    bool said;
  };
  // An unset setting and any spelling of "no" give 0 silently. "Y" and "YES " also give 0 but are
  // reported: there are no abbreviations and a trailing blank is not trimmed.
  const Case cases[] = {
      {std::nullopt, 0, false}, {"YES", 1, false}, {"yes", 1, false}, {"No", 0, false},
      {"Y", 0, true},           {"YES ", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // Declared outside the condition so that a setting, once made, lasts until the application has
    // read it; left empty for the case that needs the setting unset.
    std::optional<zebtest::ScopedSetting> setting;
    if (c.value) setting.emplace("VOR_USE_HVW_USERID_AT_HVA", *c.value);
    ::testing::internal::CaptureStderr();
    const auto application = makeApplication();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(application->useHVWUserIdAtHVA(), c.flag);
    EXPECT_EQ(said.find("setting VOR_USE_HVW_USERID_AT_HVA=") != std::string::npos, c.said) << said;
  }
}

TEST(VZApplication, LogMessagesWithTheirInserts) {
  const auto application = makeApplication();
  // Long enough to show that an insert is carried whole and not cut to a small message buffer.
  const std::string longName(2000, 'Q');
  struct Case {
    int key;
    std::vector<const char*> inserts;
    std::string expected;  // empty: nothing written
  };
  // Keys 1 to 9 have a text; 0 and 10, just outside, write nothing. An insert that is not given
  // leaves its place empty, so the text for a lone "AG1" ends in a blank. Inserts are copied as
  // they are: "50%" and "%s" must not be taken as format directives.
  const Case cases[] = {
      {1, {"CH1", "QM1"}, "VORCM001E Unable to define connection - duplicate channel CH1 on manager QM1"},
      {2, {"Q1", "QM1"}, "VORCM002E Unable to define connection - duplicate queue Q1 on manager QM1"},
      {3, {"12", "copy", "8"}, "VORCM003E Internal Error 12 - Function copy - RC 8"},
      {4, {"G1"}, "VORCM004E Auto Create function failed to find configured system group G1"},
      {5, {"QM2"}, "VORCM005E Auto Create function failed to find queue manager system QM2"},
      {6, {"RG"}, "VORCM006E Auto Create function failed to find resource group prototype RG"},
      {7, {"P1"}, "VORCM007E Auto Create function failed to find queue manager prototype P1"},
      {8, {longName.c_str()}, "VORCM008E Auto Create queue manager " + longName + " already exists"},
      {9, {"AG1", "01.00.00"}, "VORCM009E Agent AG1 is at unsupported version 01.00.00"},
      {9, {"AG1"}, "VORCM009E Agent AG1 is at unsupported version "},
      {9, {"50%", "%s"}, "VORCM009E Agent 50% is at unsupported version %s"},
      {0, {"X"}, ""},
      {10, {"X"}, ""},
  };
  CM_Log log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    zebtest::CapturingTraceSink trace;
    // The count is all that tells the method where the inserts end; with the lone "AG1" it is 1,
    // and a second entry must not be read.
    application->SendLogMessage(&log, c.key, c.inserts.data(), static_cast<int>(c.inserts.size()));
    if (c.expected.empty()) {
      EXPECT_TRUE(trace.texts().empty()) << ::testing::PrintToString(trace.texts());
    } else {
      EXPECT_EQ(trace.texts(), std::vector<std::string>{c.expected});
    }
  }
}

TEST(VZApplication, GenericTypesRefinedByTheirKind) {
  const auto application = makeApplication();
  struct Case {
    int resourceType;
    const char* attributes;
    int expected;
  };
  // The keys are 4096 plus an attribute number: 4116 is attribute 20 and 5607 is attribute 1511.
  // Only the generic types 4097 and 4098 are refined, each by its own attribute; a kind without a
  // type, such as 5, leaves the generic one. A type that is already specific stays as it is,
  // whatever the attribute says. Kinds do not follow the order of the types: 2 gives 4104 but 3
  // gives 4103. The bare key 20 lacks the 4096 and refines nothing.
  const Case cases[] = {
      {4097, "<4116;0;1;1;>", 4101}, {4097, "<4116;0;1;2;>", 4104}, {4097, "<4116;0;1;3;>", 4103},
      {4097, "<4116;0;1;6;>", 4102}, {4097, "<4116;0;1;5;>", 4097}, {4097, "", 4097},
      {4097, "<5607;0;1;1;>", 4097}, {4098, "<5607;0;1;1;>", 4105}, {4098, "<5607;0;1;2;>", 4106},
      {4098, "<5607;0;1;3;>", 4107}, {4098, "<5607;0;1;4;>", 4108}, {4098, "<5607;0;1;6;>", 4115},
      {4098, "<5607;0;1;7;>", 4109}, {4098, "<5607;0;1;8;>", 4112}, {4098, "<5607;0;1;9;>", 4111},
      {4098, "<5607;0;1;5;>", 4098}, {4098, "<20;0;1;1;>", 4098},   {4101, "<4116;0;1;3;>", 4101},
      {4105, "<5607;0;1;7;>", 4105}, {1, "<4116;0;1;1;>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.resourceType) + " " + c.attributes);
    const CMAttributeSet attributes(c.attributes, 1);
    EXPECT_EQ(application->determineResourceTypeFromAttributes(CMResourceType(c.resourceType), attributes).getType(),
              c.expected);
  }
}

TEST(VZApplication, DisplayIdsOfTheObjectTypes) {
  const auto application = makeApplication();
  struct Case {
    int objectType;
    int resourceType;
    int id;
  };
  // An id of 0 means there is none for that pair. For object type 2 the resource type makes no
  // difference, while 64 has an id with 4096 only. The last case lies outside the application's
  // own range: 0x420000 + 6400 is 0x421900.
  const Case cases[] = {
      {2, 4096, 0x841A2C},  {2, 4101, 0x841A2C},  {10, 4096, 0x841A40}, {4, 4101, 0x841A2D},
      {12, 4101, 0x841A41}, {4, 4109, 0},         {12, 4109, 0},        {4, 4097, 0},
      {4, 4098, 0},         {4, 4115, 0x841A55},  {12, 4119, 0x841A5E}, {7, 4113, 0x841A3B},
      {7, 4114, 0x841A3D},  {15, 4113, 0x841A54}, {15, 4114, 0},        {64, 4096, 0x841A3C},
      {64, 4097, 0},        {34, 4096, 0},        {4, 4120, 0},         {1, 0, 0x420000 + 6400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.objectType) + "/" + std::to_string(c.resourceType));
    EXPECT_EQ(application->getResidForObjectType(CMObjectType(c.objectType), CMResourceType(c.resourceType)), c.id);
  }
}

TEST(VZApplication, SecurityNamesWithoutAParent) {
  const auto application = makeApplication();
  struct Case {
    int objectType;
    int resourceType;
    const char* name;
    const char* expected;
  };
  // With a null parent, the names that begin with their parent's part keep the dot and start with
  // it, as ".QUEUE.A" does. Prototypes (object types 10, 12 and 15) need no parent and are
  // complete. The last two names carry no "VZ." prefix.
  const Case cases[] = {
      {2, 4096, "QM1", "VZ.QMGR.HOST.QM1"},
      {10, 4096, "P", "VZ.PROTO.QMGR.P"},
      {4, 4101, "A", ".QUEUE.A"},
      {12, 4105, "P", "VZ.PROTO.CHANNEL.P"},
      {12, 4110, "S", "VZ.PROTO.STGCLASS.S"},
      {12, 4119, "S", "VZ.PROTO.SERVICE.S"},
      {7, 4113, "C", "VZ.CLUSTER.C"},
      {15, 4113, "C", "VZ.PROTO.CLUSTER.C"},
      {7, 4114, "Q", ".CLUSQUEUE.Q"},
      {15, 4114, "Q", "VZ.PROTO.CLUSQUEUE.Q"},
      {33, 4096, "S", "ADMIN.SCHEDUPT.S"},
      {1, 0, "G", "CSG.G"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string out;
    application->getSecurityName(out, c.name, CMObjectType(c.objectType), CMResourceType(c.resourceType), nullptr);
    EXPECT_EQ(out, c.expected);
  }
}

// The framework asks the application, through its own slot, for the attribute and
// resource type of a keyword it reads; the command vocabulary answers.
TEST(VZApplication, AttributeForNameFromTheCommandVocabulary) {
  const auto made = makeApplication();
  const CMApplication& application = *made;
  struct Case {
    const char* keyword;
    int resourceType;
    int objectType;
    int number;
    int named;
  };
  // A returned number of 0 means the keyword is unknown, and case counts: "chltype" is not found.
  // The last column is the resource type the keyword implies, without its 4096: CHLTYPE gives 2
  // for 4098, and TYPE gives 18 for 4114. It is -1 for a known keyword such as MAXDEPTH too, so
  // only the number tells whether the keyword was found.
  const Case cases[] = {
      {"CHLTYPE", 0, 4, 1511, 2},       {"CHLTYPE", 4096 + 9, 4, 1511, -1}, {"TYPE", 0, 7, 20, 18},
      {"QMNAME", 0, 2, 2015, 0},        {"MAXDEPTH", 0, 4, 15, -1},         {"NOKEYWORD", 0, 64, 0, 0},
      {"chltype", 0, 4, 0, -1},         {"UPDTYPE", 0, 4, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + "/" + std::to_string(c.resourceType));
    // Input and output in one: it carries the resource type in and is overwritten with the one the
    // keyword names, so each case needs its own.
    int named = c.resourceType;
    EXPECT_EQ(application.getAttributeForName(c.keyword, &named, CMObjectType(c.objectType)), c.number);
    EXPECT_EQ(named, c.named);
  }
  // The holder may be null when the caller wants only the number.
  EXPECT_EQ(application.getAttributeForName("DESCR", nullptr, CMObjectType(4)), 2014);
}

// The tables show an attribute through its application: the application's own attributes
// by their command keyword and value text, never under the framework attribute of the
// same number (11 is the framework's host name, 15 its duplicate-name check).
TEST(VZApplication, OwnAttributesShownByTheirKeywordsNotTheFrameworksNames) {
  const auto made = makeApplication();
  const CMApplication& application = *made;
  struct Case {
    short number;
    short applicationId;
    const char* value;
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {15, 1, "50", "MAXDEPTH", "50 "},
      {11, 1, "256", "MAXHANDS", "256 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.applicationId) + "/" + std::to_string(c.number));
    CMAttribute attribute(CMAttributeKey(c.number, c.applicationId));
    attribute.setValue(c.value);
    // Filled beforehand, so a call that leaves a buffer untouched fails the comparison.
    char name[65] = "stale";
    char value[65] = "stale";
    int nameId = -1;
    int valueId = -1;
    application.getCharAttribute(attribute, name, sizeof name, value, sizeof value, &nameId, &valueId, 0);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(value, c.shown);
    // Without the id holders the same texts.
    application.getCharAttribute(attribute, name, sizeof name, value, sizeof value, nullptr, nullptr, 0);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(value, c.shown);
  }
}

TEST(VZApplication, CommandTextOfAnObject) {
  const auto made = makeApplication();
  const CMApplication& application = *made;
  // The values are codes that the text turns into words: "1" for attribute 5 becomes DEFPSIST( YES
  // ), and "0" for attribute 8 becomes the keyword NOHARDENBO. The text has its own order of
  // keywords, not that of this set.
  const CMAttributeSet queue = zebtest::bareSet({{2013, {"Payroll input"}}, {15, {"5000"}}, {5, {"1"}}, {8, {"0"}}});
  // The caller owns the string returned. The third argument chooses the command, 1 for DEFINE and
  // 3 for DELETE; the latter adds PURGE and still lists the attributes.
  const std::unique_ptr<std::string> define(
      application.CMAttributeSetToVZSC(CMResourceType(1, 5), "PAY.IN", 1, queue));
  ASSERT_NE(define, nullptr);
  EXPECT_EQ(*define, "DEFINE QLOCAL  ('PAY.IN') DEFPSIST( YES ) DESCR('Payroll input') MAXDEPTH( 5000 )  NOHARDENBO ");
  const std::unique_ptr<std::string> remove(
      application.CMAttributeSetToVZSC(CMResourceType(1, 5), "PAY.IN", 3, queue));
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(*remove,
            "DELETE QLOCAL  ('PAY.IN') PURGE DEFPSIST( YES ) DESCR('Payroll input') MAXDEPTH( 5000 )  NOHARDENBO ");
  const CMAttributeSet channel = zebtest::bareSet({{3506, {"host(1414)"}}, {1501, {"2"}}, {3505, {"QM2"}}});
  // The set holds no channel type: CHLTYPE(SDR) comes from the resource type, 9 of application 1,
  // which is 4105.
  const std::unique_ptr<std::string> sender(
      application.CMAttributeSetToVZSC(CMResourceType(1, 9), "TO.QM2", 1, channel));
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(*sender, "DEFINE CHANNEL ('TO.QM2') CHLTYPE(SDR) CONNAME('host(1414)') TRPTYPE( TCP ) XMITQ('QM2') ");
  // Type 17 has no command of its own. The result is then an empty string, not a null pointer, so
  // callers can use it without a check for this case.
  const std::unique_ptr<std::string> cluster(
      application.CMAttributeSetToVZSC(CMResourceType(1, 17), "C1", 1, queue));
  ASSERT_NE(cluster, nullptr);
  EXPECT_EQ(*cluster, "");
}

TEST(VZApplication, QueueManagerCommentBlock) {
  const auto made = makeApplication();
  const CMApplication& application = *made;
  // The blanks after the name are dropped. Each line starts with "*", so the block is a comment
  // among commands, and an empty line closes it.
  const std::unique_ptr<std::string> block(
      application.CMQmgrSetToVZSC("QM1  ", zebtest::bareSet({{47, {"1"}}, {2014, {"Main"}}, {2025, {"XQ"}}})));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(*block,
            "*QMGR NAME:QM1\n*          DESCR('Main') \n*          DEFXMITQ('XQ') \n*          AUTHOREV( ENABLED ) "
            "\n\n");
}

// A name or value a command cannot carry gives an empty text, and the trace says which
// object lost its command.
TEST(VZApplication, RefusedCommandTextIsEmptyAndTraced) {
  const auto made = makeApplication();
  const CMApplication& application = *made;
  zebtest::CapturingTraceSink trace;
  // The line break in the description would begin a second command. The whole text is given up,
  // including the MAXDEPTH that could have been written.
  const std::unique_ptr<std::string> queue(application.CMAttributeSetToVZSC(
      CMResourceType(1, 5), "PAY.IN", 1, zebtest::bareSet({{2013, {"a\nDEFINE QLOCAL('X')"}}, {15, {"5"}}})));
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(*queue, "");
  const std::unique_ptr<std::string> manager(
      application.CMQmgrSetToVZSC("QM1\nDELETE QLOCAL('X')", zebtest::bareSet({{11, {"5"}}})));
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(*manager, "");
  // Comparing the whole list shows one message for each refusal, in order. The line break in the
  // manager's name appears as "?", which keeps its message on one line; for the queue only the
  // name is shown, not the value that caused the refusal.
  EXPECT_EQ(trace.texts(),
            (std::vector<std::string>{
                "Command text for PAY.IN not written: its name or a value holds a control character",
                "Command text for QM1?DELETE QLOCAL('X') not written: its name or a value holds a control character"}));
}

}  // namespace vz_application_test
