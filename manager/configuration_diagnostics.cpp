// The environment's diagnostic dump and report of an exception are the diagnostics'.

#include "manager/configuration.h"

void CMConfiguration::diagDump() const { diagnostics_.diagDump(); }

void CMConfiguration::displayException(const char* unit, const char* function) const {
  diagnostics_.displayException(unit, function);
}
