/*
 * Checks CMHandleReferences together with the registry, locks, request tracker and removed-item
 * list held by RoleParts, while recording doubles play the configuration items and the background
 * role. Items enter through the fixture, which puts them in the directory and then in the
 * registry. Contraction moves an item to the removed-item list, and a later find with loading goes
 * through the parent's expansion, where a hook re-creates it. Started clean-up threads are
 * normally held back until the test runs them, so the order of passes can be checked exactly. An
 * item kept by the removed-item list stays readable until that list is emptied.
 */
#include "manager/handle_references.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/lock.h"
#include "foundation/mutex.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/resolved_cache.h"
#include "manager/configuration.h"
#include "tests/support/handles.h"
#include "tests/support/role_parts.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_item.h"

namespace handle_references_test {

using zebtest::handleOf;

// An item that records what contraction and the clean-up ask of it.
class Node : public zebtest::TestItem {
 public:
  // The handle is computed from type and id alone, so two nodes built with the same pair carry
  // equal handles. Re-creation depends on this: a new node (4, 7) answers to the handle of the
  // contracted one.
  Node(int type, unsigned long id, Node* parent, const std::string& name)
      : TestItem(CMObjectType(type), handleOf(type, id), parent, name) {}

  // Hooks left unset keep the node passive: contract and contractChildren then answer 0, and the
  // other overrides just do their recording or base work.
  std::function<void(const CMConfigItemSignature*)> onExpand;
  std::function<int(int)> onContract;
  std::function<int()> onContractChildren;
  std::function<void(int)> onFreeStorage;
  std::vector<const CMConfigItem*> contractedChildren;
  // Gets one entry per clean-up visit, in order, so its contents show which passes reached the
  // item.
  std::vector<int> ageLimits;

  void expandChildren(CMCollection* loaded, const CMConfigItemSignature* signature) override {
    TestItem::expandChildren(loaded, signature);
    // Runs after the base expansion and may receive a null signature, which recreateOnExpand
    // records as "<all>".
    if (onExpand) onExpand(signature);
  }
  // As items do: a contracted child leaves the children set (the removed-item list has it).
  void childIsContracted(const CMConfigItem* child) override {
    // Kept for comparing addresses; the child may since have been deleted with the removed items.
    contractedChildren.push_back(child);
    if (children_) children_->remove(child);
  }
  int contract(int force) override { return onContract ? onContract(force) : 0; }
  int freeAttributeStorage(const CMTime&, int idleSeconds) override {
    // Recorded before the hook runs, so a visit whose hook ends the shortage still counts.
    ageLimits.push_back(idleSeconds);
    if (onFreeStorage) onFreeStorage(idleSeconds);
    return 0;
  }

 protected:
  int contractChildren(int flag) override { return onContractChildren ? onContractChildren() : 0; }
};

// The background role as the references use it: a request's end and start reach the
// tracker, as the real role's do, and are recorded; a started thread's entry is kept
// for the test to run, or, with realThreads, runs on a manager thread of its own.
class Background : public zebtest::FakeBackground {
 public:
  void startRequest(const void* token) override {
    // An unexpected token is recorded as "start?" rather than rejected, which makes a comparison
    // of the whole call list fail and show where it happened.
    calls.push_back(token == requestToken ? "start" : "start?");
    tracker->startRequest(token);
  }
  void endRequest(const void* token) override {
    calls.push_back(token == requestToken ? "end" : "end?");
    tracker->endRequest(token);
  }
  int startBackgroundThread(CMThread::EntryPoint function, void* argument, int length) override {
    // Counted before the branch, so the number holds for held-back and real threads alike.
    ++threadsStarted;
    if (realThreads) return FakeBackground::startBackgroundThread(function, argument, length);
    threadFunction = function;
    // The argument bytes are copied because the entry runs later, when the caller's buffer may no
    // longer exist.
    threadArgument.assign(static_cast<char*>(argument), static_cast<char*>(argument) + length);
    return 1;
  }
  // Runs the started thread's entry on the calling thread.
  int runStartedThread() { return threadFunction(threadArgument.data(), nullptr); }

  // Must be set before a request starts or ends, since both overrides use it unchecked; the
  // fixture's constructor does so.
  CMRequestTracker* tracker = nullptr;
  const void* requestToken = nullptr;
  std::vector<std::string> calls;
  CMThread::EntryPoint threadFunction = nullptr;
  std::vector<char> threadArgument;
  int threadsStarted = 0;
  bool realThreads = false;
};

Background& installBackground(zebtest::TestPorts& ports) {
  // The downcast holds because the role handed over here is a Background.
  return static_cast<Background&>(ports.buildBackground(std::make_unique<Background>()));
}

class HandleReferencesTest : public testing::Test {
 protected:
  HandleReferencesTest() {
    // Wired in the body rather than at installation, because background_ is built before parts_
    // and the tracker does not exist until then.
    background_.tracker = &parts_.tracker;
    system_ = std::make_unique<Node>(3, 1, nullptr, "SYS1");
    addToConfig(system_.get());
  }
  // The body runs before the members are destroyed, so items still in the list are deleted while
  // system_, their parent, is alive.
  ~HandleReferencesTest() override { parts_.removedItems.deleteRemovedItems(); }

  // Registers an item as the configuration does: a contracted entry takes up the
  // re-created item, otherwise the item is registered without an entry.
  void addToConfig(CMConfigItem* item) {
    directory_.registerItem(item);
    // Held across the find and the change that follows, so both act on the same state of the
    // registry.
    CMLockGuard hold(parts_.lock(CMConfiguration::kHandleRegistryLock), kLockExclusive);
    // An item registered without an entry also gives null here. Such a handle goes on to
    // insertItem, which refuses one that is already registered.
    if (ConfigReference* entry = parts_.registry.find(item->getHandle())) {
      entry->setDecontracted(item);
      // Brings the registry's slots for this entry and its aliases in line with the item just set,
      // so lookups by either handle answer the new item.
      parts_.registry.refresh(*entry);
      return;
    }
    parts_.registry.insertItem(*item);
  }

  // A resource below the system, registered.
  Node* resource(unsigned long id, const std::string& name) {
    // The returned pointer stays usable after a contraction until the removed-item list deletes
    // the item; tests must not follow it beyond that.
    auto* node = new Node(4, id, system_.get(), name);
    addToConfig(node);
    return node;
  }
  // The system re-creates the resource a signature names, as its expansion does.
  void recreateOnExpand(unsigned long id, const std::string& name) {
    // The id and name are captured by value because the hook runs long after this call has
    // returned.
    system_->onExpand = [this, id, name](const CMConfigItemSignature* signature) {
      expandedWith = signature ? std::string(*signature) : "<all>";
      addToConfig(new Node(4, id, system_.get(), name));
    };
  }

  // Declaration order matters: the directory and background role are installed in configuration_
  // before parts_ is built on it, and system_ is destroyed before all of them.
  zebtest::TestPorts configuration_;
  zebtest::FakeDirectory& directory_ = configuration_.buildDirectory();
  Background& background_ = installBackground(configuration_);
  // The real registry, locks, request tracker and removed-item list.
  zebtest::RoleParts parts_{configuration_};
  CMHandleReferences& references_ = parts_.references;
  std::unique_ptr<Node> system_;
  // Stays empty until an expansion hook runs, so an empty string proves that nothing was expanded.
  std::string expandedWith;
};

TEST_F(HandleReferencesTest, ContractedResourceIsRecreatedOnFindWithLoadWithItsSavedVersion) {
  Node* queue = resource(7, "Q1");
  // Moves the version away from that of a newly built item, so the match after re-creation shows
  // that the saved number was restored.
  queue->incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  queue->incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  // Version, handle and signature are copied now because the queue is deleted halfway through the
  // test.
  const long version = queue->getVersionNumber();
  const CMConfigHandle handle = queue->getHandle();
  const std::string signature = CMConfigItemSignature(*queue);
  recreateOnExpand(7, "Q1");

  ASSERT_EQ(references_.contract(queue), 1);
  // The item was registered without an entry, so this also shows that contraction supplied one to
  // hold the version, signature and parent handle.
  ConfigReference* entry = references_.findConfigReference(handle);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->isContracted(), 1);
  EXPECT_EQ(entry->getItem(), nullptr);
  EXPECT_EQ(entry->getSavedVersionNumber(), version);
  EXPECT_EQ(std::string(*entry->getSignature()), signature);
  EXPECT_EQ(static_cast<ConfigItemReference*>(entry)->getParentHandle(), system_->getHandle());
  ASSERT_EQ(parts_.removedItems.kept(), std::vector<CMConfigItem*>{queue});
  EXPECT_EQ(system_->contractedChildren, std::vector<const CMConfigItem*>{queue});
  // From here queue dangles, and a later find can succeed only through a newly made item.
  parts_.removedItems.deleteRemovedItems();

  // Without loading a contracted item is not found, and nothing is re-created.
  EXPECT_EQ(references_.findItem(handle, 0), nullptr);
  EXPECT_EQ(expandedWith, "");

  CMConfigItem* again = references_.findItem(handle, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(expandedWith, signature);
  EXPECT_EQ(again->getHandle(), handle);
  EXPECT_EQ(again->getVersionNumber(), version);
  // The entry pointer from before is still good: re-creation fills the same entry instead of
  // replacing it.
  EXPECT_EQ(entry->isContracted(), 0);
  EXPECT_EQ(entry->getItem(), again);
  EXPECT_EQ(references_.findItem(handle, 0), again);
}

TEST_F(HandleReferencesTest, ContractedItemWhoseParentIsGoneStaysContracted) {
  Node* queue = resource(7, "Q1");
  const CMConfigHandle handle = queue->getHandle();
  recreateOnExpand(7, "Q1");
  ASSERT_EQ(references_.contract(queue), 1);
  // Takes the parent out of the directory while the node itself lives on. The find then fails
  // before expanding, which is why expandedWith stays empty.
  directory_.unregisterItem(system_.get());
  EXPECT_EQ(references_.findItem(handle, 1), nullptr);
  EXPECT_EQ(expandedWith, "");
  EXPECT_EQ(references_.findConfigReference(handle)->isContracted(), 1);

  // An expansion that does not re-create it leaves it contracted too.
  directory_.registerItem(system_.get());
  // Replaces the re-creating hook, so this time the parent is found and expanded but the handle
  // still has no item.
  system_->onExpand = [this](const CMConfigItemSignature*) { expandedWith = "nothing made"; };
  EXPECT_EQ(references_.findItem(handle, 1), nullptr);
  EXPECT_EQ(expandedWith, "nothing made");
}

TEST_F(HandleReferencesTest, ContractingTwiceOrWithoutEntryAnswersZero) {
  Node* queue = resource(7, "Q1");
  ASSERT_EQ(references_.contract(queue), 1);
  EXPECT_EQ(references_.contract(queue), 0);
  // Still one: the refused second contraction did not list the item again, which matters because
  // the list deletes what it holds.
  EXPECT_EQ(parts_.removedItems.kept().size(), 1u);
  // Lives on the stack and was never registered, so it must not reach a list that deletes its
  // items.
  Node stray(4, 99, nullptr, "STRAY");
  EXPECT_EQ(references_.contract(&stray), 0);
  EXPECT_EQ(references_.findConfigReference(stray.getHandle()), nullptr);
  EXPECT_EQ(parts_.removedItems.kept().size(), 1u);
}

TEST_F(HandleReferencesTest, ContractionPassNeverRunsBesideARequest) {
  Node group(1, 1, nullptr, "GRP");
  directory_.addRoot(&group);
  Node* queue = resource(7, "Q1");
  std::vector<int> forces;
  // The pass reaches the tree through this root, so the hook shows both whether a pass ran and
  // which force value it was given.
  group.onContract = [&](int force) {
    forces.push_back(force);
    int contracted = queue ? references_.contract(queue) : 0;
    if (contracted) queue = nullptr;  // deleted with the removed items
    return contracted;
  };

  int request = 0;
  // The address of the local serves purely as a token for the request.
  parts_.tracker.startRequest(&request);
  EXPECT_EQ(references_.testContraction(1), 0);
  EXPECT_TRUE(forces.empty());
  EXPECT_TRUE(parts_.removedItems.kept().empty());

  parts_.tracker.endRequest(&request);
  EXPECT_EQ(references_.testContraction(1), 1);
  EXPECT_EQ(forces, std::vector<int>{1});
  EXPECT_TRUE(parts_.removedItems.kept().empty());
  // With kept() empty, a count of one shows that the pass both listed the item and deleted it
  // before returning.
  EXPECT_EQ(parts_.removedItems.deletedCount(), 1);
  // Nothing left to contract: the pass answers 0 but still empties the list.
  EXPECT_EQ(references_.testContraction(0), 0);
  EXPECT_EQ(forces, (std::vector<int>{1, 0}));
}

TEST_F(HandleReferencesTest, RequestContractionOnlyForTheCallersOnlyRequest) {
  int token = 0;
  int other = 0;
  background_.requestToken = &token;
  // Starts at -1 so that a hook that never ran cannot be mistaken for the expected count of 0.
  int activeDuring = -1;
  system_->onContractChildren = [&] {
    activeDuring = std::as_const(parts_.tracker).activeRequestCount();
    background_.calls.push_back("contract");
    return 1;
  };
  struct Case {
    const char* what;
    std::vector<const void*> callersRequests;
    bool anotherThreadsRequest;
    int expected;
  };
  // The second case has one active request, just like the last, but another thread owns it. A
  // count of one is therefore not enough; the request must belong to the caller.
  const Case cases[] = {{"two requests", {&token, &other}, false, 0},
                        {"another thread's request", {}, true, 0},
                        {"no request", {}, false, 0},
                        {"the caller's only request", {&token}, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const void* request : c.callersRequests) parts_.tracker.startRequest(request);
    // Joined at once, so the foreign request is already counted when contraction is asked for.
    if (c.anotherThreadsRequest) std::thread([&] { parts_.tracker.startRequest(&token); }).join();
    const int active = std::as_const(parts_.tracker).activeRequestCount();
    background_.calls.clear();
    EXPECT_EQ(references_.requestContraction(system_.get()), c.expected);
    if (c.expected) {
      // The request has to end before the children go and start again afterwards. In the accepted
      // case the active count runs 1, 0, 1.
      EXPECT_EQ(background_.calls, (std::vector<std::string>{"end", "contract", "start"}));
      EXPECT_EQ(activeDuring, 0) << "the children go while no request is active";
      const void* restarted = nullptr;
      EXPECT_EQ(parts_.tracker.soleRequestOfCallingThread(restarted), 1);
      EXPECT_EQ(restarted, &token) << "the caller's request is started again";
    } else {
      // A refusal leaves the caller's requests untouched; none is ended and restarted along the
      // way.
      EXPECT_TRUE(background_.calls.empty());
    }
    EXPECT_EQ(std::as_const(parts_.tracker).activeRequestCount(), active);
    // Ends both tokens whatever the case started, so requests do not carry over. The last case
    // could not reach an active count of 0 otherwise.
    for (const void* request : {static_cast<const void*>(&token), static_cast<const void*>(&other)}) {
      parts_.tracker.endRequest(request);
    }
  }
}

TEST_F(HandleReferencesTest, AliasesResolveToTheirTargetsItem) {
  Node* queue = resource(7, "Q1");
  Node* other = resource(8, "Q2");
  const CMConfigHandle alias = handleOf(4, 700);
  // The target must already be registered; the alias then gets an entry of its own that answers
  // with the target's item.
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
  // An item's own handle cannot be turned into an alias either, so the queue keeps answering for
  // itself.
  references_.defineHandleAlias(queue->getHandle(), other->getHandle());
  EXPECT_EQ(references_.findItem(queue->getHandle(), 0), queue);

  // Contraction through either handle is one state.
  recreateOnExpand(7, "Q1");
  ASSERT_EQ(references_.contract(queue), 1);
  // The entry here is the alias's, yet the contraction was made on the item: the alias reports its
  // target's state.
  EXPECT_EQ(entry->isContracted(), 1);
  EXPECT_EQ(references_.findItem(alias, 0), nullptr);
  CMConfigItem* again = references_.findItem(alias, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(references_.findItem(queue->getHandle(), 0), again);

  // Removing the target removes its aliases first.
  const CMConfigHandle second = handleOf(4, 702);
  references_.defineHandleAlias(second, queue->getHandle());
  // Two members, 700 and 702: the refused second definition of 700 added none.
  ASSERT_EQ(parts_.registry.find(queue->getHandle())->getAliases()->members().size(), 2u);
  {
    // Erasing changes the table and deletes entries, so it is done under the exclusive registry
    // lock.
    CMLockGuard hold(parts_.lock(CMConfiguration::kHandleRegistryLock), kLockExclusive);
    parts_.registry.eraseWithAliases(queue->getHandle());
  }
  EXPECT_EQ(references_.findConfigReference(alias), nullptr);
  EXPECT_EQ(references_.findConfigReference(second), nullptr);
}

TEST(ConfigReferenceTest, AliasAndTargetForgetEachOther) {
  zebtest::TestPorts configuration;
  auto target = std::make_unique<ConfigReference>(handleOf(4, 1));
  auto first = std::make_unique<ConfigItemAlias>(handleOf(4, 2), target.get());
  // A copied alias takes the same handle and joins the target's alias list as a member in its own
  // right.
  auto second = std::make_unique<ConfigItemAlias>(*first);
  EXPECT_EQ(second->getHandle(), handleOf(4, 2));
  EXPECT_EQ(target->getAliases()->members().size(), 2u);
  first.reset();
  // Destroying an alias unlinks it, leaving the copy as the first in the list.
  EXPECT_EQ(target->getFirstAlias(), second.get());
  second.reset();
  // With the last alias gone the list itself is null, so callers must check it before asking for
  // members.
  EXPECT_EQ(target->getAliases(), nullptr);

  // A target that goes first leaves its alias answering as an entry without an item.
  auto alias = std::make_unique<ConfigItemAlias>(handleOf(4, 3), target.get());
  // Reverses the order of destruction: the target clears the alias's pointer to it, so the alias's
  // getters below do not reach freed memory.
  target.reset();
  EXPECT_EQ(alias->getTarget(), nullptr);
  EXPECT_EQ(alias->getItem(), nullptr);
  EXPECT_EQ(alias->isContracted(), 0);
  EXPECT_EQ(alias->getSavedVersionNumber(), -1);

  // Equality goes by handle across the family; signature entries by signature.
  ConfigReference probe(handleOf(4, 3));
  EXPECT_TRUE(probe.isEqual(alias.get()));
  // a and b share a signature but not a handle, while a and c share a handle but not a signature,
  // so the results show which of the two decides.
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
  // The second handle is ignored without an error, and the lookup below still answers 4, 1.
  references_.rememberPrototypeInheritedSignature(signature, handleOf(4, 2));
  EXPECT_EQ(references_.getHandleFromSignature(signature), handleOf(4, 1));
  EXPECT_TRUE(references_.getHandleFromSignature(CMConfigItemSignature("SYS1.Q2")).isNull());
}

TEST_F(HandleReferencesTest, CleanUpStopsTheMomentTheShortageClears) {
  std::vector<Node*> items{system_.get(), resource(1, "A"), resource(2, "B"), resource(3, "C")};
  // The registry visits in an order of its own: the second item the 240-second pass
  // visits clears the shortage, whichever it is.
  std::vector<int> visits;
  for (Node* item : items) {
    item->onFreeStorage = [&](int age) {
      visits.push_back(age);
      // The visit is pushed first, so the count includes the current one. The shortage ends from
      // inside a pass, and the clean-up must notice before its next item.
      if (std::count(visits.begin(), visits.end(), 240) == 2) references_.setMemoryShortage(0);
    };
  }
  background_.threadsStarted = 0;
  references_.setMemoryShortage(1);
  ASSERT_EQ(background_.threadsStarted, 1);
  // Runs the clean-up on this thread to its end, so visits needs no locking.
  ASSERT_EQ(background_.runStartedThread(), 0);
  // Four items are visited at 300, then two at 240 before the stop, making six visits instead of
  // eight.
  EXPECT_EQ(visits, (std::vector<int>{300, 300, 300, 300, 240, 240}));
  EXPECT_FALSE(references_.isCleanupRunning());
}

TEST_F(HandleReferencesTest, CleanUpRunsAtMostSixPassesAndSkipsContractedItems) {
  Node* kept = resource(1, "A");
  Node* contracted = resource(2, "B");
  ASSERT_EQ(references_.contract(contracted), 1);
  // The item is still held by the removed-item list, so it can be used. Clearing drops anything
  // recorded during contraction, leaving just clean-up visits to count.
  contracted->ageLimits.clear();
  const std::uint64_t generation = CMResolvedCache::generation();
  references_.setMemoryShortage(1);
  // Resolved caches that served reads before are checked again, and dropped, at their
  // next read.
  EXPECT_GT(CMResolvedCache::generation(), generation);
  ASSERT_EQ(background_.runStartedThread(), 0);
  // The age limit falls by 60 a pass, from 300 to 0. The shortage is never cleared here, so the
  // clean-up ends after the sixth pass by itself.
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
  background_.realThreads = true;
  references_.setMemoryShortage(1);
  // Has to come before the checks: ranOn and ageLimits are written by the other thread and may be
  // read only once it has finished.
  background_.waitForThreadsDeregistered(1);
  EXPECT_EQ(background_.threadsStarted, 1);
  // A default id belongs to no thread, so this shows that the hook ran at all.
  EXPECT_NE(ranOn, std::thread::id());
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(references_.isCleanupRunning());
  EXPECT_EQ(item->ageLimits, std::vector<int>{300});
}

TEST_F(HandleReferencesTest, OneCleanUpThreadAtATime) {
  references_.setMemoryShortage(0);
  EXPECT_EQ(background_.threadsStarted, 0);
  references_.setMemoryShortage(1);
  // A repeated shortage report while a clean-up is pending starts no second thread.
  references_.setMemoryShortage(1);
  EXPECT_EQ(background_.threadsStarted, 1);
  EXPECT_TRUE(references_.isCleanupRunning());
  // Cleared before the held-back entry runs, so the clean-up visits no item but must still mark
  // itself finished, or later shortages would start no thread.
  references_.setMemoryShortage(0);
  ASSERT_EQ(background_.runStartedThread(), 0);
  EXPECT_FALSE(references_.isCleanupRunning());
  EXPECT_TRUE(system_->ageLimits.empty());
  references_.setMemoryShortage(1);
  EXPECT_EQ(background_.threadsStarted, 2);
  references_.setMemoryShortage(0);
  // Lets the second clean-up finish too, so none is left marked as running when the fixture goes.
  ASSERT_EQ(background_.runStartedThread(), 0);
}

}  // namespace handle_references_test
