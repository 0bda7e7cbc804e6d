/*
 * Copies what a search hit shows out of a live item, so that reading the hit later does not touch
 * the item. A referencing hit is ordered by its referenced handle alone, while equality also needs
 * the same signature, so two hits can compare as 0 and still be unequal.
 */
#include "objectmodel/found_object.h"

#include <cstring>

#include "objectmodel/config_item.h"

namespace {

}  // namespace

CMFoundObject::CMFoundObject(const CMConfigItem& item)
    : CMConfigHandle(item.getHandle()),
      name_(item.getNameText(CMFoundObject::kNameSize)),
      objectType_(item.getType()),
      resourceType_(item.getResourceType()),
      lastModificationTime_(item.getLastModifiedTime()),
      lastUser_(item.getLastModifiedBy()) {
  // With no managed system found, the name stays empty.
  if (const CMConfigItem* system = item.findManagedSystemItem()) cfgSysName_ = system->getNameText(CMFoundObject::kNameSize);
}

CMFoundReferencingObject::CMFoundReferencingObject(const CMConfigItem& item, const CMConfigItem* referenced,
                                                   int direct)
    : CMFoundObject(item),
      signature_(item),
      directReference_(direct),
      referencedHandle_(referenced ? referenced->getHandle() : CMConfigHandle()) {}

int CMFoundReferencingObject::compareTo(const CMCollectable* other) const {
  // Another kind of object has no referenced handle; it is ordered as a handle.
  const auto* that = dynamic_cast<const CMFoundReferencingObject*>(other);
  // A null argument also lands here, since the cast of null gives null.
  if (that == nullptr) return CMFoundObject::compareTo(other);
  const int rc = std::memcmp(referencedHandle_.getChar(), that->referencedHandle_.getChar(), CMConfigHandle::kSize);
  // memcmp promises only a sign, so the result is narrowed to -1, 0 or 1.
  return rc < 0 ? -1 : (rc > 0 ? 1 : 0);
}

bool CMFoundReferencingObject::isEqual(const CMCollectable* other) const {
  if (other == nullptr) return false;
  const auto* that = dynamic_cast<const CMFoundReferencingObject*>(other);
  return that != nullptr && signature_ == that->signature_ && referencedHandle_ == that->referencedHandle_;
}
