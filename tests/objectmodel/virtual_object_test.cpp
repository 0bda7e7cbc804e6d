/*
 * Exercises how a virtual object tells its dependants that it changed, against fake ports that
 * record background calls and errors. A change runs on a background thread that walks the
 * notification list, looks up each handle in the directory and calls the item found; a move calls
 * the items directly. The test items record what they were told under a mutex, because the telling
 * thread and the test thread both reach them. Tests of background changes must wait for the
 * notification threads before they read results or let local objects go.
 */
#include "objectmodel/virtual_object.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/exception.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/found_object.h"
#include "objectmodel/virtual_object_prototype.h"
#include "tests/support/capture_trace.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"

namespace virtual_object_test {

using zebtest::handleOf;

// An item that depends on virtual objects: it records who told it, on which thread,
// and can hold the telling thread at a gate or fail.
class Dependant : public CMConfigItem {
 public:
  explicit Dependant(unsigned long id)
      : CMConfigItem(CMObjectType(CMObjectType::kResource), handleOf(4, id), nullptr, nullptr, nullptr, nullptr, 0) {}

  struct Told {
    const CMVirtualObject* object;
    std::thread::id thread;
  };
  // Hands out a copy made under the lock, so a test can examine it while a notification thread may
  // still be adding entries.
  std::vector<Told> told() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return told_;
  }
  std::vector<Told> moved() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return moved_;
  }
  // When set, the telling thread counts the latch down and waits for the gate.
  std::latch* entered = nullptr;
  std::shared_future<void> gate;
  bool fail = false;

  // Records first, then holds, then fails, so a held or failing item still counts as told. The
  // mutex is released before the gate, otherwise told() would block for as long as the thread is
  // held.
  unsigned virtualObjectChanged(const CMVirtualObject* object) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      told_.push_back({object, std::this_thread::get_id()});
    }
    if (entered != nullptr) {
      entered->count_down();
      gate.wait();
    }
    if (fail) throw CMException(CMReturnCode::_ReturnCode(6101), 1);
    return 0;
  }
  void notifyVirtualObjectChanged(CMVirtualObject* object, CMVirtualObject*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    moved_.push_back({object, std::this_thread::get_id()});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Told> told_;
  std::vector<Told> moved_;
};

// A virtual object whose dependants are the handles the test lists.
class Cluster : public CMVirtualObject {
 public:
  explicit Cluster(unsigned long id, CMObjectType type = CMObjectType(CMObjectType::kVirtualObject))
      : CMVirtualObject(type, handleOf(7, id), nullptr, nullptr, nullptr, nullptr, 0) {}
  std::vector<CMConfigHandle> dependants;
  unsigned callNotifyMoved(CMConfigItem* oldParent) const { return notifyMoved(oldParent); }

 protected:
  void buildNotificationList(CMCollection& list) const override {
    for (const CMConfigHandle& handle : dependants) list.push_back(new CMConfigItemSignature(handle));
  }
};

class VirtualObjectTest : public ::testing::Test {
 protected:
  // Notifications carry handles, not pointers, so each item must be registered before its handle
  // can lead back to it.
  VirtualObjectTest() {
    directory.registerItem(&first);
    directory.registerItem(&second);
    directory.registerItem(&cluster);
    cluster.dependants = {first.getHandle(), second.getHandle()};
  }
  // Waits until the n-th notification thread has ended and left the thread table.
  void waitForNotifications(int n) {
    // Both waits are needed: the "end" call alone does not show that the thread has left the
    // table. The number is a running total for the test, so a second notification is awaited with
    // 2, not 1.
    background.waitForBackgroundCalls("end", static_cast<std::size_t>(n));
    background.waitForThreadsDeregistered(n);
  }
  std::size_t callsOf(const std::string& what) const {
    std::size_t n = 0;
    for (const auto& call : background.backgroundCalls()) n += call.what == what ? 1 : 0;
    return n;
  }

  // Declared before the items, so the ports and the directory that points to the items are
  // destroyed after them.
  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeBackground& background = configuration.buildBackground();
  zebtest::FakeStore& storeRole = configuration.buildStore();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  Dependant first{1};
  Dependant second{2};
  Cluster cluster{1};
};

TEST_F(VirtualObjectTest, AnEmptyListStartsNoThread) {
  Cluster lonely(2);
  lonely.incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  EXPECT_EQ(lonely.isNotificationPending(), 0);
  EXPECT_TRUE(background.backgroundCalls().empty());
}

TEST_F(VirtualObjectTest, AChangeTellsEveryDependantOnABackgroundRequest) {
  cluster.incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  waitForNotifications(1);
  for (const Dependant* dependant : {&first, &second}) {
    const auto told = dependant->told();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].object, &cluster);
    EXPECT_NE(told[0].thread, std::this_thread::get_id());
  }
  const auto calls = background.backgroundCalls();
  // One notification leaves four calls in order: background, operation, start, end. Start and end
  // share a token, and the first call comes from the same thread that later told the dependants.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].what, "background");
  EXPECT_EQ(calls[1].what, "operation");
  EXPECT_EQ(calls[1].operation, 11);
  EXPECT_EQ(calls[1].item, cluster.getHandle());
  EXPECT_EQ(calls[2].what, "start");
  EXPECT_EQ(calls[3].what, "end");
  EXPECT_EQ(calls[2].token, calls[3].token);
  EXPECT_EQ(calls[0].thread, first.told()[0].thread);
  EXPECT_EQ(cluster.isNotificationPending(), 0);
}

TEST_F(VirtualObjectTest, ChangesWhileANotificationRunsStartNoSecondOne) {
  std::latch entered(1);
  std::promise<void> open;
  first.entered = &entered;
  first.gate = open.get_future().share();

  cluster.incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  // Returns only when the first dependant is being told, so the two further changes surely fall
  // inside a running notification.
  entered.wait();
  EXPECT_EQ(cluster.isNotificationPending(), 1);
  cluster.incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  cluster.incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  // Cleared while the thread is still held at the gate. If it stayed set, the later notification
  // would count down a latch already at zero, which is undefined behaviour.
  first.entered = nullptr;
  open.set_value();
  waitForNotifications(1);
  // Three changes so far, but one start: the two made during the walk are absorbed by it and not
  // queued for later.
  EXPECT_EQ(callsOf("start"), 1u);
  EXPECT_EQ(first.told().size(), 1u);
  EXPECT_EQ(second.told().size(), 1u);
  EXPECT_EQ(cluster.isNotificationPending(), 0);

  // Once the thread has ended, the next change is announced again.
  cluster.incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  waitForNotifications(2);
  EXPECT_EQ(callsOf("start"), 2u);
  EXPECT_EQ(first.told().size(), 2u);
}

TEST_F(VirtualObjectTest, AnItemThatCannotBeFoundIsPassedOver) {
  zebtest::CapturingTraceSink trace;
  // No item is registered under id 99; it is listed first to show that the walk goes on to the
  // second handle.
  cluster.dependants = {handleOf(4, 99), second.getHandle()};
  cluster.notifyVirtualObjectChanged();
  waitForNotifications(1);
  EXPECT_TRUE(trace.contains("Item to notify"));
  EXPECT_TRUE(trace.contains("cannot be located"));
  EXPECT_EQ(second.told().size(), 1u);
}

TEST_F(VirtualObjectTest, AnExceptionEndsTheWalkWithABackgroundError) {
  first.fail = true;
  cluster.notifyVirtualObjectChanged();
  waitForNotifications(1);
  EXPECT_EQ(first.told().size(), 1u);
  // The first dependant throws, so the one listed after it is never reached.
  EXPECT_TRUE(second.told().empty());
  ASSERT_EQ(background.backgroundErrors().size(), 1u);
  const auto& [error, backgroundOnly] = background.backgroundErrors()[0];
  EXPECT_EQ(error.getReturnCode().code(), cmrc::wide(6101));
  // The exception was thrown without a handle, yet the reported error names the object whose
  // change was being announced. The pending mark is cleared and "end" still comes, so the failure
  // does not block later notifications.
  EXPECT_EQ(error.getItemHandle(), cluster.getHandle());
  EXPECT_EQ(backgroundOnly, 1);
  EXPECT_EQ(cluster.isNotificationPending(), 0);
  EXPECT_EQ(callsOf("end"), 1u);
}

TEST_F(VirtualObjectTest, AMoveTellsTheDependantsAtOnceOnTheCallersThread) {
  EXPECT_EQ(cluster.callNotifyMoved(nullptr), 0u);
  for (const Dependant* dependant : {&first, &second}) {
    const auto moved = dependant->moved();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].object, &cluster);
    EXPECT_EQ(moved[0].thread, std::this_thread::get_id());
  }
  // A move goes through the other callback only, so nothing is recorded as a change and no thread
  // needs awaiting.
  EXPECT_TRUE(first.told().empty());
  EXPECT_TRUE(background.backgroundCalls().empty());
}

TEST(VirtualObject, FixedAnswers) {
  zebtest::TestPorts configuration;
  Cluster cluster(1);
  EXPECT_EQ(cluster.isLeaf(), 0);
  EXPECT_EQ(cluster.isUpdatable(), 0);
  EXPECT_EQ(cluster.getNumPossibleAttributes(), 1);
  // One int is room enough because the count of possible attributes checked above is 1.
  int key = 0;
  cluster.getPossibleAttibutes(&key);
  EXPECT_EQ(key, 97);
  ASSERT_NE(cluster.getOwnLock(), nullptr);
  EXPECT_EQ(cluster.getOwnLock()->getLockLevel(), 3);
}

// A prototype whose users are the items the test lists.
class Prototype : public CMVirtualObjectPrototype {
 public:
  Prototype() : CMVirtualObjectPrototype(handleOf(15, 1), nullptr, nullptr, nullptr) {}
  std::vector<CMConfigHandle> own;
  std::vector<const CMConfigItem*> users;
  // Wraps each listed user in a found object that names this prototype as the one referred to; the
  // prototype's notification finds its virtual objects this way.
  unsigned getAllReferencing(CMCollection& found) override {
    for (const CMConfigItem* user : users) found.push_back(new CMFoundReferencingObject(*user, this, 1));
    return 0;
  }

 protected:
  void buildNotificationList(CMCollection& list) const override {
    for (const CMConfigHandle& handle : own) list.push_back(new CMConfigItemSignature(handle));
  }
};

TEST_F(VirtualObjectTest, APrototypeChangeTellsItsOwnAndTheVirtualObjectsBasedOnIt) {
  Prototype prototype;
  Cluster other(3, CMObjectType(CMObjectType::kPlaceholderObject));
  Dependant third{3};
  other.dependants = {third.getHandle()};
  directory.registerItem(&prototype);
  directory.registerItem(&other);
  directory.registerItem(&third);
  prototype.own = {first.getHandle()};
  cluster.dependants = {second.getHandle()};
  prototype.users = {&cluster, &other};

  prototype.notifyVirtualObjectChanged();
  // Two notifications are expected, one for the prototype's own list and one for the cluster based
  // on it. Waiting for both also keeps the local prototype and items alive until the threads are
  // done with them.
  waitForNotifications(2);
  ASSERT_EQ(first.told().size(), 1u);
  EXPECT_EQ(first.told()[0].object, &prototype);
  ASSERT_EQ(second.told().size(), 1u);
  // The second dependant hears of the cluster, not of the prototype: the user announces the change
  // in its own name to its own dependants.
  EXPECT_EQ(second.told()[0].object, &cluster);
  // A user that is not a virtual object of the defined configuration is not told.
  EXPECT_TRUE(third.told().empty());
  EXPECT_EQ(callsOf("start"), 2u);
}

}  // namespace virtual_object_test
