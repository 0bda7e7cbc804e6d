/*
 * Answers the directory ports from in-memory tables, mostly of plain pointers to items that others
 * own. Walks copy the items they need under the table mutex and call into them after releasing it,
 * because that mutex is not recursive and a callback may come back to the directory. Root sets are
 * separate from the handle table, so an item can leave one and stay in the other. Contraction
 * moves an item its parent dropped to a released list, the one place where this object takes over
 * deletion.
 */
#include "tests/support/fake_directory.h"

#include <algorithm>

#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/config_item_signature.h"

namespace zebtest {

FakeDirectory::~FakeDirectory() {
  deleteReleased();
}

void FakeDirectory::deleteReleased() {
  std::vector<CMConfigItem*> released;
  {
    std::lock_guard<std::mutex> lock(tablesMutex_);
    // The swap empties the shared list under the lock, so no item is deleted twice, and the
    // deletes run unlocked in case a destructor calls the directory.
    released.swap(released_);
  }
  for (CMConfigItem* item : released) delete item;
}

void FakeDirectory::registerItem(CMConfigItem* item) {
  std::lock_guard<std::mutex> lock(tablesMutex_);
  // An item registered earlier under the same handle is replaced.
  items_[item->getHandle()] = item;
}

// Removes whatever is registered under the item's handle. Aliases to that handle stay and work
// again once it is registered anew.
void FakeDirectory::unregisterItem(CMConfigItem* item) {
  std::lock_guard<std::mutex> lock(tablesMutex_);
  items_.erase(item->getHandle());
}

// The item must still be alive, since its handle and type are read here.
void FakeDirectory::forget(CMConfigItem* item) {
  std::lock_guard<std::mutex> lock(tablesMutex_);
  // Compares pointers rather than looking up the handle, so entries under any other handle go too.
  for (auto it = items_.begin(); it != items_.end();) {
    it = it->second == item ? items_.erase(it) : std::next(it);
  }
  for (auto it = aliasTable_.begin(); it != aliasTable_.end();) {
    it = it->second == item->getHandle() ? aliasTable_.erase(it) : std::next(it);
  }
  auto& roots = roots_[item->getType().getType()];
  roots.erase(std::remove(roots.begin(), roots.end(), item), roots.end());
}

// The item can still be found by its handle, and the lock of its type stays.
void FakeDirectory::removeRoot(const CMConfigItem* item) {
  std::lock_guard<std::mutex> lock(tablesMutex_);
  auto it = roots_.find(item->getType().getType());
  if (it == roots_.end()) return;
  it->second.erase(std::remove(it->second.begin(), it->second.end(), item), it->second.end());
}

CMConfigItem* FakeDirectory::find(const CMConfigHandle& handle, CMFindOptions) const {
  std::lock_guard<std::mutex> lock(tablesMutex_);
  auto it = items_.find(handle);
  if (it == items_.end()) {
    auto alias = aliasTable_.find(handle);
    // A registered handle wins over an alias, and an alias is followed one step only. If A stands
    // for B and B is itself just an alias of C, looking up A gives null.
    if (alias != aliasTable_.end()) it = items_.find(alias->second);
  }
  return it == items_.end() ? nullptr : it->second;
}

_LockResult FakeDirectory::getCrossGroupLock(_LockRequestType kind, _WaitRequestType wait) {
  const int rc = crossGroupLock_.get(kind, wait);
  // Only granted requests are counted; a result of 0 means the lock was taken.
  if (rc == 0) ++crossGroupTakes_;
  return static_cast<_LockResult>(rc);
}

int FakeDirectory::forEachScheduledUpdate(int (*function)(CMConfigItem*, void*), void* context) {
  for (CMConfigItem* item : registeredOf(CMObjectType::kScheduledUpdate)) {
    item->okToUse(kLockShared, kLockWait);
    const int rc = function(item, context);
    // Released before the result is tested, so stopping early leaves no item locked.
    item->doneWith(kLockShared);
    if (rc != 0) return rc;
  }
  return 0;
}

CMConfigItem* FakeDirectory::findModel(const char* name, const CMObjectType& type,
                                       const CMResourceType& resourceType) {
  // All three parts must match exactly, and a null name is looked up as the empty one. No mutex is
  // taken, because models are set by the test itself.
  auto it = models_.find({name ? name : "", type.getType(), resourceType.getType()});
  return it == models_.end() ? nullptr : it->second;
}

void FakeDirectory::addRoot(CMConfigItem* item) {
  const int type = item->getType().getType();
  // Called for its side effect of creating the lock. It takes the table mutex itself, so it has to
  // come before the guard below or it would deadlock.
  rootLock(type);
  std::lock_guard<std::mutex> lock(tablesMutex_);
  roots_[type].push_back(item);
  items_[item->getHandle()] = item;
}

// Creates the lock on first use. Locks are not removed while the fake lives, so the pointer
// remains valid after the mutex is released.
CMConfigMgrLock* FakeDirectory::rootLock(int type) {
  std::lock_guard<std::mutex> hold(tablesMutex_);
  auto& lock = rootLocks_[type];
  if (!lock) lock = std::make_unique<CMConfigMgrLock>("Config Mgr Item Lock", 0);
  return lock.get();
}

// Unlike rootLock this creates nothing, so null tells the caller that the type never had a lock.
CMConfigMgrLock* FakeDirectory::existingRootLock(int type) const {
  std::lock_guard<std::mutex> lock(tablesMutex_);
  auto it = rootLocks_.find(type);
  return it == rootLocks_.end() ? nullptr : it->second.get();
}

std::vector<CMConfigItem*> FakeDirectory::registeredOf(int type) const {
  // Chosen under the mutex: an item that goes on another thread is forgotten first.
  std::lock_guard<std::mutex> lock(tablesMutex_);
  std::vector<CMConfigItem*> items;
  for (const auto& [handle, item] : items_) {
    if (item->getType().getType() == type) items.push_back(item);
  }
  return items;
}

std::vector<CMConfigItem*> FakeDirectory::rootsOf(int type) const {
  std::lock_guard<std::mutex> lock(tablesMutex_);
  auto it = roots_.find(type);
  return it == roots_.end() ? std::vector<CMConfigItem*>() : it->second;
}

CMConfigHandle FakeDirectory::getHandleFromSignature(const CMConfigItemSignature& signature) const {
  std::lock_guard<std::mutex> lock(tablesMutex_);
  // A signature that was not remembered gives the null handle.
  auto it = signatures_.find(signature);
  return it == signatures_.end() ? CMConfigHandle() : it->second;
}

void FakeDirectory::rememberPrototypeInheritedSignature(const CMConfigItemSignature& signature,
                                                        const CMConfigHandle& handle) {
  std::lock_guard<std::mutex> lock(tablesMutex_);
  // emplace keeps the first handle remembered for a signature; later ones are ignored.
  signatures_.emplace(signature, handle);
}

void FakeDirectory::defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) {
  std::lock_guard<std::mutex> lock(tablesMutex_);
  // Recorded even when the alias is then refused, so tests see each request.
  aliasCalls_.emplace_back(alias, existing);
  // A handle that already has a registered item cannot become an alias, and the first definition
  // of an alias stands.
  if (items_.count(alias) == 0) aliasTable_.emplace(alias, existing);
}

CMConfigHandle FakeDirectory::assignNewHandleId(const CMObjectType& type, int temporary) {
  if (handlesExhausted_) return CMConfigHandle();
  unsigned long next = 0;
  {
    std::lock_guard<std::mutex> lock(idsMutex_);
    // Each pair of type and temporary flag counts by itself, starting at 1. The first permanent
    // and the first temporary handle of a type both get 1, and the second permanent one gets 2.
    next = ++nextIds_[{type.getType(), temporary ? 1 : 0}];
  }
  return temporary ? CMConfigHandle::createTemporaryHandle(type, next)
                   : CMConfigHandle::createPermanentHandle(type, next);
}

// Returns 1 when the item is contracted now, and 0 when it is not registered or was contracted
// before.
int FakeDirectory::contract(CMConfigItem* item) {
  {
    std::lock_guard<std::mutex> lock(tablesMutex_);
    if (items_.count(item->getHandle()) == 0) return 0;
    // Testing and adding under one lock keeps two threads from contracting the same item twice.
    if (std::find(contracted_.begin(), contracted_.end(), item) != contracted_.end()) return 0;
    contracted_.push_back(item);
  }
  if (CMConfigItem* parent = item->getParent()) {
    // Called without the mutex, so the parent is free to use the directory while it handles the
    // child.
    parent->childIsContracted(item);
    // As the configuration does, this one deletes what the parent let go.
    const CMConfigItemSet* children = parent->getChildren(0, nullptr);
    if (children == nullptr || !children->contains(item)) {
      std::lock_guard<std::mutex> lock(tablesMutex_);
      // Deletion waits for deleteReleased, so the caller can still use the item after this
      // returns. An item without a parent, or one its parent kept, is not put on this list.
      released_.push_back(item);
    }
  }
  return 1;
}

int FakeDirectory::isNameInUse(const std::string& name, const CMObjectType& type,
                               const CMResourceType& resourceType,
                               const CMConfigItem* exclude) const {
  for (const CMConfigItem* root : rootsOf(type.getType())) {
    // An excluded root is skipped with its whole subtree; an excluded item further down is left to
    // the search inside the root.
    if (root == exclude) continue;
    if (root->returnObjectMatching(name, type, resourceType, exclude) != nullptr) return 1;
  }
  return 0;
}

int FakeDirectory::lockConfigItems(const CMObjectType& type, _LockRequestType kind,
                                   _WaitRequestType wait) {
  // Waited for without the tables' mutex: the lock outlives the fake's tables.
  CMConfigMgrLock* lock = existingRootLock(type.getType());
  // A type without a lock answers 1 at once, without waiting, while 0 is a lock taken.
  return lock == nullptr ? 1 : lock->get(kind, wait);
}

void FakeDirectory::unlockConfigItems(const CMObjectType& type, _LockRequestType kind) {
  if (CMConfigMgrLock* lock = existingRootLock(type.getType())) lock->release(kind);
}

CMConfigItem* FakeDirectory::getObject(CMObjectType type, int index) {
  std::lock_guard<std::mutex> lock(tablesMutex_);
  auto it = roots_.find(type.getType());
  // Indexes follow the order of addRoot, from 0. With two roots, 2 and -1 both give null. Removing
  // a root shifts the later ones down.
  if (it == roots_.end() || index < 0 || static_cast<std::size_t>(index) >= it->second.size())
    return nullptr;
  return it->second[index];
}

int FakeDirectory::forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type,
                           const CMResourceType* types, int count, int recurse,
                           _LockRequestType kind, _WaitRequestType wait, int) {
  std::vector<CMConfigItem*> chosen;
  {
    std::lock_guard<std::mutex> lock(tablesMutex_);
    for (const auto& [rootType, roots] : roots_) {
      // Type 0 takes the roots of every type, in order of type number.
      if (type.getType() == 0 || rootType == type.getType()) chosen.insert(chosen.end(), roots.begin(), roots.end());
    }
  }
  for (CMConfigItem* root : chosen) {
    // Runs on the copied list without the mutex, so a callback may change the tables, but the
    // chosen roots must stay alive. The first nonzero result ends the walk and is returned.
    const int rc = root->forEach(function, context, type, types, count, recurse, kind, wait);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace zebtest
