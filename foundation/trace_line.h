#pragma once
// CMTraceLine: one line of text, of any length, to the host trace under the name of a
// trace unit. For the application plug-ins, which reach the host only through the
// framework. Safe from any thread.

#include <string_view>

void CMTraceLine(const char* unit, std::string_view text);
