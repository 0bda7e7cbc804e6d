// Handle references on the real configuration: contracted resources really leave memory
// and come back on find with their saved version, contraction never runs beside another
// request, aliases resolve to their item and leave with it, and a storage shortage runs
// one clean-up thread until it clears. The configuration is restarted on a stored
// group, system and three queues, so the items are the ones start-up loads.

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "manager/configuration.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/config_resource.h"
#include "objectmodel/item_hold.h"
#include "tests/support/capture_trace.h"
#include "tests/support/handles.h"
#include "tests/support/real_configuration.h"
#include "tests/support/spec_item.h"

namespace configuration_references_test {

using zebtest::handleOf;

// What the storage clean-up asked of the queues, and a gate that holds the clean-up in
// its first visit until the test lets it go.
struct CleanUpProbe {
  struct Visit {
    CMConfigHandle handle;
    int idleSeconds;
    int freed;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::vector<Visit> visits;
  bool holdFirstVisit = false;
  std::latch entered{1};
  std::latch released{1};

  void visited(const CMConfigHandle& handle, int idleSeconds, int freed) {
    bool hold = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      visits.push_back({handle, idleSeconds, freed, std::this_thread::get_id()});
      hold = holdFirstVisit && visits.size() == 1;
    }
    if (hold) {
      entered.count_down();
      released.wait();
    }
  }
  std::vector<Visit> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return visits;
  }
};

// An application's system group as contraction sees it: each system in memory is asked.
class SystemGroup : public zebtest::SpecItem {
 public:
  using SpecItem::SpecItem;
  int contract(int force) override {
    int any = 0;
    for (CMConfigItem* system : childItems()) {
      if (system->contract(force) != 0) any = 1;
    }
    return any;
  }
};

// An application's managed system: contraction contracts its resources, the system stays.
class ManagedSystem : public zebtest::SpecItem {
 public:
  using SpecItem::SpecItem;
  int contract(int force) override { return contractChildren(force); }
};

// The framework's resource, telling the probe what the clean-up asked of it.
class Queue : public CMConfigResource {
 public:
  Queue(const CMItemSpec& spec, CleanUpProbe& probe)
      : CMConfigResource(spec.type, spec.handle, spec.parent, spec.basedOn, spec.attributeText,
                         CMConfiguration::getConfiguration(), 0, 0, spec.modelInherited),
        probe_(probe) {}
  int freeAttributeStorage(const CMTime& now, int idleSeconds) override {
    const int freed = CMConfigResource::freeAttributeStorage(now, idleSeconds);
    probe_.visited(getHandle(), idleSeconds, freed);
    return freed;
  }

 private:
  CleanUpProbe& probe_;
};

class ConfigurationReferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(start().isConfigOK(), 1);
    CMConfigItem* group = make(nullptr, CMObjectType::kManagedSystemGroup, "GROUP1");
    CMConfigItem* system = make(group, CMObjectType::kManagedSystem, "SYS1");
    ASSERT_NE(system, nullptr);
    groupHandle = group->getHandle();
    systemHandle = system->getHandle();
    for (const char* name : {"Q1", "Q2", "Q3"}) queues.push_back(make(system, CMObjectType::kResource, name)->getHandle());
    real.stop();
    ASSERT_EQ(start().isConfigOK(), 1);
    ASSERT_NE(live(systemHandle), nullptr);
    for (const CMConfigHandle& queue : queues) ASSERT_NE(live(queue), nullptr);
  }

  CMConfiguration& start() {
    CMConfiguration::Options options;
    options.itemMaker = [this](const CMItemSpec& spec) -> CMConfigItem* {
      switch (spec.type.getType()) {
        case CMObjectType::kManagedSystemGroup:
          return new SystemGroup(spec);
        case CMObjectType::kManagedSystem:
          return new ManagedSystem(spec);
        case CMObjectType::kResource:
          return new Queue(spec, probe);
        default:
          return nullptr;
      }
    };
    // An hour on: every attribute set counts as idle for the clean-up.
    options.loopClock = [] { return CMTime(CMTime().seconds() + 3600); };
    return real.start(std::move(options));
  }

  // A new item, named and stored.
  CMConfigItem* make(CMConfigItem* parent, int type, const char* name) {
    const std::string attributes = std::string("<8;0;1;") + name + ";>";
    CMConfigItem* item =
        real->items()
            .createNewItem({.parent = parent, .type = CMObjectType(type), .attributeText = attributes.c_str()})
            .item;
    EXPECT_NE(item, nullptr) << name;
    if (item == nullptr) return nullptr;
    CMWorkUnitScope work(real.get());
    EXPECT_EQ(item->updateDataBase(0), 1) << name;
    return item;
  }

  // The item in memory, never loading.
  CMConfigItem* live(const CMConfigHandle& handle) { return real->directory().find(handle, {.load = false, .verify = false}); }
  std::string nameOf(const CMConfigItem& item) {
    char name[151] = "";
    item.getName(name, sizeof name);
    return name;
  }
  std::vector<CMConfigHandle> childHandles(const CMConfigHandle& parent) {
    std::vector<CMConfigHandle> handles;
    for (const CMConfigItem* child : live(parent)->childItems()) handles.push_back(child->getHandle());
    return handles;
  }

  CleanUpProbe probe;
  zebtest::CapturingTraceSink trace;
  zebtest::RealConfiguration real;
  CMConfigHandle groupHandle;
  CMConfigHandle systemHandle;
  std::vector<CMConfigHandle> queues;
  int token = 0;
};

TEST_F(ConfigurationReferencesTest, AContractedQueueComesBackOnFindWithLoadCarryingItsSavedVersion) {
  CMConfigItem* queue = live(queues[1]);
  const long loadedVersion = queue->getVersionNumber();
  queue->incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  queue->incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  const long version = queue->getVersionNumber();
  ASSERT_NE(version, loadedVersion);

  real->background().startRequest(&token);
  ASSERT_EQ(queue->contract(1), 1);
  // The request may still hold the queue: it waits in the removed-item list, out of its
  // parent and out of reach.
  EXPECT_EQ(real->items().removedItemCount(), 1u);
  EXPECT_EQ(queue->getHandle(), queues[1]);
  EXPECT_EQ(childHandles(systemHandle), (std::vector<CMConfigHandle>{queues[0], queues[2]}));
  trace.clear();
  EXPECT_EQ(real->directory().find(queues[1], {.load = false}), nullptr);
  EXPECT_FALSE(trace.contains("ZEBCM004E"));
  real->background().endRequest(&token);
  EXPECT_EQ(real->items().removedItemCount(), 0u);

  CMConfigItem* again = real->directory().find(queues[1]);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->getHandle(), queues[1]);
  EXPECT_EQ(again->getVersionNumber(), version);
  EXPECT_EQ(nameOf(*again), "Q2");
  EXPECT_EQ(again->getParent(), live(systemHandle));
  EXPECT_EQ(live(queues[1]), again);
  std::vector<CMConfigHandle> children = childHandles(systemHandle);
  EXPECT_EQ(std::multiset<CMConfigHandle>(children.begin(), children.end()),
            (std::multiset<CMConfigHandle>{queues[0], queues[1], queues[2]}));
  EXPECT_FALSE(trace.contains("ZEBCM004E"));
}

TEST_F(ConfigurationReferencesTest, AContractedQueueWhoseRecordIsGoneStaysContracted) {
  CMConfigItem* queue = live(queues[0]);
  real->background().startRequest(&token);
  ASSERT_EQ(queue->contract(1), 1);
  ASSERT_EQ(queue->deleteFromDataBase(0), 1);
  real->background().endRequest(&token);
  trace.clear();
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(real->directory().find(queues[0]), nullptr);
    EXPECT_EQ(trace.count("ZEBCM004E Internal Error 25:(CANT_DECONTRACT_MGSYS)- Function CMConfiguration::find"),
              attempt + 1);
  }
  EXPECT_EQ(real->directory().find(queues[0], {.load = false}), nullptr);
  EXPECT_EQ(trace.count("ZEBCM004E"), 2);
  // The other queues are untouched.
  EXPECT_NE(live(queues[1]), nullptr);
}

TEST_F(ConfigurationReferencesTest, WhatIsNotContracted) {
  const CMConfigHandle stray = handleOf(CMObjectType::kResource, 9999);
  Queue unregistered(CMItemSpec{live(systemHandle), CMObjectType(CMObjectType::kResource), CMResourceType(0), stray,
                                "<8;0;1;STRAY;>", nullptr, 0},
                     probe);
  live(systemHandle)->getChildren(0, nullptr)->remove(&unregistered);
  struct Case {
    const char* what;
    CMConfigItem* item;
  };
  const Case cases[] = {
      // Nothing could re-create a top-level item, and its root set still holds it.
      {"a top-level group", live(groupHandle)},
      // Deleting the system would delete its queues while their entries name them.
      {"a system with its queues in memory", live(systemHandle)},
      {"an item that was never registered", &unregistered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(real->directory().contract(c.item), 0);
    EXPECT_EQ(real->items().removedItemCount(), 0u);
  }
  CMConfigItem* queue = live(queues[2]);
  ASSERT_EQ(real->directory().contract(queue), 1);
  // Contracted already (the item waits in the removed-item list).
  EXPECT_EQ(real->directory().contract(queue), 0);
  EXPECT_EQ(real->items().removedItemCount(), 1u);
  for (const CMConfigHandle& handle : {groupHandle, systemHandle, queues[0], queues[1]}) {
    EXPECT_NE(live(handle), nullptr);
  }
}

TEST_F(ConfigurationReferencesTest, TheContractionPassNeverRunsBesideARequest) {
  real->background().startRequest(&token);
  EXPECT_EQ(real->references().testContraction(1), 0);
  EXPECT_EQ(real->items().removedItemCount(), 0u);
  for (const CMConfigHandle& queue : queues) EXPECT_NE(live(queue), nullptr);
  real->background().endRequest(&token);

  // Unforced, queues stay.
  EXPECT_EQ(real->references().testContraction(0), 0);
  for (const CMConfigHandle& queue : queues) EXPECT_NE(live(queue), nullptr);

  EXPECT_EQ(real->references().testContraction(1), 1);
  for (const CMConfigHandle& queue : queues) EXPECT_EQ(live(queue), nullptr);
  // Deleted by the pass itself: no request can hold them.
  EXPECT_EQ(real->items().removedItemCount(), 0u);
  EXPECT_NE(live(systemHandle), nullptr);
  EXPECT_TRUE(childHandles(systemHandle).empty());
  // Walking the system again brings every queue back.
  CMConfigItemSet* children = live(systemHandle)->getChildren(1, nullptr);
  ASSERT_NE(children, nullptr);
  EXPECT_EQ(children->entries(), 3u);
  for (const CMConfigHandle& queue : queues) EXPECT_NE(live(queue), nullptr);
}

TEST_F(ConfigurationReferencesTest, RequestContractionOnlyForTheCallersOnlyRequest) {
  int other = 0;
  struct Case {
    const char* what;
    bool mine;
    bool otherOnThisThread;
    bool otherOnAnotherThread;
    int expected;
  };
  const Case cases[] = {
      {"no request", false, false, false, 0},
      {"two requests of the caller", true, true, false, 0},
      {"the caller's and another thread's", true, false, true, 0},
      {"only another thread's", false, false, true, 0},
      {"exactly the caller's one request", true, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mine) real->background().startRequest(&token);
    if (c.otherOnThisThread) real->background().startRequest(&other);
    if (c.otherOnAnotherThread) std::thread([&] { real->background().startRequest(&other); }).join();
    const int active = real->getRequestTracker().activeRequestCount();

    EXPECT_EQ(real->directory().requestContraction(live(systemHandle)), c.expected);
    EXPECT_EQ(real->getRequestTracker().activeRequestCount(), active);
    if (c.expected == 0) {
      EXPECT_EQ(real->items().removedItemCount(), 0u);
      for (const CMConfigHandle& queue : queues) EXPECT_NE(live(queue), nullptr);
    } else {
      // The caller's request runs again: the contracted queues wait for its end.
      for (const CMConfigHandle& queue : queues) EXPECT_EQ(live(queue), nullptr);
      EXPECT_EQ(real->items().removedItemCount(), 3u);
    }
    real->background().endRequest(&token);
    real->background().endRequest(&other);
    EXPECT_EQ(real->getRequestTracker().activeRequestCount(), 0);
    EXPECT_EQ(real->items().removedItemCount(), 0u);
  }
  CMConfigItem* again = real->directory().find(queues[2]);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(nameOf(*again), "Q3");
}

TEST_F(ConfigurationReferencesTest, UnderAShortageTheLastRequestsEndContractsTheIdleQueues) {
  real->background().startRequest(&token);
  real->setMemoryShortage(1);
  for (const CMConfigHandle& queue : queues) EXPECT_NE(live(queue), nullptr);
  real->background().endRequest(&token);
  for (const CMConfigHandle& queue : queues) EXPECT_EQ(live(queue), nullptr);
  EXPECT_EQ(real->items().removedItemCount(), 0u);
  EXPECT_NE(live(systemHandle), nullptr);
  real->setMemoryShortage(0);
  // Without a shortage the end of the last request leaves loaded queues alone.
  ASSERT_NE(real->directory().find(queues[0]), nullptr);
  real->background().startRequest(&token);
  real->background().endRequest(&token);
  EXPECT_NE(live(queues[0]), nullptr);
}

TEST_F(ConfigurationReferencesTest, AliasesResolveToTheirItemAndLeaveWithIt) {
  const CMConfigHandle alias = handleOf(CMObjectType::kResource, 700);
  const CMConfigHandle aliasOfAlias = handleOf(CMObjectType::kResource, 701);
  real->directory().defineHandleAlias(alias, queues[0]);
  real->directory().defineHandleAlias(aliasOfAlias, alias);
  EXPECT_EQ(real->directory().find(alias, {.load = false, .verify = false}), live(queues[0]));
  EXPECT_EQ(real->directory().find(aliasOfAlias, {.load = false, .verify = false}), live(queues[0]));
  // A registered handle is never redefined.
  real->directory().defineHandleAlias(alias, queues[1]);
  real->directory().defineHandleAlias(queues[1], queues[0]);
  EXPECT_EQ(real->directory().find(alias, {.load = false, .verify = false}), live(queues[0]));
  EXPECT_EQ(real->directory().find(queues[1], {.load = false, .verify = false})->getHandle(), queues[1]);

  // Contracted through its item, found again through the alias.
  real->background().startRequest(&token);
  ASSERT_EQ(live(queues[0])->contract(1), 1);
  EXPECT_EQ(real->directory().find(alias, {.load = false, .verify = false}), nullptr);
  real->background().endRequest(&token);
  CMConfigItem* again = real->directory().find(alias);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->getHandle(), queues[0]);
  EXPECT_EQ(real->directory().find(aliasOfAlias, {.load = false, .verify = false}), again);

  // Removing the item removes both aliases; they name nothing afterwards.
  live(systemHandle)->getChildren(0, nullptr)->remove(again);
  real->background().startRequest(&token);
  real->items().remove(again);
  for (const CMConfigHandle& handle : {queues[0], alias, aliasOfAlias}) {
    EXPECT_EQ(real->directory().find(handle, {.load = false, .verify = false}), nullptr);
  }
  ASSERT_EQ(again->isDeferDelete(), 1);
  EXPECT_EQ(real->items().removedItemCount(), 1u);
  real->background().endRequest(&token);
  EXPECT_EQ(real->items().removedItemCount(), 0u);
  real->directory().defineHandleAlias(handleOf(CMObjectType::kResource, 702), queues[0]);
  EXPECT_EQ(real->directory().find(handleOf(CMObjectType::kResource, 702), {.load = false, .verify = false}), nullptr);
  // The alias handles are free again.
  real->directory().defineHandleAlias(alias, queues[1]);
  EXPECT_EQ(real->directory().find(alias, {.load = false, .verify = false}), live(queues[1]));
}

TEST_F(ConfigurationReferencesTest, AShortageRunsOneCleanUpThreadThatFreesIdleStorage) {
  probe.holdFirstVisit = true;
  real->setMemoryShortage(1);
  probe.entered.wait();
  // Signalled again while the clean-up runs: no second thread.
  real->setMemoryShortage(1);
  real->setMemoryShortage(1);
  EXPECT_EQ(real->applications().isMemoryShortage(), 1);
  probe.released.count_down();
  // The shutdown waits for the clean-up; the shortage was never cleared, so a second
  // thread would have visited the queues as well.
  real.stop();

  const std::vector<CleanUpProbe::Visit> visits = probe.taken();
  std::set<std::thread::id> threads;
  for (const CleanUpProbe::Visit& visit : visits) threads.insert(visit.thread);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  for (const CMConfigHandle& queue : queues) {
    std::vector<int> ages;
    std::vector<int> freed;
    for (const CleanUpProbe::Visit& visit : visits) {
      if (visit.handle != queue) continue;
      ages.push_back(visit.idleSeconds);
      freed.push_back(visit.freed);
    }
    EXPECT_EQ(ages, (std::vector<int>{300, 240, 180, 120, 60, 0}));
    // Idle for an hour: freed in the first pass, nothing left for the others.
    EXPECT_EQ(freed, (std::vector<int>{1, 0, 0, 0, 0, 0}));
  }
}

TEST_F(ConfigurationReferencesTest, TheCleanUpStopsTheMomentTheShortageClears) {
  probe.holdFirstVisit = true;
  real->setMemoryShortage(1);
  probe.entered.wait();
  real->setMemoryShortage(0);
  probe.released.count_down();
  real.stop();
  EXPECT_EQ(probe.taken().size(), 1u);
}

TEST_F(ConfigurationReferencesTest, ReleasedAttributesAreReadBackFromTheStore) {
  probe.holdFirstVisit = true;
  real->setMemoryShortage(1);
  probe.entered.wait();
  real->setMemoryShortage(0);
  probe.released.count_down();
  // The clean-up holds the registry until its pass ends; the find waits for it.
  const CMConfigHandle freed = probe.taken().front().handle;
  CMConfigItem* queue = real->directory().find(freed, {.load = false, .verify = false});
  ASSERT_NE(queue, nullptr);
  ASSERT_EQ(probe.taken().front().freed, 1);
  const std::size_t index = static_cast<std::size_t>(std::find(queues.begin(), queues.end(), freed) - queues.begin());
  ASSERT_LT(index, queues.size());
  EXPECT_EQ(nameOf(*queue), "Q" + std::to_string(index + 1));
}

}  // namespace configuration_references_test
