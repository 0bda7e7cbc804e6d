#include "foundation/serialized_counter.h"

CMSerializedCounter::CMSerializedCounter(const CMSerializedCounter& other) : CMCollectable(other) {
  CMMutexLock lock(guard_);
  value_.store(other.value(), std::memory_order_relaxed);
}

long CMSerializedCounter::add(long delta) {
  CMMutexLock lock(guard_);
  long before = value_.load(std::memory_order_relaxed);
  value_.store(before + delta, std::memory_order_relaxed);
  return before;
}

CMSerializedCounter& CMSerializedCounter::operator=(long value) {
  CMMutexLock lock(guard_);
  value_.store(value, std::memory_order_relaxed);
  return *this;
}

CMSerializedCounter& CMSerializedCounter::operator=(const CMSerializedCounter& other) {
  if (this != &other) *this = other.value();
  return *this;
}

CMSerializedCounter& CMSerializedCounter::operator+=(long delta) {
  add(delta);
  return *this;
}

CMSerializedCounter& CMSerializedCounter::operator-=(long delta) {
  add(-delta);
  return *this;
}

CMSerializedCounter CMSerializedCounter::operator++() { return CMSerializedCounter(add(1) + 1); }

CMSerializedCounter CMSerializedCounter::operator--() { return CMSerializedCounter(add(-1) - 1); }

CMSerializedCounter CMSerializedCounter::operator++(int) { return CMSerializedCounter(add(1)); }

CMSerializedCounter CMSerializedCounter::operator--(int) { return CMSerializedCounter(add(-1)); }
