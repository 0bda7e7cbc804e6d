// The rule book of attribute values: one golden row per rule (a passing value, a failing
// value and the expected code at a platform, level and resource type), the attributes
// that always pass, and validate_phase1 on real items: values read whole, the shortcut
// for attributes the actual object cannot hold, and the dispositions that are checked
// regardless, the cluster-receiver's blank connection name and the prototype of PROTOGRP.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "manager/application_entry.h"
#include "objectmodel/attribute.h"
#include "tests/support/capture_trace.h"
#include "tests/support/handles.h"
#include "tests/support/named_test_item.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_ports.h"
#include "tests/support/vz_item_roles.h"
#include "tests/support/test_resources.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_value_rules_test {

// INT_MAX contains 0x10, 0x80, 0x200 and the other bits, yet the rules do not treat it as a plain
// mask. Attribute 24 takes "1" here and refuses it at 0x10 alone, and attribute 1566 takes "-5"
// here but refuses "-2" once 0x200 is reported. A rule that merely tested its bit would get such
// rows wrong, so an unreported level is a case of its own.
constexpr int kAll = INT_MAX;  // no level reported: every bit
constexpr int kBare = 0;       // a level reported with no bit

// Resource numbers N (type 4096 + N).
constexpr int kQmgr = 0, kLocal = 5, kRemote = 6, kAlias = 7, kSender = 9, kServer = 10, kReceiver = 11,
              kSvrConn = 13, kStgClass = 14, kClusSdr = 15, kClusRcvr = 16, kClntConn = 19, kAuthInfo = 20,
              kListener = 22;

// The default letter is an upper-case X, which the name rules accept, so a row built with this
// helper fails on its length and not on a character. For attribute 3501, chars(20) passes and
// chars(21) is refused, and the length is the one difference.
std::string chars(std::size_t n, char c = 'X') { return std::string(n, c); }

// The rule book's answer for a text value at the given facts.
unsigned check(int number, const std::string& text, int platform, int level, int resourceNumber) {
  // The cast narrows the number for the attribute's key, while checkValue below gets the full int.
  // For 100000 the two differ, because a short cannot hold it, and the refusal expected for that
  // number rests on the int.
  CMAttribute attribute(static_cast<short>(number), 1);
  attribute.setValue(text);
  // Text and length are taken from the argument as it stands, trailing blanks included. That is
  // how "SYSTEM.DEFAULT.SERVICE " can be refused here for the blank at its end, while
  // validate_phase1 cuts trailing blanks before it measures. The text pointer borrows the caller's
  // string, which outlives the call to checkValue.
  CMVZValue value;
  value.hasValue = 1;
  // The number comes from the attribute's own reading of its text, so the test holds no parsing
  // that could drift from it. setValue has to run first, or there would be no value to read.
  value.number = attribute.getValue(value.numeric, 0);
  value.text = text.c_str();
  value.length = text.size();
  // Resource number 0 stands for the queue manager, which has an object type of its own; the other
  // numbers are resources. The type passed next is 4096 plus the number, so the queue manager is
  // 4096 and a local queue 4101, as in the item helpers further down.
  const int objectType = resourceNumber == kQmgr ? CMObjectType::kManagedSystem : CMObjectType::kResource;
  // No item is handed over here, so whatever a rule reads from the item itself, such as the
  // transport of a cluster receiver, has to be tested through validate_phase1 on the fixture's
  // items.
  CMVZRuleFacts facts(platform, level, 4096 + resourceNumber, objectType);
  return CMVZAttributes::checkValue(number, value, facts);
}

// One row carries both sides of a bound under the same facts, so a rule that became too loose
// fails on `bad` and one that became too strict fails on `good`. Because "-" means "not tried", a
// row cannot test a lone dash as a value. When `bad` is "-", the code is not read and stands as 0.
struct Golden {
  int number;
  int platform;
  int level;
  int resourceNumber;
  std::string good;  // "-": refused outright here, only `bad` is tried
  std::string bad;   // "-": nothing fails here
  unsigned code;
};

// Takes the row {40, 3, kAll, kLocal, "100", "101", 0x8419C0} through check twice: "100" must
// answer 0 and "101" must answer 0x8419C0. The expectations do not stop the loop, so one run lists
// every row that a changed rule breaks.
void walk(const std::vector<Golden>& rows) {
  for (const Golden& row : rows) {
    // All rows share the two expectations below, so without this trace a failure would not say
    // which row it came from. The level is printed in hex to show its bits, then the stream goes
    // back to decimal for the resource number. Values are cut to 20 characters because some rows
    // hold more than a thousand.
    SCOPED_TRACE(testing::Message() << row.number << " P" << row.platform << " L0x" << std::hex << row.level
                                    << std::dec << " T" << row.resourceNumber << " good '" << row.good.substr(0, 20)
                                    << "' bad '" << row.bad.substr(0, 20) << "'");
    if (row.good != "-") {
      EXPECT_EQ(check(row.number, row.good, row.platform, row.level, row.resourceNumber), 0u);
    }
    // The exact code is compared, not just a result other than 0, because one attribute can be
    // refused for different reasons. Attribute 15 answers 0x8419D6 for "x" and 0x841979 for a
    // number that is too large.
    if (row.bad != "-") {
      EXPECT_EQ(check(row.number, row.bad, row.platform, row.level, row.resourceNumber), row.code);
    }
  }
}

// The values are ones that other rules refuse: an empty text, blanks with parentheses, and 300
// characters. Attribute 2814, in which queueManager below stores the level, is among these
// numbers, so the rule book does not refuse a level for being malformed.
TEST(ValueRules, AttributesWithoutRuleTakeAnyValue) {
  const int numbers[] = {31,   32,   66,   2011, 2013, 2014, 2019, 2045, 2046, 2052, 2813, 2814, 2815, 2001, 3262,
                         3263, 3276, 3278, 3292, 3293, 3295, 3318, 3319, 3320, 3321, 3322, 3323, 3324, 3327, 3502,
                         3555, 3782, 3783, 3784, 3785, 3786, 3789, 3807, 3808, 3810, 3811, 3829, 3831, 3832, 3838,
                         4078, 4094};
  for (int number : numbers) {
    SCOPED_TRACE(number);
    for (const std::string& value : {std::string(), std::string("a b (c)"), chars(300)}) {
      // Two distant sets of facts stand in for the full grid: a queue on platform 1 with no bit,
      // and a queue manager on platform 13 with no level reported. An attribute that gained a rule
      // tied to one of them would show up here.
      EXPECT_EQ(check(number, value, 1, kBare, kLocal), 0u);
      EXPECT_EQ(check(number, value, 13, kAll, kQmgr), 0u);
    }
  }
}

// The numbers lie below, between and above the known ones: 3277 sits between 3276 and 3278, which
// take any value, and 4096 is just past 4095, which has a name rule. An unknown number must get
// 0x841964 and not fall through to 0, which would let a mistyped attribute pass.
TEST(ValueRules, UnknownNumbersAreRefused) {
  for (int number : {0, 3, 3277, 2560, 4092, -1, 4096, 100000}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(check(number, "1", 3, kAll, kLocal), 0x841964u);
  }
}

// All rows use platform 3 with no level reported, so what they pin down is the set, range, length
// or character rule itself. Attribute 4077 appears twice because its rule depends on the type:
// "100" is refused on a storage class and passes on a local queue. Attribute 1 takes "22" and
// "65536" but refuses "7" and "1000000000" with one and the same code, so both ends need a row.
TEST(ValueRules, GoldenRulesWithoutConditions) {
  std::vector<Golden> rows = {
      {6, 3, kAll, kLocal, "5", "x", 0x8419D4},
      {26, 3, kAll, kLocal, "9", "A", 0x8419D5},
      {1502, 3, kAll, kSender, "50", "5x", 0x8419D7},
      {3828, 3, kAll, kQmgr, "1414", "port", 0x8419DB},
      {4, 3, kAll, kLocal, "2", "1", 0x841983},
      {5, 3, kAll, kLocal, "0", "2", 0x84198A},
      {9, 3, kAll, kLocal, "1", "2", 0x841982},
      {10, 3, kAll, kLocal, "0", "2", 0x841985},
      {12, 3, kAll, kLocal, "1", "2", 0x8419B1},
      {16, 3, kAll, kLocal, "1", "2", 0x841988},
      {20, 3, kAll, kLocal, "1001", "4", 0x8419B0},
      {23, 3, kAll, kLocal, "0", "2", 0x841989},
      {28, 3, kAll, kLocal, "3", "4", 0x8419AF},
      {30, 3, kAll, kQmgr, "1", "2", 0x841984},
      {46, 3, kAll, kLocal, "2", "3", 0x84198B},
      {55, 3, kAll, kQmgr, "1", "2", 0x8419BB},
      {61, 3, kAll, kLocal, "1", "2", 0x841A02},
      {71, 3, kAll, kLocal, "2", "0", 0x841943},
      {75, 3, kAll, kQmgr, "1", "2", 0x841929},
      {78, 3, kAll, kLocal, "10", "5", 0x84193D},
      {93, 3, kAll, kQmgr, "1", "2", 0x841909},
      {98, 3, kAll, kLocal, "-3", "2", 0x8418EB},
      {121, 3, kAll, kQmgr, "1", "2", 0x841899},
      {124, 3, kAll, kQmgr, "65", "1", 0x8418E3},
      {137, 3, kAll, kQmgr, "2", "3", 0x8418C1},
      {138, 3, kAll, kQmgr, "2", "3", 0x8418B1},
      {139, 3, kAll, kListener, "2", "3", 0x84189B},
      {1511, 3, kAll, kSender, "8", "10", 0x8419B3},
      {1546, 3, kAll, kSender, "0", "2", 0x841A04},
      {1575, 3, kAll, kSender, "8", "1", 0x8418B3},
      {1576, 3, kAll, kSender, "268435455", "3", 0x8418B5},
      {1601, 3, kAll, kListener, "2", "3", 0x8418D7},
      {3275, 3, kAll, kQmgr, "2", "3", 0x841A12},
      {3279, 3, kAll, kQmgr, "1", "0", 0x841A09},
      {3294, 3, kAll, kQmgr, "2", "3", 0x841A08},
      {3788, 3, kAll, kQmgr, "1", "3", 0x841A1B},
      {3791, 3, kAll, kQmgr, "2", "0", 0x841A13},
      {3823, 3, kAll, kQmgr, "1", "3", 0x8419EA},
      {3825, 3, kAll, kQmgr, "2", "3", 0x8419DD},
      {3830, 3, kAll, kQmgr, "1", "0", 0x8419DA},
      {3833, 3, kAll, kQmgr, "2", "3", 0x8419BA},
      {3835, 3, kAll, kQmgr, "1", "3", 0x8419B7},
      {3836, 3, kAll, kQmgr, "2", "3", 0x8419B9},
      {3837, 3, kAll, kQmgr, "1", "3", 0x8419B8},
      {3839, 3, kAll, kQmgr, "2", "3", 0x8419B6},
      {14, 3, kAll, kQmgr, "9", "10", 0x8419C4},
      {95, 3, kAll, kLocal, "0", "10", 0x8418E8},
      {96, 3, kAll, kLocal, "9", "-1", 0x8418E7},
      {1565, 3, kAll, kSender, "9", "10", 0x841A03},
      {1577, 3, kAll, kSender, "9", "10", 0x8418DB},
      {1578, 3, kAll, kSender, "0", "10", 0x8418D9},
      {40, 3, kAll, kLocal, "100", "101", 0x8419C0},
      {41, 3, kAll, kLocal, "0", "-1", 0x8419C1},
      {70, 3, kAll, kLocal, "4", "5", 0x84194A},
      {1579, 3, kAll, kSender, "99", "0", 0x8418DD},
      {3817, 3, kAll, kQmgr, "256", "257", 0x8419F0},
      {3821, 3, kAll, kQmgr, "61", "0", 0x8419EC},
      {3822, 3, kAll, kQmgr, "2", "1", 0x8419EB},
      {1503, 3, kAll, kSender, "999999", "1000000", 0x8419C3},
      {11, 3, kAll, kQmgr, "999999999", "1000000000", 0x8419C7},
      {21, 3, kAll, kLocal, "0", "-1", 0x8419CA},
      {25, 3, kAll, kQmgr, "999999999", "-1", 0x8419C8},
      {29, 3, kAll, kLocal, "1", "1000000000", 0x8419CB},
      {54, 3, kAll, kLocal, "1", "-1", 0x8419C9},
      {76, 3, kAll, kQmgr, "1", "-1", 0x84192D},
      {1504, 3, kAll, kSender, "1", "-1", 0x8419D0},
      {1505, 3, kAll, kSender, "1", "-1", 0x8419CF},
      {1506, 3, kAll, kSender, "1", "-1", 0x8419CD},
      {1507, 3, kAll, kSender, "1", "-1", 0x8419CC},
      {1509, 3, kAll, kSender, "1", "-1", 0x8419CE},
      {1521, 3, kAll, kListener, "1", "-1", 0x8418D5},
      {1544, 3, kAll, kReceiver, "1", "-1", 0x8419D1},
      {1545, 3, kAll, kReceiver, "1", "-1", 0x8419D2},
      {1602, 3, kAll, kListener, "1", "-1", 0x8418C5},
      {58, 3, kAll, kQmgr, "1", "0", 0x841A00},
      {97, 3, kAll, kQmgr, "999999999", "0", 0x8418FB},
      {2, 3, kAll, kQmgr, "65535", "0", 0x8419F1},
      {3816, 3, kAll, kQmgr, "1", "65536", 0x8419F1},
      {2002, 3, kAll, kAlias, "TARGET.Q", "", 0x841965},
      {2016, 3, kAll, kLocal, "Q.1", "  ", 0x841965},
      {2003, 3, kAll, kQmgr, "", "A+B", 0x841965},
      {2008, 3, kAll, kLocal, "INIT.Q", "A B", 0x841965},
      {2018, 3, kAll, kRemote, "R%Q", "R*Q", 0x841965},
      {2024, 3, kAll, kRemote, "X/Q", "X-Q", 0x841965},
      {2025, 3, kAll, kQmgr, "X_Q", "X(Q)", 0x841965},
      {3289, 3, kAll, kQmgr, "P", "P:", 0x841965},
      {3291, 3, kAll, kQmgr, "P", "P;", 0x841965},
      {3505, 3, kAll, kSender, "XMIT", "X+", 0x841965},
      {3787, 3, kAll, kQmgr, "DLQ", "D,", 0x841965},
      {3790, 3, kAll, kQmgr, "T", "T!", 0x841965},
      {3809, 3, kAll, kQmgr, "R", "R?", 0x841965},
      {3824, 3, kAll, kQmgr, "C", "C\xe9", 0x841965},
      {3834, 3, kAll, kQmgr, "Q", "Q#", 0x841965},
      {2012, 3, kAll, kLocal, "PROC", "PR OC", 0x841968},
      {2015, 3, kAll, kSender, "QM1", "QM+", 0x841966},
      {2017, 3, kAll, kRemote, "QM1", "QM+", 0x841966},
      {2029, 3, kAll, kLocal, "CL1", "C L", 0x8419FE},
      {2035, 3, kAll, kQmgr, "CL1", "C L", 0x8419FE},
      {2030, 3, kAll, kLocal, "NL1", "N L", 0x841A01},
      {2036, 3, kAll, kQmgr, "NL1", "N L", 0x841A01},
      {3290, 3, kAll, kQmgr, "NL", "", 0x841969},
      {4095, 3, kAll, kQmgr, "NL", "N+", 0x841969},
      {4093, 3, kAll, kQmgr, "A,B", "A,B+", 0x84196A},
      {2007, 3, kAll, kQmgr, chars(128), chars(129), 0x84197A},
      {2021, 3, kAll, kQmgr, chars(128), chars(129), 0x84197B},
      {2023, 3, kAll, kLocal, chars(64), chars(65), 0x84197C},
      {2034, 3, kAll, kQmgr, chars(32), chars(33), 0x8419FF},
      {2048, 3, kAll, kAuthInfo, chars(32), chars(33), 0x841947},
      {2078, 3, kAll, kListener, chars(64), chars(65), 0x841897},
      {2079, 3, kAll, kListener, chars(255), chars(256), 0x84189F},
      {2080, 3, kAll, kListener, chars(255), chars(256), 0x84189D},
      {2081, 3, kAll, kListener, chars(255), chars(256), 0x8418A3},
      {2082, 3, kAll, kListener, chars(255), chars(256), 0x8418A1},
      {2083, 3, kAll, kListener, chars(255), chars(256), 0x8418A7},
      {2084, 3, kAll, kListener, chars(255), chars(256), 0x8418A5},
      {2786, 3, kAll, kQmgr, chars(255), chars(256), 0x841976},
      {3552, 3, kAll, kListener, chars(255), chars(256), 0x8418C9},
      {3554, 3, kAll, kListener, chars(48), chars(49), 0x8418CB},
      {3507, 3, kAll, kSender, chars(20), chars(21), 0x841975},
      {2039, 3, kAll, kLocal, "STRUCT01", "1STRUCT", 0x841949},
      {2039, 3, kAll, kLocal, chars(12), chars(13), 0x841949},
      {2039, 3, kAll, kLocal, "", "Struct", 0x841949},
      {4079, 3, kAll, kStgClass, "SYSTEMST", "SYSTEMST1", 0x8419DF},
      {4076, 3, kAll, kStgClass, "GROUP1", "group1", 0x8419E0},
      {4075, 3, kAll, kStgClass, chars(16), chars(17), 0x8419E2},
      {4077, 3, kAll, kStgClass, "99", "100", 0x8419E3},
      {4077, 3, kAll, kLocal, "100", "-", 0},
      {1, 3, kAll, kLocal, "22", "7", 0x841980},
      {1, 3, kAll, kLocal, "65536", "1000000000", 0x841980},
  };
  // This run of numbers shares one rule and one code, so its rows are generated. 2786 lies inside
  // the run but has a length rule and is already in the table; left in, it would be expected to
  // refuse "4", which is short enough to pass. 21 numbers less one give 20 rows.
  for (int number = 2779; number <= 2799; ++number) {
    if (number != 2786) rows.push_back({number, 3, kAll, kQmgr, "3", "4", 0x84197F});
  }
  // These numbers also share a rule: "1" passes and "2" gets 0x84197E. They must be appended
  // before walk is called, or they would go untested.
  for (int number : {42, 43, 44, 48, 49, 50, 52, 53, 56}) rows.push_back({number, 3, kAll, kQmgr, "1", "2", 0x84197E});
  walk(rows);
}

// For these attributes the platform decides whether the rule applies at all, and being on the
// wrong platform has its own code. In this table that code is one above the code for a bad value,
// but it is spelled out because the pattern does not hold everywhere: attribute 39 answers
// 0x84194C for a bad value and 0x84194B when refused outright.
TEST(ValueRules, GoldenRulesOnPlatformsOnly) {
  struct OnlyRow {
    int number;
    int platform;  // one where the rule holds
    std::string good;
    std::string bad;
    unsigned code;
    // One refusing platform is enough for a row, so this is a sample and not the full list of
    // platforms without the attribute. Attribute 134, for instance, is accepted on 1 and on 3 and
    // refused on 13.
    int elsewhere;  // one where it is refused
    unsigned refused;
  };
  const OnlyRow rows[] = {
      {64, 1, "1", "2", 0x841903, 3, 0x841904},
      {65, 1, "4", "5", 0x841905, 11, 0x841906},
      {74, 1, "1", "2", 0x8418F3, 3, 0x8418F4},
      {77, 1, "0", "2", 0x841927, 3, 0x841928},
      {99, 1, "1", "2", 0x8418FD, 3, 0x8418FE},
      {100, 1, "9999", "0", 0x8418ED, 3, 0x8418EE},
      {101, 1, "0", "10000", 0x8418F5, 3, 0x8418F6},
      {102, 1, "-1", "3", 0x8418EF, 3, 0x8418F0},
      {103, 1, "5", "1", 0x8418F1, 3, 0x8418F2},
      {105, 1, "1", "0", 0x8418F7, 3, 0x8418F8},
      {106, 1, "1", "2", 0x841901, 3, 0x841902},
      {107, 1, "5", "4", 0x84190D, 3, 0x84190E},
      {108, 1, "9999", "10000", 0x841915, 3, 0x841916},
      {109, 1, "0", "-1", 0x841917, 3, 0x841918},
      {110, 1, "65535", "65536", 0x84191B, 3, 0x84191C},
      {111, 1, "999999", "1000000", 0x84191D, 3, 0x84191E},
      {112, 1, "2", "3", 0x841921, 3, 0x841922},
      {113, 1, "0", "-1", 0x84191F, 3, 0x841920},
      {114, 1, "9999", "10000", 0x84192F, 3, 0x841930},
      {115, 1, "1", "2", 0x841931, 3, 0x841932},
      {116, 1, "0", "2", 0x841935, 3, 0x841936},
      {117, 1, "1", "2", 0x841937, 3, 0x841938},
      {118, 1, "2048", "1", 0x841939, 3, 0x84193A},
      {140, 1, "0", "65536", 0x841919, 3, 0x84191A},
      {2041, 1, chars(12), chars(13), 0x841907, 11, 0x841908},
      {2071, 1, chars(18), chars(19), 0x8418FF, 3, 0x841900},
      {2072, 1, chars(8), chars(9), 0x84190F, 3, 0x841910},
      {2073, 1, chars(8), chars(9), 0x841911, 3, 0x841912},
      {2074, 1, chars(2), chars(3), 0x841913, 3, 0x841914},
      {2075, 1, chars(8), chars(9), 0x841933, 3, 0x841934},
      {2086, 1, chars(8), chars(9), 0x84193B, 3, 0x84193C},
      {73, 11, "2", "3", 0x8418F9, 13, 0x8418FA},
      {131, 997, "604800", "604801", 0x8418BB, 2, 0x8418BC},
      {134, 1, "-3", "2", 0x8418E5, 13, 0x8418E6},
      {94, 4, "1", "2", 0x84190B, 1, 0x84190C},
      {127, 993, "0", "2", 0x8418BD, 13, 0x8418BE},
      {128, 11, "1", "2", 0x8418BF, 1, 0x8418C0},
      {119, 13, "2", "1", 0x841923, 1, 0x841924},
      {92, 3, "1", "2", 0x84192B, 4, 0x84192C},
      {129, 4, "-1", "1", 0x8418B9, 1, 0x8418BA},
      {1522, 3, "0", "-1", 0x8418D1, 13, 0x8418D2},
      {130, 3, "-1", "0", 0x8418B7, 997, 0x8418B8},
      {133, 4, "1", "2", 0x8418AF, 993, 0x8418B0},
      {135, 11, "604800", "604801", 0x8418AD, 1, 0x8418AE},
      {136, 3, "0", "2", 0x8418AB, 13, 0x8418AC},
      {1513, 11, "0", "-1", 0x8418CF, 3, 0x8418D0},
      {1518, 11, "0", "-1", 0x8418D3, 3, 0x8418D4},
      {1519, 11, "0", "-1", 0x8418C3, 3, 0x8418C4},
      {1520, 11, "0", "-1", 0x8418C7, 3, 0x8418C8},
  };
  // For attribute 64, "1" on platform 1 answers 0, "2" on platform 1 answers 0x841903, and "1" on
  // platform 3 answers 0x841904. All calls use the queue manager's type, even for channel
  // attributes such as 1513, so these answers do not hang on the resource type.
  for (const OnlyRow& row : rows) {
    SCOPED_TRACE(row.number);
    EXPECT_EQ(check(row.number, row.good, row.platform, kAll, kQmgr), 0u);
    EXPECT_EQ(check(row.number, row.bad, row.platform, kAll, kQmgr), row.code);
    // The good value is used again on purpose. It has just passed, so a refusal now can come from
    // the platform alone and not from the value.
    EXPECT_EQ(check(row.number, row.good, row.elsewhere, kAll, kQmgr), row.refused);
  }
}

// A plain Unix queue manager (no refinement named) carries the channel, logger,
// statistics, accounting and initiator attributes like its refinements: its values are
// checked, not refused; the platforms without them still refuse them.
TEST(ValueRules, PlainUnixCarriesTheAttributesOfItsRefinements) {
  // The numbers tested here also stand in the table above, there mostly on a more specific
  // platform such as 11, 993 or 997. Here the passing side is platform 3 itself, and `without`
  // keeps the opposite case in view, so that opening a rule to platform 3 does not open it to
  // every platform.
  struct Row {
    int number;
    std::string good;
    std::string bad;
    unsigned code;
    int without;  // a platform that still refuses it
    unsigned refused;
  };
  const Row rows[] = {
      {73, "1", "3", 0x8418F9, 2, 0x8418FA},        {94, "1", "2", 0x84190B, 13, 0x84190C},
      {119, "2", "1", 0x841923, 2, 0x841924},       {127, "1", "2", 0x8418BD, 1, 0x8418BE},
      {128, "-1", "2", 0x8418BF, 13, 0x8418C0},     {131, "1800", "604801", 0x8418BB, 2, 0x8418BC},
      {134, "0", "2", 0x8418E5, 13, 0x8418E6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    // 0x1320 is 0x1000, 0x200, 0x100 and 0x20 together. Expecting the same three answers with that
    // level and with none reported shows that these rules look at the platform and not at the
    // level.
    for (int level : {kAll, 0x1320}) {
      EXPECT_EQ(check(row.number, row.good, 3, level, kQmgr), 0u);
      EXPECT_EQ(check(row.number, row.bad, 3, level, kQmgr), row.code);
      EXPECT_EQ(check(row.number, row.good, row.without, level, kQmgr), row.refused);
    }
  }
  // A queue's STATQ on plain Unix is checked like the queue manager's.
  EXPECT_EQ(check(128, "-3", 3, 0x1320, kLocal), 0u);
  // The refusal carries the same code as in the queue manager's row for attribute 128, so for this
  // value the type does not change the answer.
  EXPECT_EQ(check(128, "2", 3, 0x1320, kLocal), 0x8418BFu);
}

// Rows for one attribute often differ in a single fact, which isolates its effect. Attribute 7 on
// platform 3 stops at 3 with no bit and at 4 with 0x80. A bit can also narrow a rule: attribute 45
// takes "2" when no level is reported, but just "1" of those two at 0x10. When changing a rule,
// keep a row on both sides of each bit it tests.
TEST(ValueRules, GoldenRulesByPlatformLevelAndItem) {
  // A level that is not reported and a level of 0 can give opposite answers. Attribute 39 on
  // platform 3 takes even "x" at kAll, while on platform 1 at kBare it refuses "1". The item tests
  // below name platform 1 the mainframe, 3 Unix, 4 kestrin, 11 Windows and 997 Solaris, which
  // helps in reading the second column.
  const std::vector<Golden> rows = {
      {8, 3, kAll, kLocal, "1", "2", 0x841987},
      {8, 0, kAll, kLocal, "2", "-", 0},
      {8, 4, kAll, kLocal, "2", "-", 0},
      {22, 3, kAll, kLocal, "0", "-1", 0x8419D3},
      {22, 4, kAll, kLocal, "-1", "-", 0},
      {7, 3, kBare, kLocal, "3", "4", 0x841986},
      {7, 3, 0x80, kLocal, "4", "5", 0x841986},
      {24, 3, kAll, kLocal, "1", "2", 0x8419BF},
      {24, 3, 0x10, kLocal, "0", "1", 0x8419BF},
      {47, 3, kAll, kQmgr, "1", "x", 0x8419E5},
      {47, 3, 0x10, kQmgr, "0", "1", 0x8419E5},
      {1515, 3, kBare, kSender, "1", "2", 0x8419B2},
      {1515, 3, 0x10, kSender, "0", "1", 0x8419B2},
      {45, 3, kAll, kLocal, "2", "3", 0x8419AE},
      {45, 3, 0x10, kLocal, "1", "2", 0x8419AE},
      {45, 1, kBare, kLocal, "3", "-", 0},
      {33, 3, kBare, kQmgr, "10000", "10001", 0x8419C2},
      {33, 3, 0x2, kQmgr, "999999999", "1000000000", 0x8419C2},
      {34, 3, 0x4, kLocal, "1", "2", 0x8419BD},
      {34, 3, kAll, kLocal, "2", "-", 0},
      {34, 3, kBare, kLocal, "2", "-", 0},
      {57, 3, 0x1, kLocal, "5", "3", 0x8419BC},
      {57, 3, kAll, kLocal, "3", "-", 0},
      {1562, 3, 0x2, kSender, "2", "3", 0x8419BE},
      {1562, 3, kBare, kSender, "3", "-", 0},
      {1563, 3, 0x2, kSender, "999999", "1000000", 0x8419C5},
      {1563, 13, kBare, kSender, "0", "-1", 0x8419C5},
      {1563, 3, kBare, kSender, "-1", "-", 0},
      {1563, 3, kAll, kSender, "-1", "-", 0},
      {1564, 3, 0x2, kSender, "999999999", "1000000000", 0x8419C6},
      {1564, 3, kAll, kSender, "-1", "-", 0},
      {39, 1, 0x200, kQmgr, "99999999", "100000000", 0x84194C},
      {39, 1, kBare, kQmgr, "-", "1", 0x84194B},
      {39, 3, 0x200, kQmgr, "-", "1", 0x84194B},
      {39, 3, kAll, kQmgr, "x", "-", 0},
      {51, 1, 0x200, kQmgr, "1", "2", 0x841952},
      {51, 11, 0x200, kQmgr, "-", "1", 0x841951},
      {69, 1, 0x200, kQmgr, "9999", "10000", 0x841962},
      {69, 1, kBare, kQmgr, "-", "1", 0x841963},
      {72, 1, 0x200, kLocal, "1001", "3", 0x841956},
      {72, 3, 0x200, kLocal, "0", "1", 0x841957},
      {72, 1, kBare, kLocal, "-", "0", 0x841957},
      {72, 3, kAll, kLocal, "5", "-", 0},
      {1566, 3, 0x200, kSender, "-1", "-2", 0x841953},
      {1566, 3, 0x200, kSender, "99999", "100000", 0x841953},
      {1566, 3, kBare, kSender, "-", "1", 0x841954},
      {1566, 3, kAll, kSender, "-5", "-", 0},
      {1567, 3, 0x200, kSender, "999999", "1000000", 0x841950},
      {1567, 3, kBare, kSender, "-", "1", 0x84194F},
      {1568, 3, 0x200, kReceiver, "0", "3", 0x84195A},
      {1568, 13, 0x1200, kReceiver, "2", "3", 0x84195A},
      {1568, 13, 0x200, kReceiver, "-", "1", 0x84195B},
      {1568, 3, 0x1000, kReceiver, "-", "1", 0x84195B},
      {1568, 13, kAll, kReceiver, "9", "-", 0},
      {2049, 3, 0x200, kQmgr, "/var/key", "-", 0},
      {2049, 13, 0x1200, kQmgr, "-", "/var/key", 0x84195F},
      {2049, 3, kBare, kQmgr, "-", "/var/key", 0x84195F},
      {2050, 3, 0x200, kQmgr, chars(64), chars(65), 0x84195C},
      {2050, 3, kBare, kQmgr, "-", "NL", 0x84195D},
      {2051, 997, 0x200, kQmgr, chars(256), chars(257), 0x841944},
      {2051, 1, 0x200, kQmgr, "-", "C", 0x841945},
      {2051, 3, kBare, kQmgr, "-", "C", 0x841945},
      {3544, 3, 0x200, kSender, "NULL_MD5", "NOT_A_CIPHER", 0x841958},
      {3544, 3, 0x200, kSender, "", chars(33), 0x841958},
      {3544, 13, 0x200, kSender, "-", "NULL_MD5", 0x841959},
      {3544, 13, kAll, kSender, "anything", "-", 0},
      {3545, 1, 0x200, kSender, chars(256), chars(257), 0x841960},
      {3545, 3, 0x200, kSender, chars(1024), chars(1025), 0x841960},
      {3545, 13, 0x200, kSender, "-", "CN=A", 0x841961},
      {3520, 3, kBare, kSender, "-", "1.2.3.4", 0x841955},
      {3520, 3, 0x200, kSender, "1.2.3.4", "-", 0},
      {3583, 1, kAll, kLocal, chars(8), chars(9), 0x841971},
      {3583, 3, kAll, kLocal, chars(9), "-", 0},
      {120, 3, kAll, kQmgr, "2", "1", 0x841925},
      {120, 1, kAll, kQmgr, "-", "0", 0x841926},
      {3521, 11, kAll, kSender, chars(255), chars(256), 0x8418CD},
      {3521, 3, kAll, kSender, "", "X", 0x8418CE},
      {2053, 1, kAll, kAuthInfo, chars(48), chars(49), 0x84196D},
      {2053, 3, kAll, kAuthInfo, chars(264), chars(265), 0x84196D},
      {2053, 13, kAll, kAuthInfo, "-", "host", 0x841942},
      {2077, 3, kAll, kListener, chars(32), chars(33), 0x841895},
      {2077, 3, kAll, kListener, "", "-", 0},
      {2077, 1, kAll, kListener, "-", "SVC", 0x841896},
      {2077, 1, 0x1000, kListener, "SYSTEM.BROKER", "SYSTEM.BROKER2", 0x841896},
      {2077, 1, 0x1000, kListener, "SYSTEM.DEFAULT.SERVICE", "SYSTEM.DEFAULT.SERVICE ", 0x841896},
      {2077, 13, 0x1000, kListener, "-", "SYSTEM.BROKER", 0x841896},
      {2047, 1, kAll, kAuthInfo, chars(256), chars(257), 0x841948},
      {2047, 3, kAll, kAuthInfo, chars(1024), chars(1025), 0x841948},
      {3517, 3, kAll, kSender, chars(12), chars(13), 0x841973},
      {3517, 1, kAll, kSender, chars(13), "-", 0},
      {3518, 996, kAll, kSender, chars(12), chars(13), 0x841974},
      {3518, 13, kAll, kSender, chars(13), "-", 0},
      {3527, 11, kAll, kSender, chars(64), chars(65), 0x841972},
      {3527, 3, kAll, kSender, chars(12), chars(13), 0x841972},
      {2006, 3, kAll, kQmgr, "DLQ", "D+", 0x8419E6},
      {2006, 3, 0x10, kQmgr, "", "DLQ", 0x8419E6},
      {3503, 3, 0x1000, kSender, "LONG MODE NAME", "-", 0},
      {3503, 13, kBare, kSender, chars(8), chars(9), 0x841970},
      {3503, 3, kBare, kSender, "", "MODE", 0x841970},
      {3504, 0, kBare, kSender, chars(64), chars(65), 0x84197D},
      {3504, 3, 0x1000, kSender, chars(64), chars(65), 0x84197D},
      {3504, 13, kBare, kSender, chars(17), chars(18), 0x84197D},
      {3504, 3, kBare, kSender, "", "TP", 0x84197D},
      {2026, 13, kAll, kQmgr, "EXIT", chars(129), 0x84196C},
      {2026, 0, kAll, kQmgr, chars(129), "-", 0},
      {2033, 13, kAll, kQmgr, "", chars(129), 0x84196C},
      {3508, 13, kAll, kSender, "EXIT", chars(129), 0x84196C},
      {3509, 13, kAll, kSender, "EXIT", chars(129), 0x84196C},
      {3510, 13, kAll, kSender, "EXIT", chars(129), 0x84196C},
      {3511, 13, kAll, kSender, "EXIT", chars(129), 0x84196C},
      {3534, 13, kAll, kSender, "", chars(129), 0x84196C},
      {3511, 1, kBare, kSender, "EXIT1", "exit1", 0x84196C},
      {3513, 3, kBare, kSender, chars(32), chars(33), 0x841977},
      {3514, 3, 0x200, kSender, "A,B", chars(33), 0x841977},
      {3515, 3, 0x4, kSender, "", chars(33), 0x841977},
      {3516, 3, kBare, kSender, "", chars(33), 0x841977},
      {3535, 3, kBare, kSender, chars(32), chars(33), 0x841977},
      {3799, 13, kAll, kQmgr, "$QS", "QS", 0x841A20},
      {3799, 3, kAll, kQmgr, "QS", "-", 0},
      {3812, 13, kAll, kQmgr, "", "$TOOLONG", 0x841A06},
      {3814, 13, kAll, kQmgr, "$PR1", "PR1", 0x8419F3},
      {3813, 13, kAll, kQmgr, "", "TERM", 0x8419F4},
      {3815, 13, kAll, kQmgr, "$VOL", "VOL", 0x8419F2},
      {3815, 0, kAll, kQmgr, "VOL", "-", 0},
      {3818, 13, kAll, kQmgr, "$VOL.SUB.FILE", "FILE", 0x8419EF},
      {3819, 13, kAll, kQmgr, "any path", "-", 0},
      {3325, 3, kAll, kClusRcvr, "/any/path", "-", 0},
      {3569, 3, kBare, kLocal, "not a name", "-", 0},
      {3569, 3, 0x80, kLocal, chars(12), chars(13), 0x841A18},
      {122, 3, kAll, kQmgr, "-1", "-3", 0x8418DF},
      {122, 3, kAll, kSender, "-3", "-1", 0x8418DF},
      {122, 3, kAll, kClntConn, "-", "0", 0x8418E0},
      {122, 3, kAll, kClntConn, "-", "x", 0x8418DF},
      {123, 3, kAll, kQmgr, "-1", "-3", 0x8418E1},
      {123, 3, kAll, kLocal, "-3", "-1", 0x8418E1},
      {123, 3, kAll, kRemote, "-", "0", 0x8418E2},
      {123, 3, kAll, kAlias, "-", "0", 0x8418E2},
      {1508, 1, 0x20, kSender, "4", "5", 0x8419B5},
      {1508, 0, 0x20, kSender, "3", "5", 0x8419B5},
      {1508, 3, 0x20, kSender, "2", "3", 0x8419B5},
      {1508, 1, kBare, kSender, "2", "3", 0x8419B5},
      {1517, 11, kBare, kSender, "2", "3", 0x8419D8},
      {1517, 11, 0x10, kSender, "1", "2", 0x8419D8},
      {1517, 3, kBare, kSender, "3", "-", 0},
      {1517, 997, 0x20, kSender, "2", "3", 0x8419D8},
      {1517, 1, 0x20, kClusRcvr, "2", "3", 0x8419D8},
      {1517, 1, 0x20, kSender, "3", "-", 0},
      {3827, 11, kBare, kQmgr, "3", "4", 0x8419DC},
      {3827, 11, 0x4, kQmgr, "4", "5", 0x8419DC},
      {3827, 3, kAll, kQmgr, "0", "3", 0x8419DC},
      {3827, 3, kAll, kQmgr, "2", "x", 0x8419DC},
      {3820, 11, kAll, kQmgr, "4095", "5000", 0x8419ED},
      {3820, 2, kAll, kQmgr, "32", "31", 0x8419ED},
      {3820, 997, kAll, kQmgr, "5000", "16385", 0x8419ED},
      {3820, 3, kAll, kQmgr, "64", "63", 0x8419ED},
      {3820, 1, kAll, kQmgr, "1", "x", 0x8419ED},
      {13, 3, kBare, kLocal, "4194304", "4194305", 0x8419D9},
      {13, 3, 0x2, kLocal, "104857600", "104857601", 0x8419D9},
      {13, 1, kBare, kQmgr, "999999999", "x", 0x8419D9},
      {13, 3, kBare, kQmgr, "0", "4194305", 0x8419D9},
      {1510, 3, kBare, kSender, "4194304", "4194305", 0x8419D9},
      {15, 11, kAll, kLocal, "999999999", "x", 0x8419D6},
      {15, 11, 0x200, kLocal, "999999999", "1000000000", 0x841979},
      {15, 11, kBare, kLocal, "640000", "640001", 0x841979},
      {15, 1, kBare, kLocal, "999999999", "-1", 0x841979},
      {15, 3, kAll, kLocal, "640000", "640001", 0x841979},
      {3568, 3, kBare, kLocal, "1", "2", 0x841A17},
      {3568, 3, kBare, kSender, "1", "x", 0x841A16},
      {3568, 3, 0x80, kLocal, "2", "3", 0x841A16},
      {3568, 3, 0x80, kClusRcvr, "2", "0", 0x841A16},
      {3568, 3, 0x80, kSender, "-", "1", 0x841A16},
      {3570, 3, kBare, kLocal, "1", "2", 0x841A15},
      {3570, 3, 0x80, kLocal, "4", "5", 0x841A14},
      {3570, 3, 0x80, kServer, "1", "2", 0x841A14},
      {3570, 3, kAll, kAuthInfo, "7", "x", 0x841A14},
      {3570, 3, 0x80, kAuthInfo, "-", "1", 0x841A15},
      {3570, 3, 0x280, kAuthInfo, "5", "4", 0x841A14},
      {3570, 3, 0x80, kSender, "3", "4", 0x841A14},
      {3570, 3, 0x80, kStgClass, "3", "4", 0x841A14},
      {3570, 3, 0x80, kQmgr, "1", "2", 0x841A14},
      {3570, 3, 0x80, kListener, "1", "2", 0x841A14},
      {1501, 0, kAll, kSender, "6", "7", 0x8419B4},
      {1501, 11, 0x10, kSender, "2", "1", 0x8419B4},
      {1501, 11, 0x20, kSender, "4", "6", 0x8419B4},
      {1501, 2, kBare, kSender, "3", "4", 0x8419B4},
      {1501, 996, 0x4, kSender, "4", "6", 0x8419B4},
      {1501, 3, kBare, kSender, "2", "3", 0x8419B4},
      {1501, 3, 0x20, kSender, "6", "1", 0x8419B4},
      {1501, 4, 0x20, kSender, "2", "6", 0x8419B4},
      {1501, 3, kAll, kSender, "2", "x", 0x8419B4},
      {3501, 3, kAll, kSender, "TO.QM1", "", 0x841967},
      {3501, 3, kAll, kSender, chars(20), chars(21), 0x841967},
      {3501, 3, 0x100, kClusSdr, "TO.+QMNAME+", "+QMNAME+", 0x841967},
      {3501, 3, kBare, kClusSdr, "TO.QM1", "TO.+QMNAME+", 0x841967},
      {3501, 3, 0x100, kSender, "TO.QM1", "TO.+QMNAME+", 0x841967},
      {3501, 3, 0x100, kClusSdr, "A+QMNAME+B", "TO.+QMNAME++QMNAME+", 0x841967},
      {3501, 3, 0x100, kClusSdr, chars(12) + "+QMNAME+" + chars(8), chars(13) + "+QMNAME+" + chars(8), 0x841967},
      {3506, 0, kBare, kSender, chars(300), "-", 0},
      {3506, 3, kBare, kSender, chars(264), "", 0x84196D},
      {3506, 3, kBare, kReceiver, "", chars(265), 0x84196D},
      {3506, 4, kBare, kSvrConn, chars(20), chars(21), 0x84196D},
      {3506, 4, 0x2, kClntConn, chars(264), " ", 0x84196D},
      {3506, 3, kAll, kClusSdr, "host(1414)", "", 0x84196D},
      {3506, 3, kAll, kClusRcvr, chars(264), chars(265), 0x84196D},
  };
  // Several rows also fix the order of the checks inside a rule. Attribute 122 on a client
  // connection answers 0x8418E0 for "0", a number on a type that may not have it, but 0x8418DF for
  // "x", so text that is not a number is turned away before the type is looked at. Swapping those
  // two steps would change the code that users see.
  walk(rows);
}

// Items made by the application's factory, for the rules that read the item.
class ValueRulesOnItems : public ::testing::Test, public zebtest::VZItemRoles {
 protected:

  // Items are created from text, so a starting attribute has to be in the form the factory parses.
  // The attribute writes that form itself, and the angle brackets are added around it. A level of
  // 0x200 arrives here as "512", since queueManager converts it to decimal.
  static std::string app(int number, const std::string& value) {
    CMAttribute attribute(static_cast<short>(number), 1);
    attribute.setValue(value);
    // The buffer is sized by the attribute before it is filled. The string below is then built up
    // to the first zero byte, so the call has to leave one within that size.
    std::vector<char> text(static_cast<std::size_t>(attribute.getCharAttributeSize()));
    attribute.getCharAttribute(text.data(), static_cast<int>(text.size()));
    return "<" + std::string(text.data()) + ">";
  }
  // A queue manager at a platform, with a level unless `level` is kAll.
  CMQueueManager& queueManager(int platform, int level) {
    // With kAll the starting text is empty and the queue manager reports no level; with kBare it
    // does get attribute 2814, holding 0. The tests rely on that difference, so 0 must not be
    // turned into an empty text. The cast to a reference throws if the factory makes some other
    // class, which stops the test at once.
    auto& system = dynamic_cast<CMQueueManager&>(
        make(CMObjectType::kManagedSystem, 4096, level == kAll ? "" : app(2814, std::to_string(level))));
    // The platform is not part of the starting text and is set afterwards, so it must be in place
    // before a rule is checked on this queue manager or on one of its children.
    system.setVZPlatformType(platform);
    return system;
  }
  // The parent matters beyond ownership: a resource has no platform or level of its own here, and
  // the rules find both through the queue manager it is created under.
  CMConfigItem& resource(int number, CMConfigItem& parent, const std::string& text = "") {
    return make(CMObjectType::kResource, 4096 + number, text, &parent);
  }
  // Tests a single value on an item. The result of setValue is checked with EXPECT because the
  // ASSERT macros return without a value and cannot be used in a function that returns one. A
  // value the attribute itself rejected would otherwise be mistaken for a rule's answer.
  unsigned validate(int number, const std::string& value, const CMConfigItem& item) {
    CMAttribute attribute(static_cast<short>(number), 1);
    EXPECT_TRUE(attribute.setValue(value).OK());
    return rules.validate_phase1(attribute, item);
  }
};

// The value 104857600 for attribute 13 shows what is being read: it is refused under the queue
// manager at level 0, and passes under the one at 0x2 and under the one that reports no level. The
// value stays the same, so the answer must come from the parent's facts.
TEST_F(ValueRulesOnItems, EdgeCasesReadThePlatformLevelAndTypeOfTheItem) {
  CMConfigItem& bare = resource(kLocal, queueManager(3, 0));
  CMConfigItem& wide = resource(kLocal, queueManager(3, 0x2));
  CMConfigItem& unreported = resource(kLocal, queueManager(0, kAll));
  CMConfigItem& windows = resource(kLocal, queueManager(11, kAll));
  CMConfigItem& solaris = resource(kLocal, queueManager(997, kAll));
  CMQueueManager& windowsSystem = queueManager(11, kAll);
  CMQueueManager& solarisSystem = queueManager(997, kAll);
  struct Case {
    const char* name;
    int number;
    std::string value;
    const CMConfigItem* item;
    unsigned code;
  };
  // The four log size cases alternate between platforms 11 and 997 with the same value, first on
  // queue managers and then on queues. An answer kept from the previous item would show up as a
  // wrong code in one of them.
  const Case cases[] = {
      {"maxmsgl wide needs bit 0x2", 13, "104857600", &bare, 0x8419D9},
      {"maxmsgl wide at bit 0x2", 13, "104857600", &wide, 0},
      {"maxmsgl every level", 13, "4194304", &bare, 0},
      {"maxmsgl no level: every bit", 13, "104857600", &unreported, 0},
      {"appltype user type", 1, "70000", &bare, 0},
      {"appltype unknown", 1, "7", &bare, 0x841980},
      {"kaint automatic", 1566, "-1", &bare, 0x841954},
      {"trptype without level", 1501, "6", &unreported, 0},
      {"defpsist", 5, "1", &bare, 0},
      {"defpsist two", 5, "2", &bare, 0x84198A},
      {"type", 20, "6", &bare, 0},
      {"type five", 20, "5", &bare, 0x8419B0},
      {"qdepthhi", 40, "100", &bare, 0},
      {"qdepthhi over", 40, "101", &bare, 0x8419C0},
      {"qdepthhi words", 40, "HIGH", &bare, 0x8419C0},
      {"logsize windows", 3820, "5000", &windowsSystem, 0x8419ED},
      {"logsize solaris", 3820, "5000", &solarisSystem, 0},
      {"logsize windows again", 3820, "5000", &windows, 0x8419ED},
      {"logsize solaris again", 3820, "5000", &solaris, 0},
      {"unknown number", 3277, "X", &bare, 0x841964},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate(c.number, c.value, *c.item), c.code);
  }
}

// Each kind of rule through validate_phase1 on items the factory makes: values at and past
// the bounds, the empty value (numeric, as 0), no value at all (not numeric), and only the
// first of two values counts.
TEST_F(ValueRulesOnItems, EachKindOfRuleOnRealItems) {
  CMQueueManager& unixSystem = queueManager(3, kAll);
  CMQueueManager& mainframeSystem = queueManager(1, 0x200);
  CMQueueManager& kestrinSystem = queueManager(4, kBare);
  // The two bits serve different cases. 0x1 switches on the rule of attribute 57, which then
  // refuses "3", and 0x10 narrows attributes 24 and 2006. The Unix system reports no level, which
  // gives the opposite answers for 24 and 2006.
  CMQueueManager& windowsSystem = queueManager(11, 0x1 | 0x10);
  CMConfigItem& unixQueue = resource(kLocal, unixSystem);
  CMConfigItem& mainframeQueue = resource(kLocal, mainframeSystem);
  CMConfigItem& kestrinQueue = resource(kLocal, kestrinSystem);
  CMConfigItem& windowsQueue = resource(kLocal, windowsSystem);
  // An attribute on which setValue was not called differs from one that holds an empty text. For
  // attribute 5 the empty text reads as 0 and passes, while no value at all is refused.
  const std::vector<std::string> none;
  struct Case {
    const char* name;
    int number;
    std::vector<std::string> values;
    const CMConfigItem* item;
    unsigned code;
  };
  // Attribute 2 departs from the usual handling of empty input: both the empty text and no value
  // pass, although "0" is refused with 0x8419F1, so it cannot simply read an empty text as 0. The
  // text of 64 letters and three blanks passes a limit of 64 because the blanks are cut before
  // measuring. Attribute 40 takes "1-0", which counts as a number inside 0 to 100.
  const Case cases[] = {
      {"no rule", 2013, {"any (text)"}, &unixQueue, 0},
      {"no rule, no value", 2013, none, &unixQueue, 0},
      {"number", 6, {"5"}, &unixQueue, 0},
      {"number, words", 6, {"x"}, &unixQueue, 0x8419D4},
      {"number, negative", 6, {"-5"}, &unixQueue, 0},
      {"number, empty", 6, {""}, &unixQueue, 0},
      {"number, no value", 6, none, &unixQueue, 0x8419D4},
      {"set, first", 5, {"1"}, &unixQueue, 0},
      {"set, second", 5, {"0"}, &unixQueue, 0},
      {"set, outside", 5, {"2"}, &unixQueue, 0x84198A},
      {"set, empty reads 0", 5, {""}, &unixQueue, 0},
      {"set, no value", 5, none, &unixQueue, 0x84198A},
      {"set, first value counts", 5, {"1", "2"}, &unixQueue, 0},
      {"set, second value ignored", 5, {"2", "1"}, &unixQueue, 0x84198A},
      {"range, below", 40, {"-1"}, &unixQueue, 0x8419C0},
      {"range, low", 40, {"0"}, &unixQueue, 0},
      {"range, high", 40, {"100"}, &unixQueue, 0},
      {"range, above", 40, {"101"}, &unixQueue, 0x8419C0},
      {"range, digits and dashes read as a number", 40, {"1-0"}, &unixQueue, 0},
      {"range, empty", 40, {""}, &unixQueue, 0},
      {"range to nines, high", 54, {"999999999"}, &unixQueue, 0},
      {"range to nines, above", 54, {"1000000000"}, &unixQueue, 0x8419C9},
      {"qmgr range, high", 11, {"999999999"}, &unixSystem, 0},
      {"qmgr range, above", 11, {"1000000000"}, &unixSystem, 0x8419C7},
      {"qmgr range, below", 11, {"-1"}, &unixSystem, 0x8419C7},
      {"length, at most", 2023, {chars(64)}, &unixQueue, 0},
      {"length, over", 2023, {chars(65)}, &unixQueue, 0x84197C},
      {"length, empty", 2023, {""}, &unixQueue, 0},
      {"length, trailing blanks cut", 2023, {chars(64) + "   "}, &unixQueue, 0},
      {"name", 2008, {"INIT.Q"}, &unixQueue, 0},
      {"name, blank inside", 2008, {"A B"}, &unixQueue, 0x841965},
      {"name, empty", 2008, {""}, &unixQueue, 0},
      {"name not blank", 2016, {"Q.1"}, &unixQueue, 0},
      {"name not blank, empty", 2016, {""}, &unixQueue, 0x841965},
      {"name not blank, no value", 2016, none, &unixQueue, 0x841965},
      {"qmgr name, empty", 2003, {""}, &unixSystem, 0},
      {"qmgr name, plus", 2003, {"A+B"}, &unixSystem, 0x841965},
      {"skipped on kestrin", 22, {"-1"}, &kestrinQueue, 0},
      {"checked elsewhere", 22, {"-1"}, &unixQueue, 0x8419D3},
      {"given bit, set", 57, {"5"}, &windowsQueue, 0},
      {"given bit, outside", 57, {"3"}, &windowsQueue, 0x8419BC},
      {"mainframe only, on it", 64, {"1"}, &mainframeQueue, 0},
      {"mainframe only, outside", 64, {"2"}, &mainframeQueue, 0x841903},
      {"mainframe only, elsewhere", 64, {"1"}, &unixQueue, 0x841904},
      {"windows only, elsewhere", 1513, {"1"}, &unixSystem, 0x8418D0},
      {"windows only, on it", 1513, {"1"}, &windowsSystem, 0},
      {"ccsid, empty", 2, {""}, &unixSystem, 0},
      {"ccsid, no value", 2, none, &unixSystem, 0},
      {"ccsid, low", 2, {"1"}, &unixSystem, 0},
      {"ccsid, zero", 2, {"0"}, &unixSystem, 0x8419F1},
      {"ccsid, high", 2, {"65535"}, &unixSystem, 0},
      {"ccsid, above", 2, {"65536"}, &unixSystem, 0x8419F1},
      {"deftype without bit 0x80", 7, {"4"}, &windowsQueue, 0x841986},
      {"deftype with every bit", 7, {"4"}, &unixQueue, 0},
      {"maxdepth, deep", 15, {"999999999"}, &unixQueue, 0x841979},
      {"maxdepth, shallow", 15, {"640000"}, &unixQueue, 0},
      {"maxdepth, words", 15, {"DEEP"}, &unixQueue, 0x8419D6},
      {"trigger at bit 0x10", 24, {"1"}, &windowsQueue, 0x8419BF},
      {"trigger without level", 24, {"1"}, &unixQueue, 0},
      {"deadq at bit 0x10", 2006, {"DLQ"}, &windowsSystem, 0x8419E6},
      {"deadq without level", 2006, {"DLQ"}, &unixSystem, 0},
      {"stgclass of a queue on the mainframe", 3583, {chars(9)}, &mainframeQueue, 0x841971},
      {"stgclass of a queue elsewhere", 3583, {chars(9)}, &unixQueue, 0},
      {"monitoring column", 3572, {"1"}, &unixQueue, 0x841964},
      {"application setting", 2786, {chars(256)}, &unixQueue, 0x841976},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMAttribute attribute(static_cast<short>(c.number), 1);
    // A second setValue adds a value and does not replace the first: {"1", "2"} passes for
    // attribute 5 although "2" alone is refused. ASSERT is possible here because a test body
    // returns nothing, and going on with a value missing would test another case than the one
    // named.
    for (const std::string& value : c.values) ASSERT_TRUE(attribute.setValue(value).OK());
    EXPECT_EQ(rules.validate_phase1(attribute, *c.item), c.code);
  }
}

// validate_phase1 on an item answers what the rule book answers on the platform and level
// its queue manager was given and the item's type, for every attribute of a queue manager
// and of a local queue, but for the native attributes the actual object cannot hold.
TEST_F(ValueRulesOnItems, ItemsSeeTheFactsTheirQueueManagerWasGiven) {
  // The expected answers come from the rule book itself, so this test proves how validate_phase1
  // gathers its facts and not that the rules are right; the golden tables do that. A wrong
  // platform, level or type would make the two sides differ for some attribute in the lists.
  struct System {
    int platform;
    int level;
  };
  // The levels are chosen to tell the bits apart: 0x1200 on the mainframe, none reported on Unix,
  // 0 on kestrin, every low bit but 0x10 on Windows (0xFFEF), and just 0x12 on Solaris.
  const System systems[] = {{1, 0x200 | 0x1000}, {3, kAll}, {4, kBare}, {11, 0xFFFF & ~0x10}, {997, 0x10 | 0x2}};
  // No text in this list ends in a blank. That matters because the expected side measures the text
  // as given, while validate_phase1 measures it after trailing blanks are cut.
  const std::vector<std::vector<std::string>> values = {
      {}, {""}, {"0"}, {"1"}, {"-1"}, {"2"}, {"65536"}, {"999999999"}, {"1000000000"}, {"APP.NAME"}, {"a b"},
      {chars(64)}, {chars(65)}, {chars(300)}, {"2", "1"}};
  int checked = 0;
  for (const System& s : systems) {
    CMQueueManager& system = queueManager(s.platform, s.level);
    CMConfigItem& queue = resource(kLocal, system);
    struct Target {
      const CMConfigItem* item;
      int count;
      const std::int16_t* numbers;
      int resourceNumber;
    };
    // The numbers come from the program's own lists, so an attribute added to one of them is
    // covered here without a change to the test.
    const Target targets[] = {
        {&system, CMVZAttributes::getNumQueueManagerAttributes(), CMVZAttributes::getQueueManagerAttributes(), kQmgr},
        {&queue, CMVZAttributes::getNumQueueAttributes(), CMVZAttributes::getQueueAttributes(), kLocal}};
    for (const Target& t : targets) {
      for (int i = 0; i < t.count; ++i) {
        const int number = t.numbers[i];
        const CMAttributeKey key(static_cast<short>(number), 1);
        // Repeats the shortcut that validate_phase1 takes: a native attribute passes unchecked
        // when the item says its actual object cannot hold it. 3568 and 3570 are excluded because
        // they are checked in any case. The two sides must change together, or this test fails for
        // the attributes concerned.
        const bool shortcut = number != 3568 && number != 3570 && VZAttributes::isNativeVZAttribute(key) &&
                              !t.item->canExistInActual(key.getFullAttrKey());
        for (const std::vector<std::string>& texts : values) {
          SCOPED_TRACE(testing::Message() << "P" << s.platform << " L0x" << std::hex << s.level << std::dec << " T"
                                          << t.resourceNumber << " #" << number << " values " << texts.size()
                                          << " '" << (texts.empty() ? "" : texts[0].substr(0, 12)) << "'");
          CMAttribute attribute(static_cast<short>(number), 1);
          for (const std::string& text : texts) ASSERT_TRUE(attribute.setValue(text).OK());
          // Stays 0 when the shortcut applies, whatever the values are, because the rule is then
          // not consulted.
          unsigned expected = 0;
          if (!shortcut) {
            CMVZValue value;
            value.hasValue = texts.empty() ? 0 : 1;
            // The number is read just when there is a value. Without one, the text is an empty
            // string and not a null pointer, so a rule can look at it without a check of its own.
            if (value.hasValue) value.number = attribute.getValue(value.numeric, 0);
            value.text = texts.empty() ? "" : texts[0].c_str();
            value.length = texts.empty() ? 0 : texts[0].size();
            const int objectType = t.resourceNumber == kQmgr ? CMObjectType::kManagedSystem : CMObjectType::kResource;
            // Unlike check above, this passes the item as well, so that rules which read the item
            // get the same answer on both sides.
            CMVZRuleFacts facts(s.platform, s.level, 4096 + t.resourceNumber, objectType, t.item);
            expected = CMVZAttributes::checkValue(number, value, facts);
          }
          EXPECT_EQ(rules.validate_phase1(attribute, *t.item), expected);
          ++checked;
        }
      }
    }
  }
  // Guards against a test that passes because the lists are empty. Five systems and fifteen sets
  // of values give 75 checks for each attribute, so the two lists together need at least 14
  // numbers to get past 1000.
  EXPECT_GT(checked, 1000);
}

// This is the other side of the "kaint automatic" case, where "-1" is refused with 0x841954 at
// level 0. With 0x200 reported the attribute is allowed, -1 is its lowest value, and -2 gets the
// code for a bad value instead.
TEST_F(ValueRulesOnItems, KeepAliveAtALevelWithBit0x200) {
  CMConfigItem& channel = resource(kSender, queueManager(3, 0x200));
  EXPECT_EQ(validate(1566, "-1", channel), 0u);
  EXPECT_EQ(validate(1566, "-2", channel), 0x841953u);
}

TEST_F(ValueRulesOnItems, LongValuesAreReadAndMeasuredWhole) {
  CMQueueManager& system = queueManager(3, kAll);
  // IGNPREFX holds at most 255 characters; 300 must not be cut to a length that passes.
  EXPECT_EQ(validate(2786, chars(300), system), 0x841976u);
  // 255 and 256 are the two sides of the limit, so a wrong comparison at the bound is caught as
  // well as a value cut short.
  EXPECT_EQ(validate(2786, chars(255), system), 0u);
  EXPECT_EQ(validate(2786, chars(256), system), 0x841976u);
  // A long value's text is checked beyond the 256th character, not only its length.
  CMConfigItem& peer = resource(kSender, queueManager(3, 0x200));
  // On platform 3 this attribute may hold 1024 characters, where platform 1 stops at 256. Passing
  // at 1024 and failing at 1025 shows that the length is counted well past the limits of the other
  // attributes.
  EXPECT_EQ(validate(3545, chars(1024), peer), 0u);
  EXPECT_EQ(validate(3545, chars(1025), peer), 0x841960u);
  CMConfigItem& queue = resource(kLocal, system);
  // The plus sign is the 300th character, so a check that stopped earlier would see nothing but
  // valid letters. The same length without the plus passes next, which shows that the refusal is
  // for the character and not for the length.
  EXPECT_EQ(validate(2016, chars(299) + "+", queue), 0x841965u);
  EXPECT_EQ(validate(2016, chars(300), queue), 0u);
}

// In the golden table the token's own 8 characters do not count towards the limit of 20: 12
// letters, the token and 8 letters are 28 characters and pass, and with 13 letters in front 21
// remain and the name is refused. A token with nothing around it is refused too. Here the level is
// read from the queue manager instead of being given.
TEST_F(ValueRulesOnItems, ClusterSenderNameTokenByLevel) {
  CMConfigItem& withToken = resource(kClusSdr, queueManager(3, 0x100));
  CMConfigItem& without = resource(kClusSdr, queueManager(3, 0x20));
  EXPECT_EQ(validate(3501, "TO.+QMNAME+", withToken), 0u);
  EXPECT_EQ(validate(3501, "TO.+QMNAME+", without), 0x841967u);
}

// The cluster disposition's own rule holds for a local queue even though the actual
// object never carries the attribute: CLUSDISP 2 is refused without bit 0x80, and
// allowed with it.
TEST_F(ValueRulesOnItems, ClusterDispositionIsCheckedOnALocalQueue) {
  // 0x20 is a reported level without the bit that matters, so it must behave like no bit at all.
  // It also keeps the test apart from the case of an unreported level.
  CMConfigItem& without = resource(kLocal, queueManager(3, 0x20));
  CMConfigItem& with = resource(kLocal, queueManager(3, 0x80));
  EXPECT_EQ(validate(3568, "2", without), 0x841A17u);
  EXPECT_EQ(validate(3568, "1", without), 0u);
  EXPECT_EQ(validate(3568, "2", with), 0u);
  // The second disposition has a code of its own for the missing bit, 0x841A15 against 0x841A17,
  // so the two cannot be merged into one shared answer.
  EXPECT_EQ(validate(3570, "2", without), 0x841A15u);
}

// A native attribute the item says its actual object cannot hold passes unchecked; the
// two dispositions are checked all the same.
TEST_F(ValueRulesOnItems, AttributesTheActualObjectCannotHoldPass) {
  // Both halves run on one queue, once before and once after it is told which keys its actual
  // object lacks, so the change in the answer for attribute 5 can be due to that list alone.
  CMQueueManager& system = queueManager(3, 0x20);
  // The queue manager owns its child.
  auto* queue = new zebtest::TestResource(zebtest::handleOf(CMObjectType::kResource, 900), &system, nullptr, "Q");
  EXPECT_EQ(validate(5, "7", *queue), 0x84198Au);
  EXPECT_EQ(validate(3568, "2", *queue), 0x841A17u);
  // The entries are full keys, not attribute numbers: instance 1 adds 4096, so attribute 5 becomes
  // 4101, or 0x1005. A bare 5 would match nothing, and the check after it would still see the
  // refusal. 2786 is listed to show that being listed is not enough to skip an attribute that is
  // not native.
  queue->definedOnlyKeys = {4096 + 5, 4096 + 3568, 4096 + 3570, 4096 + 2786};
  EXPECT_EQ(validate(5, "7", *queue), 0u);
  // Same value and same code as before the list was set. If the shortcut were taken before the
  // dispositions are singled out, this would answer 0.
  EXPECT_EQ(validate(3568, "2", *queue), 0x841A17u);
  EXPECT_EQ(validate(3570, "2", *queue), 0x841A15u);
  // The application's own settings are checked wherever they live.
  EXPECT_EQ(validate(2786, chars(256), *queue), 0x841976u);
}

TEST_F(ValueRulesOnItems, BlankConnectionOfAClusterReceiverNeedsTcpAndBit0x100) {
  struct Case {
    int level;
    const char* transport;  // null: none set
    unsigned code;
  };
  // Each refusal takes away one part of the accepted case: another transport, a level without
  // 0x100, or no transport set. An unset transport counts as unsuitable and is not assumed to be
  // 2.
  const Case cases[] = {
      {0x100, "2", 0},
      {0x100, "1", 0x84196D},
      {0x20, "2", 0x84196D},
      {0x100, nullptr, 0x84196D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " " << (c.transport ? c.transport : "-"));
    // The transport is stored on the channel itself and the level on its queue manager, so this
    // rule needs facts from two items. The null case has to become an empty string before app is
    // called, because a std::string cannot be built from a null pointer.
    CMConfigItem& channel =
        resource(kClusRcvr, queueManager(3, c.level), c.transport ? app(1501, c.transport) : std::string());
    EXPECT_EQ(validate(3506, "", channel), c.code);
    // A filled-in name passes in all of these cases, which shows that the transport and the bit
    // matter for the blank value and not for the attribute as a whole.
    EXPECT_EQ(validate(3506, "host(1414)", channel), 0u);
  }
}

TEST_F(ValueRulesOnItems, ResourceGroupPrototypeMustExist) {
  CMQueueManager& system = queueManager(3, kAll);
  // The directory is given the address of this local object, so it must stay alive for as long as
  // names are looked up. Lookups therefore belong inside this test's body.
  zebtest::NamedItem prototype(CMObjectType::kResourceGroupModel, 901, nullptr, nullptr, nullptr, "GROUPS");
  directory.addModel("GROUPS", CMObjectType::kResourceGroupModel, 0, &prototype);
  // An empty name passes because it asks for no prototype. "OTHER" has the same form as "GROUPS"
  // and differs just in not being in the directory, so its refusal is for a missing model and not
  // for bad characters.
  EXPECT_EQ(validate(3826, "", system), 0u);
  EXPECT_EQ(validate(3826, "GROUPS", system), 0u);
  EXPECT_EQ(validate(3826, "OTHER", system), 0x8419DEu);
}

// With the detail trace on, each refusal says which code, item, key and value; a value
// that passes says nothing, and with the trace off nothing is written.
TEST_F(ValueRulesOnItems, RefusalsAreTracedWithTheDetailTrace) {
  // The queue is given a name through attribute 2016 so that the trace has something recognisable
  // to print after "in".
  CMConfigItem& queue = resource(kLocal, queueManager(3, kAll), app(2016, "PAY.Q"));
  zebtest::CapturingTraceSink sink;
  {
    // The setting lasts until the end of this block, and the last call of the test depends on it
    // being gone. The passing value comes first, so a line written for it would appear ahead of
    // the two expected ones.
    zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "VORCATTR=0x10");
    EXPECT_EQ(validate(5, "1", queue), 0u);
    EXPECT_EQ(validate(5, "7", queue), 0x84198Au);
    EXPECT_EQ(validate(2786, chars(300), queue), 0x841976u);
  }
  // The code is written in decimal and the key in hex: 0x84198A appears as 8657290, and attribute
  // 5 as 1005, which is 0x1000 for instance 1 plus 5. The value is written whole, all 300
  // characters of it. There are two blanks before "Value".
  const std::vector<std::string> expected = {
      "Attribute Validation Error " + std::to_string(0x84198A) + " in PAY.Q. Key = 1005  Value = 7",
      "Attribute Validation Error " + std::to_string(0x841976) + " in PAY.Q. Key = 1AE2  Value = " + chars(300),
  };
  std::vector<std::string> written;
  // Lines from other trace units are left out, so they cannot upset the comparison. The order is
  // kept, and the comparison also fails on an extra line.
  for (const zebtest::TraceLine& line : sink.lines()) {
    if (line.unit == "VORCATTR") written.push_back(line.text);
  }
  EXPECT_EQ(written, expected);
  // The earlier lines contain the text searched for below, so without this the last check would
  // fail although nothing new was written.
  sink.clear();
  // With the trace off the refusal must stay the same: tracing reports the result and has no part
  // in it.
  EXPECT_EQ(validate(5, "7", queue), 0x84198Au);
  EXPECT_FALSE(sink.contains("Attribute Validation Error"));
}

}  // namespace vz_value_rules_test
