#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "objectmodel/resolved_cache.h"

namespace resolved_cache_test {

constexpr int kKey = 5;

// An attribute set that counts its own destruction: a block's set goes with the block.
class CountedSet : public CMAttributeSet {
 public:
  explicit CountedSet(std::atomic<int>& freed) : freed_(freed) {}
  ~CountedSet() override { freed_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<int>& freed_;
};

CMAttribute* attributeOf(std::int32_t key, const std::string& value) {
  auto* attribute = new CMAttribute(CMAttributeKey(key));
  attribute->setValue(value.c_str());
  return attribute;
}

// A block as lock-free readers see it: with its key index made.
CMResolvedCache* blockHolding(const std::string& value, std::atomic<int>& freed) {
  auto set = std::make_unique<CountedSet>(freed);
  set->insert(attributeOf(kKey, value));
  auto* block = new CMResolvedCache(std::move(set), {}, 0, 0);
  block->prepareForReaders();
  return block;
}

std::string valueIn(const CMResolvedCache& block) {
  std::string value;
  if (const CMAttribute* attribute = block.find(kKey)) attribute->getValue(value, 0);
  return value;
}

class ResolvedCacheTest : public ::testing::Test {
 protected:
  // Blocks other tests of this program left retired do not count here.
  void SetUp() override { CMResolvedCache::reclaim(); }
};

// The index answers what the set's own find answers: the first attribute of a key
// inserted twice, nothing for keys below, between and above those present, and the
// same for a set too long to walk.
TEST_F(ResolvedCacheTest, FindAnswersAsTheSetDoesBeforeAndAfterTheIndexIsMade) {
  const std::int32_t applicationKey = CMAttributeKey(4, 7).getFullAttrKey();
  for (int length : {5, 40}) {
    SCOPED_TRACE(length);
    auto set = std::make_unique<CMAttributeSet>();
    set->insert(attributeOf(12, "twelve"));
    set->insert(attributeOf(3, "three"));
    set->insert(attributeOf(7, "first seven"));
    set->insert(attributeOf(7, "second seven"));
    set->insert(attributeOf(applicationKey, "application"));
    for (int key = 100; key < 100 + length - 5; ++key) set->insert(attributeOf(key, std::to_string(key)));
    CMResolvedCache block(std::move(set), {}, 0, 0);
    const std::int32_t absent[] = {1, 5, 8, 13, 99, applicationKey - 1, applicationKey + 1,
                                   std::numeric_limits<std::int32_t>::max()};
    for (int indexed = 0; indexed < 2; ++indexed) {
      SCOPED_TRACE(indexed);
      for (std::int32_t key : {3, 7, 12, applicationKey}) {
        EXPECT_EQ(block.find(key), block.attributes().findAttrKey(CMAttributeKey(key))) << key;
      }
      std::string value;
      block.find(7)->getValue(value, 0);
      EXPECT_EQ(value, "first seven");
      if (length > 5) {
        EXPECT_NE(block.find(100 + length - 6), nullptr);
      }
      for (std::int32_t key : absent) EXPECT_EQ(block.find(key), nullptr) << key;
      block.prepareForReaders();
    }
  }
}

TEST_F(ResolvedCacheTest, ReclaimKeepsABlockAReaderNamesUntilTheReaderEnds) {
  std::atomic<int> freed{0};
  std::atomic<CMResolvedCache*> current{blockHolding("first", freed)};
  std::latch named(1);
  std::latch readOn(1);
  std::string seen;
  std::thread reader([&] {
    CMResolvedCacheReader reading(current);
    named.count_down();
    readOn.wait();
    seen = valueIn(*reading.get());
  });
  named.wait();
  CMResolvedCache::retire(current.exchange(blockHolding("second", freed)));
  CMResolvedCache::reclaim();
  EXPECT_EQ(freed.load(), 0) << "a block a reader names is kept";

  readOn.count_down();
  reader.join();
  EXPECT_EQ(seen, "first");
  CMResolvedCache::reclaim();
  EXPECT_EQ(freed.load(), 1) << "once the reader is gone the block is freed";

  CMResolvedCache::retire(current.exchange(nullptr));
  CMResolvedCache::reclaim();
  EXPECT_EQ(freed.load(), 2);
}

// Retired blocks do not pile up: every kRetireBatch retires free all that no reader names.
TEST_F(ResolvedCacheTest, RetiringAWholeBatchFreesIt) {
  std::atomic<int> freed{0};
  for (std::size_t i = 1; i < CMResolvedCache::kRetireBatch; ++i) {
    CMResolvedCache::retire(blockHolding(std::to_string(i), freed));
  }
  EXPECT_EQ(freed.load(), 0);
  CMResolvedCache::retire(blockHolding("last", freed));
  EXPECT_EQ(freed.load(), static_cast<int>(CMResolvedCache::kRetireBatch));
}

// Readers on several threads read the current block while a writer replaces it again
// and again, retiring and reclaiming after every replacement. A reader must never read
// a block after it was freed (the sanitizer build reports the use), and the values it
// reads come in the order they were published.
TEST_F(ResolvedCacheTest, ReadersNeverReadABlockReclaimedUnderThem) {
  constexpr int kReaders = 3;
  constexpr int kBlocks = 3000;
  std::atomic<int> freed{0};
  std::atomic<CMResolvedCache*> current{blockHolding("0", freed)};
  std::atomic<bool> finished{false};
  std::atomic<int> wrong{0};
  std::atomic<long> reads{0};
  std::latch start(kReaders + 1);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      start.arrive_and_wait();
      int last = 0;
      bool more = true;
      while (more) {
        more = !finished.load(std::memory_order_acquire);
        CMResolvedCacheReader reading(current);
        const std::string value = valueIn(*reading.get());
        const int seen = std::atoi(value.c_str());
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || seen < last ||
            seen > kBlocks) {
          wrong.fetch_add(1, std::memory_order_relaxed);
        }
        last = seen;
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  start.arrive_and_wait();
  for (int i = 1; i <= kBlocks; ++i) {
    CMResolvedCache::retire(current.exchange(blockHolding(std::to_string(i), freed)));
    CMResolvedCache::reclaim();
  }
  finished.store(true, std::memory_order_release);
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(reads.load(), kReaders);
  CMResolvedCache::retire(current.exchange(nullptr));
  CMResolvedCache::reclaim();
  EXPECT_EQ(freed.load(), kBlocks + 1) << "every block is freed once no reader names it";
}

}  // namespace resolved_cache_test
