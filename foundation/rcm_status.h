#pragma once
// RCMStatus: the result of one agent exchange (framework status code, agent return
// code, agent reason code). A plain value; it lives in the foundation because the
// return code takes its framework code on assignment.

#include <cstdint>

#include "foundation/return_codes.h"

class RCMStatus {
 public:
  // Framework message numbers; 0 is success.
  enum _RCMStatusCode : std::uint32_t {
    kOK = 0,
    kResourceDoesNotExist = cmrc::kResourceDoesNotExist,
  };

  RCMStatus() = default;
  RCMStatus(std::uint32_t code) : status_(code) {}  // NOLINT: codes convert freely, as callers rely on
  RCMStatus(std::uint32_t code, std::int32_t returnCode, std::int32_t reasonCode)
      : status_(code), returnCode_(returnCode), reasonCode_(reasonCode) {}

  RCMStatus& operator=(std::uint32_t code) {
    status_ = code;
    returnCode_ = 0;
    reasonCode_ = 0;
    return *this;
  }

  bool operator==(const RCMStatus& o) const {
    return status_ == o.status_ && returnCode_ == o.returnCode_ && reasonCode_ == o.reasonCode_;
  }

  std::uint32_t getStatus() const { return status_; }
  std::int32_t getReturnCode() const { return returnCode_; }
  std::int32_t getReasonCode() const { return reasonCode_; }
  void setReturnCode(std::int32_t rc) { returnCode_ = rc; }
  void setReasonCode(std::int32_t rc) { reasonCode_ = rc; }

 private:
  std::uint32_t status_ = 0;
  std::int32_t returnCode_ = 0;
  std::int32_t reasonCode_ = 0;
};
