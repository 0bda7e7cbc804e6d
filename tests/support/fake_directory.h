#pragma once
// The directory roles for tests: finding, handles, contraction, the locks above the
// items and names (CMDirectoryPort, CMHandlePort, CMContractionPort, CMItemLockPort,
// CMNamePort), over plain tables the test fills:
// registered items by handle and alias, root items per object type (not owned) each with
// a lock of its own, remembered signatures, prototypes for findModel, per-type handle
// counters and the cross-group lock. Contracted items that their parent let go of are
// deleted with the fake. The tables are safe from any thread (requests on threads of
// their own make and remove items); the test's settings and its look at what was asked
// belong to the test thread. The locks are real.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/config_mgr_lock.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/contraction_port.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/handle_port.h"
#include "objectmodel/item_lock_port.h"
#include "objectmodel/name_port.h"

namespace zebtest {

class FakeDirectory : public CMDirectoryPort,
                      public CMHandlePort,
                      public CMContractionPort,
                      public CMItemLockPort,
                      public CMNamePort {
 public:
  FakeDirectory() = default;
  ~FakeDirectory() override;
  FakeDirectory(const FakeDirectory&) = delete;
  FakeDirectory& operator=(const FakeDirectory&) = delete;

  void registerItem(CMConfigItem* item);
  // Makes a registered item unknown again (as when it is not in memory).
  void unregisterItem(CMConfigItem* item);
  // Forgets the item under every handle, alias and root set (the item factory's remove).
  void forget(CMConfigItem* item);
  // Takes a root item out of the root set of its type; nothing without that set.
  void removeRoot(const CMConfigItem* item);
  // Root items are the test's (not owned); each root type gets a lock of its own.
  void addRoot(CMConfigItem* item);
  CMConfigMgrLock* rootLock(int type);
  // Prototypes that findModel answers: by name, object type and resource type.
  void addModel(const std::string& name, int objectType, int resourceType, CMConfigItem* model) {
    models_[{name, objectType, resourceType}] = model;
  }
  void setNameService(CMNameRegistry* service) { nameService_ = service; }
  // assignNewHandleId answers the null handle while set.
  void setHandlesExhausted(bool on) { handlesExhausted_ = on; }
  const std::vector<std::pair<CMConfigHandle, CMConfigHandle>>& aliases() const {
    return aliasCalls_;
  }
  const std::vector<CMConfigItem*>& contracted() const { return contracted_; }
  int contractCount() const { return static_cast<int>(contracted_.size()); }
  int contractionRequests() const { return contractions_; }
  CMConfigMgrLock& crossGroupLock() { return crossGroupLock_; }
  int crossGroupTakes() const { return crossGroupTakes_; }
  // Deletes the contracted items their parent let go of (the destructor does it too).
  void deleteReleased();

  using CMDirectoryPort::find;
  CMConfigItem* find(const CMConfigHandle& handle, CMFindOptions options = {}) const override;
  CMConfigHandle getHandleFromSignature(const CMConfigItemSignature& signature) const override;
  void rememberPrototypeInheritedSignature(const CMConfigItemSignature& signature,
                                           const CMConfigHandle& handle) override;
  void defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) override;
  CMConfigHandle assignNewHandleId(const CMObjectType& type, int temporary) override;
  int contract(CMConfigItem* item) override;
  int requestContraction(CMConfigItem*) override {
    ++contractions_;
    return 0;
  }
  int isNameInUse(const std::string& name, const CMObjectType& type,
                  const CMResourceType& resourceType, const CMConfigItem* exclude) const override;
  int lockConfigItems(const CMObjectType& type, _LockRequestType kind,
                      _WaitRequestType wait) override;
  void unlockConfigItems(const CMObjectType& type, _LockRequestType kind) override;
  CMConfigItem* getObject(CMObjectType type, int index) override;
  CMConfigItem* findModel(const char* name, const CMObjectType& type,
                          const CMResourceType& resourceType) override;
  int forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type,
              const CMResourceType* types, int count, int recurse, _LockRequestType kind,
              _WaitRequestType wait, int tree) override;
  int forEachScheduledUpdate(int (*function)(CMConfigItem*, void*), void* context) override;
  CMNameRegistry* getNameService() const override { return nameService_; }
  _LockResult getCrossGroupLock(_LockRequestType kind, _WaitRequestType wait) override;
  void releaseCrossGroupLock(_LockRequestType kind) override { crossGroupLock_.release(kind); }

 private:
  // The registered items of a type and the root sets, copied under the tables' mutex.
  std::vector<CMConfigItem*> registeredOf(int type) const;
  std::vector<CMConfigItem*> rootsOf(int type) const;
  // The lock of the root set of that type; null without one.
  CMConfigMgrLock* existingRootLock(int type) const;

  // Guards the tables below but for the test's settings (models, name service).
  mutable std::mutex tablesMutex_;
  std::map<CMConfigHandle, CMConfigItem*> items_;
  std::map<CMConfigHandle, CMConfigHandle> aliasTable_;
  std::vector<std::pair<CMConfigHandle, CMConfigHandle>> aliasCalls_;
  std::map<std::string, CMConfigHandle> signatures_;
  std::mutex idsMutex_;  // guards nextIds_
  std::map<std::pair<int, int>, unsigned long> nextIds_;
  std::map<int, std::vector<CMConfigItem*>> roots_;
  std::map<int, std::unique_ptr<CMConfigMgrLock>> rootLocks_;
  std::map<std::tuple<std::string, int, int>, CMConfigItem*> models_;
  std::vector<CMConfigItem*> contracted_;
  // Contracted items their parent let go of.
  std::vector<CMConfigItem*> released_;
  int contractions_ = 0;
  CMNameRegistry* nameService_ = nullptr;
  bool handlesExhausted_ = false;
  CMConfigMgrLock crossGroupLock_{"Cross Group Lock", CMConfigMgrLock::kCrossGroupLevel};
  int crossGroupTakes_ = 0;
};

}  // namespace zebtest
