// The configuration's background loop: built once start-up succeeded with an open SQL
// path, run by runBackground on the host's start thread until the quiesce. The loop
// works through the parts below, each of which plays what the loop asks of it.

#include "agents/agent_discovery.h"
#include "agents/update_launcher.h"
#include "foundation/event.h"
#include "host/node_table.h"
#include "manager/application_registry.h"
#include "manager/background_loop.h"
#include "manager/configuration.h"

void CMConfiguration::createBackgroundLoop() {
  if (sqlPath_ == nullptr) return;
  loopEvent_ = std::make_shared<CMEvent>();
  const CMManagerBackgroundLoop::Collaborators collaborators{
      quiesce_,
      imports_,
      *applicationRegistry_,
      configLock(kApplicationListLock),
      references_,
      diagnostics_,
      agentDiscovery_,
      updateLauncher_,
      background_,
      originNodeName_,
      realNodeName_,
      sessions_.manager(),
      background_,
      *loopEvent_,
      zebhost::processNodeTable(),
      *sqlPath_,
      CMConfigEnvironment::getLog()};
  loop_ = std::make_shared<CMManagerBackgroundLoop>(
      collaborators, loopClock_, CMManagerBackgroundLoop::Interval::ofSeconds(settings_.backgroundInterval));
  loopView_.store(loop_.get(), std::memory_order_release);
  setBackgroundLoop(loop_.get());
}

CMConfigHandle CMConfiguration::getBackgroundSessionHandle() const {
  const CMManagerBackgroundLoop* loop = loopView_.load(std::memory_order_acquire);
  return loop != nullptr ? loop->getBackgroundSessionHandle() : CMConfigHandle();
}
