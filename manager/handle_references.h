#pragma once
// CMHandleReferences: what the configuration does with the entries of its handle
// registry beyond registering items: aliases, the handles remembered for
// prototype-inherited signatures, and contraction, which deletes items nobody uses from
// memory while their entry keeps what re-creating them on demand needs, plus the storage
// clean-up that runs while storage is short.
// It runs over the configuration's parts (Parts): the registry, the locks, the
// directory, the request tracker, the background role and the removed-item list of the
// item factory role. Owns the signature table (guarded by the signature lock) and the
// memory-shortage state (the clean-up lock guards the one clean-up thread). Contraction
// deletes items only under the request mutex while no request is active. Plays the
// tracker's idle work on storage (CMStorageRelief). Safe from any thread; the parts must
// outlive it and a running clean-up thread, and none is used while it is built.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/thread.h"
#include "foundation/time.h"
#include "manager/background_work_ports.h"
#include "manager/config_reference.h"
#include "manager/request_tracker_ports.h"
#include "objectmodel/object_type.h"

class CMBackgroundPort;
class CMConfigItem;
class CMDirectoryPort;
class CMHandleRegistry;
class CMLock;
class CMRequestTracker;

class CMHandleReferences : public CMStorageRelief {
 public:
  // Steps of the storage clean-up's age limit: passes run with 300, 240, ... 0 seconds.
  static constexpr int kFirstAgeLimit = 300;
  static constexpr int kAgeLimitStep = 60;
  // The managed-system groups, whose contract walks the whole tree.
  static constexpr int kManagedSystemGroupType = 1;

  struct Parts {
    // The handle registry (it owns its entries) and its lock: shared for lookups,
    // exclusive for insertion, contraction and the clean-up.
    CMHandleRegistry& registry;
    CMLock& registryLock;
    // The lock of the table of prototype-inherited signatures, and the one that guards
    // the start and end of the clean-up thread.
    CMLock& signatureLock;
    CMLock& cleanupLock;
    // Finding (with load, loading) items, the top-level items of a type.
    CMDirectoryPort& directory;
    // The request mutex (recursive), the active requests and the caller's own request.
    CMRequestTracker& tracker;
    // Ends and restarts the caller's request as every request ends and starts, and
    // starts the clean-up thread.
    CMBackgroundPort& background;
    // Contracted items wait in it until no request is active.
    CMRemovedItemList& removedItems;
    // The now the storage clean-up measures idle time against; CMTime() when empty.
    const std::function<CMTime()>& clock;
  };

  explicit CMHandleReferences(const Parts& parts);
  CMHandleReferences(const CMHandleReferences&) = delete;
  CMHandleReferences& operator=(const CMHandleReferences&) = delete;

  // The entry registered for the handle, made now for an item registered without one
  // (under the registry lock held exclusively), or null (traced).
  ConfigReference* findConfigReference(const CMConfigHandle& handle) const;
  // The item registered under the handle: the live item; a contracted entry's item
  // re-created through its parent when `load` is 1 (null when that fails), null when
  // `load` is 0. Null when nothing is registered.
  CMConfigItem* findItem(const CMConfigHandle& handle, int load);
  // Makes the target's item findable under `alias` too; nothing when `alias` is
  // registered already or the target is not. An alias of an alias names the same item
  // entry, so every alias leaves with its item.
  void defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& target);
  // The first handle remembered for a signature stays.
  void rememberPrototypeInheritedSignature(const CMConfigItemSignature& signature, const CMConfigHandle& handle);
  // The null handle when the signature is not remembered.
  CMConfigHandle getHandleFromSignature(const CMConfigItemSignature& signature) const;

  // Marks the item's entry contracted, keeps the item for deletion and tells its parent;
  // 1 when it was contracted, 0 without an entry or when it is contracted already. A
  // top-level item, or one with children in memory, is not contracted: nothing could
  // re-create the first, and deleting the second would delete children whose entries
  // still name them (callers contract the children first).
  int contract(CMConfigItem* item);
  // A contraction pass over the managed-system groups; 0 and nothing done while any
  // request is active. 1 when anything was contracted.
  int testContraction(int force) override;
  // Contracts the item's children when the only active request is the caller's: ends it,
  // contracts, starts it again under the request mutex. 0 in every other case.
  int requestContraction(CMConfigItem* item);
  // Frees attribute storage of idle items, the longest idle first, until the shortage
  // ends; holds the registry lock exclusive throughout.
  void freeStorageDuringQuiesce() override;
  // Records the shortage; a shortage starts the clean-up thread unless one runs.
  void setMemoryShortage(int flag);
  int isMemoryShortage() const override { return memoryShortage_.load(std::memory_order_acquire); }
  bool isCleanupRunning() const;

  static int StorageCleanupThreadEP(void* argument, CMThread* thread);

 private:
  Parts parts_;
  std::atomic<int> memoryShortage_{0};
  std::unordered_map<std::string, std::unique_ptr<ConfigItemSignatureReference>> signatures_;
  bool cleanupRunning_ = false;
};
