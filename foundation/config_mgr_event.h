#pragma once
// CMConfigMgrEvent: an event whose waits show in diagnostic dumps: the waiting thread's
// object is in state "Waiting for event" during the wait and "Running" afterwards. A
// thread without an object waits unmarked. Shared between threads like CMEvent.

#include "foundation/event.h"
#include "foundation/thread.h"

class CMConfigMgrEvent : public CMEvent {
 public:
  CMConfigMgrEvent() = default;

  void wait() override;
  int waitWithTimeout(long milliseconds) override;

 protected:
  // Sets the state of `thread`, or of the calling thread's object when null; answers the
  // object that was marked (null when none).
  CMThread* markThread(CMThread::_ThreadState state, CMThread* thread);
};
