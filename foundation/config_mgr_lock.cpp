/*
 * Hands the base lock the thread class whose holds it records, keeps the level in one byte, and
 * extends the base dump with the owner's handle.
 */
#include "foundation/config_mgr_lock.h"

#include <cassert>

#include "foundation/config_environment.h"
#include "foundation/recoverable_thread.h"
#include "host/trace.h"

namespace {
constexpr const char* kUnit = "ZEBCCMML";
const zebhost::TraceUnit kTrace(kUnit);
}  // namespace

CMConfigMgrLock::CMConfigMgrLock(const char* name, int level)
    : CMLock(name, kConfigMgrThreadClassId), level_(static_cast<std::int8_t>(level)) {
  // Tests the argument, not level_, which is already narrowed: 200 would be held there as -56 and
  // pass for a negative level.
  assert(level >= kCrossGroupLevel && level <= kHighestLevel);
  CMTraceScope trace(kTrace, "CMConfigMgrLock Constructor", kTraceLevelMinor);
}

CMConfigMgrLock::~CMConfigMgrLock() = default;

void CMConfigMgrLock::diagDump() const {
  CMTraceScope trace(kTrace, "CMConfigMgrLock::diagDump", kTraceLevelPrivate);
  CMLock::diagDump();
  if (const CMLockOwner* item = getItem()) {
    zebhost::tracePrintf(kUnit, "      Handle of item associated with lock = %s",
                         item->lockOwnerHandleText().c_str());
  }
}
