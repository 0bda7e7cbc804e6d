#pragma once
// CMMemoryManager: root of every storage-managed class. Its class-level operator new and
// delete are the one allocator of all three libraries, so an object made in one library
// can be freed in another. It counts storage, keeps a reserve block, enters and leaves
// memory quiesce mode, and with ZEB_HEAP_DEBUG=YES keeps every live block listed with
// the unit and function that allocated it. All state is class-level; the counters are
// atomics, the block list is guarded by its own mutex and the reserve by another.

#include <cstddef>
#include <cstdint>

class CMMemoryManager {
 public:
  enum _HeapPrintOption { kHeapPrintFull = 0, kHeapPrintShort = 1, kHeapPrintShortNew = 2 };
  enum _HeapTraceOption { kHeapTraceUndecided = 0, kHeapTraceOn = 1, kHeapTraceOff = 2 };

  CMMemoryManager() = default;
  CMMemoryManager(const CMMemoryManager&) {}
  CMMemoryManager& operator=(const CMMemoryManager&) { return *this; }
  virtual ~CMMemoryManager() = default;

  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size);

  static void heapWalk(const char* filter, _HeapPrintOption option);
  static void displayMemoryUse(int force);
  static long getStorageInfo(int) { return 0; }

  // Statistics and thresholds, read by the configuration and by tests.
  static std::uint32_t currentAllocation();
  static std::uint32_t highWaterMark();
  static std::uint32_t quiesceCount();
  static int quiesceMode();

 protected:
  struct _AllocPrefix;
  static void heapWalkFull(_AllocPrefix* prefix);
  static void heapWalkShort(_AllocPrefix* prefix, int count, _HeapPrintOption option);
};
