#pragma once
// Values the client tables move between their columns and the configuration: texts and
// numbers put into text columns, a handle column's 16 hexadecimal characters and the
// handle they stand for, and a found item.

#include <cstddef>
#include <string_view>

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
// Puts `text` into a text column of `size` bytes: cut to size - 1 characters, terminated,
// the rest of the column cleared. Clients read a text column up to its first NUL.
void zeb_PutText(char* column, std::size_t size, std::string_view text);
template <std::size_t N>
void zeb_PutText(char (&column)[N], std::string_view text) {
  zeb_PutText(column, N, text);
}
// A null text is empty.
template <std::size_t N>
void zeb_PutText(char (&column)[N], const char* text) {
  zeb_PutText(column, N, text != nullptr ? std::string_view(text) : std::string_view());
}
// Puts the decimal digits of `value` into a text column, cut like a text.
void zeb_PutNumber(char* column, std::size_t size, long long value);
template <std::size_t N>
void zeb_PutNumber(char (&column)[N], long long value) {
  zeb_PutNumber(column, N, value);
}
// The handle of a handle column's text (16 hexadecimal digits; see zeb_HexToBytes).
CMConfigHandle zeb_HandleOf(const char* text);
// Writes the handle's 16 upper-case hexadecimal characters and a NUL into the column.
void zeb_PutHandle(char (&column)[17], const CMConfigHandle& handle);
// The item of the handle, loaded from the database when needed; null when there is none
// or the work area has no configuration.
CMConfigItem* zeb_FindItem(const ZebWorkArea& wa, const CMConfigHandle& handle);
