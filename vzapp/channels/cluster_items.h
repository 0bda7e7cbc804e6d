#pragma once
// The cluster items of the queue-manager application: a managed cluster and its
// prototype, a cluster queue (both virtual objects that the member queue managers
// depend on), and a queue manager's membership in a cluster (a placeholder of the
// cluster). Each answers its row of the class table, the application's id, and its
// possible attributes: its own framework keys, then its list. Ownership and locking as the
// framework's virtual objects, virtual-object prototypes and placeholders. Safe from
// several threads for different items.
//
// A queue manager joins a cluster when it is copied onto it (createConnection): the
// cluster gains a membership whose base object is the queue manager. Each of the three
// items validates under the configuration's cross-group lock, then its own; a change
// below a cluster raises its version, which tells every member queue manager on a
// framework notification thread. The behaviour lives in cluster_items.cpp (the cluster
// and its prototype), cluster_queue.cpp and cluster_membership.cpp.

#include <string>

#include "objectmodel/placeholder_object.h"
#include "objectmodel/virtual_object.h"
#include "objectmodel/virtual_object_prototype.h"
#include "vzapp/core/vz_attributes.h"

class CMQueueManagerCluster;

class CMManagedCluster : public CMVirtualObject, public CMVZAttributes {
 public:
  CMManagedCluster(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* prototype,
                   const char* attributeText, CMConfigurationPorts* configuration);
  ~CMManagedCluster() override;

  CMResourceType getResourceType() const override;
  CMAttributeKey getNameAttributeKey() const override;
  void nameNewObject() override;
  int getApplicationId() const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;

  // A descendant's change raises the cluster's own version, which tells the members.
  void notifyDescendentVersionChanged(VersionNumber::_VersionNumberType kind) override;
  // Value rules of every member and queue, and a full repository while VALCLUSREP is on.
  void validate(CMDefErrorSet& errors, const CMAttributeSet* attributes, CMDefError::_Severity severity) override;
  void validateAttribute(const CMAttribute& attribute, CMDefErrorSet& errors) override;
  // The cluster's own defaults; other keys are left as they are.
  void getDefaultAttribute(CMAttribute& attribute) const override;
  void getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value, int valueSize,
                        CMReturnCode* nameId, CMReturnCode* valueId) const override;
  int testReturnFilter(const CMAttributeSet* filter) override;
  // Makes the queue manager a member: Modify access to it, a level that knows clusters
  // and no membership yet; the membership is made in one work unit.
  unsigned createConnection(CMConfigItem* queueManager, CMSubstitutionText* text) override;
  // The cluster's own check, then each membership's (so each member queue manager's).
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int recurse,
                                CMCollection* refused, CMAuthorizationRequest::_Granularity granularity,
                                int auditDenial, CMSubstitutionText* text) override;
  CMAuthorizationRequest::_Granularity getConfigAuthLevel() const override;
  // Function 4 tells every member again without a change.
  unsigned executeApplicationSpecific(const CMAttributeSet& function, CMDefErrorSet& results) override;
  // Only into a managed-system group.
  unsigned okToCopyInto(const CMConfigItem& target, int mode, CMSubstitutionText* text) override;
  _CopyAsChildType getCopyAsChildType(const CMObjectType& type, const CMResourceType& resourceType, int mode,
                                      const CMConfigItem* source) const override;

  // The direct membership of the queue manager named (byte for byte) or given; null.
  virtual CMQueueManagerCluster* findQueueManagerClusterMatching(const char* name);
  virtual CMQueueManagerCluster* findQueueManagerClusterMatching(const CMConfigItem* queueManager);

  // Appends to `out` the signature (attribute form) of each membership named in the
  // comma-separated list, in list order. The names that match no member are returned,
  // joined by ",", empty when every name matched.
  std::string buildSigFromQueueManagerName(CMAttribute& out, const char* names);
  // Appends a new CMConfigHandle (the caller's) for every membership below the cluster
  // that is an auto-connect full repository.
  void buildAutoConnectQueueManagerHandleSet(CMCollection& out);

 protected:
  // A signature of every member queue manager.
  void buildNotificationList(CMCollection& list) const override;
};

class CMClusterQueue : public CMVirtualObject, public CMVZAttributes, public CMVZClusterQueueFacts {
 public:
  CMClusterQueue(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* prototype,
                 const char* attributeText, CMConfigurationPorts* configuration, int modelInherited);
  ~CMClusterQueue() override;

  CMResourceType getResourceType() const override;
  CMAttributeKey getNameAttributeKey() const override;
  void nameNewObject() override;
  int getApplicationId() const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;

  // CLUSRESMGR is read as the names of the residing queue managers, joined by ",".
  void getResolvedAttributes(CMAttributeSet& attributes, CMSymParmSet* parms, CMAttributeKey key) const override;
  int getUnresolvedAttribute(CMUnresolvedAttribute& attribute, const CMAttributeKey& key) const override;
  // CLUSRESMGR is stored as the residing memberships' signatures; a name that is no
  // member of the cluster is refused and nothing is stored.
  unsigned setAttribute(const CMAttribute& attribute, int last, int validate, CMSubstitutionText* text) override;
  // Residence somewhere (severity 0) and no conflicting queue of the same name in another
  // cluster on a shared queue manager.
  void validate(CMDefErrorSet& errors, const CMAttributeSet* attributes, CMDefError::_Severity severity) override;
  void validateAttribute(const CMAttribute& attribute, CMDefErrorSet& errors) override;
  int isLeaf() const override;
  void getDefaultAttribute(CMAttribute& attribute) const override;
  void getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value, int valueSize,
                        CMReturnCode* nameId, CMReturnCode* valueId) const override;
  int testReturnFilter(const CMAttributeSet* filter) override;
  // The queue's check, then the managed cluster's above it.
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int recurse,
                                CMCollection* refused, CMAuthorizationRequest::_Granularity granularity,
                                int auditDenial, CMSubstitutionText* text) override;
  CMAuthorizationRequest::_Granularity getConfigAuthLevel() const override;
  // Only into a managed cluster or below one.
  unsigned okToCopyInto(const CMConfigItem& target, int mode, CMSubstitutionText* text) override;

  unsigned getHandlesOfResidingQMGRS(CMCollection& out) const override;
  // 1 when the two queues define the queue differently: other prototypes, or another
  // value of an attribute both carry that the generated queue would carry.
  int doesItConflictWith(const CMClusterQueue& other) const;
};

class CMManagedClusterModel : public CMVirtualObjectPrototype, public CMVZAttributes {
 public:
  CMManagedClusterModel(const CMConfigHandle& handle, CMConfigItem* parent, const char* attributeText,
                        CMConfigurationPorts* configuration);
  ~CMManagedClusterModel() override;

  int getResourceNameLength() const override;
  void getResourceName(char* buffer, int size) const override;
  CMResourceType getResourceType() const override;
  CMAttributeKey getModelledResourceNameAttributeKey() const override;
  void nameNewObject() override;
  int getApplicationId() const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  int testReturnFilter(const CMAttributeSet* filter) override;
  unsigned okToCopyInto(const CMConfigItem& target, int mode, CMSubstitutionText* text) override;
  _CopyAsChildType getCopyAsChildType(const CMObjectType& type, const CMResourceType& resourceType, int mode,
                                      const CMConfigItem* source) const override;
};

class CMQueueManagerCluster : public CMPlaceholderObject, public CMVZAttributes {
 public:
  CMQueueManagerCluster(const CMConfigHandle& handle, CMConfigItem* parent, const char* attributeText,
                        CMConfigurationPorts* configuration);
  ~CMQueueManagerCluster() override;

  CMResourceType getResourceType() const override;
  int getApplicationId() const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;

  // CLUSCNQMGR is read as the names of the members it connects to, joined by ",".
  void getResolvedAttributes(CMAttributeSet& attributes, CMSymParmSet* parms, CMAttributeKey key) const override;
  // QMNAME and HOSTNAME are the queue manager's; CLUSCNQMGR as above.
  int getUnresolvedAttribute(CMUnresolvedAttribute& attribute, const CMAttributeKey& key) const override;
  // CLUSCNQMGR is stored as the named memberships' signatures, a name that is no member
  // refused; BASEINAM moves the membership onto the queue manager it names, with Modify
  // access to both queue managers, and refuses a name it cannot find.
  unsigned setAttribute(const CMAttribute& attribute, int last, int validate, CMSubstitutionText* text) override;
  // A partial repository must have a member to connect to; the queue manager must exist
  // and know clusters.
  void validate(CMDefErrorSet& errors, const CMAttributeSet* attributes, CMDefError::_Severity severity) override;
  void validateAttribute(const CMAttribute& attribute, CMDefErrorSet& errors) override;
  void getDefaultAttribute(CMAttribute& attribute) const override;
  void getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value, int valueSize,
                        CMReturnCode* nameId, CMReturnCode* valueId) const override;
  int testReturnFilter(const CMAttributeSet* filter) override;
  // Nothing can be copied into a membership.
  _CopyAsChildType getCopyAsChildType(const CMObjectType& type, const CMResourceType& resourceType, int mode,
                                      const CMConfigItem* source) const override;
};
