#include "foundation/config_mgr_lock.h"

#include "foundation/config_environment.h"
#include "foundation/recoverable_thread.h"
#include "host/trace.h"

namespace {
constexpr const char* kUnit = "ZEBCCMML";
const zebhost::TraceUnit kTrace(kUnit);
}  // namespace

CMConfigMgrLock::CMConfigMgrLock(const char* name, const CMLockOwner* item, int level)
    : CMLock(name, kConfigMgrThreadClassId), level_(level), item_(item) {
  CMTraceScope trace(kTrace, "CMConfigMgrLock Constructor", kTraceLevelMinor);
}

CMConfigMgrLock::~CMConfigMgrLock() = default;

void CMConfigMgrLock::diagDump() const {
  CMTraceScope trace(kTrace, "CMConfigMgrLock::diagDump", kTraceLevelPrivate);
  CMLock::diagDump();
  if (item_ != nullptr) {
    zebhost::tracePrintf(kUnit, "      Handle of item associated with lock = %s",
                         item_->lockOwnerHandleText().c_str());
  }
}
