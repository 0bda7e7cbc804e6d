#include "foundation/memory_manager.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <new>
#include <vector>

#include "host/settings.h"
#include "tests/support/capture_trace.h"

namespace memory_manager_test {

// Heap debugging is decided by the first allocation of the process; this executable
// runs with it off (memory_manager_heapdebug_test runs with it on).
const bool kHeapDebugOff = [] {
  zebhost::setSetting("ZEB_HEAP_DEBUG", "NO");
  return true;
}();

class MemoryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Make sure the first allocation has happened.
    CMMemoryManager::operator delete(CMMemoryManager::operator new(1), 1);
  }
};

TEST_F(MemoryManagerTest, HeapDebugIsOffWithoutTheSetting) {
  EXPECT_TRUE(kHeapDebugOff);
  EXPECT_EQ(CMMemoryManager::heapTrace(), CMMemoryManager::kHeapTraceOff);
}

TEST_F(MemoryManagerTest, CountsRequestedBytesOnly) {
  std::size_t before = CMMemoryManager::currentAllocation();
  void* p = CMMemoryManager::operator new(10);
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before + 10);
  EXPECT_GE(CMMemoryManager::highWaterMark(), before + 10);
  CMMemoryManager::operator delete(p, 10);
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before);
}

// Freed blocks are handed out again for later requests, which may be larger than the
// one the block was first made for: each block must hold every byte asked of it, no two
// live blocks may share a byte, and the count follows the requested sizes exactly.
TEST_F(MemoryManagerTest, BlocksMadeAgainHoldTheirFullSizeAndAreCountedExactly) {
  const std::size_t sizes[] = {1, 8, 15, 16, 17, 31, 32, 33, 100, 255, 256, 257, 1000};
  for (std::size_t first : sizes) {
    for (std::size_t second : sizes) {
      SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
      const std::size_t before = CMMemoryManager::currentAllocation();
      std::vector<void*> blocks;
      for (int i = 0; i < 40; ++i) blocks.push_back(CMMemoryManager::operator new(first));
      for (void* block : blocks) CMMemoryManager::operator delete(block, first);
      blocks.clear();
      for (int i = 0; i < 40; ++i) {
        void* block = CMMemoryManager::operator new(second);
        ASSERT_GE(malloc_usable_size(block), second);
        std::memset(block, i, second);
        blocks.push_back(block);
      }
      EXPECT_EQ(CMMemoryManager::currentAllocation(), before + 40 * second);
      for (int i = 0; i < 40; ++i) {
        const auto* bytes = static_cast<const unsigned char*>(blocks[i]);
        for (std::size_t at = 0; at < second; ++at) ASSERT_EQ(bytes[at], i) << "block " << i << " byte " << at;
      }
      for (void* block : blocks) CMMemoryManager::operator delete(block, second);
      EXPECT_EQ(CMMemoryManager::currentAllocation(), before);
    }
  }
}

// A block of any size takes no more of the heap than the run-time allocator gives the
// same request: the kept blocks' sizes follow its own.
TEST_F(MemoryManagerTest, ABlockTakesNoMoreHeapThanTheSameRequestToTheRuntime) {
  for (std::size_t size = 1; size <= 300; ++size) {
    void* ours = CMMemoryManager::operator new(size);
    void* runtime = std::malloc(size);
    EXPECT_EQ(malloc_usable_size(ours), malloc_usable_size(runtime)) << size;
    std::free(runtime);
    CMMemoryManager::operator delete(ours, size);
  }
}

TEST_F(MemoryManagerTest, DeletingNullChangesNothing) {
  std::size_t before = CMMemoryManager::currentAllocation();
  CMMemoryManager::operator delete(nullptr, 1000);
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before);
}

TEST_F(MemoryManagerTest, FreeingMoreThanCountedStopsAtZero) {
  void* p = CMMemoryManager::operator new(10);
  CMMemoryManager::operator delete(p, CMMemoryManager::currentAllocation() + 1000);
  EXPECT_EQ(CMMemoryManager::currentAllocation(), 0u);
}

TEST_F(MemoryManagerTest, DerivedObjectsAreCountedWithTheirSize) {
  struct Item : CMMemoryManager {
    char data[100];
  };
  std::size_t before = CMMemoryManager::currentAllocation();
  Item* item = new Item;
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before + sizeof(Item));
  CMMemoryManager* base = item;
  delete base;  // the virtual destructor hands over the full size
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before);
}

TEST_F(MemoryManagerTest, HeapWalkDoesNothingWhileHeapDebugIsOff) {
  zebtest::CapturingTraceSink sink;
  CMMemoryManager::heapWalk(nullptr, CMMemoryManager::kHeapPrintFull);
  CMMemoryManager::heapWalk("ZEB", CMMemoryManager::kHeapPrintShort);
  EXPECT_TRUE(sink.lines().empty());
}

TEST_F(MemoryManagerTest, DisplayMemoryUseReportsOnChangeOrForce) {
  zebtest::CapturingTraceSink sink;
  CMMemoryManager::displayMemoryUse(1);
  char expected[80];
  std::snprintf(expected, sizeof expected, "The current amount of memory in use is  %9zu",
                CMMemoryManager::currentAllocation());
  EXPECT_EQ(sink.count(expected), 1);
  EXPECT_EQ(sink.count("The high water amount of memory used is "), 1);
  EXPECT_EQ(sink.count("Currently in memory quiesce mode"), 0);

  CMMemoryManager::displayMemoryUse(0);  // nothing changed since
  EXPECT_EQ(sink.count("The current amount"), 1);
  void* p = CMMemoryManager::operator new(32);
  CMMemoryManager::displayMemoryUse(0);
  EXPECT_EQ(sink.count("The current amount"), 2);
  CMMemoryManager::operator delete(p, 32);
}

TEST_F(MemoryManagerTest, StorageInfoIsAlwaysZero) { EXPECT_EQ(CMMemoryManager::getStorageInfo(3), 0); }

// Runs last in this file's order on purpose: the reserve is released once per process.
TEST_F(MemoryManagerTest, FailedAllocationReleasesTheReserveAndRetriesOnce) {
  void* held = CMMemoryManager::operator new(1000);  // gives the limit something to be 80% of
  ASSERT_TRUE(CMMemoryManager::hasReserve());
  std::size_t current = CMMemoryManager::currentAllocation();

  CMMemoryManager::failNextAllocations(1);
  void* p = CMMemoryManager::operator new(64);
  ASSERT_NE(p, nullptr);  // the retry after giving up the reserve succeeded
  EXPECT_FALSE(CMMemoryManager::hasReserve());
  EXPECT_EQ(CMMemoryManager::slowdownLimit(), current * 4 / 5);
  EXPECT_EQ(CMMemoryManager::backToNormalValue(), current * 4 / 5 * 4 / 5);
  // Without a runtime environment there is no quiesce mode.
  EXPECT_EQ(CMMemoryManager::quiesceMode(), 0);
  EXPECT_EQ(CMMemoryManager::quiesceCount(), 0u);
  CMMemoryManager::operator delete(p, 64);

  // Both tries fail and no recovery frame is open: the caller gets the standard
  // exhaustion, nothing is counted.
  std::size_t before = CMMemoryManager::currentAllocation();
  CMMemoryManager::failNextAllocations(2);
  EXPECT_THROW(CMMemoryManager::operator new(64), std::bad_alloc);
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before);

  // The reserve is not made again.
  CMMemoryManager::operator delete(CMMemoryManager::operator new(8), 8);
  EXPECT_FALSE(CMMemoryManager::hasReserve());
  CMMemoryManager::operator delete(held, 1000);
}

}  // namespace memory_manager_test
