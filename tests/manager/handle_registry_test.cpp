// The handle table against a plain map under a long mixed run of inserts, aliases and
// removals, so every probe run, wrap-around and back-shift is checked; the table owns
// its entries (ASan checks that each is deleted once).

#include "manager/handle_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "objectmodel/config_item.h"
#include "tests/support/handles.h"

namespace {

using zebtest::handleOf;

TEST(HandleRegistry, AgreesWithAPlainMapThroughGrowthAndRemoval) {
  CMHandleRegistry registry;
  std::map<unsigned long, ConfigReference*> expected;
  std::mt19937 random(7);
  for (int step = 0; step < 200000; ++step) {
    // Half way, room for every id at once, as an import asks: the entries move to the
    // larger table and the run goes on there.
    if (step == 100000) registry.reserve(40000);
    const unsigned long id = random() % 40000 + 1;
    const CMConfigHandle handle = handleOf(4, id);
    if (random() % 3 != 0) {
      auto* entry = new ConfigReference(handle);
      const bool inserted = registry.insert(entry);
      EXPECT_EQ(inserted, expected.count(id) == 0);
      if (inserted) {
        expected.emplace(id, entry);
      } else {
        delete entry;
      }
    } else {
      registry.eraseWithAliases(handle);
      expected.erase(id);
    }
  }
  EXPECT_EQ(registry.size(), expected.size());
  for (unsigned long id = 1; id <= 40000; ++id) {
    ConfigReference* entry = registry.find(handleOf(4, id));
    auto it = expected.find(id);
    ASSERT_EQ(entry != nullptr, it != expected.end()) << id;
    if (entry != nullptr) {
      EXPECT_EQ(entry, it->second) << id;
    }
  }
  std::size_t visited = 0;
  registry.forEach([&](ConfigReference& entry) {
    EXPECT_EQ(expected.at(entry.getHandle().getId()), &entry);
    ++visited;
    return true;
  });
  EXPECT_EQ(visited, expected.size());
}

TEST(HandleRegistry, AliasesFollowTheirItemAndGoWithIt) {
  CMHandleRegistry registry;
  auto* none = new ConfigReference(CMConfigHandle());
  EXPECT_FALSE(registry.insert(none));
  delete none;
  auto* item = new ConfigReference(handleOf(2, 1));
  ASSERT_TRUE(registry.insert(item));
  auto* first = new ConfigItemAlias(handleOf(2, 100), item);
  auto* second = new ConfigItemAlias(handleOf(2, 101), item);
  ASSERT_TRUE(registry.insert(first));
  ASSERT_TRUE(registry.insert(second));
  auto* again = new ConfigItemAlias(handleOf(2, 100), item);
  EXPECT_FALSE(registry.insert(again));
  delete again;
  EXPECT_EQ(registry.find(handleOf(2, 100)), first);
  EXPECT_EQ(first->getTarget(), item);
  // An alias removed alone leaves the item and the other alias.
  registry.eraseWithAliases(handleOf(2, 101));
  EXPECT_EQ(registry.find(handleOf(2, 101)), nullptr);
  EXPECT_EQ(registry.find(handleOf(2, 100)), first);
  EXPECT_EQ(item->getFirstAlias(), first);
  registry.eraseWithAliases(handleOf(2, 1));
  EXPECT_EQ(registry.find(handleOf(2, 100)), nullptr);
  EXPECT_EQ(registry.size(), 0u);
}

TEST(HandleRegistry, SlotsFollowTheStateOfTheirEntryAndItsAliases) {
  CMConfigItem first(CMObjectType(4), handleOf(4, 1), nullptr, nullptr, nullptr, nullptr, 0);
  CMConfigItem second(CMObjectType(4), handleOf(4, 1), nullptr, nullptr, nullptr, nullptr, 0);
  CMHandleRegistry registry;
  auto* entry = new ConfigItemReference(first);
  ASSERT_TRUE(registry.insert(entry));
  auto* alias = new ConfigItemAlias(handleOf(4, 100), entry);
  ASSERT_TRUE(registry.insert(alias));
  const CMConfigHandle handles[] = {handleOf(4, 1), handleOf(4, 100)};
  for (const CMConfigHandle& handle : handles) EXPECT_EQ(registry.lookup(handle).item, &first);

  ASSERT_EQ(entry->setContracted(), 1);
  registry.refresh(*entry);
  for (const CMConfigHandle& handle : handles) {
    EXPECT_EQ(registry.lookup(handle).item, nullptr);
    EXPECT_NE(registry.lookup(handle).entry, nullptr);
  }
  // Refreshed through the alias: the target's slot and the alias's follow.
  ASSERT_EQ(entry->setDecontracted(&second), 1);
  registry.refresh(*alias);
  for (const CMConfigHandle& handle : handles) EXPECT_EQ(registry.lookup(handle).item, &second);
  EXPECT_EQ(registry.lookup(handleOf(4, 2)).entry, nullptr);
}

TEST(HandleRegistry, ClearDeletesItemsAndAliasesInAnyOrder) {
  CMHandleRegistry registry;
  for (unsigned long id = 1; id <= 50; ++id) {
    auto* item = new ConfigReference(handleOf(2, id));
    ASSERT_TRUE(registry.insert(item));
    ASSERT_TRUE(registry.insert(new ConfigItemAlias(handleOf(2, 1000 + id), item)));
  }
  registry.clear();
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(registry.find(handleOf(2, 1)), nullptr);
  ASSERT_TRUE(registry.insert(new ConfigReference(handleOf(2, 1))));
}

}  // namespace
