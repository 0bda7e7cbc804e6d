#pragma once
// CMDirectoryRole: the configuration's directory (objectmodel/directory_port.h) over the
// parts that keep the registered items: the handle registry under the registry lock, the
// root sets of the object types, the handle references (aliases, inherited signatures,
// contraction), the next-handle table, the name registry and the cross-group lock. The
// configuration owns the role and every part, made before the role; start-up opens the
// database and the name service and makes the root sets later, and the shutdown takes
// them away, so the role reads those each time it is asked. Once a quiesce is requested
// nothing is found. Safe from any thread: the registry under the registry lock, each
// root set under its own lock.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/config_mgr_lock.h"
#include "foundation/message_log.h"
#include "manager/config_mgr_item_set.h"
#include "manager/handle_registry.h"
#include "manager/opened_part.h"
#include "objectmodel/agent_port.h"
#include "objectmodel/config_item.h"
#include "objectmodel/contraction_port.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/handle_port.h"
#include "objectmodel/item_lock_port.h"
#include "objectmodel/name_port.h"

class CMDataBase;
class CMHandleReferences;
class CMNameService;
class CMNextHandleTable;
class CMQuiesceControl;

class CMDirectoryRole : public CMDirectoryPort,
                        public CMHandlePort,
                        public CMContractionPort,
                        public CMItemLockPort,
                        public CMNamePort,
                        public CMManagedSystemPort {
 public:
  // The root sets in the order of the configuration's root types.
  using RootSets = std::vector<std::unique_ptr<CMConfigMgrItemSet>>;
  struct Parts {
    CMHandleRegistry& registry;
    CMConfigMgrLock& registryLock;
    const RootSets& rootSets;
    CMHandleReferences& references;
    CMNextHandleTable& handleTable;
    const CMOpened<CMDataBase>& database;
    const CMOpened<CMNameService>& nameService;
    CMConfigMgrLock& crossGroupLock;
    const CMQuiesceControl& quiesce;
    const CM_Log& log;
  };
  explicit CMDirectoryRole(const Parts& parts) : parts_(parts) {}
  CMDirectoryRole(const CMDirectoryRole&) = delete;
  CMDirectoryRole& operator=(const CMDirectoryRole&) = delete;

  // ---- the port ----
  using CMDirectoryPort::find;
  CMConfigItem* find(const CMConfigHandle& handle, CMFindOptions options = {}) const override;
  CMConfigHandle getHandleFromSignature(const CMConfigItemSignature& signature) const override;
  void rememberPrototypeInheritedSignature(const CMConfigItemSignature& signature,
                                           const CMConfigHandle& handle) override;
  void defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) override;
  CMConfigHandle assignNewHandleId(const CMObjectType& type, int temporary) override;
  int contract(CMConfigItem* item) override;
  int requestContraction(CMConfigItem* item) override;
  int isNameInUse(const std::string& name, const CMObjectType& type, const CMResourceType& resourceType,
                  const CMConfigItem* exclude) const override;
  int lockConfigItems(const CMObjectType& type, _LockRequestType kind, _WaitRequestType wait) override;
  void unlockConfigItems(const CMObjectType& type, _LockRequestType kind) override;
  CMConfigItem* getObject(CMObjectType type, int index) override;
  CMConfigItem* findModel(const char* name, const CMObjectType& type, const CMResourceType& resourceType) override;
  int forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type, const CMResourceType* types,
              int count, int recurse, _LockRequestType kind, _WaitRequestType wait, int tree) override;
  int forEachScheduledUpdate(int (*function)(CMConfigItem*, void*), void* context) override;
  CMNameRegistry* getNameService() const override;
  _LockResult getCrossGroupLock(_LockRequestType kind, _WaitRequestType wait) override;
  void releaseCrossGroupLock(_LockRequestType kind) override;

  // ---- the registry and the root sets beyond the port ----
  // The root set of the type; null for a type without one (or before start-up made them).
  CMConfigMgrItemSet* getConfigItemSet(CMObjectType type);
  const CMConfigMgrItemSet* getConfigItemSet(CMObjectType type) const;
  // The first item of the type named exactly `name` among the items in memory.
  CMConfigItem* find(const char* name, const CMObjectType& type, const CMResourceType& resourceType) const;
  // Appends a new handle (owned by the caller) of every matching item at any depth.
  void getObjects(CMCollection& found, const CMObjectType* type, const CMResourceType* resourceType,
                  const char* filter);
  // How many items are based on the prototype; 0 for an item that is no prototype.
  int getNumberReferences(const CMConfigItem& item);
  // The agent layer's look-up of a managed system: found held shared, waiting for it.
  CMConfigItem* findManagedSystem(const char* name, int applicationId) override;
  // The systems of the name chosen by host name (the items stay the configuration's);
  // nothing when there is no set of managed-system groups.
  std::optional<std::vector<CMConfigItem*>> findManagedSystem(const char* name, const char* hostName, int unused,
                                                              _LockRequestType kind, _WaitRequestType wait);
  // Registers the item under its handle (a contracted entry takes it up again).
  void addToConfig(CMConfigItem& item);
  // Takes the item and its aliases out of the registry: true when it was the item
  // registered under its handle.
  bool unregister(const CMConfigItem& item);
  // Takes a root item out of the root set of its object type.
  void removeFromRootSet(const CMConfigItem& item);
  // The item registered under the handle, also while the configuration stops (find then
  // answers nothing): what must leave memory leaves all the same.
  CMConfigItem* findRegistered(const CMConfigHandle& handle) const;
  // How many handles the registry holds (aliases and contracted entries included).
  std::size_t registeredCount() const;
  // The registry's change count (CMHandleRegistry::version): what a caller found stays
  // registered, and its item in memory, while the count stays the same.
  std::uint64_t registryVersion() const { return parts_.registry.version(); }
  // Room in the registry for `entries` more handles (an import about to make them, the
  // start-up load for every stored item).
  void reserveRegistered(std::size_t entries);
  // Starts fetching where the handle registers (CMHandleRegistry::prefetch); no lock.
  void prefetchRegistered(const CMConfigHandle& handle) const { parts_.registry.prefetch(handle); }
  // The tables the registry outgrew and keeps (CMHandleRegistry::tablesOutgrown).
  std::size_t registryTablesOutgrown() const;

 private:
  // What the registry holds for a handle, read under its lock.
  struct Registered {
    bool quiescing = false;
    bool known = false;
    CMConfigItem* item = nullptr;
    // Set for a contracted item.
    std::optional<ConfigReference::Recreation> recreation;
  };
  Registered lookUp(const CMConfigHandle& handle) const;
  // Reads the item of a handle that is not registered, and its missing ancestors, from
  // the database into their parents.
  void loadOnDemand(const CMConfigHandle& handle) const;
  // Whether find loads an item whose handle is not registered.
  bool loadsWhenAbsent(const CMConfigHandle& handle, CMFindOptions options) const;
  static int passesTreeTest(const CMObjectType& type, int tree);
  int isQuiescing() const;

  Parts parts_;
};
