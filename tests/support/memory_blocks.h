#pragma once
// Blocks of the framework allocator and an environment that records the allocator's
// notices, for the tests of memory quiesce mode.

#include <cstddef>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/memory_manager.h"

namespace zebtest {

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
