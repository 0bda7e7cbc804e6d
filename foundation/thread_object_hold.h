#pragma once
// A hold of the calling thread's own object: while its thread holds it, the close of its
// last recovery frame does not end it (CMRecoverableThread::canBeDeleted answers 0), so a
// thread that runs many short frames in a row (the steps of one table statement) is
// adopted and put into the thread table once, not at every frame. A stop waits for the
// table to empty, so a hold must never span a wait for anything outside the thread.
// One object per thread at a time; only the thread itself holds and lets go.

class CMRecoverableThread;

void cmHoldThreadObject(const CMRecoverableThread* thread);
void cmReleaseThreadObject();
// Whether the calling thread holds `thread`.
bool cmHoldsThreadObject(const CMRecoverableThread* thread);
