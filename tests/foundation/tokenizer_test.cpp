/*
 * Exercises `ZEB_Tokenizer` on short texts: the tokens it yields, where its position stands after
 * each step, and how `setPos` and `getString` treat pointers inside and outside the text. Tokens
 * point into the tokenizer's own copy of the text, so the tests derive its start from the first
 * token and compare positions as offsets from there. A null token means no token is left, which is
 * not the same as an empty substring.
 */
#include "foundation/tokenizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tokenizer_test {

// Copies each token into a string of its own, so the result does not depend on the tokenizer's
// text. The tokenizer comes by reference and is left at its end.
std::vector<std::string> allTokens(ZEB_Tokenizer& tokens, const char* delimiters) {
  std::vector<std::string> out;
  while (ZEB_SubString token = tokens(delimiters)) out.emplace_back(*token);
  return out;
}

TEST(Tokenizer, TokensBetweenSeveralDelimiters) {
  // Each character of `delimiters` separates by itself and runs of them yield no empty tokens.
  // With no delimiters the whole text is one token.
  struct Case {
    const char* text;
    const char* delimiters;
    std::vector<std::string> tokens;
  } cases[] = {
      {", a,,b ,", ", ", {"a", "b"}},
      {"a", ",", {"a"}},
      {"", ",", {}},
      {",,, ", ", ", {}},
      {"k=v;x=y", "=;", {"k", "v", "x", "y"}},
      {"no delimiters here", "", {"no delimiters here"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ZEB_Tokenizer tokens{std::string(c.text)};
    EXPECT_EQ(allTokens(tokens, c.delimiters), c.tokens);
    EXPECT_FALSE(tokens(c.delimiters).has_value());  // stays at the end
  }
}

TEST(Tokenizer, DefaultDelimitersAreBlankTabLineFeed) {
  ZEB_Tokenizer tokens{std::string("one\ttwo\nthree  four\r")};
  std::vector<std::string> got;
  while (ZEB_SubString token = tokens()) got.emplace_back(*token);
  // A carriage return is not a default delimiter, so it stays in the last token.
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three", "four\r"}));
}

TEST(Tokenizer, PositionFollowsTheTokens) {
  ZEB_Tokenizer tokens{std::string(",ab,c")};
  // Until the first step there is no position at all.
  EXPECT_EQ(tokens.getPos(), nullptr);
  ZEB_SubString first = tokens(",");
  ASSERT_TRUE(first);
  const char* base = first->data() - 1;  // the text starts one before the first token
  EXPECT_EQ(tokens.getPos(), base + 3);  // the delimiter after "ab" is not consumed
  ASSERT_TRUE(tokens(","));
  EXPECT_EQ(tokens.getPos(), base + 5);
  EXPECT_FALSE(tokens(","));
}

TEST(Tokenizer, TrailingDelimitersStepPastTheEnd) {
  ZEB_Tokenizer tokens{std::string("ab,,")};
  ZEB_SubString first = tokens(",");
  ASSERT_TRUE(first);
  const char* base = first->data();
  EXPECT_FALSE(tokens(","));
  // The text ends at base + 4; running over the trailing delimiters leaves the position one
  // further.
  EXPECT_EQ(tokens.getPos(), base + 5);
  EXPECT_EQ(tokens.setPos(base + 2), base + 5);  // never back
}

TEST(Tokenizer, SetPosMovesOnlyForwardAndStopsAtTheEnd) {
  ZEB_Tokenizer tokens{std::string("alpha beta gamma")};
  ZEB_SubString alpha = tokens();
  ASSERT_TRUE(alpha);
  const char* base = alpha->data();
  EXPECT_EQ(tokens.setPos(base + 2), base + 5);  // before the position: stays
  EXPECT_EQ(tokens.setPos(base + 8), base + 8);  // forward: moves
  ZEB_SubString rest = tokens();
  ASSERT_TRUE(rest);
  // "beta" starts at offset 6, so offset 8 leaves "ta".
  EXPECT_EQ(*rest, "ta");
  EXPECT_EQ(tokens.setPos(base + 1000), base + 16);  // beyond the end: the end
  EXPECT_FALSE(tokens());
}

TEST(Tokenizer, SetPosToNullLeavesThePosition) {
  ZEB_Tokenizer tokens{std::string("alpha beta")};
  EXPECT_EQ(tokens.setPos(nullptr), nullptr);
  ZEB_SubString alpha = tokens();
  ASSERT_TRUE(alpha);
  EXPECT_EQ(*alpha, "alpha");
  EXPECT_EQ(tokens.setPos(nullptr), alpha->data() + 5);
}

TEST(Tokenizer, GetStringIsCutAtTheEnd) {
  ZEB_Tokenizer tokens{std::string("0123456789")};
  // The token is "01234", so its data is the start of the text.
  ZEB_SubString first = tokens("5");
  ASSERT_TRUE(first);
  const char* base = first->data();
  struct Case {
    long offset;
    unsigned length;
    const char* expected;  // null: the null substring
  } cases[] = {
      {7, 10, "789"}, {0, 4, "0123"}, {0, 0, ""}, {10, 5, ""}, {3, 100, "3456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    ZEB_SubString part = tokens.getString(base + c.offset, c.length);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(*part, c.expected);
  }
  EXPECT_FALSE(tokens.getString(nullptr, 3).has_value());
  std::string elsewhere = "other";
  EXPECT_FALSE(tokens.getString(elsewhere.data() + 100000, 3).has_value());
}

TEST(Tokenizer, CopyHasTheSameTextAndPositionOfItsOwn) {
  auto original = std::make_unique<ZEB_Tokenizer>(std::string("a b c"));
  // Using up "a" first shows that copies take over the position, not just the text.
  ASSERT_TRUE((*original)());
  ZEB_Tokenizer copy(*original);
  ZEB_Tokenizer assigned{std::string("zzz")};
  assigned = *original;
  original.reset();  // the copies must not point into the destroyed text
  EXPECT_EQ(allTokens(copy, " "), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(allTokens(assigned, " "), (std::vector<std::string>{"b", "c"}));
}

TEST(Tokenizer, NullDiffersFromEmpty) {
  ZEB_Tokenizer tokens{std::string("x")};
  ZEB_SubString x = tokens();
  ASSERT_TRUE(x);
  ZEB_SubString atEnd = tokens.getString(x->data() + 1, 4);
  ASSERT_TRUE(atEnd.has_value());
  EXPECT_TRUE(atEnd->empty());
  EXPECT_FALSE(tokens().has_value());
}

}  // namespace tokenizer_test
