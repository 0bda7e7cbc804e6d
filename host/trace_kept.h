#pragma once
// Whether the host trace keeps what is written to it now. Callers that build many lines
// for one event (hexadecimal dumps) ask first, so that a trace nobody reads costs them
// nothing. Kept apart from host/trace.h, which nearly every file includes.

namespace zebhost {

// True when a sink is installed, or the default sink has a trace file or standard error
// to write to; false when a line would be dropped. Safe to call from any thread.
bool traceLinesKept();

}  // namespace zebhost
