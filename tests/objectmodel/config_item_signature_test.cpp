/*
 * Checks signatures, the text paths that name a configuration item by handles, and sets of such
 * signatures. A signature joins its handles with commas: a defined item needs its own alone, while
 * an item expanded from prototypes is named by a defined ancestor followed by the prototypes on
 * the way down. The tests go both ways, from item to text and from text through the tree back to
 * the item, and check that locks held on the way are released. The fixture registers its items
 * with the directory before a test looks one up.
 */
#include "objectmodel/config_item_signature.h"

#include <gtest/gtest.h>

#include <memory>

#include "objectmodel/attribute.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/handle_translate_table.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_item.h"

namespace config_item_signature_test {

using zebtest::TestItem;

using zebtest::handleOf;

// The returned string is built from the local buffer before that goes out of scope; the plain form
// of one handle is 16 characters.
std::string textOf(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExternCharSize];
  return handle.getExternChar(text, sizeof text);
}

std::string exportOf(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExportCharSize];
  handle.exportChr(text, sizeof text);
  return text;
}

// A managed system holding a resource group expanded from a group prototype, which
// holds a resource expanded from a resource prototype; and a defined resource.
class SignatureTree : public ::testing::Test {
 protected:
  // The prototypes come first because the group and the inherited resource are built with pointers
  // to them. Root owns the system, and the other three items hang below it and are freed with it.
  void SetUp() override {
    groupPrototype = std::make_unique<TestItem>(CMObjectType(11), handleOf(11, 40), nullptr, "GP");
    resourcePrototype = std::make_unique<TestItem>(CMObjectType(12), handleOf(12, 41), nullptr, "RP");
    system = new TestItem(CMObjectType(2), handleOf(2, 1), nullptr, "SYS", nullptr, 0, 2);
    root.reset(system);
    group = new TestItem(CMObjectType(3), handleOf(3, 900), system, "G", groupPrototype.get(), 1);
    inherited = new TestItem(CMObjectType(4), handleOf(4, 901), group, "R", resourcePrototype.get(), 1);
    defined = new TestItem(CMObjectType(4), handleOf(4, 7), system, "D");
    directory.registerItem(system);
    directory.registerItem(group);
    directory.registerItem(inherited);
    directory.registerItem(defined);
  }

  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  std::unique_ptr<TestItem> groupPrototype;
  std::unique_ptr<TestItem> resourcePrototype;
  // Declared after the prototypes, so the tree is destroyed before the prototypes its items point
  // to.
  std::unique_ptr<TestItem> root;
  TestItem* system = nullptr;
  TestItem* group = nullptr;
  TestItem* inherited = nullptr;
  TestItem* defined = nullptr;
};

TEST_F(SignatureTree, TextFormOfDefinedAndInheritedItems) {
  const CMConfigItemSignature own(*defined);
  EXPECT_EQ(own, CMConfigItemSignature(textOf(handleOf(4, 7)).c_str()));
  EXPECT_EQ(own.size(), 16u);
  EXPECT_EQ(own.isPrototypeInherited(), 0);

  const CMConfigItemSignature deep(*inherited);
  // The handles 3/900 and 4/901 of the expanded items do not appear: the path is system 2/1, then
  // prototypes 11/40 and 12/41.
  const std::string expected =
      textOf(system->getHandle()) + "," + textOf(handleOf(11, 40)) + "," + textOf(handleOf(12, 41));
  EXPECT_EQ(static_cast<const std::string&>(deep), expected);
  EXPECT_EQ(deep.isPrototypeInherited(), 1);
  EXPECT_EQ(deep.getLastHandle(), handleOf(12, 41));
  // The parent and a prototype are enough to form the signature of the child expanded from it,
  // without having that child.
  EXPECT_EQ(CMConfigItemSignature(*group, *resourcePrototype), deep);
  EXPECT_EQ(CMConfigItemSignature::getPrototypeInheritedSignature(*group, *resourcePrototype), deep);
}

TEST(ConfigItemSignature, EmptyAndOneElementSignatures) {
  const CMConfigItemSignature empty;
  // An empty signature counts as inherited, as does the three-element one above; a single handle
  // does not.
  EXPECT_EQ(empty.isPrototypeInherited(), 1);
  EXPECT_TRUE(empty.getLastHandle().isNull());
  EXPECT_TRUE(empty.getHandle(1).isNull());
  EXPECT_EQ(empty.convertToAttributeValue(), "");
  EXPECT_EQ(empty.hash(), 0u);

  const CMConfigHandle handle = handleOf(4, 0x1234);
  const CMConfigItemSignature one(handle);
  EXPECT_EQ(one.hash(), handle.hash());
  // No directory is set up in this test, so a single element's handle comes from the text alone.
  EXPECT_EQ(one.getHandle(0), handle);
  EXPECT_EQ(one.getLastHandle(), handle);
}

TEST(ConfigItemSignature, HashCombinesElementsByteShifted) {
  const CMConfigHandle a = handleOf(2, 0x01020304);
  const CMConfigHandle b = handleOf(12, 0x0A0B0C0D);
  const CMConfigItemSignature two((textOf(a) + "," + textOf(b)).c_str());
  // The first handle's hash is moved up eight bits before the second is added, and the cast cuts
  // the sum to 32 bits; this is why swapping the elements changes the result.
  EXPECT_EQ(two.hash(), static_cast<std::uint32_t>(a.hash() * 256u + b.hash()));
  const CMConfigItemSignature swapped((textOf(b) + "," + textOf(a)).c_str());
  EXPECT_NE(two.hash(), swapped.hash());
}

TEST(ConfigItemSignature, AttributeFormBothWays) {
  const CMConfigHandle a = handleOf(2, 1);
  const CMConfigHandle b = handleOf(11, 40);
  const CMConfigItemSignature signature((textOf(a) + "," + textOf(b)).c_str());
  const std::string value = signature.convertToAttributeValue();
  EXPECT_EQ(value, exportOf(a) + "$" + exportOf(b));

  struct Case {
    const char* label;
    std::string text;
  };
  // Reading takes either separator and either handle form, even mixed. In the last row the cuts
  // leave empty, a, empty, b and empty, of which only a and b are kept.
  const Case cases[] = {
      {"exported, dollar", value},
      {"plain, comma", textOf(a) + "," + textOf(b)},
      {"mixed separators and forms", exportOf(a) + "," + textOf(b)},
      {"plain with text past 16 digits", textOf(a) + "XYZ$" + textOf(b)},
      {"empty elements skipped", "$" + textOf(a) + "$$" + exportOf(b) + ","},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CMConfigItemSignature read;
    read.setFromAttributeValue(c.text.c_str());
    EXPECT_EQ(read, signature);
  }

  CMAttribute attribute(42, 0);
  attribute.setValue("ignored");
  // A second setValue adds a value rather than replacing the first, so index 1 reads this one.
  attribute.setValue(value.c_str());
  EXPECT_EQ(CMConfigItemSignature(attribute, 1), signature);
}

TEST(ConfigItemSignature, TranslateHandlesElementByElement) {
  const CMConfigHandle a = handleOf(2, 1);
  const CMConfigHandle b = handleOf(11, 40);
  CMHandleTranslateTable table;
  // Only a has an entry; b, without one, must come through unchanged.
  table.defineTranslation(a, handleOf(2, 99));
  const CMConfigItemSignature signature((textOf(a) + "," + textOf(b)).c_str());
  EXPECT_EQ(static_cast<const std::string&>(signature.translateHandles(table)),
            textOf(handleOf(2, 99)) + "," + textOf(b));
}

TEST_F(SignatureTree, GetHandleWalksThePathHandOverHand) {
  const CMConfigItemSignature deep(*inherited);
  // The path ends in prototype 12/41, but the answer is the handle 4/901 of the item expanded from
  // it.
  EXPECT_EQ(deep.getHandle(0), inherited->getHandle());
  EXPECT_EQ(deep.getHandle(1), inherited->getHandle());
  EXPECT_EQ(deep.getItem(1), inherited);
  EXPECT_EQ(system->getOwnLock()->getSharedHolderCount(), 0);  // every hold released

  // A prototype that no child was expanded from leaves the path.
  const CMConfigItemSignature astray((textOf(system->getHandle()) + "," + textOf(handleOf(11, 77))).c_str());
  EXPECT_TRUE(astray.getHandle(0).isNull());
  EXPECT_EQ(system->getOwnLock()->getSharedHolderCount(), 0);

  // Without loading, contracted children end the walk.
  inherited->contractAnswer = 1;
  // An ASSERT, because the deletion below is right only if the contraction gave the item up;
  // otherwise the group would free it again.
  ASSERT_EQ(group->contractChildren(0), 1);
  EXPECT_TRUE(deep.getHandle(0).isNull());
  EXPECT_EQ(system->getOwnLock()->getSharedHolderCount(), 0);
  delete inherited;  // handed over by the contraction
}

TEST_F(SignatureTree, FindItemWithinAnItem) {
  // The first element must lie strictly below the item searched.
  const CMConfigItemSignature deep(*inherited);
  EXPECT_EQ(deep.findItemWithin(*system), nullptr);
  auto top = std::make_unique<TestItem>(CMObjectType(1), handleOf(1, 50), nullptr, "TOP");
  TestItem* below = new TestItem(CMObjectType(2), handleOf(2, 51), top.get(), "S2");
  auto* inner = new TestItem(CMObjectType(3), handleOf(3, 902), below, "G2", groupPrototype.get(), 1);
  directory.registerItem(below);
  directory.registerItem(inner);
  // The path is 2/51 then 11/40: 2/51 is a child of TOP, and the group expanded from 11/40 is
  // found under it.
  EXPECT_EQ(CMConfigItemSignature(*inner).findItemWithin(*top), inner);
  EXPECT_EQ(CMConfigItemSignature(*defined).findItemWithin(*system), defined);
  EXPECT_EQ(CMConfigItemSignature(*defined).findItemWithin(*group), nullptr);
}

TEST_F(SignatureTree, SignatureSetRunsFromRootToItem) {
  const CMConfigItemSignatureSet set(*inherited);
  ASSERT_EQ(set.entries(), 3u);
  EXPECT_EQ(*set.at(0), CMConfigItemSignature(*system));
  EXPECT_EQ(*set.at(2), CMConfigItemSignature(*inherited));
  const std::string text = set.getString();
  EXPECT_EQ(text, CMConfigItemSignature(*system) + ";" + CMConfigItemSignature(*group) + ";" +
                      CMConfigItemSignature(*inherited));
  const CMConfigItemSignatureSet read(text.c_str());
  EXPECT_TRUE(read == set);
  EXPECT_TRUE(read.isEqual(&set));
  // The second argument picks a signature by position; -1 means the last, and 3 is past the end of
  // three.
  EXPECT_EQ(read.getItem(1, -1), inherited);
  EXPECT_EQ(read.getItem(1, 0), system);
  EXPECT_EQ(read.getItem(1, 3), nullptr);
}

TEST(ConfigItemSignatureSet, TextFormAndEquality) {
  EXPECT_EQ(CMConfigItemSignatureSet().getString(), "");
  EXPECT_EQ(CMConfigItemSignatureSet().getItem(1, -1), nullptr);
  const CMConfigItemSignatureSet two("0100000000000200;0200000000000400,0300000000000C00");
  ASSERT_EQ(two.entries(), 2u);
  EXPECT_EQ(static_cast<const std::string&>(*two.at(0)), "0100000000000200");
  EXPECT_EQ(static_cast<const std::string&>(*two.at(1)), "0200000000000400,0300000000000C00");
  EXPECT_EQ(two.getString(), "0100000000000200;0200000000000400,0300000000000C00");
  // Empty parts between semicolons are dropped; A and B are kept although they are not handle
  // texts.
  EXPECT_EQ(CMConfigItemSignatureSet(";;A;;B;").entries(), 2u);

  CMConfigItemSignatureSet copy;
  copy = two;
  // Self-assignment must not empty the set before copying from it.
  copy = copy;
  EXPECT_TRUE(copy == two);
  const CMConfigItemSignatureSet reversed("0200000000000400,0300000000000C00;0100000000000200");
  EXPECT_FALSE(reversed == two);
  EXPECT_FALSE(two.isEqual(two.at(0)));  // another class

  CMConfigItemSignatureSetIterator it(two);
  EXPECT_EQ(it.next(), two.at(0));
  EXPECT_EQ(it.next(), two.at(1));
  EXPECT_EQ(it.next(), nullptr);

  CMHandleTranslateTable table;
  CMConfigHandle from;
  from.setFromExternChar("0100000000000200");
  table.defineTranslation(from, handleOf(2, 5));
  // This changes the copy in place, and only where the table has an entry.
  copy.translateHandles(table);
  EXPECT_EQ(static_cast<const std::string&>(*copy.at(0)), textOf(handleOf(2, 5)));
  EXPECT_EQ(*copy.at(1), *two.at(1));
}

}  // namespace config_item_signature_test
