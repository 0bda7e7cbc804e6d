#pragma once
// Remote-configuration requests: the changes to actual resources that items queue
// instead of sending them one by one; whoever made a set sends it as a whole with the
// configuration's executeUpdate.
//
// CMRCRequest: one queued request; owned by the set it was inserted into.
// CMRCResourceRequest: what every request about one actual resource carries: the item's
// handle, resource type, parent handle, the attributes to send (a copy, owned), the
// resource name, the audit record written when the request succeeds (owned) and the
// actual qualifier. CMRCResourceUpdate: create, delete or update of the resource;
// CMRCActionRequest: an action on it.
// CMRCRequestSet: an ordered list of requests for one managed system, reporting into an
// error set (neither owned). CMRCUpdateSet: the set of resource updates; CMRCActionSet:
// the set of actions. CMRequestSets: the object model's way to them.
//
// No lock: a set is filled and sent by the one request that made it.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "objectmodel/attribute_set.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/request_set_port.h"
#include "objectmodel/resource_type.h"

class CMAuditLogRecord;
class CMDefErrorSet;
class CMManagedSystemItem;

class CMRCRequest {
 public:
  virtual ~CMRCRequest() = default;
};

class CMRCResourceRequest : public CMRCRequest {
 public:
  CMRCResourceRequest(const CMRCResourceRequest&) = delete;
  CMRCResourceRequest& operator=(const CMRCResourceRequest&) = delete;
  ~CMRCResourceRequest() override;

  const CMConfigHandle& getItemHandle() const { return itemHandle_; }
  const CMResourceType& getResourceType() const { return resourceType_; }
  const CMConfigHandle& getParentHandle() const { return parentHandle_; }
  // Null when the request carries no attributes.
  const CMAttributeSet* getAttributes() const { return attributes_.get(); }
  const std::string& getResourceName() const { return resourceName_; }
  const std::string& getQualifier() const { return qualifier_; }
  const CMAuditLogRecord* getAuditRecord() const { return auditRecord_.get(); }

 protected:
  // Copies the attributes when given; takes ownership of the audit record.
  CMRCResourceRequest(const CMConfigHandle& itemHandle, const CMResourceType& resourceType,
                      const CMConfigHandle& parentHandle, const CMAttributeSet* attributes,
                      const char* resourceName, CMAuditLogRecord* auditRecord, const char* qualifier);

 private:
  CMConfigHandle itemHandle_;
  CMResourceType resourceType_;
  CMConfigHandle parentHandle_;
  std::unique_ptr<CMAttributeSet> attributes_;
  std::string resourceName_;
  std::unique_ptr<CMAuditLogRecord> auditRecord_;
  std::string qualifier_;
};

class CMRCResourceUpdate : public CMRCResourceRequest {
 public:
  enum _UpdateType : int {
    kCreate = CMRequestSetPort::kCreate,
    kDelete = CMRequestSetPort::kDelete,
    kUpdate = CMRequestSetPort::kUpdate
  };

  CMRCResourceUpdate(_UpdateType type, const CMConfigHandle& itemHandle,
                     const CMResourceType& resourceType, const CMConfigHandle& parentHandle,
                     const CMAttributeSet* attributes, const char* resourceName,
                     CMAuditLogRecord* auditRecord, const char* qualifier)
      : CMRCResourceRequest(itemHandle, resourceType, parentHandle, attributes, resourceName, auditRecord,
                            qualifier),
        type_(type) {}

  _UpdateType getUpdateType() const { return type_; }

 private:
  _UpdateType type_;
};

class CMRCActionRequest : public CMRCResourceRequest {
 public:
  CMRCActionRequest(int actionType, const CMConfigHandle& itemHandle, const CMResourceType& resourceType,
                    const CMConfigHandle& parentHandle, const CMAttributeSet* attributes,
                    const char* resourceName, CMAuditLogRecord* auditRecord, const char* qualifier)
      : CMRCResourceRequest(itemHandle, resourceType, parentHandle, attributes, resourceName, auditRecord,
                            qualifier),
        actionType_(actionType) {}

  int getActionType() const { return actionType_; }

 private:
  int actionType_;
};

class CMRCRequestSet {
 public:
  CMRCRequestSet(const CMConfigHandle& handle, CMManagedSystemItem* system, CMDefErrorSet* errors);
  virtual ~CMRCRequestSet() = default;
  CMRCRequestSet(const CMRCRequestSet&) = delete;
  CMRCRequestSet& operator=(const CMRCRequestSet&) = delete;

  // Takes ownership of the request.
  void insert(CMRCRequest* request);
  std::size_t entries() const { return requests_.size(); }
  bool isEmpty() const { return requests_.empty(); }
  CMRCRequest* at(std::size_t i) const { return requests_.at(i).get(); }

  // A set with nothing queued has nothing to send.
  virtual int isReadyToExecute() const { return requests_.empty() ? 0 : 1; }

  const CMConfigHandle& getHandle() const { return handle_; }
  CMManagedSystemItem* getManagedSystem() const { return system_; }
  CMDefErrorSet* getErrorSet() const { return errors_; }

 private:
  CMConfigHandle handle_;
  CMManagedSystemItem* system_;
  CMDefErrorSet* errors_;
  std::vector<std::unique_ptr<CMRCRequest>> requests_;
};

class CMRCUpdateSet : public CMRCRequestSet {
 public:
  CMRCUpdateSet(int applicationId, const CMConfigHandle& handle, CMManagedSystemItem* system,
                CMDefErrorSet* errors)
      : CMRCRequestSet(handle, system, errors), applicationId_(applicationId) {}

  int getApplicationId() const { return applicationId_; }

 private:
  int applicationId_;
};

class CMRCActionSet : public CMRCRequestSet {
 public:
  CMRCActionSet(const CMConfigHandle& handle, CMManagedSystemItem* system, CMDefErrorSet* errors)
      : CMRCRequestSet(handle, system, errors) {}
};

// The object model's way to the sets (objectmodel/request_set_port.h); no state, so each
// configuration keeps its own.
class CMRequestSets : public CMRequestSetPort {
 public:
  void insert(CMRCUpdateSet& set, CMRCResourceUpdate* request) const override;
  CMRCRequestSet* asRequestSet(CMRCUpdateSet* set) const override { return set; }
  void discard(CMRCUpdateSet* set) const override;
};
