#pragma once
// CMResourceType: the kind of a configured resource within its application, as
// application id x 4096 + resource type number (the queue-manager application's types
// are 4096 to 4119); 0 is the default. A plain value with no lock.

#include <cstdint>

class CMResourceType {
 public:
  static constexpr std::int32_t kApplicationFactor = 4096;

  CMResourceType() = default;
  CMResourceType(int fullValue) : type_(fullValue) {}  // NOLINT: a number is a type
  // The application comes first here, unlike CMAttributeKey(number, applType).
  CMResourceType(short applId, short typeNumber)
      : type_(static_cast<std::int32_t>(applId) * kApplicationFactor + typeNumber) {}
  CMResourceType(const CMResourceType&) = default;
  CMResourceType& operator=(const CMResourceType&) = default;

  std::int32_t getType() const { return type_; }
  operator long() const { return type_; }  // NOLINT: callers compare and switch on types

  short getApplId() const { return static_cast<short>(type_ / kApplicationFactor); }
  short getResourceType() const { return static_cast<short>(type_ % kApplicationFactor); }

 private:
  std::int32_t type_ = 0;
};
