#include "host/sqlfront/entry_directory.h"

#include <mutex>

namespace zebhost::sqlfront::directory {
namespace {

// Registration is rare and short: one process-wide slot says where a block goes.
std::mutex& registering() {
  static std::mutex mutex;
  return mutex;
}
RegistrationScope* open = nullptr;
std::mutex openGuard;

}  // namespace

RegistrationScope::RegistrationScope() {
  registering().lock();
  std::lock_guard<std::mutex> guard(openGuard);
  open = this;
}

RegistrationScope::~RegistrationScope() {
  {
    std::lock_guard<std::mutex> guard(openGuard);
    open = nullptr;
  }
  registering().unlock();
}

int wnlcnmnt(const ComponentBlock* block, int reserved) {
  if (block == nullptr || block->entries == nullptr || block->entryCount == 0 || block->one != 1)
    return 8;
  std::lock_guard<std::mutex> guard(openGuard);
  if (open == nullptr) return 8;
  open->block_ = block;
  return 0;
}

}  // namespace zebhost::sqlfront::directory
