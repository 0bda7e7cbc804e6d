/*
 * Carves blocks by advancing a pointer through a chunk and writes the chunk's address before each
 * block, so release needs neither the arena nor its thread. The arena's thread counts carvings in
 * a plain field; releasing threads touch just the chunk's atomic count.
 */
#include "objectmodel/attribute_block_arena.h"

#include <cstring>
#include <new>

#include "foundation/memory_manager.h"

namespace {
thread_local CMAttributeBlockArena* tCurrent = nullptr;
}  // namespace

CMAttributeBlockArena::~CMAttributeBlockArena() { leaveChunk(); }

void* CMAttributeBlockArena::allocate(std::size_t size) {
  if (size > kChunkSize / 4) return nullptr;
  // Each block is preceded by its chunk's address; both stay 8-byte aligned.
  const std::size_t step = (kPrefix + size + 7) & ~std::size_t{7};
  // With 8-byte pointers, size 100 gives step 112.
  if (chunk_ == nullptr || static_cast<std::size_t>(end_ - next_) < step) {
    leaveChunk();
    char* storage = static_cast<char*>(CMMemoryManager::operator new(kChunkSize));
    chunk_ = ::new (static_cast<void*>(storage)) Chunk{kArenaCount};
    next_ = storage + kHeader;
    end_ = storage + kChunkSize;
  }
  char* at = next_;
  next_ += step;
  ++carved_;
  std::memcpy(at, &chunk_, kPrefix);
  return at + kPrefix;
}

void CMAttributeBlockArena::release(void* block) {
  Chunk* chunk = nullptr;
  std::memcpy(&chunk, static_cast<char*>(block) - kPrefix, kPrefix);
  dropCount(chunk, 1);
}

// With three blocks carved and one released, live falls from kArenaCount - 1 to 2; had all three
// been released, the chunk would be freed here.
void CMAttributeBlockArena::leaveChunk() {
  if (chunk_ == nullptr) return;
  // What stays counted is the blocks carved and not yet freed.
  dropCount(chunk_, kArenaCount - carved_);
  chunk_ = nullptr;
  next_ = end_ = nullptr;
  carved_ = 0;
}

void CMAttributeBlockArena::dropCount(Chunk* chunk, std::uint64_t count) {
  // fetch_sub returns the earlier value, so equality means zero remains; acq_rel orders other
  // threads' block accesses before the delete.
  if (chunk->live.fetch_sub(count, std::memory_order_acq_rel) != count) return;
  chunk->~Chunk();
  CMMemoryManager::operator delete(chunk, kChunkSize);
}

CMAttributeBlockArena* CMAttributeBlockArena::current() { return tCurrent; }

CMAttributeBlockArena::Scope::Scope() : outer_(tCurrent) {
  // With tracing on, arena_ stays null and hides even an outer scope's arena.
  if (CMMemoryManager::heapTrace() != CMMemoryManager::kHeapTraceOn) arena_ = new CMAttributeBlockArena();
  tCurrent = arena_;
}

CMAttributeBlockArena::Scope::~Scope() {
  tCurrent = outer_;
  delete arena_;
}
