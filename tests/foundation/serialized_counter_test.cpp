/*
 * Exercises CMSerializedCounter on one thread for its operators and copies, then from two threads
 * that change the same counter. Values are mostly read through the conversion to long. The totals
 * of the threaded test are exact because both threads are joined before the counter is read.
 */
#include "foundation/serialized_counter.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace serialized_counter_test {

TEST(SerializedCounterTest, StartsAtItsInitialValue) {
  CMSerializedCounter zero;
  CMSerializedCounter seven(7);
  EXPECT_EQ(static_cast<long>(zero), 0);
  EXPECT_TRUE(seven == 7);
  EXPECT_EQ(seven.isA(), 32740);
  EXPECT_EQ(CMSerializedCounter::classIsA(), 32740);
}

TEST(SerializedCounterTest, PostfixAnswersTheOldValuePrefixTheNew) {
  CMSerializedCounter c(5);
  CMSerializedCounter before = c++;
  EXPECT_EQ(static_cast<long>(before), 5);
  EXPECT_EQ(static_cast<long>(c), 6);
  CMSerializedCounter after = ++c;
  EXPECT_EQ(static_cast<long>(after), 7);
  EXPECT_EQ(static_cast<long>(c), 7);
  CMSerializedCounter down = c--;
  EXPECT_EQ(static_cast<long>(down), 7);
  EXPECT_EQ(static_cast<long>(c), 6);
  EXPECT_EQ(static_cast<long>(--c), 5);
  EXPECT_EQ(static_cast<long>(c), 5);
}

TEST(SerializedCounterTest, ArithmeticAndAssignment) {
  CMSerializedCounter c(10);
  c += 5;
  EXPECT_EQ(static_cast<long>(c), 15);
  c -= 20;
  EXPECT_EQ(static_cast<long>(c), -5);
  EXPECT_EQ(c + 3, -2);
  EXPECT_EQ(c - 3, -8);
  EXPECT_EQ(static_cast<long>(c), -5);  // + and - leave the counter alone
  c = 42;
  EXPECT_EQ(static_cast<long>(c), 42);
  CMSerializedCounter other(9);
  c = other;
  EXPECT_EQ(static_cast<long>(c), 9);
}

TEST(SerializedCounterTest, CopiesAreIndependent) {
  CMSerializedCounter c(3);
  CMSerializedCounter copy(c);
  copy += 10;
  EXPECT_EQ(static_cast<long>(c), 3);
  EXPECT_EQ(static_cast<long>(copy), 13);
  // The result of c++ is a counter of its own: adding 100 to it leaves c at 4.
  CMSerializedCounter result = c++;
  result += 100;
  EXPECT_EQ(static_cast<long>(c), 4);
}

// Runs `work` on two threads that start together.
template <typename Work>
void onTwoThreads(Work work) {
  // The latch counts both threads, so neither begins its work before the other has arrived and
  // their loops are likely to overlap.
  std::latch go(2);
  auto body = [&] {
    go.arrive_and_wait();
    work();
  };
  std::thread a(body);
  std::thread b(body);
  // The threads use go and work by reference, so both must be joined before this function returns.
  a.join();
  b.join();
}

// Each total is the start value plus 2 threads x 1000 rounds x the step: 100 + 2000 = 2100, then
// 4100, then 4000 taken off gives 100 again. One lost update would change the sum.
TEST(SerializedCounterTest, ChangesOfTwoThreadsAreNotLost) {
  CMSerializedCounter c(100);
  onTwoThreads([&] {
    for (int i = 0; i < 1000; ++i) c += 1;
  });
  EXPECT_EQ(static_cast<long>(c), 2100);
  onTwoThreads([&] {
    for (int i = 0; i < 1000; ++i) c++;
  });
  EXPECT_EQ(static_cast<long>(c), 4100);
  onTwoThreads([&] {
    for (int i = 0; i < 1000; ++i) c -= 2;
  });
  EXPECT_EQ(static_cast<long>(c), 100);
}

}  // namespace serialized_counter_test
