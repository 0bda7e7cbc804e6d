// The handle table against a plain map under a long mixed run of inserts, aliases and
// removals, so every probe run, wrap-around and back-shift is checked; the table owns
// its entries (ASan checks that each is deleted once).

#include "manager/handle_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "objectmodel/config_item.h"
#include "tests/support/handles.h"

namespace handle_registry_test {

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
  registry.forEach([&](const CMHandleRegistry::Found& found) {
    EXPECT_NE(found.entry, nullptr);
    if (found.entry != nullptr) EXPECT_EQ(expected.at(found.entry->getHandle().getId()), found.entry);
    ++visited;
    return true;
  });
  EXPECT_EQ(visited, expected.size());
}

// A registry told the count first takes every entry into the table it makes for them,
// sized to the count and an eighth more rather than to the next power of two; without,
// each doubling keeps the table it leaves.
TEST(HandleRegistry, ReservedRoomTakesEveryEntryWithoutOutgrowingAnotherTable) {
  constexpr unsigned long kEntries = 100000;
  for (const bool reserved : {true, false}) {
    SCOPED_TRACE(reserved ? "reserved" : "growing");
    CMHandleRegistry registry;
    EXPECT_EQ(registry.tablesOutgrown(), 0u);
    if (reserved) {
      registry.reserve(kEntries);
      EXPECT_GE(registry.capacity(), kEntries + kEntries / 8);
      EXPECT_LE(registry.capacity(), kEntries + kEntries / 8 + 1);
    }
    const std::size_t afterReserve = registry.tablesOutgrown();
    for (unsigned long id = 1; id <= kEntries; ++id) ASSERT_TRUE(registry.insert(new ConfigReference(handleOf(4, id))));
    if (reserved) {
      EXPECT_EQ(afterReserve, 1u);  // the first, small table
      EXPECT_EQ(registry.tablesOutgrown(), 1u);
    } else {
      EXPECT_GT(registry.tablesOutgrown(), 1u);
    }
    EXPECT_EQ(registry.size(), kEntries);
    for (unsigned long id = 1; id <= kEntries; id += 997) EXPECT_NE(registry.find(handleOf(4, id)), nullptr) << id;
  }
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
  for (const CMConfigHandle& handle : handles) {
    EXPECT_EQ(registry.lookup(handle).item, &first);
    EXPECT_EQ(registry.findLiveItem(handle), &first);
  }

  // A live entry cannot take another item; its contraction happens once.
  EXPECT_EQ(entry->isContracted(), 0);
  EXPECT_EQ(entry->setDecontracted(&second), 0);
  EXPECT_EQ(entry->getItem(), &first);
  ASSERT_EQ(entry->setContracted(), 1);
  EXPECT_EQ(entry->isContracted(), 1);
  EXPECT_EQ(entry->setContracted(), 0);
  EXPECT_EQ(entry->getParentHandle(), CMConfigHandle());
  registry.refresh(*entry);
  for (const CMConfigHandle& handle : handles) {
    EXPECT_EQ(registry.lookup(handle).item, nullptr);
    EXPECT_NE(registry.lookup(handle).entry, nullptr);
    // An entry without a live item is left to a look under the lock.
    EXPECT_EQ(registry.readWithoutLock(handle).seen, CMHandleRegistry::Seen::kAskUnderLock);
  }
  // Refreshed through the alias: the target's slot and the alias's follow.
  ASSERT_EQ(entry->setDecontracted(&second), 1);
  EXPECT_EQ(entry->isContracted(), 0);
  EXPECT_EQ(entry->getHandle(), handleOf(4, 1));
  EXPECT_EQ(alias->getHandle(), handleOf(4, 100));
  registry.refresh(*alias);
  for (const CMConfigHandle& handle : handles) {
    EXPECT_EQ(registry.lookup(handle).item, &second);
    EXPECT_EQ(registry.findLiveItem(handle), &second);
  }
  EXPECT_EQ(registry.lookup(handleOf(4, 2)).entry, nullptr);
  EXPECT_EQ(registry.readWithoutLock(handleOf(4, 2)).seen, CMHandleRegistry::Seen::kAbsent);
  EXPECT_EQ(registry.readWithoutLock(CMConfigHandle()).seen, CMHandleRegistry::Seen::kAbsent);
}

// An item registered without an entry is found as one with an entry is, gets its entry
// only when asked (once), and leaves with its aliases; the table deletes what it made.
TEST(HandleRegistry, ItemWithoutAnEntryGetsOneWhenAskedAndLeavesWithItsAliases) {
  CMConfigItem first(CMObjectType(4), handleOf(4, 1), nullptr, nullptr, nullptr, nullptr, 0);
  CMConfigItem second(CMObjectType(4), handleOf(4, 2), nullptr, nullptr, nullptr, nullptr, 0);
  CMConfigItem unnamed(CMObjectType(4), CMConfigHandle(), nullptr, nullptr, nullptr, nullptr, 0);
  CMHandleRegistry registry;
  EXPECT_FALSE(registry.insertItem(unnamed));
  ASSERT_TRUE(registry.insertItem(first));
  ASSERT_TRUE(registry.insertItem(second));
  EXPECT_FALSE(registry.insertItem(first));
  auto* duplicate = new ConfigItemReference(first);
  EXPECT_FALSE(registry.insert(duplicate));
  delete duplicate;
  EXPECT_EQ(registry.size(), 2u);

  const CMHandleRegistry::Found found = registry.lookup(handleOf(4, 1));
  EXPECT_TRUE(found.registered());
  EXPECT_EQ(found.entry, nullptr);
  EXPECT_EQ(found.item, &first);
  EXPECT_EQ(registry.find(handleOf(4, 1)), nullptr);
  EXPECT_EQ(registry.findLiveItem(handleOf(4, 1)), &first);
  EXPECT_FALSE(registry.lookup(handleOf(4, 3)).registered());
  EXPECT_EQ(registry.entryOf(handleOf(4, 3)), nullptr);

  ConfigReference* entry = registry.entryOf(handleOf(4, 1));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(registry.entryOf(handleOf(4, 1)), entry);
  EXPECT_EQ(registry.find(handleOf(4, 1)), entry);
  EXPECT_EQ(entry->getHandle(), handleOf(4, 1));
  EXPECT_EQ(entry->getItem(), &first);
  EXPECT_EQ(entry->getReferenceKind(), ConfigReference::kItemReference);
  EXPECT_EQ(registry.lookup(handleOf(4, 1)).item, &first);
  ASSERT_TRUE(registry.insert(new ConfigItemAlias(handleOf(4, 100), entry)));
  EXPECT_EQ(registry.findLiveItem(handleOf(4, 100)), &first);

  std::map<unsigned long, CMHandleRegistry::Found> visited;
  registry.forEach([&](const CMHandleRegistry::Found& each) {
    const CMConfigHandle handle = each.entry != nullptr ? each.entry->getHandle() : each.item->getHandle();
    visited[handle.getId()] = each;
    return true;
  });
  ASSERT_EQ(visited.size(), 3u);
  EXPECT_EQ(visited[1].entry, entry);
  EXPECT_EQ(visited[2].entry, nullptr);
  EXPECT_EQ(visited[2].item, &second);
  EXPECT_EQ(visited[100].item, &first);

  registry.eraseWithAliases(handleOf(4, 1));
  EXPECT_FALSE(registry.lookup(handleOf(4, 1)).registered());
  EXPECT_FALSE(registry.lookup(handleOf(4, 100)).registered());
  registry.eraseWithAliases(handleOf(4, 2));
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(registry.findLiveItem(handleOf(4, 2)), nullptr);
  ASSERT_TRUE(registry.insertItem(second));
  EXPECT_NE(registry.entryOf(handleOf(4, 2)), nullptr);
  ASSERT_TRUE(registry.insertItem(first));
}

// Reads without the lock while one writer fills the table past its growth, removes
// items (back-shifting runs) and clears it, round after round: a read answers the item
// registered under the handle or nothing, never another item and never from storage
// that a growth or a clear gave up.
TEST(HandleRegistry, ReadsWithoutTheLockNeverAnswerAnotherItem) {
  constexpr unsigned long kItems = 13000;  // past three quarters of the first table
  std::vector<std::unique_ptr<CMConfigItem>> items;
  for (unsigned long id = 1; id <= kItems; ++id) {
    items.push_back(std::make_unique<CMConfigItem>(CMObjectType(4), handleOf(4, id), nullptr, nullptr, nullptr,
                                                   nullptr, 0));
  }
  CMHandleRegistry registry;
  std::atomic<bool> done{false};
  std::atomic<long> wrong{0};
  std::thread reader([&] {
    std::mt19937 random(5);
    while (!done.load()) {
      const unsigned long id = random() % kItems + 1;
      CMConfigItem* found = registry.findLiveItem(handleOf(4, id));
      if (found != nullptr && found != items[id - 1].get()) wrong.fetch_add(1);
    }
  });
  std::mt19937 random(11);
  for (int round = 0; round < 6; ++round) {
    // Every other item without an entry, as a start-up registers them.
    for (unsigned long id = 1; id <= kItems; ++id) {
      ASSERT_TRUE(id % 2 == 0 ? registry.insert(new ConfigItemReference(*items[id - 1]))
                              : registry.insertItem(*items[id - 1]));
    }
    for (int step = 0; step < 4000; ++step) registry.eraseWithAliases(handleOf(4, random() % kItems + 1));
    if (round < 5) registry.clear();
  }
  done = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  for (unsigned long id = 1; id <= kItems; ++id) {
    EXPECT_EQ(registry.findLiveItem(handleOf(4, id)), registry.lookup(handleOf(4, id)).item) << id;
  }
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

}  // namespace handle_registry_test
