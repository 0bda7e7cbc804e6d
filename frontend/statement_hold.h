#pragma once
// The hold of a connection's thread for one statement: the host calls ZebStatementBegins
// on the connection's thread before the first step of a statement's table request and
// ZebStatementEnds after its last, and before the thread waits for anything (its socket,
// a parked request). Meanwhile the thread's object stays adopted and in the
// configuration's thread table, so the request's many short frames (its registration,
// each locator call, its end) do not each put the thread in and take it out again. A
// stop waits for the table to empty, so it waits for such a statement to end, as it
// would for its rows; an idle connection and a parked request hold nothing.
// Without a configuration in place and running (none, one being built, one stopping) both
// do nothing.

extern "C" void ZebStatementBegins();
extern "C" void ZebStatementEnds();
