/*
 * Builds equality and assignment from the base classes' parts; a record's comparison is the key's
 * plus the data.
 */
#include "database/real_db_key.h"

#include <string>

bool CMRealDBKey::sameKeyAndUnit(const CMRealDBKey& other) const {
  return CMWorkUnitId::operator==(other) && getHandle() == other.getHandle() &&
         getParentHandle() == other.getParentHandle();
}

bool CMRealDBKey::isEqual(const CMCollectable* other) const {
  // Class ids must match exactly: a key does not equal a record derived from it.
  if (other == nullptr || other->isA() != kClassId) return false;
  return sameKeyAndUnit(*static_cast<const CMRealDBKey*>(other));
}

CMDataBaseRecord& CMDataBaseRecord::operator=(const CMDataBaseRecord& other) {
  if (this == &other) return *this;
  // Copied out first, since the base assignments may replace the name; it is put back after them.
  const std::string name = getName();
  CMRealDBKey::operator=(other);
  CMRecordData::operator=(other);
  setObjectName(name.c_str());
  return *this;
}

bool CMDataBaseRecord::isEqual(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return false;
  if (other == static_cast<const CMCollectable*>(this)) return true;
  const auto* record = static_cast<const CMDataBaseRecord*>(other);
  return sameKeyAndUnit(*record) && sameData(*record);
}
