/*
 * Records what threads report about background work and lets a test wait for it. Requests,
 * background marks and operations go into one log under a mutex, and the waiting methods sleep on
 * a condition variable until the log or a counter has reached the wanted number. A test can also
 * stop one thread at its background mark and release it later. Threads started here are kept under
 * a second mutex and joined at the latest on destruction.
 */
#include "tests/support/fake_background.h"

#include <algorithm>
#include <set>

#include "foundation/config_mgr_thread.h"
#include "objectmodel/config_item.h"

namespace zebtest {

void FakeBackground::postBackgroundError(const CMBackgroundError& error, int backgroundOnly) {
  ++backgroundErrors_;
  postedErrors_.emplace_back(error, backgroundOnly);
}

std::vector<FakeBackground::BackgroundCall> FakeBackground::backgroundCalls() const {
  // The log is returned as a copy, so the caller can walk it while threads go on adding to it.
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  return backgroundCalls_;
}

void FakeBackground::startRequest(const void* token) {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  backgroundCalls_.push_back({std::this_thread::get_id(), "start", token, 0, CMConfigHandle()});
  backgroundChanged_.notify_all();
}

void FakeBackground::endRequest(const void* token) {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  backgroundCalls_.push_back({std::this_thread::get_id(), "end", token, 0, CMConfigHandle()});
  backgroundChanged_.notify_all();
}

// The count is worked out by replaying the log in order. Start A, start A, end A gives 0, while
// two starts and one end with the null token give 1.
int FakeBackground::activeRequestCount() const {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  // As the configuration counts them: a token is one request however often it is started
  // (every call of a client's request starts it again); the null token names none, so
  // each of its starts is a request of its own.
  std::set<const void*> tokens;
  int unnamed = 0;
  for (const BackgroundCall& call : backgroundCalls_) {
    if (call.what == "start") {
      if (call.token == nullptr) {
        ++unnamed;
      } else {
        tokens.insert(call.token);
      }
    }
    if (call.what == "end") {
      if (call.token == nullptr) {
        // Kept from going below 0, so an end without a start does not cancel a start that comes
        // later.
        unnamed = unnamed > 0 ? unnamed - 1 : 0;
      } else {
        tokens.erase(call.token);
      }
    }
  }
  return static_cast<int>(tokens.size()) + unnamed;
}

void FakeBackground::waitForBackgroundCalls(const std::string& what, std::size_t count) const {
  std::unique_lock<std::mutex> lock(backgroundMutex_);
  // Counts the whole log, so calls made before the wait count too and may let it return at once.
  // There is no time limit: a count that is not reached blocks the test.
  backgroundChanged_.wait(lock, [&] {
    return static_cast<std::size_t>(std::count_if(
               backgroundCalls_.begin(), backgroundCalls_.end(),
               [&](const BackgroundCall& call) { return call.what == what; })) >= count;
  });
}

void FakeBackground::waitForThreadsDeregistered(int count) const {
  std::unique_lock<std::mutex> lock(backgroundMutex_);
  // The counter is never reset here, so the number is a total since construction, not since the
  // last wait.
  backgroundChanged_.wait(lock, [&] { return threadsDeregistered_ >= count; });
}

void FakeBackground::threadDeregistered() {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  ++threadsDeregistered_;
  backgroundChanged_.notify_all();
}

void FakeBackground::indicateBackgroundThread() {
  std::unique_lock<std::mutex> lock(backgroundMutex_);
  // Logged and announced before the thread may be held, so a test waiting for "background" learns
  // that the thread has arrived even while it is stopped.
  backgroundCalls_.push_back(
      {std::this_thread::get_id(), "background", nullptr, 0, CMConfigHandle()});
  backgroundChanged_.notify_all();
  if (!holdMark_) return;
  // Cleared at once, so a single thread is held and later ones pass.
  holdMark_ = false;
  // Waiting gives up the mutex, so other threads can still log calls and the test can release this
  // one. If the release came before the mark, the thread does not stop at all.
  backgroundChanged_.wait(lock, [this] { return markReleased_; });
}

void FakeBackground::holdNextBackgroundMark() {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  holdMark_ = true;
  // Forgets an earlier release, which would otherwise let the next thread straight through.
  markReleased_ = false;
}

void FakeBackground::releaseBackgroundMark() {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  markReleased_ = true;
  backgroundChanged_.notify_all();
}

void FakeBackground::setBackgroundOperation(int operation, const CMConfigItem* item) const {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  // One entry per thread, replaced by its next operation. Only the pointer is kept, so the item
  // must live as long as it may be asked for; the log below holds its handle instead.
  secondaryObjects_[std::this_thread::get_id()] = item;
  backgroundCalls_.push_back({std::this_thread::get_id(), "operation", nullptr, operation,
                              item ? item->getHandle() : CMConfigHandle()});
}

const CMConfigItem* FakeBackground::getBackgroundSecondaryObject() const {
  std::lock_guard<std::mutex> lock(backgroundMutex_);
  // Looks up the calling thread only: a thread that set no operation gets null, whatever others
  // have set.
  auto it = secondaryObjects_.find(std::this_thread::get_id());
  return it == secondaryObjects_.end() ? nullptr : it->second;
}

int FakeBackground::startBackgroundThread(CMThread::EntryPoint function, void* argument,
                                          int argumentLength) {
  auto thread = std::make_unique<CMConfigMgrThread>(nullptr, function, argument, argumentLength, 0);
  // A thread that did not start is dropped here and not kept for joining.
  if (thread->start(nullptr) == 0) return 0;
  std::lock_guard<std::mutex> lock(startedMutex_);
  started_.push_back(std::move(thread));
  return 1;
}

void FakeBackground::joinThreads() {
  std::vector<std::unique_ptr<CMConfigMgrThread>> started;
  {
    std::lock_guard<std::mutex> lock(startedMutex_);
    // The threads are taken out under the mutex but joined without it. Joining while holding it
    // could deadlock with a thread that is itself starting another one. A thread added after the
    // swap waits for the next call.
    started.swap(started_);
  }
  // Each thread's object joins its thread as it goes.
  started.clear();
}

// Joins while the mutexes and the log still exist, since running threads may use them. A thread
// held at its mark must be released first, or this waits forever.
FakeBackground::~FakeBackground() { joinThreads(); }

}  // namespace zebtest
