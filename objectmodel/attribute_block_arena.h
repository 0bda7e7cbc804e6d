#pragma once
// CMAttributeBlockArena: where the attribute sets parsed during a start-up load place
// their blocks. A load parses one set for every stored item, and each block is of its
// own size and lives as long as its item: carved one after another from large chunks, a
// block costs a pointer step instead of the run-time allocator's search of its bins.
// A set still frees its block on its own, at any time and from any thread: each chunk
// counts its live blocks and is freed with the last of them. While the arena carves
// from a chunk it holds a large count of its own on it, and settles it when it moves on
// (or ends), so carving needs no atomic step. Space freed inside a chunk is not reused
// before the whole chunk goes.
// An arena carves only for the thread that opened its Scope. It stays out of the way
// while heap debugging lists every block, so that each block is listed with its maker.

#include <atomic>
#include <cstddef>
#include <cstdint>

class CMAttributeBlockArena {
 public:
  // The bytes of one chunk, its header included: a little under 256 KiB, so that the
  // chunk with the run-time allocator's own header fills whole pages when it is mapped
  // alone. A block larger than a quarter of it is not carved: the caller allocates it
  // alone.
  static constexpr std::size_t kChunkSize = 256 * 1024 - 32;

  CMAttributeBlockArena() = default;
  // Gives up the arena's count on its chunk: the chunk goes with its last block.
  ~CMAttributeBlockArena();
  CMAttributeBlockArena(const CMAttributeBlockArena&) = delete;
  CMAttributeBlockArena& operator=(const CMAttributeBlockArena&) = delete;

  // A block of `size` bytes, aligned as the run-time allocator would for any object up
  // to 8 bytes' alignment; null when the block is too large to carve.
  void* allocate(std::size_t size);
  // Frees a block that allocate gave; from any thread.
  static void release(void* block);

  // The arena of the calling thread's innermost open Scope; null when none is open or
  // heap debugging is on.
  static CMAttributeBlockArena* current();

  // Opens an arena for the calling thread until the end of the scope.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    CMAttributeBlockArena* outer_;
    CMAttributeBlockArena* arena_ = nullptr;  // null while heap debugging is on
  };

 private:
  struct Chunk {
    std::atomic<std::uint64_t> live;
  };
  // The arena's count on the chunk it carves from: more than it can ever carve.
  static constexpr std::uint64_t kArenaCount = std::uint64_t{1} << 40;
  static constexpr std::size_t kHeader = 16;  // the chunk's count, padded
  static constexpr std::size_t kPrefix = sizeof(Chunk*);  // in front of each block

  // Settles the arena's count on its chunk (see above) and forgets the chunk.
  void leaveChunk();
  static void dropCount(Chunk* chunk, std::uint64_t count);

  Chunk* chunk_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::uint64_t carved_ = 0;  // from chunk_
};
