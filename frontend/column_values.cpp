#include "frontend/column_values.h"

#include <cstring>

#include "frontend/request_wrapper.h"
#include "frontend/work_area.h"
#include "manager/client_port.h"

void zeb_CopyIndexText(char* column, std::size_t size, const ZebWorkArea& wa, int index) {
  std::memcpy(column, wa.indexValue(index), size);
  column[size - 1] = '\0';
}

CMConfigHandle zeb_HandleOf(const char* text) {
  unsigned char raw[8] = {};
  zeb_HexToBytes(text, raw, 8);
  return CMConfigHandle(reinterpret_cast<const char*>(raw));
}

void zeb_PutHandle(char (&column)[17], const CMConfigHandle& handle) { handle.getExternChar(column, sizeof column); }

CMConfigItem* zeb_FindItem(const ZebWorkArea& wa, const CMConfigHandle& handle) {
  return wa.configuration != nullptr ? wa.configuration->ports().directory().find(handle) : nullptr;
}
