#pragma once
// TerminalProgress: the progress of a long command as one status line of the console,
// such as "export FULL: 40% (4000 of about 10000 records)", or "import FULL: 1200
// records" while the total is not known. It draws only on a terminal (the console
// decides) and only when the shown text changes: every percent with a known total,
// every 100 records without one. `finish` (or the destructor) takes the line away.
// One work at a time reports to it.

#include <cstddef>
#include <string>

#include "host/console.h"
#include "host/progress_report.h"

namespace zebhost {

class TerminalProgress : public ProgressReport {
 public:
  static constexpr std::size_t kUnknownTotalStep = 100;

  // Draws on `console` (null: nowhere), each line headed by `label`.
  TerminalProgress(Console* console, std::string label) : console_(console), label_(std::move(label)) {}
  ~TerminalProgress() override { finish(); }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  void progress(std::size_t done, std::size_t expected) override;
  void finish();

 private:
  Console* console_;
  std::string label_;
  bool drawn_ = false;
  std::size_t mark_ = 0;
  std::size_t expected_ = 0;
};

}  // namespace zebhost
