/*
 * Keeps named memory blocks in one map that all functions here reach through a single mutex.
 * Callers receive the raw address of a block, while the map keeps ownership until the name is
 * forgotten.
 */
#include "host/anchor.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zebhost {
namespace {

struct Registry {
  std::mutex mutex;
  // The transparent comparison lets find take a C string without building a std::string first.
  std::map<std::string, std::unique_ptr<unsigned char[]>, std::less<>> anchors;
};

Registry& registry() {
  static Registry* r = new Registry;  // anchors outlive every library that uses them
  return *r;
}

}  // namespace

int locateCreateAnchor(const char* name, std::size_t size, void** address) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.anchors.find(name);
  // An existing block is handed out as it is: the size asked for now is neither compared nor
  // applied.
  if (it != r.anchors.end()) {
    *address = it->second.get();
    return kAnchorFound;
  }
  auto block = std::make_unique<unsigned char[]>(size == 0 ? 1 : size);  // value-initialised: zeroed
  *address = block.get();
  // Moving the owner into the map does not move the block, so the address set above stays valid.
  r.anchors.emplace(name, std::move(block));
  return kAnchorCreated;
}

int locateAnchor(const char* name, void** address) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.anchors.find(name);
  if (it == r.anchors.end()) {
    *address = nullptr;
    return kAnchorNotFound;
  }
  *address = it->second.get();
  return kAnchorFound;
}

int forgetAnchor(const char* name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.anchors.find(name);
  if (it == r.anchors.end()) return kAnchorNotFound;
  // This frees the block, so addresses handed out for it earlier must no longer be used.
  r.anchors.erase(it);
  return kAnchorFound;
}

bool lastTerminationCode(std::uint32_t* code) {
  void* block = nullptr;
  // On false, *code keeps the caller's value.
  if (locateAnchor(kTerminationAnchor, &block) != kAnchorFound) return false;
  *code = *terminationWord(block);
  return true;
}

}  // namespace zebhost
