#pragma once
// CMReturnCode: the 32-bit outcome of every operation. High 16 bits are the package
// (the framework's is 66, 0x42), low 16 bits the message number; 0 is success.
// The constructors decide what is widened into the framework package: a bare
// enumerator always (unless 0), an unsigned only when its high half is empty, an int
// never. A plain value, owned by one thread at a time.

#include <cstdint>

#include "foundation/memory_manager.h"
#include "foundation/return_codes.h"

class RCMStatus;

class CMReturnCode : public CMMemoryManager {
 public:
  // Framework message numbers (at most 0xFFFF), named once in the catalogue
  // (foundation/return_codes.h); any number converts with _ReturnCode(n).
  using _ReturnCode = cmrc::_Code;
  using enum cmrc::_Code;

  CMReturnCode() = default;
  CMReturnCode(int value) : code_(static_cast<std::uint32_t>(value)) {}  // NOLINT: never widened
  CMReturnCode(int package, unsigned number)
      : code_((static_cast<std::uint32_t>(package) << 16) + number) {}
  CMReturnCode(_ReturnCode rc) : code_(cmrc::wide(rc)) {}  // NOLINT
  CMReturnCode(unsigned value) : code_(cmrc::wideIfBare(value)) {}  // NOLINT
  CMReturnCode(const CMReturnCode&) = default;
  ~CMReturnCode() override = default;

  CMReturnCode& operator=(const CMReturnCode&) = default;
  CMReturnCode& operator=(_ReturnCode rc) {
    code_ = cmrc::wide(rc);
    return *this;
  }
  CMReturnCode& operator=(unsigned value) {
    code_ = cmrc::wideIfBare(value);
    return *this;
  }
  CMReturnCode& operator=(const RCMStatus& status);

  bool operator==(const CMReturnCode& o) const { return code_ == o.code_; }
  operator unsigned() const { return code_; }  // NOLINT: callers compare codes as numbers

  int bad() const { return code_ != 0; }
  int OK() const { return code_ == 0; }
  unsigned getPackageId() const { return code_ >> 16; }
  unsigned getErrorCode() const { return code_ & 0xFFFFu; }
  std::uint32_t code() const { return code_; }

 protected:
  std::uint32_t code_ = 0;
};
