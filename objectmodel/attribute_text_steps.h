#pragma once
// Which steps read and write the attribute text form. Where the processor has a byte
// shuffle (SSSE3), a step of sixteen bytes doubles the ';' and '>' it holds with it;
// otherwise a loop goes over those bytes one at a time. Where it has the wide instruction
// forms (AVX2 and the bit manipulation sets), the reader and the shuffle's writer are
// compiled for them. Where it also has the byte expansion (AVX-512 VBMI2), the writer
// doubles thirty-two bytes a step with it. All give the same text: the widest is chosen
// at start-up, and tests switch between them to run each.

namespace cmtext {

enum class Steps : unsigned char { kPlain, kShuffle, kWide, kExpand };

// The processor has the shuffle.
bool shuffleAvailable();
// The processor has the wide instruction forms (AVX2 and the bit manipulation sets).
bool wideAvailable();
// The processor has the wide forms and the byte expansion with the 512-bit sets it needs.
bool expandAvailable();
// The steps in use.
Steps steps();
// Uses `steps` from now on and answers those used before; where the processor lacks
// them, the widest steps below them that it has.
Steps useSteps(Steps steps);

}  // namespace cmtext
