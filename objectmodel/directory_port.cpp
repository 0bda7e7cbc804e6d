/*
 * Finds items by signature or prototype name through the virtual find and getObject that
 * implementations supply.
 */
#include "objectmodel/directory_port.h"

#include "objectmodel/config_item.h"

CMConfigItem* CMDirectoryPort::find(const CMConfigItemSignature& signature,
                                    CMFindOptions options) const {
  CMConfigHandle handle = signature.getHandle(0);
  if (handle.isNull()) handle = getHandleFromSignature(signature);
  // Tried last and only with load, so a remembered handle wins over this one.
  if (handle.isNull() && options.load) handle = signature.getHandle(1);
  if (handle.isNull()) return nullptr;
  return find(handle, options);
}

CMConfigItem* CMDirectoryPort::findModel(const char* name, const CMObjectType& type,
                                         const CMResourceType& resourceType) {
  // For type 33 this asks for root set 57 (33 | 8 | 16), first item.
  CMConfigItem* root = getObject(
      CMObjectType(type.getType() | CMObjectType::kModelBit | CMObjectType::kModelRootBit), 0);
  if (root == nullptr) return nullptr;
  // Resource type 0 means no filter, passed as null with count 0.
  const CMResourceType* types = resourceType.getType() != 0 ? &resourceType : nullptr;
  return root->findResource(name, CMObjectType(type.getType() | CMObjectType::kModelBit), types,
                            types ? 1 : 0, kLockShared, kLockWait);
}
