#include "frontend/statement_hold.h"

#include <atomic>
#include <utility>

#include "foundation/config_environment.h"
#include "foundation/recoverable_thread.h"
#include "foundation/thread_object_hold.h"
#include "foundation/thread_table.h"
#include "frontend/anchor.h"
#include "manager/client_port.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/runtime_state_port.h"

namespace {

// What the calling thread's statements hold: the object in the environment of then, and
// whether the thread is listed as a keeper of that environment's table.
struct StatementHold {
  CMConfigEnvironment* environment = nullptr;
  CMRecoverableThread* thread = nullptr;
  bool keeping = false;
};

constinit thread_local StatementHold statementHold;

void letGo();

// The calling thread's listing as a keeper; only read by others while listed. A thread
// that ends still keeping its object lets it go then.
struct KeeperListing {
  CMThreadTable::Keeper keeper;
  ~KeeperListing() {
    if (statementHold.keeping) letGo();
  }
};
thread_local KeeperListing listing;

// findThread's `create`: look the calling thread up, adopt nothing.
constexpr int kLookUpOnly = 0;

// Whether the held object still lives: only the table can say, since a stop made on this
// thread may have ended it, and the environment with it.
bool stillListed(const StatementHold& held) {
  CMConfigEnvironment* environment = CMConfigEnvironment::getConfigEnvironment();
  return environment == held.environment && environment->findThread(kLookUpOnly) == held.thread;
}

// Whether the thread carries nothing a later statement must not inherit: the hold aside,
// what would let its object go at its last frame's end.
bool carriesNothing(CMRecoverableThread& thread) {
  if (thread.getRecoveryDepth() != 0 || thread.holdsLocks()) return false;
  cmReleaseThreadObject();
  const bool idle = thread.canBeDeleted() != 0;
  cmHoldThreadObject(&thread);
  return idle;
}

void letGo() {
  const StatementHold held = std::exchange(statementHold, StatementHold{});
  if (held.thread == nullptr) return;
  cmReleaseThreadObject();
  CMConfigEnvironment* environment = CMConfigEnvironment::getConfigEnvironment();
  if (environment != held.environment) return;
  // Unlisted also when the object went another way: the wake-up must not outlive the
  // connection that gave it.
  if (held.keeping) environment->getThreadTable().removeKeeper(listing.keeper);
  if (environment->findThread(kLookUpOnly) == held.thread && held.thread->canBeDeleted())
    environment->removeThread(held.thread);
}

bool asked() { return statementHold.keeping && listing.keeper.asked.load(std::memory_order_acquire); }

}  // namespace

extern "C" void ZebStatementBegins() {
  if (statementHold.thread != nullptr) {
    // Held by this statement, or kept since the last one, not asked for and still listed
    // (a configuration's end takes out what it still lists).
    if (!asked() && (!statementHold.keeping || stillListed(statementHold))) return;
    letGo();
  }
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
  statementHold = {environment, thread, false};
}

extern "C" void ZebStatementPauses(const std::function<void()>* wake) {
  if (statementHold.thread == nullptr) return;
  if (wake == nullptr || asked() || !stillListed(statementHold) || !carriesNothing(*statementHold.thread)) {
    letGo();
    return;
  }
  if (statementHold.keeping) return;
  listing.keeper.wake = *wake;
  if (!statementHold.environment->getThreadTable().addKeeper(listing.keeper)) {
    letGo();
    return;
  }
  statementHold.keeping = true;
}

extern "C" void ZebStatementEnds() { letGo(); }
