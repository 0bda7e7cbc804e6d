#include "foundation/byte_scan.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace byte_scan_test {

using zebscan::Bytes;

// The lane bits of comparing sixteen bytes with one byte, lane by lane.
std::uint32_t expectedBits(const unsigned char* bytes, unsigned char wanted) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= (bytes[i] == wanted ? 1u : 0u) << i;
  return bits;
}

TEST(ByteScanTest, LaneBitsAndCountsFollowEveryLane) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    unsigned char bytes[16];
    for (unsigned char& b : bytes) b = static_cast<unsigned char>("ab;>\t\0x"[random() % 7]);
    Bytes v;
    std::memcpy(&v, bytes, sizeof v);
    for (unsigned char wanted : {';', '>', '\t', '\0', 'z'}) {
      const std::uint32_t bits = zebscan::laneBits(v == wanted);
      ASSERT_EQ(bits, expectedBits(bytes, wanted)) << round;
      ASSERT_EQ(zebscan::countLanes(bits), std::popcount(bits)) << round;
    }
  }
  EXPECT_EQ(zebscan::laneBits(Bytes{} == 0), 0xffffu);
}

// Lanes used as counters, up to 255 each, total as numbers.
TEST(ByteScanTest, SumLanesTotalsEveryLane) {
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    unsigned char bytes[16];
    std::uint32_t expected = 0;
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(random() % 256);
      expected += b;
    }
    Bytes v;
    std::memcpy(&v, bytes, sizeof v);
    ASSERT_EQ(zebscan::sumLanes(v), expected) << round;
  }
  Bytes counters = {};
  for (int step = 0; step < 255; ++step) counters -= (Bytes{} == 0);
  EXPECT_EQ(zebscan::sumLanes(counters), 16u * 255u);
  EXPECT_EQ(zebscan::countLanes(0xffffu), 16);
  EXPECT_EQ(zebscan::countLanes(0), 0);
}

// The byte sought at every offset of a text longer than a few steps, with none, one and
// two of them, and ends that cut the text before, at and after it.
TEST(ByteScanTest, FindFirstOfFindsTheFirstWhereverItFalls) {
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      SCOPED_TRACE(testing::Message() << "length " << length << " at " << at);
      std::string text(length + 16, 'x');  // bytes past the end must not count
      text[length] = ';';
      if (at < length) text[at] = '>';
      if (at + 3 < length) text[at + 3] = ';';
      const char* begin = text.data();
      const char* found = zebscan::findFirstOf<';', '>'>(begin, begin + length);
      EXPECT_EQ(found - begin, static_cast<std::ptrdiff_t>(at));
      EXPECT_EQ(zebscan::findFirstOf<'\t'>(begin, begin + length), begin + length);
    }
  }
}

// Every length up to past the two-move widths, each byte distinct: exactly the n bytes
// arrive, in order, and the bytes around them stay as they were.
TEST(ByteScanTest, CopyBytesMovesExactlyTheRun) {
  for (std::size_t n = 0; n <= 70; ++n) {
    SCOPED_TRACE(n);
    std::string from(n, '\0');
    for (std::size_t i = 0; i < n; ++i) from[i] = static_cast<char>('A' + i % 50);
    std::string to(n + 16, '#');
    zebscan::copyBytes(to.data() + 8, from.data(), n);
    EXPECT_EQ(to, std::string(8, '#') + from + std::string(8, '#'));
  }
}

}  // namespace byte_scan_test
