/*
 * Converts a work unit identifier to and from text and does its arithmetic, with the two 32-bit
 * words acting as one 64-bit number. What getString writes, assignment from text reads back to the
 * same pair.
 */
#include "database/work_unit_id.h"

#include <cctype>

#include "foundation/tokenizer.h"

namespace {

// Decimal digits from the start of the piece, kept modulo 2^32 as an unsigned 32-bit
// read does; a piece without leading digits reads as 0.
std::uint32_t readUnsigned(std::string_view piece) {
  std::uint32_t value = 0;
  for (char c : piece) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10u + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

CMWorkUnitId& CMWorkUnitId::operator=(const std::string& text) {
  ZEB_Tokenizer next(text);
  const ZEB_SubString first = next(",");
  const ZEB_SubString second = next(",");
  if (second) {
    high_ = readUnsigned(*first);
    low_ = readUnsigned(*second);
  } else {
    // Without a second piece the text is the low word alone: "12" gives 0 and 12.
    high_ = 0;
    low_ = first ? readUnsigned(*first) : 0;
  }
  return *this;
}

std::string CMWorkUnitId::getString() const {
  if (high_ == 0) return std::to_string(low_);
  return std::to_string(high_) + "," + std::to_string(low_);
}

CMWorkUnitId& CMWorkUnitId::operator++() {
  if (++low_ == 0) ++high_;
  return *this;
}

CMWorkUnitId& CMWorkUnitId::operator+=(const CMWorkUnitId& other) {
  const std::uint32_t before = low_;
  low_ += other.low_;
  // An unsigned sum that wrapped is smaller than what it started from: 0xFFFFFFFF plus 2 leaves 1,
  // so one carries into the high word.
  high_ += other.high_ + (low_ < before ? 1u : 0u);
  return *this;
}

CMWorkUnitId CMWorkUnitId::operator+(const CMWorkUnitId& other) const {
  CMWorkUnitId sum(*this);
  return sum += other;
}

CMWorkUnitId CMWorkUnitId::operator+(int count) const {
  return *this + CMWorkUnitId(0, static_cast<std::uint32_t>(count));
}
