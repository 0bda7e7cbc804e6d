/*
 * Renders a trace entry as one line of text, the event first and the status last in decimal and
 * hex.
 */
#include "agents/sql_trace.h"

#include <cstdio>

std::string CM_SQL_InternalTraceEntry::getTraceEntryType() const {
  static const char* const kKinds[] = {"Open Started", "Open Completed", "Row Fetched"};
  std::string text = kind_ >= 0 && kind_ <= kRowFetched ? kKinds[kind_] : "";
  char line[96];
  std::snprintf(line, sizeof line, " Request Id = %i  Request - ", requestId_);
  text += line;
  // Appended directly, so a long name is not cut to the buffer's size.
  text += requestName_;
  std::snprintf(line, sizeof line,
                status_ == 0 ? " Status Code = %i(%x)" : " Status Error = %i(%x)", status_,
                static_cast<unsigned>(status_));
  text += line;
  return text;
}
