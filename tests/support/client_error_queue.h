#pragma once
// ClientErrorQueue: the background error queue clients read (CMBackgroundErrorQueue),
// made over the test's role fakes instead of a configuration: it stops handing errors
// out once the runtime role (the application fake) says the configuration quiesces,
// and the calling thread's session is the session fake's. Nothing loads from a database
// and no thread records a background operation or secondary item, so an error is queued
// as it was posted. Make one per test, after its TestPorts; it outlives the requests
// that read it.

#include "manager/background_error_queue.h"
#include "tests/support/test_ports.h"

namespace zebtest {

class ClientErrorQueue : private CMBackgroundErrorContext {
 public:
  explicit ClientErrorQueue(TestPorts& ports);
  ClientErrorQueue(const ClientErrorQueue&) = delete;
  ClientErrorQueue& operator=(const ClientErrorQueue&) = delete;

  CMBackgroundErrorQueue& queue() { return queue_; }
  CMBackgroundErrorQueue* operator->() { return &queue_; }

 private:
  int isLoadingFromDatabase() const override { return 0; }
  int isQuiescing() const override;
  CMSessionItem* getActiveSession() const override;
  bool findThreadOperation(int&) const override { return false; }
  const CMConfigItem* getBackgroundSecondaryObject() const override { return nullptr; }

  FakeApplications& runtime_;
  FakeSessions& sessions_;
  CMBackgroundErrorQueue queue_;
};

}  // namespace zebtest
