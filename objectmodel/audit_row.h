#pragma once
// CMLogData: the in-memory image of one row of the audit file, byte for byte as the row
// is stored (604 bytes, 32-bit little-endian integers, texts NUL-filled but not always
// NUL-terminated). The audit log builds it for writing; the record constructors read
// their fields from it. A plain value: no lock, copied freely.
//
// Row texts come from a file that may be damaged, so readers take them only through
// `text`, which never reads past a field's end.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

struct CMLogData {
  static constexpr int kRowLength = 604;
  static constexpr std::size_t kTimeLength = 16;
  static constexpr std::size_t kHandleLength = 16;
  static constexpr std::size_t kApplNameLength = 2;
  static constexpr std::size_t kNameLength = 100;
  static constexpr std::size_t kUserIdLength = 48;
  static constexpr std::size_t kDetailsLength = 256;

  std::int32_t tmzDiff;
  char writeTime[kTimeLength];
  char time[kTimeLength];
  char handle[kHandleLength];
  std::int32_t sequence;
  std::int32_t hiSequence;
  char applName[kApplNameLength];
  char objName[kNameLength];
  char objHandle[kHandleLength];
  char padding[2];
  std::int32_t objType;
  std::int32_t rscType;
  char cfgSys[kNameLength];
  std::int32_t action;
  char userId[kUserIdLength];
  char details[kDetailsLength];
  std::int32_t samples;
  std::int32_t interval;

  // The text of a field up to its first NUL or its end.
  template <std::size_t N>
  static std::string text(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
  }
  // Fills the field with the text cut to `limit` characters, NUL bytes behind it.
  template <std::size_t N>
  static void put(char (&field)[N], const std::string& value, std::size_t limit = N) {
    const std::size_t n = value.size() < limit ? value.size() : limit;
    for (std::size_t i = 0; i < N; ++i) field[i] = i < n ? value[i] : '\0';
  }
};

// The row is stored as the structure lies in memory; these hold the layout to the file's.
static_assert(std::endian::native == std::endian::little, "audit rows keep little-endian integers");
static_assert(sizeof(CMLogData) == CMLogData::kRowLength);
static_assert(offsetof(CMLogData, writeTime) == 4 && offsetof(CMLogData, time) == 20 &&
              offsetof(CMLogData, handle) == 36 && offsetof(CMLogData, sequence) == 52 &&
              offsetof(CMLogData, hiSequence) == 56 && offsetof(CMLogData, applName) == 60 &&
              offsetof(CMLogData, objName) == 62 && offsetof(CMLogData, objHandle) == 162 &&
              offsetof(CMLogData, objType) == 180 && offsetof(CMLogData, rscType) == 184 &&
              offsetof(CMLogData, cfgSys) == 188 && offsetof(CMLogData, action) == 288 &&
              offsetof(CMLogData, userId) == 292 && offsetof(CMLogData, details) == 340 &&
              offsetof(CMLogData, samples) == 596 && offsetof(CMLogData, interval) == 600);
