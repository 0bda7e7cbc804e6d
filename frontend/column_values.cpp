/*
 * Fills fixed-size, zero-terminated text columns from index values, texts, numbers and handles,
 * and turns handle text back into a handle. Numbers go through the text routine, so both are cut
 * and padded alike.
 */
#include "frontend/column_values.h"

#include <charconv>
#include <cstring>

#include "frontend/request_wrapper.h"
#include "frontend/work_area.h"
#include "manager/client_port.h"

void zeb_CopyIndexText(char* column, std::size_t size, const ZebWorkArea& wa, int index) {
  // Copies the full column size whatever the text's length, so the index value's buffer must be at
  // least that long.
  std::memcpy(column, wa.indexValue(index), size);
  column[size - 1] = '\0';
}

void zeb_PutText(char* column, std::size_t size, std::string_view text) {
  if (size == 0) return;
  // One byte stays for the terminator: a 9-byte column keeps 8 characters.
  const std::size_t kept = text.size() < size - 1 ? text.size() : size - 1;
  if (kept > 0) std::memcpy(column, text.data(), kept);
  std::memset(column + kept, 0, size - kept);
}

void zeb_PutNumber(char* column, std::size_t size, long long value) {
  // Room for any 64-bit value, at most 20 characters with its sign.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  zeb_PutText(column, size, std::string_view(digits, static_cast<std::size_t>(end - digits)));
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
