#include "frontend/column_values.h"

#include "frontend/request_wrapper.h"
#include "frontend/work_area.h"
#include "manager/configuration.h"

CMConfigHandle zeb_HandleOf(const char* text) {
  unsigned char raw[8] = {};
  zeb_HexToBytes(text, raw, 8);
  return CMConfigHandle(reinterpret_cast<const char*>(raw));
}

void zeb_PutHandle(char (&column)[17], const CMConfigHandle& handle) { handle.getExternChar(column, sizeof column); }

CMConfigItem* zeb_FindItem(const ZebWorkArea& wa, const CMConfigHandle& handle) {
  return wa.configuration != nullptr ? wa.configuration->directory().find(handle) : nullptr;
}
