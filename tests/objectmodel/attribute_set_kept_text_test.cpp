#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/memory_manager.h"
#include "objectmodel/attribute_set.h"

namespace attribute_set_kept_text_test {

// A plain set made as an item's set is during a load: it keeps its text unread until
// parseKeptText.
class KeptSet : public CMAttributeSet {
 public:
  explicit KeptSet(const std::string& text) { keepText(text.data(), text.size()); }
  using CMAttributeSet::holdsKeptText;
  using CMAttributeSet::parseKeptText;
};

std::string textOf(const CMAttributeSet& set) {
  std::string out(static_cast<std::size_t>(set.getCharAttributeSize()), '\0');
  set.getCharAttribute(out.data(), static_cast<int>(out.size()));
  return out.c_str();
}

std::string run(char c, std::size_t n) { return std::string(n, c); }

// One attribute of a text: key number and its values as the text writes them.
std::string attribute(int number, const std::vector<std::string>& values) {
  std::string text = "<" + std::to_string(number) + ";0;" + std::to_string(values.size()) + ";";
  for (const std::string& value : values) text += value + ";";
  return text + ">";
}

// Values long enough to lie outside the attributes, so that they stay in the text's
// storage; doubled separators, a '&' and blanks among them.
const std::string kLongText = attribute(200, {run('a', 60)}) + attribute(201, {run('b', 40), run('c', 30)}) +
                              attribute(5, {"x;;y>>z" + run('d', 50)}) + attribute(60, {"&NODE" + run('e', 30)}) +
                              attribute(202, {run('f', 20) + "   "}) + attribute(8, {"RES1"});

struct Case {
  const char* name;
  std::string text;
};

std::vector<Case> cases() {
  std::string many;  // more attributes than a parse keeps beside its readings
  for (int key = 300; key < 380; ++key) many += attribute(key, {run('g', 30 + key % 7)});
  return {
      {"long values", kLongText},
      {"short values only", attribute(1, {"A"}) + attribute(2, {"B", "", "C"}) + attribute(3, {})},
      {"one long value among short ones", attribute(1, {run('h', 11)}) + attribute(2, {"B"}) + attribute(3, {"C"})},
      {"keys out of the set's order", attribute(60, {run('i', 50)}) + attribute(5, {run('j', 50)}) +
                                          attribute(59, {run('k', 50)})},
      {"many attributes", many},
      {"the last attribute cut", kLongText + "<203;0;1;" + run('l', 40)},
      {"a count below the values", "<204;0;1;" + run('m', 30) + ";" + run('n', 30) + ";>"},
      {"no attribute", "no attribute text at all, " + run('o', 40)},
  };
}

TEST(AttributeSetKeptTextTest, TheFirstReadGivesWhatAParseOfTheTextGives) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const CMAttributeSet direct(c.text.c_str(), 1);
    KeptSet kept(c.text);
    ASSERT_TRUE(kept.holdsKeptText());
    kept.parseKeptText();
    EXPECT_FALSE(kept.holdsKeptText());
    EXPECT_EQ(kept.entries(), direct.entries());
    EXPECT_EQ(textOf(kept), textOf(direct));
    EXPECT_EQ(kept == direct, 1);
    // A second read changes nothing.
    kept.parseKeptText();
    EXPECT_EQ(textOf(kept), textOf(direct));
  }
}

TEST(AttributeSetKeptTextTest, LongValuesStayInTheTextsStorage) {
  const CMAttributeSet direct(kLongText.c_str(), 1);
  KeptSet kept(kLongText);
  const std::size_t before = CMMemoryManager::currentAllocation();
  kept.parseKeptText();
  // The attributes and the text storage's address in front of them, nothing for the
  // values: they are where the text was.
  EXPECT_EQ(CMMemoryManager::currentAllocation() - before,
            direct.entries() * sizeof(CMAttribute) + sizeof(char*));
  EXPECT_EQ(textOf(kept), textOf(direct));
}

// Each change made to the read set and to a parse of the same text, which must then
// read alike; the sanitizer sees to the storage of the values left in the text.
TEST(AttributeSetKeptTextTest, ChangesAfterTheReadActAsOnAParsedSet) {
  struct Change {
    const char* name;
    std::function<void(CMAttributeSet&)> apply;
  };
  const std::vector<Change> changes = {
      {"a value added to a value in the text",
       [](CMAttributeSet& set) { ASSERT_TRUE(set.findAttrKey(CMAttributeKey(200, 0))->setValue(run('p', 300)).OK()); }},
      {"values removed",
       [](CMAttributeSet& set) {
         set.findAttrKey(CMAttributeKey(201, 0))->removeValue(0);
         set.findAttrKey(CMAttributeKey(5, 0))->clearValues();
         ASSERT_TRUE(set.findAttrKey(CMAttributeKey(5, 0))->setValue("q").OK());
       }},
      {"an attribute assigned in its place",
       [](CMAttributeSet& set) {
         CMAttribute value(202, 0);
         ASSERT_TRUE(value.setValue(run('r', 90)).OK());
         EXPECT_TRUE(set.assignInPlace(value));
       }},
      {"an attribute destroyed", [](CMAttributeSet& set) { set.removeAndDestroy(CMAttributeKey(201, 0)); }},
      {"an attribute inserted", [](CMAttributeSet& set) {
         auto* added = new CMAttribute(7, 0);
         ASSERT_TRUE(added->setValue(run('s', 70)).OK());
         set.insert(added);
       }},
      {"the text replaced", [](CMAttributeSet& set) { set = (attribute(9, {run('t', 80)})).c_str(); }},
      {"all cleared", [](CMAttributeSet& set) { set.clearAndDestroy(); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    CMAttributeSet direct(kLongText.c_str(), 1);
    KeptSet kept(kLongText);
    kept.parseKeptText();
    change.apply(direct);
    change.apply(kept);
    EXPECT_EQ(textOf(kept), textOf(direct));
  }
}

TEST(AttributeSetKeptTextTest, WhatLeavesOrCopiesTheReadSetOutlivesIt) {
  std::unique_ptr<CMAttribute> taken;
  std::unique_ptr<CMAttributeSet> copy;
  {
    KeptSet kept(kLongText);
    kept.parseKeptText();
    taken.reset(kept.remove(CMAttributeKey(200, 0)));
    copy = std::make_unique<CMAttributeSet>(kept);
    EXPECT_EQ(textOf(*copy), textOf(kept));
  }
  ASSERT_NE(taken, nullptr);
  std::string value;
  taken->getValue(value, 0);
  EXPECT_EQ(value, run('a', 60));
  EXPECT_EQ(copy->getAttributeValue(CMAttributeKey(201, 0)), run('b', 40));
  EXPECT_EQ(copy->getAttributeValue(CMAttributeKey(5, 0)), "x;y>z" + run('d', 50));
}

}  // namespace attribute_set_kept_text_test
