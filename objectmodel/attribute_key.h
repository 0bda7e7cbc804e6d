#pragma once
// CMAttributeKey: names an attribute across all applications. The full key is
// application type x 4096 + attribute number (application 0 is the framework, 1 the
// queue-manager application); negative keys keep the sign in both parts. A value with
// no lock; copies are independent.

#include <cstdint>

#include "foundation/memory_manager.h"

class CMAttributeKey : public CMMemoryManager {
 public:
  static constexpr std::int32_t kApplicationFactor = 4096;

  CMAttributeKey() = default;
  CMAttributeKey(short number, short applType)
      : key_(static_cast<std::int32_t>(applType) * kApplicationFactor + number) {}
  // Implicit so that a full key can be passed wherever a key is expected.
  CMAttributeKey(std::int32_t fullKey) : key_(fullKey) {}  // NOLINT
  CMAttributeKey(const CMAttributeKey&) = default;
  CMAttributeKey& operator=(const CMAttributeKey&) = default;
  ~CMAttributeKey() override = default;

  std::int32_t getFullAttrKey() const { return key_; }
  // Explicit: with the implicit constructor above, an implicit conversion back would
  // make every comparison with a number ambiguous.
  explicit operator long() const { return key_; }

  // Remainder and quotient by 4096, both truncated toward zero (C++ division).
  short getApplAttrKey() const { return static_cast<short>(key_ % kApplicationFactor); }
  short getAttrApplType() const { return static_cast<short>(key_ / kApplicationFactor); }

  bool operator==(const CMAttributeKey& other) const { return key_ == other.key_; }

 private:
  std::int32_t key_ = 0;
};
