#pragma once
// CMSerializedCounter: a signed counter whose read-modify-write changes are serialised
// by its own CMMutex. Plain reads (operator long, ==, +, -) take no lock; they see the
// latest stored value. Increments and decrements answer new counters by value, each with
// its own guard. Safe to share between threads.

#include <atomic>
#include <concepts>

#include "foundation/collectable.h"
#include "foundation/mutex.h"

class CMSerializedCounter : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32740;

  CMSerializedCounter() = default;
  CMSerializedCounter(long initial) : value_(initial) {}  // NOLINT: counters start from numbers
  CMSerializedCounter(const CMSerializedCounter& other);
  ~CMSerializedCounter() override = default;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }

  CMSerializedCounter& operator=(long value);
  CMSerializedCounter& operator=(const CMSerializedCounter& other);
  CMSerializedCounter& operator+=(long delta);
  CMSerializedCounter& operator-=(long delta);

  // Templates so that any integer argument matches exactly and does not compete with
  // the built-in operators reached through operator long.
  template <std::integral T>
  long operator+(T delta) const { return value() + static_cast<long>(delta); }
  template <std::integral T>
  long operator-(T delta) const { return value() - static_cast<long>(delta); }
  template <std::integral T>
  bool operator==(T other) const { return value() == static_cast<long>(other); }
  operator long() const { return value(); }  // NOLINT: read as a number

  CMSerializedCounter operator++();
  CMSerializedCounter operator--();
  CMSerializedCounter operator++(int);
  CMSerializedCounter operator--(int);

 private:
  long value() const { return value_.load(std::memory_order_relaxed); }
  // Adds `delta` under the guard; answers the value before the change.
  long add(long delta);

  // Atomic so that the unguarded readers are well-defined; every change still goes
  // through guard_ so that read-modify-write sequences are serialised.
  std::atomic<long> value_{0};
  CMMutex guard_;
};
