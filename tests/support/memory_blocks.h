#pragma once
// Blocks of the framework allocator and an environment that records the allocator's
// notices, for the tests of memory quiesce mode.

#include <cstddef>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/memory_manager.h"
#include "host/settings.h"

namespace zebtest {

// The settings the quiesce tests run with, made before anything of the program allocates:
// heap debugging off and a limit of 2048 KiB. The limit is read once per process.
inline const bool kQuiesceSettings = [] {
  zebhost::setSetting("ZEB_HEAP_DEBUG", "NO");
  zebhost::setSetting("ZEB_HEAP_QUIESCE_VALUE", "2048");
  return true;
}();

// Records what the allocator tells the configuration.
class RecordingEnvironment : public CMConfigEnvironment {
 public:
  void setMemoryShortage(int on) override { shortage.push_back(on); }
  std::vector<int> shortage;
};

// A block of the framework allocator, freed with its size.
struct Block {
  explicit Block(std::size_t n) : size(n), p(CMMemoryManager::operator new(n)) {}
  ~Block() { release(); }
  void release() {
    CMMemoryManager::operator delete(p, size);
    p = nullptr;
  }
  std::size_t size;
  void* p;
};

}  // namespace zebtest
