#pragma once
// Test threads that run framework code with a thread record: a std::function run on a
// started CMRecoverableThread (or CMConfigMgrThread), registered in the environment's
// thread table while it runs, so locks record its holds and the deadlock walk sees it.
// waitUntil polls a condition (yielding between tries) for hand-offs that no event can
// announce, such as "that thread now waits inside get"; it gives up after a minute so
// that a broken lock fails the test instead of hanging it.

#include <cstdint>
#include <functional>
#include <latch>
#include <memory>

class CMThread;

namespace zebtest {

class FrameworkThread {
 public:
  enum class Kind { kRecoverable, kConfigMgr };

  explicit FrameworkThread(std::function<void()> body, Kind kind = Kind::kRecoverable);
  // Waits for the body to end.
  ~FrameworkThread();
  FrameworkThread(const FrameworkThread&) = delete;
  FrameworkThread& operator=(const FrameworkThread&) = delete;

  void join();
  // The thread's id, once it runs (waits for that).
  std::uint32_t id();
  CMThread& thread() { return *thread_; }

 private:
  static int run(void* self, CMThread* thread);

  std::function<void()> body_;
  std::latch running_{1};
  std::unique_ptr<CMThread> thread_;
};

// True once `condition` holds; false after a minute of trying.
bool waitUntil(const std::function<bool()>& condition);

}  // namespace zebtest
