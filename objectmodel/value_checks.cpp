/*
 * Answers yes-or-no questions about an attribute's first value, or about a plain number or text.
 * The attribute checks rely on the ok flag of getValue, so a value that does not convert gives 0;
 * the isKeyWord forms walk a variable argument list.
 */
#include "objectmodel/value_checks.h"

#include <cstdarg>
#include <cstring>

int isNumeric(const CMAttribute& attribute) {
  int ok = 0;
  attribute.getValue(ok, 0);
  return ok ? 1 : 0;
}

int isInRange(const CMAttribute& attribute, int low, int high) {
  int ok = 0;
  const long value = attribute.getValue(ok, 0);
  return ok && low <= value && value <= high ? 1 : 0;
}

int isOneOf(const CMAttribute& attribute, int count, const int* values) {
  int ok = 0;
  const long value = attribute.getValue(ok, 0);
  if (!ok || values == nullptr) return 0;
  for (int i = 0; i < count; ++i) {
    if (values[i] == value) return 1;
  }
  return 0;
}

int isKeyWord(long value, int count, ...) {
  va_list args;
  va_start(args, count);
  int found = 0;
  for (int i = 0; i < count; ++i) {
    // The arguments are read as int, so a caller must not pass a long here.
    if (va_arg(args, int) == value) {
      found = 1;
      break;
    }
  }
  va_end(args);
  return found;
}

int isKeyWord(const char* text, ...) {
  if (text == nullptr) return 0;
  va_list args;
  va_start(args, text);
  int found = 0;
  // Words are read as pointers, so the closing null must be passed as a pointer and not as a plain
  // 0, which is an int.
  for (const char* word = va_arg(args, const char*); word != nullptr; word = va_arg(args, const char*)) {
    if (std::strcmp(text, word) == 0) {
      found = 1;
      break;
    }
  }
  va_end(args);
  return found;
}
