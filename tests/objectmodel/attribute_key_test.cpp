/*
 * Checks that a full key, applType * 4096 + number, splits into its two parts and is rebuilt from
 * them, negative keys included.
 */
#include "objectmodel/attribute_key.h"

#include <gtest/gtest.h>

namespace attribute_key_test {

TEST(AttributeKeyTest, FullKeyAndItsPartsKeepTheSign) {
  struct Case {
    std::int32_t full;
    short number;
    short applType;
  };
  // The split rounds toward zero, so neither part has the opposite sign to the key: -4097 gives -1
  // and -1, not 4095 and -2.
  const Case cases[] = {
      {0, 0, 0},          {4101, 5, 1},      {-1, -1, 0},        {-4097, -1, -1},
      {4096, 0, 1},       {-4096, 0, -1},    {4095, 4095, 0},    {-134221823, -4095, -32768},
      {134217727, 4095, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    CMAttributeKey key(c.full);
    EXPECT_EQ(key.getFullAttrKey(), c.full);
    EXPECT_EQ(static_cast<long>(key), c.full);
    EXPECT_EQ(key.getApplAttrKey(), c.number);
    EXPECT_EQ(key.getAttrApplType(), c.applType);
    EXPECT_EQ(CMAttributeKey(c.number, c.applType).getFullAttrKey(), c.full);
  }
}

TEST(AttributeKeyTest, CompareAndAssign) {
  CMAttributeKey a(5, 1);
  CMAttributeKey b;
  EXPECT_EQ(b.getFullAttrKey(), 0);
  EXPECT_FALSE(a == b);
  b = a;
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == 4101);
  EXPECT_FALSE(a == 4102);
}

}  // namespace attribute_key_test
