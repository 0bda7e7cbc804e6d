#pragma once
// The background role for tests: CMBackgroundPort that records what threads ask of it
// (requests started and ended, background marks, operations) and the errors posted, and
// the request gate configuration ownership decides under. Safe from any thread; the
// waits let a test follow its worker threads without sleeping.

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/config_mgr_thread.h"
#include "manager/config_ownership_table.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_handle.h"

namespace zebtest {

class FakeBackground : public CMBackgroundPort, public CMRequestGate {
 public:
  // What a thread asked of the configuration as a background worker, in order.
  struct BackgroundCall {
    std::thread::id thread;
    std::string what;  // "start", "end", "background", "operation"
    const void* token;
    int operation;
    CMConfigHandle item;
  };

  int backgroundErrorCount() const { return backgroundErrors_; }
  // Copies of the errors posted, with the backgroundOnly flag each came with.
  const std::vector<std::pair<CMBackgroundError, int>>& backgroundErrors() const {
    return postedErrors_;
  }
  std::vector<BackgroundCall> backgroundCalls() const;
  // Blocks until `count` calls of the kind were recorded.
  void waitForBackgroundCalls(const std::string& what, std::size_t count) const;
  // Blocks until `count` threads have left the thread table in all.
  void waitForThreadsDeregistered(int count) const;
  // The environment tells of every thread that left its thread table.
  void threadDeregistered();
  // The next thread to mark itself a background worker stays in that call until
  // releaseBackgroundMark: a test holds a worker before its first step.
  void holdNextBackgroundMark();
  void releaseBackgroundMark();

  void postBackgroundError(const CMBackgroundError& error, int backgroundOnly) override;
  void startRequest(const void* token) override;
  void endRequest(const void* token) override;
  void indicateBackgroundThread() override;
  void setBackgroundOperation(int operation, const CMConfigItem* item) const override;
  const CMConfigItem* getBackgroundSecondaryObject() const override;
  // A configuration-manager thread, as the configuration starts one. The fake keeps it
  // and joins it in joinThreads, so that no thread is still ending while the test that
  // started it takes its environment down.
  int startBackgroundThread(CMThread::EntryPoint function, void* argument,
                            int argumentLength) override;
  // Waits for every thread started so far to end, and deletes it.
  void joinThreads();
  ~FakeBackground() override;

  void lockRequests() override { requestMutex_.lock(); }
  void unlockRequests() override { requestMutex_.unlock(); }
  // Requests started and not yet ended, on every thread.
  int activeRequestCount() const override;

 private:
  int backgroundErrors_ = 0;
  std::vector<std::pair<CMBackgroundError, int>> postedErrors_;
  std::recursive_mutex requestMutex_;
  mutable std::mutex backgroundMutex_;
  mutable std::condition_variable backgroundChanged_;
  int threadsDeregistered_ = 0;
  bool holdMark_ = false;
  bool markReleased_ = false;
  mutable std::vector<BackgroundCall> backgroundCalls_;
  mutable std::map<std::thread::id, const CMConfigItem*> secondaryObjects_;
  std::mutex startedMutex_;
  std::vector<std::unique_ptr<CMConfigMgrThread>> started_;
};

}  // namespace zebtest
