#pragma once
// Which steps write the attribute text form. Where the processor has a byte shuffle
// (SSSE3), a step of sixteen bytes doubles the ';' and '>' it holds with it; otherwise a
// loop goes over those bytes one at a time. Both give the same text: the shuffle is
// chosen at start-up where there is one, and tests switch between them to run each.

namespace cmtext {

enum class Steps : unsigned char { kPlain, kShuffle };

// The processor has the shuffle.
bool shuffleAvailable();
// The steps in use.
Steps steps();
// Uses `steps` from now on and answers those used before; kShuffle only where available.
Steps useSteps(Steps steps);

}  // namespace cmtext
