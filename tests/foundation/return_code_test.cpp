/*
 * Checks how CMReturnCode turns its inputs into one 32-bit code, through its constructors and
 * assignments, and how the accessors split that code again. An enum value or a small unsigned
 * number gains package 0x42 above its low 16 bits, while zero stays zero and a signed int is
 * stored as it is. The tables compare the whole code, so a row fails on a wrong package as well as
 * on a wrong number.
 */
#include "foundation/return_code.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/rcm_status.h"

namespace return_code_test {

using RC = CMReturnCode;

struct WideningCase {
  const char* name;
  CMReturnCode rc;
  std::uint32_t expected;
};

// The argument type picks the rule: 16u becomes 0x420010, but the int 16 stays 16. An unsigned
// value above 0xFFFF is kept unchanged, so 0x10000 gets no package.
TEST(ReturnCodeTest, EveryConstructorWidensByItsRule) {
  const WideningCase cases[] = {
      {"default", RC(), 0},
      {"enum 0", RC(RC::kSuccess), 0},
      {"enum 6157", RC(RC::kDeadlockAverted), 0x42180D},
      {"enum 6712", RC(RC::kQuiesceUnrecoverable), 0x421A38},
      {"enum of any number", RC(RC::_ReturnCode(0xFFFF)), 0x42FFFF},
      {"unsigned 0", RC(0u), 0},
      {"unsigned 16", RC(16u), 0x420010},
      {"unsigned 0xFFFF", RC(0xFFFFu), 0x42FFFF},
      {"unsigned of another package", RC(0x840010u), 0x840010},
      {"unsigned already in the package", RC(0x42180Du), 0x42180D},
      {"unsigned 0x10000", RC(0x10000u), 0x10000},
      {"int 16", RC(16), 16},
      {"int 0", RC(0), 0},
      {"int -1", RC(-1), 0xFFFFFFFF},
      {"package and number", RC(66, 6158u), 0x42180E},
      {"other package and number", RC(0x84, 16u), 0x840010},
      {"copy", RC(RC(RC::kOutOfStorage)), 0x42180E},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rc.code(), c.expected);
    EXPECT_EQ(static_cast<unsigned>(c.rc), c.expected);
    EXPECT_EQ(c.rc.OK(), c.expected == 0 ? 1 : 0);
    EXPECT_EQ(c.rc.bad(), c.expected != 0 ? 1 : 0);
  }
}

TEST(ReturnCodeTest, EveryAssignmentWidensByItsRule) {
  struct Case {
    const char* name;
    void (*assign)(RC&);
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"enum 0", [](RC& rc) { rc = RC::kSuccess; }, 0},
      {"enum 6158", [](RC& rc) { rc = RC::kOutOfStorage; }, 0x42180E},
      {"unsigned 0", [](RC& rc) { rc = 0u; }, 0},
      {"unsigned 16", [](RC& rc) { rc = 16u; }, 0x420010},
      {"unsigned of another package", [](RC& rc) { rc = 0x840010u; }, 0x840010},
      {"return code", [](RC& rc) { rc = RC(0x840010u); }, 0x840010},
      {"status 0", [](RC& rc) { rc = RCMStatus(0u, 8, 2085); }, 0},
      {"status 6124", [](RC& rc) { rc = RCMStatus(RCMStatus::kResourceDoesNotExist); }, 0x4217EC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RC rc(0x12345678);  // every assignment must replace the whole code
    c.assign(rc);
    EXPECT_EQ(rc.code(), c.expected);
  }
}

TEST(ReturnCodeTest, PartsAndEquality) {
  RC rc(RC::kQuiesceUnrecoverable);
  EXPECT_EQ(rc.getPackageId(), 66u);
  EXPECT_EQ(rc.getErrorCode(), 6712u);
  EXPECT_TRUE(rc == RC(0x421A38u));
  // 6712 is an int and stays 0x1A38, so it differs from 0x421A38 although the low 16 bits agree.
  EXPECT_FALSE(rc == RC(6712));
  EXPECT_EQ(RC(0x840010u).getPackageId(), 0x84u);
  EXPECT_EQ(RC(0x840010u).getErrorCode(), 16u);
}

}  // namespace return_code_test
