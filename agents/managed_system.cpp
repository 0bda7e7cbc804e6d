#include "agents/managed_system.h"

#include <memory>
#include <string>

#include "agents/agent_exchange.h"
#include "agents/rc_update_set.h"
#include "foundation/return_codes.h"
#include "objectmodel/actual_port.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/get_actual_resource_request.h"
#include "objectmodel/resource_holds.h"

CMManagedSystem::CMManagedSystem(const CMConfigHandle& handle, CMConfigItem* parent,
                                 CMConfigurationPorts* configuration, const char* attributeText,
                                 int applicationId)
    : CMManagedSystemItem(CMObjectType(CMObjectType::kManagedSystem), handle, parent, nullptr,
                          attributeText, configuration, applicationId, 0, 0) {
  createLock("ManagedSystem", 3);
}

CMManagedSystem::~CMManagedSystem() = default;

int CMManagedSystem::lockRequired() const {
  return 1;
}

void CMManagedSystem::getAllResources(CMGetActualResourceRequest& request, RCMStatus& status,
                                      int forUpdate, CMSubstitutionText* text) {
  CMAgentExchange* exchange = exchange_.load();
  if (exchange == nullptr) {
    status = cmrc::kNoAgentStatus;
    return;
  }
  exchange->getAllResources(*this, request, status, forUpdate, text);
}

unsigned CMManagedSystem::performActionOnActual(const CMConfigItem& item, CMDefErrorSet& errors,
                                                int action, const CMAttributeSet& input,
                                                CMAttributeSet& output, CMRCActionSet* set) {
  CMAgentExchange* exchange = exchange_.load();
  if (exchange == nullptr) return cmrc::wide(cmrc::kNoAgent);
  return CMReturnCode(exchange->performActionOnActual(item, errors, action, input, output, set));
}

void CMManagedSystem::setFastMode() {
  fastMode_.store(1);
}
void CMManagedSystem::resetFastMode() {
  fastMode_.store(0);
}

void CMManagedSystem::getAltHostName(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return;
  buffer[0] = '\0';
  const CMAttributeSet& attributes = getAttributeSet();
  CMAttributeSetHold hold(attributes, kLockShared);
  if (const CMAttribute* name = attributes.findAttrKey(CMAttributeKey(cmattr::kAltHostName)))
    name->getValue(buffer, size, 0);
}

CMConfigAgent* CMManagedSystem::findConfigAgent(int) const {
  CMAgentExchange* exchange = exchange_.load();
  return exchange ? exchange->findConfigAgent() : nullptr;
}

unsigned CMManagedSystem::deleteActualResource(CMConfigItem& item, CMRCUpdateSet& set, int audit,
                                               CMDefErrorSet* errors) {
  char name[256] = {};
  item.getResourceName(name, sizeof name);
  CMResourceType type = item.getResourceType();
  const std::string qualifier = item.obtainActualQualifier();
  return CMReturnCode(deleteActualResourceByName(name, type, &set, audit, errors, nullptr,
                                                 qualifier.c_str(), item.getHandle()));
}

unsigned CMManagedSystem::deleteActualResourceByName(
    const char* name, CMResourceType& type, CMRCUpdateSet* set, int audit, CMDefErrorSet* errors,
    CMSubstitutionText* text, const char* qualifier, const CMConfigHandle& handle) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::wide(cmrc::kNoConfiguration);
  CMUpdateActualHold updating(*this, kLockExclusive, kLockWait);
  if (updating.result() != 0) return CMReturnCode(static_cast<unsigned>(updating.result()));
  CMItemHold hold(*this, kLockShared);
  CMAgentAccessHold agent(*this, nullptr);
  if (agent.result() != 0) return agent.result();

  CMDefErrorSet localErrors;
  std::unique_ptr<CMRCUpdateSet> ownSet;
  if (set == nullptr) {
    ownSet.reset(configuration->actuals().createUpdateSet(getApplicationId(), this, &localErrors, 0));
    set = ownSet.get();
    if (set == nullptr) return cmrc::wide(cmrc::kNoConfiguration);
  }
  CMAuditLogRecord* record =
      (audit != 0 && isAuditActive())
          ? new CMAuditLogRecord(static_cast<CMAuditLogRecord::_LogType>(8), this)
          : nullptr;
  set->insert(configuration->actuals().createResourceUpdate(CMRCResourceUpdate::kDelete, handle, type,
                                                  getHandle(), nullptr, name, record, qualifier));
  CMReturnCode code;
  if (ownSet) {
    configuration->actuals().executeUpdate(ownSet.get());
    ownSet.reset();
    if (!localErrors.isEmpty()) {
      const CMResultObject* first = localErrors.at(0);
      if (const auto* error = dynamic_cast<const CMDefError*>(first))
        code = CMReturnCode(error->getErrorType());
      if (text != nullptr) *text = *first->getSubText();
      if (errors != nullptr) errors->insertErrorSet(localErrors);
    }
  }
  return code;
}

int CMManagedSystem::getLocalTime(CMTime& time) {
  time = CMConfigItemAttributeSet::now();
  return 1;
}

CMAuthorizationRequest::_Granularity CMManagedSystem::getConfigAuthLevel() const {
  return CMAuthorizationRequest::kGranularityManagedSystem;
}

int CMManagedSystem::okToUpdateActual(_LockRequestType kind, _WaitRequestType wait) {
  return updateActualLock_.get(kind, wait);
}

void CMManagedSystem::doneUpdatingActual(_LockRequestType kind) {
  updateActualLock_.release(kind);
}

unsigned CMManagedSystem::okToAccessAgent(CMSubstitutionText* text) {
  CMAgentExchange* exchange = exchange_.load();
  if (exchange == nullptr) {
    if (text != nullptr) {
      char origin[100] = {};
      buildRCAOriginNodeName(origin, sizeof origin);
      *text = CMSubstitutionText(1, origin);
    }
    return cmrc::wide(cmrc::kNoAgent);
  }
  return CMReturnCode(exchange->okToAccessAgent(text));
}

void CMManagedSystem::doneAccessingAgent() {
  if (CMAgentExchange* exchange = exchange_.load()) exchange->doneAccessingAgent();
}
