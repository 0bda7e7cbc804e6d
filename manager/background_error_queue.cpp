/*
 * Posting filters an error by the calling thread's state, completes a private copy and hands that
 * to the set; reading checks for shutdown, then leaves waiting and callbacks to the set. No lock
 * is taken here, so the context is asked before the set's mutex is held.
 */
#include "manager/background_error_queue.h"

#include "host/trace.h"
#include "objectmodel/config_item.h"
#include "objectmodel/session_item.h"

namespace {
constinit const zebhost::TraceUnit kTrace("ZEBCCMBE");
}  // namespace

CMBackgroundErrorQueue::CMBackgroundErrorQueue(CMBackgroundErrorContext& context, int maxEntries)
    : context_(context), set_(maxEntries) {}

void CMBackgroundErrorQueue::postBackgroundError(const CMBackgroundError& error, int backgroundOnly) {
  if (!context_.isLoadingFromDatabase() && backgroundOnly != 0) {
    const CMSessionItem* session = context_.getActiveSession();
    if (session == nullptr || !session->isBackgroundSession()) return;
  }
  std::unique_ptr<CMBackgroundError> copy(error.copyError());
  int operation = 0;
  // An operation the poster named itself, such as kAutoImport, is kept; only kUnknown is looked
  // up.
  if (copy->getOperation() == CMBackgroundError::kUnknown && context_.findThreadOperation(operation)) {
    copy->setOperation(static_cast<CMBackgroundError::_BackgroundOperation>(operation));
  }
  if (copy->getSecondaryHandle().isNull()) {
    if (const CMConfigItem* secondary = context_.getBackgroundSecondaryObject()) {
      copy->setSecondaryHandle(secondary->getHandle());
    }
  }
  if (kTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kTrace.name(), "Posting background error - return code %i",
                         static_cast<int>(copy->getReturnCode().code()));
  }
  // The set owns the copy once insert answers non-null, and a reader may already have taken and
  // freed it, so it is only released, not read, afterwards.
  if (set_.insert(copy.get()) != nullptr) copy.release();
}

std::unique_ptr<CMBackgroundError> CMBackgroundErrorQueue::getNextBackgroundError(int wait,
                                                                                 CMBackgroundErrorCallback callback,
                                                                                 void* data) {
  if (context_.isQuiescing()) return nullptr;
  return set_.getNextError(wait, callback, data);
}

std::unique_ptr<CMBackgroundError> CMBackgroundErrorQueue::takeNextBackgroundError(
    const CMBackgroundErrorFilter& mayHave, CMBackgroundErrorCallback callback, void* data) {
  // Leaving here registers no callback, so `callback` will not be called for this request.
  if (context_.isQuiescing()) return nullptr;
  return set_.takeNextError(mayHave, callback, data);
}
