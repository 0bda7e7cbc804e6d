#pragma once
// CMThreadTable: the environment's table of the thread objects of all threads that run
// framework code, keyed by kernel thread id. Fixed slots (ZEB_MAX_THREADS, default 512);
// a thread that finds it full waits, first come first served, until a removal frees a
// slot. The thread objects are not owned. Insertion and removal are serialised by the
// table's recursive mutex; lookups read the slots without it (ids and pointers are
// atomics, written id first and cleared id first, so a racing lookup answers the thread
// or null). Safe from any thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/memory_manager.h"
#include "foundation/mutex.h"

class CMEvent;
class CMRecoverableThread;

class CMThreadTable : public CMMemoryManager {
 public:
  static constexpr int kDefaultCapacity = 512;

  // The capacity comes from the ZEB_MAX_THREADS setting; a value below `fewest`, the
  // threads the owner cannot work without, is refused on standard error and the default
  // taken.
  explicit CMThreadTable(int fewest = 1);
  ~CMThreadTable() override;
  CMThreadTable(const CMThreadTable&) = delete;
  CMThreadTable& operator=(const CMThreadTable&) = delete;

  // Stores the thread under its id; waits while the table is full. `expected`: the
  // thread was counted by expect() when it was started, and now takes that place.
  CMRecoverableThread* insert(CMRecoverableThread* thread, bool expected = false);
  // Answers the threads still in the table, or 0 when the thread was not in it.
  int remove(CMRecoverableThread* thread);
  // A thread being started counts as in the table until it lists itself (or did not
  // start: cancelExpected, which answers the threads still counted). A shutdown that
  // looked between the start and the new thread's first step would otherwise find
  // nothing to wait for and free what that thread is about to use.
  void expect();
  int cancelExpected();
  CMRecoverableThread* findThread(const std::uint32_t* threadId) const;
  // The calling thread's object: thread-local, else by the calling thread's id.
  CMRecoverableThread* findCurrentThread() const;
  // The threads listed and those expected.
  int numThreads() const;
  // Threads waiting for a free slot.
  int numWaiters() const;
  int getCapacity() const { return capacity_; }
  int getUsedSlots() const { return usedSlots_.load(std::memory_order_acquire); }

  // The table's mutex, for callers that must make several changes as one.
  void lock() { mutex_.get(); }
  void release() { mutex_.release(); }
  // True when the calling thread holds the table's mutex (for assertions of callers).
  bool heldByCurrentThread() const { return mutex_.heldByCurrentThread(); }

  // Every thread's dump, in slot order.
  void diagDump() const;

  // A thread that keeps its object listed while it waits for its next piece of work (a
  // connection between its statements, saving the object's making and unlisting at every
  // statement) is listed as a keeper, and leaves when asked: the asking sets `asked`,
  // unlists the keeper and calls `wake`, all under the table's mutex. Only the keeper's
  // own thread takes its object out. A stop asks every keeper before it waits for the
  // table to empty; a thread that finds the table full asks them before it waits.
  struct Keeper {
    std::atomic<bool> asked{false};
    std::function<void()> wake;
  };
  // Lists the keeper with `asked` cleared. False once a stop has asked the keepers, and
  // while keepers take a quarter of the slots: the others stay free for the threads that
  // work.
  bool addKeeper(Keeper& keeper);
  // Unlists a keeper that was not asked; nothing when it is not listed.
  void removeKeeper(Keeper& keeper);
  // Asks every listed keeper to let go; answers how many were asked. `forGood` (a stop):
  // none is listed again.
  int askKeepersToLetGo(bool forGood);

 protected:
  // Slot of the id, or -1.
  int find(const std::uint32_t* threadId) const;
  void nullify(int index);

 private:
  struct Slot {
    std::atomic<std::uint32_t> id{0};
    std::atomic<CMRecoverableThread*> thread{nullptr};
  };

  std::unique_ptr<Slot[]> entries_;
  mutable CMMutex mutex_;
  int capacity_;
  std::atomic<int> usedSlots_{0};
  int threadCount_ = 0;  // under mutex_
  int expected_ = 0;     // threads started that have not listed themselves yet; under mutex_
  const std::uint32_t emptyId_ = 0;
  std::deque<CMEvent*> waiters_;  // under mutex_; each waiter owns its event
  std::vector<Keeper*> keepers_;  // under mutex_
  bool keepingRefused_ = false;   // under mutex_
};
