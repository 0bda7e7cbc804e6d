#pragma once
// CMManagedSystemGroup: the item (object type 1, shown to clients as a "Configured System
// Group") whose children are managed systems and virtual objects. It carries a name, a
// description and the authorization checking level (attribute 150); its work is to
// spread operations over its systems: an update of every child and discovery through
// every online configuration agent, each on pooled worker threads that the caller waits
// for, validation and contraction of its children, the latest local time of its systems
// and its part of a scheduled update.
//
// Failures of the worker threads reach the caller as definition errors in the shared
// error set (an exception on a thread counts as a failure: a background error and an
// error for its item), and the update answers the first child failure.
//
// Ownership: as every item, the configuration's. Locking: its own item lock
// "SystemGroup" (level 1), held shared while threads are started and released before
// they are waited for; the threads take the locks of their own items. Lock order: the
// cross-group lock, then this lock, then the systems'. The cached checking level is
// atomic. Safe from several threads.

#include <atomic>

#include "objectmodel/config_item.h"

class CMManagedSystemGroup : public CMConfigItem {
 public:
  static constexpr int kObjectType = 1;
  // Attributes: the name, the description and the authorization checking level.
  static constexpr short kName = 2;
  static constexpr short kDescription = 13;
  static constexpr short kAuthorizationLevel = 150;
  static constexpr int kDefaultAuthorizationLevel = 3;
  static constexpr const char* kNewName = "NEW_CONFIGURED_SYSTEM_GROUP";

  CMManagedSystemGroup(const CMConfigHandle& handle, CMConfigItem* parent, const char* attributeText,
                       CMConfigurationPorts* configuration);
  CMManagedSystemGroup(const CMManagedSystemGroup& other);
  CMManagedSystemGroup& operator=(const CMManagedSystemGroup&) = delete;
  ~CMManagedSystemGroup() override = default;

  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(kName, 0); }
  int canPassSymParmsToChild() const override { return 0; }
  int getNumPossibleAttributes() const override { return 3; }
  void getPossibleAttibutes(int* keys) const override;
  // Changing the checking level needs Full access to the group.
  unsigned setAttribute(const CMAttribute& attribute, int last, int validate, CMSubstitutionText* text) override;
  void getDefaultAttribute(CMAttribute& attribute) const override;

  // Discovery through every online agent (one thread per agent) into this group: the
  // number of systems the agents made. `rc` (may be null) receives the group's own code
  // (ownership refused, or 6003 when `expectedVersion` is stale).
  long discoverManagedSystems(CMDefErrorSet& errors, CMReturnCode* rc, const unsigned* expectedVersion,
                              CMDiscoveredSystemTable* table) override;
  // Updates every child whose affinity fits the session, on as many worker threads as
  // the thread manager runs at once, under the group's exclusive (types 1, 8, 9) or
  // shared ownership: 0, the group's own refusal, or the first failure of a child.
  unsigned update(CMDefErrorSet& errors, int type, const CMConfigItem* actual, CMRCUpdateSet* set,
                  RCMStatus* status, const unsigned* expectedVersion) override;
  void validate(CMDefErrorSet& errors, const CMAttributeSet* attributes, CMDefError::_Severity severity) override;
  // 1 when any child present contracted.
  int contract(int flag) override;
  // The connections among its systems, under the cross-group lock and its own (both
  // shared): each child system the session may see prepares its scan before the walk
  // and is told it is done afterwards, also when the walk throws.
  void getConnections(CMConnectionSet& connections, CMConfigItem* item) override;
  // The latest local time of its managed systems: 1 with `time` set, or 0 (time kept)
  // when a system could not tell its time or none did.
  int getLocalTime(CMTime& time) override;
  // Update types 1, 2, 3, 8, 9 and 10 run on a selection group of the children; others
  // as the base does. 1 on success.
  int executeScheduledUpdate(CMScheduledUpdateItem* update, CMTime& start, CMTime& end, int localTime,
                             int stopOnFailure, CMSchedUpdateErrorSet* errors, int type) override;
  void nameNewObject() override;
  CMAuthorizationRequest::_Granularity getConfigAuthLevel() const override;
  // Attribute 150 (or its default), read once.
  CMAuthorizationRequest::_Granularity getAuthGranularity() const override;
  _CopyAsChildType getCopyAsChildType(const CMObjectType& type, const CMResourceType& resourceType, int mode,
                                      const CMConfigItem* source) const override;
  int canBeImportedWithin(const CMObjectType& type, const CMResourceType& resourceType) const override;

 private:
  mutable std::atomic<int> authorizationLevel_{0};  // 0 until read
};
