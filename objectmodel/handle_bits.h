#pragma once
// handleBits: a handle's eight bytes as one number (the first byte lowest), which the
// open-addressed tables of handles keep, hash and compare; handleOfBits makes the handle
// of such a number again.

#include <cstdint>
#include <cstring>

#include "objectmodel/config_handle.h"

inline std::uint64_t handleBits(const CMConfigHandle& handle) {
  std::uint64_t bits;
  std::memcpy(&bits, handle.getChar(), sizeof bits);
  return bits;
}

inline CMConfigHandle handleOfBits(std::uint64_t bits) {
  char raw[CMConfigHandle::kSize];
  std::memcpy(raw, &bits, sizeof raw);
  return CMConfigHandle(raw);
}
