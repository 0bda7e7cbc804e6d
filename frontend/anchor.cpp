#include "frontend/anchor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "foundation/config_environment.h"
#include "foundation/config_mgr_thread.h"
#include "foundation/mutex.h"
#include "foundation/thread.h"
#include "frontend/probe_trace.h"
#include "frontend/session_bindings.h"
#include "frontend/work_area.h"
#include "host/anchor.h"
#include "manager/client_port.h"
#include "manager/configuration_settings.h"

const zebhost::TraceUnit kZebFrontEndTrace("ZEBCVT");

namespace {

// Serialises every use of the anchor, the whole construction of the configuration
// included, so a request arriving meanwhile waits for it. Made when the library loads.
CMMutex anchorMutex;

std::atomic<zebhost::sqlfront::probe::HostServices*> hostServices{nullptr};

// The anchor's storage once located, so a request does not ask the host's anchor service
// at every call; guarded by the anchor mutex and cleared when the anchor is forgotten.
ZebAnchor* knownAnchor = nullptr;

// Seconds between two attempts to reach the anchor.
constexpr int kAnchorRetrySeconds = 1;

// Moves on (under the anchor mutex) whenever the anchor is located anew or its
// configuration is made, discarded or forgotten. A request registered while it had one
// value still has the configuration it found then for as long as the value stays, so its
// later calls on the same thread need neither the anchor's mutex nor the registration's.
std::atomic<std::uint64_t> anchorState{1};

// The anchor and configuration that a finished look-up found in place, for the requests
// that only register on them: they take `readyUse` shared instead of the anchor mutex, so
// concurrent requests do not queue behind each other's registration. Set at the end of a
// look-up that found a configuration and cleared on every change, both under the anchor
// mutex and `readyUse` held exclusively (only for the assignment: a look-up inside the
// construction of a configuration must not wait for itself).
// While a change waits for `readyUse`, requests take the anchor mutex instead, so a
// steady stream of them cannot keep the change out.
std::shared_mutex readyUse;
std::atomic<bool> readyChanging{false};
ZebAnchor* readyAnchor = nullptr;

void setReady(ZebAnchor* anchor) {
  readyChanging.store(true, std::memory_order_release);
  std::unique_lock<std::shared_mutex> hold(readyUse);
  readyAnchor = anchor;
  readyChanging.store(false, std::memory_order_release);
}

void anchorChanged() {
  setReady(nullptr);
  anchorState.fetch_add(1, std::memory_order_acq_rel);
}

// Whether the work area's request is registered on its configuration by this thread
// under the anchor state of now.
bool registeredAsItIs(const ZebWorkArea& wa) {
  return wa.configuration != nullptr && wa.registeredAnchorState == anchorState.load(std::memory_order_acquire) &&
         wa.registeredThread == CMThread::getCurrentThreadId();
}

std::string dataBasePrefix(zebhost::sqlfront::probe::HostServices& host) {
  const char* value = nullptr;
  std::optional<std::string> text;
  if (host.valueLookup("ZEB_DBPREFX", &value) == 0 && value != nullptr) text = value;
  return CMConfigurationSettings::dataBasePrefixOf(text);
}

void setNoAnchorStatus(ZebWorkArea* wa) {
  if (wa != nullptr) wa->requestStatus = CMReturnCode::_ReturnCode(CMReturnCode::kNoAnchor);
}

// A start that did not complete leaves nothing behind: the configuration is quiesced
// (start-up quiesces a failed one itself; this makes sure) and deleted with its session
// bindings, and the anchor holds none.
void discardFailedStart(ZebAnchor& anchor) {
  std::unique_ptr<CMConfigurationRun> configuration(anchor.configuration);
  std::unique_ptr<ZebSessionBindings> sessions(anchor.sessions);
  anchor.configuration = nullptr;
  anchor.sessions = nullptr;
  anchorChanged();
  configuration->finishQuiesce(CMReturnCode(CMReturnCode::kQuiesceUnrecoverable));
}

// Creates the configuration into the anchor (the mutex held): 4, or 8 when it could not.
int createConfiguration(ZebAnchor& anchor, ZebWorkArea* wa) {
  zebhost::sqlfront::probe::HostServices* host = hostServices.load();
  const char* serverName = nullptr;
  const std::uint32_t rc = host != nullptr ? host->serverName(&serverName) : zebhost::sqlfront::probe::kNotAvailable;
  if (rc != 0 || serverName == nullptr) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT006E Error in Get Server Info. Function, rc=%X", rc);
    setNoAnchorStatus(wa);
    return kZebAnchorNoConfiguration;
  }
  auto* trace = new CMProbeLayerTrace(CMProbeLayerTrace::kEntries);
  const std::string prefix = dataBasePrefix(*host);
  anchor.sessions = new ZebSessionBindings();
  anchor.configuration = cmStartConfiguration(prefix.c_str(), serverName, trace).release();
  if (!anchor.configuration->started()) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT005E Error in Create new Configuration");
    discardFailedStart(anchor);
    setNoAnchorStatus(wa);
    return kZebAnchorNoConfiguration;
  }
  anchorChanged();
  if (wa != nullptr) {
    wa->anchor = &anchor;
    wa->configuration = anchor.configuration;
  }
  return kZebAnchorCreatedConfiguration;
}

// zeb_GetAnc past a registered request's later calls.
int getAnchored(ZebWorkArea* wa, CMConfigurationRun** configuration, int create, int retry) {
  CMMutexLock hold(anchorMutex);
  for (int attempt = 1; knownAnchor == nullptr; ++attempt) {
    void* storage = nullptr;
    const int rc = zebhost::locateCreateAnchor(kZebAnchorName, kZebAnchorSize, &storage);
    if (rc == zebhost::kAnchorFound || rc == zebhost::kAnchorCreated) {
      knownAnchor = static_cast<ZebAnchor*>(storage);
      anchorChanged();
      // A created anchor is zeroed: it holds no configuration.
      break;
    }
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT002E Get ANC1 Anchor Failed, Ret=%X, Reas=%X", rc, 26);
    if (retry == 0 || attempt >= kZebAnchorAttempts) {
      setNoAnchorStatus(wa);
      if (configuration != nullptr) *configuration = nullptr;
      return kZebAnchorNoConfiguration;
    }
    hold.unlock();
    CMConfigMgrThread::sleep(kAnchorRetrySeconds);
    hold.lock();
  }
  ZebAnchor* const anchor = knownAnchor;
  int result = kZebAnchorHeldConfiguration;
  if (wa != nullptr) {
    wa->anchor = anchor;
    wa->configuration = anchor->configuration;
    wa->registeredAnchorState = 0;
    if (anchor->configuration != nullptr) {
      anchor->configuration->ports().background().startRequest(wa);
      // Also while the configuration stops, when nothing is registered: no later call
      // would register either.
      wa->registeredAnchorState = anchorState.load(std::memory_order_relaxed);
      wa->registeredThread = CMThread::getCurrentThreadId();
    }
  }
  if (anchor->configuration == nullptr) {
    if (create == 0) {
      if (wa != nullptr) {
        // The code of the last stop as the front end hands codes out: a bare number widened.
        wa->requestStatus = CMReturnCode(cmLastTerminationCode().code());
        wa->configuration = nullptr;
      }
      result = kZebAnchorNoConfiguration;
    } else {
      result = createConfiguration(*anchor, wa);
    }
  }
  if (result == kZebAnchorHeldConfiguration && anchor->configuration != nullptr && readyAnchor != anchor)
    setReady(anchor);
  if (configuration != nullptr) *configuration = anchor->configuration;
  return result;
}

// The configuration a finished look-up left in place, registering the work area's request
// on it when there is one; null when a look-up must take the anchor mutex.
CMConfigurationRun* readyConfiguration(ZebWorkArea* wa) {
  if (readyChanging.load(std::memory_order_acquire)) return nullptr;
  std::shared_lock<std::shared_mutex> ready(readyUse);
  if (readyAnchor == nullptr) return nullptr;
  // Nothing changes the anchor while this is held: the registration is the one the
  // look-up would make.
  ZebAnchor* const anchor = readyAnchor;
  if (wa != nullptr) {
    wa->anchor = anchor;
    wa->configuration = anchor->configuration;
    anchor->configuration->ports().background().startRequest(wa);
    wa->registeredAnchorState = anchorState.load(std::memory_order_relaxed);
    wa->registeredThread = CMThread::getCurrentThreadId();
  }
  return anchor->configuration;
}

}  // namespace

int zeb_GetAnc(ZebWorkArea* wa, CMClientPort** configuration, int create, int retry) {
  CMTraceScope traced(kZebFrontEndTrace, "zeb_GetAnc", kTraceLevelPrivate);
  if (wa != nullptr && registeredAsItIs(*wa)) {
    // A later call of a registered request: the registration would only take this
    // thread's id again, which it holds already.
    if (configuration != nullptr) *configuration = wa->configuration;
    return kZebAnchorHeldConfiguration;
  }
  CMConfigurationRun* found = readyConfiguration(wa);
  if (found != nullptr) {
    if (configuration != nullptr) *configuration = found;
    return kZebAnchorHeldConfiguration;
  }
  const int result = getAnchored(wa, &found, create, retry);
  if (configuration != nullptr) *configuration = found;
  return result;
}

int zeb_GetAnc(CMConfigurationRun** configuration, int create, int retry) {
  CMTraceScope traced(kZebFrontEndTrace, "zeb_GetAnc", kTraceLevelPrivate);
  if (CMConfigurationRun* found = readyConfiguration(nullptr)) {
    if (configuration != nullptr) *configuration = found;
    return kZebAnchorHeldConfiguration;
  }
  return getAnchored(nullptr, configuration, create, retry);
}

ZebAnchor* zeb_GetAncPtr() {
  void* storage = nullptr;
  if (zebhost::locateAnchor(kZebAnchorName, &storage) != zebhost::kAnchorFound) return nullptr;
  return static_cast<ZebAnchor*>(storage);
}

void zeb_DeleteAnc() {
  CMMutexLock hold(anchorMutex);
  knownAnchor = nullptr;
  anchorChanged();
  const int rc = zebhost::forgetAnchor(kZebAnchorName);
  if (rc != zebhost::kAnchorFound) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(),
                         "Bad status from ANC1_ForgetAnchorAddress  status = %i  reason = %i", rc, 26);
  }
}

zebhost::sqlfront::probe::HostServices* zeb_HostServices() { return hostServices.load(); }

void zeb_SetHostServices(zebhost::sqlfront::probe::HostServices* host) { hostServices.store(host); }
