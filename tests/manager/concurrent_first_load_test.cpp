// Items loaded for the first time by many threads at once, on the real configuration
// restarted on stored systems whose queues start-up leaves unloaded (as an application's
// managed systems do): every thread finds every queue it asks for, each queue is loaded
// once, and the systems' children are then exactly the stored queues. A first load cut
// short by a failure keeps nothing from being loaded after it.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database/data_base.h"
#include "foundation/exception.h"
#include "manager/configuration.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/item_hold.h"
#include "tests/support/real_configuration.h"
#include "tests/support/spec_item.h"

namespace concurrent_first_load_test {

constexpr int kSystems = 4;
constexpr int kQueues = 8;
constexpr int kThreads = 8;

// A system group and a managed system carrying their own locks, as an application's do.
class Group : public zebtest::SpecItem {
 public:
  explicit Group(const CMItemSpec& spec) : SpecItem(spec) { createLock("SystemGroup", 1); }
};

// Its queues are read from the store when first asked for, not at start-up.
class System : public zebtest::SpecItem {
 public:
  explicit System(const CMItemSpec& spec) : SpecItem(spec) { createLock("ManagedSystem", 3); }
  int expandChildrenWhenCreated() const override { return 0; }
};

// What each thread does with the systems and queues.
enum class Way {
  // Finds every queue by handle, each thread in its own order.
  kFind,
  // Every other thread reads each system's whole children set first.
  kFindAndReadChildren,
};

class ConcurrentFirstLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(start().isConfigOK(), 1);
    CMConfigItem* group = make(nullptr, CMObjectType::kManagedSystemGroup, "GROUP");
    ASSERT_NE(group, nullptr);
    for (int s = 0; s < kSystems; ++s) {
      CMConfigItem* system = make(group, CMObjectType::kManagedSystem, "SYS" + std::to_string(s));
      ASSERT_NE(system, nullptr);
      systems.push_back(system->getHandle());
      for (int q = 0; q < kQueues; ++q) {
        CMConfigItem* queue = make(system, CMObjectType::kResource, "Q" + std::to_string(q));
        ASSERT_NE(queue, nullptr);
        queues.push_back(queue->getHandle());
        queuesOf[system->getHandle()].insert(queue->getHandle());
      }
    }
    real->getRealDataBase()->waitForQueuedWrites();
    real.stop();
  }

  CMConfiguration& start() {
    CMConfiguration::Options options;
    options.itemMaker = [this](const CMItemSpec& spec) -> CMConfigItem* {
      switch (spec.type.getType()) {
        case CMObjectType::kManagedSystemGroup:
          return new Group(spec);
        case CMObjectType::kManagedSystem:
          return new System(spec);
        case CMObjectType::kResource:
          // A refusal the lock graph gives a thread that would close a cycle.
          if (failNextQueue.exchange(false)) throw CMException(CMReturnCode::_ReturnCode(6157), 1);
          return new zebtest::SpecItem(spec);
        default:
          return nullptr;
      }
    };
    return real.start(std::move(options));
  }

  CMConfigItem* make(CMConfigItem* parent, int type, const std::string& name) {
    const std::string attributes = "<8;0;1;" + name + ";>";
    CMConfigItem* item =
        real->items()
            .createNewItem({.parent = parent, .type = CMObjectType(type), .attributeText = attributes.c_str()})
            .item;
    if (item == nullptr) return nullptr;
    CMWorkUnitScope work(real.get());
    EXPECT_EQ(item->updateDataBase(0), 1) << name;
    return item;
  }

  CMConfigItem* live(const CMConfigHandle& handle) {
    return real->directory().find(handle, {.load = false, .verify = false});
  }

  // The handles of the item's children as its set holds them, one entry per child.
  std::multiset<CMConfigHandle> childrenOf(CMConfigItem& item) {
    std::multiset<CMConfigHandle> handles;
    item.getChildren(1, nullptr);
    CMItemHold hold(item, kLockShared);
    if (const CMConfigItemSet* children = item.getChildren(0, nullptr)) {
      for (const CMConfigItem* child : *children) handles.insert(child->getHandle());
    }
    return handles;
  }

  // One thread: the queues it found (each handle as its item answered it) and what it
  // missed.
  struct Seen {
    std::vector<CMConfigHandle> missed;
    std::map<CMConfigHandle, CMConfigItem*> found;
    std::vector<CMConfigHandle> shortChildren;
  };

  void work(int index, Way way, std::latch& go, Seen& seen) {
    go.arrive_and_wait();
    if (way == Way::kFindAndReadChildren && index % 2 == 1) {
      for (int s = 0; s < kSystems; ++s) {
        const CMConfigHandle& handle = systems[(index + s) % kSystems];
        CMConfigItem* system = real->directory().find(handle);
        if (system == nullptr) {
          seen.missed.push_back(handle);
          continue;
        }
        // Built first, then read under the system's lock as the tables read it.
        system->getChildren(1, nullptr);
        std::set<CMConfigHandle> children;
        {
          CMItemHold hold(*system, kLockShared);
          if (const CMConfigItemSet* set = system->getChildren(0, nullptr)) {
            for (const CMConfigItem* child : *set) children.insert(child->getHandle());
          }
        }
        if (children != queuesOf.at(handle)) seen.shortChildren.push_back(handle);
      }
    }
    for (std::size_t i = 0; i < queues.size(); ++i) {
      const CMConfigHandle& handle = queues[(static_cast<std::size_t>(index) * 5 + i) % queues.size()];
      CMConfigItem* queue = real->directory().find(handle);
      if (queue == nullptr || queue->getHandle() != handle) {
        seen.missed.push_back(handle);
      } else {
        seen.found[handle] = queue;
      }
    }
  }

  std::atomic<bool> failNextQueue{false};
  zebtest::RealConfiguration real;
  std::vector<CMConfigHandle> systems;
  std::vector<CMConfigHandle> queues;
  std::map<CMConfigHandle, std::set<CMConfigHandle>> queuesOf;
};

TEST_F(ConcurrentFirstLoadTest, EveryThreadFindsEveryQueueAndEachIsLoadedOnce) {
  struct Case {
    const char* what;
    Way way;
  };
  const Case cases[] = {
      {"finds by handle only", Way::kFind},
      {"finds beside whole reads of the children", Way::kFindAndReadChildren},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(start().isConfigOK(), 1);
    for (const CMConfigHandle& handle : systems) {
      CMConfigItem* system = live(handle);
      ASSERT_NE(system, nullptr);
      ASSERT_EQ(system->isChildrenExpanded(), 0);
    }
    for (const CMConfigHandle& handle : queues) ASSERT_EQ(live(handle), nullptr);

    std::vector<Seen> seen(kThreads);
    {
      std::latch go(kThreads);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &c, &go, &seen] { work(t, c.way, go, seen[t]); });
      }
      for (std::thread& thread : threads) thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_TRUE(seen[t].missed.empty()) << "thread " << t << " missed " << seen[t].missed.size();
      EXPECT_TRUE(seen[t].shortChildren.empty()) << "thread " << t << " read short children";
      // Every thread was given the one item each queue was loaded as.
      for (const auto& [handle, item] : seen[t].found) EXPECT_EQ(item, live(handle));
    }
    // Nothing is lost for later either: each queue is there, under its own system, once.
    for (const CMConfigHandle& handle : queues) EXPECT_NE(real->directory().find(handle), nullptr);
    for (const CMConfigHandle& handle : systems) {
      CMConfigItem* system = live(handle);
      ASSERT_NE(system, nullptr);
      const std::multiset<CMConfigHandle> children = childrenOf(*system);
      EXPECT_EQ(std::set<CMConfigHandle>(children.begin(), children.end()), queuesOf.at(handle));
      EXPECT_EQ(children.size(), queuesOf.at(handle).size());
    }
    real.stop();
  }
}

TEST_F(ConcurrentFirstLoadTest, AQueueWhoseLoadFailedLeavesItsSystemToLoadTheOthersAndItselfLater) {
  ASSERT_EQ(start().isConfigOK(), 1);
  const CMConfigHandle& system = systems[0];
  const std::vector<CMConfigHandle> own(queuesOf.at(system).begin(), queuesOf.at(system).end());
  failNextQueue = true;
  EXPECT_EQ(real->directory().find(own[0]), nullptr);
  EXPECT_FALSE(failNextQueue);
  for (const CMConfigHandle& queue : own) {
    CMConfigItem* found = real->directory().find(queue);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getHandle(), queue);
  }
  const std::multiset<CMConfigHandle> children = childrenOf(*live(system));
  EXPECT_EQ(children, std::multiset<CMConfigHandle>(own.begin(), own.end()));
}

}  // namespace concurrent_first_load_test
