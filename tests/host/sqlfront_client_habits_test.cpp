// What drivers, pools and psql send besides table statements: the health checks the front
// answers itself, named cursors, NULL values, handles that are not handles, catalogue
// reads in texts the grammar cannot even cut into words, and bytes that are not UTF-8.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/sqlfront/sql_parser.h"
#include "host/sqlfront/utf8_text.h"

namespace sqlfront_client_habits_test {

using zebhost::sqlfront::Catalog;
using zebhost::sqlfront::CatalogColumn;
using zebhost::sqlfront::CatalogTable;
using zebhost::sqlfront::ColumnType;
using zebhost::sqlfront::columnValue;
using zebhost::sqlfront::ConstantStatement;
using zebhost::sqlfront::CursorStatement;
using zebhost::sqlfront::NoOpStatement;
using zebhost::sqlfront::ParseOptions;
using zebhost::sqlfront::ParseResult;
using zebhost::sqlfront::parseStatement;
using zebhost::sqlfront::SqlError;
using zebhost::sqlfront::Statement;
using zebhost::sqlfront::TableStatement;

// Feeds statement texts, and in two tests bare values or bytes, to the SQL front's parsing
// functions and checks the parsed structure or the SQLSTATE that comes back; no host process or
// table code is involved. The tests that need tables share this one-table ITEMS catalogue, built
// afresh in each. Accepted texts go through parsedAs, which hands back a pointer into the result,
// and refused ones through refusal, which flattens the error into text. Table-driven loops name
// the failing input with SCOPED_TRACE and move on to the next case when a parse fails.
Catalog catalog() {
  Catalog c;
  CatalogColumn handle{"USER_HNDL", ColumnType::kText, 16, true, false};
  // Set apart from the initialiser because the handle check hangs on this flag, not on the text
  // type or the width of 16. A text column of the same width without it takes other values, as the
  // handle test shows.
  handle.handle = true;
  c.add(CatalogTable{"ITEMS",
                     {{"PRB_ACT", ColumnType::kInteger, 0, true, false},
                      handle,
                      {"NAME", ColumnType::kText, 32, true, false},
                      {"STATUS", ColumnType::kInteger, 0, false, false}}});
  return c;
}

// The pointer returned points into the caller's result, so the ParseResult must be a named
// variable that outlives it; passing a temporary would leave it dangling. A refusal or another
// kind of statement records a non-fatal failure and gives null, so callers must test for null
// before they dereference.
template <typename T>
const T* parsedAs(const ParseResult& result) {
  if (const auto* refused = std::get_if<SqlError>(&result)) {
    ADD_FAILURE() << refused->sqlstate << " " << refused->message;
    return nullptr;
  }
  const T* statement = std::get_if<T>(&std::get<Statement>(result));
  EXPECT_NE(statement, nullptr) << "another kind of statement";
  return statement;
}

// Puts the SQLSTATE first, so substr(0, 5) yields just the state, while the whole string also
// serves checks on the message. An accepted statement gives "accepted", whose first five letters
// match no expected state, so wrongly accepted text fails the comparison instead of passing
// unnoticed.
std::string refusal(const ParseResult& result) {
  const auto* refused = std::get_if<SqlError>(&result);
  return refused == nullptr ? "accepted" : std::string(refused->sqlstate) + " " + refused->message;
}

TEST(ClientHabitsTest, HealthChecksAreAnsweredWithOneRowAsTheClientsExpect) {
  const Catalog tables = catalog();
  struct Case {
    const char* text;
    const char* column;
    ColumnType type;
    const char* value;  // a prefix of the value
    const char* tag;
  };
  // The tag ends in the number of rows, not the value selected: SELECT -42 is tagged "SELECT 1"
  // too, and SHOW carries no count. An unnamed constant is called ?column?, a function call takes
  // the function's name, and SHOW settles the spelling itself, so datestyle comes back as
  // DateStyle.
  const Case cases[] = {
      {"SELECT 1", "?column?", ColumnType::kInteger, "1", "SELECT 1"},
      {"select 1;", "?column?", ColumnType::kInteger, "1", "SELECT 1"},
      {"SELECT -42 AS answer", "answer", ColumnType::kInteger, "-42", "SELECT 1"},
      {"SELECT version()", "version", ColumnType::kText, "PostgreSQL 15.0 ", "SELECT 1"},
      {"select pg_catalog.version();", "version", ColumnType::kText, "PostgreSQL 15.0 ",
       "SELECT 1"},
      {"SHOW server_version", "server_version", ColumnType::kText, "15.0", "SHOW"},
      {"show SERVER_VERSION_NUM", "server_version_num", ColumnType::kText, "150000", "SHOW"},
      {"SHOW datestyle;", "DateStyle", ColumnType::kText, "ISO", "SHOW"},
      {"SHOW client_encoding", "client_encoding", ColumnType::kText, "UTF8", "SHOW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParseResult answerParsed = parseStatement(c.text, tables);
    const ConstantStatement* answer = parsedAs<ConstantStatement>(answerParsed);
    if (answer == nullptr) continue;
    // The sizes are asserted fatally because the lines below index element 0 of both vectors.
    ASSERT_EQ(answer->columns.size(), 1u);
    ASSERT_EQ(answer->row.size(), 1u);
    EXPECT_EQ(answer->columns[0].name, c.column);
    EXPECT_EQ(answer->columns[0].type, c.type);
    EXPECT_TRUE(answer->row[0].starts_with(c.value)) << answer->row[0];
    EXPECT_EQ(answer->tag, c.tag);
  }
  // What only looks like one is still refused as before, and other SHOWs do nothing.
  EXPECT_EQ(refusal(parseStatement("SELECT 1, 2", tables)).substr(0, 5), "42601");
  // 99999999999 is above 2147483647, the largest 32-bit integer, so it is refused as out of range
  // rather than widened to a larger type.
  EXPECT_EQ(refusal(parseStatement("SELECT 99999999999", tables)).substr(0, 5), "22003");
  EXPECT_EQ(refusal(parseStatement("SELECT version(1)", tables)).substr(0, 5), "0A000");
  // A closing semicolon is accepted, as in "select 1;" above, but a second statement after it is
  // not. Without this refusal the DELETE could be dropped silently behind a successful answer.
  EXPECT_EQ(refusal(parseStatement("SELECT 1; DELETE FROM ITEMS", tables)).substr(0, 5), "0A000");
  // A setting without an answer of its own is still accepted, as a statement that does nothing but
  // report the tag SHOW.
  const ParseResult otherParsed = parseStatement("SHOW search_path", tables);
  const NoOpStatement* other = parsedAs<NoOpStatement>(otherParsed);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->tag, "SHOW");
}

// Recognising a catalogue name has to take precedence over errors in cutting the text into words.
// The last text shows it: its quote is never closed, yet the client must get 0A000 and the pointer
// to the document, not a syntax error. The closing check guards the opposite mistake. There
// pg_class stands inside a string literal, so the stray ~ is reported, at offset 44 counted from
// zero.
TEST(ClientHabitsTest, CatalogueReadsGetOneMessagePointingAtTheTableList) {
  const Catalog tables = catalog();
  // psql's \d and \l, written with operators and E'' strings the grammar has no words for.
  const char* const texts[] = {
      "SELECT n.nspname as \"Schema\", c.relname as \"Name\" FROM pg_catalog.pg_class c "
      "LEFT JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname !~ "
      "'^pg_toast' "
      "AND pg_catalog.pg_table_is_visible(c.oid) ORDER BY 1,2;",
      "SELECT d.datname as \"Name\", pg_catalog.array_to_string(d.datacl, E'\\n') AS \"Access "
      "privileges\" "
      "FROM pg_catalog.pg_database d ORDER BY 1;",
      "SELECT c.oid FROM pg_catalog.pg_class c WHERE c.relname OPERATOR(pg_catalog.~) '^(items)$' "
      "COLLATE "
      "pg_catalog.default",
      "select table_name from information_schema.tables",
      "SELECT * FROM \"pg_class\" WHERE x ~ 'y",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string said = refusal(parseStatement(text, tables));
    EXPECT_EQ(said.substr(0, 5), "0A000") << said;
    EXPECT_NE(said.find("docs/tables.md"), std::string::npos) << said;
  }
  // A catalogue name inside a string is a value, not a read: the real fault is reported.
  EXPECT_EQ(refusal(parseStatement("SELECT * FROM ITEMS WHERE NAME = 'pg_class' ~", tables)),
            "42601 unexpected character at offset 44");
}

TEST(ClientHabitsTest, NamedCursorsAreDeclaredFetchedAndClosed) {
  const Catalog tables = catalog();
  const ParseResult declaredParsed = parseStatement(
      "DECLARE \"c_1_1\" CURSOR WITHOUT HOLD FOR SELECT NAME, STATUS FROM ITEMS WHERE PRB_ACT = 3",
      tables);
  const CursorStatement* declared = parsedAs<CursorStatement>(declaredParsed);
  ASSERT_NE(declared, nullptr);
  EXPECT_EQ(declared->kind, CursorStatement::Kind::kDeclare);
  EXPECT_EQ(declared->name, "c_1_1");
  EXPECT_FALSE(declared->hold);
  // The declared SELECT is held in a container, so its size is asserted before element 0 is read.
  // It is parsed like a plain table read, with its own columns and filters.
  ASSERT_EQ(declared->query.size(), 1u);
  EXPECT_EQ(declared->query[0].columns.size(), 2u);
  ASSERT_EQ(declared->query[0].filters.size(), 1u);
  EXPECT_EQ(declared->query[0].filters[0].value.literal, "3");

  // NO SCROLL is accepted because it asks for nothing beyond forward reading, whereas plain SCROLL
  // is among the refusals below.
  const ParseResult heldParsed =
      parseStatement("declare Pages no scroll cursor with hold for select * from ITEMS", tables);
  const CursorStatement* held = parsedAs<CursorStatement>(heldParsed);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->name, "pages");  // unquoted names fold to lower case
  EXPECT_TRUE(held->hold);

  struct Fetch {
    const char* text;
    const char* name;
    bool all;
    std::int64_t count;
  };
  // A missing count or NEXT means one row. A count too large to hold, such as 99999999999, is
  // taken as ALL instead of being refused, which gives the client the same rows as long as fewer
  // remain.
  const Fetch fetches[] = {
      {"FETCH FORWARD 500 FROM \"c_1_1\"", "c_1_1", false, 500},
      {"FETCH 20 IN pages", "pages", false, 20},
      {"FETCH NEXT FROM pages;", "pages", false, 1},
      {"FETCH pages", "pages", false, 1},
      {"FETCH FORWARD ALL FROM pages", "pages", true, 1},
      {"FETCH ALL pages", "pages", true, 1},
      {"FETCH 99999999999 FROM pages", "pages", true, 1},
  };
  for (const Fetch& f : fetches) {
    SCOPED_TRACE(f.text);
    const ParseResult fetchParsed = parseStatement(f.text, tables);
    const CursorStatement* fetch = parsedAs<CursorStatement>(fetchParsed);
    if (fetch == nullptr) continue;
    EXPECT_EQ(fetch->kind, CursorStatement::Kind::kFetch);
    EXPECT_EQ(fetch->name, f.name);
    EXPECT_EQ(fetch->all, f.all);
    // With all set the count has no meaning here, so the 1 in those table rows is only filler and
    // is not compared.
    if (!f.all) {
      EXPECT_EQ(fetch->count, f.count);
    }
  }
  const ParseResult closedParsed = parseStatement("CLOSE \"c_1_1\"", tables);
  const CursorStatement* closed = parsedAs<CursorStatement>(closedParsed);
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->kind, CursorStatement::Kind::kClose);
  EXPECT_EQ(closed->name, "c_1_1");
  const ParseResult allParsed = parseStatement("CLOSE ALL", tables);
  const CursorStatement* all = parsedAs<CursorStatement>(allParsed);
  ASSERT_NE(all, nullptr);
  EXPECT_TRUE(all->all);

  struct Refused {
    const char* text;
    const char* state;
  };
  // The states separate three outcomes: 0A000 for forms that are understood but not offered, such
  // as backward, zero or negative fetches; 42P01 for an unknown table inside the declared query;
  // and 42601 for broken syntax, such as a missing FOR or a CLOSE without a name.
  const Refused refused[] = {
      {"DECLARE c SCROLL CURSOR FOR SELECT * FROM ITEMS", "0A000"},
      {"DECLARE c BINARY CURSOR FOR SELECT * FROM ITEMS", "0A000"},
      {"DECLARE c CURSOR FOR DELETE FROM ITEMS", "0A000"},
      {"DECLARE c CURSOR FOR SELECT 1", "0A000"},
      {"DECLARE c CURSOR FOR DECLARE d CURSOR FOR SELECT * FROM ITEMS", "0A000"},
      {"DECLARE c CURSOR FOR SELECT * FROM NOSUCH", "42P01"},
      {"DECLARE c CURSOR FOR SELECT * FROM ITEMS; DELETE FROM ITEMS", "0A000"},
      {"DECLARE c CURSOR SELECT * FROM ITEMS", "42601"},
      {"FETCH BACKWARD 5 FROM c", "0A000"},
      {"FETCH PRIOR FROM c", "0A000"},
      {"FETCH -5 FROM c", "0A000"},
      {"FETCH 0 FROM c", "0A000"},
      {"FETCH 5 FROM c; CLOSE c", "0A000"},
      {"CLOSE", "42601"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(refusal(parseStatement(r.text, tables)).substr(0, 5), r.state);
  }
  // Cursors in cursors are refused at once, however many are written.
  std::string nested;
  // At 21 characters a round this makes a text of about a million characters. A parser that called
  // itself for each nested DECLARE could run out of stack here, so the refusal has to come at the
  // inner DECLARE, before descending further.
  for (int i = 0; i < 50000; ++i) nested += "DECLARE c CURSOR FOR ";
  EXPECT_EQ(refusal(parseStatement(nested + "SELECT * FROM ITEMS", tables)).substr(0, 5), "0A000");
  // The configuration's own statements to its agents have no cursors.
  EXPECT_FALSE(std::holds_alternative<Statement>(
      parseStatement("FETCH 5 FROM c", tables, ParseOptions{.agentStatements = true})));
}

// In standard SQL a comparison with NULL matches no row; here the condition is dropped instead, so
// the table sees the column as not named. Of three conditions only PRB_ACT = 3 remains. INSERT
// values travel as filters as well, and there the check also shows that dropping the first value
// does not shift the pairing of columns with the rest.
TEST(ClientHabitsTest, NullGivesTheTableNoValueForItsColumn) {
  const Catalog tables = catalog();
  const ParseResult sParsed = parseStatement(
      "SELECT * FROM ITEMS WHERE PRB_ACT = 3 AND NAME = NULL AND USER_HNDL = null", tables);
  const TableStatement* s = parsedAs<TableStatement>(sParsed);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->filters.size(), 1u);
  EXPECT_EQ(s->filters[0].column->name, "PRB_ACT");
  const ParseResult insertedParsed =
      parseStatement("INSERT INTO ITEMS (NAME, PRB_ACT) VALUES (NULL, 2)", tables);
  const TableStatement* inserted = parsedAs<TableStatement>(insertedParsed);
  ASSERT_NE(inserted, nullptr);
  ASSERT_EQ(inserted->filters.size(), 1u);
  EXPECT_EQ(inserted->filters[0].column->name, "PRB_ACT");
  // IS NULL stays outside the grammar.
  EXPECT_EQ(refusal(parseStatement("SELECT * FROM ITEMS WHERE NAME IS NULL", tables)).substr(0, 5),
            "0A000");
}

TEST(ClientHabitsTest, AHandleColumnTakesSixteenHexadecimalDigitsOnly) {
  const Catalog tables = catalog();
  // The reference points into the catalogue, so tables must stay alive as long as the lambda below
  // uses it.
  const CatalogColumn& handle = *tables.table("ITEMS")->column("USER_HNDL");
  // Folds both outcomes into one string. They cannot be confused, since an accepted handle has
  // sixteen characters and a state has five.
  const auto value = [&](const char* text) {
    const auto checked = columnValue(handle, text);
    if (const auto* refused = std::get_if<SqlError>(&checked))
      return std::string(refused->sqlstate);
    return std::get<std::string>(checked);
  };
  EXPECT_EQ(value("0100000000000401"), "0100000000000401");
  // Lower-case digits are accepted but come back in upper case, so a handle has one spelling from
  // here on.
  EXPECT_EQ(value("00ff00000000abcd"), "00FF00000000ABCD");
  EXPECT_EQ(value("0000000000000000"), "0000000000000000");
  // Length and digits are tested separately: two entries have 15 and 17 digits, while the ones
  // with G, a space or the 0x prefix are exactly 16 characters long and fail on their content
  // alone. The empty string is refused too, not read as a missing value.
  for (const char* bad : {"", "0", "xyz", "010000000000040", "01000000000004011",
                          "010000000000040G", "0100000000000 01", "0x00000000000401"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(value(bad), "22P02");
  }
  // In a statement the refusal comes before anything runs.
  EXPECT_EQ(
      refusal(parseStatement("SELECT * FROM ITEMS WHERE USER_HNDL = 'none'", tables)).substr(0, 5),
      "22P02");
  // Another text column of 16 is no handle.
  const CatalogColumn name{"NAME", ColumnType::kText, 16, true, false};
  EXPECT_TRUE(std::holds_alternative<std::string>(columnValue(name, "xyz")));
}

TEST(ClientHabitsTest, TextThatIsNotUtf8IsFoundAtItsFirstBadByte) {
  using zebhost::sqlfront::invalidUtf8At;
  struct Case {
    std::string text;
    // The offset of the byte that starts the malformed sequence, not of the place where the fault
    // shows; empty when the text is valid. In the last case the second sequence breaks off at the
    // end of the text, offset 5, but the answer is 3, where it began.
    std::optional<std::size_t> at;
  };
  // The cases sit on the edges of the encoding. F4 8F BF BF is U+10FFFF, the last code point, and
  // passes; F4 90 80 80 would be 0x110000 and fails. C0 AF and E0 80 AF both decode to 0x2F, a
  // slash that must be written as one byte, and ED A0 80 decodes to the surrogate U+D800.
  const Case cases[] = {
      {"", std::nullopt},
      {"plain ASCII", std::nullopt},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", std::nullopt},
      {"ab\xff", 2},
      {"a\x80", 1},                 // a continuation byte alone
      {"\xc3", 0},                  // cut short
      {"\xc3(", 0},                 // not continued
      {"\xc0\xaf", 0},              // overlong '/'
      {"\xe0\x80\xaf", 0},          // overlong, three bytes
      {"\xed\xa0\x80", 0},          // a surrogate
      {"\xf4\x90\x80\x80", 0},      // past U+10FFFF
      {"ok \xf0\x9f\x98", 3},       // four bytes cut short
      {"\xe2\x82\xac\xe2\x82", 3},  // a good one, then a cut one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(invalidUtf8At(c.text), c.at);
  }
  // 0xE9 announces a three-byte sequence, but a plain t follows, so the text is bad at offset 5.
  // The message is expected to show four bytes from there, which takes in the second 0xE9 and the
  // closing quote 0x27.
  const std::optional<SqlError> refused =
      zebhost::sqlfront::refuseInvalidUtf8("x = '\xe9t\xe9'", "the statement");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->sqlstate, "22021");
  EXPECT_NE(refused->message.find("0xe9 0x74 0xe9 0x27"), std::string::npos) << refused->message;
}

}  // namespace sqlfront_client_habits_test
