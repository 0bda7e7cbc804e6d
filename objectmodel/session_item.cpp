#include "objectmodel/session_item.h"

#include <string>

#include "foundation/config_mgr_thread.h"

namespace {

std::string handleTextOf(const CMSessionItem& session) {
  char handle[CMConfigHandle::kExternCharSize];
  return session.getHandle().getExternChar(handle, sizeof handle);
}

// Dumps of manager threads print their session's handle, which the thread class, below
// the object model, cannot read itself; set as the library loads, before any thread runs.
const bool kSessionTextSet = (CMConfigMgrThread::setSessionText(&handleTextOf), true);

}  // namespace
