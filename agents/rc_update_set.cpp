#include "agents/rc_update_set.h"

#include "objectmodel/audit_log_record.h"

CMRCResourceRequest::CMRCResourceRequest(const CMConfigHandle& itemHandle, const CMResourceType& resourceType,
                                         const CMConfigHandle& parentHandle, const CMAttributeSet* attributes,
                                         const char* resourceName, CMAuditLogRecord* auditRecord,
                                         const char* qualifier)
    : itemHandle_(itemHandle),
      resourceType_(resourceType),
      parentHandle_(parentHandle),
      attributes_(attributes ? std::make_unique<CMAttributeSet>(*attributes) : nullptr),
      resourceName_(resourceName ? resourceName : ""),
      auditRecord_(auditRecord),
      qualifier_(qualifier ? qualifier : "") {}

// Here the record type is complete, so the owned record is deleted as what it is.
CMRCResourceRequest::~CMRCResourceRequest() = default;

CMRCRequestSet::CMRCRequestSet(const CMConfigHandle& handle, CMManagedSystemItem* system,
                               CMDefErrorSet* errors)
    : handle_(handle), system_(system), errors_(errors) {}

void CMRCRequestSet::insert(CMRCRequest* request) {
  if (request != nullptr) requests_.emplace_back(request);
}

void CMRequestSets::insert(CMRCUpdateSet& set, CMRCResourceUpdate* request) const { set.insert(request); }

void CMRequestSets::discard(CMRCUpdateSet* set) const { delete set; }
