/*
 * Picks, once at start-up, the steps that write attribute text and holds the choice in one atomic,
 * which the attribute writers load on each call. useSteps sends a requested change through the
 * same downgrade before storing it.
 */
#include "objectmodel/attribute_text_steps.h"

#include <atomic>

#include "objectmodel/attribute_text_internal.h"

using cmattrtext::stepsInUse;

namespace {

// The best of `steps` and those below it that the processor has.
cmtext::Steps availableUpTo(cmtext::Steps steps) {
  // Each test hands its result to the next, so kExpand on a processor with only SSSE3 and POPCNT
  // passes through kWide and ends at kShuffle.
  if (steps == cmtext::Steps::kExpand && !cmtext::expandAvailable()) steps = cmtext::Steps::kWide;
  if (steps == cmtext::Steps::kWide && !cmtext::wideAvailable()) steps = cmtext::Steps::kShuffle;
  if (steps == cmtext::Steps::kShuffle && !cmtext::shuffleAvailable()) steps = cmtext::Steps::kPlain;
  return steps;
}

}  // namespace

// The steps in use: the widest the processor has.
std::atomic<cmtext::Steps> cmattrtext::stepsInUse{availableUpTo(cmtext::Steps::kExpand)};

bool cmtext::shuffleAvailable() {
  // The initialiser of stepsInUse gets here during static initialisation, so the processor data is
  // set up before it is queried.
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}

bool cmtext::wideAvailable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}

bool cmtext::expandAvailable() {
  __builtin_cpu_init();
  return wideAvailable() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2");
}

cmtext::Steps cmtext::steps() { return stepsInUse.load(); }

cmtext::Steps cmtext::useSteps(Steps steps) { return stepsInUse.exchange(availableUpTo(steps)); }
