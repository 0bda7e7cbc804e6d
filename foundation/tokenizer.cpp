#include "foundation/tokenizer.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "foundation/config_environment.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCCTKN";

// Constant-initialised: traced calls made while other files are initialised find it ready.
constinit const zebhost::TraceUnit kTrace(kUnit);

// Pointers of unrelated objects have no ordering of their own; std::less gives one.
bool before(const char* a, const char* b) { return std::less<const char*>()(a, b); }

}  // namespace

ZEB_Tokenizer::ZEB_Tokenizer(const std::string& text) : text_(text) {}

ZEB_Tokenizer::ZEB_Tokenizer(const ZEB_Tokenizer& other) : text_(other.text_) {
  if (other.position_ != nullptr) position_ = begin() + (other.position_ - other.begin());
}

ZEB_Tokenizer& ZEB_Tokenizer::operator=(const ZEB_Tokenizer& other) {
  CMTraceScope trace(kTrace, "ZEB_Tokenizer::operator=", kTraceLevelMinor);
  if (this == &other) return *this;
  text_ = other.text_;
  position_ = other.position_ ? begin() + (other.position_ - other.begin()) : nullptr;
  return *this;
}

ZEB_SubString ZEB_Tokenizer::operator()(const char* delimiters) {
  CMTraceScope trace(kTrace, "ZEB_Tokenizer::operator()", kTraceLevelMinor);
  if (delimiters == nullptr) delimiters = "";
  if (position_ == nullptr) position_ = begin();
  if (!before(position_, end())) return std::nullopt;

  // The text may hold NUL bytes; only the stored length ends it.
  auto isDelimiter = [delimiters](char c) { return c != '\0' && std::strchr(delimiters, c); };
  const char* p = position_;
  while (p != end() && isDelimiter(*p)) ++p;
  if (p == end()) {
    // Nothing but delimiters was left: step past the end so that the text is finished.
    position_ = p + 1;
    return std::nullopt;
  }
  const char* start = p;
  while (p != end() && !isDelimiter(*p)) ++p;
  position_ = p;
  return std::string_view(start, static_cast<std::size_t>(p - start));
}

ZEB_SubString ZEB_Tokenizer::operator()() {
  CMTraceScope trace(kTrace, "ZEB_Tokenizer::operator()", kTraceLevelMinor);
  return (*this)(" \t\n");
}

const char* ZEB_Tokenizer::setPos(const char* position) {
  CMTraceScope trace(kTrace, "ZEB_Tokenizer::setPos", kTraceLevelMinor);
  if (position == nullptr) return position_;
  if (before(position, begin())) position = begin();
  if (before(end(), position)) position = end();
  if (position_ == nullptr || !before(position, position_)) position_ = position;
  return position_;
}

ZEB_SubString ZEB_Tokenizer::getString(const char* start, unsigned length) const {
  CMTraceScope trace(kTrace, "ZEB_Tokenizer::getString", kTraceLevelMinor);
  if (start == nullptr || before(start, begin()) || before(end(), start)) return std::nullopt;
  std::size_t available = static_cast<std::size_t>(end() - start);
  return std::string_view(start, std::min<std::size_t>(length, available));
}
