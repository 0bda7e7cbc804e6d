#pragma once
// CMWorkUnitId: the identifier of one unit of database work, a 64-bit counter kept as
// two unsigned 32-bit words; both 0 is the null identifier (no work unit). The
// database hands identifiers out in rising order; the database log and recovery keep
// them in the text form "low" (high 0) or "high,low". A plain value, no lock.

#include <cstdint>
#include <string>

class CMWorkUnitId {
 public:
  CMWorkUnitId() = default;
  CMWorkUnitId(std::uint32_t high, std::uint32_t low) : high_(high), low_(low) {}
  // Reads the text form; an empty text is the null identifier.
  explicit CMWorkUnitId(const std::string& text) { *this = text; }
  CMWorkUnitId(const CMWorkUnitId&) = default;
  CMWorkUnitId& operator=(const CMWorkUnitId&) = default;
  CMWorkUnitId& operator=(const std::string& text);
  virtual ~CMWorkUnitId() = default;

  std::string getString() const;

  // The next identifier; the low word carries into the high one.
  CMWorkUnitId& operator++();
  // Sums; the operands are left as they are (operator+= changes this one).
  CMWorkUnitId operator+(const CMWorkUnitId& other) const;
  CMWorkUnitId operator+(int count) const;
  CMWorkUnitId& operator+=(const CMWorkUnitId& other);
  bool operator==(const CMWorkUnitId& other) const { return high_ == other.high_ && low_ == other.low_; }

  int isNull() const { return high_ == 0 && low_ == 0; }
  const CMWorkUnitId& getLUWID() const { return *this; }
  CMWorkUnitId& getLUWID() { return *this; }
  void setLUWID(const CMWorkUnitId& other) { *this = other; }

  std::uint32_t getHigh() const { return high_; }
  std::uint32_t getLow() const { return low_; }

 private:
  std::uint32_t high_ = 0;
  std::uint32_t low_ = 0;
};
