/*
 * Checks that an application id and a type number form one integer as applId * 4096 + type, so 1
 * and 3 give 4099, and that the integer splits back into both.
 */
#include "objectmodel/resource_type.h"

#include <gtest/gtest.h>

namespace resource_type_test {

TEST(ResourceTypeTest, ApplicationComesFirst) {
  CMResourceType type(short{1}, short{3});
  EXPECT_EQ(type.getType(), 4099);
  EXPECT_EQ(static_cast<long>(type), 4099);
  EXPECT_EQ(type.getApplId(), 1);
  EXPECT_EQ(type.getResourceType(), 3);
  EXPECT_EQ(CMResourceType().getType(), 0);
}

TEST(ResourceTypeTest, PartsOfFullValuesIncludingNegative) {
  struct Case {
    int full;
    short applId;
    short type;
  };
  // Negative values split toward zero: -4097 gives -1 and -1, while -1 gives 0 and -1.
  const Case cases[] = {{4096, 1, 0}, {4119, 1, 23}, {-1, 0, -1}, {-4097, -1, -1}, {8191, 1, 4095}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    CMResourceType type(c.full);
    EXPECT_EQ(type.getApplId(), c.applId);
    EXPECT_EQ(type.getResourceType(), c.type);
    EXPECT_EQ(CMResourceType(c.applId, c.type).getType(), c.full);
  }
  CMResourceType copy;
  copy = CMResourceType(4100);
  EXPECT_EQ(copy.getType(), 4100);
}

}  // namespace resource_type_test
