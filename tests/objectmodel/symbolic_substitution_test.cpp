/*
 * Checks the replacement of '&NAME' references in a text by values from a parameter set, with an
 * optional substring range and an optional '.' that ends the name. Values may hold references
 * themselves and are resolved in turn, so the tests also cover what stops the recursion: a name
 * already being resolved, the nesting bound and the length limit. In each of these cases the
 * reference stays in the text and no error is raised. The last tests call the range parser and the
 * append helper directly and look at the trace.
 */
#include "objectmodel/symbolic_substitution.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "objectmodel/sym_parm.h"
#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"

namespace symbolic_substitution_test {

struct Parm {
  const char* name;
  const char* value;
};

CMSymParmSet makeSet(const std::vector<Parm>& parms) {
  CMSymParmSet set;
  for (const Parm& p : parms) set.insert(new CMSymParm(p.name, p.value, CMSymParm::kUserParm, 0, nullptr));
  return set;
}

struct Case {
  const char* text;
  const char* expected;
};

void runCases(const CMSymParmSet* set, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ResolveSymbolsInString(c.text, set), c.expected);
  }
}

TEST(SymbolicSubstitutionTest, EveryFormAgainstOneSet) {
  // A leads to B and gives "xy", SELF refers to itself, EMPTY triggers the dropping of separators,
  // and the parameter without a name is what "&." finds.
  const CMSymParmSet set = makeSet({{"NODE", "QUEUEMANAGER1"}, {"EMPTY", ""}, {"B", "x"},
                                    {"A", "&B.y"}, {"SELF", "&SELF"}, {"", "anon"}});
  // A range is <start:length> with start counted from 1, or <length> alone, which starts at 1. A
  // length past the end is cut off, a start past the end gives nothing (14 for 13 characters), and
  // a missing start gives the whole value. A malformed range is not an error: the whole value is
  // inserted and the range text stays behind it.
  runCases(&set, {
                     // ranges
                     {"&NODE<1:4>", "QUEU"},
                     {"&NODE<4>", "QUEU"},
                     {"&NODE<6:>", "MANAGER1"},
                     {"&NODE<6:50>", "MANAGER1"},
                     {"&NODE<20:2>", ""},
                     {"&NODE<:3>", "QUEUEMANAGER1"},
                     {"&NODE<13:1>", "1"},
                     {"&NODE<14:1>", ""},
                     {"&NODE<x>", "QUEUEMANAGER1<x>"},
                     {"&NODE<1:x>", "QUEUEMANAGER1<1:x>"},
                     {"&NODE<3", "QUEUEMANAGER1<3"},
                     {"&NODE<<X", "QUEUEMANAGER1<X"},
                     {"&NODE<99999999999999999999>", "QUEUEMANAGER1"},
                     {"&NODE<99999999999:1>", ""},
                     // terminators
                     {"&NODE.X", "QUEUEMANAGER1X"},
                     {"&NODE<1:4>.X", "QUEUX"},
                     {"&NODE,X", "QUEUEMANAGER1,X"},
                     {"&NODE is up", "QUEUEMANAGER1 is up"},
                     {"&NODE&NODE", "QUEUEMANAGER1QUEUEMANAGER1"},
                     {"pre&NODE..post", "preQUEUEMANAGER1.post"},
                     // doubled and lone '&'
                     {"&&NODE", "&NODE"},
                     {"a&&&NODE", "a&QUEUEMANAGER1"},
                     {"x&", "x&"},
                     {"&", "&"},
                     // unknown names stay as written, ranges included
                     {"&OTHER.X", "&OTHER.X"},
                     {"&OTHER<1:2>", "&OTHER<1:2>"},
                     {"&node", "&node"},
                     // an empty name matches a parameter with the empty name
                     {"&.z", "anonz"},
                     // empty values drop a following ',' or '.'
                     {"A,&EMPTY,B", "A,B"},
                     {"A,B,&EMPTY", "A,B"},
                     {"&EMPTY.x", "x"},
                     {"&EMPTY<1:2>,x", "x"},
                     // trailing commas always go
                     {"A,B,,", "A,B"},
                     {",", ""},
                     {"", ""},
                     // recursive values
                     {"&A", "xy"},
                     {"&A.-&A", "xy-xy"},
                     {"&SELF", "&SELF"},
                     {"x&SELF", "x&SELF"},
                 });
}

TEST(SymbolicSubstitutionTest, WithoutParmsNothingIsReplaced) {
  // Without a set the references stay, but the rest of the work is still done: "&&" becomes "&"
  // and trailing commas go.
  runCases(nullptr, {{"&NODE.X", "&NODE.X"}, {"&&X", "&X"}, {"a,,", "a"}, {"&N<1:2>", "&N<1:2>"}});
  EXPECT_EQ(ResolveSymbolsInString(nullptr, nullptr), "");
}

// The set is read only: resolving a value that refers to another leaves it as it was,
// so other readers of a shared set never see it change.
TEST(SymbolicSubstitutionTest, RecursiveValueLeavesTheSetUnchanged) {
  const CMSymParmSet set = makeSet({{"B", "x"}, {"A", "&B.y"}});
  EXPECT_EQ(ResolveSymbolsInString("&A", &set), "xy");
  EXPECT_STREQ(set.findSymbolName("A")->getValue(), "&B.y");
}

// A value that refers to itself through its own text is used as it is when reached
// from inside that text, as for a text equal to the value.
TEST(SymbolicSubstitutionTest, ValueReferringToItselfExpandsOnce) {
  const CMSymParmSet set = makeSet({{"X", "a&X"}});
  // The outer X gives "a", and the inner &X inserts the raw value "a&X", which makes "aa&X".
  EXPECT_EQ(ResolveSymbolsInString("&X", &set), "aa&X");
  EXPECT_EQ(ResolveSymbolsInString("a&X", &set), "aa&X");
}

TEST(SymbolicSubstitutionTest, CyclesEndWithTheReferenceUnresolved) {
  const CMSymParmSet two = makeSet({{"A", "&B"}, {"B", "&A"}});
  // &A leads to &B, which leads back to A while A is still being resolved, so "&A" remains. In
  // "x&A.y" the '.' belongs to the outer reference, which was replaced, so it disappears.
  runCases(&two, {{"&A", "&A"}, {"&B", "&B"}, {"x&A.y", "x&Ay"}});

  const CMSymParmSet three = makeSet({{"A", "1&B"}, {"B", "2&C"}, {"C", "3&A"}});
  // Each value contributes its digit once before the circle closes: 1, 2, 3 from A, and 3, 1, 2
  // from C.
  runCases(&three, {{"&A", "123&A"}, {"&C.", "312&C"}});
}

TEST(SymbolicSubstitutionTest, NestingDeeperThanTheBoundStaysUnresolved) {
  // P0 -> P1 -> ... -> P40 = "end": a chain longer than the bound.
  CMSymParmSet set;
  // Tied to the constant so that the chain stays longer than the bound if the bound changes.
  const int chain = CMSymbolResolver::kMaxNesting + 8;
  for (int i = 0; i < chain; ++i) {
    const std::string name = "P" + std::to_string(i);
    const std::string value = "&P" + std::to_string(i + 1);
    set.insert(new CMSymParm(name.c_str(), value.c_str(), CMSymParm::kUserParm, 0, nullptr));
  }
  const std::string last = "P" + std::to_string(chain);
  set.insert(new CMSymParm(last.c_str(), "end", CMSymParm::kUserParm, 0, nullptr));

  const std::string deepest = "P" + std::to_string(CMSymbolResolver::kMaxNesting);
  // P0 up to the name just before deepest are expanded, kMaxNesting values in all, and the next
  // reference stays as text. Starting at P10, the chain has kMaxNesting - 1 values and reaches
  // "end".
  EXPECT_EQ(ResolveSymbolsInString("&P0", &set), "&" + deepest);
  EXPECT_EQ(ResolveSymbolsInString("&P10", &set), "end");
}

TEST(SymbolicSubstitutionTest, GrowthPastTheLimitStaysUnresolved) {
  const std::string big(40000, 'b');
  const CMSymParmSet set = makeSet({{"BIG", big.c_str()}});
  // The first 40000 characters fit, but a second copy would make 80000. The refused reference
  // keeps its '.', since a terminator is used up only when the reference is replaced.
  EXPECT_EQ(ResolveSymbolsInString("&BIG&BIG.", &set), big + "&BIG.");

  // Values that double at every level would otherwise need 2^25 bytes.
  CMSymParmSet doubling;
  const int levels = 24;
  for (int i = 0; i < levels; ++i) {
    const std::string next = "&L" + std::to_string(i + 1);
    // Each value names the next level twice, as in "&L1&L1", where the second '&' also ends the
    // first name. After 24 levels the two characters "ab" would have become 2 * 2^24 = 2^25 bytes.
    doubling.insert(new CMSymParm(("L" + std::to_string(i)).c_str(), (next + next).c_str(),
                                  CMSymParm::kUserParm, 0, nullptr));
  }
  doubling.insert(new CMSymParm(("L" + std::to_string(levels)).c_str(), "ab",
                                CMSymParm::kUserParm, 0, nullptr));
  const std::string result = ResolveSymbolsInString("&L0", &doubling);
  EXPECT_LE(result.size(), CMSymbolResolver::kMaxResolvedLength);
  // References left in the result show that expansion stopped at the limit instead of finishing.
  EXPECT_NE(result.find("&L"), std::string::npos);
}

// Once resolved, a value is final: a value that leaves "&X" behind does not turn into X's
// value at its next use.
TEST(SymbolicSubstitutionTest, ResolvedValueIsNotSubstitutedAgain) {
  const CMSymParmSet set = makeSet({{"X", "val"}, {"P", "&&X"}, {"Q", "a&Q"}});
  // P's value "&&X" resolves to "&X". Resolving that stored result again for the second &P would
  // wrongly give "val".
  EXPECT_EQ(ResolveSymbolsInString("&P &P", &set), "&X &X");
  EXPECT_EQ(ResolveSymbolsInString("&Q &Q", &set), "aa&Q aa&Q");
}

TEST(SymbolicSubstitutionTest, SubstringRanges) {
  struct RangeCase {
    const char* spec;
    int ok;
    int start;
    int length;
  };
  // Length 0 means up to the end, and start 0 means that the start was left out before the ':'.
  // Signs, blanks, letters and a second ':' make the range invalid, and start and length are then
  // not compared.
  const RangeCase cases[] = {
      {"1:4", 1, 1, 4}, {"4", 1, 1, 4},   {"6:", 1, 6, 0},  {":3", 1, 0, 3}, {"", 1, 1, 0},
      {":", 1, 0, 0},   {"x", 0, 0, 0},   {"1:x", 0, 0, 0}, {"-1", 0, 0, 0}, {"1:2:3", 0, 0, 0},
      {" 1", 0, 0, 0},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.spec);
    // Preset to a value that no case expects, so a success that leaves the output unwritten is
    // noticed.
    int range[2] = {-7, -7};
    ASSERT_EQ(getSubstrRange(c.spec, static_cast<unsigned>(std::strlen(c.spec)), range), c.ok);
    if (c.ok) {
      EXPECT_EQ(range[0], c.start);
      EXPECT_EQ(range[1], c.length);
    }
  }
  const std::string longSpec(100, '1');
  int range[2];
  // The length passed in decides, not the terminator: 100 characters are refused and 99 of the
  // same string are accepted. A number too large for an int becomes INT_MAX.
  EXPECT_EQ(getSubstrRange(longSpec.c_str(), 100, range), 0);
  EXPECT_EQ(getSubstrRange(longSpec.c_str(), 99, range), 1);
  EXPECT_EQ(range[1], INT_MAX);

  const CMSymParmSet set = makeSet({{"NODE", "QUEUEMANAGER1"}});
  const std::string text = "&NODE<" + longSpec + ">";
  // The refused range is treated like a malformed one: the whole value, then the range as plain
  // text.
  EXPECT_EQ(ResolveSymbolsInString(text.c_str(), &set), "QUEUEMANAGER1<" + longSpec + ">");
}

TEST(SymbolicSubstitutionTest, AddCharToStringSelectsTheRange) {
  struct AddCase {
    int start;
    int length;
    const char* expected;
  };
  // Start 0 or start 1 with length 0 selects the whole text. {2, 9} is cut at the end of HELLO,
  // and {6, 1} begins behind it and adds nothing.
  const AddCase cases[] = {{0, 3, "HELLO"}, {1, 0, "HELLO"}, {2, 3, "ELL"}, {2, 9, "ELLO"},
                           {5, 1, "O"},     {6, 1, ""},      {4, 2, "LO"}};
  for (const AddCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ":" + std::to_string(c.length));
    // The text already present must survive, which shows that the helper appends and does not
    // overwrite.
    std::string out = "<";
    const int range[2] = {c.start, c.length};
    AddCharToString(out, "HELLO", 5, range);
    EXPECT_EQ(out, std::string("<") + c.expected);
  }
  std::string out;
  // A null range means no restriction, so the whole text is appended.
  AddCharToString(out, "HELLO", 5, nullptr);
  EXPECT_EQ(out, "HELLO");
}

TEST(SymbolicSubstitutionTest, ParmTraceLinesWhenFlagIsOn) {
  // The trace setting and the sink must both be in place before the resolve call, or its lines are
  // not captured.
  zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "ZEBCCMSP=0x48");
  zebtest::CapturingTraceSink sink;
  const CMSymParmSet set = makeSet({{"NODE", "N1"}});
  EXPECT_EQ(ResolveSymbolsInString("&NODE", &set), "N1");
  EXPECT_TRUE(sink.contains(" Parm:String='&NODE', SymParmSet="));
  EXPECT_TRUE(sink.contains(" Parm:Name='NODE'"));
  EXPECT_TRUE(sink.contains("Returning string N1 from ResolveSymbolsInString"));
}

}  // namespace symbolic_substitution_test
