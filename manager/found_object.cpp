/*
 * Captures an item's handle, name, types and last modification as a search result. The
 * constructors gather everything, including the name of the managed system found up the parent
 * chain. A referencing result adds the item's signature and the referenced handle, which its
 * ordering and equality then use.
 */
#include "manager/found_object.h"

#include <cstring>

#include "objectmodel/config_item.h"

namespace {

std::string nameOf(const CMConfigItem& item) {
  char name[CMFoundObject::kNameSize];
  item.getName(name, sizeof name);
  return name;
}

}  // namespace

CMFoundObject::CMFoundObject(const CMConfigItem& item)
    : CMConfigHandle(item.getHandle()),
      name_(nameOf(item)),
      objectType_(item.getType()),
      resourceType_(item.getResourceType()),
      lastModificationTime_(item.getLastModifiedTime()),
      lastUser_(item.getLastModifiedBy()) {
  // The walk starts at the item itself, so a managed system gets its own name; otherwise the
  // nearest one above supplies it.
  for (const CMConfigItem* at = &item; at != nullptr; at = at->getParent()) {
    if (at->getType().getType() == CMObjectType::kManagedSystem) {
      cfgSysName_ = nameOf(*at);
      break;
    }
  }
}

// A null referenced item is accepted and stored as a default handle, which compares like any
// other.
CMFoundReferencingObject::CMFoundReferencingObject(const CMConfigItem& item, const CMConfigItem* referenced,
                                                   int direct)
    : CMFoundObject(item),
      signature_(item),
      directReference_(direct),
      referencedHandle_(referenced ? referenced->getHandle() : CMConfigHandle()) {}

int CMFoundReferencingObject::compareTo(const CMCollectable* other) const {
  // Another kind of object has no referenced handle; it is ordered as a handle.
  const auto* that = dynamic_cast<const CMFoundReferencingObject*>(other);
  if (that == nullptr) return CMFoundObject::compareTo(other);
  // Two different items referring to the same object give 0 here, though isEqual, which also needs
  // equal signatures, tells them apart.
  const int rc = std::memcmp(referencedHandle_.getChar(), that->referencedHandle_.getChar(), CMConfigHandle::kSize);
  return rc < 0 ? -1 : (rc > 0 ? 1 : 0);
}

bool CMFoundReferencingObject::isEqual(const CMCollectable* other) const {
  if (other == nullptr) return false;
  const auto* that = dynamic_cast<const CMFoundReferencingObject*>(other);
  return that != nullptr && signature_ == that->signature_ && referencedHandle_ == that->referencedHandle_;
}
