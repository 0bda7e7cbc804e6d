// The plain forms of the configuration's operations that belong to its components
// (sessions and ownership, the request bracket and work units, background errors,
// applications and plug-ins, agents): each keeps the least
// state that serves the items, in one member function, so that a component can take
// its place by forwarding.

#include <algorithm>
#include <cstring>

#include "database/audit_log.h"
#include "database/data_base.h"
#include "foundation/config_mgr_thread.h"
#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "manager/config_work_unit.h"
#include "manager/configuration.h"

#include "agents/rc_update_set.h"
#include "manager/config_ownership_table.h"
#include "manager/security_profile.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_item.h"
#include "objectmodel/session_item.h"

// ---- sessions ----

CMAuthorizationRequest::_AccessCheckResult CMConfiguration::checkSecurityProfile(
    const CMSessionItem& session, const std::string& securityName,
    CMAuthorizationRequest::_TypeOfAccessRequired access) const {
  if (security_ == nullptr) return CMAuthorizationRequest::kCheckMissingProfile;
  return security_->determineAccess(session, securityName, access);
}

unsigned CMConfiguration::isAuthorizedToCreate(const char*, const CMObjectType&, const CMResourceType&,
                                               CMConfigItem*) {
  return 0;
}

CMConfigOwnershipTable& CMConfiguration::ownershipTable() const {
  std::call_once(ownershipOnce_, [this] {
    auto* self = const_cast<CMConfiguration*>(this);
    requestGate_ = std::make_unique<RequestGate>(*self);
    ownership_ = std::make_unique<CMConfigOwnershipTable>(*self, *requestGate_);
  });
  return *ownership_;
}

unsigned CMConfiguration::acquireConfigurationOwnership(::_ConfigType kind, const CMSessionItem& session) {
  return ownershipTable().acquireConfigurationOwnership(kind, session);
}

unsigned CMConfiguration::releaseConfigurationOwnership(::_ConfigType kind, const CMSessionItem& session) {
  return ownershipTable().releaseConfigurationOwnership(kind, session);
}

int CMConfiguration::isConfigurationOwnedBySomeoneElse(::_ConfigType kind, const CMSessionItem& session,
                                                       std::string* ownerName) const {
  return ownershipTable().isConfigurationOwnedBySomeoneElse(kind, session, ownerName);
}

// ---- store extras ----

int CMConfiguration::hasAuditLog() const { return auditLog_ != nullptr ? auditLog_->IsLogAvailable() : 0; }

void CMConfiguration::writeAuditRecordDirect(int logType, const CMConfigItem& item) {
  if (!hasAuditLog()) return;
  const CMAuditLogRecord record(static_cast<CMAuditLogRecord::_LogType>(logType), &item);
  auditLog_->writeToAuditLog(record, nullptr);
}

// ---- actual resources ----

void CMConfiguration::getConfigAgentName(const CMConfigItem&, char* buffer, int size) const {
  CMCopyText(buffer, size, "");
}
