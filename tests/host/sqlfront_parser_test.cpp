/*
 * Checks the SQL parser on plain text against a small catalog, with no server or socket. A parse
 * gives either an error with a SQLSTATE or a statement, which is a table statement, a no-op or
 * empty. Helpers turn the columns and filters of a table statement into short strings, so that the
 * tables of cases can state them as text. The later tests cover the conversion of single column
 * values and the cutting of scripts into statements.
 */
#include "host/sqlfront/sql_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sqlfront_parser_test {

using zebhost::sqlfront::Catalog;
using zebhost::sqlfront::CatalogColumn;
using zebhost::sqlfront::CatalogTable;
using zebhost::sqlfront::ColumnType;
using zebhost::sqlfront::columnValue;
using zebhost::sqlfront::EmptyStatement;
using zebhost::sqlfront::NoOpStatement;
using zebhost::sqlfront::ParseOptions;
using zebhost::sqlfront::ParseResult;
using zebhost::sqlfront::parseStatement;
using zebhost::sqlfront::SqlError;
using zebhost::sqlfront::Statement;
using zebhost::sqlfront::StatementKind;
using zebhost::sqlfront::TableStatement;

// After name and type come the width of a text column (0 for integers) and two flags. The first
// flag is set on the columns that a filter may name: NAME lacks it and is refused below. The
// second is set only on NODE, the one column here for which LIKE is accepted. The dot in
// D7ORI.INODESTS is part of the table's name.
Catalog testCatalog() {
  Catalog catalog;
  catalog.add(CatalogTable{"SESSION",
                           {{"USER_HNDL", ColumnType::kText, 16, true, false},
                            {"PRB_ACT", ColumnType::kInteger, 0, true, false},
                            {"NAME", ColumnType::kText, 32, false, false},
                            {"STATUS", ColumnType::kInteger, 0, false, false}}});
  catalog.add(CatalogTable{"D7ORI.INODESTS", {{"NODE", ColumnType::kText, 32, true, true}}});
  return catalog;
}

// A filter as text: "COLUMN=value", "COLUMN=$n" or "COLUMN~pattern" for LIKE.
std::vector<std::string> filtersOf(const TableStatement& s) {
  std::vector<std::string> out;
  // Keeps the order of the list, which the cases compare as well. A literal "$1" would read the
  // same as parameter 1, but no case uses one.
  for (const auto& f : s.filters) {
    const std::string value =
        f.value.literal ? *f.value.literal : "$" + std::to_string(f.value.parameter);
    out.push_back(f.column->name + (f.like ? "~" : "=") + value);
  }
  return out;
}

// Gives the names in the statement's own order, so a test can tell NAME, STATUS from STATUS, NAME.
std::vector<std::string> columnsOf(const TableStatement& s) {
  std::vector<std::string> out;
  for (const auto* c : s.columns) out.push_back(c->name);
  return out;
}

// The table statement parsed (an empty one, failing the test, for anything else).
TableStatement tableStatement(const ParseResult& result) {
  const auto* statement = std::get_if<Statement>(&result);
  // Only records the failure, with the parser's message, and goes on; the caller then compares
  // against a default statement instead of ending in an exception.
  EXPECT_NE(statement, nullptr) << (statement ? "" : std::get<SqlError>(result).message);
  if (statement == nullptr || !std::holds_alternative<TableStatement>(*statement))
    return TableStatement();
  return std::get<TableStatement>(*statement);
}

TEST(SqlParserTest, TableStatementsGiveTheirKindColumnsAndFiltersInTheOrderWritten) {
  const Catalog catalog = testCatalog();
  struct Case {
    const char* text;
    StatementKind kind;
    std::vector<std::string> columns;
    std::vector<std::string> filters;
  };
  // What * stands for, in catalog order. UPDATE, INSERT and DELETE carry the full list as well,
  // though they name no columns to return.
  const std::vector<std::string> all{"USER_HNDL", "PRB_ACT", "NAME", "STATUS"};
  // The values assigned by SET or VALUES share one list with the WHERE filters and come before
  // them, so the UPDATE yields PRB_ACT=2, USER_HNDL=X and then USER_HNDL=$1. Quotes do not decide
  // the type: '5' suits an integer column and a bare 12 a text column. In ''' OR 1=1' the first
  // quote opens the literal, the next two stand for one quote and the last one closes it.
  const Case cases[] = {
      {"SELECT * FROM SESSION", StatementKind::kSelect, all, {}},
      {"select NAME, STATUS from SESSION where USER_HNDL = 'ABC' and PRB_ACT = 3;",
       StatementKind::kSelect,
       {"NAME", "STATUS"},
       {"USER_HNDL=ABC", "PRB_ACT=3"}},
      {"SELECT \"NAME\" FROM \"SESSION\" WHERE PRB_ACT = -7",
       StatementKind::kSelect,
       {"NAME"},
       {"PRB_ACT=-7"}},
      {"UPDATE SESSION SET PRB_ACT = 2, USER_HNDL = 'X' WHERE USER_HNDL = $1",
       StatementKind::kUpdate,
       all,
       {"PRB_ACT=2", "USER_HNDL=X", "USER_HNDL=$1"}},
      {"INSERT INTO SESSION (USER_HNDL, PRB_ACT) VALUES ('A', '5')",
       StatementKind::kInsert,
       all,
       {"USER_HNDL=A", "PRB_ACT=5"}},
      {"DELETE FROM SESSION WHERE USER_HNDL = 'it''s'",
       StatementKind::kDelete,
       all,
       {"USER_HNDL=it's"}},
      // Comments are blanks: what they hold is no part of the statement.
      {"SELECT * FROM SESSION WHERE USER_HNDL = 'x' -- AND PRB_ACT = 1",
       StatementKind::kSelect,
       all,
       {"USER_HNDL=x"}},
      {"SELECT /* a /* nested */ note */ * FROM SESSION WHERE USER_HNDL = '--not a comment'",
       StatementKind::kSelect,
       all,
       {"USER_HNDL=--not a comment"}},
      // Text that looks like SQL inside a literal is only a value.
      {"SELECT * FROM SESSION WHERE USER_HNDL = ''' OR 1=1'",
       StatementKind::kSelect,
       all,
       {"USER_HNDL=' OR 1=1"}},
      {"SELECT NODE FROM D7ORI.INODESTS WHERE NODE LIKE 'AB*'",
       StatementKind::kSelect,
       {"NODE"},
       {"NODE~AB*"}},
      {"SELECT * FROM SESSION WHERE USER_HNDL = 12", StatementKind::kSelect, all, {"USER_HNDL=12"}},
  };
  for (const Case& c : cases) {
    // Names the statement in a failure, as the checks below are shared by all the cases.
    SCOPED_TRACE(c.text);
    const TableStatement s = tableStatement(parseStatement(c.text, catalog));
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(columnsOf(s), c.columns);
    EXPECT_EQ(filtersOf(s), c.filters);
  }
}

TEST(SqlParserTest, ParametersTakeTheTypeOfTheirColumnAndNamedParametersAreCollected) {
  const Catalog catalog = testCatalog();
  // The parameters are written in reverse, $2 before $1, to show that the columns are filed by
  // number and not by place: index 0 belongs to $1 and so to USER_HNDL.
  const TableStatement s =
      tableStatement(parseStatement("SELECT * FROM SESSION WHERE PRB_ACT = $2 AND USER_HNDL = $1 "
                                    "AND SYSTEM.PARMA(\"TIMEOUT\", '30', 2)",
                                    catalog));
  // Must hold before the two lookups below, which would otherwise read past the end.
  ASSERT_EQ(s.parameterCount, 2);
  EXPECT_EQ(s.parameterColumns[0]->name, "USER_HNDL");
  EXPECT_EQ(s.parameterColumns[1]->name, "PRB_ACT");
  // SYSTEM.PARMA looks like a condition but is kept apart from the filters, as a name and a value.
  ASSERT_EQ(s.namedParameters.size(), 1u);
  EXPECT_EQ(s.namedParameters[0].name, "TIMEOUT");
  EXPECT_EQ(s.namedParameters[0].value, "30");
}

TEST(SqlParserTest, AgentStatementsNameTheirNodeAndNumberTheirMarkers) {
  const Catalog catalog = testCatalog();
  // This option alone admits AT(...), the ? markers and ORDER BY; a parse with default options
  // refuses them.
  const ParseOptions agent{.agentStatements = true};
  const TableStatement s = tableStatement(parseStatement(
      "SELECT NAME FROM SESSION AT(\"NODE1\") WHERE USER_HNDL = ? AND PRB_ACT = ? AND "
      "SYSTEM.PARMA(\"TIMEOUT\", \"60\", 2)",
      catalog, agent));
  EXPECT_EQ(s.node, "NODE1");
  // Markers have no number of their own and are counted from the left, so the first ? becomes $1
  // and the second $2, just as if a client had written them.
  EXPECT_EQ(filtersOf(s), (std::vector<std::string>{"USER_HNDL=$1", "PRB_ACT=$2"}));
  EXPECT_EQ(s.parameterCount, 2);
  // A client may write neither.
  for (const char* text :
       {"SELECT NAME FROM SESSION AT(\"NODE1\")", "SELECT * FROM SESSION WHERE USER_HNDL = ?"}) {
    SCOPED_TRACE(text);
    // The same constructs parsed without the agent option must end in an error.
    EXPECT_TRUE(std::holds_alternative<SqlError>(parseStatement(text, catalog)));
  }
}

TEST(SqlParserTest, AgentStatementsMaySortByAnyColumnClientsMayNot) {
  const Catalog catalog = testCatalog();
  const ParseOptions agent{.agentStatements = true};
  // STATUS and NAME are not index columns, and STATUS is not even selected: sorting is bound by
  // neither rule. The blank at the end of the text must do no harm.
  const TableStatement s = tableStatement(parseStatement(
      "SELECT NAME FROM SESSION WHERE USER_HNDL = ? ORDER BY STATUS, NAME ", catalog, agent));
  std::vector<std::string> order;
  for (const auto* c : s.orderBy) order.push_back(c->name);
  EXPECT_EQ(order, (std::vector<std::string>{"STATUS", "NAME"}));
  struct Case {
    const char* text;
    bool agentMode;
    const char* state;
  };
  // The first case is valid but for the missing agent option. The others show that the option
  // opens no more than a list of known columns: an unknown name gives 42703, a trailing comma is a
  // syntax error, and ORDER without BY or a LIMIT stays unsupported.
  for (const Case& c : {Case{"SELECT NAME FROM SESSION ORDER BY NAME", false, "0A000"},
                        Case{"SELECT NAME FROM SESSION ORDER BY NOSUCH", true, "42703"},
                        Case{"SELECT NAME FROM SESSION ORDER BY NAME,", true, "42601"},
                        Case{"SELECT NAME FROM SESSION ORDER NAME", true, "0A000"},
                        Case{"SELECT NAME FROM SESSION ORDER BY NAME LIMIT 1", true, "0A000"}}) {
    SCOPED_TRACE(c.text);
    const ParseResult result = parseStatement(c.text, catalog, ParseOptions{.agentStatements = c.agentMode});
    ASSERT_TRUE(std::holds_alternative<SqlError>(result));
    EXPECT_EQ(std::get<SqlError>(result).sqlstate, c.state);
  }
}

TEST(SqlParserTest, DriverStatementsAreAcceptedAndDoNothing) {
  const Catalog catalog = testCatalog();
  struct Case {
    const char* text;
    const char* tag;
    bool rollback;
  };
  // The tag is in capitals however the statement was written, and it drops what follows, such as
  // the isolation level; only DISCARD ALL keeps its second word. Of these, ROLLBACK alone sets the
  // rollback flag.
  const Case cases[] = {
      {"BEGIN", "BEGIN", false},
      {"begin isolation level read committed", "BEGIN", false},
      {"COMMIT;", "COMMIT", false},
      {"ROLLBACK", "ROLLBACK", true},
      {"SET DateStyle = 'ISO'", "SET", false},
      {"SHOW search_path", "SHOW", false},
      {"DISCARD ALL", "DISCARD ALL", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParseResult result = parseStatement(c.text, catalog);
    ASSERT_TRUE(std::holds_alternative<Statement>(result)) << std::get<SqlError>(result).message;
    const auto* noOp = std::get_if<NoOpStatement>(&std::get<Statement>(result));
    ASSERT_NE(noOp, nullptr);
    EXPECT_EQ(noOp->tag, c.tag);
    EXPECT_EQ(noOp->rollback, c.rollback);
  }
  // Text with nothing but blanks, semicolons and comments is a statement of its own kind and not
  // an error.
  for (const char* text : {"", "  ; ;", "-- only a comment", "/* and */ ;"}) {
    SCOPED_TRACE(text);
    const ParseResult result = parseStatement(text, catalog);
    ASSERT_TRUE(std::holds_alternative<Statement>(result));
    EXPECT_TRUE(std::holds_alternative<EmptyStatement>(std::get<Statement>(result)));
  }
}

TEST(SqlParserTest, WhatTheGrammarDoesNotHoldIsRefusedWithItsState) {
  const Catalog catalog = testCatalog();
  // The message is matched only by a fragment, so its wording can change as long as it still names
  // the cause.
  struct Case {
    const char* text;
    const char* state;
    const char* says;
  };
  // A few pairs show where the states divide. DROP on its own is a syntax error, but behind a
  // semicolon the text is refused as more than one statement. Keywords may be in any case while
  // names may not, so "session" is an unknown table. The 17 characters for USER_HNDL are one over
  // its width of 16. 4294967296 is 2 to the 32nd, which would become 0 if it were cut to 32 bits,
  // so it has to be refused.
  const Case cases[] = {
      {"SELECT * FROM SESSION WHERE USER_HNDL = 'x", "42601", "unterminated quoted string"},
      {"SELECT * FROM \"SESSION", "42601", "unterminated quoted identifier"},
      {"SELECT * FROM SESSION /* never closed", "42601", "unterminated /* comment"},
      {"DROP TABLE SESSION", "42601", "DROP"},
      {"SELECT * FROM SESSION WHERE", "42601", "end of statement"},
      {"SELECT * FROM SESSION WHERE USER_HNDL = $0", "42601", "$0"},
      {"SELECT * FROM SESSION WHERE PRB_ACT = 1.5", "42601", "whole numbers"},
      {"INSERT INTO SESSION (USER_HNDL) VALUES ('a', 'b')", "42601", "more values"},
      {"INSERT INTO SESSION (USER_HNDL, PRB_ACT) VALUES ('a')", "42601", "more columns"},
      {"SELECT * FROM SESSION; DELETE FROM SESSION", "0A000", "one statement"},
      {"SELECT * FROM SESSION WHERE USER_HNDL = ''; DROP TABLE SESSION; --'", "0A000",
       "one statement"},
      {"BEGIN; DELETE FROM SESSION", "0A000", "one statement"},
      {"SELECT * FROM SESSION WHERE USER_HNDL = 'a' OR 1=1", "0A000", "OR"},
      {"SELECT * FROM SESSION WHERE PRB_ACT IN (1, 2)", "0A000", "IN"},
      {"SELECT * FROM SESSION WHERE PRB_ACT > 1", "0A000", "only ="},
      {"SELECT * FROM SESSION WHERE PRB_ACT <> 1", "0A000", "only ="},
      {"SELECT * FROM SESSION WHERE PRB_ACT >= 1", "0A000", "only ="},
      {"SELECT * FROM SESSION WHERE PRB_ACT BETWEEN 1 AND 2", "0A000", "ranges"},
      {"SELECT * FROM SESSION, D7ORI.INODESTS", "0A000", "joins"},
      {"SELECT * FROM SESSION JOIN D7ORI.INODESTS ON 1 = 1", "0A000", "joins"},
      {"SELECT * FROM (SELECT * FROM SESSION)", "0A000", "subqueries"},
      {"SELECT * FROM SESSION WHERE USER_HNDL = (SELECT NAME FROM SESSION)", "0A000", "subqueries"},
      {"SELECT * FROM SESSION WHERE (USER_HNDL = 'a')", "0A000", "parenthesised"},
      {"SELECT * FROM SESSION WHERE USER_HNDL = lower('A')", "0A000", "lower"},
      {"SELECT count(NAME) FROM SESSION", "0A000", "count"},
      {"SELECT * FROM SESSION WHERE USER_HNDL = E'\\x41'", "0A000", "E'...'"},
      {"SELECT * FROM SESSION WHERE USER_HNDL = $$x$$", "0A000", "dollar"},
      {"SELECT * FROM SESSION ORDER BY NAME", "0A000", "ORDER BY"},
      {"SELECT * FROM SESSION WHERE PRB_ACT = 1 LIMIT 1", "0A000", "LIMIT"},
      {"SELECT * FROM SESSION WHERE NAME = 'x'", "0A000", "not an index column"},
      {"UPDATE SESSION SET NAME = 'x'", "0A000", "not an index column"},
      {"SELECT * FROM SESSION WHERE USER_HNDL LIKE 'a*'", "0A000", "LIKE"},
      {"SELECT * FROM SESSION WHERE SESSION.USER_HNDL = 'a'", "0A000", "qualified"},
      {"SELECT * FROM SESSION WHERE USER_HNDL = NAME", "0A000", "a value is"},
      {"SELECT * FROM pg_catalog.pg_class", "0A000", "docs/tables.md"},
      {"SELECT c.oid, n.nspname FROM pg_class c LEFT JOIN pg_namespace n ON n.oid = c.relnamespace",
       "0A000", "docs/tables.md"},
      {"SELECT * FROM NOSUCH", "42P01", "\"NOSUCH\""},
      {"SELECT * FROM session", "42P01", "\"session\""},
      {"SELECT BOGUS FROM SESSION", "42703", "\"BOGUS\""},
      {"SELECT * FROM SESSION WHERE BOGUS = 1", "42703", "\"BOGUS\""},
      {"SELECT * FROM SESSION WHERE USER_HNDL = '12345678901234567'", "22001", "at most 16"},
      {"SELECT * FROM SESSION WHERE PRB_ACT = 'abc'", "22P02", "PRB_ACT"},
      {"SELECT * FROM SESSION WHERE PRB_ACT = 4294967296", "22003", "out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParseResult result = parseStatement(c.text, catalog);
    ASSERT_TRUE(std::holds_alternative<SqlError>(result));
    const SqlError& e = std::get<SqlError>(result);
    // The message is printed on a mismatch, since many cases share a state and the text tells
    // which rule answered.
    EXPECT_EQ(e.sqlstate, c.state) << e.message;
    EXPECT_NE(e.message.find(c.says), std::string::npos) << e.message;
  }
}

TEST(SqlParserTest, ColumnValuesEndAtTheirFirstNulAndAreNeverCut) {
  // A width of 4 keeps the cases at the limit short: "abcd" just fits and "abcde" is one too long.
  const CatalogColumn text{"USER_HNDL", ColumnType::kText, 4, true, false};
  const CatalogColumn number{"PRB_ACT", ColumnType::kInteger, 0, true, false};
  // Exactly one of the last two fields is set: the value expected back, or the state of the
  // refusal.
  struct Case {
    const CatalogColumn* column;
    std::string in;
    const char* out;  // null: refused with `state`
    const char* state;
  };
  // The NUL is applied before the other checks: the nine bytes of the first case exceed the width,
  // but the two before the NUL fit, and "12" before a NUL is a number where "12x" is not. The
  // integers are tried at the lowest 32-bit value and one past the highest. Twenty digits exceed
  // 64 bits too and must still count as out of range, not as malformed.
  const Case cases[] = {
      {&text, std::string("ab\0cdefgh", 9), "ab", nullptr},
      {&text, "abcd", "abcd", nullptr},
      {&text, "abcde", nullptr, "22001"},
      {&number, "-2147483648", "-2147483648", nullptr},
      {&number, "2147483648", nullptr, "22003"},
      {&number, "99999999999999999999", nullptr, "22003"},
      {&number, "", nullptr, "22P02"},
      {&number, "12x", nullptr, "22P02"},
      {&number, std::string("12\0x", 4), "12", nullptr},
  };
  // The inputs are std::string with explicit lengths where they hold a NUL, so that the bytes
  // behind it reach the function.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto value = columnValue(*c.column, c.in);
    if (c.out != nullptr) {
      ASSERT_TRUE(std::holds_alternative<std::string>(value)) << std::get<SqlError>(value).message;
      EXPECT_EQ(std::get<std::string>(value), c.out);
    } else {
      ASSERT_TRUE(std::holds_alternative<SqlError>(value));
      EXPECT_EQ(std::get<SqlError>(value).sqlstate, c.state);
    }
  }
}

// Shows which semicolons cut a script and which pieces are kept. A piece keeps its blanks and line
// breaks but loses its semicolon, and one with only blanks or closed comments is dropped.
TEST(SqlParserTest, AScriptIsCutAtTheSemicolonsOutsideQuotesAndComments) {
  using zebhost::sqlfront::splitStatements;
  struct Case {
    std::string script;
    std::vector<std::string> statements;
  };
  // In the second script the semicolons in the literal, the quoted name and the line comment do
  // not cut; the first one that does follows the newline. The nested comment after it needs both
  // of its ends before a semicolon counts again, and what remains is empty. An unclosed quote or
  // comment runs to the end of the script and is kept as a last piece, so that parsing it can
  // report the error.
  const Case cases[] = {
      {"BEGIN; SELECT * FROM SESSION;\n COMMIT", {"BEGIN", " SELECT * FROM SESSION", "\n COMMIT"}},
      {"SELECT 'a;b', \"c;d\" FROM T -- e;f\n; /* g; /* h; */ i; */ ;;  ",
       {"SELECT 'a;b', \"c;d\" FROM T -- e;f\n"}},
      {"SELECT 'it''s; here'", {"SELECT 'it''s; here'"}},
      {"SELECT 1; SELECT 'open; quote", {"SELECT 1", " SELECT 'open; quote"}},
      {"SELECT 1; /* open; comment", {"SELECT 1", " /* open; comment"}},
      {" ; -- nothing\n ;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(splitStatements(c.script), c.statements);
  }
}

}  // namespace sqlfront_parser_test
