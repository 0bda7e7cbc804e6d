// A table's column list: the binding, the catalogue and the index values a row starts with
// are all made from it, and the values the tables put into text columns are cut alike.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "frontend/column_values.h"
#include "frontend/table_catalogue.h"
#include "frontend/zebtables.h"
#include "host/sqlfront/catalog.h"
#include "host/sqlfront/table_probe.h"

namespace table_columns_test {

namespace probe = zebhost::sqlfront::probe;
namespace sqlfront = zebhost::sqlfront;
using Kind = sqlfront::StatementKind;

// Each entry gives the row member, its type, the column name, its use and, where it differs, the
// name it is filtered under. The list is expanded once into row members and once into column
// entries, so the two cannot drift apart in order or type. A change here must be matched in the
// expected tables of the tests below.
#define SAMPLE_COLUMNS(COLUMN)                                         \
  COLUMN(NAME, ZebText<9>, "NAME", ZebColumnUse::kIndex)               \
  COLUMN(count, ZebInteger, "COUNT", ZebColumnUse::kIndex)             \
  COLUMN(NOTE, ZebText<5>, "NOTE")                                     \
  /* Filtered as STATUS, the name of the row status column. */         \
  COLUMN(echoed, ZebInteger, "ECHOED", ZebColumnUse::kIndex, "STATUS") \
  COLUMN(BLOCK, ZebText<4>, "BLOCK", ZebColumnUse::kFullText)

struct SampleRow {
  ZebRowHeader header;
  SAMPLE_COLUMNS(ZEB_ROW_MEMBER)
};

// The static members are what zeb_BindingOf and zeb_CatalogueOf build from; the class itself adds
// only a view of the row for the tests.
class SampleTable : public ZebTable<SampleRow> {
 public:
  static constexpr const char* kName = "SAMPLE";
  static constexpr ZebColumn kColumns[] = {SAMPLE_COLUMNS(ZEB_COLUMN_ENTRY)};
  static constexpr bool kActionFromStatementKind = true;

  SampleTable(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<SampleTable>()) {}
  const SampleRow& row() const { return row_; }
};
#undef SAMPLE_COLUMNS  // test files share unity batches

// The same columns, without taking the action of the statement kind.
class PlainTable : public ZebTable<SampleRow> {
 public:
  static constexpr const char* kName = "PLAIN";
  // A reference to the same array, not a copy. The 5 is part of the type, so adding a column to
  // the list stops this from compiling until the number is changed too.
  static constexpr const ZebColumn (&kColumns)[5] = SampleTable::kColumns;

  PlainTable(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<PlainTable>()) {}
  const SampleRow& row() const { return row_; }
};

// A zeroed work area as the request wrapper makes it, holding the sample binding.
class WorkArea {
 public:
  // The trailing parentheses zero the whole buffer, and the work area is then constructed at its
  // start. The buffer is sized by the binding because it also has to hold the index values. The
  // order of the members matters: wa_ is initialised from storage_.
  WorkArea()
      : storage_(new unsigned char[zeb_BindingOf<SampleTable>().workAreaSize()]()),
        wa_(new (storage_.get()) ZebWorkArea()) {
    zeb_BindingOf<SampleTable>().writeTo(*wa_);
  }
  // The object was made by placement new, so its destructor is called by hand; storage_ then frees
  // the plain bytes.
  ~WorkArea() { wa_->~ZebWorkArea(); }
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  ZebWorkArea& operator*() const { return *wa_; }

  // An index value as the request wrapper stores it; `received` false leaves the bytes
  // in the slot as a value that did not come with the query.
  void text(int i, const char* value, bool received = true) {
    // Copied with its terminator and without cutting, so that an overlong value reaches
    // setIndexValues whole and the cutting is left to the table.
    std::memcpy(wa_->indexValue(i), value, std::strlen(value) + 1);
    if (received) wa_->received[i] = kZebReceived;
  }
  void integer(int i, std::int32_t value, bool received = true) {
    std::memcpy(wa_->indexValue(i), &value, sizeof value);
    if (received) wa_->received[i] = kZebReceived;
  }

 private:
  std::unique_ptr<unsigned char[]> storage_;
  ZebWorkArea* wa_;
};

TEST(TableColumnsTest, TheBindingTakesOffsetsSizesAndTypesFromTheRowMembers) {
  const ZebTableBinding& binding = zeb_BindingOf<SampleTable>();
  // The expected offsets and sizes come from SampleRow itself, so the test follows the compiler's
  // layout. The two common filters have no place among the row's own members and show 0 for both.
  // A text filter is one shorter than its member: NAME has 9 bytes and takes 8 characters.
  EXPECT_EQ(binding.rowSize, sizeof(SampleRow));
  EXPECT_TRUE(binding.actionFromStatementKind);
  EXPECT_FALSE(zeb_BindingOf<PlainTable>().actionFromStatementKind);

  const struct {
    const char* name;
    std::uint16_t type;
    std::uint32_t length;
    std::uint32_t rowOffset;
    std::uint32_t rowSize;
  } index[] = {
      {"PRB_ACT", probe::kIntegerType, 4, 0, 0},
      {"USER_HNDL", probe::kTextType, 16, 0, 0},
      {"NAME", probe::kTextType, 8, offsetof(SampleRow, NAME), 9},
      {"COUNT", probe::kIntegerType, 4, offsetof(SampleRow, count), 4},
      {"STATUS", probe::kIntegerType, 4, offsetof(SampleRow, echoed), 4},
  };
  // Stops the test on a wrong count, since the loop below would otherwise read past the shorter
  // list.
  ASSERT_EQ(binding.index.size(), std::size(index));
  // A table finds its filters' places by name.
  static_assert(zeb_IndexPosition(SampleTable::kColumns, "NAME") == 2);
  static_assert(zeb_IndexPosition(SampleTable::kColumns, "COUNT") == 3);
  // Position 4 and not 5, because NOTE stands between COUNT and this one in the list but is no
  // index column. The name looked up is the filter name, not ECHOED.
  static_assert(zeb_IndexPosition(SampleTable::kColumns, "STATUS") == 4);
  for (std::size_t i = 0; i < std::size(index); ++i) {
    SCOPED_TRACE(index[i].name);
    EXPECT_STREQ(binding.index[i].name, index[i].name);
    EXPECT_EQ(binding.index[i].sqlType, index[i].type);
    EXPECT_EQ(binding.index[i].length, index[i].length);
    EXPECT_EQ(binding.index[i].rowOffset, index[i].rowOffset);
    EXPECT_EQ(binding.index[i].rowSize, index[i].rowSize);
  }

  // Three header columns come first, then the members in list order. Here a text's length is the
  // whole member, so NAME is 9 where its filter was 8.
  const ZebOutputColumn output[] = {
      {offsetof(ZebRowHeader, PRB_ACT), 4, probe::kIntegerType},
      {offsetof(ZebRowHeader, USER_HNDL), 17, probe::kTextType},
      {offsetof(ZebRowHeader, status), 4, probe::kIntegerType},
      {offsetof(SampleRow, NAME), 9, probe::kTextType},
      {offsetof(SampleRow, count), 4, probe::kIntegerType},
      {offsetof(SampleRow, NOTE), 5, probe::kTextType},
      {offsetof(SampleRow, echoed), 4, probe::kIntegerType},
      {offsetof(SampleRow, BLOCK), 4, probe::kTextType},
  };
  ASSERT_EQ(binding.output.size(), std::size(output));
  for (std::size_t i = 0; i < std::size(output); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(binding.output[i].offset, output[i].offset);
    EXPECT_EQ(binding.output[i].length, output[i].length);
    EXPECT_EQ(binding.output[i].sqlType, output[i].sqlType);
  }
}

TEST(TableColumnsTest, TheCatalogueNamesEveryColumnWithItsTypeLengthAndFilter) {
  const sqlfront::CatalogTable table = zeb_CatalogueOf<SampleTable>();
  EXPECT_EQ(table.name, "SAMPLE");
  constexpr auto kInteger = sqlfront::ColumnType::kInteger;
  constexpr auto kText = sqlfront::ColumnType::kText;
  // The order is that of the binding's output columns. Text lengths leave out the terminator, so
  // NOTE with its 5 bytes gives 4, and USER_HNDL alone is marked as a handle.
  const struct {
    const char* name;
    sqlfront::ColumnType type;
    int length;
    bool index;
    bool handle;
  } wanted[] = {
      {"PRB_ACT", kInteger, 4, true, false},
      {"USER_HNDL", kText, 16, true, true},
      // The row status is filtered on under its name: the value lands in ECHOED.
      {"STATUS", kInteger, 4, true, false},
      {"NAME", kText, 8, true, false},
      {"COUNT", kInteger, 4, true, false},
      {"NOTE", kText, 4, false, false},
      {"ECHOED", kInteger, 4, false, false},
      // A text that may fill its member is as long as the member.
      {"BLOCK", kText, 4, false, false},
  };
  ASSERT_EQ(table.columns.size(), std::size(wanted));
  for (std::size_t i = 0; i < std::size(wanted); ++i) {
    SCOPED_TRACE(wanted[i].name);
    EXPECT_EQ(table.columns[i].name, wanted[i].name);
    EXPECT_EQ(table.columns[i].type, wanted[i].type);
    EXPECT_EQ(table.columns[i].length, wanted[i].length);
    EXPECT_EQ(table.columns[i].index, wanted[i].index);
    EXPECT_EQ(table.columns[i].handle, wanted[i].handle);
    EXPECT_FALSE(table.columns[i].like);
  }
}

TEST(TableColumnsTest, TheIndexValuesStartTheRowCutToTheirMembers) {
  WorkArea area;
  area.integer(0, 3);
  area.text(1, "00000000000000AB");
  area.text(2, "ABCDEFGHIJKL");  // longer than NAME holds
  area.integer(3, 77, false);    // in the slot, but not given with the query
  area.integer(4, -5);
  // Declared after the area and so destroyed before it, while the work area its table was made
  // with still stands.
  ZebTableSlot slot;
  SampleTable* table = slot.make<SampleTable>(&*area, 1);
  table->setIndexValues(&*area);
  const SampleRow& row = table->row();
  EXPECT_EQ(row.header.PRB_ACT, 3);
  EXPECT_STREQ(row.header.USER_HNDL, "00000000000000AB");
  EXPECT_STREQ(row.NAME, "ABCDEFGH");
  // The 77 is in the slot, but its received mark was never set, so the member keeps its zero.
  EXPECT_EQ(row.count, 0);
  EXPECT_EQ(row.echoed, -5);
  EXPECT_EQ(row.header.status, 0);  // the filter STATUS is not the row status
  // The action is also copied from PRB_ACT into the work area.
  EXPECT_EQ((*area).action, 3);
}

// Only a PRB_ACT of 0 is replaced, and only for a table that asks for it: a given 2 stays 2 even
// in a delete, and PlainTable keeps its 0 as no action.
TEST(TableColumnsTest, PrbActZeroTakesTheStatementKindOnlyWhereTheTableSaysSo) {
  const struct {
    bool fromKind;
    std::int32_t given;
    Kind kind;
    std::int32_t action;
  } cases[] = {
      {true, 0, Kind::kDelete, kZebActionDelete},
      {true, 0, Kind::kInsert, kZebActionInsert},
      {true, 0, Kind::kSelect, kZebActionSelect},
      {true, 0, Kind::kUpdate, kZebActionUpdate},
      {true, 2, Kind::kDelete, 2},
      {false, 0, Kind::kDelete, kZebActionNone},
      {false, 4, Kind::kSelect, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fromKind) + " " + std::to_string(c.given) + " " +
                 std::to_string(static_cast<int>(c.kind)));
    WorkArea area;
    area.integer(0, c.given);
    (*area).statementKind = static_cast<std::int32_t>(c.kind);
    ZebTableSlot slot;
    // The two table classes are unrelated pointers to the conditional operator, so one side is
    // cast to the common base and the other converts to it.
    zebtables* table = c.fromKind ? static_cast<zebtables*>(slot.make<SampleTable>(&*area, 1))
                                  : slot.make<PlainTable>(&*area, 1);
    table->setIndexValues(&*area);
    EXPECT_EQ(table->header().PRB_ACT, c.action);
    EXPECT_EQ((*area).action, c.action);
  }
  // Numbers outside the kinds tried above give no action instead of one of the four.
  EXPECT_EQ(zeb_ActionFromStatementKind(0), kZebActionNone);
  EXPECT_EQ(zeb_ActionFromStatementKind(5), kZebActionNone);
}

TEST(TableColumnsTest, TextsAndNumbersAreCutToTheColumnAndTheRestCleared) {
  const struct {
    const char* text;
    const char* kept;
  } texts[] = {{"", ""}, {"abc", "abc"}, {"abcde", "abcde"}, {"abcdefgh", "abcde"}, {nullptr, ""}};
  for (const auto& t : texts) {
    SCOPED_TRACE(t.text != nullptr ? t.text : "(null)");
    // All members are chars, so there is no padding and a write one byte too far lands in a guard.
    // The column starts filled with y, which shows whether its tail is really cleared.
    struct {
      char before = 'x';
      char column[6] = {'y', 'y', 'y', 'y', 'y', 'y'};
      char after = 'x';
    } bytes;
    zeb_PutText(bytes.column, t.text);
    EXPECT_EQ(bytes.before, 'x');
    EXPECT_EQ(bytes.after, 'x');  // nothing written past the column
    EXPECT_STREQ(bytes.column, t.kept);
    // Starts at the terminator: for "abc" it checks bytes 3, 4 and 5.
    for (std::size_t i = std::strlen(t.kept); i < sizeof bytes.column; ++i)
      EXPECT_EQ(bytes.column[i], '\0') << i;
  }
  // Numbers are cut as text, keeping the first five characters without rounding. The sign counts
  // as one of them, so -2147483648 leaves "-2147".
  const struct {
    long long value;
    const char* kept;
  } numbers[] = {
      {0, "0"}, {-42, "-42"}, {12345, "12345"}, {1234567, "12345"}, {-2147483648LL, "-2147"}};
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.value);
    char column[6];
    // With no zero byte in the column beforehand, the terminator has to come from zeb_PutNumber.
    std::memset(column, 'x', sizeof column);
    zeb_PutNumber(column, n.value);
    EXPECT_STREQ(column, n.kept);
  }
}

}  // namespace table_columns_test
