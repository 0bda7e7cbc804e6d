// The command-text reader: the parse, the readers by kind, the value words' context
// rules, the import conversion through the application object, and commands the writer
// wrote read back into the sets they were written from.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "manager/application_entry.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_command_words.h"
#include "vzapp/core/vz_translate.h"
#include "vzapp/core/vz_types.h"

namespace vz_translate_read_test {

// An attribute read: its bare number and values.
using Read = std::map<int, std::vector<std::string>>;

// Flattens a set into a map that two EXPECT_EQ operands can compare whole. The map keeps bare
// numbers only, so the application id and repeated numbers are checked on the way. The checks are
// EXPECT, since gtest's ASSERT macros need a function that returns void.
Read contents(const CMAttributeSet& set) {
  Read read;
  // The iterator is built from a non-const set, hence the cast; the loop only reads from the
  // attributes it hands out.
  CMAttributeSetIterator it(const_cast<CMAttributeSet&>(set), kLockShared);
  while (const CMAttribute* attribute = it.getNext()) {
    EXPECT_EQ(attribute->getAttrApplType(), cmvz::kApplicationId) << attribute->getApplAttrKey();
    // operator[] creates the entry, so an attribute without values still shows up as a key with an
    // empty list. The emptiness check that follows detects a repeat only if the earlier attribute
    // had at least one value.
    std::vector<std::string>& values = read[attribute->getApplAttrKey()];
    EXPECT_TRUE(values.empty()) << "twice: " << attribute->getApplAttrKey();
    for (int i = 0; i < attribute->getCount(); ++i) {
      std::string value;
      attribute->getValue(value, i);
      values.push_back(value);
    }
  }
  return read;
}

// Gives failures a readable form in ascending number order: a read of 5 and 15 becomes "5=[1]
// 15=[5000] ". The brackets keep blanks at the ends of a value visible.
std::string describe(const Read& read) {
  std::string text;
  for (const auto& [number, values] : read) {
    text += std::to_string(number) + "=";
    for (const std::string& value : values) text += "[" + value + "]";
    text += " ";
  }
  return text;
}

// What `got` holds beyond, short of or beside `expected`.
std::string differences(const Read& got, const Read& expected) {
  std::string text;
  // Two passes are needed: walking the expected entries finds missing and differing numbers, but a
  // number that only the read holds turns up in the second walk alone.
  for (const auto& [number, values] : expected) {
    const auto found = got.find(number);
    if (found == got.end()) {
      text += "missing " + std::to_string(number) + "; ";
    } else if (found->second != values) {
      // Only the value that was read is shown; the braces wrap the found entry into a map of one,
      // which is what describe takes.
      text += "differs " + std::to_string(number) + "=" + describe({*found}) + "; ";
    }
  }
  for (const auto& [number, values] : got) {
    if (!expected.contains(number)) text += "extra " + describe({{number, values}}) + "; ";
  }
  return text;
}

// One command text with both results of reading it. The return value and the set contents are
// independent expectations: a refused text may still leave attributes behind.
struct ReadCase {
  const char* what;
  // The resource type decides which number an ambiguous keyword reads into; expectRead narrows it
  // to the short that CMResourceType is given.
  int type;
  std::string text;
  bool ok;
  // The complete content of the set, not a selection: an attribute that is read but not listed
  // here fails the case.
  Read expected;
};

// Reads one text into a fresh set, so nothing carries over between cases. The set is compared even
// when the reader is expected to refuse, and since the checks do not abort, the rest of a table
// still runs after a failure.
void expectRead(const ReadCase& c) {
  SCOPED_TRACE(std::string(c.what) + ": " + c.text);
  CMAttributeSet set;
  EXPECT_EQ(CMVZTranslate::TextToCMAttributeSet(
                CMResourceType(cmvz::kApplicationId, static_cast<short>(c.type)), set, c.text),
            c.ok);
  const Read read = contents(set);
  EXPECT_EQ(read, c.expected) << describe(read);
}

TEST(VZTranslateRead, ParseReadsKeywordsAndSkipsTheRest) {
  // An unknown word is skipped, but a known keyword with a bad value ends the reading: after
  // DEFPSIST(MAYBE) the GET is not read, while the earlier MAXDEPTH stays. Quotes hide keywords:
  // 'Q'') PLATFORM(UNIX) (''' is one name, Q') PLATFORM(UNIX) (', so only GET is read. A quote
  // left open in the head still returns true; one left open in a value returns false. Integers
  // keep their leading digits (12abc gives 12), and references and quoted text pass as they are.
  const ReadCase cases[] = {
      {"two keywords",
       cmvz::kLocalQueue,
       "DEFPSIST( YES ) MAXDEPTH( 5000 )",
       true,
       {{5, {"1"}}, {15, {"5000"}}}},
      {"verb, object and name skipped",
       cmvz::kLocalQueue,
       "DEFINE QLOCAL('PAY.IN') MAXDEPTH(5)",
       true,
       {{15, {"5"}}}},
      {"lower case and unknown words skipped",
       cmvz::kLocalQueue,
       "maxdepth(5) FROBNICATE GET(ENABLED) 77",
       true,
       {{9, {"0"}}}},
      {"nested parentheses in a connection name",
       cmvz::kSenderChannel,
       "CONNAME(host(1414))",
       true,
       {{3506, {"host(1414)"}}}},
      {"a connection name without a port leaves the next keyword",
       cmvz::kSenderChannel,
       "CONNAME(host) TRPTYPE(TCP)",
       true,
       {{3506, {"host"}}, {1501, {"2"}}}},
      {"a string ending in a nested parenthesis",
       cmvz::kLocalQueue,
       "TRIGDATA(a(b)) MAXDEPTH(5)",
       true,
       {{2023, {"a(b)"}}, {15, {"5"}}}},
      {"a failing reader keeps what was read before",
       cmvz::kLocalQueue,
       "MAXDEPTH(5) DEFPSIST(MAYBE) GET(ENABLED)",
       false,
       {{15, {"5"}}}},
      {"the word lookup is case-sensitive", cmvz::kLocalQueue, "DEFPSIST(yes)", false, {}},
      {"an enumeration without a value", cmvz::kLocalQueue, "DEFPSIST( ) MAXDEPTH(5)", false, {}},
      {"flag pairs",
       cmvz::kLocalQueue,
       "HARDENBO NOSHARE TRIGGER",
       true,
       {{8, {"1"}}, {23, {"0"}}, {24, {"1"}}}},
      {"flag pairs, the other halves",
       cmvz::kLocalQueue,
       "NOHARDENBO SHARE NOTRIGGER",
       true,
       {{8, {"0"}}, {23, {"1"}}, {24, {"0"}}}},
      {"current", cmvz::kSenderChannel, "CURRENT", true, {{1523, {"1011"}}}},
      {"saved", cmvz::kSenderChannel, "SAVED", true, {{1523, {"1012"}}}},
      {"a keyword given twice: the last stands",
       cmvz::kLocalQueue,
       "MAXDEPTH(1) MAXDEPTH(2)",
       true,
       {{15, {"2"}}}},
      {"quoted text with a doubled apostrophe and parentheses",
       cmvz::kLocalQueue,
       "DESCR('it''s (a) test') MAXDEPTH(5)",
       true,
       {{2013, {"it's (a) test"}}, {15, {"5"}}}},
      {"a quoted name is no keyword",
       cmvz::kLocalQueue,
       "DEFINE QLOCAL ('Q'') PLATFORM(UNIX) (''') GET(ENABLED)",
       true,
       {{9, {"0"}}}},
      {"a quote left open in the head",
       cmvz::kLocalQueue,
       "DEFINE QLOCAL ('Q PLATFORM(UNIX)",
       true,
       {}},
      {"a keyword inside a quoted value is text",
       cmvz::kRemoteQueue,
       "XMITQ('a) MAXDEPTH(9') DEFPRTY(3)",
       true,
       {{2024, {"a) MAXDEPTH(9"}}, {6, {"3"}}}},
      {"a quote never closed",
       cmvz::kLocalQueue,
       "MAXDEPTH(5) TRIGDATA('abc MAXDEPTH(6)",
       false,
       {{15, {"5"}}}},
      {"a TAB no attribute can hold",
       cmvz::kLocalQueue,
       "MAXDEPTH(5) TRIGDATA('a\tb')",
       false,
       {{15, {"5"}}}},
      {"a quoted list is one value",
       cmvz::kNamelist,
       "NAMES('A','B' , 'C')",
       true,
       {{4093, {"A,B,C"}}}},
      {"an empty string", cmvz::kLocalQueue, "TRIGDATA()", false, {}},
      {"integer: symbolic reference",
       cmvz::kLocalQueue,
       "MAXDEPTH( &DEPTH)",
       true,
       {{15, {"&DEPTH"}}}},
      {"integer: quoted text", cmvz::kLocalQueue, "MAXDEPTH( 'deep') ", true, {{15, {"deep"}}}},
      {"integer: negative", cmvz::kLocalQueue, "BOTHRESH(-5)", true, {{22, {"-5"}}}},
      {"integer: leading digits", cmvz::kLocalQueue, "MAXDEPTH(12abc)", true, {{15, {"12"}}}},
      {"integer: no digits", cmvz::kLocalQueue, "MAXDEPTH(abc)", false, {}},
      {"integer: too large for a number",
       cmvz::kLocalQueue,
       "MAXDEPTH(99999999999999999999)",
       false,
       {}},
      {"integer: none", cmvz::kLocalQueue, "MAXDEPTH()", false, {}},
      {"an empty text", cmvz::kLocalQueue, "", true, {}},
  };
  for (const ReadCase& c : cases) expectRead(c);
}

// Covers keywords whose number or accepted values depend on the resource type. The same DESCR(d)
// lands in 2014 for a queue manager, 2013 for a queue and 3502 for a channel, and is refused for a
// managed cluster, which has no number for it.
TEST(VZTranslateRead, SpecialKeywordsByResourceType) {
  using namespace cmvz;
  // Six characters longer than the 64 that the DESCR case expects to be kept. The cut must not end
  // the value early: the surplus and the MAXDEPTH(5) inside the same parentheses are consumed with
  // it, and reading resumes at GET.
  const std::string longText(70, 'd');
  // The numeric rows sit on the edges of the ranges: APPLTYPE refuses 65535 and 1000000000 but
  // takes 70000, EXPRYINT takes 99999999 and refuses 0 and 100000000, KAINT takes 99999 and
  // refuses 100000. Zero and -1 are reached there through the words OFF and AUTO, not as typed
  // numbers for EXPRYINT. AUTOSTART changes its words as well as its number: YES and NO give 1 and
  // 2 for a queue manager, ENABLED and DISABLED give 1 and 0 for the generic channel.
  const ReadCase cases[] = {
      {"APPLTYPE word", kProcess, "APPLTYPE(UNIX)", true, {{1, {"6"}}}},
      {"APPLTYPE word in blanks", kProcess, "APPLTYPE( WINDOWS )", true, {{1, {"9"}}}},
      {"APPLTYPE own number", kProcess, "APPLTYPE( 70000 )", true, {{1, {"70000"}}}},
      {"APPLTYPE number below its range", kProcess, "APPLTYPE(65535)", false, {}},
      {"APPLTYPE number above its range", kProcess, "APPLTYPE(1000000000)", false, {}},
      {"APPLTYPE reference", kProcess, "APPLTYPE(&APP)", true, {{1, {"&APP"}}}},
      {"APPLTYPE quoted reference", kProcess, "APPLTYPE('&APP')", true, {{1, {"&APP"}}}},
      {"APPLTYPE other text", kProcess, "APPLTYPE(FOO)", false, {}},
      {"MAXMSGL of a queue", kLocalQueue, "MAXMSGL(4194304)", true, {{13, {"4194304"}}}},
      {"MAXMSGL of a channel", kSenderChannel, "MAXMSGL(4194304)", true, {{1510, {"4194304"}}}},
      {"MAXMSGL reference", kQueueManager, "MAXMSGL(&LEN)", true, {{13, {"&LEN"}}}},
      {"MAXMSGL no number", kLocalQueue, "MAXMSGL(long)", false, {}},
      {"MAXMSGL of a process", kProcess, "MAXMSGL(5)", false, {}},
      {"EXPRYINT off", kQueueManager, "EXPRYINT( OFF )", true, {{39, {"0"}}}},
      {"EXPRYINT number", kQueueManager, "EXPRYINT(30)", true, {{39, {"30"}}}},
      {"EXPRYINT highest", kQueueManager, "EXPRYINT(99999999)", true, {{39, {"99999999"}}}},
      {"EXPRYINT zero", kQueueManager, "EXPRYINT(0)", false, {}},
      {"EXPRYINT too large", kQueueManager, "EXPRYINT(100000000)", false, {}},
      {"KAINT auto", kSenderChannel, "KAINT( AUTO )", true, {{1566, {"-1"}}}},
      {"KAINT highest", kSenderChannel, "KAINT(99999)", true, {{1566, {"99999"}}}},
      {"KAINT too large", kSenderChannel, "KAINT(100000)", false, {}},
      {"KAINT negative", kSenderChannel, "KAINT(-2)", false, {}},
      {"CLWLRANK of a cluster sender",
       kClusterSenderChannel,
       "CLWLRANK( 9 )",
       true,
       {{1577, {"9"}}}},
      {"CLWLRANK of a queue", kLocalQueue, "CLWLRANK(3)", true, {{95, {"3"}}}},
      {"CLWLRANK out of range", kClusterSenderChannel, "CLWLRANK(12)", false, {}},
      {"CLWLPRTY of a cluster receiver",
       kClusterReceiverChannel,
       "CLWLPRTY(0)",
       true,
       {{1578, {"0"}}}},
      {"CLWLPRTY of a queue", kRemoteQueue, "CLWLPRTY(4)", true, {{96, {"4"}}}},
      {"CLWLPRTY not a number", kRemoteQueue, "CLWLPRTY(high)", false, {}},
      {"CONTROL of a listener", kListener, "CONTROL(MANUAL)", true, {{1601, {"2"}}}},
      {"CONTROL of a service", kService, "CONTROL( STARTONLY )", true, {{139, {"1"}}}},
      {"CONTROL queue manager", kService, "CONTROL(QMGR)", true, {{139, {"0"}}}},
      {"CONTROL other word", kListener, "CONTROL(ON)", false, {}},
      {"DESCR queue manager", kQueueManager, "DESCR(d)", true, {{2014, {"d"}}}},
      {"DESCR queue", kQueue, "DESCR(d)", true, {{2013, {"d"}}}},
      {"DESCR model queue", kModelQueue, "DESCR(d)", true, {{2013, {"d"}}}},
      {"DESCR channel", kClientConnectionChannel, "DESCR(d)", true, {{3502, {"d"}}}},
      {"DESCR process", kProcess, "DESCR(d)", true, {{2011, {"d"}}}},
      {"DESCR namelist", kNamelist, "DESCR(d)", true, {{4094, {"d"}}}},
      {"DESCR storage class", kStorageClass, "DESCR(d)", true, {{4078, {"d"}}}},
      {"DESCR auth info", kAuthInfo, "DESCR(d)", true, {{2046, {"d"}}}},
      {"DESCR structure", kCFStruct, "DESCR(d)", true, {{2052, {"d"}}}},
      {"DESCR listener", kListener, "DESCR(d)", true, {{3555, {"d"}}}},
      {"DESCR service", kService, "DESCR(d)", true, {{2078, {"d"}}}},
      {"DESCR managed cluster", kManagedCluster, "DESCR(d)", false, {}},
      {"DESCR with blanks and parentheses, then more",
       kLocalQueue,
       "DESCR(a (b) c  ) MAXDEPTH(5)",
       true,
       {{2013, {"a (b) c"}}, {15, {"5"}}}},
      {"DESCR cut to 64, the rest of it is no keyword",
       kLocalQueue,
       "DESCR(" + longText + " MAXDEPTH(5)) GET(DISABLED)",
       true,
       {{2013, {std::string(64, 'd')}}, {9, {"1"}}}},
      {"XMITQ remote queue", kRemoteQueue, "XMITQ(QM2)", true, {{2024, {"QM2"}}}},
      {"XMITQ channel, quoted", kSenderChannel, "XMITQ('QM2')", true, {{3505, {"QM2"}}}},
      {"XMITQ client connection", kClientConnectionChannel, "XMITQ(QM2)", false, {}},
      {"CFSTRUCT local queue", kLocalQueue, "CFSTRUCT(APP1)", true, {{3569, {"APP1"}}}},
      {"CFSTRUCT structure", kCFStruct, "CFSTRUCT(APP1)", true, {{2039, {"APP1"}}}},
      {"CFSTRUCT remote queue", kRemoteQueue, "CFSTRUCT(APP1)", false, {}},
      {"CONNAME auth info", kAuthInfo, "CONNAME('ldap(389)')", true, {{2053, {"ldap(389)"}}}},
      {"CONNAME local queue", kLocalQueue, "CONNAME(host)", false, {}},
      {"STGCLASS local queue, as written",
       kLocalQueue,
       "STGCLASS( 'SYSTEM') ",
       true,
       {{3583, {"SYSTEM"}}}},
      {"STGCLASS a number's form", kLocalQueue, "STGCLASS( 0 ) ", true, {{3583, {"0"}}}},
      {"DESCR bare, blanks around it", kLocalQueue, "DESCR(  a b  )", true, {{2013, {"a b"}}}},
      {"DESCR quoted keeps leading blanks",
       kLocalQueue,
       "DESCR('  a b  ')",
       true,
       {{2013, {"  a b"}}}},
      {"STGCLASS storage class", kStorageClass, "STGCLASS(S1)", true, {{4079, {"S1"}}}},
      {"STGCLASS blank", kStorageClass, "STGCLASS(   )", false, {}},
      {"STGCLASS remote queue", kRemoteQueue, "STGCLASS(S1)", false, {}},
      {"AUTOSTART queue manager yes", kQueueManager, "AUTOSTART(YES)", true, {{3839, {"1"}}}},
      {"AUTOSTART queue manager no", kQueueManager, "AUTOSTART( NO )", true, {{3839, {"2"}}}},
      {"AUTOSTART queue manager enabled", kQueueManager, "AUTOSTART(ENABLED)", false, {}},
      {"AUTOSTART channel enabled", kChannel, "AUTOSTART(ENABLED)", true, {{1546, {"1"}}}},
      {"AUTOSTART channel disabled", kChannel, "AUTOSTART(DISABLED)", true, {{1546, {"0"}}}},
      {"AUTOSTART sender channel: no number known",
       kSenderChannel,
       "AUTOSTART(ENABLED)",
       false,
       {}},
      {"AUTOSTART local queue", kLocalQueue, "AUTOSTART(YES)", false, {}},
  };
  for (const ReadCase& c : cases) expectRead(c);
}

// Tests the word table without the parser: findValueByWord finds the row for a word, then
// wordValue picks the value that this row has for a given attribute number. The last case repeats
// the choice through a whole command text.
TEST(VZTranslateRead, ValueWordsByContext) {
  struct Case {
    const char* word;
    // The attribute number that serves as context for the word.
    int number;
    long value;
  };
  // The same word differs by attribute: UNIX is 6 for attribute 1 but 3 for 32, and QMGR is -3, 0
  // or 1. Even the sense can flip: ENABLED is 0 for 9 and 1 for 42. Where no rule names the
  // attribute, a word still yields a value, as HIGH gives 0 for 127; the written-word test further
  // down depends on such results.
  const Case cases[] = {
      {"DORVAN", 1, 6},       {"DORVAN", 32, 999},   {"HPUX", 1, 6},
      {"HPUX", 32, 998},      {"BRANDOC", 1, 2},     {"BRANDOC", 32, 1},
      {"NSK", 1, 13},         {"NSK", 32, 13},       {"SELKIT", 1, 4},
      {"SELKIT", 32, 2},      {"KESTRIN", 1, 8},     {"KESTRIN", 32, 4},
      {"LINUXI", 32, 995},    {"LINUXV", 32, 994},   {"LINUXT", 1, 6},
      {"LINUXT", 32, 993},    {"SOLARIS", 32, 997},  {"UNIX", 1, 6},
      {"UNIX", 32, 3},        {"VMS", 32, 12},       {"WIN95", 32, 996},
      {"WINDOWS", 1, 9},      {"WINDOWS", 32, 5},    {"DEF", 1, 11},
      {"DEF", 65, 1},         {"DEF", 1508, 1},      {"DEF", 66, 65535},
      {"CTX", 65, 2},         {"CTX", 1508, 2},      {"0", 3827, 2},
      {"0", 1501, 0},         {"ENABLED", 9, 0},     {"ENABLED", 10, 0},
      {"ENABLED", 42, 1},     {"ENABLED", 136, 1},   {"ENABLED", 137, 0},
      {"ENABLED", 1546, 1},   {"ENABLED", 2779, 1},  {"ENABLED", 2799, 1},
      {"ENABLED", 3324, 1},   {"ENABLED", 3788, 1},  {"DISABLED", 9, 1},
      {"DISABLED", 44, 0},    {"DISABLED", 138, 0},  {"DISABLED", 2779, 2},
      {"DISABLED", 3788, 2},  {"DISABLED", 3318, 0}, {"OFF", 39, 0},
      {"OFF", 134, 0},        {"NO", 5, 0},          {"NO", 71, 1},
      {"NO", 3275, 2},        {"NO", 3839, 2},       {"NO", 3810, 0},
      {"NONE", 28, 0},        {"NONE", 122, -1},     {"NONE", 134, -1},
      {"NONE", 127, 0},       {"ANY", 98, 1},        {"ANY", 1576, 268435455},
      {"QUEUE", 72, 1},       {"QUEUE", 138, 1},     {"YES", 5, 1},
      {"YES", 71, 2},         {"YES", 3839, 1},      {"YES", 9, 0},
      {"ALL", 102, -1},       {"ALL", 103, 5},       {"ALL", 1511, 1001},
      {"LOCAL", 20, 1},       {"LOCAL", 98, 0},      {"MANUAL", 119, 2},
      {"MANUAL", 1601, 2},    {"NORMAL", 12, 0},     {"NORMAL", 1562, 1},
      {"HIGH", 46, 1},        {"HIGH", 78, 10},      {"HIGH", 130, 65},
      {"HIGH", 127, 0},       {"GROUP", 3568, 2},    {"GROUP", 3570, 2},
      {"QMGR", 45, 1},        {"QMGR", 98, -3},      {"QMGR", 119, 0},
      {"QMGR", 3570, 1},      {"SERVER", 121, 1},    {"SERVER", 1511, 2},
      {"SHARED", 4, 2},       {"SHARED", 3570, 4},   {"ON", 123, 1},
      {"STARTONLY", 1601, 1}, {"SDR", 1511, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " for " + std::to_string(c.number));
    const CMVZValueRow* row = CMVZTranslate::findValueByWord(c.word);
    // Must abort rather than continue, because the row is dereferenced in the next check.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(CMVZTranslate::wordValue(*row, c.number), c.value);
  }
  // Through the parse: the keyword's number chooses the value.
  expectRead({"platform and a queue manager's default",
              cmvz::kQueueManager,
              "PLATFORM(UNIX) SCHINIT(QMGR)",
              true,
              {{32, {"3"}}, {119, {"0"}}}});
}

// ---- The import conversion, through the application object ----

struct FrameworkVersion : CMApplicationHost {
  // Stands in for the framework: whichever product is asked for, the same version text comes back.
  // snprintf cuts it to the buffer size and keeps room for the terminator.
  int getProductVersion(const char*, char* buffer, int size) const override {
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", "03.70.01");
    return 1;
  }
};

struct ImportCase {
  // Attribute number under this application's id; the loop supplies the id.
  short number;
  const char* value;
  // Resource type of the object that the attribute is imported for; it can decide whether the
  // value is accepted.
  short type;
  const char* stored;   // null: refused
  // The substitution text of the refusal: keyword and offending value joined by a semicolon, such
  // as "DEFPSIST;yes".
  const char* inserts;  // when refused
};

TEST(VZTranslateRead, ImportedValuesBecomeStoredValues) {
  // Declared before the application, which is given its address, so it is destroyed after it.
  FrameworkVersion framework;
  const CMVZApplication application(&framework);
  using namespace cmvz;
  // Enumerated words are case-sensitive (YES becomes 1, yes is refused), while the flag pairs take
  // true and false in any of the spellings tried and refuse YES. Integer and text attributes are
  // stored unchanged: 5000x stays whole here, although the command reader would keep only leading
  // digits. The resource type matters too: 1577 with 7 is stored for a cluster sender but refused
  // for a local queue, where CLWLRANK means 95.
  const ImportCase cases[] = {
      {5, "YES", kLocalQueue, "1", nullptr},
      {5, "yes", kLocalQueue, nullptr, "DEFPSIST;yes"},
      {8, "true", kLocalQueue, "1", nullptr},
      {8, "FALSE", kLocalQueue, "0", nullptr},
      {8, "maybe", kLocalQueue, nullptr, "HARDENBO;maybe"},
      {23, "True", kLocalQueue, "1", nullptr},
      {24, "false", kLocalQueue, "0", nullptr},
      {24, "YES", kLocalQueue, nullptr, "TRIGGER;YES"},
      {32, "UNIX", kQueueManager, "3", nullptr},
      {1, "UNIX", kProcess, "6", nullptr},
      {119, "MANUAL", kQueueManager, "2", nullptr},
      {119, "QMGR", kQueueManager, "0", nullptr},
      {1601, "MANUAL", kListener, "2", nullptr},
      {123, "ON", kLocalQueue, "1", nullptr},
      {39, "OFF", kQueueManager, "0", nullptr},
      {39, "30", kQueueManager, "30", nullptr},
      {39, "0", kQueueManager, nullptr, "EXPRYINT;0"},
      {1566, "AUTO", kSenderChannel, "-1", nullptr},
      {1566, "100000", kSenderChannel, nullptr, "KAINT;100000"},
      {1577, "7", kClusterSenderChannel, "7", nullptr},
      {1577, "12", kClusterSenderChannel, nullptr, "CLWLRANK;12"},
      // A local queue reads CLWLRANK into its own number: not the attribute imported.
      {1577, "7", kLocalQueue, nullptr, "CLWLRANK;7"},
      {3839, "YES", kQueueManager, "1", nullptr},
      {3839, "YES", kSenderChannel, nullptr, "AUTOSTART;YES"},
      // Kinds 2 and 3, numbers without a keyword, and special texts and numbers stay.
      {15, "5000x", kLocalQueue, "5000x", nullptr},
      {2023, "a (b) 'c'", kLocalQueue, "a (b) 'c'", nullptr},
      {2013, "Payroll input", kLocalQueue, "Payroll input", nullptr},
      {2014, "a (b)", kQueueManager, "a (b)", nullptr},
      {3506, "host(1414)", kSenderChannel, "host(1414)", nullptr},
      {2024, "QM2 X", kRemoteQueue, "QM2 X", nullptr},
      {2039, "S(1)", kCFStruct, "S(1)", nullptr},
      {3583, "SYSTEM", kLocalQueue, "SYSTEM", nullptr},
      {13, "&LEN", kLocalQueue, "&LEN", nullptr},
      // A value must stay one word of the text it is read from.
      {5, "YES) MAXDEPTH(9", kLocalQueue, nullptr, "DEFPSIST;YES) MAXDEPTH(9"},
      {5, "YES MAXDEPTH", kLocalQueue, nullptr, "DEFPSIST;YES MAXDEPTH"},
      {5, "(YES", kLocalQueue, nullptr, "DEFPSIST;(YES"},
      {5, "'YES'", kLocalQueue, nullptr, "DEFPSIST;'YES'"},
      {39, "OFF)", kQueueManager, nullptr, "EXPRYINT;OFF)"},
  };
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " " + c.value + " on " + std::to_string(c.type));
    // The application id must be this application's own; an attribute with another id takes a
    // different route, which the next test covers.
    CMAttribute imported(c.number, kApplicationId);
    ASSERT_TRUE(imported.setValue(c.value).OK());
    // Return code and text are new for every case, so an accepted value must leave both in their
    // initial state and cannot inherit an earlier refusal.
    CMReturnCode rc;
    CMSubstitutionText text;
    const CMAttribute stored = application.translateImportedAttribute(
        imported, CMObjectType(4), CMResourceType(kApplicationId, c.type), rc, text);
    // A refusal has three signs that must agree: the code, the inserts, and a returned attribute
    // without values, so that a caller who stores it anyway stores nothing.
    if (c.stored == nullptr) {
      EXPECT_EQ(static_cast<unsigned>(rc), 0x421A47u);
      EXPECT_STREQ(text.c_str(), c.inserts);
      EXPECT_EQ(stored.getCount(), 0);
      continue;
    }
    EXPECT_EQ(static_cast<unsigned>(rc), 0u);
    EXPECT_STREQ(text.c_str(), "");
    // The conversion may change the value but not the identity: the full key, application id
    // included, has to match that of the imported attribute.
    EXPECT_EQ(stored.getFullAttrKey().getFullAttrKey(), imported.getFullAttrKey().getFullAttrKey());
    // Aborts on a mismatch, since the value at index 0 is read next.
    ASSERT_EQ(stored.getCount(), 1);
    std::string value;
    stored.getValue(value, 0);
    EXPECT_EQ(value, c.stored);
  }
}

TEST(VZTranslateRead, OtherApplicationsImportThroughTheFramework) {
  FrameworkVersion framework;
  const CMVZApplication application(&framework);
  // The framework's own attribute 10 knows yes and no; its refusal comes with its code.
  CMAttribute own(10, 0);
  ASSERT_TRUE(own.setValue("yes").OK());
  CMReturnCode rc;
  CMSubstitutionText text;
  // Lower-case yes is accepted and becomes 1 here, whereas this application's own attribute 5
  // refuses it. That shows the framework's rules were applied, not the value words of this
  // application.
  CMAttribute stored = application.translateImportedAttribute(
      own, CMObjectType(4), CMResourceType(cmvz::kApplicationId, 5), rc, text);
  std::string value;
  stored.getValue(value, 0);
  EXPECT_EQ(static_cast<unsigned>(rc), 0u);
  EXPECT_EQ(value, "1");
  // A second application's attribute is not this application's to read.
  CMAttribute other(5, 2);
  ASSERT_TRUE(other.setValue("YES").OK());
  // Number 5 is DEFPSIST under this application's id and would turn YES into 1. Getting YES back
  // unchanged shows that the id is looked at and not just the number.
  stored = application.translateImportedAttribute(
      other, CMObjectType(4), CMResourceType(cmvz::kApplicationId, 5), rc, text);
  stored.getValue(value, 0);
  EXPECT_EQ(static_cast<unsigned>(rc), 0u);
  EXPECT_EQ(value, "YES");
}

// ---- Round trip: the writer's command read back ----

// Every word the writer writes for an enumerated attribute, read back. The writer's
// words and the reader's value table and context rules disagree on a few, which read as
// another value or not at all.
TEST(VZTranslateRead, EveryWrittenWordReadsBackAsItsValue) {
  // A known exception to the round trip: for this number, the word written for this value reads
  // back as something else.
  struct Otherwise {
    int number;
    long value;
    const char* read;  // null: refused
  };
  // Traced for one row: value 5 of attribute 1511 is written as ALL, and the reader gives ALL the
  // value 1001 there. A change to the writer's words or to the reader's rules that makes a pair
  // agree fails the test until its row is removed.
  const Otherwise otherwise[] = {
      {20, 7, "2"},            // CLUSTER is the value word 2
      {32, 996, nullptr},      // written "Win95", the word is WIN95
      {127, 65, "0"},          // the rule of HIGH leaves STATVZI out,
      {127, -3, "0"},          // so does that of QMGR
      {127, -1, "0"},          // and that of NONE
      {128, 65, "0"},          // the rule of HIGH leaves STATQ out
      {133, 65, "0"},          // ACCTVZI as STATVZI
      {133, -3, "0"},          // (QMGR)
      {133, -1, "0"},          // (NONE)
      {1511, 5, "1001"},       // ALL has no rule for CHLTYPE
      {1575, 268435455, "1"},  // ANY has a rule for COMPMSG only
      {3570, 6, nullptr},      // ALL-INVALID: the "-INVALID" words are no value words
      {3570, 7, nullptr},      // FIXSHARED-INVALID
      {3570, 8, nullptr},      // ANYSHARED-INVALID
  };

  // Counts the words tried, so that the test cannot pass because the lists came back empty.
  int words = 0;
  // Walks all bare numbers below the factor instead of a list of known ones, so a word list added
  // for a further number is tested without a change here.
  for (int number = 0; number < CMAttributeKey::kApplicationFactor; ++number) {
    const cmvz::WordList* list = cmvz::wordsOf(number);
    if (list == nullptr) continue;
    // A type for which the special keywords read into this number.
    const int type = number == 1546   ? cmvz::kChannel
                     : number == 1601 ? cmvz::kListener
                     : number == 139  ? cmvz::kService
                     : number == 1    ? cmvz::kProcess
                                      : cmvz::kQueueManager;
    for (const cmvz::ValueWord& word : list->words) {
      // Written under application id 0 and read back under this application's id, which contents()
      // checks; the comparison therefore rests on the bare number.
      CMAttribute attribute(static_cast<short>(number), 0);
      ASSERT_TRUE(attribute.setValue(static_cast<long>(word.value)).OK());
      // A new translator per word keeps the text down to the one attribute just written.
      CMVZTranslate translate;
      ASSERT_TRUE(translate.CMAttributeToTextPCF(attribute).OK());
      SCOPED_TRACE(translate.attributeText());
      const std::string value = std::to_string(word.value);
      // Points into the string above, which has to live until the last comparison of this round.
      // Null takes the place of a value when the word is expected to be refused.
      const char* expected = value.c_str();
      for (const Otherwise& o : otherwise) {
        if (o.number == number && o.value == word.value) expected = o.read;
      }
      CMAttributeSet set;
      const bool read = CMVZTranslate::TextToCMAttributeSet(
          CMResourceType(cmvz::kApplicationId, type), set, translate.attributeText());
      EXPECT_EQ(read, expected != nullptr);
      if (expected != nullptr) {
        // Compares the whole set, so a word that reads into a different number fails just like a
        // wrong value.
        EXPECT_EQ(contents(set), (Read{{number, {expected}}}));
      }
      ++words;
    }
  }
  EXPECT_GT(words, 200);
}

// A representative value of attribute `number` as the writer writes it; empty when the
// writer writes nothing for it.
std::string representative(short number) {
  // Picks a value that survives writing and reading. The numbers listed in the switch need one by
  // hand, because their readers take only certain words or ranges; the rest follow from the kind
  // of keyword. An unsuitable value here shows up as a round-trip failure in
  // WrittenCommandsReadBackAsTheirSets.
  const CMVZKeywordRow* row = CMVZTranslate::findRowByNumber(CMAttributeKey(number));
  switch (number) {
    case 1:
      return "6";
    case 13:
    case 1510:
      return "4194304";
    case 39:
      return "30";
    case 95:
    case 96:
    case 1577:
    case 1578:
      // Small enough for the rank and priority keywords, which refuse 12 in the cases above.
      return "3";
    case 139:
    case 1601:
      return "2";
    case 1546:
    case 3839:
      return "1";
    case 1566:
      // The value that the word AUTO reads into, so this covers the word form of KAINT and not a
      // plain number.
      return "-1";
    case 3583:
    case 4079:
      return "SYSTEM";
    case 1523:
      // The value that the bare word CURRENT reads into.
      return "1011";
    default:
      break;
  }
  // The text carries an apostrophe, parentheses, a blank and a comma, so quoting and doubling must
  // work in both directions. The number inside makes each value unique: 2013 gets "it's (2013)
  // x,y", and two swapped attributes would be noticed. A number without a row gets the text too;
  // the caller drops it once the writer writes nothing.
  if (row == nullptr || row->kind == kSpecialKeyword || row->kind == kStringKeyword ||
      row->kind == kListKeyword)
    return "it's (" + std::to_string(number) + ") x,y";
  if (row->kind == kFlagPairKeyword) return "1";
  // Differs from one attribute to the next, as 15 gives 16, so a value that lands on the wrong
  // number is visible.
  if (row->kind == kIntegerKeyword) return std::to_string(number + 1);
  const cmvz::WordList* words = cmvz::wordsOf(number);
  // Without words there is nothing valid to write; the empty result tells the caller to leave the
  // number out.
  if (words == nullptr || words->words.empty()) return {};
  // The first word has to be one that reads back as its own value. A list that began with one of
  // the exceptions in the test above would break the round trip of each type that writes it.
  return std::to_string(words->words.front().value);
}

// What reading a command gives beside the attributes: the object's name and kind from
// the head, where the head uses keywords.
Read headOf(int type, const std::string& name) {
  using namespace cmvz;
  // The name is expected exactly as passed in, with the quoting undone. The channel heads also
  // carry the channel type, which reads into 1511 with a number of its own, unrelated to the
  // resource type.
  switch (type) {
    case kProcess:
      return {{2012, {name}}};
    case kNamelist:
      return {{4095, {name}}};
    case kStorageClass:
      return {{4079, {name}}};
    case kAuthInfo:
      return {{2045, {name}}};
    case kCFStruct:
      return {{2039, {name}}};
    case kListener:
      return {{3554, {name}}};
    case kService:
      return {{2077, {name}}};
    case kSenderChannel:
      return {{3501, {name}}, {1511, {"1"}}};
    case kServerChannel:
      return {{3501, {name}}, {1511, {"2"}}};
    case kReceiverChannel:
      return {{3501, {name}}, {1511, {"3"}}};
    case kRequesterChannel:
      return {{3501, {name}}, {1511, {"4"}}};
    case kServerConnectionChannel:
      return {{3501, {name}}, {1511, {"7"}}};
    case kClusterSenderChannel:
      return {{3501, {name}}, {1511, {"9"}}};
    case kClusterReceiverChannel:
      return {{3501, {name}}, {1511, {"8"}}};
    case kClientConnectionChannel:
      return {{3501, {name}}, {1511, {"6"}}};
    // Queue and queue manager heads add no attribute, since the reader skips verb, object and name
    // there. The generic channel ends up here as well, although its name is read; its test writes
    // that expectation out itself.
    default:
      return {};
  }
}

// Attributes whose written form reads back as another number, or not at all, by the
// reading rules of the special keywords; each is kept out of the full sets and shown to
// differ on its own.
struct Apart {
  // The resource types for which the attribute reads back differently; for other types it stays in
  // the full round trip.
  std::vector<int> types;
  short number;
  const char* value;  // null: the representative value
  // Becomes the trace of a failure, so it should give the reading rule that causes the difference.
  const char* why;
};

const std::vector<Apart>& apartAttributes() {
  using namespace cmvz;
  // Built on the first call and kept, so the returned reference stays valid. The full round trip
  // skips these entries and AttributesKeptApartReadBackOtherwise tests them, so one list serves
  // both and no attribute falls between the two.
  static const std::vector<Apart> apart = {
      {{kSenderChannel, kServerChannel, kReceiverChannel, kRequesterChannel,
        kServerConnectionChannel, kClusterSenderChannel, kClusterReceiverChannel,
        kClientConnectionChannel},
       1546,
       nullptr,
       "AUTOSTART has a number only for the queue manager and the generic channel"},
      {{kSenderChannel, kServerChannel, kReceiverChannel, kRequesterChannel,
        kServerConnectionChannel, kClientConnectionChannel},
       1577,
       nullptr,
       "CLWLRANK reads into the queue's 95 outside the cluster channels"},
      {{kSenderChannel, kServerChannel, kReceiverChannel, kRequesterChannel,
        kServerConnectionChannel, kClientConnectionChannel},
       1578,
       nullptr,
       "CLWLPRTY reads into the queue's 96 outside the cluster channels"},
      {{kClientConnectionChannel}, 3505, nullptr, "XMITQ has no number for a client connection"},
  };
  return apart;
}

bool isApart(int type, short number) {
  for (const Apart& a : apartAttributes()) {
    for (const int t : a.types) {
      // Only entries without a value of their own exclude the attribute. An entry naming a
      // particular value would concern that value alone, and the representative one could stay in
      // the full set.
      if (t == type && a.number == number && a.value == nullptr) return true;
    }
  }
  return false;
}

// The resource types whose commands the writer writes; the generic channel's head names
// no channel type the reader knows (CHLTYPE(UNKNOWN_TYPE)), so its command reads no
// further than the head.
const int kWrittenTypes[] = {cmvz::kQueueManager,
                             cmvz::kQueue,
                             cmvz::kProcess,
                             cmvz::kNamelist,
                             cmvz::kLocalQueue,
                             cmvz::kRemoteQueue,
                             cmvz::kAliasQueue,
                             cmvz::kModelQueue,
                             cmvz::kSenderChannel,
                             cmvz::kServerChannel,
                             cmvz::kReceiverChannel,
                             cmvz::kRequesterChannel,
                             cmvz::kServerConnectionChannel,
                             cmvz::kStorageClass,
                             cmvz::kClusterSenderChannel,
                             cmvz::kClusterReceiverChannel,
                             cmvz::kClientConnectionChannel,
                             cmvz::kAuthInfo,
                             cmvz::kCFStruct,
                             cmvz::kListener,
                             cmvz::kService};

// A name that would add a keyword if its quotes were not read as quotes.
const std::string kName = "it's') PLATFORM(UNIX) ('";

// The DEFINE of `set` for `type`, read back.
Read writtenAndRead(int type, const CMAttributeSet& set, bool& readAll, std::string& command) {
  // Writes the command and reads it again with the same resource type, which both directions need
  // to choose the same numbers. The text is copied out because the translator ends with this
  // function and callers print the command when a check fails.
  CMVZTranslate translate;
  const CMResourceType resourceType(cmvz::kApplicationId, static_cast<short>(type));
  EXPECT_TRUE(
      translate.CMAttributeSetToText(resourceType, kName, CMVZTranslate::kDefine, set).OK());
  command = translate.commandText();
  CMAttributeSet read;
  // False means the reader stopped early; what it had read up to that point is still returned, so
  // callers check both results.
  readAll = CMVZTranslate::TextToCMAttributeSet(resourceType, read, command);
  return contents(read);
}

TEST(VZTranslateRead, WrittenCommandsReadBackAsTheirSets) {
  for (const int type : kWrittenTypes) {
    SCOPED_TRACE("resource type " + std::to_string(type));
    CMAttributeSet set;
    // Starts with what the head alone produces; each attribute put into the set is then added, so
    // the comparison covers the entire command.
    Read expected = headOf(type, kName);
    std::size_t written = 0;
    for (const short number : cmvz::outputOrder(type).numbers) {
      if (isApart(type, number)) continue;
      // The name stands in the head.
      if ((type == cmvz::kAuthInfo && number == 2045) ||
          (type == cmvz::kCFStruct && number == 2039))
        continue;
      const std::string value = representative(number);
      if (value.empty()) continue;
      // Allocated singly because the set takes pointers. After insert the attribute is left to the
      // set; one that is not inserted has to be deleted here.
      auto* attribute = new CMAttribute(number, 0);
      ASSERT_TRUE(attribute->setValue(value).OK());
      // Only what the writer writes: some numbers of an order have no keyword.
      CMVZTranslate translate;
      // Skips a number only when the writer succeeds with empty text. If the writer reports an
      // error, the attribute stays in the set, so the problem surfaces instead of being passed
      // over.
      if (translate.CMAttributeToTextPCF(*attribute).OK() && translate.attributeText().empty()) {
        delete attribute;
        continue;
      }
      set.insert(attribute);
      expected[number] = {value};
      ++written;
    }
    // Guards against a type that passes with next to nothing in its set, for instance if its
    // output order came back almost empty.
    EXPECT_GE(written, 3u);
    bool readAll = false;
    std::string command;
    const Read got = writtenAndRead(type, set, readAll, command);
    EXPECT_TRUE(readAll) << command;
    EXPECT_EQ(got, expected) << command << "\n differences: " << differences(got, expected);
  }
}

TEST(VZTranslateRead, AttributesKeptApartReadBackOtherwise) {
  for (const Apart& a : apartAttributes()) {
    for (const int type : a.types) {
      SCOPED_TRACE(std::string(a.why) + ", resource type " + std::to_string(type));
      // A null value falls back to the same representative that the full sets use, so it is
      // exactly the omitted case that is tested.
      const std::string value = a.value != nullptr ? a.value : representative(a.number);
      CMAttributeSet set;
      auto* attribute = new CMAttribute(a.number, 0);
      ASSERT_TRUE(attribute->setValue(value).OK());
      set.insert(attribute);
      Read expected = headOf(type, kName);
      expected[a.number] = {value};
      bool readAll = false;
      std::string command;
      const Read got = writtenAndRead(type, set, readAll, command);
      // Either sign of a difference is enough. For a sender channel AUTOSTART is refused, so
      // readAll is false; CLWLRANK is read without complaint but arrives as 95 instead of 1577. If
      // an entry starts to read back correctly, this fails and shows that it no longer belongs in
      // the list.
      EXPECT_FALSE(readAll && got == expected) << command;
    }
  }
  // The generic channel's command stops at its head.
  CMAttributeSet set;
  // The attribute is inserted first and given its value through the set's own lookup, so the
  // pointer found must be the stored attribute for the value to reach the command.
  set.insert(new CMAttribute(1502, 0));
  set.findAttrKey(CMAttributeKey(1502))->setValue("50");
  bool readAll = true;
  std::string command;
  const Read got = writtenAndRead(cmvz::kChannel, set, readAll, command);
  EXPECT_FALSE(readAll) << command;
  // The name precedes the channel type in the head and is therefore kept when the type is refused.
  // Attribute 1502 comes after the head, so it must be absent.
  EXPECT_EQ(got, (Read{{3501, {kName}}})) << command;
}

}  // namespace vz_translate_read_test
