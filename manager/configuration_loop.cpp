// The configuration's background loop: built once start-up succeeded with an open SQL
// path, run by runBackground on the host's start thread until the quiesce. The loop
// reaches the rest of the configuration through the host role below.

#include "foundation/event.h"
#include "host/node_table.h"
#include "host/trace.h"
#include "agents/agent_discovery.h"
#include "manager/application.h"
#include "manager/application_registry.h"
#include "manager/background_loop.h"
#include "manager/configuration.h"
#include "agents/update_launcher.h"

namespace {

const zebhost::TraceUnit kConfigurationTrace("ZEBCCONF");

}  // namespace

class CMConfiguration::LoopHost : public CMBackgroundLoopHost {
 public:
  explicit LoopHost(CMConfiguration& configuration) : c_(configuration) {}

  int isQuiescing() const override { return c_.isQuiescing(); }
  int isQuiesceComplete() const override { return c_.isQuiesceComplete(); }
  void startQuiesce(unsigned code) override { c_.startQuiesce(CMReturnCode(code)); }
  void completeQuiesce() override { c_.completeQuiesce(); }
  // The loop's own thread carries the background session the import runs under.
  void runAutomaticImport() override { c_.imports_.autoImport(); }
  int applicationCount() const override { return static_cast<int>(c_.applicationRegistry().size()); }
  void runApplicationsBackgroundProcessing() override {
    for (CMApplication* application : c_.applicationRegistry().applications()) application->backgroundProcessing();
  }
  // Usage counts are kept as prototypes are used and released; there is nothing stored
  // to rebuild them from.
  unsigned rebuildPrototypeUsage() override { return 0; }
  int isMemoryShortage() const override { return c_.references().isMemoryShortage(); }
  void testContraction(int shortage) override { c_.references().testContraction(shortage); }
  void freeStorageDuringQuiesce() override { c_.references().freeStorageDuringQuiesce(); }
  int isDiagnosticDumpRequested() const override { return kConfigurationTrace.on(zebhost::kTraceDump) ? 1 : 0; }
  void writeDiagnosticDump() override { c_.diagDump(); }
  void scanForAllAgents() override { c_.agentDiscovery().scanForAllAgents(); }
  void scanScheduledUpdates() override { c_.updateLauncher().scanScheduledUpdates(); }
  void saveBackgroundErrors() override { c_.background_.saveBackgroundErrors(); }
  std::string getOriginNodeName() const override { return c_.getOriginNodeName(); }
  std::string getRealNodeName() const override { return c_.getRealNodeName(); }

 private:
  CMConfiguration& c_;
};

void CMConfiguration::createBackgroundLoop() {
  if (sqlPath_ == nullptr) return;
  loopHost_ = std::make_shared<LoopHost>(*this);
  loopEvent_ = std::make_shared<CMEvent>();
  const CMManagerBackgroundLoop::Collaborators collaborators{*loopHost_,
                                                             sessions_.manager(),
                                                             background_,
                                                             *loopEvent_,
                                                             configLock(kApplicationListLock),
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
