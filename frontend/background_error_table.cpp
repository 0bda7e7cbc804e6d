#include "frontend/background_error_table.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "foundation/return_code.h"
#include "frontend/anchor.h"
#include "frontend/column_values.h"
#include "frontend/request_wrapper.h"
#include "host/sqlfront/table_probe.h"
#include "host/trace.h"
#include "manager/background_error_queue.h"
#include "manager/client_port.h"
#include "manager/user_session.h"
#include "objectmodel/background_error.h"
#include "objectmodel/config_item.h"

namespace {

namespace probe = zebhost::sqlfront::probe;

// What the callback needs to wake the request: kept in the request's state, so it lives
// as long as the request may still be called for.
struct WakeUp {
  std::uint16_t requestId = 0;
  probe::RequestBlock* block = nullptr;
  probe::Notification* notification = nullptr;
};

// The request's current error and its wake-up, from the first call to the tear-down.
class BackgroundErrorState : public ZebRequestState {
 public:
  explicit BackgroundErrorState(CMClientPort* configuration) : configuration_(configuration) {}
  ~BackgroundErrorState() override {
    if (waiting_ && kZebFrontEndTrace.on(zebhost::kTraceDetail)) {
      zebhost::tracePrintf(kZebFrontEndTrace.name(), "Request %u stops waiting for a background error",
                           static_cast<unsigned>(wakeUp_.requestId));
    }
    stopWaiting();
    giveBack();
  }

  // The configuration the request reads, while the anchor still holds it: one that has
  // stopped has woken and forgotten every waiter and is no longer to be touched.
  CMBackgroundErrorQueue* queue() const {
    const ZebAnchor* anchor = zeb_GetAncPtr();
    return anchor != nullptr && anchor->configuration == configuration_ ? &configuration_->backgroundErrors()
                                                                         : nullptr;
  }
  // Takes back the callback left at the configuration, if it was not called yet.
  void stopWaiting() {
    if (!waiting_) return;
    waiting_ = false;
    if (CMBackgroundErrorQueue* errors = queue()) errors->forgetReader(&wakeUp_);
  }
  // An error taken but not shown goes back to the queue for the next reader.
  void giveBack() {
    if (current == nullptr) return;
    CMBackgroundErrorQueue* errors = queue();
    if (errors != nullptr && errors->set().insert(current.get()) != nullptr) current.release();
    current.reset();
  }
  // Takes the next error the session may see; without one, and with `wait`, leaves the
  // callback for this request (true when it was left).
  bool take(ZebWorkArea& wa, bool wait) {
    stopWaiting();
    CMClientPort* configuration = configuration_;
    const CMSessionItem* session = wa.session;
    const auto mayHave = [configuration, session](const CMConfigHandle& handle) {
      if (handle.isNull()) return true;
      // An item deleted since leaves nothing to hide the error behind.
      const CMConfigItem* item = configuration->ports().directory().find(handle);
      return item == nullptr || item->isSessionAffinityOK(session, nullptr) == 0;
    };
    if (wait) {
      const zebPRB1* wrapper = wa.wrapper;
      wakeUp_ = WakeUp{wrapper->requestId(), wrapper->requestBlock(), wrapper->controlBlock()->notification};
    }
    current = configuration_->backgroundErrors().takeNextBackgroundError(
        mayHave, wait ? &ZEBBackgroundErrorCallback : nullptr, wait ? &wakeUp_ : nullptr);
    if (current != nullptr || !wait) return false;
    waiting_ = true;
    if (configuration_->ports().runtime().isQuiescing() == 0) {
      if (kZebFrontEndTrace.on(zebhost::kTraceDetail)) {
        zebhost::tracePrintf(kZebFrontEndTrace.name(), "Request %u waits for a background error",
                             static_cast<unsigned>(wakeUp_.requestId));
      }
      return true;
    }
    // Stopping: nothing will be posted for this request any more.
    stopWaiting();
    return false;
  }

  std::unique_ptr<CMBackgroundError> current;

 private:
  CMClientPort* configuration_;
  WakeUp wakeUp_;
  bool waiting_ = false;
};

BackgroundErrorState& stateOf(ZebWorkArea& wa) {
  auto* state = wa.stateAs<BackgroundErrorState>();
  if (state == nullptr) {
    auto made = std::make_unique<BackgroundErrorState>(wa.configuration);
    state = made.get();
    wa.tableState = std::move(made);
  }
  return *state;
}

template <std::size_t N>
void putItemName(char (&column)[N], const ZebWorkArea& wa, const CMConfigHandle& handle) {
  column[0] = '\0';
  if (handle.isNull()) return;
  if (const CMConfigItem* item = zeb_FindItem(wa, handle)) {
    const std::string name = item->getNameText(static_cast<int>(N));
    std::memcpy(column, name.c_str(), std::min(name.size() + 1, N));
    column[N - 1] = '\0';
  }
}

}  // namespace

void ZEBBackgroundErrorCallback(void* data) noexcept {
  const auto* wakeUp = static_cast<const WakeUp*>(data);
  if (probe::HostServices* host = zeb_HostServices()) {
    host->wake(wakeUp->requestId, *wakeUp->block, wakeUp->notification);
  }
}

int zebberr::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  BackgroundErrorState& state = stateOf(*wa);
  state.giveBack();
  if (state.take(*wa, true)) return kZebNotReady;
  if (state.current != nullptr) return 0;
  setStatus(CMReturnCode::kNoConfiguration, wa);
  return kZebStatusRow;
}

int zebberr::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  auto* state = wa->stateAs<BackgroundErrorState>();
  if (state == nullptr || state->current == nullptr) return kZebStatusRow;
  if (wa->requestStatus.code() != 0) {
    // The session went away between two rows: the error is not this request's to show.
    state->giveBack();
    return 0;
  }
  const CMBackgroundError& error = *state->current;
  row_.operation = error.getOperation();
  row_.applicationOperation = error.getApplicationSpecificOperation();
  std::strncpy(row_.TIME_OCCURRED, ZEB_FormatDateTime(error.getTime()), sizeof row_.TIME_OCCURRED - 1);
  putItemName(row_.PRIMARY_NAME, *wa, error.getItemHandle());
  putItemName(row_.SECONDARY_NAME, *wa, error.getSecondaryHandle());
  row_.errorCode = error.getAgentReturnCode();
  row_.reasonCode = error.getAgentReasonCode();
  // The code as the error stored it, of whichever package.
  wa->requestStatus = error.getReturnCode();
  const std::string& node = wa->configuration->originNodeName();
  std::memset(row_.ORIGINNODE, 0, sizeof row_.ORIGINNODE);
  std::memcpy(row_.ORIGINNODE, node.c_str(), std::min(node.size(), sizeof row_.ORIGINNODE - 1));
  state->current.reset();
  state->take(*wa, false);
  return 0;
}

void zebberr::zeb_Last(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (auto* state = wa->stateAs<BackgroundErrorState>()) {
    state->stopWaiting();
    state->giveBack();
  }
}
