/*
 * Builds an affinity from bytes spelled as uppercase hex pairs.
 */
#include "manager/profile_affinity.h"

#include <cstdio>
#include <string>

CMAffinity CMAffinityOfBytes(const std::string& bytes) {
  std::string text;
  char digits[3];
  // Unsigned, because a signed char 0xC1 would sign-extend and yield FF, not C1.
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(byte));
    text.append(digits, 2);
  }
  return CMAffinity(text.c_str());
}
