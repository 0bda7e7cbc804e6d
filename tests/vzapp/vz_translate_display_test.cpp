// The display side of the translator: attribute texts shown for display, their keyword
// and value, the queue manager's comment block (read back through the tests' own command
// reader) and the two text helpers.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/capture_trace.h"
#include "tests/support/command_reader.h"
#include "vzapp/core/vz_translate.h"

namespace vz_translate_display_test {

CMAttribute attributeOf(short number, const std::vector<std::string>& values) {
  return zebtest::bareAttribute({number, values});
}

using Stored = zebtest::StoredAttribute;
using zebtest::bareSet;

// Gives the display form (second argument true) of one attribute. A failed conversion is recorded
// with EXPECT, because ASSERT cannot be used in a function that returns a value; the text is
// returned by value and so outlives the local translator.
std::string shownText(short number, const std::vector<std::string>& values) {
  CMVZTranslate translate;
  EXPECT_TRUE(translate.CMAttributeToTextPCF(attributeOf(number, values), true).OK());
  return translate.attributeText();
}

// Display differs from the command only for flag pairs and plain strings and lists.
TEST(VZTranslateDisplay, DisplayTexts) {
  struct Case {
    short number;
    // A list, since one attribute may hold several values: {} holds none, while {"", "", ""} holds
    // three empty ones, and the two are shown differently.
    std::vector<std::string> values;
    const char* text;
  };
  // Blanks are part of what is compared: HARDENBO ends in a blank, SHARE and TRIGGER do not. A
  // flag that is not a number, such as "x" for 24, shows FALSE. Three empty values shrink to one
  // blank in the parentheses, but no values at all leave the bare keyword without parentheses.
  const Case cases[] = {
      {8, {"1"}, " HARDENBO TRUE "},
      {8, {"0"}, " HARDENBO FALSE "},
      {23, {"1"}, " SHARE TRUE"},
      {23, {"0"}, " SHARE FALSE"},
      {24, {"1"}, " TRIGGER TRUE"},
      {24, {"x"}, " TRIGGER FALSE"},
      {1523, {"1011"}, " CURRENT "},
      {1523, {"1012"}, " SAVED "},
      // Plain strings and lists unquoted, commas kept, apostrophes single.
      {2023, {"it's"}, "TRIGDATA(it's) "},
      {4093, {"A,B"}, "NAMES(A,B) "},
      {4093, {"A", "B"}, "NAMES(A , B) "},
      {2023, {"", "", ""}, "TRIGDATA( ) "},
      {2023, {}, "TRIGDATA "},
      // Everything else as a command writes it: the special strings stay quoted.
      {2013, {"it's"}, "DESCR('it''s') "},
      {3505, {"QM2"}, "XMITQ('QM2') "},
      {15, {"5000"}, "MAXDEPTH( 5000 ) "},
      {15, {"abc"}, "MAXDEPTH( 'abc') "},
      {5, {"1"}, "DEFPSIST( YES ) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shownText(c.number, c.values), c.text);
  }
  // The same attributes with display off: the flag loses its TRUE, and the plain string gets
  // quotes and a doubled apostrophe. One translator serves both calls, so the second text must
  // replace the first and not be added to it.
  CMVZTranslate translate;
  ASSERT_TRUE(translate.CMAttributeToTextPCF(attributeOf(8, {"1"}), false).OK());
  EXPECT_EQ(translate.attributeText(), " HARDENBO ");
  ASSERT_TRUE(translate.CMAttributeToTextPCF(attributeOf(2023, {"it's"}), false).OK());
  EXPECT_EQ(translate.attributeText(), "TRIGDATA('it''s') ");
}

// CMAttributeToText splits the display text in two. From "MAXDEPTH( 5000 ) " come MAXDEPTH and
// "5000 ": the blank after the opening parenthesis is dropped, the one before the closing
// parenthesis stays. A flag has no parentheses, so its value is everything after the keyword,
// blanks included.
TEST(VZTranslateDisplay, KeywordAndValue) {
  struct Case {
    const char* what;
    short number;
    std::vector<std::string> values;
    const char* keyword;
    const char* value;
  };
  // Values that hold ') or ) themselves must come back whole, so the split cannot stop at the
  // first closing parenthesis. Doubled apostrophes are halved once only: Q''2 is written with four
  // and comes back with two. With no values the one blank after TRIGDATA is the value, and an
  // application type that is no number writes nothing, so both parts are empty.
  const Case cases[] = {
      {"integer, trailing blank kept", 15, {"5000"}, "MAXDEPTH", "5000 "},
      {"description", 2013, {"Payroll input"}, "DESCR", "Payroll input"},
      {"flag pair, blanks kept", 8, {"1"}, "HARDENBO", " TRUE "},
      {"flag pair without the last blank", 23, {"0"}, "SHARE", " FALSE"},
      {"enumeration", 5, {"1"}, "DEFPSIST", "YES "},
      {"quoted apostrophe shown single", 2013, {"it's"}, "DESCR", "it's"},
      {"two apostrophes stay two", 3505, {"Q''2"}, "XMITQ", "Q''2"},
      {"a description that closes its quote",
       2013,
       {"x') DEFINE QLOCAL('EVIL') DESCR('"},
       "DESCR",
       "x') DEFINE QLOCAL('EVIL') DESCR('"},
      {"not a number in an integer slot", 15, {"a'b"}, "MAXDEPTH", "a'b"},
      {"plain string with an apostrophe", 2023, {"it's"}, "TRIGDATA", "it's"},
      {"plain string, leading blanks cut", 2023, {"  pad"}, "TRIGDATA", "pad"},
      {"plain string that closes its list", 2023, {"x) MAXDEPTH(5"}, "TRIGDATA", "x) MAXDEPTH(5"},
      {"two names", 4093, {"A", "B"}, "NAMES", "A , B"},
      {"empty values", 2030, {"", ""}, "CLUSNL", ""},
      {"no values", 2023, {}, "TRIGDATA", " "},
      {"nothing written", 1, {"abc"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMVZTranslate translate;
    // The start values show that the call sets both views: one left alone would still read
    // "sentinel", even where an empty result is expected. Views own no text, so they are compared
    // while the translator still exists.
    std::string_view keyword = "sentinel";
    std::string_view value = "sentinel";
    EXPECT_TRUE(translate.CMAttributeToText(attributeOf(c.number, c.values), keyword, value).OK());
    EXPECT_EQ(keyword, c.keyword);
    EXPECT_EQ(value, c.value);
  }
}

// No text shown carries a control character: display refuses it as a command does.
TEST(VZTranslateDisplay, ControlCharactersAreRefused) {
  // One case for each way a value is written: plain string, second name of a list, quoted
  // description and integer. The last shows that "1\n" is refused and not read as the number 1.
  for (const Stored& stored : {Stored{2023, {"a\nb"}}, Stored{4093, {"A", "B\r"}},
                               Stored{2013, {"x\x1b"}}, Stored{15, {"1\n"}}}) {
    SCOPED_TRACE(stored.number);
    CMVZTranslate translate;
    EXPECT_EQ(translate.CMAttributeToTextPCF(attributeOf(stored.number, stored.values), true),
              CMReturnCode(CMReturnCode::kValueNotValid));
    // A refusal leaves no partial text behind, and below it also empties both views instead of
    // leaving them as they were.
    EXPECT_EQ(translate.attributeText(), "");
    std::string_view keyword = "sentinel";
    std::string_view value = "sentinel";
    EXPECT_EQ(
        translate.CMAttributeToText(attributeOf(stored.number, stored.values), keyword, value),
        CMReturnCode(CMReturnCode::kValueNotValid));
    EXPECT_EQ(keyword, "");
    EXPECT_EQ(value, "");
  }
}

TEST(VZTranslateDisplay, ValuesWithoutAWordAreTraced) {
  struct Case {
    short number;
    const char* value;
    const char* text;
    const char* trace;  // "" none
  };
  // What happens without a word depends on the number: 1527 and 2779 write the bare keyword and
  // trace, with "x" traced as 0; a small or negative application type falls back to DEF and
  // traces; 70000 is written as a number and 5 gets empty parentheses, both without a trace.
  const Case cases[] = {
      {1527, "1", "STATUS ", "VZTR Error - no case statement for 1527 value=1"},
      {2779, "x", "VALCQCONFL ", "VZTR Error - no case statement for 2779 value=0"},
      {1, "7", "APPLTYPE( DEF ) ", "APPLTYPE value 7 being treated as Default"},
      {1, "-4", "APPLTYPE( DEF ) ", "APPLTYPE value -4 being treated as Default"},
      {1, "6", "APPLTYPE( UNIX ) ", ""},
      {1, "70000", "APPLTYPE( 70000 ) ", ""},
      {5, "7", "DEFPSIST(  ) ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The whole list of traces is compared, so a message written twice fails just as a missing one
    // does.
    const std::vector<std::string> expected =
        *c.trace == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.trace};
    for (const bool display : {false, true}) {
      // A new sink for each pass, so the count for one form does not include the trace of the
      // other.
      zebtest::CapturingTraceSink trace;
      CMVZTranslate translate;
      ASSERT_TRUE(translate.CMAttributeToTextPCF(attributeOf(c.number, {c.value}), display).OK());
      EXPECT_EQ(translate.attributeText(), c.text);
      EXPECT_EQ(trace.texts(), expected);
    }
    // The command form alone traces once too.
    zebtest::CapturingTraceSink trace;
    CMVZTranslate translate;
    ASSERT_TRUE(translate.CMAttributeToTextPCF(attributeOf(c.number, {c.value})).OK());
    EXPECT_EQ(trace.texts(), expected);
  }
  // A command that writes an application type without a word traces it.
  zebtest::CapturingTraceSink trace;
  CMVZTranslate translate;
  // A value without a word does not fail the command, which is written with DEF in its place. The
  // trace list must again hold one entry, so building a whole command may not convert the
  // attribute twice.
  ASSERT_TRUE(translate.CMAttributeSetToText(4096 + 3, "P1", 1, bareSet({{1, {"7"}}})).OK());
  EXPECT_NE(translate.commandText().find("APPLTYPE( DEF ) "), std::string::npos) << translate.commandText();
  EXPECT_EQ(trace.texts(), std::vector<std::string>{"APPLTYPE value 7 being treated as Default"});
}

// Every attribute in the set's own order (by key bucket, then insertion), not in the
// queue manager's command order; a number without a keyword gives an empty comment.
TEST(VZTranslateQmgrBlock, CommentBlockInTheSetsOrder) {
  // The keys modulo 53 give the order: 2014 falls in bucket 0, 3 in 3, 8 in 8, 11 and 2025 both in
  // 11, and 47 in 47. MAXHANDS comes before DEFXMITQ because 11 was inserted before 2025.
  const CMAttributeSet set =
      bareSet({{47, {"1"}}, {11, {"256"}}, {2025, {"XQ"}}, {3, {"9"}}, {2014, {"it's"}}, {8, {"1"}}});
  CMVZTranslate translate;
  // The trailing blanks of the name are cut in the head line. The attributes appear in their
  // command form, so HARDENBO stands without TRUE.
  ASSERT_TRUE(translate.CMQmgrSetToText("QM1   ", set).OK());
  EXPECT_EQ(translate.commandText(),
            "*QMGR NAME:QM1"
            "\n*          DESCR('it''s') "
            "\n*          "
            "\n*           HARDENBO "
            "\n*          MAXHANDS( 256 ) "
            "\n*          DEFXMITQ('XQ') "
            "\n*          AUTHOREV( ENABLED ) "
            "\n\n");
  // An empty set still gives the head and the closing blank line, and nothing of the previous
  // block remains.
  ASSERT_TRUE(translate.CMQmgrSetToText("QM2", CMAttributeSet()).OK());
  EXPECT_EQ(translate.commandText(), "*QMGR NAME:QM2\n\n");
}

// Each comment line holds exactly the one attribute it lists, whatever its value holds.
TEST(VZTranslateQmgrBlock, HostileValuesReadBackAsStored) {
  using zebtest::CommandWord;
  const CMAttributeSet set = bareSet({{2014, {"x') ALTER QMGR DESCR('"}},
                                    {2006, {"D'Q"}},
                                    {11, {"5) FORCE("}},
                                    {2026, {"E,F"}},
                                    {25, {"&INT"}},
                                    {33, {"100"}}});
  CMVZTranslate translate;
  ASSERT_TRUE(translate.CMQmgrSetToText("Q'M", set).OK());
  const std::string block(translate.commandText());
  // The name is not a quoted value here, so its apostrophe stays single.
  const std::string head = "*QMGR NAME:Q'M\n";
  ASSERT_EQ(block.substr(0, head.size()), head);
  ASSERT_EQ(block.substr(block.size() - 2), "\n\n");
  std::vector<std::vector<CommandWord>> lines;
  std::size_t at = head.size();
  // The last comment line ends at the first of the two closing line feeds, which puts the next
  // start at size - 1 and ends the loop. That ending was checked above, so find always has a line
  // feed to stop at.
  while (at < block.size() - 2) {
    const std::size_t end = block.find('\n', at);
    const std::string line = block.substr(at, end - at);
    at = end + 1;
    const std::string comment = "*          ";
    // A value that broke out of its line would leave a line without this prefix. What follows the
    // prefix is ordinary command text, which the reader can take apart.
    ASSERT_EQ(line.substr(0, comment.size()), comment) << line;
    const auto words = zebtest::readCommand(line.substr(comment.size()));
    ASSERT_TRUE(words.has_value()) << line;
    lines.push_back(*words);
  }
  // The set's order: the keys' buckets (the key modulo 53) 0, 11, 12, 25, 33 and 45.
  const std::vector<std::vector<CommandWord>> expected = {
      {{"DESCR", true, {{"x') ALTER QMGR DESCR('", true}}}},
      {{"MAXHANDS", true, {{"5) FORCE(", true}}}},
      {{"CHADEXIT", true, {{"E,F", true}}}},
      {{"TRIGINT", true, {{"&INT", false}}}},
      {{"MAXUMSGS", true, {{"100", false}}}},
      {{"DEADQ", true, {{"D'Q", true}}}},
  };
  // Must stop the test on a mismatch, since the loop below indexes both lists by the same
  // position.
  ASSERT_EQ(lines.size(), expected.size()) << block;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i], expected[i]) << zebtest::describe(lines[i]);
  }
}

// A line break in the name or a value would end the comment and start a command.
TEST(VZTranslateQmgrBlock, ControlCharactersAreRefused) {
  struct Case {
    const char* what;
    std::string name;
    short number;
    std::string value;
  };
  const Case cases[] = {
      {"line feed in the name", "QM1\nDELETE QLOCAL('X')", 11, "1"},
      {"carriage return in the name", "QM1\r", 11, "1"},
      {"line feed in a description", "QM1", 2014, "d\nDEFINE QLOCAL('X')"},
      {"line feed in an integer slot", "QM1", 11, "1\n2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMVZTranslate translate;
    // Attribute 33 has a good value and goes along in each case: one refused name or value must
    // drop the whole block, head line included, and not only its own line.
    EXPECT_EQ(translate.CMQmgrSetToText(c.name, bareSet({{c.number, {c.value}}, {33, {"5"}}})),
              CMReturnCode(CMReturnCode::kValueNotValid));
    EXPECT_EQ(translate.commandText(), "");
  }
}

TEST(VZTranslateTextHelpers, AnyNonBlanks) {
  struct Case {
    std::string_view text;
    int from;
    int to;
    bool expected;
  };
  // The range runs from the first index up to but not including the second: in " \t x " the x is
  // at 3, so 0 to 3 finds nothing and 3 to 4 finds it. A tab counts as blank, an end past the text
  // is cut to its length, and a negative or reversed range gives false.
  const Case cases[] = {
      {" \t x ", 0, 5, true},   {" \t x ", 0, 3, false}, {" \t x ", 3, 4, true},
      {" \t x ", 4, 99, false}, {"abc", 0, 99, true},    {"abc", 3, 99, false},
      {"abc", -1, 2, false},    {"abc", 0, -1, false},   {"", 0, 1, false},
      {"abc", 2, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.from) + ".." + std::to_string(c.to));
    EXPECT_EQ(CMVZTranslate::AnyNonBlanks(c.text, c.from, c.to), c.expected);
  }
}

TEST(VZTranslateTextHelpers, ReplaceNullsWithBlanks) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Each empty item of the comma list becomes one blank, also at either end: "A,,,B" has two empty
  // items and gives "A, , ,B". An empty text counts as one empty item.
  const Case cases[] = {
      {"", " "},     {",A", " ,A"},  {"A,,B", "A, ,B"}, {"A,,,B", "A, , ,B"}, {",,", " , , "},
      {"A,", "A, "}, {"A,B", "A,B"}, {" ", " "},        {"AB", "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A copy, because the helper changes its argument in place.
    std::string text = c.text;
    CMVZTranslate::replaceNullsWithBlanks(text);
    EXPECT_EQ(text, c.expected);
  }
}

}  // namespace vz_translate_display_test
