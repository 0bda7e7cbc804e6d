/*
 * Exercises CMApplication directly, without a registry. One group of tests turns stored attribute
 * numbers into display text, another turns imported words back into numbers, and the rest cover
 * name lookup, the attribute table, SQL tokens and the base class's default answers. attributeOf
 * builds the input attributes and show collects the four display outputs, so most cases are rows
 * in a table run by one loop.
 */
#include "manager/application.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "foundation/return_codes.h"
#include "foundation/time.h"
#include "tests/support/scoped_time_zone.h"

namespace application_test {

// Base added to a bare message id: 0x420000 is the package number 0x42 shifted left 16 bits. The
// import error 0x421A47 is likewise this base plus 6727.
constexpr int kFramework = 0x420000;

CMAttribute attributeOf(int number, const std::vector<std::string>& values, short application = 0) {
  CMAttribute attribute(static_cast<short>(number), application);
  for (const std::string& value : values) attribute.setValue(value.c_str());
  return attribute;
}

// The ids start at -7, which no case expects, so even an expected 0 passes only if the call really
// wrote it.
struct Shown {
  std::string name;
  std::string value;
  int nameId = -7;
  int valueId = -7;
};

// Both buffers are filled with 'x' and hold no terminator, so reading them back as strings relies
// on getCharAttribute ending each within its size. A shortName of 1 gives the keyword, such as
// "UPDTYPE", and 0 the longer descriptive name.
Shown show(const CMApplication& application, const CMAttribute& attribute, int shortName = 1, int nameSize = 64,
           int valueSize = 64) {
  std::vector<char> name(nameSize, 'x');
  std::vector<char> value(valueSize, 'x');
  Shown shown;
  application.getCharAttribute(attribute, name.data(), nameSize, value.data(), valueSize, &shown.nameId,
                               &shown.valueId, shortName);
  shown.name = name.data();
  shown.value = value.data();
  return shown;
}

TEST(ApplicationDisplay, KeywordsTextsAndOutOfListValues) {
  CMApplication framework(0, "QJ");
  struct Case {
    int number;
    std::vector<std::string> values;
    const char* name;
    const char* value;
    int valueId;
  };
  // Meanings belong to the attribute, not the number: "1" is YES for 10 but NO for 151. The text
  // does not follow from the id alone either, as 99 shows "Yes" with the id that 10 uses for
  // "YES". Out-of-list values differ too: 105 shows nothing for "3", with id 0, whereas 77 falls
  // back to "None" for "5" and even for "abc".
  const Case cases[] = {
      {10, {"1"}, "PRIORCONT", "YES", kFramework + 6900},
      {10, {"2"}, "PRIORCONT", "NO", kFramework + 6901},
      {10, {"3"}, "PRIORCONT", "", 0},
      {10, {}, "PRIORCONT", "", 0},
      {151, {"1"}, "WUDIDFQM", "NO", kFramework + 6901},
      {151, {"2"}, "WUDIDFQM", "YES", kFramework + 6900},
      {99, {"1"}, "PRODOBJ", "Yes", kFramework + 6900},
      {79, {"2"}, "UPDONCE", "NO", kFramework + 6901},
      // The three shared tables hand back their ids bare.
      {19, {"11"}, "MGSYSPLT", "Linux Intel", 6970},
      {27, {"13"}, "AGNTPLT", "Linux Tirrow", 7000},
      {27, {"14"}, "AGNTPLT", "", 0},
      {59, {"6"}, "UPDSTAT", "Discrepancy found", 6921},
      {69, {"9"}, "UPDTYPE", "Update defined from actual", 6922},
      {57, {"2"}, "UPDTZ", "Workstation", kFramework + 6914},
      {72, {"0"}, "UPDRES", "None", kFramework + 6925},
      {77, {"1"}, "UPDTYPE", "Demiliter", kFramework + 6987},
      {77, {"5"}, "UPDTYPE", "None", kFramework + 6989},
      {77, {"abc"}, "UPDTYPE", "None", kFramework + 6989},
      {78, {"3"}, "UPDLEVEL", "Status", kFramework + 6986},
      {78, {"0"}, "UPDLEVEL", "None", kFramework + 6989},
      {105, {"5"}, "SRCHOPER", "Greater than or equal", kFramework + 6962},
      {105, {"3"}, "SRCHOPER", "", 0},
      {131, {"7"}, "BKGEROP", "Auto import", kFramework + 6935},
      {150, {"5"}, "AUTHGRN", "None", kFramework + 6936},
      // A keyword attribute without a list shows nothing.
      {30, {"1"}, "NOTMOD", "", 0},
      // Text and numbers as they are; a leading "#" is doubled so it never reads as a time.
      {2, {"#abc"}, "CSGNAME", "##abc", 0},
      {2, {"a#b", "second"}, "CSGNAME", "a#b", 0},
      {9, {"#12"}, "NXTHDLID", "##12", 0},
      {201, {"backup.txt"}, "BKUPFILN", "backup.txt", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attribute " << c.number << " value "
                                    << (c.values.empty() ? "<none>" : c.values[0]));
    Shown shown = show(framework, attributeOf(c.number, c.values));
    EXPECT_EQ(shown.name, c.name);
    EXPECT_EQ(shown.value, c.value);
    EXPECT_EQ(shown.valueId, c.valueId);
    // Name ids are compared bare, without kFramework. The row is dereferenced unchecked, so every
    // number in the cases must exist in the attribute table.
    EXPECT_EQ(shown.nameId, CMApplication::findAttributeRow(c.number)->messageId);
  }
}

TEST(ApplicationDisplay, TimeIsHashAndHostTimestamp) {
  zebtest::ScopedTimeZone zone("UTC");
  CMApplication framework(0, "QJ");
  CMAttribute attribute(21, 0);
  using namespace std::chrono;
  // Expected below as "#", a 1, then 240115 for the date, 103005 for the time and three zeros. The
  // zone fixed above keeps the host's own setting from shifting the hours.
  CMTime(year_month_day(year(2024), month(1), day(15)), 10, 30, 5, CMTime::Zone::kUtc).getAttr(attribute);
  Shown shown = show(framework, attribute, 0);
  EXPECT_EQ(shown.name, "Local time at agent");
  EXPECT_EQ(shown.nameId, 6819);
  EXPECT_EQ(shown.value, "#1240115103005000");
  EXPECT_EQ(shown.valueId, 0);
}

TEST(ApplicationDisplay, OtherApplicationsAndUnknownNumbersShowNothing) {
  CMApplication framework(0, "QJ");
  // Three ways to show nothing: an attribute of application 1, number 74, which has an import list
  // but no display here, and 4095, the highest number before the next application's keys begin at
  // 4096.
  for (const CMAttribute& attribute : {attributeOf(10, {"1"}, 1), attributeOf(74, {"1"}), attributeOf(4095, {"1"})}) {
    SCOPED_TRACE(attribute.getFullAttrKey().getFullAttrKey());
    Shown shown = show(framework, attribute);
    EXPECT_EQ(shown.name, "");
    EXPECT_EQ(shown.value, "");
    EXPECT_EQ(shown.nameId, 0);
    EXPECT_EQ(shown.valueId, 0);
  }
  // An application shows only its own attributes.
  CMApplication other(1, "ZZ");
  EXPECT_EQ(show(other, attributeOf(10, {"1"})).value, "");
  EXPECT_EQ(show(other, attributeOf(10, {"1"}, 1)).name, "PRIORCONT");
}

TEST(ApplicationDisplay, OutputsAreCutToTheirSize) {
  CMApplication framework(0, "QJ");
  // Sizes include the terminator: 5 bytes leave "Conf" and 3 leave "ab".
  Shown shown = show(framework, attributeOf(2, {"abcdef"}), 0, 5, 3);
  EXPECT_EQ(shown.name, "Conf");
  EXPECT_EQ(shown.value, "ab");
  // The doubled "#" counts towards the size: "#abc" becomes "##abc", and 3 bytes keep just "##".
  shown = show(framework, attributeOf(2, {"#abc"}), 1, 64, 3);
  EXPECT_EQ(shown.value, "##");
}

TEST(ApplicationImport, KeywordsBecomeNumbersAndUnknownWordsAreReported) {
  CMApplication framework(0, "QJ");
  struct Case {
    int number;
    short application;
    const char* word;
    const char* stored;
    unsigned rc;
    const char* inserts;
  };
  // Matching ignores case, so "linux intel" is stored as "11". An unknown word stays as it was and
  // is reported with the attribute's keyword and the word as inserts; 27 reports under MGSYSPLT,
  // the keyword of 19. Import lists are separate from display lists: 151 displays YES and NO, yet
  // an imported "YES" is left untranslated.
  const Case cases[] = {
      {10, 0, "yes", "1", 0, ""},
      {10, 0, "No", "2", 0, ""},
      {10, 0, "maybe", "maybe", 0x421A47, "PRIORCONT;maybe"},
      {74, 0, "YES", "1", 0, ""},
      {74, 0, "often", "often", 0x421A47, "MISSNOTIFY;often"},
      {99, 0, "no", "2", 0, ""},
      {19, 0, "linux intel", "11", 0, ""},
      {27, 0, "Plan Nine", "Plan Nine", 0x421A47, "MGSYSPLT;Plan Nine"},
      {19, 0, "Plan Nine", "Plan Nine", 0x421A47, "MGSYSPLT;Plan Nine"},
      {57, 0, "system", "3", 0, ""},
      {59, 0, "RUNNING", "3", 0, ""},
      // The first row with the keyword wins.
      {69, 0, "Update actual from defined", "2", 0, ""},
      {69, 0, "Sometimes", "Sometimes", 0x421A47, "UPDTYPE;Sometimes"},
      {72, 0, "weekly", "2", 0, ""},
      {72, 0, "hourly", "hourly", 0x421A47, "UPDRES;hourly"},
      // Attributes without an import list, and other applications' attributes, stay.
      {2, 0, "yes", "yes", 0, ""},
      {151, 0, "YES", "YES", 0, ""},
      {10, 1, "maybe", "maybe", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attribute " << c.number << "/" << c.application << " " << c.word);
    CMReturnCode rc;
    CMSubstitutionText text;
    CMAttribute stored = framework.translateImportedAttribute(attributeOf(c.number, {c.word}, c.application),
                                                              CMObjectType(3), CMResourceType(0), rc, text);
    std::string value;
    stored.getValue(value, 0);
    EXPECT_EQ(value, c.stored);
    // One value means the number replaced the word instead of joining it.
    EXPECT_EQ(stored.getCount(), 1);
    // The full key is application * 4096 + number, so number 10 of application 1 is 4106;
    // translation must leave it unchanged.
    EXPECT_EQ(stored.getFullAttrKey().getFullAttrKey(), c.application * 4096 + c.number);
    EXPECT_EQ(static_cast<unsigned>(rc), c.rc);
    EXPECT_EQ(std::string(text.c_str()), c.inserts);
  }
}

TEST(ApplicationAttributes, ShortNamesFindTheFirstRow) {
  CMApplication framework(0, "QJ");
  struct Case {
    const char* name;
    int number;
  };
  // Lookup is exact: lower case or a trailing space finds nothing and gives 0. Both 69 and 77
  // display as UPDTYPE, and the earlier row answers.
  const Case cases[] = {{"UPDTYPE", 69}, {"BKUPFILN", 201}, {"SYMPARMS", 1},
                        {"updtype", 0},  {"UPDTYPE ", 0},   {"NOSUCHNAME", 0}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int out = 5;
    EXPECT_EQ(framework.getAttributeForName(c.name, &out, CMObjectType(1)), c.number);
    EXPECT_EQ(out, -1);
  }
  EXPECT_EQ(framework.getAttributeForName("UPDTYPE", nullptr, CMObjectType(0)), 69);
}

TEST(ApplicationAttributes, TableHasOneRowPerNumber) {
  int count = 0;
  const CMApplication::AttributeRow* rows = CMApplication::attributeTable(count);
  // Fatal, because the loop and the fixed indexes below rely on this count.
  ASSERT_EQ(count, 126);
  std::set<int> numbers;
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].number);
    EXPECT_TRUE(numbers.insert(rows[i].number).second);
    EXPECT_GE(rows[i].messageId, 6800);
    EXPECT_LE(rows[i].messageId, 7000);
  }
  // Pins positions as well as contents, since row order decides which attribute a shared short
  // name finds. Inserting or moving a row can break these checks.
  EXPECT_EQ(rows[12].number, 81);
  EXPECT_EQ(rows[125].number, 201);
}

// Substitutes each token with its name in angle brackets, as a plug-in names its tables.
class BracketingApplication : public CMApplication {
 public:
  BracketingApplication() : CMApplication(3, "BR") {}

 protected:
  // The base class returns the token's own name, which is why the framework's results merely lose
  // their ampersands.
  std::string getSubstitutionValueForSQL(const std::string& tokenName) const override {
    return "<" + tokenName + ">";
  }
};

TEST(ApplicationSql, TokensBetweenAmpersandsAreSubstituted) {
  CMApplication framework(0, "QJ");
  BracketingApplication plugin;
  struct Case {
    const char* sqlTemplate;
    const char* base;
    const char* substituted;
  };
  // Pieces between ampersands alternate, starting with a literal: "FROM ", then token APP, literal
  // ".", token PROPERTIES, literal " AT". In "X&&Y&&Z" only Y is a token, and an unclosed one, as
  // in "X&Y", is still substituted.
  const Case cases[] = {
      {"SELECT * FROM T", "SELECT * FROM T", "SELECT * FROM T"},
      {"FROM &APP&.&PROPERTIES& AT", "FROM APP.PROPERTIES AT", "FROM <APP>.<PROPERTIES> AT"},
      {"A &X& B", "A X B", "A <X> B"},
      // A leading "&" makes the first name literal; runs of "&" are one separator.
      {"&A&B", "AB", "A<B>"},
      {"X&&Y&&Z", "XYZ", "X<Y>Z"},
      {"X&Y", "XY", "X<Y>"},
      {"", "", ""},
      {"&&&", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sqlTemplate);
    EXPECT_EQ(framework.transformSQL(c.sqlTemplate), c.base);
    EXPECT_EQ(plugin.transformSQL(c.sqlTemplate), c.substituted);
  }
}

TEST(ApplicationBase, AgentsExportsResourceIdsAndSecurityNames) {
  CMApplication framework(0, "QJ");
  // By default a name is claimed when it ends in "*"; a star at the front, as in "*node", does not
  // count.
  EXPECT_EQ(framework.isThisYourAgent("node*"), 1);
  EXPECT_EQ(framework.isThisYourAgent("*"), 1);
  EXPECT_EQ(framework.isThisYourAgent("node"), 0);
  EXPECT_EQ(framework.isThisYourAgent("*node"), 0);
  EXPECT_EQ(framework.isThisYourAgent(""), 0);

  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(framework.belongsInExport(attributeOf(17, {"1"}), kind), 0);
    EXPECT_EQ(framework.belongsInExport(attributeOf(94, {"1"}), kind), 0);
    // Number 2 is left out for kind 1 alone, while 17 and 94 stay out for all three kinds. Another
    // application's 17 is let through.
    EXPECT_EQ(framework.belongsInExport(attributeOf(2, {"a"}), kind), kind == 1 ? 0 : 1);
    EXPECT_EQ(framework.belongsInExport(attributeOf(17, {"1"}, 1), kind), 1);
  }

  EXPECT_EQ(framework.getResidForObjectType(CMObjectType(1), CMResourceType(0)), kFramework + 6400);
  EXPECT_EQ(framework.getResidForObjectType(CMObjectType(6), CMResourceType(0)), kFramework + 6403);
  EXPECT_EQ(framework.getResidForObjectType(CMObjectType(28), CMResourceType(0)), kFramework + 6404);
  EXPECT_EQ(framework.getResidForObjectType(CMObjectType(2), CMResourceType(0)), 0);
  EXPECT_EQ(framework.getResidForObjectType(CMObjectType(1), CMResourceType(4096 + 5)), 0);

  struct Case {
    int type;
    const char* before;
    const char* after;
  };
  // The first argument is both input and output: type 1 overwrites "x", type 3 extends "SYS" to
  // "SYS.RG.N", and type 2 leaves the text alone.
  const Case cases[] = {{1, "x", "CSG.N"},           {3, "SYS", "SYS.RG.N"},       {5, "", "REF.PROTO.RG.N"},
                        {6, "", "REF.PROTO.N"},      {11, "", "PROTO.RG.N"},       {12, "", "PROTO.RG.N"},
                        {33, "", "ADMIN.SCHEDUPT.N"}, {2, "kept", "kept"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string out = c.before;
    framework.getSecurityName(out, "N", CMObjectType(c.type), CMResourceType(0), nullptr);
    EXPECT_EQ(out, c.after);
  }
}

TEST(ApplicationBase, EqualityGoesByIdAlone) {
  CMApplication a(1, "AA");
  CMApplication b(1, "BB");
  CMApplication c(2, "AA");
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_FALSE(a.isEqual(&c));
  CMCollectableString text("AA");
  // The argument may be another class of collectable, so its type has to be settled before ids are
  // compared.
  EXPECT_FALSE(a.isEqual(&text));
  EXPECT_EQ(a.getPackageNumber(), 0x42);
  EXPECT_EQ(a.OK(), 1);
  EXPECT_EQ(a.getVersionNumber(), nullptr);
}

}  // namespace application_test
