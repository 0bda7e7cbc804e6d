#pragma once
// CMMemoryManager: root of every storage-managed class. Its class-level operator new and
// delete are the one allocator of all three libraries, so an object made in one library
// can be freed in another. It counts storage, keeps a reserve block, enters and leaves
// memory quiesce mode, and with ZEB_HEAP_DEBUG=YES keeps every live block listed with
// the unit and function that allocated it. All state is class-level; the counters are
// atomics, the block list is guarded by its own mutex and the reserve by another. The
// first allocation decides heap debugging once for the process, thread-safely. Each
// thread keeps a few of the small blocks it frees for its own next allocations of the
// same size and gives them back to the run-time allocator when it ends.
//
// Counting: each thread adds its allocations and frees to a counter of its own and
// moves it to the global count in steps, whenever it reaches kCountStep bytes either
// way (and when the thread ends). The global count therefore lags the true use by less
// than kCountStep bytes for each thread that allocated or freed since its last step.
// The quiesce limit, the back-to-normal value and the reserve are checked against the
// global count at every step, so they are honoured exactly at the step boundaries. Near
// them no lag is allowed: while the global count is within kCountStep bytes per counting
// thread of the quiesce limit, while quiesce mode lasts, before the limit is read, with
// heap debugging on and when a free would take a thread's view below zero, every
// allocation and free goes to the global count at once, as it always did.
// currentAllocation adds the threads' counters to the global count, so it answers the
// exact use whenever no other thread allocates meanwhile; the high-water mark is kept
// at the steps (and raised to the current use when read).

#include <cstddef>
#include <cstdint>

class CMMemoryManager {
 public:
  enum _HeapPrintOption { kHeapPrintFull = 0, kHeapPrintShort = 1, kHeapPrintShortNew = 2 };
  enum _HeapTraceOption { kHeapTraceUndecided = 0, kHeapTraceOn = 1, kHeapTraceOff = 2 };
  struct _AllocPrefix;  // the heap-debug record in front of each block

  // Bytes placed in front of each block while heap debugging is on. The record itself
  // is 176 bytes on a 64-bit build (two pointers, two 32-bit fields, two name areas),
  // a multiple of 16, so user blocks keep the run-time allocator's alignment.
  static const std::size_t kPrefixSize;
  static constexpr std::size_t kDefaultReserveSize = 0x8000;
  static constexpr std::size_t kNoLimit = SIZE_MAX;  // SlowdownLimit: never quiesce
  static constexpr std::size_t kCountStep = 32 * 1024;  // see "Counting" above

  CMMemoryManager() = default;
  // No instance data: copying and assigning do nothing.
  CMMemoryManager(const CMMemoryManager&) = default;
  CMMemoryManager& operator=(const CMMemoryManager&) = default;
  virtual ~CMMemoryManager() = default;

  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size);

  static void heapWalk(const char* filter, _HeapPrintOption option);
  static void displayMemoryUse(int force);
  static long getStorageInfo(int) { return 0; }

  // Statistics and thresholds, read by the configuration and by tests. Byte counts are
  // kept at native width so a large heap never wraps them.
  static std::size_t currentAllocation();
  static std::size_t highWaterMark();
  static std::size_t slowdownLimit();
  static std::size_t backToNormalValue();
  static std::uint32_t quiesceCount();
  static int quiesceMode();
  static _HeapTraceOption heapTrace();
  static bool hasReserve();

  // Test hook: the next `count` run-time allocations made by operator new fail, as if
  // the system had no storage left.
  static void failNextAllocations(int count);

 protected:
  static void heapWalkFull(_AllocPrefix* prefix);
  static void heapWalkShort(_AllocPrefix* prefix, int count, _HeapPrintOption option);
};
