#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/process_barrier.h"

namespace process_barrier_test {

// The store-buffering pattern: each side stores its flag and then loads the other's.
// Without ordering between the store and the load on both sides, a processor may let
// both loads run ahead of both stores, and both read 0. With the light barrier on one
// side and the heavy one on the other, at least one side must see the other's store.
// Each round starts both sides together through a shared round number, so that their
// stores and loads overlap as closely as the machine allows.
TEST(ProcessBarrierTest, LightAndHeavyBarriersNeverLetBothSidesMissTheOthersStore) {
  constexpr int kRounds = 20000;
  const bool light = zebhost::lightBarrierSuffices();
  struct alignas(64) Flag {
    std::atomic<int> value{0};
  };
  Flag x;
  Flag y;
  std::atomic<int> round{0};
  std::atomic<int> finished{0};
  int seenByLight[kRounds];
  int seenByHeavy[kRounds];

  std::thread frequent([&] {
    for (int r = 0; r < kRounds; ++r) {
      while (round.load(std::memory_order_acquire) != r + 1) {
      }
      x.value.store(1, std::memory_order_relaxed);
      if (light) {
        zebhost::lightBarrier();
      } else {
        std::atomic_thread_fence(std::memory_order_seq_cst);
      }
      seenByLight[r] = y.value.load(std::memory_order_relaxed);
      finished.fetch_add(1, std::memory_order_acq_rel);
    }
  });
  int failedBarriers = 0;
  for (int r = 0; r < kRounds; ++r) {
    x.value.store(0, std::memory_order_relaxed);
    y.value.store(0, std::memory_order_relaxed);
    round.store(r + 1, std::memory_order_release);
    y.value.store(1, std::memory_order_relaxed);
    if (!zebhost::heavyBarrier()) ++failedBarriers;
    seenByHeavy[r] = x.value.load(std::memory_order_relaxed);
    while (finished.load(std::memory_order_acquire) != r + 1) {
    }
  }
  frequent.join();

  EXPECT_EQ(failedBarriers, 0);
  int bothMissed = 0;
  for (int r = 0; r < kRounds; ++r) bothMissed += seenByLight[r] == 0 && seenByHeavy[r] == 0 ? 1 : 0;
  EXPECT_EQ(bothMissed, 0) << "rounds in which neither side saw the other's store";
}

}  // namespace process_barrier_test
