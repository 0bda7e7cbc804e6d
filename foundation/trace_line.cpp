/*
 * Forwards a line unchanged to the host's trace function.
 */
#include "foundation/trace_line.h"

#include "host/trace.h"

void CMTraceLine(const char* unit, std::string_view text) { zebhost::traceText(unit, text); }
