// Memory quiesce mode of the allocator, with a runtime environment in place. The limit
// is read once per process, so this executable sets it before anything allocates.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/exception.h"
#include "foundation/memory_manager.h"
#include "host/settings.h"
#include "tests/support/capture_trace.h"
#include "tests/support/memory_blocks.h"

namespace memory_manager_quiesce_test {

using zebtest::Block;
using zebtest::RecordingEnvironment;

const bool kSettings = zebtest::kQuiesceSettings;

constexpr std::size_t kLimit = 2048 * 1024;  // 2097152
constexpr std::size_t kBackToNormal = 1677721;

class QuiesceTest : public ::testing::Test {
 protected:
  void SetUp() override { environment_ = std::make_unique<RecordingEnvironment>(); }
  void TearDown() override { environment_.reset(); }
  std::unique_ptr<RecordingEnvironment> environment_;
};

TEST_F(QuiesceTest, EnteredAtTheLimitAndLeftBelowEightyPercent) {
  ASSERT_TRUE(kSettings);
  zebtest::CapturingTraceSink sink;
  const std::uint32_t entries = CMMemoryManager::quiesceCount();
  Block last(1);  // the first allocation with an environment reads the limit
  EXPECT_EQ(CMMemoryManager::slowdownLimit(), kLimit);
  EXPECT_EQ(CMMemoryManager::backToNormalValue(), kBackToNormal);
  ASSERT_LT(CMMemoryManager::currentAllocation(), kBackToNormal);

  Block toNormal(kBackToNormal - CMMemoryManager::currentAllocation());
  Block justBelow(kLimit - 1 - kBackToNormal);
  EXPECT_EQ(CMMemoryManager::currentAllocation(), kLimit - 1);
  EXPECT_EQ(CMMemoryManager::quiesceMode(), 0);
  EXPECT_EQ(sink.count("ZEBCM079W Memory quiesce mode entered"), 0);

  Block crossing(1);
  EXPECT_EQ(CMMemoryManager::quiesceMode(), 1);
  EXPECT_EQ(CMMemoryManager::quiesceCount(), entries + 1);
  EXPECT_EQ(sink.count("ZEBCM079W Memory quiesce mode entered"), 1);
  EXPECT_EQ(environment_->shortage, std::vector<int>{1});

  { Block more(100); }  // already in quiesce mode: no second entry
  EXPECT_EQ(sink.count("ZEBCM079W"), 1);

  crossing.release();
  justBelow.release();
  EXPECT_EQ(CMMemoryManager::currentAllocation(), kBackToNormal);
  EXPECT_EQ(CMMemoryManager::quiesceMode(), 1);  // not yet below
  EXPECT_EQ(sink.count("ZEBCM080I"), 0);

  last.release();
  EXPECT_EQ(CMMemoryManager::quiesceMode(), 0);
  EXPECT_EQ(sink.count("ZEBCM080I Memory quiesce mode exited"), 1);
  EXPECT_EQ((environment_->shortage), (std::vector<int>{1, 0}));
}

// Small blocks stay in the thread's own counter while the use is far from the limit;
// near it every block counts at once, so quiesce mode starts with the block that
// reaches the limit and ends with the free that goes below the back-to-normal value.
TEST_F(QuiesceTest, SmallBlocksCrossBothThresholdsExactly) {
  zebtest::CapturingTraceSink sink;
  ASSERT_EQ(CMMemoryManager::quiesceMode(), 0);
  const std::uint32_t entries = CMMemoryManager::quiesceCount();
  constexpr std::size_t kBlock = 1000;
  std::vector<std::unique_ptr<Block>> blocks;
  while (CMMemoryManager::currentAllocation() + kBlock < kLimit) {
    blocks.push_back(std::make_unique<Block>(kBlock));
    ASSERT_EQ(CMMemoryManager::quiesceMode(), 0) << "entered below the limit at " << CMMemoryManager::currentAllocation();
  }
  blocks.push_back(std::make_unique<Block>(kBlock));
  ASSERT_GE(CMMemoryManager::currentAllocation(), kLimit);
  EXPECT_EQ(CMMemoryManager::quiesceMode(), 1);
  EXPECT_EQ(CMMemoryManager::quiesceCount(), entries + 1);
  EXPECT_EQ(sink.count("ZEBCM079W"), 1);

  while (CMMemoryManager::currentAllocation() - kBlock >= kBackToNormal) {
    blocks.back()->release();
    blocks.pop_back();
    ASSERT_EQ(CMMemoryManager::quiesceMode(), 1) << "left at " << CMMemoryManager::currentAllocation();
  }
  blocks.back()->release();
  blocks.pop_back();
  EXPECT_LT(CMMemoryManager::currentAllocation(), kBackToNormal);
  EXPECT_EQ(CMMemoryManager::quiesceMode(), 0);
  EXPECT_EQ(sink.count("ZEBCM080I"), 1);
  blocks.clear();
  EXPECT_EQ((environment_->shortage), (std::vector<int>{1, 0}));
}

// An environment whose setMemoryShortage needs members built after the environment (as
// the configuration's does): the allocator's notices wait until it opens them, and a
// shortage noted meanwhile is passed on then.
class LateEnvironment : public CMConfigEnvironment {
 public:
  LateEnvironment() : CMConfigEnvironment(false) {}
  void open() { openMemoryNotices(); }
  void close() { closeMemoryNotices(); }
  void setMemoryShortage(int on) override { shortage.push_back(on); }
  std::vector<int> shortage;
};

TEST(QuiesceNotices, AShortageBeforeTheNoticesOpenIsPassedOnWhenTheyDo) {
  ASSERT_EQ(CMMemoryManager::quiesceMode(), 0);
  LateEnvironment environment;
  EXPECT_FALSE(environment.takesMemoryNotices());
  CMMemoryManager::failNextAllocations(1);
  Block retried(64);  // fails once: quiesce mode, told to nobody yet
  EXPECT_EQ(CMMemoryManager::quiesceMode(), 1);
  EXPECT_TRUE(environment.shortage.empty());
  environment.open();
  EXPECT_EQ(environment.shortage, std::vector<int>{1});
  environment.close();
  retried.release();
  { Block small(1); }
  EXPECT_EQ(environment.shortage, std::vector<int>{1}) << "nothing reaches a closed environment";
}

}  // namespace memory_manager_quiesce_test
