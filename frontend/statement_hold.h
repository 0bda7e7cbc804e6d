#pragma once
// The hold of a connection's thread for its statements: the host calls ZebStatementBegins
// on the connection's thread before the first step of a statement's table request, and
// ZebStatementPauses or ZebStatementEnds after its last. Meanwhile the thread's object
// stays adopted and in the configuration's thread table, so the request's many short
// frames (its registration, each locator call, its end) do not each put the thread in and
// take it out again.
//
// A pause keeps the object listed until the next statement begins, as long as the thread
// carries nothing (no frame, lock, session or unit) and the thread table takes it as a
// keeper: the thread then waits only where `wake` reaches it (its socket's wait), and a
// stop, or a thread that finds the table full, asks it to let go through `wake`. The host
// calls ZebStatementPauses again when it is woken, which lets go when asked. Anywhere
// else the thread would wait (a send to a slow client, a parked request), the host ends
// the hold first. A stop waits for a statement that holds its thread, as it would for its
// rows.
// Without a configuration in place and running (none, one being built, one stopping) a
// begin holds nothing.

#include <functional>

extern "C" void ZebStatementBegins();
extern "C" void ZebStatementPauses(const std::function<void()>* wake);
extern "C" void ZebStatementEnds();
