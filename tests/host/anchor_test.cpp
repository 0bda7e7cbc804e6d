/*
 * Checks the named storage that zebhost hands out: creating a name gives zeroed bytes, creating or
 * locating it again gives the same storage, and forgetting it ends the name. Both tests forget
 * their own name at the end, so a later create starts afresh.
 */
#include "host/anchor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace anchor_test {

TEST(Anchor, CreateThenFindThenForget) {
  void* created = nullptr;
  ASSERT_EQ(zebhost::locateCreateAnchor("ZEBTEST1", 16, &created), zebhost::kAnchorCreated);
  ASSERT_NE(created, nullptr);
  unsigned char zero[16] = {};
  EXPECT_EQ(std::memcmp(created, zero, 16), 0);
  // Four bytes, so the terminating null that EXPECT_STREQ needs is copied too.
  std::memcpy(created, "abc", 4);

  void* again = nullptr;
  EXPECT_EQ(zebhost::locateCreateAnchor("ZEBTEST1", 16, &again), zebhost::kAnchorFound);
  EXPECT_EQ(again, created);

  void* located = nullptr;
  EXPECT_EQ(zebhost::locateAnchor("ZEBTEST1", &located), zebhost::kAnchorFound);
  EXPECT_STREQ(static_cast<char*>(located), "abc");

  EXPECT_EQ(zebhost::forgetAnchor("ZEBTEST1"), zebhost::kAnchorFound);
  EXPECT_EQ(zebhost::locateAnchor("ZEBTEST1", &located), zebhost::kAnchorNotFound);
  // located still held the earlier address, so null here shows that a failed locate clears it.
  EXPECT_EQ(located, nullptr);
  EXPECT_EQ(zebhost::forgetAnchor("ZEBTEST1"), zebhost::kAnchorNotFound);
}

TEST(Anchor, RecreatedAnchorIsZeroedAgain) {
  void* a = nullptr;
  ASSERT_EQ(zebhost::locateCreateAnchor("ZEBTEST2", 8, &a), zebhost::kAnchorCreated);
  std::memset(a, 0xFF, 8);
  zebhost::forgetAnchor("ZEBTEST2");
  ASSERT_EQ(zebhost::locateCreateAnchor("ZEBTEST2", 8, &a), zebhost::kAnchorCreated);
  unsigned char zero[8] = {};
  EXPECT_EQ(std::memcmp(a, zero, 8), 0);
  zebhost::forgetAnchor("ZEBTEST2");
}

}  // namespace anchor_test
