/*
 * Checks references that stand for a prototype inside a group prototype. A reference composes its
 * name and version from the prototype on each request, and reads its resource name through
 * attribute resolution, where its own value comes first. The fixture supplies one resource
 * prototype and one group prototype, and the tests change them to show that the reference follows.
 * Further tests cover references without a prototype and the expansion of a group reference into a
 * target item.
 */
#include "objectmodel/model_reference.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/handles.h"
#include "tests/support/prototype_items.h"
#include "tests/support/test_ports.h"

namespace model_reference_test {

using zebtest::PrototypeTestItem;
using zebtest::TestPrototype;

using zebtest::handleOf;

// Size counts the terminator. The buffer starts full of 'x', so a missing terminator would show up
// as stray letters in the result, which is cut at the first null.
std::string nameOf(const CMConfigItem& item, int size) {
  std::string buffer(static_cast<std::size_t>(size), 'x');
  item.getName(buffer.data(), size);
  return buffer.c_str();
}

class ModelReferenceTest : public ::testing::Test {
 protected:
  // Must stay the first member: the two references below are initialised from it, and the
  // prototypes declared after it are destroyed before it.
  zebtest::TestPorts configuration;
  zebtest::FakeItemFactory& factory = configuration.buildItems();
  zebtest::FakeStore& storeRole = configuration.buildStore();
  TestPrototype sample{12, handleOf(12, 1), nullptr, "<2;0;1;SAMPLE;><3;0;1;QUEUE.A;>"};
  TestPrototype group{11, handleOf(11, 2), nullptr, "<2;0;1;GROUP;>"};
};

TEST_F(ModelReferenceTest, NameIsPrefixAndPrototypeNameWhateverTheBuffer) {
  CMModelResourceRef& reference = *new CMModelResourceRef(handleOf(6, 3), &group, &sample, nullptr);
  EXPECT_EQ(reference.getType().getType(), 6);
  // Eight more than the prototype's, although the prefix has seven characters.
  EXPECT_EQ(reference.getNameLength(), sample.getNameLength() + 8);
  struct Case {
    int size;
    const char* name;
  };
  // At size 9 the seven prefix characters and the terminator take eight bytes, and the spare one
  // stays unused instead of holding the "S" of SAMPLE. Size 4 leaves room for three letters, size
  // 1 for the terminator alone.
  const Case cases[] = {{100, "Ref.to.SAMPLE"}, {reference.getNameLength(), "Ref.to.SAMPLE"}, {9, "Ref.to."},
                        {8, "Ref.to."},         {4, "Ref"},                                    {1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(nameOf(reference, c.size), c.name);
  }
  // Nothing of the name is kept in the reference.
  sample.setName("OTHER");
  EXPECT_EQ(nameOf(reference, 100), "Ref.to.OTHER");
}

TEST_F(ModelReferenceTest, WithoutPrototypeEverythingIsEmpty) {
  CMModelGroupRef& reference = *new CMModelGroupRef(handleOf(5, 3), &group, nullptr, nullptr);
  EXPECT_EQ(reference.getType().getType(), 5);
  EXPECT_EQ(reference.getNameLength(), 0);
  EXPECT_EQ(nameOf(reference, 20), "");
  EXPECT_EQ(reference.getResourceNameLength(), 0);
  // The old content proves that an empty string is really written, not that the buffer was left
  // alone.
  char buffer[8] = "junk";
  reference.getResourceName(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(reference.getResourceType().getType(), 0);
  EXPECT_EQ(reference.getVersionNumber(), 0);
}

// Resolution as the resolution layer gives it: the reference's own value first, then
// the prototype's.
class ResolvingReference : public CMModelResourceRef {
 public:
  using CMModelResourceRef::CMModelResourceRef;
  // Copies the own value while the shared hold is in force. The inner block ends that hold before
  // the prototype is asked, so the two sets are not held together here. A prototype is required,
  // since the result of getBasedOn(1) is dereferenced.
  int getResolvedAttribute(CMAttribute& attribute, const CMAttributeKey& key) const override {
    {
      CMAttributeSetHold hold(getAttributeSet(), kLockShared);
      if (const CMAttribute* own = getAttributeSet().findAttrKey(key)) {
        attribute = *own;
        return 1;
      }
    }
    return getBasedOn(1)->getResolvedAttribute(attribute, key);
  }
};

TEST_F(ModelReferenceTest, ResourceNameResolvedOnTheReferenceFirst) {
  auto& inherited = *new ResolvingReference(handleOf(6, 3), &group, &sample, nullptr);
  auto& overridden = *new ResolvingReference(handleOf(6, 4), &group, &sample, "<3;0;1;LOCAL.NAME;>");
  char buffer[32];
  // Lengths include the terminator: "QUEUE.A" has 7 characters and gives 8, and "LOCAL.NAME" has
  // 10 and gives 11.
  EXPECT_EQ(inherited.getResourceNameLength(), 8);
  inherited.getResourceName(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "QUEUE.A");
  inherited.getResourceName(buffer, 4);
  EXPECT_STREQ(buffer, "QUE");
  EXPECT_EQ(overridden.getResourceNameLength(), 11);
  overridden.getResourceName(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "LOCAL.NAME");
}

TEST_F(ModelReferenceTest, FixedAnswers) {
  CMModelResourceRef& reference = *new CMModelResourceRef(handleOf(6, 3), &group, &sample, nullptr);
  EXPECT_EQ(reference.isLeaf(), 1);
  EXPECT_EQ(reference.getOwnLock(), nullptr);
  EXPECT_EQ(reference.getAuthorizationItem(CMAuthorizationRequest::kGranularityResourceGroup), &reference);
  // The count is asserted first because getPossibleAttibutes receives no array size; a larger
  // count would write past the seven elements.
  ASSERT_EQ(reference.getNumPossibleAttributes(), 7);
  int keys[7] = {};
  reference.getPossibleAttibutes(keys);
  const int expected[7] = {1, 12, 90, 91, 92, 81, 93};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(keys[i], expected[i]) << i;
}

TEST_F(ModelReferenceTest, VersionIsTheSumAndMovesWithThePrototype) {
  CMModelResourceRef& reference = *new CMModelResourceRef(handleOf(6, 3), &group, &sample, nullptr);
  reference.incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  sample.incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  // Attribute changes count in the low 16 bits and structure changes above them. One of each, made
  // on different objects, adds up to 1 + 65536 = 65537.
  EXPECT_EQ(reference.getVersionNumber(), 1 + (1 << 16));
  const CMConfigItem::VersionNumber remembered(reference.getVersionNumber());
  EXPECT_EQ(reference.isVersionNumberOK(remembered, CMConfigItem::VersionNumber::kBoth), 1);
  sample.incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  // The second structure change raises the sum to 131073. The upper half is now 2 against the
  // remembered 1, while the lower half is still 1, so only the structure check fails.
  EXPECT_EQ(reference.isVersionNumberOK(remembered, CMConfigItem::VersionNumber::kStructure), 0);
  EXPECT_EQ(reference.isVersionNumberOK(remembered, CMConfigItem::VersionNumber::kAttributes), 1);
}

TEST_F(ModelReferenceTest, GroupReferenceExpandsTheReferencedPrototype) {
  factory.setItemFactory(zebtest::prototypeItemFactory);
  new TestPrototype(12, handleOf(12, 7), &group, "<2;0;1;INNER;>");
  CMModelGroupRef reference(handleOf(5, 3), nullptr, &group, nullptr);
  PrototypeTestItem target(3, handleOf(3, 9), nullptr, nullptr, nullptr);
  reference.expandChildrenFromModel(&target, nullptr);
  ASSERT_EQ(target.childItems().size(), 1u);
  // The type 12 prototype INNER inside the group turns into a type 4 item under the target.
  EXPECT_EQ(target.childItems()[0]->getType().getType(), 4);
  CMModelGroupRef empty(handleOf(5, 4), nullptr, nullptr, nullptr);
  PrototypeTestItem other(3, handleOf(3, 10), nullptr, nullptr, nullptr);
  // With no prototype behind the reference, expansion adds nothing and the target stays empty.
  empty.expandChildrenFromModel(&other, nullptr);
  EXPECT_TRUE(other.childItems().empty());
}

}  // namespace model_reference_test
