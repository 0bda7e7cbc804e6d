#pragma once
// CMQueueManager: the managed system of the queue-manager application, one per queue
// manager; CMQueueManagerModel: its prototype. Both answer their row of the class
// table (resource type 4096, the name attribute QMNAME and the new names); a queue
// manager keeps no use count. Ownership and locking as every managed system and
// managed-system prototype. Safe from several threads for different items.
// The queue manager caches its middleware platform and capability level, which nearly
// every rule of the application reads; both caches, the platform of the last clean
// validation and the update flags are atomic words that readers take without a lock.
// The fast-mode mutex guards only the nesting count and the platform computed as the
// outermost fast mode begins or the last one ends.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "agents/managed_system.h"
#include "agents/managed_system_model.h"
#include "vzapp/core/vz_attributes.h"

class VZClusterGeneratedObject;
class VZClusterGeneratedResourceGroup;
class VZClusterAssociatedReceiver;

class CMQueueManager : public CMManagedSystem, public CMVZAttributes, public CMVZQueueManagerFacts {
 public:
  // IGNPREFX when the queue manager sets none: the middleware's own objects.
  static constexpr const char* kDefaultIgnoredPrefixes = "SYSTEM.";

  CMQueueManager(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* prototype,
                 const char* attributeText, CMConfigurationPorts* configuration, int applicationId,
                 int modelInherited);
  ~CMQueueManager() override;

  CMResourceType getResourceType() const override;
  CMAttributeKey getNameAttributeKey() const override;
  void nameNewObject() override;
  int canContainUseCount() const override;
  // Fourteen framework keys of a managed system, then the queue-manager list.
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;

  // Normalises an AUTH text for comparison: every principal, type letter and bits triple
  // (several may share one ";" piece, joined by ",") rewritten as it was read, sorted by
  // byte order and joined by ";". With comparison kind 3 (view discrepancies) the entries
  // of accounts the real system could not resolve are dropped. Answers 1.
  static int sortAuthorizationAttributes(std::string& text, int comparisonKind);

  // The platform cache: 0 nothing cached, -1 no platform found, else the code.
  int getCachedPlatform() const override { return platform_.load(); }
  // Stores the code; a real platform other than the one of the last clean validation
  // makes the item due for validation again.
  void setVZPlatformType(int code);
  int getAgentPlatformType() override { return getPlatformType(); }
  // VZCAPLVL of the item's own attributes, read once; INT_MAX when it has none.
  int getLevel() override;
  int getLevel1() override;
  // The level the agent reports: cached, and stored as VZCAPLVL (the item then due for
  // validation) unless the item's own set holds that value already.
  void setLevel(int level) override;
  int isLevelKnown() const override;
  // Fast mode computes the platform once, at the outermost level, and the last level to
  // end empties the cache again.
  void setFastMode() override;
  void resetFastMode() override;
  // HOSTNAME empties the platform cache; PLATFORM fills it (a plain Unix keeps a cached
  // refinement of Unix). Bare framework codes are widened.
  unsigned setAttribute(const CMAttribute& attribute, int last, int validate, CMSubstitutionText* text) override;

  // ---- Attributes by platform and level (queue_manager_attributes.cpp) ----
  // Whether the real queue manager has the attribute and takes a change of it; the
  // framework's answer first, then the attribute number, whatever its application.
  int canExistInActual(int key) const override;
  int canBeSetInActual(int key) const override;
  // MGSYSPLAT is computed, never set.
  int canBeSetInDefined(const CMAttributeKey& key) const override;
  // The framework's hidden attributes, then the application's.
  int isInvisible(const CMAttributeKey& key) const override;
  // MGSYSPLAT (none on an unknown platform), VZCAPLVL and FORCEUSER are computed from
  // the platform, the level and the application's setting; the rest as stored.
  int getUnresolvedAttribute(CMUnresolvedAttribute& out, const CMAttributeKey& key) const override;
  // The queue manager's defaults by platform and level; MYCONNAME is its agent's IP
  // name. Other applications' keys get the framework's defaults.
  void getDefaultAttribute(CMAttribute& attribute) const override;
  // 1 when configuration security is handled for this queue manager: a platform that
  // has it, an agent that knows the AUTH attribute, and CONFGSEC 1.
  int handleVZAuthorization() const;

  // ---- Contained resources, placement and copying ----
  // The resource types the queue manager holds on its platform and level, each with the
  // application id; the buffer's first `count` entries are zeroed, then filled.
  int getNumResourceTypes() const override;
  void getResourceTypes(int* types, int count) const override;
  // Not inside a managed cluster or cluster queue, nor inside a placeholder among queue
  // managers; elsewhere the framework's rule.
  int canExistWithin(const CMObjectType& type, const CMResourceType* types, int count) const override;
  _CopyAsChildType getCopyAsChildType(const CMObjectType& type, const CMResourceType& resourceType, int mode,
                                      const CMConfigItem* source) const override;

  // Keyword and value text of an attribute, as the application shows them.
  void getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value, int valueSize,
                        CMReturnCode* nameId, CMReturnCode* valueId) const override;

  // ---- Names a remote queue manager shows the agent ----
  // 1 when the resolved REMOTEQMGR is 1.
  int isRemoteQMGR() const;
  int getRCAMgSysNameLength() const override;
  void getRCAMgSysName(char* buffer, int size) const override;
  int getRCAThruNameLength(CMManagedSystemItem* through) const override;
  void getRCAThruName(char* buffer, int size, CMManagedSystemItem* through) const override;
  void getThruMgSysName(char* buffer, int size) const override;
  // The value of the configuration's symbolic parameter `name` in `out`, at most
  // size - 1 characters and a NUL; empty when there is none.
  void getGlobalValue(const char* name, char* out, int size) const;

  // ---- The real queue manager (queue_manager_real.cpp) ----
  // The framework's check; when it finds the queue manager online, changed connect
  // attributes are pushed to an agent that has the action table. They count as pushed
  // only when the push worked: a failure is traced, posted as a background error and
  // pushed again at the next check.
  RCMStatus isMgSysOnline() override;
  // NOPCF and SUPDYNQ when they have a value, REPLYQPRFX always, CONFGSEC 1 when
  // configuration security is handled.
  void getConnectAttribute(CMAttributeSet& attributes) override;
  // The start attributes in their order, each with its value or none.
  void getStartAttribute(CMAttributeSet& attributes) override;
  // The creation attributes of the platform that have a value.
  void getCreateAttribute(CMAttributeSet& attributes) override;
  // Never on the mainframe or a level with bit 0x10 (status 6083 / 6084); else as
  // AUTOSTART / AUTOCREATE say.
  int canBeStarted(RCMStatus& status) override;
  int canBeCreated(RCMStatus& status) override;
  // A stopped (2059) or absent (2058) queue manager, as the agent's connect says.
  int isMgSysUnavailable(RCMStatus& status) override;
  int isMgSysNonexistent(RCMStatus& status) override;
  // During an update a system object deleted in the real queue manager is defined
  // again from the real one instead.
  unsigned deleteActualResource(CMConfigItem& item, CMRCUpdateSet& set, int audit, CMDefErrorSet* errors) override;
  CMDefError* getRCMDefError(const RCMStatus& status) const override;
  int isResourceMissing(int completionCode, int reason) override;
  int testReturnFilter(const CMAttributeSet* filter) override;
  // CCSID lives in the real queue manager only, but where a cluster-capable level runs on
  // a platform that sets it.
  int existsInActualOnly(const CMAttributeKey& key) const override;
  int useSessionIdForUpdates() const override;
  // The first call of a series adds the monitoring values of the queue manager (request
  // 996) to the actual twin; "no monitoring data" is no error.
  unsigned getActualAttribute(CMAttribute& attribute, const CMAttributeKey& key, _CallSequence sequence,
                              CMSubstitutionText* text) override;
  // The queue manager's monitoring row (RLV.QMANAGER) as attributes 3800-3806 and the
  // monitoring status 3571.
  virtual unsigned getVZMonitorAttributes(CMAttributeSet& attributes);
  // Client requests: start (function 1) and stop (2, with its stop option 2733) through
  // the agent's system commands, after the session's affinity and Modify Actual access;
  // any other function is a take action; without a function the framework's. A success
  // adds a result of code 0 and is audited; a failure adds a result with the agent's
  // codes or the definition error they map to.
  unsigned executeApplicationSpecific(const CMAttributeSet& request, CMDefErrorSet& results) override;
  // 1 for a name of the middleware's own objects: longer than "SYSTEM." and beginning so.
  static int isSystemResource(const char* name);
  // The connect attributes last pushed to the agent.
  CMAttributeSet pushedConnectAttributes() const;

  // ---- The queue manager's default objects ----
  // A name beginning "SYSTEM.DEF" is first sought among the default objects found
  // before (by handle; an entry whose item went or was renamed is dropped); every other
  // name, and a default object not found there, goes to the framework's search, which
  // walks the children. An answer from the list takes no lock.
  CMConfigItem* findResource(const char* name, CMObjectType type, const CMResourceType* types, int count,
                             _LockRequestType kind, _WaitRequestType wait) override;
  using CMManagedSystem::findResource;

  // ---- Update and deletion ----
  // Kinds 2 and 10 run inside one work unit that this call opens unless an update of
  // the queue manager already holds one: committed when the update succeeds, backed out
  // otherwise. Bare framework codes are widened.
  using CMManagedSystem::update;
  unsigned update(CMDefErrorSet& errors, int type, const CMConfigItem* item, CMRCUpdateSet* set,
                  RCMStatus* status, const unsigned* version) override;
  // 1 while such an update runs: validation and the real system's deletions read it.
  int isUpdateInProgress() const { return updateInProgress_.load(); }
  // Refused (0x42183E, the queue manager's name as insert) while the queue manager is in
  // use; nothing is deleted then.
  unsigned deleteFromConfig(int cascade, const unsigned* version, int mode, CMSubstitutionText* text) override;
  // 0 when the name begins with one of the words of the resolved IGNPREFX (words split
  // at ",", ";" and blanks); the resource type plays no part.
  int OKToValidateResource(const char* name, const CMResourceType& type) const;
  int OKToValidateResource2(const CMConfigItem& item) override;

  // ---- Principals, connections and default groups (queue_manager_connections.cpp) ----
  // " Parm:", the arguments formatted by `format` ("None" for an empty one; at most 1023
  // characters) and a newline: the tail of a parameter trace line.
  static std::string traceParameterText(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // "VZ.QMGR.", the host name, "." and the resource name.
  void getSecurityName(std::string& name) const override;
  // Sorts a PRINCIPLE text (principal, kind and flag triples joined by ",") in byte order;
  // an incomplete last triple is lost, and with dropDeleted the triples flagged "D" too.
  // Answers 1.
  static int sortPrinciples(std::string& list, int dropDeleted);
  // After an update of kind 2 or 10: the item's own PRINCIPLE sorted and purged of "D"
  // entries, then stored; the store's answer. Else 1.
  int processPrinciples(int kind, int unused);
  int postUpdate(int kind, CMAttributeSet& changes, CMDefErrorSet& errors) override;
  // AUTH by the authorization rules; PRINCIPLE under a discrepancy view only when the
  // sorted lists differ; CCSID under a discrepancy view only when it is defined.
  int shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute* defined, const CMAttribute* actual,
                                   int kind) override;
  // The resource-name table the partner search reads lives from the first to the last.
  void prepareForConnectionScan() override;
  void doneWithConnectionScan() override;
  // One connection per queue manager that a sender or server channel of this one leads
  // to (below `scope` when given), counting each channel pair; defined beside the
  // channels, whose partner search it uses (vzapp/channels/queue_manager_connection_scan.cpp).
  void getConnections(CMConnectionSet& connections, CMConfigItem* scope) override;
  // Another queue manager: buildConnection; anything else 0x42177A.
  unsigned createConnection(CMConfigItem* other, CMSubstitutionText* text) override;
  // Copies each queue manager's auto-connect prototype into it, in one work unit under
  // the cross-group lock and the session's ownership of both, and gives each new group
  // the symbolic parameters that name the other queue manager. 0x4217BF, nothing made,
  // when a prototype is missing; groupHandle receives the other queue manager's group.
  unsigned buildConnection(CMConfigItem* other, CMConfigHandle* groupHandle);
  // The resource-group prototype PROTOGRP names; null, posted and logged, when none.
  CMConfigItem* getAutoConnectResourceGroup() const;
  // The group of the resource type ("$Queues", "$Channels"...); null for a type without.
  static const char* findDefaultGroupNameForVZResource(const CMResourceType& type);
  // The type's group below the framework's default group (or its group of dynamic
  // resources), made when missing; a type without a group goes to the framework's.
  using CMManagedSystem::findDefaultGroup;
  CMConfigItem* findDefaultGroup(const CMResourceType& type, const char* name) override;
  CMConfigItem* findDefaultGroupForDynamics(const CMResourceType& type, const char* name) override;
  // 1 when the resolved SUPDYNQ is 1.
  int supportsDynamicResources() const;

  // ---- Dependent clusters (queue_manager_clusters.cpp) ----
  // CLUSSIGS holds one value per managed cluster the queue manager is a member of: the
  // cluster's signature in its attribute form. Appends one new CMConfigItemSignature
  // (the caller's) per value, in order.
  void getDependentClusters(CMCollection& signatures) const;
  // Replaces CLUSSIGS by the signatures (CMConfigItemSignature) in list order; the code
  // of the change.
  unsigned setDependentClusters(const CMCollection& signatures);
  // A membership below a managed cluster that starts or stops referring to the queue
  // manager adds or removes that cluster's signature in CLUSSIGS.
  void setInUse(const CMConfigItem* user) override;
  void notInUse(const CMConfigItem* user) override;

  // ---- Regeneration of the cluster-generated items (channels/queue_manager_regeneration.cpp) ----
  // 1 when the items generated for the clusters must be rebuilt: the clusters recorded at
  // the last regeneration are not those of CLUSSIGS, one is gone, or one changed since.
  int isClusterRegenerationRequired() const;
  // Brings the generated items in line with the clusters, under the cross-group lock, in
  // one work unit that a failure backs out. A call made during a run (a nested one on the
  // same thread) answers 0 at once.
  unsigned regenerateClusterObjects();
  // The same; with kLockNoWait nothing is done (0) while another thread holds the
  // cross-group lock.
  unsigned regenerateClusterObjects(_WaitRequestType wait);
  // The objects for the items earlier runs made (the queue manager first), for the items
  // the clusters call for, and the run that creates, updates and deletes items to match.
  void getExistingClusterGeneratedObjects(CMCollection& existing);
  void getRequiredClusterGeneratedObjects(CMCollection& required, const CMCollection& signatures);
  unsigned defineClusterGeneratedObjects(CMCollection& existing, CMCollection& required);
  // New objects (the caller's) for a cluster's resource group (the queue manager's group
  // without one) and for this queue manager's receiver in the cluster.
  VZClusterGeneratedResourceGroup* generateClusterResourceGroup(CMConfigItem* cluster);
  VZClusterAssociatedReceiver* generateClusterReceiver(CMConfigItem* cluster, VZClusterGeneratedObject* parent);
  // Walk callback: appends an object for each product-defined item to the CMCollection.
  static int AddClusterDefinedObjectToSet(CMConfigItem* item, void* list);
  // The children, rebuilt first when the generated items are out of date.
  CMConfigItemSet* getChildren(int expand, const CMConfigItemSignature* signature) override;
  // Memberships of the dependent clusters follow the queue manager to where it was moved.
  unsigned notifyMoved(CMConfigItem* target) const override;
  unsigned virtualObjectChanged(const CMVirtualObject* object) override;
  // A moved cluster: its signature in CLUSSIGS is replaced by the new one.
  void notifyVirtualObjectChanged(CMVirtualObject* object, CMVirtualObject* other) override;

  // ---- Validation and required objects (queue_manager_validation.cpp) ----
  // One standard object the middleware makes with every queue manager: its resource
  // number (application id x 4096 is added) and name.
  struct RequiredObject {
    std::int16_t type;
    const char* name;
  };
  // The framework's checks and the children's, then the queue manager's own: the through
  // queue manager of a remote one, the dead-letter and default transmission queues, the
  // presence of any object and of the standard objects, and the repository settings.
  // Every finding is added; none ends the validation. Null attributes: the item's own
  // resolved values or defaults.
  void validate(CMDefErrorSet& errors, const CMAttributeSet* attributes, CMDefError::_Severity severity) override;
  // The rule book for the application's attributes; the creation attributes only while
  // the queue manager may still be created (never contacted, AUTOCREATE 1).
  void validateAttribute(const CMAttribute& attribute, CMDefErrorSet& errors) override;
  // The framework's answer; with cold platform or level caches the real queue manager is
  // asked (and brought online when it is not), so they are filled before validating.
  int isValidateNecessary(int flag) const override;
  // The standard objects a queue manager of the platform and level holds, in the order
  // missing ones are reported. A level with bit 0x1000 takes the fullest list of its
  // platform alone.
  static std::span<const RequiredObject> requiredObjects(int platform, int level);
  // The clusters the queue manager is a repository for: REPOS and the names of the
  // namelist REPOSNL names. From `attributes` when given.
  using CMVZAttributes::getClustersAssociatedWith;
  void getClustersAssociatedWith(CMVZClusterSet& clusters, const CMAttributeSet* attributes) const;
  // Walk callback: adds the clusters of a cluster-receiver channel to the CMVZClusterSet
  // `clusters`; anything else is passed over. Always 0, so the walk goes on.
  static int GetClusRcvrCluster(CMConfigItem* item, void* clusters);

 protected:
  // Sends changed connect attributes to the agent (the online check's last step).
  void pushConnectAttributes();
  // Remembers the platform a clean validation saw.
  void validateComplete(int ok) override;
  // CLUSSIGS, the dependent clusters' signatures, belongs to this queue manager alone.
  void copyAttribute(CMConfigItem& target, const CMAttribute& attribute) const override;

 private:
  // Puts CLUSSIGS back as it is now should the unit back out: a change that never
  // reached the store must not stay in memory either.
  void restoreDependentClustersOnBackOut(CMItemWorkUnit* unit);
  // The resolved text of an application attribute; empty when it has none. Read whole.
  std::string resolvedApplicationText(short number) const;
  // The name the agent knows a remote queue manager by: REMATCQMA when set, else the
  // resource name.
  std::string agentName() const;
  // The managed system a remote queue manager is reached through: the one given, else
  // the one its through name names; null for a queue manager that is not remote.
  CMManagedSystemItem* throughSystem(CMManagedSystemItem* given) const;

  // A cluster at the last successful regeneration: its item and version then.
  struct DependentCluster {
    CMConfigHandle handle;
    VersionNumber version;
  };
  // Both guarded by regenerationMutex_, held only briefly; runs themselves are serialised
  // by the cross-group lock.
  mutable std::mutex regenerationMutex_;
  std::vector<DependentCluster> dependentClusters_;
  bool regenerating_ = false;

  // A default object found once: its name, handle and types.
  struct CachedDefaultResource {
    std::string name;
    CMConfigHandle handle;
    int objectType = 0;
    int resourceType = 0;
    // Same name and object type, and the resource type among the first `count` of
    // `types` when they are given (none of an empty list).
    bool matches(const char* wanted, const CMObjectType& type, const CMResourceType* types, int count) const;
  };
  // Builds the connect attributes into `attributes`.
  void buildConnectAttributes(CMAttributeSet& attributes) const;
  // The default object the list answers for the search; null when it has none.
  CMConfigItem* findCachedDefault(const char* name, const CMObjectType& type, const CMResourceType* types,
                                  int count);

  std::atomic<int> platform_{0};
  // The platform cached at the last validation that found no error.
  std::atomic<int> validatedPlatform_{0};
  std::atomic<int> level_{-1};  // -1: not read yet
  std::mutex fastModeMutex_;
  int fastModeCount_ = 0;  // guarded by fastModeMutex_
  // The connect attributes the last successful push sent to the agent (guarded by
  // connectMutex_), and 1 while an online check pushes changed ones.
  mutable std::mutex connectMutex_;
  CMAttributeSet connectAttributes_;
  std::atomic<int> pushingConnectAttributes_{0};
  // 1 while an update of kind 2 or 10 holds the work unit it opened.
  std::atomic<int> updateInProgress_{0};
  std::mutex cacheMutex_;
  std::vector<CachedDefaultResource> defaultObjectCache_;  // guarded by cacheMutex_
};

struct CMVZAutoDefineRecord;

// Defined in queue_manager_model.cpp. A queue manager that an agent reports for automatic
// definition is copied from this prototype; the copy hook then names it, gives it its host
// and port, and connects it with the queue managers the prototype lists: every queue
// manager below each managed-system group of AUTOGROUPS (3832) and each queue manager
// named in AUTOQMGRS (3831), both texts of names joined by ",".
class CMQueueManagerModel : public CMManagedSystemModel, public CMVZAttributes {
 public:
  static constexpr short kPartnerGroupsAttribute = 3832;
  static constexpr short kPartnerNamesAttribute = 3831;

  CMQueueManagerModel(const CMConfigHandle& handle, CMConfigItem* parent, CMConfigurationPorts* configuration,
                      const char* attributeText, int applicationId);
  ~CMQueueManagerModel() override;

  CMResourceType getResourceType() const override;
  CMAttributeKey getModelledResourceNameAttributeKey() const override;
  void nameNewObject() override;
  // The prototype base's keys, VALDUP and HOSTNAME, then the queue-manager list.
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  // Keyword and value text of an attribute, as the application shows them.
  void getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value, int valueSize,
                        CMReturnCode* nameId, CMReturnCode* valueId) const override;

  // After a copy into `copied`: with automatic-definition data (a CMVZAutoDefineRecord)
  // the automatic connections, else nothing (0).
  unsigned copyPostProcessor(CMConfigItem* copied, CMCollection* results, void* context) const override;
  // Names the new queue manager, sets its host and port, stores it and connects it with
  // each partner once per time it was found (a group holding a queue manager twice
  // connects twice; a named one already found is not added again; never with itself).
  // A group or name not found is posted (6081 / 6080) and logged, and the rest goes on.
  // The handle of each partner's new connection group goes into `results`. With an
  // active session, the new queue manager is owned for the work: a refusal stops it
  // before anything is changed and is answered; otherwise 0.
  unsigned buildAutoCreateConnections(CMConfigItem* copied, CMCollection* results,
                                      const CMVZAutoDefineRecord& record) const;
  // Walk callback: appends a new handle of `item` to the CMCollection `list`; 0 to go on.
  static int AddManagedSystemHandleToCollection(CMConfigItem* item, void* list);
};
