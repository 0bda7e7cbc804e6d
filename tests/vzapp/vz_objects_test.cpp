// The objects of a queue manager that carry no messages: namelists, processes, storage
// classes, listeners, services, authentication information and coupling-facility
// structures. Their own defaults, whether the real object can exist at the queue
// manager's platform and level, which attributes it carries and takes, the padded names
// of a mainframe namelist, the application type a process resolves to, the transport a
// listener update always carries, the hidden directory password, and each class's
// validation checks.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/def_error.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/objects/queue_manager.h"
#include "vzapp/objects/vz_objects.h"

namespace vz_objects_test {

// Application 1 is fixed here, so fixture texts built from app() carry keys of the plug-in's own
// application. The results are plain text and can be joined with + to give one object several
// attributes. A key of another application has to come from attribute().
std::string app(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}

// Builds a single attribute for tests that hand one straight to a method. Passing 2 as the
// application gives the same number under a foreign key, which the tests use to see whether a rule
// looks at the whole key or at the number alone.
CMAttribute attribute(int number, const std::string& value, short application = 1) {
  CMAttribute made(static_cast<short>(number), application);
  made.setValue(value);
  return made;
}

// Keeps "no value" apart from "empty value": a count of zero gives "(none)", while an attribute
// holding empty text gives "". The tables below depend on that difference, for instance 2053
// expecting "" and 2048 expecting "(none)". Only the first value is read.
std::string valueOf(const CMAttribute& attribute) {
  if (attribute.getCount() == 0) return "(none)";
  std::string value;
  attribute.getValue(value, 0);
  return value;
}

// Types and attribute keys share one scheme, 4096 times the application plus the number. 4099 is
// therefore number 3 of application 1, and 4096 + 72 further down is attribute 72 of application
// 1.
constexpr int kProcessType = 4099;
constexpr int kNamelistType = 4100;
constexpr int kLocalType = 4101;
constexpr int kRemoteType = 4102;
constexpr int kAliasType = 4103;
constexpr int kModelType = 4104;
constexpr int kStorageClassType = 4110;
constexpr int kAuthInfoType = 4116;
constexpr int kCFStructType = 4117;
constexpr int kListenerType = 4118;
constexpr int kServiceType = 4119;

// The name attribute of each class.
int nameNumberOf(int type) {
  // object() and the validation loop ask here which attribute holds the name. The four queue
  // types, 4101 to 4104, take the default branch. A class added to these tests without its own
  // case would silently be named under 2016 as well.
  switch (type) {
    case kProcessType:
      return 2012;
    case kNamelistType:
      return 4095;
    case kStorageClassType:
      return 4079;
    case kAuthInfoType:
      return 2045;
    case kCFStructType:
      return 2039;
    case kListenerType:
      return 3554;
    case kServiceType:
      return 2077;
    default:
      return 2016;  // QUEUE
  }
}

constexpr int kUnknown = 0;  // no level reported: every bit
// system() leaves attribute 32 out altogether for this value instead of storing a 0, just as it
// leaves out 2814 for kUnknown.
constexpr int kNoPlatform = 0;

// The severity handed to validate. With 0 the checks that depend on other objects report too, such
// as whether a queue names a process. With kSeverityDefault those stay silent, as the paired
// NOBODY and NAMED rows of the validation table show.
const CMDefError::_Severity kOthersToo = static_cast<CMDefError::_Severity>(0);
const CMDefError::_Severity kOwnOnly = CMDefError::kSeverityDefault;

// What a real object's password looks like when it is read back: exactly 32 asterisks. This is not
// the display mask, which has eight. The comparison test uses 31 asterisks to show that the length
// matters.
const std::string kHidden(32, '*');

// Fixture shared by all tests here. A test first makes a queue manager with system(), then puts
// objects beneath it with object(), because platform and level are taken from the parent. Defaults
// are read back as text through defaultOf(), so that tables can compare plain strings.
class Objects : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  // A queue manager of the platform (0: none known) and level (0: none reported).
  CMQueueManager& system(int platformCode, int levelBits, const std::string& more = "") {
    // The name takes its number from nextId(), so one test can create many queue managers. The
    // level is written in decimal: 0x1200 becomes the text 4608. With platform 3 and level 0 the
    // text holds just the name and attribute 32.
    return queueManager(
        app(2015, "QM" + std::to_string(nextId())) +
        (platformCode != kNoPlatform ? app(32, std::to_string(platformCode)) : std::string()) +
        (levelBits != kUnknown ? app(2814, std::to_string(levelBits)) : std::string()) + more);
  }
  CMVZResource& object(int type, const std::string& text, CMConfigItem& parent) {
    // The object is named OBJ under its class's own name attribute, followed by the caller's text.
    // The cast is to a reference, so an item of some other class throws std::bad_cast and fails
    // the test at once instead of passing a null pointer on. Tests that need another name call
    // resource() directly.
    return dynamic_cast<CMVZResource&>(
        resource(type, app(nameNumberOf(type), "OBJ") + text, parent));
  }
  static std::string defaultOf(const CMConfigItem& item, int number, short application = 1) {
    // The attribute goes in with a key but no value. If the item has no default for that key it
    // stays without one, and valueOf turns that into "(none)".
    CMAttribute value{CMAttributeKey(static_cast<short>(number), application)};
    item.getDefaultAttribute(value);
    return valueOf(value);
  }
};

// ---- Defaults ----

// The middleware's own defaults beneath the default object, by platform and level.
TEST_F(Objects, NamelistAndProcessDefaultsByPlatformAndLevel) {
  // Each profile is one column of the table below: values[p] of a row belongs to profiles[p].
  struct Profile {
    int platform;
    int level;
  };
  const Profile profiles[] = {
      {1, 0x200},       // 0: the mainframe platform with namelist types
      {1, 0x1},         // 1: the mainframe platform without
      {1, kUnknown},    // 2: an unknown level has every bit
      {13, 0x1000},     // 3
      {996, 0x1000},    // 4
      {997, kUnknown},  // 5: a refinement of Unix: no row of its own
      {5, 0x1000},      // 6: no row either
      {3, 0x200},       // 7
  };
  // Adding a profile means a new column in each row and a new bound in the array and the loop. A
  // column left out would be a null pointer and not the text "(none)", and comparing a string with
  // it is undefined.
  struct Row {
    int type;
    int number;
    const char* values[8];
  };
  const char* const none = "(none)";
  // The expected text for attribute 2813 on all profiles but number 3. Platform 13 expects the
  // same text with its first part in capitals, which is why that column is spelled out in the
  // rows.
  const char* const grant = "vzm,G,917520";
  // Attribute 72 needs platform 1 and bit 0x200 together. Profile 0 has both, profile 2 counts as
  // having the bit because its level is unknown, and profile 7 has the bit on platform 3 and gets
  // nothing. For APPLTYPE, platforms 997 and 5 keep the marker 65535, since neither has a row of
  // its own.
  const Row rows[] = {
      {kNamelistType, 2799, {"3", "3", "3", "3", "3", "3", "3", "3"}},  // VALRESPRP
      {kNamelistType, 2793, {"3", "3", "3", "3", "3", "3", "3", "3"}},  // VALNMQNAM
      {kNamelistType, 2813, {grant, grant, grant, "VZM,G,917520", grant, grant, grant, grant}},
      {kNamelistType, 72, {"0", none, "0", none, none, none, none, none}},      // NLTYPE
      {kNamelistType, 2792, {none, none, none, none, none, none, none, none}},  // a process switch
      {kProcessType, 2799, {"3", "3", "3", "3", "3", "3", "3", "3"}},
      {kProcessType, 2792, {"3", "3", "3", "3", "3", "3", "3", "3"}},  // VALPRQREF
      {kProcessType, 2813, {grant, grant, grant, "VZM,G,917520", grant, grant, grant, grant}},
      {kProcessType, 1, {"1", "1", "1", "13", "11", "65535", "65535", "6"}},  // APPLTYPE
      {kProcessType, 72, {none, none, none, none, none, none, none, none}},
      {kProcessType, 2013, {none, none, none, none, none, none, none, none}},
      {kStorageClassType, 2799, {"3", "3", "3", "3", "3", "3", "3", "3"}},
      {kStorageClassType, 2813, {none, none, none, none, none, none, none, none}},
  };
  for (int p = 0; p < 8; ++p) {
    SCOPED_TRACE(testing::Message()
                 << "platform " << profiles[p].platform << " level " << profiles[p].level);
    CMQueueManager& qm = system(profiles[p].platform, profiles[p].level);
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << row.type << " " << row.number);
      // The object carries nothing but its name, so the value read is the class's default and not
      // something set on the object.
      CMVZResource& item = object(row.type, "", qm);
      EXPECT_EQ(defaultOf(item, row.number), row.values[p]);
      EXPECT_EQ(defaultOf(item, row.number, 2), none) << "another application's key";
    }
  }
}

TEST_F(Objects, ListenerServiceAuthInfoAndStructureDefaults) {
  struct Row {
    int type;
    int number;
    const char* value;
  };
  const char* const none = "(none)";
  // CONTROL has a different number in each class: 1601 on a listener and 139 on a service. Each
  // class is also asked for the other's number and must answer with nothing. The password, 2048,
  // has no default at all, whereas 2053 has one that reads as empty text.
  const Row rows[] = {
      {kListenerType, 2799, "3"},  {kListenerType, 1501, "2"},  {kListenerType, 1601, "2"},
      {kListenerType, 1513, "0"},  {kListenerType, 1518, "0"},  {kListenerType, 1519, "0"},
      {kListenerType, 1520, "0"},  {kListenerType, 1521, "0"},  {kListenerType, 1522, "0"},
      {kListenerType, 1602, "0"},  {kListenerType, 3504, none},  // TPNAME
      {kListenerType, 139, none},                                // the service's CONTROL
      {kServiceType, 2799, "3"},   {kServiceType, 121, "0"},    {kServiceType, 139, "2"},
      {kServiceType, 1601, none},  {kAuthInfoType, 2799, "3"},  {kAuthInfoType, 66, "1"},
      {kAuthInfoType, 2053, ""},  // one blank, which a value keeps as empty text
      {kAuthInfoType, 2048, none}, {kCFStructType, 2799, "3"},  {kCFStructType, 2053, none},
  };
  // The table has a single value column because these defaults must come out the same on platforms
  // 1 and 11. A default that starts to depend on the platform needs a column per profile, as in
  // the test above.
  for (const int profile : {1, 11}) {
    CMQueueManager& qm = system(profile, 0x1200);
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << profile << " " << row.type << " " << row.number);
      CMVZResource& item = object(row.type, "", qm);
      EXPECT_EQ(defaultOf(item, row.number), row.value);
      EXPECT_EQ(defaultOf(item, row.number, 2), none);
    }
  }
}

// An APPLTYPE left to the platform never reaches a caller as 65535.
TEST_F(Objects, APlatformDependentApplicationTypeResolves) {
  struct Case {
    int platform;
    const char* stored;
    const char* resolved;
  };
  // The marker 65535 is replaced according to the platform: 997, 993 and 999 give 6, 996 gives 11.
  // A platform without a mapping, or none reported, gives 0. The last row stores 4 and gets 4
  // back, so a real value is left alone.
  const Case cases[] = {
      {997, "65535", "6"},         {993, "65535", "6"}, {999, "65535", "6"}, {996, "65535", "11"},
      {1, "65535", "1"},           {2, "65535", "4"},   {13, "65535", "13"}, {5, "65535", "0"},
      {kNoPlatform, "65535", "0"}, {997, "4", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.platform << " " << c.stored);
    CMVZResource& process = object(kProcessType, app(1, c.stored), system(c.platform, 0x1000));
    CMAttributeSet resolved;
    process.getResolvedAttributes(resolved, nullptr, CMAttributeKey());
    const CMAttribute* type = resolved.findAttrKey(CMAttributeKey(1, 1));
    // The assertion stops the test here, because the next line dereferences the pointer and a
    // missing key comes back as null.
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(valueOf(*type), c.resolved);
  }
  // On a refinement of Unix the default stays the marker; only the resolved value maps.
  CMVZResource& bare = object(kProcessType, "", system(997, 0x1000));
  EXPECT_EQ(defaultOf(bare, 1), "65535");
  CMAttributeSet resolved;
  // This process stores no APPLTYPE of its own. The default can be read through
  // getDefaultAttribute, yet the resolved set has no entry for it, so code reading that set has to
  // expect a null result.
  bare.getResolvedAttributes(resolved, nullptr, CMAttributeKey());
  EXPECT_EQ(resolved.findAttrKey(CMAttributeKey(1, 1)), nullptr)
      << "a default is no resolved value";
}

// ---- The real object ----

TEST_F(Objects, WhereTheRealObjectCanExist) {
  // A code of 0 means the real object can exist; any other value is the reason it cannot.
  struct Case {
    int type;
    int platform;
    int level;
    unsigned code;
  };
  // An unknown level is not treated alike by all classes. Processes, and storage classes on
  // platform 1, accept it; listeners, services and namelists off the mainframe refuse it. The
  // boundaries are tested from both sides: a namelist on platform 3 fails at 0x1F and passes at
  // 0x20, a listener fails at 0xFFF and passes at 0x1000. Authentication information and
  // structures are not refused here even where validation reports them.
  const Case cases[] = {
      {kNamelistType, 1, kUnknown, 0},
      {kNamelistType, 1, 0x1, 0},
      {kNamelistType, 3, kUnknown, 0x841804},
      {kNamelistType, 3, 0x1F, 0x841804},
      {kNamelistType, 3, 0x20, 0},
      {kNamelistType, kNoPlatform, 0x1F, 0x841804},
      {kProcessType, 3, kUnknown, 0},
      {kProcessType, 3, 0x10, 0x841810},
      {kProcessType, 1, 0xFFEF, 0},
      {kStorageClassType, 1, 0x1, 0},
      {kStorageClassType, 1, kUnknown, 0},
      {kStorageClassType, 1, 0x8, 0x841805},
      {kStorageClassType, 1, 0xC, 0x841805},
      {kStorageClassType, 3, 0x1, 0x841805},
      {kStorageClassType, kNoPlatform, 0x1, 0x841805},
      {kListenerType, 11, kUnknown, 0x84184E},
      {kListenerType, 11, 0xFFF, 0x84184E},
      {kListenerType, 11, 0x1000, 0},
      {kServiceType, 3, kUnknown, 0x841850},
      {kServiceType, 3, 0xFFF, 0x841850},
      {kServiceType, 3, 0x1000, 0},
      {kAuthInfoType, 3, 0x1, 0},
      {kCFStructType, 11, 0x1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.type << " platform " << c.platform << " level " << c.level);
    EXPECT_EQ(object(c.type, "", system(c.platform, c.level)).canActualObjectExist(), c.code);
  }
}

TEST_F(Objects, AttributesTheRealObjectCarries) {
  struct Profile {
    int platform;
    int level;
  };
  // The profiles vary platform and level separately: both conditions for attribute 72 met, level
  // unknown, bit 0x200 without platform 1, platform 1 without the bit, and neither. A rule that
  // checks just one of the two conditions fails in some column.
  const Profile profiles[] = {{1, 0x200}, {1, kUnknown}, {3, 0x200}, {1, 0x1}, {3, 0x2}};
  struct Row {
    int type;
    int number;
    int exists[5];
  };
  // An unknown level counts against an attribute here. Attribute 72 is refused in the second
  // column, although the same profile does have a default for it in the defaults test. XCFMNAME
  // and XCFGNAME likewise need a reported level, so only the fourth column, 0x1 on platform 1, has
  // them.
  const Row rows[] = {
      {kNamelistType,
       72,
       {1, 0, 0, 0, 0}},  // NLTYPE: the mainframe platform at a known level with 0x200
      {kNamelistType, 4093, {1, 1, 1, 1, 1}},      // NAMES
      {kNamelistType, 2793, {0, 0, 0, 0, 0}},      // a validation switch: the base's refusal stands
      {kStorageClassType, 4075, {0, 0, 0, 1, 0}},  // XCFMNAME: a known level with 0x1
      {kStorageClassType, 4076, {0, 0, 0, 1, 0}},  // XCFGNAME
      {kStorageClassType, 4077, {1, 1, 1, 1, 1}},  // PSID
      {kProcessType, 1, {1, 1, 1, 1, 1}},
      {kProcessType, 72, {1, 1, 1, 1, 1}},  // the namelist's rule is its own
      {kAuthInfoType, 2048, {1, 1, 1, 1, 1}},
      {kCFStructType, 2799, {0, 0, 0, 0, 0}},
  };
  for (int p = 0; p < 5; ++p) {
    SCOPED_TRACE(testing::Message()
                 << "platform " << profiles[p].platform << " level " << profiles[p].level);
    CMQueueManager& qm = system(profiles[p].platform, profiles[p].level);
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << row.type << " " << row.number);
      CMVZResource& item = object(row.type, "", qm);
      // The key is passed as one number: 4096 + 72 = 4168 is attribute 72 of application 1, and 2
      // * 4096 + 72 = 8264 the same number in application 2. Both get the same answer, unlike the
      // default lookup, which tells applications apart.
      EXPECT_EQ(item.canExistInActual(4096 + row.number), row.exists[p]);
      EXPECT_EQ(item.canExistInActual(2 * 4096 + row.number), row.exists[p])
          << "by the number alone";
    }
  }
}

// The transport settings of a real listener follow its TRPTYPE (TCP by default) and the
// platform.
TEST_F(Objects, TheListenersTransportTable) {
  struct Profile {
    int platform;
    const char* transport;  // "": none set
  };
  // The first and last columns must agree in each row: a listener without a TRPTYPE behaves as if
  // it held 2, the default checked above.
  const Profile profiles[] = {{11, ""}, {11, "3"}, {3, "3"}, {11, "4"},
                              {3, "4"}, {11, "1"}, {3, "1"}, {3, "2"}};
  struct Row {
    int number;
    int exists[8];
  };
  // The transport picks the group of settings and the platform then narrows it. With TRPTYPE 3,
  // platform 11 has NTBNAMES, SESSIONS, ADAPTER, COMMANDS and LOCLNAME, while platform 3 keeps
  // just the first two. With 4, SOCKET exists on both but BACKLOG only on 11. With 1, TPNAME
  // exists only on 11.
  const Row rows[] = {
      {1513, {0, 1, 1, 0, 0, 0, 0, 0}},  // NTBNAMES
      {1518, {0, 1, 1, 0, 0, 0, 0, 0}},  // SESSIONS
      {1519, {0, 1, 0, 0, 0, 0, 0, 0}},  // ADAPTER
      {1520, {0, 1, 0, 0, 0, 0, 0, 0}},  // COMMANDS
      {3521, {0, 1, 0, 0, 0, 0, 0, 0}},  // LOCLNAME
      {1521, {0, 0, 0, 1, 1, 0, 0, 0}},  // SOCKET
      {1522, {1, 0, 0, 0, 0, 0, 0, 1}},  // PORT
      {3552, {1, 0, 0, 0, 0, 0, 0, 1}},  // ADDR
      {1602, {1, 0, 0, 1, 0, 0, 0, 1}},  // BACKLOG
      {3504, {0, 0, 0, 0, 0, 1, 0, 0}},  // TPNAME
      {1601, {1, 1, 1, 1, 1, 1, 1, 1}},  // CONTROL
      {2799, {0, 0, 0, 0, 0, 0, 0, 0}},  // a validation switch
  };
  for (int p = 0; p < 8; ++p) {
    SCOPED_TRACE(testing::Message()
                 << "platform " << profiles[p].platform << " TRPTYPE " << profiles[p].transport);
    // An empty transport adds no TRPTYPE to the text, which is different from storing an empty
    // one: only a missing value lets the default apply.
    const std::string text =
        *profiles[p].transport ? app(1501, profiles[p].transport) : std::string();
    CMVZResource& listener = object(kListenerType, text, system(profiles[p].platform, 0x1000));
    for (const Row& row : rows) {
      SCOPED_TRACE(row.number);
      EXPECT_EQ(listener.canExistInActual(4096 + row.number), row.exists[p]);
    }
  }
}

TEST_F(Objects, WhatAnUpdateOfTheRealObjectMaySet) {
  struct Case {
    int type;
    int platform;
    int level;
    int number;
    int settable;
  };
  // Being carried by the real object is not enough to be settable. The names 4095, 2012 and 4079
  // are refused at levels where their objects exist. Attribute 72 follows the same platform and
  // level rule as in the test of carried attributes, so an unknown level refuses it here too.
  const Case cases[] = {
      {kNamelistType, 1, 0x200, 4095, 0},  // the name
      {kNamelistType, 1, 0x200, 72, 1},
      {kNamelistType, 1, kUnknown, 72, 0},
      {kNamelistType, 3, 0x200, 72, 0},
      {kNamelistType, 1, 0x1, 72, 0},
      {kNamelistType, 3, 0x1, 4093, 1},
      {kProcessType, 3, 0x1, 2012, 0},
      {kProcessType, 3, 0x1, 2001, 1},
      {kStorageClassType, 1, 0x1, 4079, 0},
      {kStorageClassType, 1, 0x1, 4078, 1},
      {kStorageClassType, 1, 0x1, 2027, 0},  // a date the system stamps
      {kListenerType, 11, 0x1000, 1522, 1},
      {kServiceType, 11, 0x1000, 2078, 1},
      {kAuthInfoType, 11, 0x1000, 2048, 1},
      {kCFStructType, 1, 0x1000, 2028, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.number << " platform " << c.platform);
    EXPECT_EQ(object(c.type, "", system(c.platform, c.level)).canBeSetInActual(4096 + c.number),
              c.settable);
  }
}

// ---- Namelist contents and the padded names of the mainframe ----

TEST_F(Objects, AMainframeNamelistsPaddedNamesAreNoDiscrepancyToView) {
  // The kind tells what the comparison is for: 3 is a view, where padding must not show as a
  // difference, and 2 an update, where it still counts.
  struct Case {
    int platform;
    int number;
    int kind;
    const char* defined;
    const char* actual;  // null: none
    int differs;
  };
  // For a view on platform 1, trailing blanks of each name and a last separator are ignored, so "A
  // ,B ," equals "A,B". A leading blank is part of the name. The allowance is tied to attribute
  // 4093 and platform 1, and a real object without the attribute still differs.
  const Case cases[] = {
      {1, 4093, 3, "A,B", "A       ,B       ", 0},
      {1, 4093, 3, "A,B", "A,C", 1},
      {1, 4093, 3, "A,B", "A ,B ,", 0},  // the padded list's last separator
      {1, 4093, 3, "A,B", " A,B", 1},    // leading blanks stay
      {1, 4093, 3, "A,B", nullptr, 1},
      {1, 4093, 2, "A,B", "A       ,B       ", 1},  // an update still sends the names
      {3, 4093, 3, "A,B", "A       ,B       ", 1},
      {1, 4094, 3, "A,B", "A       ,B       ", 1},  // another attribute
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.platform << " " << c.number << " kind " << c.kind << " '"
                                    << (c.actual != nullptr ? c.actual : "(none)") << "'");
    CMVZResource& namelist = object(kNamelistType, "", system(c.platform, 0x200));
    CMAttribute defined = attribute(c.number, c.defined);
    // With no actual value an empty attribute is built but not handed over. The call gets a null
    // pointer instead, so the case tests a missing attribute and not an empty one.
    const CMAttribute actual = attribute(c.number, c.actual != nullptr ? c.actual : "");
    EXPECT_EQ(namelist.shouldBeTreatedAsDiscrepancy(
                  CMAttributeKey(static_cast<short>(c.number), 1), &defined,
                  c.actual != nullptr ? &actual : nullptr, c.kind),
              c.differs);
  }
}

TEST_F(Objects, TheNamelistsContents) {
  CMQueueManager& qm = system(1, 0x200);
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  // Blanks are kept here, unlike in the padded comparison above. " CL2" comes out before "CL1"
  // because a blank sorts before the letter C, so the expected order differs from the order in the
  // text.
  const Case cases[] = {
      {app(4093, "CL1,CL2"), {"CL1", "CL2"}},
      {app(4093, "CL1,,CL2"), {"CL1", "CL2"}},  // empty pieces skipped
      {app(4093, "CL1, CL2"),
       {" CL2", "CL1"}},  // blanks kept; a cluster set holds names in byte order
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto& namelist = dynamic_cast<CMVZNameList&>(object(kNamelistType, c.text, qm));
    CMVZClusterSet contents;
    namelist.getContents(contents);
    std::vector<std::string> names;
    for (const CMCollectableString& name : contents) names.push_back(name);
    EXPECT_EQ(names, c.names);
  }
}

// ---- The process's queue searches ----

TEST_F(Objects, TheQueueSearchesOfAProcess) {
  CMQueueManager& qm = system(3, 0x1000);
  struct Case {
    int type;
    std::string text;
    int application;
    int names;
    int triggers;
  };
  // A match needs the whole name in the same case: PROCX, PRO and proc all miss PROC. Only local
  // and model queues count, and the application in the search must be the plug-in's. Attribute 24
  // must be "1" for the triggered search; "2" or no value still satisfies the plain one.
  const Case cases[] = {
      {kLocalType, app(2012, "PROC") + app(24, "1"), 1, 1, 1},
      {kModelType, app(2012, "PROC") + app(24, "1"), 1, 1, 1},
      {kLocalType, app(2012, "PROC") + app(24, "2"), 1, 1, 0},
      {kLocalType, app(2012, "PROC"), 1, 1, 0},  // TRIGGER off by default
      {kLocalType, app(2012, "PROCX") + app(24, "1"), 1, 0, 0},
      {kLocalType, app(2012, "PRO") + app(24, "1"), 1, 0, 0},
      {kLocalType, app(2012, "proc") + app(24, "1"), 1, 0, 0},
      {kRemoteType, app(2012, "PROC") + app(24, "1"), 1, 0, 0},
      {kAliasType, app(2012, "PROC") + app(24, "1"), 1, 0, 0},
      {kLocalType, app(2012, "PROC") + app(24, "1"), 2, 0, 0},
      {kProcessType, "", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.text << " " << c.application);
    CMVZResource& item = object(c.type, c.text, qm);
    // The found pointer starts as null so that a miss can be told from a hit. The second search
    // below gets its own structure, otherwise a queue found by the first would still be there when
    // the triggered search finds nothing.
    CMVZProcess::QueueSearch named{"PROC", c.application, nullptr};
    EXPECT_EQ(CMVZProcess::findQueueReferencingProcess(&item, &named), c.names);
    EXPECT_EQ(named.found, c.names ? &item : nullptr);
    CMVZProcess::QueueSearch triggered{"PROC", c.application, nullptr};
    EXPECT_EQ(CMVZProcess::findQueueReferencingTriggeredProcess(&item, &triggered), c.triggers);
    EXPECT_EQ(triggered.found, c.triggers ? &item : nullptr);
  }
}

// ---- The listener's transport in updates ----

// A create or replace of the real listener carries its TRPTYPE even when only another
// attribute changed; other kinds of update are left as they are.
TEST_F(Objects, CreateAndReplaceAlwaysSendTheTransport) {
  CMQueueManager& qm = system(11, 0x1000);
  // own is what the object stores, changes is the set handed to preUpdate, and expected is that
  // set afterwards, since preUpdate edits it in place.
  struct Case {
    const char* name;
    int type;
    std::string own;
    int kind;
    std::string changes;
    std::string expected;
  };
  // In the first row the listener stores TRPTYPE 3 and only SESSIONS changes to 4, so 1501 = 3 is
  // added to the set. Kinds 2 and 10 add it, 1 and 6 do not. A TRPTYPE already among the changes
  // wins over the stored one, and one that exists only as a default is not added.
  const Case cases[] = {
      {"update of the real listener", kListenerType, app(1501, "3"), 2, app(1518, "4"),
       app(1518, "4") + app(1501, "3")},
      {"scheduled update", kListenerType, app(1501, "3"), 10, app(1518, "4"),
       app(1518, "4") + app(1501, "3")},
      {"a changed transport stands", kListenerType, app(1501, "3"), 2,
       app(1501, "2") + app(1522, "1414"), app(1501, "2") + app(1522, "1414")},
      {"the definition updated", kListenerType, app(1501, "3"), 1, app(1518, "4"), app(1518, "4")},
      {"deleted", kListenerType, app(1501, "3"), 6, "", ""},
      {"only a default transport", kListenerType, "", 2, app(1522, "1414"), app(1522, "1414")},
      {"a service", kServiceType, app(1501, "2"), 2, app(2078, "x"),
       app(2078, "x") + app(1501, "2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMVZResource& item = object(c.type, c.own, qm);
    CMAttributeSet changes(c.changes.c_str(), 1);
    // preUpdate is called directly on the concrete class, so the set shows what this one step
    // adds. The next test runs the same rule through updateResource.
    if (c.type == kListenerType) {
      dynamic_cast<CMVZListener&>(item).preUpdate(c.kind, changes);
    } else {
      dynamic_cast<CMVZService&>(item).preUpdate(c.kind, changes);
    }
    // The expected text is read into a set and written out again, so both sides pass through the
    // same formatting and the result does not hang on how the case spells it.
    const CMAttributeSet expected(c.expected.c_str(), 1);
    EXPECT_EQ(changes.entries(), expected.entries());
    EXPECT_EQ(zebtest::attributeText(changes), zebtest::attributeText(expected));
  }
}

// Through the framework's update of the real listener: only SESSIONS differs from the
// real listener, and the request sent carries the transport with it.
TEST_F(Objects, AnUpdateOfTheRealListenerSendsItsTransport) {
  CMQueueManager& qm = system(11, 0x1000);
  CMVZResource& listener = object(kListenerType, app(1501, "3") + app(1518, "4"), qm);
  // Plays the real listener. It repeats TRPTYPE 3, and its values for 1601, 1513, 1519 and 1520
  // equal the listener's defaults, which leaves SESSIONS, 4 defined against 2 here, as the one
  // difference. It is created without a parent, so the unique_ptr owns it.
  std::unique_ptr<CMConfigItem> real(
      application.createNewItem(&ports, nullptr, CMObjectType(CMObjectType::kResource),
                                CMResourceType(kListenerType), CMConfigHandle(),
                                (app(3554, "OBJ") + app(1501, "3") + app(1518, "2") +
                                 app(1601, "2") + app(1513, "0") + app(1519, "0") + app(1520, "0"))
                                    .c_str(),
                                nullptr, 0, 1));
  ASSERT_NE(real, nullptr);
  CMDefErrorSet errors;
  EXPECT_EQ(listener.updateResource(errors, 2, real.get(), nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(errors.entries(), 0u);
  // One set with one request is expected. The sizes are asserted before the text is read, because
  // indexing an empty vector is undefined.
  ASSERT_EQ(actuals.executedSets().size(), 1u);
  ASSERT_EQ(actuals.executedSets()[0].size(), 1u);
  const CMAttributeSet sent(actuals.executedSets()[0][0].attributeText.c_str(), 1);
  // Two entries prove both halves of the rule: the changed SESSIONS and the added TRPTYPE are
  // there, and none of the unchanged attributes went along.
  EXPECT_EQ(sent.entries(), 2u) << actuals.executedSets()[0][0].attributeText;
  ASSERT_NE(sent.findAttrKey(CMAttributeKey(1501, 1)), nullptr);
  EXPECT_EQ(valueOf(*sent.findAttrKey(CMAttributeKey(1501, 1))), "3");
  ASSERT_NE(sent.findAttrKey(CMAttributeKey(1518, 1)), nullptr);
  EXPECT_EQ(valueOf(*sent.findAttrKey(CMAttributeKey(1518, 1))), "4");
}

// ---- The directory password ----

TEST_F(Objects, TheHiddenDirectoryPassword) {
  CMVZResource& info = object(kAuthInfoType, "", system(11, 0x1200));
  struct Case {
    int number;
    short application;
    int kind;
    const char* defined;
    std::string actual;
    int differs;
  };
  // Against the 32 asterisks, kinds 1 and 3 report no difference, since the real password cannot
  // be compared. An update, kind 2, with a password defined does report one, so the password is
  // sent. With an empty definition kinds 2 and 10 report nothing, but kind 6 does. The last three
  // rows show that the exception belongs to number 2048 of application 1 alone.
  const Case cases[] = {
      {2048, 1, 1, "s3cret", kHidden, 0},
      {2048, 1, 3, "s3cret", kHidden, 0},
      {2048, 1, 9, "", kHidden, 0},
      {2048, 1, 1, "s3cret", std::string(31, '*'), 1},
      {2048, 1, 3, "s3cret", "other", 1},
      {2048, 1, 2, "", "other", 0},  // an empty definition changes nothing
      {2048, 1, 10, "", kHidden, 0},
      {2048, 1, 2, "s3cret", kHidden, 1},
      {2048, 1, 6, "", "other", 1},
      {2047, 1, 3, "user", kHidden, 1},  // LDAPUSER: any difference counts
      {2053, 1, 3, "a", "b", 1},
      {2048, 2, 3, "s3cret", kHidden, 1},  // another application's number
  };
  // The trace has to be on while the comparisons run, because the checks after the loop look at
  // what they wrote. Both objects therefore live until the end of the test.
  zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "VORCRES=0x10");
  zebtest::CapturingTraceSink sink;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number << " kind " << c.kind << " '" << c.defined << "' '"
                                    << c.actual << "'");
    CMAttribute defined = attribute(c.number, c.defined, c.application);
    const CMAttribute actual = attribute(c.number, c.actual, c.application);
    EXPECT_EQ(
        info.shouldBeTreatedAsDiscrepancy(
            CMAttributeKey(static_cast<short>(c.number), c.application), &defined, &actual, c.kind),
        c.differs);
  }
  // Both sides are traced as eight asterisks whatever they hold, and only an empty value shows as
  // empty. The checks below cover the whole loop, so a real value such as "other", which is not
  // the hidden text, must not appear either.
  EXPECT_TRUE(sink.contains("Defined='********', Actual='********'"));
  EXPECT_TRUE(sink.contains("Defined='', Actual='********'"));
  EXPECT_FALSE(sink.contains("s3cret"));
  EXPECT_FALSE(sink.contains("other"));
}

// LDAPPWD never shows: not in display text, not in a message insert, not in a command
// script.
TEST_F(Objects, TheDirectoryPasswordIsMaskedAndNeverExported) {
  CMVZResource& info = object(kAuthInfoType, "", system(11, 0x1200));
  char name[64];
  char value[64];
  info.getCharAttribute(attribute(2048, "s3cret"), name, sizeof name, value, sizeof value, nullptr,
                        nullptr);
  EXPECT_STREQ(name, "LDAPPWD");
  // The six characters of the password come out as eight asterisks, so the display does not give
  // away its length.
  EXPECT_STREQ(value, "********");

  // One character too long: the rule book's refusal names the attribute, not its value.
  CMAttributeSet set(app(2048, std::string(33, 's')).c_str(), 1);
  CMDefErrorSet errors;
  info.validateAttributes(errors, &set);
  ASSERT_EQ(errors.entries(), 1u);
  EXPECT_EQ(dynamic_cast<const CMDefError&>(*errors.at(0)).getErrorType(), 0x841947u);
  // The message insert has the form name;value. The value part is masked before it reaches the
  // error, so whoever prints the error cannot reveal the password.
  EXPECT_EQ(std::string(*errors.at(0)->getSubText()), "LDAPPWD;********");

  struct Case {
    int number;
    short application;
    int kind;
    int exported;
  };
  // Kind 1 leaves passwords out and kind 0 keeps them. The value is the same in each row, so the
  // answer has to come from the key and the kind.
  const Case cases[] = {
      {2048, 1, 1, 0},  // a command script
      {3518, 1, 1, 0},  // PASSWORD of a channel
      {2048, 1, 0, 1},  // a full export keeps the configuration as it is
      {2047, 1, 1, 1},  // LDAPUSER
      {2048, 2, 1, 1},  // another application's number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number << " kind " << c.kind);
    EXPECT_EQ(application.belongsInExport(attribute(c.number, "s3cret", c.application), c.kind),
              c.exported);
  }
}

// ---- Validation ----

struct Expected {
  unsigned code;
  // When this is 0 the test also requires the error's attribute set to be empty, so an error that
  // unexpectedly names an attribute fails.
  int named = 0;  // the attribute the error names; 0: none
  // Null stands for an empty insert, which is compared too and not skipped.
  const char* insert = nullptr;
  CMDefError::_Severity severity = kOwnOnly;
};

class ObjectValidation : public Objects {
 protected:
  // A queue manager with the queues the namelists and processes look for.
  CMQueueManager& populated(int platformCode, int levelBits) {
    // Each queue plays one part. Q1 and MODELQ trigger a process, Q2 names one with triggering
    // off, and RQ names REMOTE but is a remote queue, which the process search does not count. AQ
    // shows that an alias satisfies a namelist, and the process PROCX that a name held by
    // something other than a queue does not.
    CMQueueManager& qm = system(platformCode, levelBits);
    resource(kLocalType, app(2016, "Q1") + app(2012, "TRIGGERED") + app(24, "1"), qm);
    resource(kLocalType, app(2016, "Q2") + app(2012, "NAMED") + app(24, "2"), qm);
    resource(kModelType, app(2016, "MODELQ") + app(2012, "MODELLED") + app(24, "1"), qm);
    resource(kRemoteType, app(2016, "RQ") + app(2017, "QMB") + app(2012, "REMOTE"), qm);
    resource(kAliasType, app(2016, "AQ") + app(2002, "Q1"), qm);
    resource(kProcessType, app(2012, "PROCX"), qm);
    return qm;
  }
};

TEST_F(ObjectValidation, EachCheckFindsItsFault) {
  // The queue managers are shared by all cases, and each case adds its object to one of them. This
  // works because no case adds a queue. One that did would change what later namelist and process
  // cases find.
  CMQueueManager& unix = populated(3, 0xF);
  CMQueueManager& mainframe = populated(1, 0x1F);
  CMQueueManager& unknownLevel = populated(3, kUnknown);
  CMQueueManager& clusters = populated(3, 0x20);
  CMQueueManager& current = populated(11, 0x1200);
  CMQueueManager& windowsOld = populated(11, 0x1FF);
  CMQueueManager& noProcesses = populated(3, 0x10);
  CMQueueManager& storage = populated(1, 0x1);
  CMQueueManager& storageBit = populated(1, 0x8);
  CMQueueManager& storageBits = populated(1, 0xC);
  CMQueueManager& mainframeUnknown = populated(1, kUnknown);
  CMQueueManager& mainframeQSG = populated(1, 0x200);
  CMQueueManager& solaris = populated(997, 0x1000);
  struct Case {
    const char* name;
    CMQueueManager* system;
    int type;
    std::string text;
    CMDefError::_Severity severity;
    std::vector<Expected> errors;
    // Most cases keep this default. The process cases set it, because there the object's own name
    // decides which queue of populated() refers to it.
    const char* objectName = "OBJ";
  };
  // In the first case level 0xF on platform 3 gives 0x8419AD, then Q1 and Q2 are found and Q9 is
  // reported with its name as insert. The value 2 in 2793, 2792 or 2799 switches a check off where
  // the default 3 leaves it on. An unknown level passes for listeners here although
  // canActualObjectExist refuses it, and CONNAME fails only when given empty, not when left to its
  // default.
  const Case cases[] = {
      // Namelists.
      {"names off the mainframe at a level without namelists",
       &unix,
       kNamelistType,
       app(4093, "Q1,Q2,Q9"),
       kOwnOnly,
       {{0x8419AD}, {0x84199E, 4093, "Q9"}}},
      {"names on the mainframe at that level",
       &mainframe,
       kNamelistType,
       app(4093, "Q1,Q2,Q9"),
       kOwnOnly,
       {{0x84199E, 4093, "Q9"}}},
      {"only the first missing name",
       &mainframe,
       kNamelistType,
       app(4093, "Q9,Q8"),
       kOwnOnly,
       {{0x84199E, 4093, "Q9"}}},
      {"every kind of queue counts",
       &mainframe,
       kNamelistType,
       app(4093, "Q1,MODELQ,RQ,AQ"),
       kOwnOnly,
       {}},
      {"a process is no queue",
       &mainframe,
       kNamelistType,
       app(4093, "Q1,PROCX"),
       kOwnOnly,
       {{0x84199E, 4093, "PROCX"}}},
      {"names not checked",
       &mainframe,
       kNamelistType,
       app(4093, "Q9") + app(2793, "2"),
       kOwnOnly,
       {}},
      {"an unknown level looks nothing up",
       &unknownLevel,
       kNamelistType,
       app(4093, "Q9"),
       kOwnOnly,
       {}},
      {"a level with namelists looks nothing up",
       &clusters,
       kNamelistType,
       app(4093, "Q9"),
       kOwnOnly,
       {}},
      {"no names", &unix, kNamelistType, "", kOwnOnly, {{0x8419AD}}},
      // Processes.
      {"a level without processes", &noProcesses, kProcessType, "", kOwnOnly, {{0x8419E7}}},
      {"a process a queue triggers", &unix, kProcessType, "", kOthersToo, {}, "TRIGGERED"},
      {"no queue names the process",
       &unix,
       kProcessType,
       "",
       kOthersToo,
       {{0x84199C, 2012, nullptr, kOthersToo}},
       "NOBODY"},
      {"the same, own checks only", &unix, kProcessType, "", kOwnOnly, {}, "NOBODY"},
      {"a queue names it without triggering",
       &unix,
       kProcessType,
       "",
       kOthersToo,
       {{0x84199D, 2012, nullptr, kOthersToo}},
       "NAMED"},
      {"the same, own checks only", &unix, kProcessType, "", kOwnOnly, {}, "NAMED"},
      {"a model queue triggers it", &unix, kProcessType, "", kOthersToo, {}, "MODELLED"},
      {"only a remote queue names it",
       &unix,
       kProcessType,
       "",
       kOthersToo,
       {{0x84199C, 2012, nullptr, kOthersToo}},
       "REMOTE"},
      {"queues not checked", &unix, kProcessType, app(2792, "2"), kOthersToo, {}, "NOBODY"},
      {"the platform's own application type by default", &solaris, kProcessType, "", kOwnOnly, {}},
      {"the platform's own application type given",
       &solaris,
       kProcessType,
       app(1, "65535"),
       kOwnOnly,
       {}},
      {"an application type without a meaning",
       &solaris,
       kProcessType,
       app(1, "7"),
       kOwnOnly,
       {{0x841980, 1, "APPLTYPE;DEF "}}},
      // Storage classes: the level as a bit.
      {"a storage class on the mainframe", &storage, kStorageClassType, "", kOwnOnly, {}},
      {"a storage class on Unix", &unix, kStorageClassType, "", kOwnOnly, {{0x8419E4}}},
      {"a level of bit 0x8", &storageBit, kStorageClassType, "", kOwnOnly, {{0x8419E4}}},
      {"a level with bit 0x8 among others",
       &storageBits,
       kStorageClassType,
       "",
       kOwnOnly,
       {{0x8419E4}}},
      {"an unknown level on the mainframe", &mainframeUnknown, kStorageClassType, "", kOwnOnly, {}},
      // Listeners and services.
      {"a listener at a level without", &windowsOld, kListenerType, "", kOwnOnly, {{0x8418AA}}},
      {"a listener", &current, kListenerType, "", kOwnOnly, {}},
      {"a listener at an unknown level", &unknownLevel, kListenerType, "", kOwnOnly, {}},
      {"a service at a level without", &windowsOld, kServiceType, "", kOwnOnly, {{0x8418A9}}},
      {"a service", &current, kServiceType, "", kOwnOnly, {}},
      // Authentication information.
      {"authentication information at a level without",
       &unix,
       kAuthInfoType,
       "",
       kOwnOnly,
       {{0x84194E}}},
      {"CONNAME by default", &current, kAuthInfoType, "", kOwnOnly, {}},
      {"CONNAME given", &current, kAuthInfoType, app(2053, "dir.one(389)"), kOwnOnly, {}},
      {"CONNAME empty", &current, kAuthInfoType, app(2053, ""), kOwnOnly, {{0x84193F, 2053}}},
      {"CONNAME empty, not checked",
       &current,
       kAuthInfoType,
       app(2053, "") + app(2799, "2"),
       kOwnOnly,
       {}},
      // Coupling-facility structures.
      {"a structure off the mainframe", &current, kCFStructType, "", kOwnOnly, {{0x84194D}}},
      {"a structure off the mainframe, level unknown",
       &unknownLevel,
       kCFStructType,
       "",
       kOwnOnly,
       {{0x84194D}}},
      {"a structure on the mainframe", &mainframeQSG, kCFStructType, "", kOwnOnly, {}},
      {"a structure at a level without", &mainframe, kCFStructType, "", kOwnOnly, {{0x84194D}}},
      {"a structure on the mainframe, level unknown",
       &mainframeUnknown,
       kCFStructType,
       "",
       kOwnOnly,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name goes under the class's own name attribute, so for a process objectName lands in
    // 2012, the number queues use to refer to it.
    auto& item = dynamic_cast<CMVZResource&>(
        resource(c.type, app(nameNumberOf(c.type), c.objectName) + c.text, *c.system));
    CMDefErrorSet errors;
    item.validate(errors, nullptr, c.severity);
    std::vector<unsigned> codes;
    std::vector<unsigned> expectedCodes;
    for (const CMResultObject* error : errors)
      codes.push_back(dynamic_cast<const CMDefError&>(*error).getErrorType());
    for (const Expected& expected : c.errors) expectedCodes.push_back(expected.code);
    // The codes are compared as whole lists, so order counts and a failure prints all of them. It
    // must be an assertion: the loop below reads errors.at(i) for each expected error and relies
    // on both lists having the same length.
    ASSERT_EQ(codes, expectedCodes);
    for (std::size_t i = 0; i < c.errors.size(); ++i) {
      const auto& error = dynamic_cast<const CMDefError&>(*errors.at(i));
      const Expected& expected = c.errors[i];
      EXPECT_EQ(error.getErrorType(), expected.code);
      EXPECT_EQ(error.getHandle(), item.getHandle());
      EXPECT_EQ(error.getReasonCode(), 0);
      EXPECT_EQ(error.getResourceType(), CMResourceType(0));
      EXPECT_EQ(error.getSeverity(), expected.severity);
      const CMAttributeErrorSet& named = *error.getAttributeErrorSet();
      if (expected.named == 0) {
        EXPECT_EQ(named.entries(), 0u);
      } else {
        ASSERT_EQ(named.entries(), 1u);
        // Naming the right number is not enough; the key must also belong to application 1.
        EXPECT_EQ(named.at(0)->getDefinedAttribute()->getAttrKey(),
                  CMAttributeKey(static_cast<short>(expected.named), 1));
      }
      EXPECT_EQ(std::string(*error.getSubText()),
                expected.insert != nullptr ? expected.insert : "");
    }
    // The item remembers the outcome of validate. Any reported error clears the flag, including
    // one that only shows at severity kOthersToo.
    EXPECT_EQ(item.isValidatedOK(), c.errors.empty() ? 1 : 0);
  }
}

// The first missing name is traced when the unit's detail trace is on, and only then.
TEST_F(ObjectValidation, AMissingNameIsTraced) {
  CMQueueManager& mainframe = populated(1, 0x1F);
  zebtest::CapturingTraceSink sink;
  for (const char* classes : {"VORCRES=0x10", "VORCRES=0x80"}) {
    SCOPED_TRACE(classes);
    // The sink outlives both passes, so it is emptied first; otherwise the line traced under 0x10
    // would still be counted under 0x80.
    sink.clear();
    zebtest::ScopedSetting setting("ZEB_TRACE_CLASSES", classes);
    // Both Q9 and Q8 are missing, yet one trace line and one error are expected, because the
    // lookup stops at the first missing name.
    CMConfigItem& namelist =
        resource(kNamelistType, app(4095, "NL") + app(4093, "Q1,Q9,Q8"), mainframe);
    CMDefErrorSet errors;
    namelist.validate(errors, nullptr, kOwnOnly);
    // The error is reported under both settings; the trace class changes only what is written to
    // the trace.
    EXPECT_EQ(errors.entries(), 1u);
    EXPECT_EQ(sink.count("Queue Name Not Found"), std::string(classes) == "VORCRES=0x10" ? 1 : 0);
  }
}

// Without a queue manager nothing is looked up and no level is known.
TEST_F(ObjectValidation, WithoutAQueueManager) {
  struct Case {
    int type;
    std::string text;
    std::vector<unsigned> codes;
  };
  // Each of these would be a candidate for an error beneath some queue manager: Q9 does not exist,
  // and no queue names the process. Without a parent there are no queues to search and no platform
  // or level to judge by, so all lists are empty.
  const Case cases[] = {
      {kNamelistType, app(4093, "Q9"), {}},
      {kProcessType, "", {}},
      {kStorageClassType, "", {}},
      {kCFStructType, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The item has no parent to hold it, so the unique_ptr owns it for this pass of the loop.
    std::unique_ptr<CMConfigItem> orphan = makeOwned(
        CMObjectType::kResource, c.type, (app(nameNumberOf(c.type), "ALONE") + c.text).c_str());
    ASSERT_NE(orphan, nullptr);
    CMDefErrorSet errors;
    // The wider severity is used on purpose: with kOwnOnly the process case would be silent anyway
    // and prove nothing.
    orphan->validate(errors, nullptr, kOthersToo);
    std::vector<unsigned> codes;
    for (const CMResultObject* error : errors)
      codes.push_back(dynamic_cast<const CMDefError&>(*error).getErrorType());
    EXPECT_EQ(codes, c.codes);
  }
}

}  // namespace vz_objects_test
