#pragma once
// CMSelectionGroup: a transient item (object type 32) that names other items, its
// members, so that one operation reaches all of them: attribute 16 lists the members'
// handles (16 hexadecimal digits each, joined by ","), the optional attribute 18 their
// expected version numbers in the same order. It offers the group-wide checks (versions,
// applications, authorization), the common parent, the members' locks and the ownership
// of each member for a session (CMSelectionGroupPort), the member walk, and the update
// and validation of every member; in background mode those make a background scheduled
// update over the members instead.
// Made by its user with a temporary handle and deleted by it (CMTemporarySelectionGroup
// below does both for one request); never stored, audited or named in the name service,
// and its destructor takes it out of the configuration.
// `mutex_` guards the parsed lists, their use counts, the valid flag and the names the
// background mode keeps, so the worker threads of the group's user may share them;
// members are locked with their own locks. An update's worker threads all end before
// the update returns.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/mutex.h"
#include "foundation/return_code.h"
#include "objectmodel/config_item.h"
#include "objectmodel/selection_group_port.h"

class CMGetActualResourceRequest;
class CMScheduledUpdate;

class CMSelectionGroup : public CMConfigItem, public CMSelectionGroupPort {
 public:
  // The scheduled-update type code of a validation.
  static constexpr int kValidateType = 4;
  using MemberFunction = int (*)(CMConfigItem* member, void* data);
  // Answers true to stop the walk after this member.
  using MemberVisit = std::function<bool(CMConfigItem& member)>;

  // `attributeText` is the text form of the group's attributes (null for a new group);
  // the configuration is reached as by every item, `configuration` is not kept.
  CMSelectionGroup(const CMConfigHandle& handle, const char* attributeText, CMConfigurationPorts* configuration);
  ~CMSelectionGroup() override;

  CMSelectionGroupPort* asSelectionGroup() override { return this; }

  // Each member's version against the listed one (attribute 18): 0 without a version
  // list; 6031 (bare) when the member list cannot be read; 6032 when the lists differ in
  // length (no member is checked); 6003 at the first member whose version is not the
  // listed one: its name is appended to the text, a definition error added to the set,
  // a background error posted. Members no longer found are passed over.
  unsigned validateVersionNumbers(CMDefErrorSet* errors, CMSubstitutionText* text);

  // Each member's okToUse / doneWith. Nothing is locked while the group has no
  // attributes or its members cannot be listed (0 then). A refusal is answered and the
  // members locked before it are given back.
  int okToUseMembers(_LockRequestType kind, _WaitRequestType wait);
  void doneWithMembers(_LockRequestType kind);
  // The same with each member's okToUseParents / doneWithParents (the member and its
  // ancestors).
  int okToUseMemberParents(_LockRequestType kind, _WaitRequestType wait) override;
  void doneWithMemberParents(_LockRequestType kind) override;

  unsigned acquireOwnershipOfEach(CMSessionItem& session, _ObjectOwnershipType type,
                                  CMAuthorizationRequest::_TypeOfAccessRequired access, CMDefErrorSet* errors,
                                  CMSubstitutionText* text) override;
  unsigned releaseOwnershipOfEach(CMSessionItem& session, _ObjectOwnershipType type) override;

  // The member walk: every member is resolved first, then `visit` is called for each in
  // member order until it answers true. The walk's own status is answered widened: 0 when
  // the members were walked (whatever `visit` decided), 6009 without a configuration, 6022
  // without a readable list, 6023 for an empty list, 6030 when a member is no longer
  // found (each missing handle is logged; no member is visited then). What the visits
  // find goes back through what `visit` captures.
  unsigned walkMembers(const MemberVisit& visit);

  // Background mode: update, validation and deletions make a background scheduled
  // update over the members instead of acting on them.
  void setBackgroundMode(int mode);
  int isBackgroundMode() const { return backgroundMode_; }
  // The name of the last background scheduled update the group made; empty before.
  std::string getScheduledActionName() const;

  // ---- Deletion, replication, copying and moving of the members (selection_group_copy.cpp) ----
  // Each checks the access and takes the active session's ownership of what it changes
  // before it changes anything, and gives back what it took on every path. A walk that
  // cannot list the members answers its code (never success for nothing done).
  //
  // The members' actual objects are deleted one after the other until one fails (its
  // code, widened); in background mode a scheduled update of type 6 is made instead.
  unsigned deleteActual(CMDefErrorSet* errors, CMRCUpdateSet* set) override;
  // The actual objects, then the definitions. An actual object that is not there (6073)
  // does not stop the definitions' deletion. Background mode: a scheduled update of type 7.
  unsigned deleteDefinedAndActual(CMDefErrorSet* errors, CMRCUpdateSet* set);
  // The members' definitions in one work unit under the "Cross Group Lock": the first
  // failure backs every deletion out. 6098 with member 0's name when the members' parent
  // refuses the change. `mode` and `version` are not passed on; `reason` is. Background
  // mode: a scheduled update of type 5.
  unsigned deleteFromConfig(int mode, const unsigned* version, int reason, CMSubstitutionText* text) override;
  // Each member replicated `count` times under the members' common parent, in one work
  // unit; the new copies' handles (CMConfigHandle) are appended to `results`. 6767 (bare)
  // without a common parent, 6022 (bare) without a readable member list.
  unsigned replicate(CMCollection& results, int count, char* text, const unsigned* version) override;
  // Copies (copy type 7: moves) every member below `target`; one CMCopyGroupResult per
  // member in `results` (the caller owns them). After the first failed copy the rest get
  // 6051; the copies made are kept, and a move deletes their sources, backing the whole
  // move out when a deletion fails. `targetVersion`, when given, must be the target's.
  void copyInto(CMConfigItem& target, CMCollection& results, const unsigned* targetVersion, int copyType);

 protected:
  using CMConfigItem::deleteActual;
  // One result with `code` (and a copy of `text`) for every member from index `first` on.
  void setCopyResultInEach(CMCollection& results, const CMReturnCode& code, int first,
                           const CMSubstitutionText* text);

 private:
  // A session's ownership of an item or of each member, given back when the scope ends
  // unless released before (selection_group_copy.cpp).
  class Ownership;
  // What a deletion checks and takes for the active session (none: nothing) before it
  // changes anything: full access to the members, with `askParent` the right to change
  // their common parent (6098 with member 0's name when refused), then each member owned
  // exclusively, into `owned`.
  unsigned ownForDeletion(Ownership& owned, bool askParent, CMSubstitutionText* text);
  // deleteActual and deleteDefinedAndActual: in a recovery scope named `scope`, the
  // members owned for the deletion, then in background mode a scheduled action of
  // `backgroundType`, else `deletion`.
  unsigned deleteOwnedMembers(const char* scope, int backgroundType, const std::function<unsigned()>& deletion);

 public:
  // ---- Slots of the item interface ----
 protected:
  int lockRequired() const override { return 1; }

 public:
  int expandChildrenWhenCreated() const override { return 0; }
  // The one parent shared by every member that has a parent; null when the members'
  // parents differ, none has one, or the members cannot be listed.
  CMConfigItem* getParent() const override;
  int getNumPossibleAttributes() const override { return 1; }
  void getPossibleAttibutes(int* keys) const override;
  int isLeaf() const override { return 1; }
  // Never stored.
  int updateDataBase(int) override { return 1; }
  int isDeferDelete() const override { return 0; }
  // 0 while access checking is off; otherwise each member whose level reaches the
  // granularity is asked, and the first refusal ends the walk unless the refusals are
  // collected (the last refusal is answered then).
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int recurse,
                                CMCollection* refusals, CMAuthorizationRequest::_Granularity granularity,
                                int auditDenial, CMSubstitutionText* text) override;
  // Each member's stopUsingPrototype until one refuses (its code, widened); a walk that
  // reached no member answers its own code.
  unsigned stopUsingPrototype() override;
  // Each member's executeApplicationSpecific; the last failure is answered, a walk that
  // reached no member with its own code.
  unsigned executeApplicationSpecific(const CMAttributeSet& input, CMDefErrorSet& errors) override;
  // The update type applied to every member: authorization,
  // ownership of each member for the active session, the version check, validation
  // first for the types that change actual resources (when the configuration
  // auto-validates), then one worker thread per managed system, one batched fetch of
  // the actual resources of resource members, or each member's update in turn. Errors of
  // single members land in `errors`; the answer is one code for the group, the first
  // failure of parallel members. In background mode only the scheduled update is made.
  unsigned update(CMDefErrorSet& errors, int type, const CMConfigItem* actual, CMRCUpdateSet* set, RCMStatus* status,
                  const unsigned* flags) override;
  // Each member's validation into `errors`; in background mode the scheduled update.
  void validate(CMDefErrorSet& errors, const CMAttributeSet* attributes, CMDefError::_Severity severity) override;
  int shouldBeAudited() const override { return 0; }
  unsigned registerWithNameServer(const char*) const override { return 0; }
  unsigned removeFromNameServer() const override { return 0; }

  // ---- A scheduled update's run over the members ----
  // Runs the update's action on every member, earliest window first (members without a
  // window first of all, equal starts in member order), waiting for each window to open
  // in steps of at most kWindowWaitSeconds so that a quiesce or a disabled update is
  // seen; managed systems and their groups run on a thread each. Every member gets one
  // result at the update (a member that throws has failed). 1 when every member ran
  // without failure; 0 otherwise, also when the members cannot be listed or there are
  // none. With `stopOnFailure` no member starts after a failure. `localTime`: the window
  // is on each member's own clock.
  int executeScheduledUpdate(CMScheduledUpdateItem* update, CMTime& start, CMTime& end, int localTime,
                             int stopOnFailure, CMSchedUpdateErrorSet* errors, int type) override;
  static constexpr int kWindowWaitSeconds = 10;
  // How a run waits for a window (null restores real sleeping); the one it replaced.
  using WindowSleeper = std::function<void(std::chrono::milliseconds)>;
  static WindowSleeper setWindowSleeper(WindowSleeper sleeper);

 protected:
  // One use of the member list (attribute 16): 1 when it is available. The list is read
  // at the outermost use and shared by nested ones; once attribute 16 was found missing
  // the group never reads it again.
  int createHandleSet();
  void destroyHandleSet();
  // The member at the 0-based index; null when it is not found or the list is not
  // available.
  CMConfigItem* getMember(int index);
  // Resolves every member first, then calls the function for each in order until one
  // answers non-zero. 6009 (bare) without a configuration, 6022 (bare) without a
  // readable list, 6023 (bare) for an empty list, 6030 when a member is no longer
  // found (the function is called for none then, and each missing handle is logged).
  unsigned forEachMember(MemberFunction function, void* data);
  // The member handles joined by ","; empty without a readable list.
  std::string getExtHandleList();
  // One use of the version list (attribute 18): 1 when the attribute is there.
  int createVersionSet();
  void destroyVersionSet();
  // 6077 when members belong to two different applications (application 0 aside).
  unsigned validateApplicationIds(CMSubstitutionText* text);
  // A background scheduled update of the type code over the members (enabled, expiring
  // after a day, locking its objects, saving its results); its name is kept. 0, or the
  // code of its creation. `created` (may be null) receives it.
  unsigned createScheduledAction(CMScheduledUpdate** created, int type);
  // The batched way for resource members: the managed system of member 0 fetches the
  // actual resources of every element, then each defined item is updated with its own.
  unsigned forEachMemberUpdate(CMGetActualResourceRequest& request, int type, CMRCUpdateSet* set,
                               CMDefErrorSet& errors);

  // ---- Deletion, replication and copy of the members (selection_group_copy.cpp) ----

  // ---- Scheduled run over the members (selection_group_schedule.cpp) ----
  // (executeScheduledUpdate and its window sleeper: public, after the item slots)

 private:
  class MemberListUse;
  class VersionListUse;

  class UpdateEnd;

  unsigned updateMembers(CMDefErrorSet& errors, int type, CMRCUpdateSet* set, UpdateEnd& end);
  unsigned updateManagedSystems(CMDefErrorSet& errors, int type, CMRCUpdateSet* set);
  unsigned updateResources(CMDefErrorSet& errors, int type, CMRCUpdateSet* set);
  // 6016 when a member needing validation has errors (each such member gets 6113).
  unsigned validateMembersFirst(CMDefErrorSet& errors);
  void addGroupError(CMDefErrorSet& errors, unsigned code);

  int lockEachMember(bool withParents, _LockRequestType kind, _WaitRequestType wait);
  void unlockEachMember(bool withParents, _LockRequestType kind);

  std::unique_ptr<std::vector<CMConfigHandle>> memberHandles_;
  int memberHandlesUseCount_ = 0;
  int versionNumbersUseCount_ = 0;
  mutable CMMutex mutex_;
  std::unique_ptr<std::vector<int>> versionNumbers_;
  int memberListValid_ = 1;
  int backgroundMode_ = 0;
  std::string scheduledActionName_;
  std::string saveFileName_;
  std::string backupFileName_;
};

// A selection group made for one request and deleted with this object, on every path:
// built through the configuration (no parent, a temporary handle), given the member list
// (external handles joined by ",") and, when given, the version list. Tables and the
// scheduled run make their groups only through it.
class CMTemporarySelectionGroup {
 public:
  // A null `members` leaves the member list out (every walk then answers 6022).
  CMTemporarySelectionGroup(CMConfigurationPorts& configuration, const char* members,
                            const char* versions = nullptr);
  ~CMTemporarySelectionGroup();
  CMTemporarySelectionGroup(const CMTemporarySelectionGroup&) = delete;
  CMTemporarySelectionGroup& operator=(const CMTemporarySelectionGroup&) = delete;

  // Null when the group could not be made; code() says why then.
  CMSelectionGroup* get() const { return group_.get(); }
  CMSelectionGroup* operator->() const { return group_.get(); }
  explicit operator bool() const { return group_ != nullptr; }
  // The code the configuration left when the group could not be made or given its lists
  // (out of storage when it left none); 0 for a made group.
  const CMReturnCode& code() const { return code_; }

 private:
  std::unique_ptr<CMSelectionGroup> group_;
  CMReturnCode code_;
};
