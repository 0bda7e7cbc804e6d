#include "frontend/work_area.h"

#include <cstring>

std::int32_t ZebWorkArea::indexInteger(int i) const {
  std::int32_t value = 0;
  std::memcpy(&value, indexValue(i), sizeof value);
  return value;
}

std::int32_t zeb_ActionFromStatementKind(std::int32_t statementKind) {
  switch (statementKind) {
    case 4:
      return 1;
    case 2:
      return 2;
    case 1:
      return 3;
    case 3:
      return 4;
    default:
      return 0;
  }
}
