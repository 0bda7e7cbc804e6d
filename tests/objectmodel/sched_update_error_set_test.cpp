/*
 * Checks the error set that belongs to one target item and can be written to a single string and
 * read back. The string is the target's signature, '#', the number of records, '#', and then each
 * record's text followed by '#'. The tests write a set, rebuild it from the string and compare
 * signature and error texts, then cover the empty set, records without a text, strings without a
 * delimiter, and the assignments.
 */
#include "objectmodel/sched_update_error_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objectmodel/result_object.h"
#include "tests/support/scripted_item.h"

namespace sched_update_error_set_test {

std::string textOf(const CMDefError& error) {
  std::string text;
  error.getCharValue(text);
  return text;
}

std::vector<std::string> errorTexts(const CMDefErrorSet& set) {
  std::vector<std::string> out;
  // The cast gives null for a record that is not an error, and the marker text then makes the
  // comparison fail visibly instead of dereferencing null.
  for (const CMResultObject* record : set) {
    const auto* error = dynamic_cast<const CMDefError*>(record);
    out.push_back(error != nullptr ? textOf(*error) : "<not an error>");
  }
  return out;
}

CMDefError* namedError(const char* resource, const char* insert) {
  return new CMDefError(resource, "SYS", CMConfigHandle(), 10, 2, CMDefError::kSeverityDefault, CMResourceType(4101),
                        CMObjectType(4), 1, insert);
}

class SchedUpdateErrorSetTest : public ::testing::Test {
 protected:
  zebtest::ScriptedItem target{3, 7, nullptr, "TARGET"};
  // Must stay below target: members are initialized in declaration order, and this initializer
  // reads target.
  std::string signature = CMConfigItemSignature(target).convertToAttributeValue();
};

TEST_F(SchedUpdateErrorSetTest, TheTextFormRoundTrips) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> errors;  // resource name, insert
  };
  const Case cases[] = {
      {"no errors", {}},
      {"one plain error", {{"QUEUE.ONE", "first"}}},
      {"delimiters inside the texts", {{"Q#1", "in#sert#"}, {"Q2", "#leading"}}},
      {"texts beginning with the filler", {{"Q3", " spaced"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMSchedUpdateErrorSet set(target);
    for (const auto& [resource, insert] : c.errors) set.insert(namedError(resource, insert));
    std::string text;
    set.getCharValue(text);
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with the signature and the count, such as "#2#" for two errors.
    ASSERT_EQ(text.rfind(signature + "#" + std::to_string(c.errors.size()) + "#", 0), 0u) << text;
    const CMSchedUpdateErrorSet back(text.c_str());
    EXPECT_EQ(back.getTargetSignature(), set.getTargetSignature());
    EXPECT_EQ(errorTexts(back), errorTexts(set));
    std::string again;
    back.getCharValue(again);
    // Writing the rebuilt set again must give the same characters, which also covers what the
    // comparison of error texts does not look at.
    EXPECT_EQ(again, text);
  }
}

TEST_F(SchedUpdateErrorSetTest, AnEmptySetIsTheSignatureAndACountOfNone) {
  const CMSchedUpdateErrorSet set(target);
  std::string text;
  set.getCharValue(text);
  EXPECT_EQ(text, signature + "#0#");
}

TEST_F(SchedUpdateErrorSetTest, ARecordWithoutATextIsStoredAsTheFiller) {
  CMSchedUpdateErrorSet set(target);
  set.insert(new CMResultObject());
  std::string text;
  set.getCharValue(text);
  // A single blank stands in for the missing text, so the record still has a field of its own and
  // the count of 1 agrees with what follows.
  EXPECT_EQ(text, signature + "#1# #");
  const CMSchedUpdateErrorSet back(text.c_str());
  EXPECT_EQ(back.entries(), 1u);
}

TEST_F(SchedUpdateErrorSetTest, ATextWithoutTheDelimiterGivesAnEmptySet) {
  for (const char* text : {"", "no delimiter at all"}) {
    // Without a '#' the text is not taken as a signature either; both parts stay empty.
    const CMSchedUpdateErrorSet set(text);
    EXPECT_TRUE(set.isEmpty()) << text;
    EXPECT_TRUE(set.getTargetSignature().empty()) << text;
  }
}

TEST_F(SchedUpdateErrorSetTest, AssignmentsCopyTheErrorsAndTheSignatureOnlyFromItsOwnKind) {
  CMDefErrorSet plain;
  plain.insert(namedError("P1", "a"));
  plain.insert(namedError("P2", "b"));
  CMSchedUpdateErrorSet set(target);
  set.insert(namedError("OLD", "x"));
  // A plain error set has no target, so its two errors replace "OLD" while the signature stays
  // that of target.
  set = plain;
  EXPECT_EQ(set.getTargetSignature(), CMConfigItemSignature(target));
  EXPECT_EQ(errorTexts(set), errorTexts(plain));

  CMSchedUpdateErrorSet other;
  // From a set of its own kind the signature is taken over too; other had none before.
  other = set;
  EXPECT_EQ(other.getTargetSignature(), set.getTargetSignature());
  EXPECT_EQ(errorTexts(other), errorTexts(plain));
  const CMSchedUpdateErrorSet copied(set);
  EXPECT_EQ(copied.getTargetSignature(), set.getTargetSignature());
  EXPECT_EQ(errorTexts(copied), errorTexts(plain));
  const CMSchedUpdateErrorSet withErrors(target, plain);
  EXPECT_EQ(errorTexts(withErrors), errorTexts(plain));
}

}  // namespace sched_update_error_set_test
