#include "manager/background_role.h"

#include <string>

#include "foundation/config_mgr_thread.h"
#include "foundation/thread_table.h"
#include "manager/config_mgr_thread_owner.h"
#include "manager/global_variables.h"
#include "manager/quiesce_control.h"
#include "manager/request_tracker.h"
#include "manager/saved_background_error.h"
#include "objectmodel/session_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCONF";

}  // namespace

void CMBackgroundRole::postBackgroundError(const CMBackgroundError& error, int backgroundOnly) {
  parts_.errors.postBackgroundError(error, backgroundOnly);
}

void CMBackgroundRole::startRequest(const void* token) {
  parts_.tracker.startRequest(token);
}

void CMBackgroundRole::endRequest(const void* token) {
  // A "$$EXPORT" written by a request waits in the global variables until the tracker
  // runs it, once, when no request is left.
  std::string pending;
  if (parts_.globalVariables.takePendingExport(pending)) {
    parts_.tracker.setPendingExport(pending.c_str());
  }
  parts_.tracker.endRequest(token);
}

void CMBackgroundRole::indicateBackgroundThread() {
  // In a frame, so that a thread new to the framework keeps its binding at once.
  runRecoveryScope(
      kUnit, "CMConfiguration::indicateBackgroundThread",
      [&] {
        parts_.tracker.indicateBackgroundThread();
        return 0;
      },
      [](const CMException&) { return 0; });
}

void CMBackgroundRole::setBackgroundOperation(int operation, const CMConfigItem* item) const {
  // Recorded only on a thread the manager knows: adopting one here would leave its
  // object behind once the thread ends.
  if (CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread()) thread->setBackgroundOperation(operation, item);
}

const CMConfigItem* CMBackgroundRole::getBackgroundSecondaryObject() const {
  const CMConfigMgrThread* thread = CMConfigMgrThread::getActiveThread();
  return thread != nullptr ? thread->getBackgroundSecondaryObject() : nullptr;
}

int CMBackgroundRole::startBackgroundThread(CMThread::EntryPoint function, void* argument, int argumentLength) {
  if (isQuiescing()) return 0;
  auto* thread = new CMConfigMgrThread(&parts_.threadOwner, function, argument, argumentLength, 1);
  if (thread->start(nullptr) != 0) return 1;
  delete thread;
  return 0;
}

CMThread* CMBackgroundRole::makeUpdateThread(CMThread::EntryPoint entry, void* argument, int length) {
  return new CMConfigMgrThread(&parts_.threadOwner, entry, argument, length, 0);
}

CMReturnCode CMBackgroundRole::saveBackgroundErrors() {
  CMSavedBackgroundErrorStore store(parts_.configuration);
  return parts_.errors.saveBackgroundErrors(store);
}

int CMBackgroundRole::isQuiescing() const {
  return parts_.quiesce.isQuiescing();
}

CMSessionItem* CMBackgroundRole::getActiveSession() const {
  return parts_.sessions.getActiveSession();
}

bool CMBackgroundRole::findThreadOperation(int& operation) const {
  const auto* thread = dynamic_cast<const CMConfigMgrThread*>(parts_.threads.findCurrentThread());
  if (thread == nullptr) return false;
  operation = thread->getBackgroundOperation();
  return true;
}
