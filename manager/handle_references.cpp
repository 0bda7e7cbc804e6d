/*
 * Resolves handles to items through the registry, and takes items out of memory while their
 * registry entries stay. Lookups, aliases, contraction and the storage clean-up meet at the
 * registry lock; the signature table and the clean-up flag have locks of their own. contract marks
 * one entry and passes its item to the removed-item list, which testContraction empties under the
 * request mutex while no request is active. setMemoryShortage starts the thread that runs
 * freeStorageDuringQuiesce.
 */
#include "manager/handle_references.h"

#include <utility>

#include "foundation/config_environment.h"
#include "foundation/lock.h"
#include "foundation/memory_manager.h"
#include "foundation/mutex.h"
#include "foundation/time.h"
#include "host/trace.h"
#include "manager/handle_registry.h"
#include "manager/request_tracker.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_item.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/resolved_cache.h"

namespace {

constexpr const char* kUnit = "ZEBCREFS";
constinit const zebhost::TraceUnit kTrace(kUnit);

// Lookups by signature stay hashed for large configurations.
constexpr std::size_t kSignatureBuckets = 7919;

void traceNotFound(const CMConfigHandle& handle) {
  // Tested first, so the handle's text is not built when detail tracing is off.
  if (kTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kUnit, "Unable to locate configuration reference for handle %s", handle.externText().c_str());
  }
}

}  // namespace

CMHandleReferences::CMHandleReferences(const Parts& parts) : parts_(parts) { signatures_.reserve(kSignatureBuckets); }

// The pointer outlives the lock taken here: it stays good until the registry erases the handle or
// is cleared, both of which delete the entry.
ConfigReference* CMHandleReferences::findConfigReference(const CMConfigHandle& handle) const {
  ConfigReference* entry = nullptr;
  {
    // Exclusive: an item registered without an entry gets one now.
    CMLockGuard hold(parts_.registryLock, kLockExclusive);
    entry = parts_.registry.entryOf(handle);
  }
  if (entry == nullptr) traceNotFound(handle);
  return entry;
}

CMConfigItem* CMHandleReferences::findItem(const CMConfigHandle& handle, int load) {
  CMHandleRegistry::Found found;
  {
    CMLockGuard hold(parts_.registryLock, kLockShared);
    found = parts_.registry.lookup(handle);
  }
  if (!found.registered()) traceNotFound(handle);
  // A null entry means an item registered without one, which is live, so the pointer copied under
  // the lock is the answer.
  if (found.entry == nullptr || !found.entry->isContracted()) return found.item;
  if (!load || !found.entry->deContract(parts_.directory)) return nullptr;
  // Read from the entry again, because found was copied before deContract re-created the item.
  return found.entry->getItem();
}

void CMHandleReferences::defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& target) {
  CMLockGuard hold(parts_.registryLock, kLockExclusive);
  if (parts_.registry.lookup(alias).registered()) return;
  ConfigReference* targetEntry = parts_.registry.entryOf(target);
  // Flattens chains: with A an alias of item entry E, defining B for A makes E the target of B. An
  // alias that has lost its target gives null and ends in the refusal below.
  if (targetEntry != nullptr && targetEntry->getReferenceKind() == ConfigReference::kAlias) {
    targetEntry = static_cast<ConfigItemAlias*>(targetEntry)->getTarget();
  }
  // The callers register the target first; an alias of nothing would resolve to nothing.
  if (targetEntry == nullptr) {
    zebhost::tracePrintf(kUnit, "Alias %s not defined: handle %s is not registered", alias.externText().c_str(),
                         target.externText().c_str());
    return;
  }
  auto entry = std::make_unique<ConfigItemAlias>(alias, targetEntry);
  // The registry owns the entry only once insert succeeds. It refuses a handle whose key is 0, and
  // the unique_ptr then deletes the alias.
  if (parts_.registry.insert(entry.get())) {
    entry.release();
  } else {
    zebhost::tracePrintf(kUnit, "Alias %s for handle %s could not be registered", alias.externText().c_str(),
                         target.externText().c_str());
  }
}

void CMHandleReferences::rememberPrototypeInheritedSignature(const CMConfigItemSignature& signature,
                                                             const CMConfigHandle& handle) {
  CMLockGuard hold(parts_.signatureLock, kLockExclusive);
  // The lookup creates an empty pointer for a new signature, and only an empty one is filled, so a
  // later handle for the same signature is dropped.
  auto& entry = signatures_[signature];
  if (!entry) entry = std::make_unique<ConfigItemSignatureReference>(signature, handle);
}

CMConfigHandle CMHandleReferences::getHandleFromSignature(const CMConfigItemSignature& signature) const {
  CMLockGuard hold(parts_.signatureLock, kLockShared);
  auto it = signatures_.find(signature);
  return it == signatures_.end() ? CMConfigHandle() : it->second->getHandle();
}

int CMHandleReferences::contract(CMConfigItem* item) {
  if (item == nullptr) return 0;
  if (kTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kUnit, "Attempting to contract object with handle %s", item->getHandle().externText().c_str());
  }
  CMConfigItem* parent = item->getParent();
  if (parent == nullptr || !item->childItems().empty()) return 0;
  int contracted = 0;
  {
    // Exclusive: lookups read the entry's state while it changes.
    CMLockGuard hold(parts_.registryLock, kLockExclusive);
    ConfigReference* entry = parts_.registry.entryOf(item->getHandle());
    // The entry must still hold this very object; otherwise another live item would be marked
    // contracted while this one went to deletion.
    if (entry == nullptr || entry->getItem() != item) return 0;
    contracted = entry->setContracted();
    // The registry's slots keep their own copy of the item pointer, for the handle and for its
    // aliases. Without the refresh, lookups would go on handing out an item that is waiting for
    // deletion.
    if (contracted) parts_.registry.refresh(*entry);
  }
  if (contracted) {
    // Deleted when no request is active any more: a request may still hold the item.
    parts_.removedItems.keepRemovedItem(item);
    parent->childIsContracted(item);
  }
  return contracted;
}

int CMHandleReferences::testContraction(int force) {
  return runRecoveryScope(
      kUnit, "testContraction",
      [&] {
        // Held to the end of the pass, so no request can start between the count test and the
        // deletion of the removed items.
        CMMutexLock requests(parts_.tracker.requestMutex());
        // A request may hold a pointer to any item: contraction never runs beside one.
        if (std::as_const(parts_.tracker).activeRequestCount() > 0) return 0;
        int contracted = 0;
        CMDirectoryPort& directory = parts_.directory;
        for (int i = 0;; ++i) {
          CMConfigItem* group = directory.getObject(CMObjectType(kManagedSystemGroupType), i);
          if (group == nullptr) break;
          if (group->contract(force) != 0) contracted = 1;
        }
        // Runs even when this pass contracted nothing, since items from earlier contractions may
        // still be waiting.
        parts_.removedItems.deleteRemovedItems();
        return contracted;
      },
      [](const auto&) { return 0; });
}

int CMHandleReferences::requestContraction(CMConfigItem* item) {
  if (item == nullptr) return 0;
  CMMutexLock requests(parts_.tracker.requestMutex());
  const void* token = nullptr;
  // Also fills in the token, which ends the caller's request and starts the same one again below.
  // Pointers to the children taken before this call may be dead once it returns.
  if (parts_.tracker.soleRequestOfCallingThread(token) == 0) return 0;
  // Ending the caller's own request makes the active list empty, so the contracted
  // children can be deleted; the mutex keeps every other request out meanwhile.
  parts_.background.endRequest(token);
  int contracted = item->contractChildren(1);
  parts_.background.startRequest(token);
  return contracted;
}

void CMHandleReferences::freeStorageDuringQuiesce() {
  CMMemoryManager::displayMemoryUse(0);
  {
    CMLockGuard hold(parts_.registryLock, kLockExclusive);
    // At most six passes, from 300 down to 0 seconds. The shortage is tested before each pass and
    // each item, so setMemoryShortage(0) from another thread stops the work midway.
    for (int ageLimit = kFirstAgeLimit; ageLimit >= 0 && isMemoryShortage(); ageLimit -= kAgeLimitStep) {
      // Taken anew for each pass, so the time spent in earlier passes counts as idle time too.
      const CMTime now = parts_.clock ? parts_.clock() : CMTime();
      parts_.registry.forEach([&](const CMHandleRegistry::Found& found) {
        if (!isMemoryShortage()) return false;
        // A contracted entry holds no item.
        if (found.item != nullptr) found.item->freeAttributeStorage(now, ageLimit);
        return true;
      });
    }
  }
  CMMemoryManager::displayMemoryUse(0);
}

void CMHandleReferences::setMemoryShortage(int flag) {
  // Stored before the thread starts, so its first test sees the shortage. Clearing the flag is
  // also what makes a running clean-up stop early.
  memoryShortage_.store(flag, std::memory_order_release);
  if (!flag) return;
  CMResolvedCache::sourcesChanged();
  CMLockGuard hold(parts_.cleanupLock, kLockExclusive);
  if (cleanupRunning_) return;
  CMHandleReferences* self = this;
  // The clean-up lock is held across the start, so a thread that finishes at once cannot clear the
  // flag before it is set here; the flag would then stay true and block later clean-ups. A failed
  // start leaves it false, and the next shortage tries again.
  cleanupRunning_ = parts_.background.startBackgroundThread(&StorageCleanupThreadEP, &self, sizeof self) != 0;
}

bool CMHandleReferences::isCleanupRunning() const {
  CMLockGuard hold(parts_.cleanupLock, kLockShared);
  return cleanupRunning_;
}

int CMHandleReferences::StorageCleanupThreadEP(void* argument, CMThread*) {
  // The argument points to a pointer to the object, matching the &self passed at the start, hence
  // the double indirection.
  CMHandleReferences* self = *static_cast<CMHandleReferences**>(argument);
  self->freeStorageDuringQuiesce();
  CMLockGuard hold(self->parts_.cleanupLock, kLockExclusive);
  // Cleared only after the passes have returned, so isCleanupRunning answers true until the
  // registry lock has been released.
  self->cleanupRunning_ = false;
  return 0;
}
