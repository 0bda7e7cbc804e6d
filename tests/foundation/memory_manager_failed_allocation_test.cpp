// A failed allocation of the framework allocator: quiesce mode with a lowered limit, and
// inside a recovery frame a recoverable exception. The lowered limit stays for the life
// of the process, so this runs in a process of its own.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/exception.h"
#include "foundation/memory_manager.h"
#include "host/settings.h"
#include "tests/support/capture_trace.h"
#include "tests/support/memory_blocks.h"

namespace memory_manager_failed_allocation_test {

using zebtest::Block;
using zebtest::RecordingEnvironment;

const bool kSettings = zebtest::kQuiesceSettings;

class QuiesceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kSettings);
    environment_ = std::make_unique<RecordingEnvironment>();
  }
  void TearDown() override { environment_.reset(); }
  std::unique_ptr<RecordingEnvironment> environment_;
};

TEST_F(QuiesceTest, FailedAllocationEntersQuiesceAndThrowsThroughTheFrame) {
  zebtest::CapturingTraceSink sink;
  Block held(10000);
  std::uint32_t entries = CMMemoryManager::quiesceCount();
  std::size_t current = CMMemoryManager::currentAllocation();

  CMMemoryManager::failNextAllocations(1);
  Block retried(64);
  EXPECT_NE(retried.p, nullptr);
  EXPECT_FALSE(CMMemoryManager::hasReserve());
  EXPECT_EQ(CMMemoryManager::slowdownLimit(), current * 4 / 5);
  EXPECT_EQ(CMMemoryManager::quiesceMode(), 1);
  EXPECT_EQ(CMMemoryManager::quiesceCount(), entries + 1);
  EXPECT_EQ(environment_->shortage, std::vector<int>{1});

  // Inside a recovery frame the second failure is exception 6158, recoverable.
  {
    CMRecoveryFrame frame("ZEBCCMMM", "QuiesceTest");
    CMMemoryManager::failNextAllocations(2);
    try {
      CMMemoryManager::operator new(64);
      ADD_FAILURE() << "no exception";
    } catch (const CMException& e) {
      EXPECT_EQ(e.code(), 0x42180Eu);
      EXPECT_EQ(e.isRecoverable(), 1);
      EXPECT_STREQ(e.getExceptionType(), "Ran out of main storage");
    }
  }

  // Freeing the big block brings the use below 80% of the lowered limit.
  held.release();
  EXPECT_EQ(CMMemoryManager::quiesceMode(), 0);
  EXPECT_EQ(sink.count("ZEBCM080I Memory quiesce mode exited"), 1);
  EXPECT_EQ((environment_->shortage), (std::vector<int>{1, 0}));
}

}  // namespace memory_manager_failed_allocation_test
