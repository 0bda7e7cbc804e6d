/*
 * Reads integer index values and translates statement kinds into table actions.
 */
#include "frontend/work_area.h"

#include <cstring>

#include "host/sqlfront/table_probe.h"

std::int32_t ZebWorkArea::indexInteger(int i) const {
  std::int32_t value = 0;
  // Copying the bytes avoids any demand on their alignment.
  std::memcpy(&value, indexValue(i), sizeof value);
  return value;
}

ZebAction zeb_ActionFromStatementKind(std::int32_t statementKind) {
  using Kind = zebhost::sqlfront::StatementKind;
  // A number outside the four kinds matches no case and gives kZebActionNone.
  switch (static_cast<Kind>(statementKind)) {
    case Kind::kDelete:
      return kZebActionDelete;
    case Kind::kInsert:
      return kZebActionInsert;
    case Kind::kSelect:
      return kZebActionSelect;
    case Kind::kUpdate:
      return kZebActionUpdate;
  }
  return kZebActionNone;
}
