/*
 * Builds real update and action sets with their requests, but records a set in place of sending
 * it. Executing a set turns its resource updates into plain values and appends them to the
 * history, then adds an error if the test asked for failures. Both kinds of set take their
 * temporary handles from one shared counter.
 */
#include "tests/support/fake_actuals.h"

#include "agents/rc_update_set.h"
#include "foundation/text_utils.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_item.h"
#include "tests/support/attribute_texts.h"

namespace zebtest {

// The counter goes up first, so the first set gets number 1. Action sets count as well: one update
// set followed by one action set leaves the counter at 2.
CMConfigHandle FakeActuals::nextSetHandle() {
  ++updateSetsCreated_;
  return CMConfigHandle::createTemporaryHandle(CMObjectType::kRemoteRequestSet,
                                               static_cast<unsigned long>(updateSetsCreated_));
}

CMRCUpdateSet* FakeActuals::createUpdateSet(int applicationId, CMManagedSystemItem* system,
                                            CMDefErrorSet* errors, int) {
  return new CMRCUpdateSet(applicationId, nextSetHandle(), system, errors);
}

CMRCResourceUpdate* FakeActuals::createResourceUpdate(
    int updateType, const CMConfigHandle& itemHandle, const CMResourceType& resourceType,
    const CMConfigHandle& parentHandle, const CMAttributeSet* attributes, const char* resourceName,
    CMAuditLogRecord* auditRecord, const char* qualifier) {
  return new CMRCResourceUpdate(static_cast<CMRCResourceUpdate::_UpdateType>(updateType),
                                itemHandle, resourceType, parentHandle, attributes, resourceName,
                                auditRecord, qualifier);
}

CMRCActionSet* FakeActuals::createActionSet(int, CMManagedSystemItem* system,
                                            CMDefErrorSet* errors) {
  return new CMRCActionSet(nextSetHandle(), system, errors);
}

CMRCActionRequest* FakeActuals::createActionRequest(
    int actionType, const CMConfigHandle& itemHandle, const CMResourceType& resourceType,
    const CMConfigHandle& parentHandle, const CMAttributeSet* attributes, const char* resourceName,
    CMAuditLogRecord* auditRecord, const char* qualifier) {
  return new CMRCActionRequest(actionType, itemHandle, resourceType, parentHandle, attributes,
                               resourceName, auditRecord, qualifier);
}

// Copies what it needs into strings and handles, so the result stays usable after the set and its
// requests are gone.
std::vector<FakeActuals::SentRequest> FakeActuals::describe(const CMRCRequestSet& set) {
  std::vector<SentRequest> requests;
  for (std::size_t i = 0; i < set.entries(); ++i) {
    const auto* update = dynamic_cast<const CMRCResourceUpdate*>(set.at(i));
    // Other kinds of request are left out, so the result can be shorter than the set and its
    // positions need not match the set's.
    if (update == nullptr) continue;
    const std::string text = update->getAttributes() ? attributeText(*update->getAttributes()) : "";
    SentRequest request{update->getUpdateType(),
                        update->getItemHandle(),
                        update->getParentHandle(),
                        update->getResourceName(),
                        text,
                        update->getQualifier()};
    // Without an audit record the type stays -1 and the audit texts stay empty.
    if (const CMAuditLogRecord* audit = update->getAuditRecord()) {
      request.auditType = audit->getAction();
      request.auditObjectName = audit->getObjName();
      // Only a settings change carries values before and after; for other records the two value
      // texts remain empty.
      if (const auto* change = dynamic_cast<const CMSettingsChangeAuditLogRecord*>(audit)) {
        CMAttributeSet values;
        change->getOrigAttributes(values);
        // The old values must become text before the same set is filled again with the new ones.
        request.auditOldValues = attributeText(values);
        change->getNewAttributes(values);
        request.auditNewValues = attributeText(values);
      }
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

void FakeActuals::executeUpdate(CMRCRequestSet* set) {
  // A null set, or one not ready, leaves no trace: it is neither recorded nor given the requested
  // error.
  if (set == nullptr || !set->isReadyToExecute()) return;
  // Recorded before the failure is added, so a send that fails still counts as executed.
  executedSets_.push_back(describe(*set));
  // The failure code is not used up: later sends fail too until it is set back to 0. A set without
  // an error set cannot show the failure.
  if (executeFailure_ != 0 && set->getErrorSet() != nullptr) {
    set->getErrorSet()->insert(new CMDefError(CMConfigHandle(), static_cast<int>(executeFailure_),
                                              0, nullptr, CMDefError::kSeverityDefault,
                                              CMResourceType(0), CMObjectType(0), 0));
  }
}

void FakeActuals::getConfigAgentName(const CMConfigItem& managedSystem, char* buffer,
                                     int size) const {
  // A system the test gave no name yields an empty string in the buffer, not an untouched buffer.
  auto it = agentNames_.find(managedSystem.getHandle());
  CMCopyText(buffer, size, it == agentNames_.end() ? std::string() : it->second);
}

}  // namespace zebtest
