/*
 * Tells which object types may repeat a root name; two may not.
 */
#include "objectmodel/name_port.h"

int CMNamePort::supportsDuplicateObjectNames(const CMObjectType& type) {
  const int t = type.getType();
  return t == CMObjectType::kManagedSystemGroup || t == CMObjectType::kScheduledUpdate ? 0 : 1;
}
