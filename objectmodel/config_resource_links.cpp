// Where resource operations reach the layers that own work units, user sessions, audit
// records and background errors. This library does not hold those classes yet, so each
// link answers what a configuration without them has: no work unit, no active session,
// no open audit log; a background error is traced instead of posted. Each function is
// the single place that changes when its layer joins.

#include "host/trace.h"
#include "objectmodel/config_resource.h"

namespace {
constexpr const char* kUnit = "ZEBCCMRL";
}  // namespace

void CMConfigResource::postResourceError(const CMReturnCode& code, const RCMStatus* status) {
  zebhost::tracePrintf(
      kUnit, "Background error %u for object %s (agent codes %d, %d) not posted: no queue",
      code.code(), lockOwnerHandleText().c_str(), status ? status->getReturnCode() : 0,
      status ? status->getReasonCode() : 0);
}

int CMConfigResource::openWorkUnit() {
  return 0;
}

void CMConfigResource::closeWorkUnit(int) {}

unsigned CMConfigResource::acquireSessionOwnership(_ObjectOwnershipType, int& taken) {
  taken = 0;
  return 0;
}

void CMConfigResource::releaseSessionOwnership(_ObjectOwnershipType) {}

int CMConfigResource::isAuditActive() const {
  return 0;
}

CMAuditLogRecord* CMConfigResource::newAuditRecord(int, const CMAttributeSet*,
                                                   const CMAttributeSet*) {
  return nullptr;
}

void CMConfigResource::saveAuditRecord(int, const CMAttributeSet*, const CMAttributeSet*) {}
