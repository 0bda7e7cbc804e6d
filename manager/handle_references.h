#pragma once
// CMHandleReferences: what the configuration does with the entries of its handle
// registry beyond registering items: aliases, the handles remembered for
// prototype-inherited signatures, and contraction, which deletes items nobody uses from
// memory while their entry keeps what re-creating them on demand needs, plus the storage
// clean-up that runs while storage is short.
// The registry, the requests, the items and the locks stay the configuration's: it hands
// them in as a CMReferenceHost. Owns the signature table (guarded by the host's
// signature lock) and the memory-shortage state (the host's clean-up lock guards the
// one clean-up thread). Contraction
// deletes items only under the request mutex while no request is active. Safe from any
// thread; the host must outlive it and a running clean-up thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/thread.h"
#include "foundation/time.h"
#include "manager/background_work_ports.h"
#include "manager/config_reference.h"
#include "objectmodel/object_type.h"

class CMConfigItem;
class CMDirectoryPort;
class CMLock;
class CMMutex;

// The configuration as contraction and aliases use it.
class CMReferenceHost {
 public:
  virtual ~CMReferenceHost() = default;

  // ---- The handle registry; it owns its entries. ----
  // The registry lock: shared for lookups, exclusive for insertion and the clean-up.
  virtual CMLock& registryLock() = 0;
  // The entry registered under the handle (its own or an alias); null when none. The
  // caller holds the registry lock.
  virtual ConfigReference* lookupReference(const CMConfigHandle& handle) const = 0;
  // Adds an entry; true when the registry took it. The caller holds the lock exclusive.
  virtual bool insertReference(ConfigReference* entry) = 0;
  // The entry's state changed (contracted); the caller holds the lock exclusive.
  virtual void referenceChanged(ConfigReference& entry) = 0;
  // Visits the entries until `visit` answers false. The caller holds the lock.
  virtual void forEachReference(const std::function<bool(ConfigReference&)>& visit) = 0;
  // The lock of the table of prototype-inherited signatures, and the one that guards
  // the start and end of the clean-up thread.
  virtual CMLock& signatureLock() = 0;
  virtual CMLock& cleanupLock() = 0;

  // ---- Items. ----
  // Finding (and with load 1 loading) items, the top-level items of a type.
  virtual CMDirectoryPort& directory() = 0;

  // ---- Requests. ----
  // The request mutex (recursive): starting and ending requests take it too.
  virtual CMMutex& requestMutex() = 0;
  // Requests active now; the caller holds the request mutex.
  virtual int activeRequestCount() const = 0;
  // True when exactly one request is active and the calling thread started it, with its
  // token (which may be null). The caller holds the request mutex.
  virtual bool callersOnlyRequest(const void*& token) const = 0;
  // End and start a request of the calling thread (the caller holds the request mutex).
  virtual void endRequest(const void* token) = 0;
  virtual void startRequest(const void* token) = 0;
  // The removed-item list: items wait in it until no request is active.
  virtual void keepRemovedItem(CMConfigItem* item) = 0;
  virtual void deleteRemovedItems() = 0;

  // ---- Background work. ----
  // The now the storage clean-up measures idle time against.
  virtual CMTime currentTime() const = 0;
  // Starts a configuration-manager thread with a copy of the argument's bytes; 1 when
  // it runs.
  virtual int startBackgroundThread(CMThread::EntryPoint function, void* argument, int argumentLength) = 0;
};

class CMHandleReferences : public CMStorageRelief {
 public:
  // Steps of the storage clean-up's age limit: passes run with 300, 240, ... 0 seconds.
  static constexpr int kFirstAgeLimit = 300;
  static constexpr int kAgeLimitStep = 60;
  // The managed-system groups, whose contract walks the whole tree.
  static constexpr int kManagedSystemGroupType = 1;

  explicit CMHandleReferences(CMReferenceHost& host);
  CMHandleReferences(const CMHandleReferences&) = delete;
  CMHandleReferences& operator=(const CMHandleReferences&) = delete;

  // The entry registered for the handle, or null (traced).
  ConfigReference* findConfigReference(const CMConfigHandle& handle) const;
  // The item the entry of the handle stands for: a live entry's item; a contracted
  // entry's item re-created through its parent when `load` is 1 (null when that fails),
  // null when `load` is 0. Null without an entry.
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
  CMReferenceHost& host_;
  std::atomic<int> memoryShortage_{0};
  std::unordered_map<std::string, std::unique_ptr<ConfigItemSignatureReference>> signatures_;
  bool cleanupRunning_ = false;
};
