/*
 * Wraps the base event's two waits so that the calling thread's object is marked as waiting before
 * the block and as running after it.
 */
#include "foundation/config_mgr_event.h"

#include "foundation/config_environment.h"
#include "foundation/recoverable_thread.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCCMME";

// Constant-initialised: traced calls made while other files are initialised find it ready.
constinit const zebhost::TraceUnit kTrace(kUnit);

}  // namespace

CMThread* CMConfigMgrEvent::markThread(CMThread::_ThreadState state, CMThread* thread) {
  CMTraceScope trace(kTrace, "CMConfigMgrEvent::markThread", kTraceLevelMinor);
  // With null passed and no object found, the state change is skipped and null is returned.
  if (thread == nullptr) thread = CMConfigEnvironment::getActiveThread();
  if (thread != nullptr) thread->setState(state);
  return thread;
}

void CMConfigMgrEvent::wait() {
  CMTraceScope trace(kTrace, "CMConfigMgrEvent::wait", kTraceLevelMinor);
  CMThread* thread = markThread(CMThread::kWaitingForEvent, nullptr);
  CMEvent::wait();
  // Passing the object kept from before the wait saves a second lookup; a null one makes
  // markThread look again.
  markThread(CMThread::kRunning, thread);
}

int CMConfigMgrEvent::waitWithTimeout(long milliseconds) {
  CMTraceScope trace(kTrace, "CMConfigMgrEvent::waitWithTimeout", kTraceLevelMinor);
  CMThread* thread = markThread(CMThread::kWaitingForEvent, nullptr);
  int signalled = CMEvent::waitWithTimeout(milliseconds);
  // Runs whatever the base wait answered, so a timeout also ends the waiting state.
  markThread(CMThread::kRunning, thread);
  return signalled;
}
