#include "objectmodel/handle_translate_table.h"

CMConfigHandle CMHandleTranslateTable::translate(const CMConfigHandle& handle) const {
  auto it = table_.find(handle);
  return it == table_.end() ? handle : it->second;
}

CMConfigHandle CMHandleTranslateTable::assignModelInheritedHandle(const CMConfigHandle& handle) const {
  switch (handle.getTypeOfModelInherited()) {
    case CMConfigHandle::kModelInheritedGroup:
      return CMConfigHandle::createPrototypeInheritedGroupHandle(translate(handle.getManagedSystemHandle()),
                                                                 translate(handle.getGroupRefId()));
    case CMConfigHandle::kModelInheritedResourceInGroup:
      return CMConfigHandle::createPrototypeInheritedResourceHandle(translate(handle.getManagedSystemHandle()),
                                                                    translate(handle.getGroupRefId()),
                                                                    translate(handle.getResourceRefId()));
    case CMConfigHandle::kModelInheritedResourceInDefined:
      return CMConfigHandle::createPrototypeInheritedResourceHandle(CMConfigHandle(), translate(handle.getGroupRefId()),
                                                                    translate(handle.getResourceRefId()));
    default:
      return handle;
  }
}
