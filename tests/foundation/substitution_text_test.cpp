/*
 * Checks how CMSubstitutionText joins inserts into one text, with a semicolon between them and a
 * single blank standing for an empty insert. Construction and SaveSubTextArgs apply that blank
 * rule, whereas assignment stores its text as given and append joins two finished texts. Two
 * variadic helpers feed the va_list forms. The last tests cover virtual assignment and equality
 * with a plain collectable string.
 */
#include "foundation/substitution_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace substitution_text_test {

// Builds a value the way an operation collects inserts for its caller.
CMSubstitutionText fromList(int n, ...) {
  va_list args;
  va_start(args, n);
  CMSubstitutionText text(n, args);
  // The list may be ended only after the constructor has read its n inserts from it.
  va_end(args);
  return text;
}

// Saves the first `n` texts and answers the one after them, showing that the caller's
// list has been advanced past the inserts.
std::string saveAndNext(CMSubstitutionText& text, int n, ...) {
  va_list args;
  va_start(args, n);
  text.SaveSubTextArgs(n, args);
  // This read depends on the call above having moved args past exactly n inserts. With n 0 it
  // answers the first variadic argument.
  std::string next = va_arg(args, const char*);
  va_end(args);
  return next;
}

TEST(SubstitutionText, CountedConstructorJoinsInserts) {
  EXPECT_EQ(std::string(CMSubstitutionText(3, "A", "", "C")), "A; ;C");
  EXPECT_EQ(std::string(CMSubstitutionText(1, "only")), "only");
  EXPECT_EQ(std::string(CMSubstitutionText(0)), "");
  EXPECT_EQ(std::string(CMSubstitutionText(2, "", "")), " ; ");
  EXPECT_EQ(std::string(CMSubstitutionText(2, "a;b", "50%s")), "a;b;50%s");
  EXPECT_EQ(std::string(fromList(3, "X", "", "Z")), "X; ;Z");
  EXPECT_TRUE(CMSubstitutionText().empty());
}

TEST(SubstitutionText, SaveAppendsWithoutSeparatorAndAdvancesTheList) {
  CMSubstitutionText text(1, "A");
  EXPECT_EQ(saveAndNext(text, 2, "B", "", "after"), "after");
  // B joins A directly, and only the inserts of the one call are separated, so "A" plus "B; "
  // gives "AB; ".
  EXPECT_EQ(std::string(text), "AB; ");
  EXPECT_EQ(saveAndNext(text, 0, "untouched"), "untouched");
  EXPECT_EQ(std::string(text), "AB; ");
}

// A separator is added only when both sides hold text. A lone blank counts as text, so " " and " "
// give " ; ".
TEST(SubstitutionText, AppendRules) {
  struct Case {
    const char* value;
    const char* other;
    const char* result;
  } cases[] = {
      {"A", "X;Y", "A;X;Y"}, {"A", "", "A"}, {"", "B", "B"}, {"", "", ""}, {" ", " ", " ; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + "|" + c.other);
    CMSubstitutionText text;
    // Assignment is used because the counted constructor would turn an empty string into a blank.
    text = c.value;
    CMSubstitutionText other;
    other = c.other;
    CMSubstitutionText& same = text.append(other);
    EXPECT_EQ(&same, &text);
    EXPECT_EQ(std::string(text), c.result);
    EXPECT_EQ(std::string(other), c.other);
  }
}

TEST(SubstitutionText, AssignmentKeepsTheTextUnchanged) {
  CMSubstitutionText text(2, "old", "value");
  text = "a;;b";
  EXPECT_STREQ(static_cast<const char*>(text), "a;;b");
  text = "";
  EXPECT_STREQ(static_cast<const char*>(text), "");
  text = static_cast<const char*>(nullptr);
  EXPECT_STREQ(static_cast<const char*>(text), "");

  CMSubstitutionText source(2, "x", "y");
  CMSubstitutionText copy(source);
  text = source;
  source = "changed";
  EXPECT_STREQ(static_cast<const char*>(copy), "x;y");
  EXPECT_STREQ(static_cast<const char*>(text), "x;y");
}

TEST(SubstitutionText, AssignmentThroughTheBaseSlotsIsVirtual) {
  struct Counting : CMSubstitutionText {
    int calls = 0;
    CMSubstitutionText& operator=(const char* text) override {
      ++calls;
      // The qualified call runs the base version directly; an unqualified virtual call would come
      // back to this override.
      return CMSubstitutionText::operator=(text);
    }
  };
  Counting derived;
  CMSubstitutionText& base = derived;
  // The static type is the base, so calls reaches 1 only if the assignment is dispatched
  // virtually.
  base = "v";
  EXPECT_EQ(derived.calls, 1);
  EXPECT_STREQ(static_cast<const char*>(derived), "v");
}

TEST(SubstitutionText, IsACollectableStringOnTheFrameworkAllocator) {
  std::unique_ptr<CMSubstitutionText> text(new CMSubstitutionText(2, "a", "b"));
  const CMCollectable* asCollectable = text.get();
  CMCollectableString same("a;b");
  EXPECT_TRUE(asCollectable->isEqual(&same));
  EXPECT_EQ(asCollectable->hash(), same.hash());
}

}  // namespace substitution_text_test
