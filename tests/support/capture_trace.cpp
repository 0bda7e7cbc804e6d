/*
 * Keeps trace lines in a list behind one mutex, so that threads may write while the test reads.
 * The readers return copies made under the lock, which later writes do not change.
 */
#include "tests/support/capture_trace.h"

namespace zebtest {

CapturingTraceSink::CapturingTraceSink() : previous_(zebhost::setTraceSink(this)) {}

// Sinks that overlap must be destroyed in reverse order of construction, since each puts back the
// one it found.
CapturingTraceSink::~CapturingTraceSink() { zebhost::setTraceSink(previous_); }

void CapturingTraceSink::write(std::string_view unit, std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back({std::string(unit), std::string(text)});
}

std::vector<TraceLine> CapturingTraceSink::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> CapturingTraceSink::texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.reserve(lines_.size());
  for (const auto& l : lines_) out.push_back(l.text);
  return out;
}

// Counts lines, not occurrences: a line holding the fragment twice adds one.
int CapturingTraceSink::count(std::string_view fragment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& l : lines_)
    if (l.text.find(fragment) != std::string::npos) ++n;
  return n;
}

void CapturingTraceSink::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

}  // namespace zebtest
