#include "host/terminal_progress.h"

#include <algorithm>

namespace zebhost {

void TerminalProgress::progress(std::size_t done, std::size_t expected) {
  if (console_ == nullptr || !console_->terminal()) return;
  // Only a new percentage (or, without a total, a new step of records) is worth a redraw.
  // The total is an estimate: the count may pass it, the percentage never passes 100.
  const std::size_t mark =
      expected > 0 ? std::min<std::size_t>(100, done * 100 / expected) : done / kUnknownTotalStep;
  if (drawn_ && mark == mark_ && expected == expected_) return;
  drawn_ = true;
  mark_ = mark;
  expected_ = expected;
  std::string text = label_ + ": ";
  if (expected > 0) {
    text += std::to_string(mark) + "% (" + std::to_string(done) + " of about " + std::to_string(expected) +
            " records)";
  } else {
    text += std::to_string(done) + " records";
  }
  console_->showStatus(text);
}

void TerminalProgress::finish() {
  if (!drawn_) return;
  drawn_ = false;
  console_->clearStatus();
}

}  // namespace zebhost
