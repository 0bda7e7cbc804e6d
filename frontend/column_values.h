#pragma once
// Values the client tables move between their columns and the configuration: a handle
// column's 16 hexadecimal characters and the handle they stand for, and a found item.

#include <cstddef>

#include "objectmodel/config_handle.h"

class CMConfigItem;
struct ZebWorkArea;

// Copies text index column `index` (0-based) into an output column of `size` bytes, cut
// to size - 1 characters and terminated.
void zeb_CopyIndexText(char* column, std::size_t size, const ZebWorkArea& wa, int index);
template <std::size_t N>
void zeb_CopyIndexText(char (&column)[N], const ZebWorkArea& wa, int index) {
  zeb_CopyIndexText(column, N, wa, index);
}
// The handle of a handle column's text (16 hexadecimal digits; see zeb_HexToBytes).
CMConfigHandle zeb_HandleOf(const char* text);
// Writes the handle's 16 upper-case hexadecimal characters and a NUL into the column.
void zeb_PutHandle(char (&column)[17], const CMConfigHandle& handle);
// The item of the handle, loaded from the database when needed; null when there is none
// or the work area has no configuration.
CMConfigItem* zeb_FindItem(const ZebWorkArea& wa, const CMConfigHandle& handle);
