#include "frontend/statement_hold.h"

#include <utility>

#include "foundation/config_environment.h"
#include "foundation/recoverable_thread.h"
#include "foundation/thread_object_hold.h"
#include "frontend/anchor.h"
#include "manager/client_port.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/runtime_state_port.h"

namespace {

// What the calling thread's statement holds: the object in the environment of then.
struct StatementHold {
  CMConfigEnvironment* environment = nullptr;
  CMRecoverableThread* thread = nullptr;
};

constinit thread_local StatementHold statementHold;

// findThread's `create`: look the calling thread up, adopt nothing.
constexpr int kLookUpOnly = 0;

}  // namespace

extern "C" void ZebStatementBegins() {
  if (statementHold.thread != nullptr) return;
  // Only a configuration in place and running: one being built (the environment is known
  // from the first step of its construction) or stopping is reached as ever, through the
  // anchor, by each frame of the request.
  CMConfigurationRun* configuration = nullptr;
  zeb_GetAnc(&configuration, 0, 0);
  if (configuration == nullptr || configuration->ports().runtime().isQuiescing() != 0) return;
  CMConfigEnvironment* environment = CMConfigEnvironment::getConfigEnvironment();
  if (environment == nullptr) return;
  CMRecoverableThread* thread = environment->findThread(1);
  if (thread == nullptr) return;
  cmHoldThreadObject(thread);
  statementHold = {environment, thread};
}

extern "C" void ZebStatementEnds() {
  const StatementHold held = std::exchange(statementHold, StatementHold{});
  if (held.thread == nullptr) return;
  cmReleaseThreadObject();
  // Only the table says whether the object still lives: a stop made on this thread may
  // have ended it, and the environment with it.
  CMConfigEnvironment* environment = CMConfigEnvironment::getConfigEnvironment();
  if (environment != held.environment || environment->findThread(kLookUpOnly) != held.thread) return;
  if (held.thread->canBeDeleted()) environment->removeThread(held.thread);
}
