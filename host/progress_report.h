#pragma once
// ProgressReport: how a long piece of work (an export, an import) tells whoever watches
// it how far it has come. The work calls `progress` after each record it finished, from
// its own thread; a report that draws decides itself how often it draws.

#include <cstddef>

namespace zebhost {

class ProgressReport {
 public:
  virtual ~ProgressReport() = default;
  // `done` records are finished of about `expected` (0 when the total is not known).
  virtual void progress(std::size_t done, std::size_t expected) = 0;
};

}  // namespace zebhost
