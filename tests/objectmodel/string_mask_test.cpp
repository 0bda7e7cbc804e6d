/*
 * Checks wildcard matching, where '*' stands for a run of characters, possibly empty, and '?' for
 * exactly one. A mask keeps its text, its case rule and the segments cut from the text for
 * matching. Changing the text must therefore discard the old segments, while the case rule stays.
 * Comparing with a string runs the match, but comparing two masks compares their texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "objectmodel/string_mask.h"

namespace string_mask_test {

TEST(StringMask, Matching) {
  struct Case {
    const char* mask;
    CMStringMask::_CaseSensitivity rule;
    const char* text;
    int matches;
  };
  constexpr auto kExact = CMStringMask::kRespectCase;
  constexpr auto kIgnore = CMStringMask::kIgnoreCase;
  // An empty mask matches nothing, not even the empty text, whereas "*" matches both. "*aab"
  // against "aaab" is a case where the first try fails: "aa" fits at the first character but is
  // followed by 'a', so the matcher has to try again one character later.
  const Case cases[] = {
      {"*", kExact, "", 1},          {"*", kExact, "anything", 1},  {"?", kExact, "", 0},
      {"?", kExact, "a", 1},         {"?", kExact, "ab", 0},        {"", kExact, "", 0},
      {"", kExact, "a", 0},          {"AB*", kIgnore, "abc", 1},    {"AB*", kExact, "abc", 0},
      {"a?c", kExact, "abc", 1},     {"a?c", kExact, "ac", 0},      {"a?c", kExact, "abcd", 0},
      {"*c", kExact, "abc", 1},      {"*c", kExact, "abd", 0},      {"ab", kExact, "ab", 1},
      {"ab", kExact, "abc", 0},      {"abc", kExact, "ab", 0},      {"a*b*c", kExact, "aXbYc", 1},
      {"a*b*c", kExact, "aXcYb", 0}, {"*a*", kExact, "bab", 1},     {"**", kExact, "", 1},
      {"*?", kExact, "", 0},         {"*?", kExact, "x", 1},        {"?*?", kExact, "x", 0},
      {"*ab", kExact, "aab", 1},     {"*aab", kExact, "aaab", 1},   {"a*a", kExact, "a", 0},
      {"*a*a*a*b", kExact, "aaab", 1}, {"CSG.*", kIgnore, "csg.Sys1", 1}, {"x", kIgnore, "X", 1},
      // Only ASCII letters fold.
      {"\xe4", kIgnore, "\xc4", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mask '") + c.mask + "' text '" + c.text + "' rule " + std::to_string(c.rule));
    const CMStringMask mask(c.mask, c.rule);
    EXPECT_EQ(mask == c.text, c.matches);
    EXPECT_EQ(mask == c.text, c.matches);  // again, with the segments kept
  }
}

TEST(StringMask, ChangingTheTextCutsNewSegments) {
  CMStringMask mask("a*", CMStringMask::kIgnoreCase);
  EXPECT_EQ(mask == "ABC", 1);
  // The comparison above has already used the segments of "a*". If they survived this assignment,
  // "ABC" would still match below.
  mask = "b?";
  EXPECT_EQ(mask.getMask(), "b?");
  EXPECT_EQ(mask == "ABC", 0);
  EXPECT_EQ(mask == "BC", 1);  // the case rule stays
  CMStringMask copy(mask);
  EXPECT_EQ(copy == "bx", 1);
  CMStringMask other("zz", CMStringMask::kRespectCase);
  other = mask;
  EXPECT_EQ(other.getCaseRule(), CMStringMask::kIgnoreCase);
  EXPECT_EQ(other == "BQ", 1);
  EXPECT_EQ(other == mask, 1);
  EXPECT_EQ(CMStringMask("b?", CMStringMask::kRespectCase) == mask, 1);  // the rule is not compared
  // Mask texts are compared exactly even when both masks ignore case, so "B?" and "b?" differ.
  EXPECT_EQ(CMStringMask("B?", CMStringMask::kIgnoreCase) == mask, 0);
}

TEST(StringMask, GenericCharacters) {
  EXPECT_EQ(CMStringMask::containsGenericMaskChars("a*b"), 1);
  EXPECT_EQ(CMStringMask::containsGenericMaskChars("a?"), 1);
  EXPECT_EQ(CMStringMask::containsGenericMaskChars("plain"), 0);
  // A null text is accepted and counts as having no wildcard.
  EXPECT_EQ(CMStringMask::containsGenericMaskChars(nullptr), 0);
}

// Many stars against a long text that almost matches: a matcher that tried every split
// at every star would not finish 40 matches of a 4000-character text before the test's
// time-out.
TEST(StringMask, ManyStarsStayPolynomial) {
  const std::string text(4000, 'a');
  const CMStringMask mask("*a*a*a*a*a*a*a*a*a*a*b", CMStringMask::kRespectCase);
  const CMStringMask hit("*a*a*a*a*a*a*a*a*a*a", CMStringMask::kRespectCase);
  int hits = 0;
  for (int i = 0; i < 20; ++i) {
    // The text holds no 'b', so this adds 0 in each round, while the mask on the next line matches
    // and adds 1: 20 rounds give 20.
    hits += mask == text.c_str();
    hits += hit == text.c_str();
  }
  EXPECT_EQ(hits, 20);
}

}  // namespace string_mask_test
