#pragma once
// CMManagedSystem: the configured resource that stands for a whole managed system
// (object type 2), reached through a configuration agent either directly or through
// another managed system (its thru system). It is the parent of the system's groups and
// resources and the base of every application's system class and of the managed-system
// prototype (agents/managed_system_model.h).
//
// What it does here: its names (host-qualified unless UNIQSYS says otherwise), the
// agent origin node name (host name cut so that the application's agent-name suffix
// fits in 32 characters, or the thru system's), finding or creating its configuration
// agent, the online test (a CONNECTION query whose success is trusted for 300 seconds of
// the item clock), bringing the system online through CONNECT, START and DEFINE system
// commands, system commands with merged attribute sets, the holder-counted caches of its
// names (fast mode), the update-actual lock, and its contraction (use counts since the
// last pass, never while a session owns it). The actual resources and actions go
// through a CMAgentExchange that the agent layer attaches.
//
// Ownership: as every item; the exchange and the kept agent are not owned. Locking: its
// own item lock "ManagedSystem" (level 3) guards it and the resources below it; the
// update-actual lock is taken before the item lock; the cache mutex guards only the
// holder counts and the saved values, never while a value is computed or a lock is
// asked for. Safe from several threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/lock.h"
#include "objectmodel/cached_resource.h"
#include "objectmodel/managed_system_item.h"

class CM_Log;
class CM_SQL_Request;
class CMAgentExchange;
class CMConfigAgent;
class CMGetActualResourceRequest;

class CMManagedSystem : public CMManagedSystemItem {
 public:
  // System command types (CMDTYPE of the SYSCOMMAND statement).
  enum _SysCommand { kDefine = 1, kConnect = 2, kStart = 3, kStop = 4, kDelete = 5 };
  // Seconds of the item clock for which a successful online test is trusted.
  static constexpr std::uint32_t kOnlineTrustSeconds = 300;
  // Longest agent origin node name: host name plus the application's agent suffix.
  static constexpr int kOriginNodeLength = 32;

  CMManagedSystem(const CMConfigHandle& handle, CMConfigItem* parent,
                  CMConfigurationPorts* configuration, const char* attributeText,
                  int applicationId);
  // A system (or, with object type 10, a prototype) based on `basedOn`.
  CMManagedSystem(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* basedOn,
                  const char* attributeText, CMObjectType type, CMConfigurationPorts* configuration,
                  int applicationId, int modelInherited);
  ~CMManagedSystem() override;

  // Attaches the agent exchange (not owned; null detaches).
  void setAgentExchange(CMAgentExchange* exchange) { exchange_.store(exchange); }

  using CMConfigResource::performActionOnActual;
  // Runs or queues an action on the item's actual resource.
  unsigned performActionOnActual(const CMConfigItem& item, CMDefErrorSet& errors, int action,
                                 const CMAttributeSet& input, CMAttributeSet& output,
                                 CMRCActionSet* set) override;
  // setResourceNameSaveMode (1) and saveRCAOriginNode (1); resetFastMode gives both
  // back. Overrides call these.
  void setFastMode() override;
  void resetFastMode() override;
  // 1 while some holder keeps the saved origin node.
  int isFastMode() const;
  // Reached through another system: attribute 88 of its own; otherwise the agent's
  // alternate host name. Empty when none.
  void getAltHostName(char* buffer, int size) const override;

  // ---- The agent ----
  // The agent of the origin node, found or created and kept; with `checkOnline` an
  // agent that is not online makes the configuration rescan its agents. Null without an
  // origin node name or a configuration.
  CMConfigAgent* findConfigAgent(int checkOnline);
  CMConfigAgent* findConfigAgent(int checkOnline) const;
  CMConfigAgentItem* findConfigAgentItem(int checkOnline) override;
  // The agent's isOnline; 6115 without an agent.
  virtual RCMStatus isRCAOnline();
  // The agent's thru node when the agent is online, else empty: the node every
  // statement of the system is routed through.
  std::string getThruNodeName() override;
  // Marks the agent offline (bringOnline (state)) when there is one.
  void markConfigAgentOffline(int state) override;
  // Platform type: a system reached through another keeps it in attribute 19, any
  // other asks its agent. setPlatformType stores it (and attribute 19 when that differs).
  int getPlatformType();
  virtual void setPlatformType(int type);

  // ---- Names ----
  // HOSTNAME resolved; empty when absent.
  virtual int getHostNameLength() const;
  virtual void getHostName(char* buffer, int size) const;
  // The managed system this one is reached through; empty: attached directly.
  virtual void getThruMgSysName(char* buffer, int size) const;
  // The thru system of that name (null: getThruMgSysName); null when the name is empty
  // or no such system of this application exists.
  CMManagedSystem* getThruMgSys(const char* name);
  // 1 (with message 18 and background error 6061) when this system is itself reached
  // through another: a system may be reached through one directly attached system only.
  int isCircularMgSys();

  // ---- Online test and system commands ----
  RCMStatus isMgSysOnline() override;
  RCMStatus bringMgSysOnline(int allowCreate) override;
  // One SYSCOMMAND of that type with the merged attributes of the type.
  virtual RCMStatus sendSysCommand(int commandType);
  // The SYSCOMMAND request with markers 0 to 3 set, or null with the reason in status.
  virtual CM_SQL_Request* setupSysCommand(RCMStatus& status);
  // Sets CMDTYPE, runs the statement and reads RC and REASON.
  virtual RCMStatus submitRCASQL(CM_SQL_Request* request, int commandType, const CM_Log* log);
  // The pooled SYSCOMMAND request for the system's thru node; null without one.
  CM_SQL_Request* getRCA_SQLRequest();
  // Hooks an application's system class overrides: whether a failed connect means the
  // system is not running or does not exist, whether it may be started or created, and
  // the attributes the agent needs for each command.
  virtual int canBeStarted(RCMStatus& status);
  virtual int canBeCreated(RCMStatus& status);
  virtual int isMgSysUnavailable(RCMStatus& status);
  virtual int isMgSysNonexistent(RCMStatus& status);
  virtual void getCreateAttribute(CMAttributeSet& attributes);
  virtual void getConnectAttribute(CMAttributeSet& attributes);
  virtual void getStartAttribute(CMAttributeSet& attributes);
  // Receives the system version the online test reads.
  virtual void setLevel(int level);
  virtual int isLevelKnown() const { return 0; }
  // 1 when WUDIDFQM, resolved or defaulted, is 2.
  int useSessionIdForUpdates() const override;
  virtual int allowDuplicateResourceNames() const { return 0; }
  // Whether the last online test succeeded (cleared when a test starts).
  int isOnlineFlagSet() const { return online_.load(); }

  // ---- Holder-counted caches ----
  // Acquire with `create`: 1 while held (counting one more holder), 0 when nothing is
  // held (the count is 0 and create is 0, or the system has no resource name).
  virtual int setResourceNameSaveMode(int create);
  virtual void releaseResourceNameSaveMode();
  virtual int saveRCAOriginNode(int create);
  virtual void deleteRCAOriginNode();

  // ---- Update, validation and actions (agents/managed_system_update.cpp) ----
  // Compares the system with the real one or makes one side equal to the other, by
  // update type: 1 and 9 the definitions from the actual resources (in a work unit),
  // 2 and 10 the real system from the definitions (one update set sent at the end, only
  // when everything went well), 3 reports the discrepancies, 8 defines what is new in
  // the real system, 21 to 24 compare with `item`. Defined and actual resources are
  // matched by name and resource type. Access, ownership and the agent are taken and
  // given back on every path. 0 or a widened code.
  using CMConfigResource::update;
  unsigned update(CMDefErrorSet& errors, int type, const CMConfigItem* item, CMRCUpdateSet* set,
                  RCMStatus* status, const unsigned* version) override;
  // Defines the resource of that name and type from the real system in its default
  // group (audited) and fills it from the actual resource; 6009 and 6011 bare, other
  // codes widened.
  unsigned createResourceFromActual(CMDefErrorSet& errors, const char* name, CMResourceType& type,
                                    const unsigned* version, CMSubstitutionText* text) override;
  // Turns an actual item into a stored definition in the default group (for dynamic
  // resources the dynamic one); `created` is the new item. 0 or a widened code.
  virtual unsigned createDefinedFromActual(const CMConfigItem& actual, CMDefErrorSet& errors,
                                           CMConfigItem*& created);
  // Deletes the real system through its agent (DELETE system command), audited.
  unsigned deleteActual(CMDefErrorSet* errors, CMRCUpdateSet* set) override;
  using CMManagedSystemItem::deleteActual;
  // Validates the system and, unless VALDUP is 2, that no two of its resources share a
  // name.
  void validate(CMDefErrorSet& errors, const CMAttributeSet* attributes,
                CMDefError::_Severity severity) override;
  // One error 0x42189C for each resource that shares its name with another of the
  // system; nothing when the application allows duplicate names.
  virtual void checkDuplicateResourceNames(CMDefErrorSet& errors);

 private:
  // The matching of an update of that type: fetches the actual resources and walks the
  // defined ones below the system; `created` counts the definitions made.
  unsigned matchResources(CMDefErrorSet& errors, int type, CMRCUpdateSet* set, int& created);

 public:

  // ---- Use counts ----
  int getUseCount() const { return useCount_.load(); }
  int getSavedUseCount() const { return savedUseCount_.load(); }

  // ---- Actual resources, the resource name table and default groups ----
  // (agents/managed_system_resources.cpp)
  //
  // Fills the batch from the agent: every element whose item can exist in the actual
  // system becomes one request attribute (key 80: pattern, type, correlation id =
  // position + 1, the item's actual qualifier when it has one); the attributes are posted
  // in GETRESOURCE rows (REQTYPE 1) each kept just under the longest ATTRBLOB the post
  // takes, all under one new unit-of-work id. A post answered with RC 444 brings the
  // system online (allowCreate passed on) and is posted again, at most
  // kMaxOnlineReposts times. Then the replies are polled (REQTYPE 3): pieces of one
  // resource (RC 0) are joined until LAST is 1 and become one actual item (made by the
  // application, object type of the element's item or 4) handed to the element of the
  // row's CORRID; 222 waits a second (the configuration's waiter) and polls again, 223
  // polls again at once (after kMaxImmediatePolls such passes it counts as a wait), 224
  // and 445 end the answer; each data row restores the "ZEB_AGENT_RETRY" budget.
  // Elements that cannot exist get status 6124 and their name as text; element errors
  // land in the element (6057 RC REASON, or 6124 when the resource is missing); the
  // overall status says why the exchange as a whole failed (6009, 6063, the online
  // test's status, 6055, 6056, 6058, 6068, 6069 ends as 6058, 6163). With an agent
  // exchange attached (tests' stand-in) the exchange answers instead.
  void getAllResources(CMGetActualResourceRequest& request, RCMStatus& status, int allowCreate,
                       CMSubstitutionText* text) override;
  // Every actual resource of every resource type the application lists
  // (getNumResourceTypes / getResourceTypes), as entries in `actual` (the caller owns
  // the entries and the items inside them: CMCachedResourceSet::clearAndDestroyItems).
  void getAllResources(CMCachedResourceSet& actual, RCMStatus& status, int allowCreate);
  // The resource types whose actual resources a whole-system fetch asks for; none in the
  // framework's own system. Application systems override them.
  virtual int getNumResourceTypes() const { return 0; }
  virtual void getResourceTypes(int* types, int count) const;
  // Posts one GETRESOURCE row with the markers set: 1 when the agent accepted it, else 0
  // with the reason in status (and text).
  int sendGetResourceRequest(CM_SQL_Request& request, RCMStatus& status, int allowCreate,
                             CMSubstitutionText* text);
  // How often a post answered with RC 444 is posted again after bringing the system
  // online; how many polls answered 223 run back to back before one counts as a wait.
  static constexpr int kMaxOnlineReposts = 3;
  static constexpr int kMaxImmediatePolls = 100;

  // The resource name table: a CMCachedResourceSet of the resources (object type 4) below
  // the system whose name is not empty, holder-counted. buildResourceTable (1, type or
  // null, depth) builds it when nobody holds it and counts one more holder: 1 while
  // held; with create 0 it only counts a holder when the table exists (0 otherwise).
  // destroyResourceTable gives up one hold and frees the table with the last.
  int buildResourceTable(int create, const CMResourceType* type, int depth);
  void destroyResourceTable();
  // While the caller holds the table: the entry `key` is equal to (null when none), and
  // an entry for an item added since (a resource created while the table is held).
  // Both take the table's own mutex; neither is to be called without a hold.
  CMCachedResource* findInResourceTable(const CMCachedResource& key) const;
  void insertIntoResourceTable(CMConfigItem& item);
  // Calls `visit` with each entry of the held table and the table itself, under the
  // table's mutex (the duplicate-name check looks each entry up in the table with
  // table.findAll); `visit` must not call the other table functions. Nothing when the
  // table is not built.
  void forEachInResourceTable(
      const std::function<void(CMCachedResource& entry, const CMCachedResourceSet& table)>& visit) const;
  // Object type 4 with a held table: the table answers (the entry's item); otherwise,
  // and for other object types, the item's own search.
  CMConfigItem* findResource(const char* name, CMObjectType type, const CMResourceType* types, int count,
                             _LockRequestType kind, _WaitRequestType wait) override;
  CMConfigItem* findResource(const char* name, const char* hostName, CMObjectType type,
                             const CMResourceType* types, int count, _LockRequestType kind,
                             _WaitRequestType wait) override;

  // The default group (object type 3) directly below the owner for a resource of that
  // name: "$Default_Group" (or "$Dynamic_Resources" for resources the application calls
  // dynamic) below the system, extended by "." and the resource name up to its first
  // "." when "SEPARATE_RG_BY_PREFIX" is "Y"; a group holding "LIMIT_RG_SIZE" children
  // or more is passed over for the same name with ".0001", ".0002"... (the name cut to
  // 43 characters first; beyond .9999 none). A group that does not exist is created
  // and stored when the active session may create it. Null when none can be had.
  virtual CMConfigItem* findDefaultGroup(const CMResourceType& type, const char* resourceName);
  virtual CMConfigItem* findDefaultGroupForDynamics(const CMResourceType& type, const char* resourceName);
  CMConfigItem* findDefaultGroup(const char* groupName, CMConfigItem& owner, const char* resourceName);

 private:
  // The fetch's own steps (agents/managed_system_resources.cpp).
  struct ResourceFetch;
  void pollResources(ResourceFetch& fetch, CM_SQL_Request& poll, CMGetActualResourceRequest& request,
                     RCMStatus& status, CMSubstitutionText* text);
  mutable std::mutex resourceTableMutex_;
  std::unique_ptr<CMCachedResourceSet> resourceTable_;  // guarded by resourceTableMutex_
  int resourceTableHolders_ = 0;                         // guarded by resourceTableMutex_

 public:

  // ---- Slots of the item and resource interfaces ----
 protected:
  int lockRequired() const override;

 public:
  CMAttributeKey getNameAttributeKey() const override;
  int expandChildrenWhenCreated() const override;
  int getNameLength() const override;
  void getName(char* buffer, int size) const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  // The host name is taken as well: an export writes it beside the possible attributes.
  int shouldBeImported(const CMAttributeKey& key, CMReturnCode& rc, CMSubstitutionText& text) const override;
  unsigned resetExists() override;
  unsigned copyItem(CMConfigItem& target, int mode, CMSubstitutionText* text, int flag) override;
  int isLeaf() const override;
  void getDefaultAttribute(CMAttribute& attribute) const override;
  void buildRCAOriginNodeName(char* buffer, int size) override;
  int getRCAMgSysNameLength() const override;
  void getRCAMgSysName(char* buffer, int size) const override;
  unsigned deleteActualResource(CMConfigItem& item, CMRCUpdateSet& set, int audit,
                                CMDefErrorSet* errors) override;
  unsigned deleteActualResourceByName(const char* name, CMResourceType& type, CMRCUpdateSet* set,
                                      int audit, CMDefErrorSet* errors, CMSubstitutionText* text,
                                      const char* qualifier, const CMConfigHandle& handle) override;
  int okToUse(_LockRequestType kind, _WaitRequestType wait) const override;
  int contract(int force) override;
  int isExpandable() const override;
  int getNumberChildren() override;
  int getSavedResourceNameLength() const override;
  void getSavedResourceName(char* buffer, int size) const override;
  int getLocalTime(CMTime& time) override;
  CMAuthorizationRequest::_Granularity getConfigAuthLevel() const override;
  int supportsDuplicateDescendantNames(const CMObjectType& type,
                                       const CMResourceType& resourceType) const override;
  _CopyAsChildType getCopyAsChildType(const CMObjectType& type, const CMResourceType& resourceType,
                                      int mode, const CMConfigItem* source) const override;
  unsigned prepareForSearch() override;
  int doneWithSearch() override;
  std::string getNameServerQualifierName() const override;
  unsigned registerWithNameServer(const char* oldName) const override;
  int freeAttributeStorage(const CMTime& now, int idleSeconds) override;
  int okToUpdateActual(_LockRequestType kind, _WaitRequestType wait) override;
  void doneUpdatingActual(_LockRequestType kind) override;
  unsigned okToAccessAgent(CMSubstitutionText* text) override;
  void doneAccessingAgent() override;

 private:
  // The name of `getName` read for messages.
  std::string systemName() const;
  // HOSTNAME cut to leave room for the suffix, then the suffix; empty without a host.
  std::string directOriginNodeName(const std::string& suffix) const;
  // An attribute's value as the item resolves it (defaults included); empty when absent.
  std::string resolvedText(short key) const;
  // Posts a background error of the code (widened when bare) about this system.
  void postError(unsigned code, int returnCode = 0, int reason = 0);
  // Sets PRIORCONT to the value (stored through the item's change group).
  void setPriorContact(int value);
  // The text form of the set for ATTRBLOB; empty for an empty set.
  static std::string blobOf(const CMAttributeSet& attributes);

  // A holder-counted saved text: kept while some holder has it, computed by the first.
  struct HeldText {
    std::string value;
    int holders = 0;
    // As acquire of the caches: 1 counting one more holder, 0 holding nothing.
    int acquire(std::mutex& mutex, int create, const std::function<std::string()>& compute);
    // One holder less; true when it was the last and the value is gone.
    bool release(std::mutex& mutex);
  };

  std::atomic<CMAgentExchange*> exchange_{nullptr};
  std::atomic<int> platformType_{0};
  std::atomic<int> online_{0};
  std::atomic<std::uint32_t> lastOnlineTest_{0};
  mutable std::atomic<int> useCount_{0};
  std::atomic<int> savedUseCount_{0};
  mutable std::mutex cacheMutex_;
  HeldText savedOriginNode_;    // guarded by cacheMutex_
  HeldText savedResourceName_;  // guarded by cacheMutex_
  std::atomic<CMConfigAgent*> configAgent_{nullptr};
  CMLock updateActualLock_;
  std::atomic<int> searchPin_{0};
};
