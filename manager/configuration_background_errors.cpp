// The configuration's background errors: the queue decides what is kept; the
// configuration answers for the calling thread and keeps unread errors as items of
// object type 38 across a restart.

#include "foundation/config_mgr_thread.h"
#include "manager/configuration.h"
#include "manager/saved_background_error.h"

void CMConfiguration::postBackgroundError(const CMBackgroundError& error, int backgroundOnly) {
  backgroundErrors_.postBackgroundError(error, backgroundOnly);
}

std::unique_ptr<CMBackgroundError> CMConfiguration::getNextBackgroundError(int wait,
                                                                          CMBackgroundErrorCallback callback,
                                                                          void* data) {
  return backgroundErrors_.getNextBackgroundError(wait, callback, data);
}

bool CMConfiguration::findThreadOperation(int& operation) const {
  const auto* thread = dynamic_cast<const CMConfigMgrThread*>(findThread());
  if (thread == nullptr) return false;
  operation = thread->getBackgroundOperation();
  return true;
}

CMReturnCode CMConfiguration::saveBackgroundErrors() {
  CMSavedBackgroundErrorStore store(*this);
  return backgroundErrors_.saveBackgroundErrors(store);
}
