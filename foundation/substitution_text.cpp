#include "foundation/substitution_text.h"

#include "foundation/config_environment.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCCMTE";

// Constant-initialised: traced calls made while other files are initialised find it ready.
constinit const zebhost::TraceUnit kTrace(kUnit);

}  // namespace

CMSubstitutionText::CMSubstitutionText(int n, ...) {
  CMTraceScope trace(kTrace, "CMSubstitutionText constructor", kTraceLevelMinor);
  va_list args;
  va_start(args, n);
  SaveSubTextArgs(n, args);
  va_end(args);
}

CMSubstitutionText::CMSubstitutionText(int n, va_list& args) {
  CMTraceScope trace(kTrace, "CMSubstitutionText constructor", kTraceLevelMinor);
  SaveSubTextArgs(n, args);
}

void CMSubstitutionText::SaveSubTextArgs(int n, va_list& args) {
  CMTraceScope trace(kTrace, "CMSubstitutionText::SaveSubTextArgs", kTraceLevelPrivate);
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
  CMTraceScope trace(kTrace, "CMSubstitutionText::append", kTraceLevelPublic);
  if (!empty() && !other.empty()) push_back(';');
  std::string::append(other);
  return *this;
}

CMSubstitutionText& CMSubstitutionText::operator=(const char* text) {
  CMTraceScope trace(kTrace, "CMSubstitutionText::operator=", kTraceLevelMinor);
  std::string::assign(text ? text : "");
  return *this;
}

CMSubstitutionText& CMSubstitutionText::operator=(const CMSubstitutionText& other) {
  CMTraceScope trace(kTrace, "CMSubstitutionText::operator=", kTraceLevelMinor);
  if (this != &other) std::string::assign(other);
  return *this;
}
