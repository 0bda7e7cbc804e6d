#include "manager/handle_references.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/mutex.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/resolved_cache.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_item.h"

namespace handle_references_test {

using zebtest::handleOf;

// An item that records what contraction and the clean-up ask of it.
class Node : public zebtest::TestItem {
 public:
  Node(int type, unsigned long id, Node* parent, const std::string& name)
      : TestItem(CMObjectType(type), handleOf(type, id), parent, name) {}

  std::function<void(const CMConfigItemSignature*)> onExpand;
  std::function<int(int)> onContract;
  std::function<int()> onContractChildren;
  std::function<void(int)> onFreeStorage;
  std::vector<const CMConfigItem*> contractedChildren;
  std::vector<int> ageLimits;

  void expandChildren(CMCollection* loaded, const CMConfigItemSignature* signature) override {
    TestItem::expandChildren(loaded, signature);
    if (onExpand) onExpand(signature);
  }
  // As items do: a contracted child leaves the children set (the removed-item list has it).
  void childIsContracted(const CMConfigItem* child) override {
    contractedChildren.push_back(child);
    if (children_) children_->remove(child);
  }
  int contract(int force) override { return onContract ? onContract(force) : 0; }
  int freeAttributeStorage(const CMTime&, int idleSeconds) override {
    ageLimits.push_back(idleSeconds);
    if (onFreeStorage) onFreeStorage(idleSeconds);
    return 0;
  }

 protected:
  int contractChildren(int flag) override { return onContractChildren ? onContractChildren() : 0; }
};

// The configuration's registry, requests and removed items, as plain tables.
class Host : public CMReferenceHost {
 public:
  Host(zebtest::FakeDirectory& directory, zebtest::FakeBackground& background)
      : directory_(directory), background_(background) {}
  ~Host() override { deleteRemovedItems(); }

  // Registers an item as the configuration does: a contracted entry takes up the
  // re-created item, otherwise the item gets a new entry.
  void addToConfig(CMConfigItem* item) {
    directory_.registerItem(item);
    if (ConfigReference* entry = lookupReference(item->getHandle())) {
      entry->setDecontracted(item);
      return;
    }
    insertReference(new ConfigItemReference(*item));
  }
  // Takes an entry out and deletes it, its aliases first.
  void removeEntry(const CMConfigHandle& handle) {
    ConfigReference* entry = lookupReference(handle);
    while (ConfigItemAlias* alias = entry->getFirstAlias()) erase(alias);
    erase(entry);
  }

  CMLock& registryLock() override { return lock_; }
  ConfigReference* lookupReference(const CMConfigHandle& handle) const override {
    for (const auto& entry : entries_) {
      if (entry->getHandle() == handle) return entry.get();
    }
    return nullptr;
  }
  bool insertReference(ConfigReference* entry) override {
    if (lookupReference(entry->getHandle()) != nullptr) return false;
    entries_.emplace_back(entry);
    return true;
  }
  // Lookups read the entries themselves: nothing to take up.
  void referenceChanged(ConfigReference&) override {}
  void forEachReference(const std::function<bool(ConfigReference&)>& visit) override {
    for (const auto& entry : entries_) {
      if (!visit(*entry)) return;
    }
  }
  CMLock& signatureLock() override { return signatureLock_; }
  CMLock& cleanupLock() override { return cleanupLock_; }
  CMDirectoryPort& directory() override { return directory_; }
  CMMutex& requestMutex() override { return requestMutex_; }
  int activeRequestCount() const override { return active; }
  bool callersOnlyRequest(const void*& token) const override {
    if (active != 1 || std::this_thread::get_id() != requestThread) return false;
    token = requestToken;
    return true;
  }
  void endRequest(const void* token) override {
    --active;
    calls.push_back(token == requestToken ? "end" : "end?");
  }
  void startRequest(const void* token) override {
    ++active;
    calls.push_back(token == requestToken ? "start" : "start?");
  }
  void keepRemovedItem(CMConfigItem* item) override { removed.push_back(item); }
  void deleteRemovedItems() override {
    for (CMConfigItem* item : removed) delete item;
    deleted += static_cast<int>(removed.size());
    removed.clear();
  }
  CMTime currentTime() const override { return CMTime(); }
  int startBackgroundThread(CMThread::EntryPoint function, void* argument, int length) override {
    if (realThreads) {
      ++threadsStarted;
      return background_.startBackgroundThread(function, argument, length);
    }
    threadFunction = function;
    threadArgument.assign(static_cast<char*>(argument), static_cast<char*>(argument) + length);
    ++threadsStarted;
    return 1;
  }
  // Runs the started thread's entry on the calling thread.
  int runStartedThread() { return threadFunction(threadArgument.data(), nullptr); }

  int active = 0;
  const void* requestToken = nullptr;
  std::thread::id requestThread;
  std::vector<std::string> calls;
  std::vector<CMConfigItem*> removed;
  int deleted = 0;
  CMThread::EntryPoint threadFunction = nullptr;
  std::vector<char> threadArgument;
  int threadsStarted = 0;
  // Starts real configuration-manager threads instead of keeping the entry for the test.
  bool realThreads = false;

 private:
  void erase(ConfigReference* entry) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->get() == entry) {
        entries_.erase(it);
        return;
      }
    }
  }

  zebtest::FakeDirectory& directory_;
  zebtest::FakeBackground& background_;
  CMConfigMgrLock lock_{"Handle Registry", nullptr, 0};
  CMConfigMgrLock signatureLock_{nullptr, nullptr, 0};
  CMConfigMgrLock cleanupLock_{nullptr, nullptr, 0};
  CMMutex requestMutex_;
  std::vector<std::unique_ptr<ConfigReference>> entries_;
};

class HandleReferencesTest : public testing::Test {
 protected:
  HandleReferencesTest() {
    system_ = std::make_unique<Node>(3, 1, nullptr, "SYS1");
    host_.addToConfig(system_.get());
  }
  ~HandleReferencesTest() override { host_.deleteRemovedItems(); }

  // A resource below the system, registered.
  Node* resource(unsigned long id, const std::string& name) {
    auto* node = new Node(4, id, system_.get(), name);
    host_.addToConfig(node);
    return node;
  }
  // The system re-creates the resource a signature names, as its expansion does.
  void recreateOnExpand(unsigned long id, const std::string& name) {
    system_->onExpand = [this, id, name](const CMConfigItemSignature* signature) {
      expandedWith = signature ? std::string(*signature) : "<all>";
      host_.addToConfig(new Node(4, id, system_.get(), name));
    };
  }

  zebtest::TestPorts configuration_;
  zebtest::FakeDirectory& directory_ = configuration_.buildDirectory();
  zebtest::FakeBackground& background_ = configuration_.buildBackground();
  Host host_{directory_, background_};
  CMHandleReferences references_{host_};
  std::unique_ptr<Node> system_;
  std::string expandedWith;
};

TEST_F(HandleReferencesTest, ContractedResourceIsRecreatedOnFindWithLoadWithItsSavedVersion) {
  Node* queue = resource(7, "Q1");
  queue->incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  queue->incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  const long version = queue->getVersionNumber();
  const CMConfigHandle handle = queue->getHandle();
  const std::string signature = CMConfigItemSignature(*queue);
  recreateOnExpand(7, "Q1");

  ASSERT_EQ(references_.contract(queue), 1);
  ConfigReference* entry = references_.findConfigReference(handle);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->isContracted(), 1);
  EXPECT_EQ(entry->getItem(), nullptr);
  EXPECT_EQ(entry->getSavedVersionNumber(), version);
  EXPECT_EQ(std::string(*entry->getSignature()), signature);
  EXPECT_EQ(static_cast<ConfigItemReference*>(entry)->getParentHandle(), system_->getHandle());
  ASSERT_EQ(host_.removed, std::vector<CMConfigItem*>{queue});
  EXPECT_EQ(system_->contractedChildren, std::vector<const CMConfigItem*>{queue});
  host_.deleteRemovedItems();

  // Without loading a contracted item is not found, and nothing is re-created.
  EXPECT_EQ(references_.findItem(handle, 0), nullptr);
  EXPECT_EQ(expandedWith, "");

  CMConfigItem* again = references_.findItem(handle, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(expandedWith, signature);
  EXPECT_EQ(again->getHandle(), handle);
  EXPECT_EQ(again->getVersionNumber(), version);
  EXPECT_EQ(entry->isContracted(), 0);
  EXPECT_EQ(entry->getItem(), again);
  EXPECT_EQ(references_.findItem(handle, 0), again);
}

TEST_F(HandleReferencesTest, ContractedItemWhoseParentIsGoneStaysContracted) {
  Node* queue = resource(7, "Q1");
  const CMConfigHandle handle = queue->getHandle();
  recreateOnExpand(7, "Q1");
  ASSERT_EQ(references_.contract(queue), 1);
  directory_.unregisterItem(system_.get());
  EXPECT_EQ(references_.findItem(handle, 1), nullptr);
  EXPECT_EQ(expandedWith, "");
  EXPECT_EQ(references_.findConfigReference(handle)->isContracted(), 1);

  // An expansion that does not re-create it leaves it contracted too.
  directory_.registerItem(system_.get());
  system_->onExpand = [this](const CMConfigItemSignature*) { expandedWith = "nothing made"; };
  EXPECT_EQ(references_.findItem(handle, 1), nullptr);
  EXPECT_EQ(expandedWith, "nothing made");
}

TEST_F(HandleReferencesTest, ContractingTwiceOrWithoutEntryAnswersZero) {
  Node* queue = resource(7, "Q1");
  ASSERT_EQ(references_.contract(queue), 1);
  EXPECT_EQ(references_.contract(queue), 0);
  EXPECT_EQ(host_.removed.size(), 1u);
  Node stray(4, 99, nullptr, "STRAY");
  EXPECT_EQ(references_.contract(&stray), 0);
  EXPECT_EQ(references_.findConfigReference(stray.getHandle()), nullptr);
  EXPECT_EQ(host_.removed.size(), 1u);
}

TEST_F(HandleReferencesTest, ContractionPassNeverRunsBesideARequest) {
  Node group(1, 1, nullptr, "GRP");
  directory_.addRoot(&group);
  Node* queue = resource(7, "Q1");
  std::vector<int> forces;
  group.onContract = [&](int force) {
    forces.push_back(force);
    int contracted = queue ? references_.contract(queue) : 0;
    if (contracted) queue = nullptr;  // deleted with the removed items
    return contracted;
  };

  host_.active = 1;
  EXPECT_EQ(references_.testContraction(1), 0);
  EXPECT_TRUE(forces.empty());
  EXPECT_TRUE(host_.removed.empty());

  host_.active = 0;
  EXPECT_EQ(references_.testContraction(1), 1);
  EXPECT_EQ(forces, std::vector<int>{1});
  EXPECT_TRUE(host_.removed.empty());
  EXPECT_EQ(host_.deleted, 1);
  // Nothing left to contract: the pass answers 0 but still empties the list.
  EXPECT_EQ(references_.testContraction(0), 0);
  EXPECT_EQ(forces, (std::vector<int>{1, 0}));
}

TEST_F(HandleReferencesTest, RequestContractionOnlyForTheCallersOnlyRequest) {
  int token = 0;
  host_.requestToken = &token;
  int activeDuring = -1;
  system_->onContractChildren = [&] {
    activeDuring = host_.active;
    host_.calls.push_back("contract");
    return 1;
  };
  struct Case {
    const char* what;
    int active;
    bool callersThread;
    int expected;
  };
  const Case cases[] = {{"two requests", 2, true, 0},
                        {"another thread's request", 1, false, 0},
                        {"no request", 0, true, 0},
                        {"the caller's only request", 1, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.calls.clear();
    host_.active = c.active;
    host_.requestThread = c.callersThread ? std::this_thread::get_id() : std::thread::id();
    EXPECT_EQ(references_.requestContraction(system_.get()), c.expected);
    if (c.expected) {
      EXPECT_EQ(host_.calls, (std::vector<std::string>{"end", "contract", "start"}));
      EXPECT_EQ(activeDuring, 0);
      EXPECT_EQ(host_.active, 1);
    } else {
      EXPECT_TRUE(host_.calls.empty());
      EXPECT_EQ(host_.active, c.active);
    }
  }
}

TEST_F(HandleReferencesTest, AliasesResolveToTheirTargetsItem) {
  Node* queue = resource(7, "Q1");
  Node* other = resource(8, "Q2");
  const CMConfigHandle alias = handleOf(4, 700);
  references_.defineHandleAlias(alias, queue->getHandle());
  EXPECT_EQ(references_.findItem(alias, 0), queue);
  ConfigReference* entry = references_.findConfigReference(alias);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->getReferenceKind(), ConfigReference::kAlias);
  EXPECT_EQ(entry->getHandle(), alias);

  // A second alias for a registered handle changes nothing; an unknown target makes none.
  references_.defineHandleAlias(alias, other->getHandle());
  EXPECT_EQ(references_.findItem(alias, 0), queue);
  references_.defineHandleAlias(handleOf(4, 701), handleOf(4, 9999));
  EXPECT_EQ(references_.findConfigReference(handleOf(4, 701)), nullptr);
  references_.defineHandleAlias(queue->getHandle(), other->getHandle());
  EXPECT_EQ(references_.findItem(queue->getHandle(), 0), queue);

  // Contraction through either handle is one state.
  recreateOnExpand(7, "Q1");
  ASSERT_EQ(references_.contract(queue), 1);
  EXPECT_EQ(entry->isContracted(), 1);
  EXPECT_EQ(references_.findItem(alias, 0), nullptr);
  CMConfigItem* again = references_.findItem(alias, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(references_.findItem(queue->getHandle(), 0), again);

  // Removing the target removes its aliases first.
  const CMConfigHandle second = handleOf(4, 702);
  references_.defineHandleAlias(second, queue->getHandle());
  ASSERT_EQ(host_.lookupReference(queue->getHandle())->getAliases()->members().size(), 2u);
  host_.removeEntry(queue->getHandle());
  EXPECT_EQ(references_.findConfigReference(alias), nullptr);
  EXPECT_EQ(references_.findConfigReference(second), nullptr);
}

TEST(ConfigReferenceTest, AliasAndTargetForgetEachOther) {
  zebtest::TestPorts configuration;
  auto target = std::make_unique<ConfigReference>(handleOf(4, 1));
  auto first = std::make_unique<ConfigItemAlias>(handleOf(4, 2), target.get());
  auto second = std::make_unique<ConfigItemAlias>(*first);
  EXPECT_EQ(second->getHandle(), handleOf(4, 2));
  EXPECT_EQ(target->getAliases()->members().size(), 2u);
  first.reset();
  EXPECT_EQ(target->getFirstAlias(), second.get());
  second.reset();
  EXPECT_EQ(target->getAliases(), nullptr);

  // A target that goes first leaves its alias answering as an entry without an item.
  auto alias = std::make_unique<ConfigItemAlias>(handleOf(4, 3), target.get());
  target.reset();
  EXPECT_EQ(alias->getTarget(), nullptr);
  EXPECT_EQ(alias->getItem(), nullptr);
  EXPECT_EQ(alias->isContracted(), 0);
  EXPECT_EQ(alias->getSavedVersionNumber(), -1);

  // Equality goes by handle across the family; signature entries by signature.
  ConfigReference probe(handleOf(4, 3));
  EXPECT_TRUE(probe.isEqual(alias.get()));
  ConfigItemSignatureReference a(CMConfigItemSignature("S1"), handleOf(4, 5));
  ConfigItemSignatureReference b(CMConfigItemSignature("S1"), handleOf(4, 6));
  ConfigItemSignatureReference c(CMConfigItemSignature("S2"), handleOf(4, 5));
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_FALSE(a.isEqual(&c));
  EXPECT_EQ(a.getReferenceKind(), ConfigReference::kSignatureReference);
  EXPECT_EQ(a.matchesSignature(CMConfigItemSignature("S1")), 1);
}

TEST_F(HandleReferencesTest, FirstHandleRememberedForASignatureStays) {
  const CMConfigItemSignature signature("SYS1.Q1");
  EXPECT_TRUE(references_.getHandleFromSignature(signature).isNull());
  references_.rememberPrototypeInheritedSignature(signature, handleOf(4, 1));
  references_.rememberPrototypeInheritedSignature(signature, handleOf(4, 2));
  EXPECT_EQ(references_.getHandleFromSignature(signature), handleOf(4, 1));
  EXPECT_TRUE(references_.getHandleFromSignature(CMConfigItemSignature("SYS1.Q2")).isNull());
}

TEST_F(HandleReferencesTest, CleanUpStopsTheMomentTheShortageClears) {
  std::vector<Node*> items{resource(1, "A"), resource(2, "B"), resource(3, "C")};
  std::vector<std::string> visits;
  for (Node* item : items) {
    item->onFreeStorage = [&visits, item](int age) { visits.push_back(item->name() + "@" + std::to_string(age)); };
  }
  items[1]->onFreeStorage = [&](int age) {
    visits.push_back("B@" + std::to_string(age));
    if (age == 240) references_.setMemoryShortage(0);
  };
  host_.threadsStarted = 0;
  references_.setMemoryShortage(1);
  ASSERT_EQ(host_.threadsStarted, 1);
  ASSERT_EQ(host_.runStartedThread(), 0);
  EXPECT_EQ(visits, (std::vector<std::string>{"A@300", "B@300", "C@300", "A@240", "B@240"}));
  EXPECT_FALSE(references_.isCleanupRunning());
}

TEST_F(HandleReferencesTest, CleanUpRunsAtMostSixPassesAndSkipsContractedItems) {
  Node* kept = resource(1, "A");
  Node* contracted = resource(2, "B");
  ASSERT_EQ(references_.contract(contracted), 1);
  contracted->ageLimits.clear();
  const std::uint64_t generation = CMResolvedCache::generation();
  references_.setMemoryShortage(1);
  // Resolved caches that served reads before are checked again, and dropped, at their
  // next read.
  EXPECT_GT(CMResolvedCache::generation(), generation);
  ASSERT_EQ(host_.runStartedThread(), 0);
  EXPECT_EQ(kept->ageLimits, (std::vector<int>{300, 240, 180, 120, 60, 0}));
  EXPECT_TRUE(contracted->ageLimits.empty());
  EXPECT_EQ(system_->ageLimits.size(), 6u);
}

TEST_F(HandleReferencesTest, CleanUpRunsOnAThreadOfItsOwn) {
  Node* item = resource(1, "A");
  std::thread::id ranOn;
  item->onFreeStorage = [&](int) {
    ranOn = std::this_thread::get_id();
    references_.setMemoryShortage(0);
  };
  host_.realThreads = true;
  references_.setMemoryShortage(1);
  background_.waitForThreadsDeregistered(1);
  EXPECT_EQ(host_.threadsStarted, 1);
  EXPECT_NE(ranOn, std::thread::id());
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(references_.isCleanupRunning());
  EXPECT_EQ(item->ageLimits, std::vector<int>{300});
}

TEST_F(HandleReferencesTest, OneCleanUpThreadAtATime) {
  references_.setMemoryShortage(0);
  EXPECT_EQ(host_.threadsStarted, 0);
  references_.setMemoryShortage(1);
  references_.setMemoryShortage(1);
  EXPECT_EQ(host_.threadsStarted, 1);
  EXPECT_TRUE(references_.isCleanupRunning());
  references_.setMemoryShortage(0);
  ASSERT_EQ(host_.runStartedThread(), 0);
  EXPECT_FALSE(references_.isCleanupRunning());
  EXPECT_TRUE(system_->ageLimits.empty());
  references_.setMemoryShortage(1);
  EXPECT_EQ(host_.threadsStarted, 2);
  references_.setMemoryShortage(0);
  ASSERT_EQ(host_.runStartedThread(), 0);
}

}  // namespace handle_references_test
