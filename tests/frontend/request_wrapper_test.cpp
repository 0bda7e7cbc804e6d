// The request wrapper and the emitter: reading the index filters, emitting the requested
// columns of a row, and the helpers the tables share (handles as hexadecimal text, host
// timestamps).

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/time.h"
#include "frontend/locator.h"
#include "frontend/request_wrapper.h"
#include "frontend/table_list.h"
#include "frontend/zebtables.h"
#include "tests/support/front_end_host.h"

namespace probe = zebhost::sqlfront::probe;
using zebtest::FrontEndHost;

namespace request_wrapper_test {

// Each text field has one byte more than its longest text, for the closing NUL: 16 digits in 17
// bytes, 8 characters in 9. The binding below repeats these sizes, so a change here has to be made
// there as well.
struct EmitRow {
  ZebRowHeader header;
  char handle[17];
  char note[9];
  char received[kZebMaxIndexColumns + 1];
};

// Output columns 4 to 6: a handle, a short note and the received flags ('.' for none).
class EmitTable : public ZebTable<EmitRow> {
 public:
  EmitTable(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, binding()) {}
  // The binding is built on the first call and then shared by all instances, including those of
  // the derived table. The common columns take the first three numbers, so the three listed here
  // become 4, 5 and 6. A wrong offset or width would make the emitter read the neighbouring field.
  static const ZebTableBinding& binding() {
    static const ZebTableBinding b = ZebTableBinding::withCommonColumns(
        {{"NAME", probe::kTextType, 8}, {"NUMBER", probe::kIntegerType, 4}},
        {{offsetof(EmitRow, handle), 17, probe::kTextType},
         {offsetof(EmitRow, note), 9, probe::kTextType},
         {offsetof(EmitRow, received), kZebMaxIndexColumns + 1, probe::kTextType}},
        sizeof(EmitRow));
    return b;
  }
  // The flags are copied into the row so that a test can read them as column 6. One character
  // stands for each index column, in order, so a filter matched to the wrong column shows as a P
  // in the wrong place.
  void setIndexValues(ZebWorkArea* wa) override {
    for (int i = 0; i < kZebMaxIndexColumns; ++i) row_.received[i] = wa->received[i] == kZebReceived ? 'P' : '.';
    zebtables::setIndexValues(wa);
  }
  // The row is filled before the base method runs. The 16 digits and their NUL fill the handle
  // field exactly, while the two letters leave most of the note unused, which is what the padding
  // test needs.
  int zeb_First(ZebWorkArea* wa) override {
    std::strcpy(row_.handle, "0123456789ABCDEF");
    std::strcpy(row_.note, "AB");
    return zebtables::zeb_First(wa);
  }
};

const ZebTableClass kEmitClass{"EMIT", &zeb_MakeTable<EmitTable>, &EmitTable::binding,
                               [] { return zebhost::sqlfront::CatalogTable{"EMIT", {}}; }};
// A one-row loop: without a session every query answers its status row.
const ZebLocatorDescription kEmitLocator{"EMIT", "emit", 200, {}, ZebLoopKind::kC, ZebStatusRow::kOne,
                                         ZebStopRule::kOne, ZebLastRule::kNo, false};

// The test locator serves one table at a time: each query names it anew.
probe::LocatorEntries emitEntries() { return zebtest::TestLocator::use(kEmitLocator, kEmitClass); }

class RequestWrapperTest : public ::testing::Test {
 protected:
  FrontEndHost host;
  zebtest::AnchoredConfiguration configuration;
};

TEST_F(RequestWrapperTest, InvalidColumnNumbersAreSkippedAndTheOthersEmitted) {
  FrontEndHost::Query query;
  // With six output columns, 0, 7 and -1 are out of range. The rest come out in the order asked,
  // 4, 5 and 1, so the row has three values and no gaps for the numbers left out.
  query.action(3, "0000000000000000").column(0).column(4).column(7).column(5).column(-1).column(1, probe::kIntegerType);
  const FrontEndHost::Result result = host.run(emitEntries(), query);
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.emitCodes[0], 0u);
  ASSERT_EQ(result.rows[0].size(), 3u);
  EXPECT_EQ(result.rows[0][0], "0123456789ABCDEF");
  EXPECT_EQ(result.rows[0][1], "AB");
  // Column 1 gives back the action the query was sent with, here 3.
  EXPECT_EQ(FrontEndHost::integerOf(result.rows[0][2]), 3);
}

TEST_F(RequestWrapperTest, TextColumnsEndAtTheirNulOrArePaddedWithBlanksWhenAsked) {
  struct Case {
    std::int32_t column;
    bool padded;
    // Padding fills a column to its bound width, which counts the NUL byte. The handle is 17 wide,
    // so its 16 digits get one blank; the note is 9 wide, so AB gets seven.
    std::string bytes;
  } const cases[] = {{4, false, "0123456789ABCDEF"}, {4, true, "0123456789ABCDEF "},
                     {5, false, "AB"},                {5, true, "AB       "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    FrontEndHost::Query query;
    query.action(3, "0000000000000000").column(c.column, probe::kTextType, c.padded);
    const FrontEndHost::Result result = host.run(emitEntries(), query);
    ASSERT_EQ(result.rows.size(), 1u);
    ASSERT_EQ(result.rows[0].size(), 1u);
    EXPECT_EQ(result.rows[0][0], c.bytes);
  }
  // One column asked for twice: padding the first copy leaves the second as it is.
  FrontEndHost::Query twice;
  twice.action(3, "0000000000000000").column(5, probe::kTextType, true).column(5, probe::kTextType, false);
  const FrontEndHost::Result result = host.run(emitEntries(), twice);
  ASSERT_EQ(result.rows.size(), 1u);
  ASSERT_EQ(result.rows[0].size(), 2u);
  EXPECT_EQ(result.rows[0][0], "AB       ");
  EXPECT_EQ(result.rows[0][1], "AB");
}

TEST_F(RequestWrapperTest, TheIndexFiltersAreMatchedByColumnName) {
  struct Case {
    const char* name;
    FrontEndHost::Query query;
    std::uint32_t code;
    // The action call supplies the first two index columns, NAME is the third and NUMBER the
    // fourth. A query with an action and NAME but no NUMBER therefore reads PPP followed by a dot.
    std::string received;  // flags of the first four index columns
  };
  FrontEndHost::Query none;
  FrontEndHost::Query all;
  all.action(3, "0000000000000000").text("NAME", "A").integer("NUMBER", 5);
  // The unknown name is added before the action here and after it in the next query, so the pair
  // shows that the position decides: an unknown first filter fails the call, a later one is passed
  // over and NAME after it is still matched.
  FrontEndHost::Query firstUnknown;
  firstUnknown.text("NOSUCH", "A").action(3, "0000000000000000");
  FrontEndHost::Query laterUnknown;
  laterUnknown.action(3, "0000000000000000").text("NOSUCH", "A").text("NAME", "B");
  FrontEndHost::Query blankFirst;
  blankFirst.action(3, "0000000000000000");
  // The query is built as a normal one and then only the code of its first filter is blanked, so
  // nothing else can be the cause of the failure.
  blankFirst.filters.front().code = ' ';
  const Case cases[] = {
      {"no filter at all", none, probe::kRowHandedOver, "...."},
      {"every index column", all, probe::kRowHandedOver, "PPPP"},
      {"a first filter of no index column", firstUnknown, probe::kLocatorFailed, ""},
      {"a later filter of no index column", laterUnknown, probe::kRowHandedOver, "PPP."},
      {"a blank first filter", blankFirst, probe::kLocatorFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrontEndHost::Query query = c.query;
    // Column 6 carries the received flags. It is added to a copy of the query, because the cases
    // are constant.
    query.column(6);
    const FrontEndHost::Result result = host.run(emitEntries(), query);
    ASSERT_FALSE(result.codes.empty());
    EXPECT_EQ(result.codes.front(), c.code);
    // A failed call has no row to read, so only its code is checked.
    if (c.code != probe::kRowHandedOver) continue;
    ASSERT_EQ(result.rows.size(), 1u);
    // The field has a flag for each of the kZebMaxIndexColumns places, and only the four this
    // table binds are compared.
    EXPECT_EQ(result.rows[0][0].substr(0, 4), c.received);
  }
}

TEST_F(RequestWrapperTest, ACallWhoseIdIsNotTheBlocksCallsNothingAndFails) {
  FrontEndHost::Query query;
  query.action(3, "0000000000000000").column(4);
  // Only the id is wrong, the query itself is a good one. Set-up and tear-down answer with
  // different codes: the first reports a failed locator, the second a stale request.
  query.wrongRequestId = true;
  const FrontEndHost::Result result = host.run(emitEntries(), query);
  EXPECT_EQ(result.setUp, probe::kLocatorFailed);
  EXPECT_TRUE(result.rows.empty());
  EXPECT_EQ(result.tearDown, probe::kStaleRequest);
}

// Three rows, each with the handle and its number in the note.
class ThreeRowEmitTable : public EmitTable {
 public:
  using EmitTable::EmitTable;
  // The total is set after the base method has run, so nothing the base does can replace it. It
  // makes the loop ask for three rows.
  int zeb_First(ZebWorkArea* wa) override {
    const int rc = EmitTable::zeb_First(wa);
    wa->rowTotal = 3;
    return rc;
  }
  // The fields are written anew for each row, with the note taken from the row counter, which
  // gives R1, R2 and R3. A row emitted twice or left out would show in the notes.
  int zeb_Select(ZebWorkArea* wa) override {
    std::strcpy(row_.handle, "0123456789ABCDEF");
    std::snprintf(row_.note, sizeof row_.note, "R%d", static_cast<int>(wa->rowCounter));
    return zebtables::zeb_Select(wa);
  }
};

// The binding is the one of the single-row table, so the column numbers mean the same in both.
const ZebTableClass kThreeRowClass{"EMIT3", &zeb_MakeTable<ThreeRowEmitTable>, &EmitTable::binding,
                                   [] { return zebhost::sqlfront::CatalogTable{"EMIT3", {}}; }};
const ZebLocatorDescription kThreeRowLocator{"EMIT3", "emit3", 200, {}, ZebLoopKind::kA, ZebStatusRow::kBoth,
                                             ZebStopRule::kNone, ZebLastRule::kYes, false};

TEST_F(RequestWrapperTest, RequestsOpenAtOnceEachEmitEveryRowByTheirOwnColumns) {
  const probe::LocatorEntries entries = zebtest::TestLocator::use(kThreeRowLocator, kThreeRowClass);
  // The session is needed to get past the status row to the data rows. Both queries carry its
  // handle and the connection number 7 it was logged on with.
  const std::string handle = configuration.logOn("ALICE", 7);
  FrontEndHost::Query padded;
  padded.connectionId = 7;
  // The two queries differ in the columns, their order and the padding of the note, so a
  // description kept from one request would visibly spoil the rows of the other.
  padded.action(3, handle).column(5, probe::kTextType, true).column(3, probe::kIntegerType);
  FrontEndHost::Query bare;
  bare.connectionId = 7;
  bare.action(3, handle).column(4).column(5);
  FrontEndHost::OpenQuery first(host, entries, padded);
  FrontEndHost::OpenQuery second(host, entries, bare);
  // One row of each in turn: what one request's emitter learnt of its columns must not
  // shape the other's rows.
  for (int call = 0; call < 4; ++call) {
    first.drive(1);
    second.drive(1);
  }
  ASSERT_EQ(first.result().rows.size(), 3u);
  ASSERT_EQ(second.result().rows.size(), 3u);
  EXPECT_EQ(first.result().last(), probe::kEndOfData);
  EXPECT_EQ(second.result().last(), probe::kEndOfData);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string note = "R" + std::to_string(i + 1);
    ASSERT_EQ(first.result().rows[i].size(), 2u);
    // The note has two characters, so 9 - 2 = 7 blanks are expected, while the second query must
    // get the same note bare.
    EXPECT_EQ(first.result().rows[i][0], note + std::string(9 - note.size(), ' '));
    EXPECT_EQ(FrontEndHost::integerOf(first.result().rows[i][1]), 0);
    EXPECT_EQ(second.result().rows[i], (FrontEndHost::Row{"0123456789ABCDEF", note}));
  }
}

TEST_F(RequestWrapperTest, ColumnsPastTheKeptDescriptorsAreDescribedAndEmittedOnEveryRow) {
  const probe::LocatorEntries entries = zebtest::TestLocator::use(kThreeRowLocator, kThreeRowClass);
  const std::string handle = configuration.logOn("ALICE", 7);
  FrontEndHost::Query query;
  query.connectionId = 7;
  query.action(3, handle);
  // The kept descriptors filled with the bare note; past them the handle padded, the
  // note bare and PRB_ACT, each described as itself.
  for (int i = 0; i < kZebMaxOutputColumns; ++i) query.column(5);
  query.column(4, probe::kTextType, true).column(5).column(1, probe::kIntegerType);
  const FrontEndHost::Result result = host.run(entries, query);
  ASSERT_EQ(result.rows.size(), 3u);
  // All three rows are checked, since the columns past the limit have to come out right on later
  // rows too, not just on the first.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string note = "R" + std::to_string(i + 1);
    ASSERT_EQ(result.rows[i].size(), static_cast<std::size_t>(kZebMaxOutputColumns) + 3);
    EXPECT_EQ(result.rows[i][kZebMaxOutputColumns - 1], note);
    EXPECT_EQ(result.rows[i][kZebMaxOutputColumns], "0123456789ABCDEF ");
    EXPECT_EQ(result.rows[i][kZebMaxOutputColumns + 1], note);
    EXPECT_EQ(FrontEndHost::integerOf(result.rows[i][kZebMaxOutputColumns + 2]), 3);
  }
}

TEST(HexHelpersTest, HandlesTravelAsUpperCaseHexadecimalText) {
  // The bytes start as 1 so that a zero found later must have been written by the conversion.
  unsigned char bytes[2] = {1, 1};
  zeb_HexToBytes("00FF", bytes, 2);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 255);
  // Lower-case letters and letters past F count as zero instead of stopping the conversion: ff
  // gives 0 and 1G gives 1 * 16 + 0 = 0x10.
  zeb_HexToBytes("ff1G", bytes, 2);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0x10);
  struct Digit {
    char c;
    int value;
  } const digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 0}, {'G', 0}, {' ', 0}};
  for (const Digit& d : digits) EXPECT_EQ(zeb_HexDigitValue(d.c), d.value) << d.c;

  // Ten bytes would need 20 digits, but the conversion stops after 8 bytes, which is 16 digits.
  // The fill character still standing in the seventeenth place shows that neither another digit
  // nor a NUL was written, so a caller has to end the text itself.
  const unsigned char ten[10] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x11, 0x22};
  char text[21];
  std::memset(text, '#', sizeof text);
  zeb_BytesToHex(ten, text, 10);
  EXPECT_EQ(std::string(text, 17), "0123456789ABCDEF#");
  // The buffer is filled again so that digits of the longer conversion cannot pass for output of
  // this one.
  std::memset(text, '#', sizeof text);
  zeb_BytesToHex(ten, text, 1);
  EXPECT_EQ(std::string(text, 3), "01#");

  // A handle text is exactly 16 upper-case digits, and the null handle counts as well formed. The
  // bad ones are lower case, one digit short, one too long, ending in a blank, and empty.
  for (const char* good : {"0123456789ABCDEF", "0000000000000000"}) EXPECT_TRUE(zeb_IsHandleText(good)) << good;
  for (const char* bad : {"0123456789abcdef", "0123456789ABCDE", "0123456789ABCDEF0", "0123456789ABCDE ", ""}) {
    EXPECT_FALSE(zeb_IsHandleText(bad)) << bad;
  }
}

TEST(FormatDateTimeTest, EachThreadKeepsItsOwnBuffer) {
  // The two times are one day apart, so their texts differ and a shared buffer would be noticed.
  const CMTime first(86400);
  const CMTime second(2 * 86400);
  char expected[18];
  first.getVTTime(expected, sizeof expected);
  // The pointer itself is kept, not a copy, because the test is about whether another thread's
  // call changes the text behind it.
  const char* mine = ZEB_FormatDateTime(first);
  std::string theirs;
  // The other thread copies its text into a string before it ends, as its own buffer cannot be
  // relied on afterwards. The join makes sure that the copy is complete before it is compared.
  std::thread other([&] { theirs = ZEB_FormatDateTime(second); });
  other.join();
  EXPECT_STREQ(mine, expected);
  EXPECT_EQ(std::strlen(mine), 16u);
  EXPECT_NE(theirs, std::string(mine));
}

}  // namespace request_wrapper_test
