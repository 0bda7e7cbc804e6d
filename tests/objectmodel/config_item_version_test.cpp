/*
 * Checks how an item's version number counts changes and how those counts spread through a tree. A
 * number holds a structure and an attribute counter of 16 bits each, which its long form joins as
 * structure * 65536 + attributes, with -1 set aside for "not valid". The first tests cover that
 * form, its limits and the comparison by kind on plain values. The later ones build items and
 * follow an increment to parents and children, where expected values such as 2 * 65536 show which
 * counter moved and how often.
 */
#include <gtest/gtest.h>

#include "objectmodel/config_item.h"
#include "tests/support/test_ports.h"

namespace config_item_version_test {

using Version = CMConfigItem::VersionNumber;

// A default-built number is not valid, while one built from 0 is valid with both counters at zero.
// One step of each kind gives 1 * 65536 + 1 = 65537.
TEST(VersionNumber, LongFormAndInvalidMarker) {
  Version fresh;
  EXPECT_EQ(static_cast<long>(fresh), -1);
  Version zero(0L);
  EXPECT_EQ(static_cast<long>(zero), 0);
  zero.increment(Version::kAttributes);
  EXPECT_EQ(static_cast<long>(zero), 1);
  zero.increment(Version::kStructure);
  EXPECT_EQ(static_cast<long>(zero), 65537);

  Version fromLong(0x0003'0007L);
  EXPECT_EQ(fromLong.getStructureCount(), 3);
  EXPECT_EQ(fromLong.getAttributeCount(), 7);
  // Assigning -1 only takes away validity, so the counters can still be read but the long form is
  // -1 again.
  fromLong = -1L;
  EXPECT_FALSE(fromLong.isValid());
  EXPECT_EQ(fromLong.getStructureCount(), 3);  // -1 leaves the counters alone
  EXPECT_EQ(static_cast<long>(fromLong), -1);
}

// Both counters at 65535 give 4294967295, which differs from -1 only where long is wider than 32
// bits. The value must also survive the trip to long and back without turning invalid.
TEST(VersionNumber, FullCountersStayDistinctFromInvalid) {
  Version full(0xFFFF'FFFFL);
  ASSERT_TRUE(full.isValid());
  EXPECT_EQ(full.getStructureCount(), 0xFFFF);
  EXPECT_EQ(full.getAttributeCount(), 0xFFFF);
  EXPECT_EQ(static_cast<long>(full), 0xFFFF'FFFFL);
  EXPECT_NE(static_cast<long>(full), -1);
  Version back(static_cast<long>(full));
  EXPECT_TRUE(back.isValid());
  Version fromUnsigned;
  fromUnsigned = 0xFFFF'FFFFUL;
  EXPECT_TRUE(fromUnsigned.isValid());
  // Counters wrap at 65536.
  full.increment(Version::kBoth);
  // Each counter wraps by itself; a carry from the attribute half into the structure half would
  // have left 65536 here.
  EXPECT_EQ(static_cast<long>(full), 0);
}

// A remembered number is good for a kind while that kind's counter is unchanged, and kBoth needs
// both unchanged. Bumping structure thus fails kStructure and kBoth but passes kAttributes.
TEST(VersionNumber, IsOKPerKind) {
  struct Case {
    Version::_VersionNumberType bumped;
    Version::_VersionNumberType asked;
    int expected;
  };
  const Case cases[] = {
      {Version::kStructure, Version::kStructure, 0}, {Version::kStructure, Version::kAttributes, 1},
      {Version::kStructure, Version::kBoth, 0},      {Version::kAttributes, Version::kStructure, 1},
      {Version::kAttributes, Version::kAttributes, 0}, {Version::kAttributes, Version::kBoth, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bumped " << c.bumped << " asked " << c.asked);
    Version current(0x0001'0001L);
    const Version remembered = current;
    EXPECT_EQ(current.isOK(remembered, c.asked), 1);
    current.increment(c.bumped);
    EXPECT_EQ(current.isOK(remembered, c.asked), c.expected);
  }
  Version current(0L);
  Version invalid;
  for (auto kind : {Version::kStructure, Version::kAttributes, Version::kBoth}) {
    // A number that is not valid matches for no kind, whichever side of the comparison it is on.
    EXPECT_EQ(current.isOK(invalid, kind), 0);
    EXPECT_EQ(invalid.isOK(current, kind), 0);
  }
  // Not valid: increment does nothing.
  invalid.increment(Version::kBoth);
  EXPECT_EQ(static_cast<long>(invalid), -1);
}

// Counts the notices that reach an item, by kind, and then lets the base act as usual. The kind is
// used as an index, so its values must stay within 0 to 2.
class CountingItem : public CMConfigItem {
 public:
  using CMConfigItem::CMConfigItem;
  int notices[3] = {0, 0, 0};

 protected:
  void notifyDescendentVersionChanged(VersionNumber::_VersionNumberType kind) override {
    ++notices[kind];
    CMConfigItem::notifyDescendentVersionChanged(kind);
  }
};

TEST(ItemVersion, ChildAndAttributeChangesTravelUpAndDown) {
  zebtest::TestPorts configuration;
  configuration.buildStore();
  auto* root = new CountingItem(CMObjectType(1), CMConfigHandle::createPermanentHandle(1, 1), nullptr, nullptr,
                                nullptr, &configuration, 0);
  auto* middle = new CountingItem(CMObjectType(2), CMConfigHandle::createPermanentHandle(2, 2), root, nullptr,
                                  nullptr, &configuration, 0);
  auto* leaf = new CMConfigItem(CMObjectType(4), CMConfigHandle::createPermanentHandle(4, 3), middle, nullptr,
                                nullptr, &configuration, 0);
  EXPECT_EQ(leaf->getVersionNumber(), 0);

  leaf->incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  EXPECT_EQ(leaf->getVersionNumber(), 1);
  EXPECT_EQ(middle->getVersionNumber(), 0);  // the base changes nothing on the way up
  EXPECT_EQ(middle->notices[1], 1);
  EXPECT_EQ(root->notices[1], 1);

  EXPECT_EQ(leaf->incrementParentVersionNumbers(CMConfigItem::VersionNumber::kStructure), 0u);
  // One structure step, 65536, on the direct parent alone: root is still 0, as its later value of
  // 1 shows.
  EXPECT_EQ(middle->getVersionNumber(), 65536);

  // Whole chain: parents get the kind, the subtree its structure counter.
  EXPECT_EQ(middle->incrementAllVersionNumbers(CMConfigItem::VersionNumber::kAttributes), 0u);
  EXPECT_EQ(root->getVersionNumber(), 1);
  // Structure went from 1 to 2 although kAttributes was passed; leaf below keeps its earlier
  // attribute step and gains one for structure.
  EXPECT_EQ(middle->getVersionNumber(), 2 * 65536);
  EXPECT_EQ(leaf->getVersionNumber(), 65536 + 1);

  // Never expanded: only the item itself.
  CMConfigItem lone(CMObjectType(4), CMConfigHandle::createPermanentHandle(4, 9), nullptr, nullptr, nullptr,
                    &configuration, 0);
  EXPECT_EQ(lone.incrementChildVersionNumbers(CMConfigItem::VersionNumber::kAttributes), 0u);
  EXPECT_EQ(lone.getVersionNumber(), 65536);
  EXPECT_EQ(lone.getNumberChildren(), 0);
  // Frees middle and leaf too, as each parent owns its children.
  delete root;
}

TEST(ItemVersion, IsVersionNumberOKComparesWithCurrent) {
  zebtest::TestPorts configuration;
  configuration.buildStore();
  CMConfigItem item(CMObjectType(4), CMConfigHandle::createPermanentHandle(4, 1), nullptr, nullptr, nullptr,
                    &configuration, 0);
  // Remembers the current state by way of the long form, as a caller would between two looks at
  // the item.
  const CMConfigItem::VersionNumber remembered(item.getVersionNumber());
  EXPECT_EQ(item.isVersionNumberOK(remembered, CMConfigItem::VersionNumber::kBoth), 1);
  item.incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  EXPECT_EQ(item.isVersionNumberOK(remembered, CMConfigItem::VersionNumber::kStructure), 0);
  EXPECT_EQ(item.isVersionNumberOK(remembered, CMConfigItem::VersionNumber::kAttributes), 1);
}

}  // namespace config_item_version_test
