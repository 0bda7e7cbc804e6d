/*
 * Checks the static lookups of CMVZTranslate, by keyword text, by attribute number and by value
 * word, against the tables returned by cmvz::keywordTable() and cmvz::valueTable(). The first
 * tests pin hand-picked hits and misses, then one test repeats the lookups for every row and
 * compares them with a plain walk of the table. The later tests cover the number translations
 * built around the same keywords, where a resource type is passed in and overwritten. The last one
 * runs the lookups from many threads and compares the index object each thread gets. Expected
 * numbers are literals, so a change to a row they mention has to be made here as well.
 */
#include "vzapp/core/vz_command_tables.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "vzapp/core/vz_translate.h"

namespace vz_command_tables_test {

constexpr int kKey = 4096;  // the application's keys: 4096 + the number

// The command writer keeps each keyword with its "( " in a block of 16 bytes: a keyword
// of more than 14 characters would run past it.
TEST(VZCommandIndexes, EveryKeywordFitsTheWritersBlock) {
  for (const CMVZKeywordRow& row : cmvz::keywordTable()) {
    SCOPED_TRACE(row.keyword);
    EXPECT_LE(std::string(row.keyword).size(), 14u);
  }
}

TEST(VZCommandIndexes, KeywordsByText) {
  struct Case {
    // A std::string, not a char pointer, so that a case can hold a zero byte: "DESCR\0X" has
    // length 7 and must miss, while a comparison that stops at the zero would find DESCR.
    std::string text;
    const char* keyword;  // null: not found
    int kind;
    int number;
  };
  const Case cases[] = {
      {"MAXDEPTH", "MAXDEPTH", kIntegerKeyword, 15},
      {"maxdepth", nullptr, 0, 0},
      {"MAXDEPTH ", nullptr, 0, 0},
      {"MAXDEPT", nullptr, 0, 0},
      {"", nullptr, 0, 0},
      {std::string("DESCR\0X", 7), nullptr, 0, 0},
      {"ACCTONO", "ACCTONO", kEnumerationKeyword, 136},
      {"XMITQ", "XMITQ", kSpecialKeyword, 2024},
      {"DESCR", "DESCR", kSpecialKeyword, 2014},
      {"NAMES", "NAMES", kListKeyword, 4093},
      {"NOHARDENBO", "NOHARDENBO", kFlagPairKeyword, 8},
      {"SAVED", "SAVED", kFlagPairKeyword, 1523},
      {"TRIGDATA", "TRIGDATA", kStringKeyword, 2023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CMVZKeywordRow* row = CMVZTranslate::findRowByText(c.text);
    if (c.keyword == nullptr) {
      EXPECT_EQ(row, nullptr);
      continue;
    }
    // Ends the test on a null row, since the lines below read through the pointer.
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->keyword, c.keyword);
    EXPECT_EQ(row->kind, c.kind);
    EXPECT_EQ(row->number, c.number);
  }
}

TEST(VZCommandIndexes, KeywordsByNumberGiveTheFirstRowInTableOrder) {
  struct Case {
    int key;
    const char* keyword;  // null: not found
  };
  // Two keywords can share a number: 8 belongs to HARDENBO and NOHARDENBO, and the earlier row
  // wins. Keys work with or without the 4096 offset, even a doubled one: 2 * 4096 + 15 = 8207
  // still gives 15, MAXDEPTH. 4095 lies just below the offset and is looked up as it stands.
  const Case cases[] = {
      {8, "HARDENBO"},        {23, "NOSHARE"},
      {24, "NOTRIGGER"},      {1523, "CURRENT"},
      {kKey + 2014, "DESCR"}, {kKey + 8, "HARDENBO"},
      {15, "MAXDEPTH"},       {kKey + 4093, "NAMES"},
      {4095, "NAMELIST"},     {136, "ACCTONO"},
      {3, nullptr},           {0, nullptr},
      {2013, nullptr},        {-5, nullptr},
      {kKey + 3, nullptr},    {2 * kKey + 15, "MAXDEPTH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const CMVZKeywordRow* row = CMVZTranslate::findRowByNumber(CMAttributeKey(c.key));
    if (c.keyword == nullptr) {
      EXPECT_EQ(row, nullptr);
    } else {
      ASSERT_NE(row, nullptr);
      EXPECT_STREQ(row->keyword, c.keyword);
    }
  }
}

TEST(VZCommandIndexes, ValuesByWord) {
  struct Case {
    std::string word;
    bool found;
    int context;
    int value;
  };
  // Words match as exact text, so "0" is found and "00" is not. AUTO has the value -1, so only a
  // null row can mean "not found", never a particular value.
  const Case cases[] = {
      {"STARTONLY", true, 0, 1}, {"0", true, 1, 0},           {"YES", true, 1, 0},
      {"WIN95", true, 0, 996},   {"ZLIBHIGH", true, 0, 4},    {"AUTO", true, 0, -1},
      {"yes", false, 0, 0},      {"STARTONLY ", false, 0, 0}, {"00", false, 0, 0},
      {"", false, 0, 0},         {"Win95", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const CMVZValueRow* row = CMVZTranslate::findValueByWord(c.word);
    ASSERT_EQ(row != nullptr, c.found);
    if (!c.found) continue;
    EXPECT_EQ(row->word, c.word);
    EXPECT_EQ(row->context, c.context);
    EXPECT_EQ(row->value, c.value);
  }
  // The context-0 row is the first of the two STARTONLY rows.
  EXPECT_EQ(CMVZTranslate::findValueByWord("STARTONLY"), &cmvz::valueTable()[111]);
}

// Every row of both tables against a walk of the table in its order: the indexes find the
// first match the table order gives, for every text and every number.
TEST(VZCommandIndexes, EveryRowAgreesWithAWalkOfTheTable) {
  // Row addresses are compared below, so this must be a view of the very rows the indexes point
  // to; a copied container would fail every comparison.
  const auto keywords = cmvz::keywordTable();
  // Stops an empty or shortened table from passing with little checked. Adding or removing a row
  // means changing this count.
  ASSERT_EQ(keywords.size(), 329u);
  for (const CMVZKeywordRow& row : keywords) {
    SCOPED_TRACE(row.keyword);
    // Expects this very row, not just the first match, so a keyword may appear only once in the
    // table.
    EXPECT_EQ(CMVZTranslate::findRowByText(row.keyword), &row);
    const CMVZKeywordRow* first = nullptr;
    for (const CMVZKeywordRow& walked : keywords) {
      if (walked.number == row.number) {
        first = &walked;
        break;
      }
    }
    EXPECT_EQ(CMVZTranslate::findRowByNumber(CMAttributeKey(kKey + row.number)), first);
  }
  const auto values = cmvz::valueTable();
  ASSERT_EQ(values.size(), 132u);
  for (const CMVZValueRow& row : values) {
    SCOPED_TRACE(row.word);
    // Words may repeat, as STARTONLY does, so the lookup for a later duplicate must return the
    // earlier row.
    const CMVZValueRow* first = nullptr;
    for (const CMVZValueRow& walked : values) {
      // The string_view makes this compare characters instead of pointers.
      if (std::string_view(walked.word) == row.word) {
        first = &walked;
        break;
      }
    }
    EXPECT_EQ(CMVZTranslate::findValueByWord(row.word), first);
  }
}

TEST(VZCommandIndexes, KeywordWithTheResourceTypeItNames) {
  struct Case {
    const char* keyword;
    int resourceType;
    int objectType;
    int number;
    // What the resource type variable holds after the call; -1 when the keyword names none for
    // that object type.
    int named;
  };
  // The same keyword gives different answers by its inputs: CHLTYPE with object type 4 names 2
  // when the incoming type is 0, but -1 when it is 4096 + 9. An unknown keyword returns the number
  // 0 and also leaves -1.
  const Case cases[] = {
      {"CHLTYPE", 0, 4, 1511, 2},   {"CHLTYPE", kKey + 9, 4, 1511, -1},
      {"CHLTYPE", 0, 2, 1511, -1},  {"CHLTYPE", 0, 64, 1511, 0},
      {"TYPE", 3, 7, 20, 18},       {"TYPE", kKey + 0, 12, 20, 1},
      {"TYPE", 5, 4, 20, -1},       {"QMNAME", 0, 10, 2015, 0},
      {"CLUSTER", 0, 15, 2029, 17}, {"STGCLASS", 0, 4, 3583, 14},
      {"NAMELIST", 0, 12, 4095, 4}, {"MAXDEPTH", 0, 4, 15, -1},
      {"NOSUCH", 0, 4, 0, -1},      {"chltype", 0, 4, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " " + std::to_string(c.resourceType) + " " +
                 std::to_string(c.objectType));
    // A fresh copy for each case, because the call overwrites it.
    int resourceType = c.resourceType;
    EXPECT_EQ(CMVZTranslate::getAttributeForName(c.keyword, &resourceType, c.objectType), c.number);
    EXPECT_EQ(resourceType, c.named);
  }
  // The resource type pointer may be null; the number is still returned.
  EXPECT_EQ(CMVZTranslate::getAttributeForName("DESCR", nullptr, 4), 2014);
}

// One keyword written for several attributes (the writer names a remote queue's and a
// channel's transmission queue alike) reads back into the number of the item's own
// resource type once that is known; unknown, or a type without one, keeps the row's.
TEST(VZCommandIndexes, SharedKeywordTakesTheNumberOfTheKnownResourceType) {
  struct Case {
    const char* keyword;
    int resourceType;
    int number;
  };
  // Types 9 and 4096 + 9 select the same number, 3505 for XMITQ. DESCR has three: 3502, 2011 and
  // its row's own 2014. MAXDEPTH stays 15 whatever the type.
  const Case cases[] = {
      {"XMITQ", kKey + 9, 3505}, {"XMITQ", 9, 3505},        {"XMITQ", kKey + 2, 3505},
      {"XMITQ", kKey + 6, 2024}, {"XMITQ", 0, 2024},        {"XMITQ", kKey + 3, 2024},
      {"DESCR", kKey + 9, 3502}, {"DESCR", kKey + 3, 2011}, {"DESCR", kKey + 0, 2014},
      {"CONNAME", kKey + 9, 3506}, {"MAXDEPTH", kKey + 9, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " " + std::to_string(c.resourceType));
    int resourceType = c.resourceType;
    EXPECT_EQ(CMVZTranslate::getAttributeForName(c.keyword, &resourceType, 12), c.number);
    // The incoming type is replaced even when it chose the number, so a caller that needs it later
    // must keep its own copy.
    EXPECT_EQ(resourceType, -1);
  }
  // Without a resource type to go by, the row's own number.
  EXPECT_EQ(CMVZTranslate::getAttributeForName("XMITQ", nullptr, 12), 2024);
}

// Most numbers only lose or gain the 4096 offset, as 15 does, but the namelist rows are renumbered
// too: 4096 + 4095 becomes 2010, and 2010 goes back to 8191.
TEST(VZCommandIndexes, NamelistParameterNumbers) {
  EXPECT_EQ(CMVZTranslate::translateToPCFKey(CMAttributeKey(kKey + 4093)), 2020);
  EXPECT_EQ(CMVZTranslate::translateToPCFKey(CMAttributeKey(kKey + 4095)), 2010);
  EXPECT_EQ(CMVZTranslate::translateToPCFKey(CMAttributeKey(kKey + 15)), 15);
  EXPECT_EQ(CMVZTranslate::translateToAttribute(2010).getFullAttrKey(), kKey + 4095);
  EXPECT_EQ(CMVZTranslate::translateToAttribute(2009).getFullAttrKey(), kKey + 4094);
  EXPECT_EQ(CMVZTranslate::translateToAttribute(15).getFullAttrKey(), kKey + 15);
}

// Translators made on many threads at once, the first of the process among them: one
// set of indexes, the same answers everywhere.
TEST(VZCommandIndexes, ConcurrentTranslatorsShareOneBuild) {
  constexpr int kThreads = 16;
  // The count must equal the number of threads started, or the waiting threads would never be
  // released.
  std::latch start(kThreads);
  std::vector<const CMVZCommandIndexes*> seen(kThreads);
  // Threads count failures in their own slots, checked after the joins. Separate int elements can
  // be written at the same time without a data race, unlike the packed bits of vector<bool>.
  std::vector<int> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 50; ++round) {
        CMVZTranslate translate;
        const CMVZKeywordRow* row = CMVZTranslate::findRowByNumber(CMAttributeKey(23));
        if (row == nullptr || std::string_view(row->keyword) != "NOSHARE") ++wrong[t];
        if (CMVZTranslate::findRowByText("MAXDEPTH") == nullptr) ++wrong[t];
        const CMVZValueRow* word = CMVZTranslate::findValueByWord("STARTONLY");
        if (word == nullptr || word->context != 0) ++wrong[t];
      }
      seen[t] = &CMVZCommandIndexes::instance();
    });
  }
  // Joining first makes the threads' writes to seen and wrong visible to the checks below.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(wrong[t], 0) << t;
    EXPECT_EQ(seen[t], seen[0]) << t;
  }
}

}  // namespace vz_command_tables_test
