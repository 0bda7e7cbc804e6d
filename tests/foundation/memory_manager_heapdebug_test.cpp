// The allocator with heap debugging on. The decision is made by the first allocation
// of the process, so this executable turns the setting on before anything allocates.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/config_environment.h"
#include "foundation/memory_manager.h"
#include "host/settings.h"
#include "tests/support/capture_trace.h"
#include "tests/support/test_environment.h"

namespace memory_manager_heapdebug_test {

// The initializer of a namespace variable runs before main starts the tests, which no fixture or
// test body could do early enough.
const bool kHeapDebugRequested = [] {
  zebhost::setSetting("ZEB_HEAP_DEBUG", "yEs");  // any case turns it on
  return true;
}();

// Two pointers, two 32-bit fields and the 32- and 120-character name areas.
constexpr std::size_t kExpectedPrefixSize = 176;

// Builds the line the short walk prints for a block. The size includes the prefix, so 10 requested
// bytes appear as 186, and the address is upper-case hexadecimal padded to 8 digits. The empty
// defaults fit a block allocated outside any traced call.
std::string shortLine(const void* block, unsigned size, const char* unit = "", const char* function = "") {
  char line[256];
  std::snprintf(line, sizeof line, "%8u : %08lX : %19s : %s", size,
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(block)), unit, function);
  return line;
}

class HeapDebugTest : public ::testing::Test {
 protected:
  // Makes sure an allocation has taken place before any test body reads the heap trace state, even
  // when a test runs alone. The byte is freed at once and leaves the count of memory in use
  // unchanged.
  void SetUp() override { CMMemoryManager::operator delete(CMMemoryManager::operator new(1), 1); }
};

TEST_F(HeapDebugTest, SettingInAnyCaseTurnsItOn) {
  EXPECT_TRUE(kHeapDebugRequested);
  EXPECT_EQ(CMMemoryManager::heapTrace(), CMMemoryManager::kHeapTraceOn);
  // 2 * 8 + 2 * 4 + 32 + 120 = 176 with 64-bit pointers. This is also 11 * 16, so a prefix in
  // front of the block keeps 16-byte alignment.
  EXPECT_EQ(CMMemoryManager::kPrefixSize, kExpectedPrefixSize);
}

TEST_F(HeapDebugTest, PrefixIsCountedAndBlocksStayAligned) {
  std::size_t before = CMMemoryManager::currentAllocation();
  void* p = CMMemoryManager::operator new(10);
  // 10 + 176 = 186 bytes are added; the request isn't rounded up in this count.
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before + 10 + kExpectedPrefixSize);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
  CMMemoryManager::operator delete(p, 10);
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before);
}

TEST_F(HeapDebugTest, ShortWalkOfNewBlocksListsEachBlockOnce) {
  void* first = CMMemoryManager::operator new(10);
  zebtest::CapturingTraceSink sink;
  // This walk lists blocks not listed before and marks them as listed, so running it changes what
  // the next one shows.
  CMMemoryManager::heapWalk(nullptr, CMMemoryManager::kHeapPrintShortNew);
  EXPECT_EQ(sink.count("--Bytes- :  Address : --File--            : --------Function--------"), 1);
  EXPECT_EQ(sink.count(shortLine(first, 10 + kExpectedPrefixSize)), 1);
  EXPECT_EQ(sink.count("Allocation Count="), 1);

  void* second = CMMemoryManager::operator new(20);
  sink.clear();
  CMMemoryManager::heapWalk(nullptr, CMMemoryManager::kHeapPrintShortNew);
  // The first block was marked by the earlier walk, so only the second counts as new.
  EXPECT_EQ(sink.count(shortLine(first, 10 + kExpectedPrefixSize)), 0);
  EXPECT_EQ(sink.count(shortLine(second, 20 + kExpectedPrefixSize)), 1);

  // The plain short walk lists every block, listed before or not.
  sink.clear();
  CMMemoryManager::heapWalk(nullptr, CMMemoryManager::kHeapPrintShort);
  EXPECT_EQ(sink.count(shortLine(first, 10 + kExpectedPrefixSize)), 1);
  EXPECT_EQ(sink.count(shortLine(second, 20 + kExpectedPrefixSize)), 1);
  char summary[80];
  std::snprintf(summary, sizeof summary, "Current=%zu", CMMemoryManager::currentAllocation());
  EXPECT_EQ(sink.count(summary), 1);

  // The text is built while the block is still allocated, because the pointer's value must not be
  // used after the delete.
  const std::string firstLine = shortLine(first, 10 + kExpectedPrefixSize);
  CMMemoryManager::operator delete(first, 10);
  CMMemoryManager::operator delete(second, 20);
  sink.clear();
  CMMemoryManager::heapWalk(nullptr, CMMemoryManager::kHeapPrintShort);
  EXPECT_EQ(sink.count(firstLine), 0);
}

TEST_F(HeapDebugTest, FullWalkDumpsAtMost64BytesOfEachBlock) {
  // Blocks other tests of the process keep alive are listed too: counted before.
  std::map<std::string, int> before;
  {
    // Lives in a block of its own, so this first walk is captured apart from the one under test.
    zebtest::CapturingTraceSink earlier;
    CMMemoryManager::heapWalk(nullptr, CMMemoryManager::kHeapPrintFull);
    // The sizes are 10 + 176 = 186 and 100 + 176 = 276. The large block shows only 64 of its 100
    // bytes, the small one all 10.
    for (const char* line : {"186 bytes of storage allocated by  : ", "276 bytes of storage allocated by  : ",
                             "10 bytes displayed from this allocation", "64 bytes displayed from this allocation",
                             "0000-A0A1A2A3 A4A5A6A7 A8A9"}) {
      before[line] = earlier.count(line);
    }
  }
  auto* small = static_cast<unsigned char*>(CMMemoryManager::operator new(10));
  auto* large = static_cast<unsigned char*>(CMMemoryManager::operator new(100));
  // Gives the bytes A0 to A9, which the dump prints in groups of four: A0A1A2A3 A4A5A6A7 A8A9.
  // Changing the pattern means changing the expected text.
  for (int i = 0; i < 10; ++i) small[i] = static_cast<unsigned char>(0xA0 + i);
  for (int i = 0; i < 100; ++i) large[i] = 0x5A;
  zebtest::CapturingTraceSink sink;
  CMMemoryManager::heapWalk(nullptr, CMMemoryManager::kHeapPrintFull);
  auto texts = sink.texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "Contents of configuration heap follows:");
  EXPECT_EQ(texts.back(), "End contents of configuration heap");
  // Compared with the earlier count plus one, so blocks of the same size that were already there
  // don't disturb the result.
  EXPECT_EQ(sink.count("186 bytes of storage allocated by  : "), before["186 bytes of storage allocated by  : "] + 1);
  EXPECT_EQ(sink.count("276 bytes of storage allocated by  : "), before["276 bytes of storage allocated by  : "] + 1);
  EXPECT_EQ(sink.count("10 bytes displayed from this allocation"), before["10 bytes displayed from this allocation"] + 1);
  EXPECT_EQ(sink.count("64 bytes displayed from this allocation"), before["64 bytes displayed from this allocation"] + 1);
  EXPECT_EQ(sink.count("0000-A0A1A2A3 A4A5A6A7 A8A9"), before["0000-A0A1A2A3 A4A5A6A7 A8A9"] + 1);
  CMMemoryManager::operator delete(small, 10);
  CMMemoryManager::operator delete(large, 100);
}

TEST_F(HeapDebugTest, FilterThatMatchesNothingSaysSo) {
  void* p = CMMemoryManager::operator new(10);
  zebtest::CapturingTraceSink sink;
  CMMemoryManager::heapWalk("ZEBCCMTH", CMMemoryManager::kHeapPrintShort);
  // This must be the only line, without heading or summary. It relies on no block of that unit
  // being alive, so tests that allocate under the name must free their blocks.
  EXPECT_EQ(sink.texts(), std::vector<std::string>{" No Storage found allocated by filter 'ZEBCCMTH'"});
  sink.clear();
  // An empty filter matches every block.
  CMMemoryManager::heapWalk("", CMMemoryManager::kHeapPrintShort);
  EXPECT_EQ(sink.count(shortLine(p, 10 + kExpectedPrefixSize)), 1);
  CMMemoryManager::operator delete(p, 10);
}

// Blocks carry the unit (upper case) and function (at most 119 characters)
// of the innermost traced call of the allocating thread; a filter selects by unit.
TEST_F(HeapDebugTest, FilterSelectsBlocksByTheUnitThatAllocatedThem) {
  zebtest::TestEnvironment env(kTraceLevelPublic | kTraceLevelPrivate);
  CMRecoveryFrame frame("ZEBCCMMM", "HeapDebugTest");
  // Allocated before any of the trace scopes below opens, so it carries none of their names and
  // the filter must leave it out.
  void* outside = CMMemoryManager::operator new(10);
  void* inside = nullptr;
  void* lowerCase = nullptr;
  // Longer than the 120-character name area, which keeps 119 characters and the terminator.
  const std::string longFunction(150, 'f');
  void* longNames = nullptr;
  {
    zebhost::TraceUnit unit("ZEBCCMTH");
    CMTraceScope traced(unit, "CMThread::start", kTraceLevelPublic);
    inside = CMMemoryManager::operator new(10);
  }
  {
    // Given in lower case to show that the name is stored in upper case; the walk further down
    // finds this block as ZEBCCMXX.
    zebhost::TraceUnit unit("zebccmxx");
    CMTraceScope traced(unit, "CMThread::other", kTraceLevelPublic);
    lowerCase = CMMemoryManager::operator new(10);
  }
  {
    zebhost::TraceUnit unit("ZEBCCMTH");
    CMTraceScope traced(unit, longFunction.c_str(), kTraceLevelPublic);
    longNames = CMMemoryManager::operator new(10);
  }

  zebtest::CapturingTraceSink sink;
  CMMemoryManager::heapWalk("ZEBCCMTH", CMMemoryManager::kHeapPrintShort);
  EXPECT_EQ(sink.count(shortLine(inside, 186, "ZEBCCMTH", "CMThread::start")), 1);
  // The expected name is cut from 150 to 119 characters, which shows that the block is still
  // listed and its name shortened.
  EXPECT_EQ(sink.count(shortLine(longNames, 186, "ZEBCCMTH", std::string(119, 'f').c_str())),
            1);
  EXPECT_EQ(sink.count(shortLine(lowerCase, 186, "ZEBCCMXX", "CMThread::other")), 0);
  EXPECT_EQ(sink.count(shortLine(outside, 186)), 0);

  sink.clear();
  CMMemoryManager::heapWalk("ZEBCCMXX", CMMemoryManager::kHeapPrintShort);
  EXPECT_EQ(sink.count(shortLine(lowerCase, 186, "ZEBCCMXX", "CMThread::other")), 1);

  // Each block is freed with the 10 bytes it was requested with, not the 186 the walk prints.
  for (void* p : {outside, inside, lowerCase, longNames}) CMMemoryManager::operator delete(p, 10);
}

TEST_F(HeapDebugTest, DisplayMemoryUseWithDumpTraceWalksTheHeap) {
  // Must be set before the call for the heap walk to follow the usage line. It is cleared straight
  // after, so later tests in this process don't run with the trace on.
  zebhost::setSetting("ZEB_TRACE_CLASSES", "ZEBCCMMM=0x01");
  zebtest::CapturingTraceSink sink;
  CMMemoryManager::displayMemoryUse(1);
  zebhost::clearSetting("ZEB_TRACE_CLASSES");
  EXPECT_EQ(sink.count("The current amount of memory in use is  "), 1);
  EXPECT_EQ(sink.count("Contents of configuration heap follows:"), 1);
}

}  // namespace memory_manager_heapdebug_test
