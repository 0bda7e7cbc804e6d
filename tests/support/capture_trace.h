#pragma once
// A trace sink for tests: installs itself on construction, keeps every line written
// while it lives, and puts the previous sink back on destruction. Thread-safe.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/trace.h"

namespace zebtest {

struct TraceLine {
  std::string unit;
  std::string text;
};

class CapturingTraceSink : public zebhost::TraceSink {
 public:
  CapturingTraceSink();
  ~CapturingTraceSink() override;
  CapturingTraceSink(const CapturingTraceSink&) = delete;
  CapturingTraceSink& operator=(const CapturingTraceSink&) = delete;

  void write(std::string_view unit, std::string_view text) override;

  std::vector<TraceLine> lines() const;
  std::vector<std::string> texts() const;
  // Number of captured lines whose text contains `fragment`.
  int count(std::string_view fragment) const;
  bool contains(std::string_view fragment) const { return count(fragment) > 0; }
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<TraceLine> lines_;
  zebhost::TraceSink* previous_;
};

}  // namespace zebtest
