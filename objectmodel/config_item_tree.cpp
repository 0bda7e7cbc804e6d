// The item tree: the children set on demand, walks with filters and callbacks, lookups
// by handle and by prototype, contraction, connections, the permanent handle and the
// translation of handles held in attributes after an import.

#include <algorithm>
#include <cstring>

#include "foundation/config_environment.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/handle_port.h"
#include "objectmodel/handle_translate_table.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/managed_system_item.h"

namespace {

constexpr const char* kUnit = "ZEBCCMCI";
constinit const zebhost::TraceUnit kTrace(kUnit);

// A null list matches everything, whereas a list with a count of zero or less matches nothing:
// max() turns a negative count into an empty range.
bool resourceTypeMatches(const CMResourceType& resourceType, const CMResourceType* types, int count) {
  if (types == nullptr) return true;
  return std::any_of(types, types + std::max(count, 0),
                     [&](const CMResourceType& t) { return t.getType() == resourceType.getType(); });
}

struct HandleCollector {
  CMCollection* handles;
};

int collectHandle(CMConfigItem* item, void* context) {
  static_cast<HandleCollector*>(context)->handles->push_back(new CMConfigHandle(item->getHandle()));
  return 0;
}

struct DescendantSearch {
  const CMConfigHandle* handle;
  CMConfigItem* found;
};

int findDescendantByHandle(CMConfigItem* item, void* context) {
  auto* search = static_cast<DescendantSearch*>(context);
  if (item->getHandle() != *search->handle) return 0;
  search->found = item;
  return 1;
}

}  // namespace

// ---- The children set ----

CMConfigItemSet* CMConfigItem::getChildren(int expand, const CMConfigItemSignature* signature) {
  CMTraceScope trace(kTrace, "CMConfigItem::getChildren", kTraceLevelPrivate);
  // Built without children: one empty set answers for every such item. Callers read it
  // or remove from it (a no-op); a child is only ever added through addNewChild. Never
  // destroyed, since items may still be asked while the process ends.
  static CMConfigItemSet* const noChildren = new CMConfigItemSet();
  // Null means the children are not expanded; the shared empty set means they are and there are
  // none. Callers can tell the two apart.
  const auto built = [this]() -> CMConfigItemSet* {
    if (children_) return children_.get();
    return childrenExpanded_ ? noChildren : nullptr;
  };
  // The flags are read under the item's lock: an expansion marks the children built
  // before it has read them in, which only its own thread may see.
  enum class Step { kNone, kReExpand, kCheckPrototype, kExpand };
  Step step = Step::kNone;
  {
    // The work is chosen under a shared hold, so an item with nothing to do returns without
    // shutting out other readers. Stale children are not expanded anew when expand is 0: an item
    // based on another gets the prototype check, and any other answers with what it has.
    CMItemHold held(*this, kLockShared);
    if (childrenExpanded_ && !childrenStale_) {
      if (reExpandPending_) {
        step = Step::kReExpand;
      } else if (basedOn_ != nullptr) {
        step = Step::kCheckPrototype;
      } else {
        return built();
      }
    } else if (expand) {
      step = Step::kExpand;
    } else if (childrenExpanded_ && basedOn_ != nullptr) {
      step = Step::kCheckPrototype;
    } else {
      return built();
    }
  }
  // Each step takes the exclusive hold and finds again what is still to do.
  CMItemHold held(*this, kLockExclusive);
  switch (step) {
    case Step::kReExpand:
      // The shared hold ended with the block above, so another thread may have re-expanded the
      // children in between; this second test keeps the work from being done twice. The flag is
      // cleared after the call returns, so an exception leaves the re-expansion pending.
      if (reExpandPending_) {
        reExpandChildren(1, nullptr);
        reExpandPending_ = 0;
      }
      break;
    case Step::kCheckPrototype:
      // A stale prototype means the inherited children no longer match it.
      if (basedOn_ != nullptr && childrenExpanded_ && isPrototypeExpansionOK() == 0) {
        reExpandChildren(0, nullptr);
        reExpandPending_ = 0;
      }
      break;
    case Step::kExpand:
      // The signature matters on this path alone; children that are expanded and not stale are
      // returned whatever signature was passed.
      expandChildren(nullptr, signature);
      reExpandPending_ = 0;
      break;
    case Step::kNone:
      break;
  }
  return built();
}

int CMConfigItem::isDescendedFrom(const CMConfigItem* other) const {
  // The item counts as descended from itself, and a null argument gives 0 because the loop ends
  // before null is compared.
  for (const CMConfigItem* item = this; item != nullptr; item = item->parent_) {
    if (item == other) return 1;
  }
  return 0;
}

int CMConfigItem::canExistWithin(const CMObjectType& type, const CMResourceType*, int) const {
  return objectType_.canExistWithin(type);
}

int CMConfigItem::contractChildren(int flag) {
  CMTraceScope trace(kTrace, "CMConfigItem::contractChildren", kTraceLevelPublic);
  CMItemHold held(*this, kLockExclusive);
  if (!childrenExpanded_) return 1;
  // A zero from the set means the contraction did not go through, so the set and the flags stay.
  // Otherwise the set is destroyed, and pointers obtained from getChildren die with it. An item
  // expanded without children has no set and just drops its flags.
  const int rc = children_ ? children_->contract(flag) : 1;
  if (rc != 0) {
    children_.reset();
    childrenStale_ = 0;
    childrenExpanded_ = 0;
  }
  return rc;
}

void CMConfigItem::getConnections(CMConnectionSet& connections, CMConfigItem* item) {
  // Reads children_ directly instead of calling getChildren, so asking for connections does not
  // expand this item.
  if (children_) children_->getConnections(connections, item);
}

// ---- Walks ----

int CMConfigItem::forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type,
                          const CMResourceType* types, int count, int recurse, _LockRequestType kind,
                          _WaitRequestType wait) {
  CMTraceScope trace(kTrace, "CMConfigItem::forEach", kTraceLevelMinor);
  // A lock that cannot be had (without waiting) means nothing is visited.
  CMItemHold held(*this, kind, wait);
  if (!held.granted()) return 0;
  // The item is visited before its children, and type 0 matches any item. A non-zero callback
  // result returns at once, without reaching the children.
  const bool typeMatches = type.getType() == 0 || type.getType() == objectType_.getType();
  if (typeMatches && resourceTypeMatches(getResourceType(), types, count)) {
    const int rc = function(this, context);
    if (rc != 0) return rc;
  }
  if (!recurse) return 0;
  // Gives up the branch before getChildren(1) would expand it. An item that did not match can
  // still have its children searched. The hold lasts until the return, so this item stays locked
  // while its descendants are visited.
  if (type.getType() != 0 && !canExistWithin(type, types, count)) return 0;
  CMConfigItemSet* children = getChildren(1, nullptr);
  return children ? children->forEach(function, context, type, types, count, recurse, kind, wait) : 0;
}

int CMConfigItem::forEachResource(int (*function)(CMConfigItem*, void*), void* context, _LockRequestType kind,
                                  _WaitRequestType wait) {
  return forEach(function, context, CMObjectType(CMObjectType::kResource), nullptr, 0, 1, kind, wait);
}

unsigned CMConfigItem::buildDescendantHandleSet(CMCollection& handles, CMObjectType type,
                                                const CMResourceType* types, int count, int recurse,
                                                _LockRequestType kind, _WaitRequestType wait) {
  CMTraceScope trace(kTrace, "CMConfigItem::buildDescendantHandleSet", kTraceLevelPublic);
  HandleCollector collector{&handles};
  // Starts from the children, so the item's own handle is not collected. The result is 0 in every
  // case, even when there are no children to walk.
  if (CMConfigItemSet* children = getChildren(1, nullptr)) {
    children->forEach(collectHandle, &collector, type, types, count, recurse, kind, wait);
  }
  return 0;
}

void CMConfigItem::buildNavigateHandleSet(CMCollection& handles) const {
  std::vector<const CMConfigItem*> path;
  for (const CMConfigItem* item = this; item != nullptr; item = item->parent_) path.push_back(item);
  for (auto it = path.rbegin(); it != path.rend(); ++it) handles.push_back(new CMConfigHandle((*it)->getHandle()));
}

// ---- Lookups ----

CMConfigItem* CMConfigItem::findDescedantWithHandle(const CMConfigHandle& handle) {
  CMTraceScope trace(kTrace, "CMConfigItem::findDescedantWithHandle", kTraceLevelPublic);
  DescendantSearch search{&handle, nullptr};
  if (CMConfigItemSet* children = getChildren(1, nullptr)) {
    // Type 0 without resource types lets the walk match items of any kind, and recursing expands
    // children on the way down, so a miss can cost the expansion of the whole subtree.
    children->forEach(findDescendantByHandle, &search, CMObjectType(0), nullptr, 0, 1, kLockShared, kLockWait);
  }
  return search.found;
}

CMConfigItem* CMConfigItem::findItemWithinChildren(const CMConfigItem* item) {
  if (item == nullptr) return nullptr;
  CMItemHold held(*this, kLockShared);
  if (!children_ || !item->isModelInherited()) return nullptr;
  const CMConfigItem* prototype = item->getBasedOnPrototype(1);
  if (prototype == nullptr) return nullptr;
  for (CMConfigItem* child : *children_) {
    // The match is by prototype object, not by handle: the child found shares its prototype with
    // the given item, which may sit under another parent. Children not yet built are not expanded
    // for this.
    if (child->getBasedOnPrototype(1) == prototype) return child;
  }
  return nullptr;
}

int CMConfigItem::childHandleListCallback(CMConfigItem* child, void* list) {
  constexpr int kEntrySize = CMConfigHandle::kExternCharSize;  // 16 digits and ","
  auto* out = static_cast<ChildHandleList*>(list);
  // An entry is written whole or not at all, and 1 asks the walk to stop. With 40 bytes of room
  // and entries of 17, two fit and 6 bytes remain, so a third child is refused and the text ends
  // in a comma and a terminator. With exactly 34 bytes, the second entry uses up the room and no
  // terminator follows it.
  if (out->room < kEntrySize) return 1;
  char text[CMConfigHandle::kExternCharSize];
  child->getHandle().getExternChar(text, sizeof text);
  std::memcpy(out->buffer, text, kEntrySize - 1);
  out->buffer[kEntrySize - 1] = ',';
  out->buffer += kEntrySize;
  out->room -= kEntrySize;
  // Keeps the text terminated whenever a byte of room is left.
  if (out->room > 0) out->buffer[0] = '\0';
  return 0;
}

// ---- Handles ----

CMConfigHandle CMConfigItem::getPermanentHandle(int store) {
  if (const CMConfigHandle handle = getHandle(); !handle.isTemporary()) return handle;
  CMTraceScope trace(kTrace, "CMConfigItem::getPermanentHandle", kTraceLevelPublic);
  CMItemHold held(*this, kLockExclusive);
  CMConfigurationPorts* configuration = getConfiguration();
  // Tested under the exclusive hold, so of two threads asking at once the second finds the field
  // filled and gets the same handle. Without a configuration, a field that is null stays so and
  // the null handle is returned.
  if (getPermanentHandleField().isNull() && configuration != nullptr) {
    runRecoveryScope(
        "ZEBCCMCO", "CMConfigItem::getPermanentHandle",
        [&] {
          const CMConfigHandle assigned = configuration->handles().assignNewHandleId(objectType_, 0);
          // No handle left: nothing to alias, and the item stays as it was.
          if (assigned.isNull()) return 0;
          seldomMade().permanentHandle = assigned;
          configuration->handles().defineHandleAlias(assigned, getHandle());
          attributesChanged_ = 1;
          // A failed store backs the work unit out but leaves the handle and its alias
          // in place.
          if (store) {
            CMWorkUnitScope work(configuration);
            work.setSuccess(updateDataBase(1) != 0);
          }
          return 0;
        },
        [](const CMException&) { return 0; });
  }
  return getPermanentHandleField();
}

void CMConfigItem::setPermanentHandle(const CMConfigHandle& handle) {
  seldomMade().permanentHandle = handle;
  // Without a configuration the field alone is set and no alias is defined.
  if (CMConfigurationPorts* configuration = getConfiguration()) {
    configuration->handles().defineHandleAlias(handle, getHandle());
  }
}

int CMConfigItem::translateHandlesInAttributes(const CMHandleTranslateTable& table) {
  CMTraceScope trace(kTrace, "CMConfigItem::translateHandlesInAttributes", kTraceLevelPublic);
  int rewritten = 0;
  CMAttributeSetIterator it(attributes_, kLockExclusive);
  while (CMAttribute* attribute = it.getNext()) {
    const CMAttributeKey& key = attribute->getAttrKey();
    const bool handles = attributeContainsHandles(key) != 0;
    if (!handles && attributeContainsSignatures(key) == 0) continue;
    // The new values go into a separate attribute because the old one is still being read by
    // index; it is replaced after the last value.
    CMAttribute translated(key);
    for (int i = 0; i < attribute->getCount(); ++i) {
      if (handles) {
        translated.setHandleValue(table.translate(attribute->getHandleValue(i)));
      } else {
        translated.setValue(CMConfigItemSignature(*attribute, i).translateHandles(table).convertToAttributeValue());
      }
    }
    *attribute = translated;
    // Tells that an attribute holding handles or signatures was replaced, even if the table
    // changed none of its values.
    rewritten = 1;
  }
  if (rewritten) attributesChanged_ = 1;
  return rewritten;
}

CMManagedSystemItem* CMConfigItem::getManagedSystem() const {
  const CMConfigItem* system = findManagedSystemItem();
  return system != nullptr ? const_cast<CMConfigItem*>(system)->asManagedSystem() : nullptr;
}
