/*
 * Checks how CMAffinity turns a text of hex digits into a string of bytes and compares such
 * strings. Tables pair each text with the bytes or the inclusion result expected; the last test
 * covers null, equality and the class number. Length counts for equality but not for inclusion or
 * isNull, where a missing byte acts as zero.
 */
#include <gtest/gtest.h>

#include <string>

#include "objectmodel/affinity.h"
#include "objectmodel/attribute.h"

namespace affinity_test {

std::string bytesOf(const char* text) { return CMAffinity(text).bytes(); }

TEST(Affinity, TextToBytes) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  // Digits pair up from the left, and an odd last one fills the high half of its byte, so "abc"
  // gives ab c0. Lengths are spelled out where a zero byte would end a plain literal.
  const Case cases[] = {
      {"1f", std::string("\x1f", 1)},
      {"1F", std::string("\x1f", 1)},
      {"1", std::string("\x10", 1)},
      {"zz", std::string("\0", 1)},
      {"00ff80", std::string("\x00\xff\x80", 3)},
      {"abc", std::string("\xab\xc0", 2)},
      {"", std::string()},
      {"################################00000000000", std::string(16, '\xff') + std::string(6, '\0')},
      // A '#' anywhere else counts as 0, digit by digit.
      {"#f##############################00000000000", std::string("\x0f") + std::string(21, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bytesOf(c.text), c.bytes);
  }
  EXPECT_EQ(CMAffinity(nullptr).bytes(), "");
}

TEST(Affinity, Inclusion) {
  struct Case {
    const char* mine;
    const char* other;
    int included;
  };
  // Each bit of mine must be set in other: 8002 fails against ff01 because 02 is not within 01.
  const Case cases[] = {
      {"0f", "1f", 1},   {"1f", "0f", 0},   {"1f00", "1f", 1},  {"1f01", "1f", 0}, {"", "", 1},
      {"", "ff", 1},     {"0000", "", 1},   {"01", "", 0},      {"8001", "ff01", 1}, {"8002", "ff01", 0},
      {"################################00000000000", "ffffffffffffffffffffffffffffffff", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mine) + " in " + c.other);
    EXPECT_EQ(CMAffinity(c.mine).isIncluded(CMAffinity(c.other)), c.included);
  }
}

TEST(Affinity, NullEqualityAndIdentity) {
  EXPECT_EQ(CMAffinity().isNull(), 1);
  EXPECT_EQ(CMAffinity("0000").isNull(), 1);
  EXPECT_EQ(CMAffinity("0001").isNull(), 0);
  EXPECT_TRUE(CMAffinity("0f") == CMAffinity("0F"));
  EXPECT_FALSE(CMAffinity("0f") == CMAffinity("0f00"));  // length counts
  const CMAffinity a("12");
  const CMAffinity b("12");
  EXPECT_TRUE(a.isEqual(&b));
  const CMAttribute notAnAffinity;
  EXPECT_FALSE(a.isEqual(&notAnAffinity));
  EXPECT_EQ(a.isA(), 32729);
  CMAffinity copy;
  copy = a;
  EXPECT_TRUE(copy == a);
}

}  // namespace affinity_test
