// The cluster-name set: order, uniqueness and ownership of refused names, equality,
// inclusion and copies.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vzapp/core/vz_cluster_set.h"

namespace vz_cluster_set_test {

// The set takes each name through a unique_ptr, so a test hands over a heap object of its own for
// every insert.
std::unique_ptr<CMCollectableString> name(const std::string& text) {
  return std::make_unique<CMCollectableString>(text);
}

// Drops what insert hands back, so a name listed twice would be destroyed here and appear once in
// the result.
CMVZClusterSet setOf(std::initializer_list<const char*> names) {
  CMVZClusterSet set;
  for (const char* text : names) (void)set.insert(name(text));
  return set;
}

// Copies the names in the set's own iteration order, without sorting, so comparing the result with
// a vector checks the order as well as the content.
std::vector<std::string> namesOf(const CMVZClusterSet& set) {
  std::vector<std::string> out;
  for (const CMCollectableString& held : set) out.push_back(held);
  return out;
}

TEST(ClusterSet, KeepsNamesOnceInByteOrderAndHandsBackARefusedName) {
  CMVZClusterSet set;
  EXPECT_EQ(set.insert(name("B")), nullptr);
  EXPECT_EQ(set.insert(name("A")), nullptr);
  std::unique_ptr<CMCollectableString> second = name("B");
  // Taken before the move, which leaves `second` null; the address then tells this "B" from the
  // equal one already held.
  const CMCollectableString* secondAddress = second.get();
  const std::unique_ptr<CMCollectableString> refused = set.insert(std::move(second));
  // The same object comes back, the caller's again; the set kept its own B.
  ASSERT_EQ(refused.get(), secondAddress);
  EXPECT_EQ(*refused, "B");
  EXPECT_NE(set.find("B"), secondAddress);
  EXPECT_EQ(namesOf(set), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(set.entries(), 2u);
  EXPECT_EQ(set.at(0), "A");
  EXPECT_EQ(set.at(1), "B");
  EXPECT_THROW((void)set.at(2), std::out_of_range);
  // A null name gives the same null answer as a successful insert, so only the unchanged count
  // shows that nothing was added.
  EXPECT_EQ(set.insert(nullptr), nullptr);
  EXPECT_EQ(set.entries(), 2u);
}

// Bytes compare unsigned and case counts: upper case before lower, a high byte last, a
// prefix before its longer names.
TEST(ClusterSet, OrderIsByteOrder) {
  // Byte 0xC3 is 195 and sorts after 'b' (98); compared as signed char it would be -61 and come
  // first. "A B" precedes "AB" because a space (0x20) is below 'B' (0x42).
  const CMVZClusterSet set = setOf({"b", "\xC3\x84X", "B", "AB", "A", "a", "A B"});
  EXPECT_EQ(namesOf(set), (std::vector<std::string>{"A", "A B", "AB", "B", "a", "b", "\xC3\x84X"}));
  EXPECT_NE(set.find("a"), nullptr);
  EXPECT_EQ(set.find("Ab"), nullptr);
  EXPECT_EQ(set.find(""), nullptr);
}

TEST(ClusterSet, EqualityAndInclusion) {
  struct Case {
    std::initializer_list<const char*> left;
    std::initializer_list<const char*> right;
    bool equal;
    bool leftInRight;
    bool rightInLeft;
  };
  // Sets are equal exactly in the rows where both inclusions hold. The empty set is included in
  // any other, and {"A", "C"} against {"A", "B"} shares a name yet neither includes the other.
  const Case cases[] = {
      {{}, {}, true, true, true},
      {{}, {"A"}, false, true, false},
      {{"A"}, {"a"}, false, false, false},
      {{"A", "B"}, {"B", "A"}, true, true, true},
      {{"A"}, {"A", "B"}, false, true, false},
      {{"A", "C"}, {"A", "B"}, false, false, false},
      {{"A"}, {"A "}, false, false, false},
  };
  for (const Case& c : cases) {
    const CMVZClusterSet left = setOf(c.left);
    const CMVZClusterSet right = setOf(c.right);
    SCOPED_TRACE(testing::PrintToString(namesOf(left)) + " vs " +
                 testing::PrintToString(namesOf(right)));
    EXPECT_EQ(left == right, c.equal);
    EXPECT_EQ(right == left, c.equal);
    EXPECT_EQ(left.areAllIncludedIn(right), c.leftInRight);
    EXPECT_EQ(right.areAllIncludedIn(left), c.rightInLeft);
  }
}

// Copies own copies of the names: the source may go, be cleared or change.
TEST(ClusterSet, CopiesOwnTheirNames) {
  // Held on the heap so the test can destroy it before reading the copies.
  auto source = std::make_unique<CMVZClusterSet>(setOf({"B", "A"}));
  CMVZClusterSet copied(*source);
  // Starts with a name the source lacks, so an assignment that merged instead of replacing would
  // leave "Z" behind.
  CMVZClusterSet assigned = setOf({"Z"});
  assigned = *source;
  EXPECT_NE(&copied.at(0), &source->at(0));
  source->clear();
  EXPECT_EQ(source->entries(), 0u);
  (void)source->insert(name("C"));
  source.reset();
  EXPECT_EQ(namesOf(copied), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(namesOf(assigned), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(copied == assigned);

  // Both sides are the same object here; an assignment that cleared its target before copying
  // would lose both names.
  CMVZClusterSet& self = assigned;
  assigned = self;
  EXPECT_EQ(namesOf(assigned), (std::vector<std::string>{"A", "B"}));
}

}  // namespace vz_cluster_set_test
