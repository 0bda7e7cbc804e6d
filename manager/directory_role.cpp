// The registry of items by handle and the root sets by object type: finding items by
// handle, name, signature and position, loading a missing item and its missing
// ancestors from the database one level at a time, and the walks over the whole
// configuration. Once a quiesce is requested nothing is found.

#include "manager/directory_role.h"

#include <cstring>

#include "database/data_base.h"
#include "database/name_service.h"
#include "host/trace.h"
#include "manager/configuration.h"
#include "manager/handle_references.h"
#include "manager/next_handle_table.h"
#include "manager/quiesce_control.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCCONF");

template <typename... Args>
void detail(const char* format, Args... args) {
  // The trace level is tested before formatting, but the arguments are evaluated by the caller
  // either way; a handle's externText() is built even when nothing is printed.
  if (kTrace.on(zebhost::kTraceDetail)) zebhost::tracePrintf(kTrace.name(), format, args...);
}

std::string nameOf(const CMConfigItem& item) {
  // Starts as an empty string, and holds up to 150 characters and the terminating zero.
  char name[151] = "";
  item.getName(name, sizeof name);
  return name;
}

// The first item of the type and resource type named exactly `name`, at or below
// `item`, among the children in memory; each item locked shared while it is visited.
CMConfigItem* findNamed(CMConfigItem* item, const char* name, const CMObjectType& type,
                        const CMResourceType& resourceType) {
  // The hold lasts through the recursion, so the whole path from the root down to the current item
  // stays locked shared. It ends on return, which means the item handed back is no longer locked
  // by this search.
  CMItemHold hold(*item, kLockShared);
  // The type and resource type are compared first, so the name is fetched just for items that
  // could match. A parent is tested before its children, which makes the topmost match on a branch
  // win.
  if (item->getType().getType() == type.getType() && item->getResourceType() == resourceType && nameOf(*item) == name) {
    return item;
  }
  for (CMConfigItem* child : item->childItems()) {
    if (CMConfigItem* found = findNamed(child, name, type, resourceType)) return found;
  }
  return nullptr;
}

}  // namespace

CMConfigMgrItemSet* CMDirectoryRole::getConfigItemSet(CMObjectType type) {
  return const_cast<CMConfigMgrItemSet*>(static_cast<const CMDirectoryRole*>(this)->getConfigItemSet(type));
}

const CMConfigMgrItemSet* CMDirectoryRole::getConfigItemSet(CMObjectType type) const {
  // The two arrays run in parallel: the type at position i describes the set at position i. A type
  // that is not a root type gives null, which callers must handle; the loop stops at the shorter
  // array.
  for (std::size_t i = 0; i < CMConfiguration::kRootTypes.size() && i < parts_.rootSets.size(); ++i) {
    if (CMConfiguration::kRootTypes[i] == type.getType()) return parts_.rootSets[i].get();
  }
  return nullptr;
}

// ---- find by handle ----

CMConfigItem* CMDirectoryRole::find(const CMConfigHandle& handle, CMFindOptions options) const {
  // A live item, or a handle that is not registered and would not be loaded, is told
  // without the registry lock and the recovery frame: the read cannot throw, and one
  // that met a change or an entry without a live item looks again under the lock.
  if (isQuiescing()) return nullptr;
  const CMHandleRegistry::Unlocked seen = parts_.registry.readWithoutLock(handle);
  CMConfigItem* result = seen.item;
  // Settles the common miss cheaply: a temporary handle, or a call with loading turned off, ends
  // here without a lock.
  if (seen.seen == CMHandleRegistry::Seen::kAbsent && !loadsWhenAbsent(handle, options)) return nullptr;
  if (seen.seen != CMHandleRegistry::Seen::kLive) result = runRecoveryScope(
      "ZEBCCONF", "CMConfiguration::find",
      [&]() -> CMConfigItem* {
        // Loading runs without the registry lock: it takes the locks of the items it
        // reads into and then registers what it made, so a hold of the registry lock
        // kept across it would wait for (and block) another thread loading at once.
        const Registered before = lookUp(handle);
        // Another thread may have registered the item since the unlocked read, in which case no
        // load is needed. A quiesce leaves the item null, so this line returns null for it too.
        if (before.item != nullptr || before.quiescing) return before.item;
        if (!before.known) {
          if (!loadsWhenAbsent(handle, options)) return nullptr;
          loadOnDemand(handle);
        } else if (!before.recreation) {
          return nullptr;
        } else if (options.load) {
          detail("Reexpanding item for handle %s", handle.externText().c_str());
          // A contracted item is rebuilt from what its entry saved and not by way of its parent.
          // The const_cast is needed because this find is const while re-creation changes the
          // configuration.
          ConfigReference::recreate(*const_cast<CMDirectoryRole*>(this), *before.recreation);
        } else {
          return nullptr;
        }
        // Neither loading nor re-creation hands back the item, so the outcome is read from the
        // registry again. This also picks up an item that another thread registered meanwhile, and
        // a quiesce that began during the load.
        const Registered after = lookUp(handle);
        // An entry that is still contracted after the attempt is logged as an error. A handle the
        // database could not supply simply ends as null.
        if (after.item == nullptr && after.recreation && options.load) {
          parts_.log.LogError(4, 25, "CANT_DECONTRACT_MGSYS", "CMConfiguration::find", 0);
        }
        return after.quiescing ? nullptr : after.item;
      },
      [](const CMException&) -> CMConfigItem* { return nullptr; });
  // Runs after the recovery scope and without the registry lock. The answer of verifyItemExists
  // replaces the item found, so the caller may get a different result from the one registered.
  if (result != nullptr && options.verify && result->couldRequireReexpansion()) result = result->verifyItemExists();
  return result;
}

CMDirectoryRole::Registered CMDirectoryRole::lookUp(const CMConfigHandle& handle) const {
  // One shared hold covers all the facts, so they describe the same moment. An item means live; a
  // recreation means contracted; known with neither means registered but neither live nor
  // recoverable, and find then returns null. The recreation is taken out here because find uses it
  // after the lock is gone.
  CMLockGuard hold(parts_.registryLock, kLockShared);
  Registered registered;
  if (isQuiescing()) {
    registered.quiescing = true;
    return registered;
  }
  const CMHandleRegistry::Found found = parts_.registry.lookup(handle);
  registered.known = found.registered();
  registered.item = found.item;
  if (found.item == nullptr && found.entry != nullptr && found.entry->isContracted()) {
    registered.recreation = found.entry->recreation();
  }
  return registered;
}

bool CMDirectoryRole::loadsWhenAbsent(const CMConfigHandle& handle, CMFindOptions options) const {
  // Loading needs a database and a handle that can exist in it: null handles, temporary handles
  // and types that are not persistent are ruled out before any database call.
  return options.load && parts_.database != nullptr && !handle.isNull() && !handle.isTemporary() &&
         handle.getType().isPersistent();
}

// Climbs until an ancestor is in memory, then loads downward. With A in memory and C below B below
// A, loading C asks for B, which asks for A; A reads in B, then B reads in C. A missing parent
// ends the climb quietly, and find sees the result in its second lookup.
void CMDirectoryRole::loadOnDemand(const CMConfigHandle& handle) const {
  CMConfigHandle parentHandle;
  if (parts_.database->getParentHandle(handle, parentHandle).bad() || parentHandle.isNull()) return;
  // Each missing ancestor is loaded by the recursive (loading) find before its children are.
  CMConfigItem* parent = find(parentHandle);
  if (parent == nullptr) return;
  const CMConfigItemSignature only(handle);
  // The signature limits the read to the one child wanted, so its siblings are not asked for along
  // with it.
  parent->getChildren(1, &only);
}

// Looks at the registry alone: nothing is loaded or re-created, and the quiesce state is not
// consulted, so registered items can still be reached during shutdown.
CMConfigItem* CMDirectoryRole::findRegistered(const CMConfigHandle& handle) const {
  CMLockGuard hold(parts_.registryLock, kLockShared);
  return parts_.registry.lookup(handle).item;
}

void CMDirectoryRole::reserveRegistered(std::size_t entries) {
  CMLockGuard hold(parts_.registryLock, kLockExclusive);
  parts_.registry.reserve(entries);
}

std::size_t CMDirectoryRole::registryTablesOutgrown() const {
  CMLockGuard hold(parts_.registryLock, kLockShared);
  return parts_.registry.tablesOutgrown();
}

std::size_t CMDirectoryRole::registeredCount() const {
  CMLockGuard hold(parts_.registryLock, kLockShared);
  return parts_.registry.size();
}

// ---- find by name and by position ----

CMConfigItem* CMDirectoryRole::find(const char* name, const CMObjectType& type,
                                    const CMResourceType& resourceType) const {
  // The search covers the root set of the requested type and what lies below it in memory. A type
  // without a root set therefore finds nothing, and children still in the database are not read
  // in.
  CMConfigItem* found = nullptr;
  {
    CMLockGuard hold(parts_.registryLock, kLockShared);
    // A null name leaves here, so the trace below has a real string to print.
    if (isQuiescing() || name == nullptr) return nullptr;
    if (const CMConfigMgrItemSet* set = getConfigItemSet(type)) {
      for (CMConfigItem* root : *set) {
        found = findNamed(root, name, type, resourceType);
        if (found != nullptr) break;
      }
    }
  }
  if (found == nullptr) detail("Unable to locate configuration item named %s", name);
  return found;
}

CMConfigItem* CMDirectoryRole::getObject(CMObjectType type, int index) {
  if (isQuiescing()) return nullptr;
  CMConfigMgrItemSet* set = getConfigItemSet(type);
  if (set == nullptr || index < 0) return nullptr;
  CMLockGuard hold(set->getLock(), kLockShared);
  // Positions count from 0: with 3 entries, 0 to 2 are valid and 3 gives null. The position is
  // checked under the set's lock because entries may come and go; it identifies an item just for
  // as long as the set is unchanged.
  return static_cast<std::size_t>(index) < set->entries() ? set->at(static_cast<std::size_t>(index)) : nullptr;
}

// ---- walks ----

int CMDirectoryRole::passesTreeTest(const CMObjectType& type, int tree) {
  // An unknown tree selector passes no type, so a walk with one visits nothing and returns 0.
  switch (tree) {
    case CMConfiguration::kAllConfig:
      return 1;
    case CMConfiguration::kDefinedConfig:
      return type.livesInDefinedTree();
    case CMConfiguration::kPrototypeConfig:
      return type.livesInPrototypeTree();
    default:
      return 0;
  }
}

int CMDirectoryRole::forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type,
                             const CMResourceType* types, int count, int recurse, _LockRequestType kind,
                             _WaitRequestType wait, int tree) {
  // A specific type without recursion is answered from its own root set. With type 0 or with
  // recursion the walk has to pass through the root sets, since items of the type may lie below
  // roots of another type.
  if (type.getType() != 0 && !recurse) {
    if (!passesTreeTest(type, tree)) return 0;
    CMConfigMgrItemSet* set = getConfigItemSet(type);
    return set != nullptr ? set->forEach(function, context, type, types, count, 0, kind, wait) : 0;
  }
  for (std::size_t i = 0; i < parts_.rootSets.size(); ++i) {
    // The tree test is applied to the root's type, so a set is taken or left as a whole; items
    // below it are not tested here.
    if (!passesTreeTest(CMObjectType(CMConfiguration::kRootTypes[i]), tree)) continue;
    CMConfigMgrItemSet* set = parts_.rootSets[i].get();
    CMLockGuard hold(set->getLock(), kind, wait);
    // A set whose lock is not granted is passed over and the walk goes on, so a result of 0 means
    // that no callback stopped it, not that every set was visited.
    if (!hold.granted()) continue;
    // The first nonzero result of the callback stops the walk and becomes the return value.
    // Callbacks that collect or count must therefore return 0.
    if (const int rc = set->forEach(function, context, type, types, count, recurse, kind, wait); rc != 0) return rc;
  }
  return 0;
}

namespace {

// Carries the caller's filters through the untyped callback argument. The pointers are borrowed
// and need to last just for the walk, which ends before getObjects returns.
struct ObjectsWalk {
  CMCollection* found;
  const CMObjectType* type;
  const CMResourceType* resourceType;
  const char* filter;
};

int GetObjects(CMConfigItem* item, void* argument) {
  auto* walk = static_cast<ObjectsWalk*>(argument);
  item->getInheritedObjects(*walk->found, walk->type, walk->resourceType, walk->filter);
  return 0;
}

struct ReferenceCount {
  const CMConfigItem* prototype;
  int count;
};

int TestIfReferencingModel(CMConfigItem* item, void* argument) {
  auto* walk = static_cast<ReferenceCount*>(argument);
  // Prototypes are compared by address, so an item based on another prototype of the same name is
  // not counted.
  if (item->getBasedOnPrototype(1) == walk->prototype) ++walk->count;
  return 0;
}

struct NameCheck {
  const std::string* name;
  const CMObjectType* type;
  const CMResourceType* resourceType;
  const CMConfigItem* exclude;
};

int ZEBCheckUniqueName(CMConfigItem* item, void* argument) {
  auto* check = static_cast<NameCheck*>(argument);
  // Leaves out the excluded item together with everything below it. The exclusion is also passed
  // on in the next call, for the case where that item sits deeper under another root.
  if (item == check->exclude) return 0;
  // Returning 1 on the first match ends the walk at once, since one clash is enough to answer the
  // question.
  return item->returnObjectMatching(*check->name, *check->type, *check->resourceType, check->exclude) != nullptr ? 1
                                                                                                                 : 0;
}

}  // namespace

void CMDirectoryRole::getObjects(CMCollection& found, const CMObjectType* type, const CMResourceType* resourceType,
                                 const char* filter) {
  ObjectsWalk walk{&found, type, resourceType, filter};
  // Sessions hold no items: a list of another type never needs to pass them, so its cost
  // does not grow with the clients logged on.
  const bool sessionsWanted = type == nullptr || type->getType() == 0 || type->getType() == CMObjectType::kUserSession;
  for (std::size_t i = 0; i < parts_.rootSets.size(); ++i) {
    if (!sessionsWanted && CMConfiguration::kRootTypes[i] == CMObjectType::kUserSession) continue;
    CMConfigMgrItemSet* set = parts_.rootSets[i].get();
    CMLockGuard hold(set->getLock(), kLockShared, kLockWait);
    if (!hold.granted()) continue;
    // The walk itself is unfiltered and does not recurse: type 0 hands each root object to
    // GetObjects, and the object applies the caller's type, resource type and name filter while it
    // collects from itself.
    set->forEach(GetObjects, &walk, CMObjectType(0), nullptr, 0, 0, kLockShared, kLockWait);
  }
}

int CMDirectoryRole::getNumberReferences(const CMConfigItem& item) {
  // Types without the model bit cannot be prototypes, so they are answered with 0 without walking
  // the whole configuration.
  if ((item.getType().getType() & CMObjectType::kModelBit) == 0) return 0;
  ReferenceCount walk{&item, 0};
  forEach(TestIfReferencingModel, &walk, CMObjectType(0), nullptr, 0, 1, kLockShared, kLockWait,
          CMConfiguration::kAllConfig);
  return walk.count;
}

int CMDirectoryRole::isNameInUse(const std::string& name, const CMObjectType& type, const CMResourceType& resourceType,
                                 const CMConfigItem* exclude) const {
  const CMConfigMgrItemSet* set = getConfigItemSet(type);
  if (set == nullptr) return 0;
  NameCheck check{&name, &type, &resourceType, exclude};
  // Any nonzero walk result is reduced to 1. A type without a root set has already returned 0, so
  // its names count as free here.
  return set->forEach(ZEBCheckUniqueName, &check, type, nullptr, 0, 0, kLockShared, kLockWait) != 0 ? 1 : 0;
}

int CMDirectoryRole::forEachScheduledUpdate(int (*function)(CMConfigItem*, void*), void* context) {
  const CMObjectType type(CMObjectType::kScheduledUpdate);
  CMConfigMgrItemSet* set = getConfigItemSet(type);
  if (set == nullptr) return 0;
  CMLockGuard hold(set->getLock(), kLockShared);
  return set->forEach(function, context, type, nullptr, 0, 0, kLockShared, kLockWait);
}

// ---- managed systems and prototypes ----

CMConfigItem* CMDirectoryRole::findManagedSystem(const char* name, int applicationId) {
  CMConfigMgrItemSet* groups = getConfigItemSet(CMObjectType(CMObjectType::kManagedSystemGroup));
  if (groups == nullptr) return nullptr;
  // The application id is placed above the low 12 bits: application 3 gives 3 * 4096 = 12288
  // (0x3000), with those bits left 0.
  const CMResourceType resourceType(static_cast<std::int16_t>(applicationId) * 4096);
  CMConfigItem* found = nullptr;
  {
    CMLockGuard hold(groups->getLock(), kLockShared);
    for (CMConfigItem* group : *groups) {
      found = group->findResource(name, CMObjectType(CMObjectType::kManagedSystem), &resourceType, 1, kLockShared,
                                  kLockWait);
      // The first group that has the system wins, in the order of the set; later groups are not
      // searched.
      if (found != nullptr) break;
    }
  }
  if (found == nullptr) detail("Unable to locate configured system named %s", name);
  return found;
}

std::optional<std::vector<CMConfigItem*>> CMDirectoryRole::findManagedSystem(const char* name, const char* hostName,
                                                                             int, _LockRequestType kind,
                                                                             _WaitRequestType wait) {
  CMConfigMgrItemSet* groups = getConfigItemSet(CMObjectType(CMObjectType::kManagedSystemGroup));
  // No value means that there is no group set at all, while an empty vector means that the groups
  // were searched without a match.
  if (groups == nullptr) return std::nullopt;
  std::vector<CMConfigItem*> result;
  // Turns true at the first system whose alternate host name equals the requested one; from then
  // on just such exact matches are kept. Take host "H1" and groups yielding A without an
  // alternate, B with "H1", C without one and D with "H2": A is kept at first, B replaces it, C
  // and D are dropped, and the result is B alone.
  bool exactKept = false;
  CMLockGuard hold(groups->getLock(), kLockShared);
  for (CMConfigItem* group : *groups) {
    CMConfigItem* system =
        group->findResource(name, hostName, CMObjectType(CMObjectType::kManagedSystem), nullptr, 0, kind, wait);
    if (system == nullptr) continue;
    CMAttribute alternate;
    if (!system->getResolvedAttribute(alternate, CMAttributeKey(cmattr::kAltHostName, 0))) {
      // Without an alternate host name a system counts until an exact match is found.
      if (!exactKept) result.push_back(system);
      continue;
    }
    std::string value;
    alternate.getValue(value, 0);
    // Cut to 100 characters before the comparison, so a requested host name longer than that
    // cannot match exactly.
    if (value.size() > 100) value.resize(100);
    // A system that has a different or empty alternate name is dropped even when no exact match
    // exists; it does not fall back to the list of systems without one.
    if (value.empty() || hostName == nullptr || value != hostName) continue;
    if (!exactKept) {
      // Discards the provisional systems gathered so far, once. Later exact matches are added
      // beside the first.
      result.clear();
      exactKept = true;
    }
    result.push_back(system);
  }
  return result;
}

CMConfigItem* CMDirectoryRole::findModel(const char* name, const CMObjectType& type,
                                         const CMResourceType& resourceType) {
  detail("Looking for prototype with type %i and name %s", type.getType(), name != nullptr ? name : "");
  // The search is the port's own; the qualified name keeps this call from dispatching back into
  // this override.
  return CMDirectoryPort::findModel(name, type, resourceType);
}

// ---- registration ----

void CMDirectoryRole::addToConfig(CMConfigItem& item) {
  const CMConfigHandle& handle = item.getHandle();
  if (handle.isNull()) return;
  CMLockGuard hold(parts_.registryLock, kLockExclusive);
  // The lookup and the insertion share one exclusive hold, so two threads adding the same handle
  // cannot both find it free.
  const CMHandleRegistry::Found found = parts_.registry.lookup(handle);
  if (found.registered()) {
    // The re-created item of a contracted entry takes up its saved version.
    ConfigReference* entry = found.entry;
    // A contracted entry accepts the new item in place of the one it lost, which keeps the entry
    // itself in use. The refresh follows under the same hold, so no thread that takes the lock
    // sees the entry changed but not yet refreshed.
    if (entry != nullptr && entry->isContracted() && entry->setDecontracted(&item)) {
      parts_.registry.refresh(*entry);
      return;
    }
    // The earlier registration stays in force and the new item is left unregistered. The caller
    // gets no result, so the log entry is the one sign of it.
    parts_.log.LogError(4, 26, "DUPLICATE_HANDLE", "CMConfiguration::addToConfig", 0);
    return;
  }
  // Without an entry until one is asked for: most items never need one.
  if (!parts_.registry.insertItem(item)) {
    detail("Item with handle %s could not be registered", handle.externText().c_str());
  }
}

bool CMDirectoryRole::unregister(const CMConfigItem& item) {
  const CMConfigHandle handle = item.getHandle();
  detail("Removing item with handle %s from configuration", handle.externText().c_str());
  CMLockGuard hold(parts_.registryLock, kLockExclusive);
  const CMHandleRegistry::Found found = parts_.registry.lookup(handle);
  // An item registered without an entry has no alias either.
  if (found.entry == nullptr) {
    // The address must match as well as the handle. An item turned away by addToConfig as a
    // duplicate thus cannot remove the item that holds the handle.
    if (found.item != &item) return false;
    parts_.registry.eraseWithAliases(handle);
    return true;
  }
  ConfigReference* entry = found.entry;
  // An item registered under an alias's handle leaves with the entry that holds it.
  if (entry->getReferenceKind() == ConfigReference::kAlias) {
    // The alias may have no target, which is why entry is tested again below before it is used.
    entry = static_cast<ConfigItemAlias*>(entry)->getTarget();
  }
  if (entry == nullptr || entry->getItem() != &item) return false;
  // Erases by the entry's own handle, which differs from the item's when the item was found
  // through an alias; the aliases go with it.
  parts_.registry.eraseWithAliases(entry->getHandle());
  return true;
}

void CMDirectoryRole::removeFromRootSet(const CMConfigItem& item) {
  // Takes the item out of its root set and nothing more: its handle stays registered until
  // unregister is called. A type without a root set is skipped.
  if (CMConfigMgrItemSet* set = getConfigItemSet(item.getType())) {
    CMLockGuard hold(set->getLock(), kLockExclusive);
    set->remove(&item);
  }
  detail("Removing object with handle %s from highest level of configuration", item.getHandle().externText().c_str());
}

int CMDirectoryRole::lockConfigItems(const CMObjectType& type, _LockRequestType kind, _WaitRequestType wait) {
  CMConfigMgrItemSet* set = getConfigItemSet(type);
  // A type without a root set has nothing to lock and reports 1. unlockConfigItems ignores the
  // same types, so callers can pair the two calls without testing the type.
  return set != nullptr ? set->okToUse(kind, wait) : 1;
}

void CMDirectoryRole::unlockConfigItems(const CMObjectType& type, _LockRequestType kind) {
  if (CMConfigMgrItemSet* set = getConfigItemSet(type)) set->doneWith(kind);
}

// ---- handles, references, names and the cross-group lock ----

int CMDirectoryRole::isQuiescing() const {
  // Asked of the quiesce control at each call, so the answer can change between two calls; find
  // relies on this when it checks again after loading.
  return parts_.quiesce.isQuiescing();
}

CMConfigHandle CMDirectoryRole::assignNewHandleId(const CMObjectType& type, int temporary) {
  return parts_.handleTable.assignNewHandleId(type, temporary);
}

int CMDirectoryRole::contract(CMConfigItem* item) {
  return parts_.references.contract(item);
}

int CMDirectoryRole::requestContraction(CMConfigItem* item) {
  return parts_.references.requestContraction(item);
}

void CMDirectoryRole::defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) {
  parts_.references.defineHandleAlias(alias, existing);
}

CMConfigHandle CMDirectoryRole::getHandleFromSignature(const CMConfigItemSignature& signature) const {
  return parts_.references.getHandleFromSignature(signature);
}

void CMDirectoryRole::rememberPrototypeInheritedSignature(const CMConfigItemSignature& signature,
                                                          const CMConfigHandle& handle) {
  parts_.references.rememberPrototypeInheritedSignature(signature, handle);
}

CMNameRegistry* CMDirectoryRole::getNameService() const {
  return parts_.nameService.get();
}

_LockResult CMDirectoryRole::getCrossGroupLock(_LockRequestType kind, _WaitRequestType wait) {
  // No guard object is involved: the caller has to check the result and, once the lock is granted,
  // release it with the same kind.
  return static_cast<_LockResult>(parts_.crossGroupLock.get(kind, wait));
}

void CMDirectoryRole::releaseCrossGroupLock(_LockRequestType kind) {
  parts_.crossGroupLock.release(kind);
}
