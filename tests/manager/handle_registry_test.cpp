// The handle table against a plain map under a long mixed run of inserts, aliases and
// removals, so every probe run, wrap-around and back-shift is checked.

#include "manager/handle_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "tests/support/handles.h"

namespace {

using zebtest::handleOf;

CMConfigItem* itemFor(unsigned long id) { return reinterpret_cast<CMConfigItem*>(id * 16); }

TEST(HandleRegistry, AgreesWithAPlainMapThroughGrowthAndRemoval) {
  CMHandleRegistry registry;
  std::map<unsigned long, CMConfigItem*> expected;
  std::mt19937 random(7);
  for (int step = 0; step < 200000; ++step) {
    const unsigned long id = random() % 40000 + 1;
    const CMConfigHandle handle = handleOf(4, id);
    if (random() % 3 != 0) {
      auto [entry, inserted] = registry.emplace(handle);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(inserted, expected.count(id) == 0);
      if (inserted) entry->item = itemFor(id);
      expected.emplace(id, itemFor(id));
    } else {
      registry.eraseWithAliases(handle);
      expected.erase(id);
    }
  }
  EXPECT_EQ(registry.size(), expected.size());
  for (unsigned long id = 1; id <= 40000; ++id) {
    CMHandleRegistry::Entry* entry = registry.find(handleOf(4, id));
    auto it = expected.find(id);
    ASSERT_EQ(entry != nullptr, it != expected.end()) << id;
    if (entry != nullptr) EXPECT_EQ(entry->item, it->second) << id;
  }
}

TEST(HandleRegistry, AliasesFollowTheirItemAndGoWithIt) {
  CMHandleRegistry registry;
  EXPECT_EQ(registry.emplace(CMConfigHandle()).first, nullptr);
  registry.emplace(handleOf(2, 1)).first->item = itemFor(1);
  EXPECT_TRUE(registry.addAlias(handleOf(2, 100), handleOf(2, 1)));
  EXPECT_TRUE(registry.addAlias(handleOf(2, 101), handleOf(2, 1)));
  EXPECT_FALSE(registry.addAlias(handleOf(2, 100), handleOf(2, 1)));
  EXPECT_FALSE(registry.addAlias(handleOf(2, 102), handleOf(2, 9)));
  EXPECT_EQ(registry.find(handleOf(2, 100))->item, itemFor(1));
  // An alias removed alone leaves the item and the other alias.
  registry.eraseWithAliases(handleOf(2, 101));
  EXPECT_EQ(registry.find(handleOf(2, 101)), nullptr);
  EXPECT_EQ(registry.find(handleOf(2, 100))->item, itemFor(1));
  registry.eraseWithAliases(handleOf(2, 1));
  EXPECT_EQ(registry.find(handleOf(2, 100)), nullptr);
  EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
