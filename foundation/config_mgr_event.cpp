#include "foundation/config_mgr_event.h"

#include "foundation/config_environment.h"
#include "foundation/recoverable_thread.h"

CMThread* CMConfigMgrEvent::markThread(CMThread::_ThreadState state, CMThread* thread) {
  if (thread == nullptr) thread = CMConfigEnvironment::getActiveThread();
  if (thread != nullptr) thread->setState(state);
  return thread;
}

void CMConfigMgrEvent::wait() {
  CMThread* thread = markThread(CMThread::kWaitingForEvent, nullptr);
  CMEvent::wait();
  markThread(CMThread::kRunning, thread);
}

int CMConfigMgrEvent::waitWithTimeout(long milliseconds) {
  CMThread* thread = markThread(CMThread::kWaitingForEvent, nullptr);
  int signalled = CMEvent::waitWithTimeout(milliseconds);
  markThread(CMThread::kRunning, thread);
  return signalled;
}
