/*
 * Keeps a number that many threads may change: each change runs under the counter's own mutex,
 * while reads go straight to the atomic. The compound and step operators share add(), which
 * answers the value it replaced; assignments store under the same guard. No method holds two
 * counters' guards at once, so counters assigned to each other cannot deadlock.
 */
#include "foundation/serialized_counter.h"

#include "foundation/config_environment.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCCMSC";

// Constant-initialised: traced calls made while other files are initialised find it ready.
constinit const zebhost::TraceUnit kTrace(kUnit);

}  // namespace

CMSerializedCounter::CMSerializedCounter(const CMSerializedCounter& other) : CMCollectable(other) {
  CMTraceScope trace(kTrace, "CMSerializedCounter copy constructor", kTraceLevelMinor);
  CMMutexLock lock(guard_);
  value_.store(other.value(), std::memory_order_relaxed);
}

long CMSerializedCounter::add(long delta) {
  CMMutexLock lock(guard_);
  // Relaxed order is enough because the guard orders the writers; without it two threads could
  // load the same value and lose a change.
  long before = value_.load(std::memory_order_relaxed);
  value_.store(before + delta, std::memory_order_relaxed);
  return before;
}

CMSerializedCounter& CMSerializedCounter::operator=(long value) {
  CMTraceScope trace(kTrace, "CMSerializedCounter::operator=", kTraceLevelMinor);
  CMMutexLock lock(guard_);
  value_.store(value, std::memory_order_relaxed);
  return *this;
}

CMSerializedCounter& CMSerializedCounter::operator=(const CMSerializedCounter& other) {
  CMTraceScope trace(kTrace, "CMSerializedCounter::operator=", kTraceLevelMinor);
  if (this != &other) *this = other.value();
  return *this;
}

CMSerializedCounter& CMSerializedCounter::operator+=(long delta) {
  CMTraceScope trace(kTrace, "CMSerializedCounter::operator+=", kTraceLevelMinor);
  add(delta);
  return *this;
}

CMSerializedCounter& CMSerializedCounter::operator-=(long delta) {
  CMTraceScope trace(kTrace, "CMSerializedCounter::operator-=", kTraceLevelMinor);
  add(-delta);
  return *this;
}

// The answer is worked out from add()'s result, not read again, so another thread's change cannot
// slip in: from 5, add(1) answers 5 and the new counter holds 6.
CMSerializedCounter CMSerializedCounter::operator++() {
  CMTraceScope trace(kTrace, "CMSerializedCounter::operator++", kTraceLevelMinor);
  return CMSerializedCounter(add(1) + 1);
}

CMSerializedCounter CMSerializedCounter::operator--() {
  CMTraceScope trace(kTrace, "CMSerializedCounter::operator--", kTraceLevelMinor);
  return CMSerializedCounter(add(-1) - 1);
}

// Answers the value before the step: from 5, this counter goes to 6 and the new one holds 5.
CMSerializedCounter CMSerializedCounter::operator++(int) {
  CMTraceScope trace(kTrace, "CMSerializedCounter::operator++", kTraceLevelMinor);
  return CMSerializedCounter(add(1));
}

CMSerializedCounter CMSerializedCounter::operator--(int) {
  CMTraceScope trace(kTrace, "CMSerializedCounter::operator--", kTraceLevelMinor);
  return CMSerializedCounter(add(-1));
}
