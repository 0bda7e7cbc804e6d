#include "foundation/substitution_text.h"

CMSubstitutionText::CMSubstitutionText(int n, ...) {
  va_list args;
  va_start(args, n);
  SaveSubTextArgs(n, args);
  va_end(args);
}

CMSubstitutionText::CMSubstitutionText(int n, va_list& args) { SaveSubTextArgs(n, args); }

void CMSubstitutionText::SaveSubTextArgs(int n, va_list& args) {
  for (int i = 0; i < n; ++i) {
    const char* insert = va_arg(args, const char*);
    // Every insert keeps at least one character so that the positions of later inserts
    // survive a split at ";". A null pointer is treated like an empty text.
    if (insert == nullptr || insert[0] == '\0') insert = " ";
    std::string::append(insert);
    if (i + 1 < n) push_back(';');
  }
}

CMSubstitutionText& CMSubstitutionText::append(const CMSubstitutionText& other) {
  if (!empty() && !other.empty()) push_back(';');
  std::string::append(other);
  return *this;
}

CMSubstitutionText& CMSubstitutionText::operator=(const char* text) {
  std::string::assign(text ? text : "");
  return *this;
}

CMSubstitutionText& CMSubstitutionText::operator=(const CMSubstitutionText& other) {
  if (this != &other) std::string::assign(other);
  return *this;
}
