#pragma once
// Asymmetric ordering between a side that runs often and one that runs rarely. The
// frequent side orders its store before its next load only against the compiler
// (lightBarrier); the rare side calls heavyBarrier(), which returns only after every
// thread of the process that was running has passed a full barrier. Between the two,
// a store of the frequent side before its light barrier is visible to loads after the
// heavy one, or a load after the light barrier sees stores made before the heavy one.
//
// Where the system offers no such call, heavyBarrier is an ordinary fence and
// lightBarrierSuffices() is false: the frequent side then orders with a full fence
// itself. The answer never changes once given. All functions are safe from any thread.

#include <atomic>

namespace zebhost {

// Whether lightBarrier pairs with heavyBarrier; the first call sets the process up.
bool lightBarrierSuffices();

inline void lightBarrier() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// A full barrier on every running thread of the process; a full fence on the caller's
// alone where lightBarrierSuffices() is false. False when the system refused the call:
// nothing is ordered then, and the caller must not act as if it were.
bool heavyBarrier();

}  // namespace zebhost
