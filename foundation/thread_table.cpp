#include "foundation/thread_table.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "foundation/config_environment.h"
#include "foundation/event.h"
#include "foundation/recoverable_thread.h"
#include "host/setting_report.h"
#include "host/settings.h"
#include "host/thread_id.h"
#include "host/trace.h"

namespace {

// Each thread's last slot found, with its table: most lookups are of the calling thread
// itself, and one hint shared by every thread would be wrong for most of them and move
// between their caches at every lookup. Every use checks the slot's id, so a hint of a
// table gone or of a slot reused answers nothing wrong.
struct SlotHint {
  const CMThreadTable* table = nullptr;
  int index = -1;
};
constinit thread_local SlotHint slotHint;

const char kUnit[] = "ZEBCCMTT";

// Constant-initialised: traced calls made while other files are initialised find it ready.
constinit const zebhost::TraceUnit kTrace(kUnit);


// ZEB_MAX_THREADS as a decimal number; missing, 0, negative or not a number: the default.
// A number below `fewest` would leave a thread its owner needs waiting for a slot that
// never frees: refused, said, and the default taken.
int capacityFromSetting(int fewest) {
  std::string value = zebhost::getSetting("ZEB_MAX_THREADS", "");
  char* end = nullptr;
  long n = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || end == value.c_str() || *end != '\0' || n <= 0 || n > 1000000) {
    return CMThreadTable::kDefaultCapacity;
  }
  if (n < fewest) {
    zebhost::reportSettingRefused("ZEB_MAX_THREADS", value,
                                  "below the " + std::to_string(fewest) + " threads the configuration manager needs",
                                  std::to_string(CMThreadTable::kDefaultCapacity));
    return CMThreadTable::kDefaultCapacity;
  }
  return static_cast<int>(n);
}

}  // namespace

CMThreadTable::CMThreadTable(int fewest) : capacity_(capacityFromSetting(fewest)) {
  entries_ = std::make_unique<Slot[]>(static_cast<std::size_t>(capacity_));
}

CMThreadTable::~CMThreadTable() = default;

CMRecoverableThread* CMThreadTable::insert(CMRecoverableThread* thread, bool expected) {
  std::unique_ptr<CMEvent> wakeUp;
  for (;;) {
    {
      CMMutexLock hold(mutex_);
      int used = usedSlots_.load(std::memory_order_relaxed);
      int slot = -1;
      for (int i = 0; i < used; ++i) {
        if (entries_[i].id.load(std::memory_order_relaxed) == emptyId_ &&
            entries_[i].thread.load(std::memory_order_relaxed) == nullptr) {
          slot = i;
          break;
        }
      }
      if (slot < 0 && used < capacity_) {
        slot = used;
        usedSlots_.store(used + 1, std::memory_order_release);
      }
      if (slot >= 0) {
        entries_[slot].id.store(thread->getThreadId(), std::memory_order_release);
        entries_[slot].thread.store(thread, std::memory_order_release);
        ++threadCount_;
        if (expected && expected_ > 0) --expected_;
        slotHint = {this, slot};
        return thread;
      }
      // Full. Keepers only wait for work: they are asked to make room, and the slots are
      // looked at again (one may have been freed meanwhile). A waiter that was woken and
      // lost the slot to a newcomer keeps its place at the head of the queue.
      if (askKeepersToLetGo(false) > 0) continue;
      if (wakeUp) {
        waiters_.push_front(wakeUp.get());
      } else {
        wakeUp = std::make_unique<CMEvent>();
        waiters_.push_back(wakeUp.get());
      }
    }
    wakeUp->wait();
  }
}

int CMThreadTable::remove(CMRecoverableThread* thread) {
  CMMutexLock hold(mutex_);
  std::uint32_t id = thread->getThreadId();
  int slot = find(&id);
  // The id alone could name a later thread that the kernel gave the same id.
  if (slot < 0 || entries_[slot].thread.load(std::memory_order_relaxed) != thread) return 0;
  nullify(slot);
  --threadCount_;
  if (!waiters_.empty()) {
    CMEvent* first = waiters_.front();
    waiters_.pop_front();
    first->post();
  }
  return threadCount_ + expected_;
}

bool CMThreadTable::addKeeper(Keeper& keeper) {
  CMMutexLock hold(mutex_);
  if (keepingRefused_ || static_cast<int>(keepers_.size()) >= capacity_ / 4) return false;
  keeper.asked.store(false, std::memory_order_release);
  keepers_.push_back(&keeper);
  return true;
}

void CMThreadTable::removeKeeper(Keeper& keeper) {
  CMMutexLock hold(mutex_);
  std::erase(keepers_, &keeper);
}

int CMThreadTable::askKeepersToLetGo(bool forGood) {
  CMMutexLock hold(mutex_);
  if (forGood) keepingRefused_ = true;
  const std::vector<Keeper*> asked = std::exchange(keepers_, {});
  for (Keeper* keeper : asked) {
    keeper->asked.store(true, std::memory_order_release);
    if (keeper->wake) keeper->wake();
  }
  return static_cast<int>(asked.size());
}

void CMThreadTable::expect() {
  CMMutexLock hold(mutex_);
  ++expected_;
}

int CMThreadTable::cancelExpected() {
  CMMutexLock hold(mutex_);
  if (expected_ > 0) --expected_;
  return threadCount_ + expected_;
}

int CMThreadTable::find(const std::uint32_t* threadId) const {
  if (threadId == nullptr || *threadId == emptyId_) return -1;
  const SlotHint hint = slotHint;
  if (hint.table == this && hint.index >= 0 && hint.index < capacity_ &&
      entries_[hint.index].id.load(std::memory_order_acquire) == *threadId)
    return hint.index;
  int used = usedSlots_.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    if (entries_[i].id.load(std::memory_order_acquire) == *threadId) {
      slotHint = {this, i};
      return i;
    }
  }
  return -1;
}

void CMThreadTable::nullify(int index) {
  entries_[index].id.store(emptyId_, std::memory_order_release);
  entries_[index].thread.store(nullptr, std::memory_order_release);
}

CMRecoverableThread* CMThreadTable::findThread(const std::uint32_t* threadId) const {
  int slot = find(threadId);
  return slot < 0 ? nullptr : entries_[slot].thread.load(std::memory_order_acquire);
}

CMRecoverableThread* CMThreadTable::findCurrentThread() const {
  if (CMThread* own = CMThread::getCurrentThread()) {
    if (CMRecoverableThread* recoverable = own->getRecoverableThread()) return recoverable;
  }
  std::uint32_t id = zebhost::currentThreadId();
  return findThread(&id);
}

int CMThreadTable::numThreads() const {
  CMTraceScope trace(kTrace, "CMThreadTable::numThreads", kTraceLevelMinor);
  CMMutexLock hold(mutex_);
  return threadCount_ + expected_;
}

int CMThreadTable::numWaiters() const {
  CMTraceScope trace(kTrace, "CMThreadTable::numWaiters", kTraceLevelMinor);
  CMMutexLock hold(mutex_);
  return static_cast<int>(waiters_.size());
}

void CMThreadTable::diagDump() const {
  CMTraceScope trace(kTrace, "CMThreadTable::diagDump", kTraceLevelPrivate);
  // Holding the mutex keeps every listed thread in the table, and so alive, meanwhile:
  // a thread object is deleted only after its removal.
  CMMutexLock hold(mutex_);
  int used = usedSlots_.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    if (const CMRecoverableThread* thread = entries_[i].thread.load(std::memory_order_acquire)) thread->diagDump();
  }
}
