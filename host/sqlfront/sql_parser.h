#pragma once
// The grammar of the SQL front: one statement per query, parsed against the table
// catalogue before anything reaches a table. A table statement names one table; its
// WHERE equalities (and an UPDATE's SET items, an INSERT's column values) become the
// request's index filters in the order written, SYSTEM.PARMA terms its named parameters,
// and the verb only its statement kind. Whatever the grammar does not hold (joins,
// subqueries, OR, IN, ranges, other functions, E'' strings, ORDER BY, LIMIT, a second
// statement) is refused with an error, so nothing a client writes reaches a table other
// than as a value. The transaction and session statements drivers send are accepted and
// do nothing. Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/sqlfront/catalog.h"
#include "host/sqlfront/sql_state.h"
#include "host/sqlfront/table_probe.h"

namespace zebhost::sqlfront {


// A filter's value: a literal, or a parameter bound later ($n from a client, ? from the
// agent path, numbered from 1 in the order written). A NULL value (the literal, or a
// parameter bound to null) gives the table no value for its column, as if the column
// were not named.
struct FilterValue {
  std::optional<std::string> literal;  // as the table receives it (integers in decimal)
  int parameter = 0;                   // 1-based when the value is a parameter
};

struct IndexFilter {
  const CatalogColumn* column = nullptr;
  FilterValue value;
  bool like = false;  // `LIKE 'pattern'` (or a marker's pattern), where '*' stands for any run
};

// SYSTEM.PARMA("NAME", 'value', length): the named request parameter NAME.
struct NamedParameter {
  std::string name;
  std::string value;
};

struct TableStatement {
  StatementKind kind = StatementKind::kSelect;
  const CatalogTable* table = nullptr;
  // The columns returned, in output order: those listed by a SELECT, else every column.
  std::vector<const CatalogColumn*> columns;
  std::vector<IndexFilter> filters;
  std::vector<NamedParameter> namedParameters;
  std::string node;  // AT("node") of an agent statement; empty otherwise
  int parameterCount = 0;
  // The column each parameter is compared with (index 0 is parameter 1): its declared
  // type is the parameter's.
  std::vector<const CatalogColumn*> parameterColumns;
  // ORDER BY of an agent statement (the node-status scans), in the order written.
  std::vector<const CatalogColumn*> orderBy;
};

// Accepted and doing nothing; the tag is the command tag the client gets.
struct NoOpStatement {
  std::string tag;
  bool rollback = false;  // the client is told that nothing was rolled back
};

// A query of only blanks, comments and semicolons.
struct EmptyStatement {};

// What a client's pool or driver asks to see that the server is there (`SELECT 1`,
// `SELECT version()`, `SHOW server_version`): answered by the front with one row, no
// table involved.
struct ConstantStatement {
  std::vector<CatalogColumn> columns;  // name and type of each value
  std::vector<std::string> row;
  std::string tag;  // the command tag
};

// A named cursor: DECLARE name CURSOR FOR <select>, FETCH [FORWARD] n|ALL [FROM] name,
// CLOSE name|ALL. The cursor keeps its table's request open between FETCHes.
struct CursorStatement {
  enum class Kind { kDeclare, kFetch, kClose };
  Kind kind = Kind::kDeclare;
  std::string name;                   // empty with `all` for CLOSE ALL
  bool all = false;                   // FETCH ALL, CLOSE ALL
  std::int64_t count = 1;             // FETCH's row count
  bool hold = false;                  // WITH HOLD: the cursor outlives its transaction
  std::vector<TableStatement> query;  // DECLARE's statement (one)
};

using Statement =
    std::variant<TableStatement, NoOpStatement, EmptyStatement, ConstantStatement, CursorStatement>;
using ParseResult = std::variant<Statement, SqlError>;

struct ParseOptions {
  // The configuration's own statements to its agents: `?` markers, AT("node") and
  // ORDER BY.
  bool agentStatements = false;
};

ParseResult parseStatement(std::string_view text, const Catalog& catalog,
                           const ParseOptions& options = {});

// A script cut into its statements at the semicolons outside quotes and comments (a
// client sends one statement per query); blank statements are left out. An unterminated
// quote or comment runs to the end of the script, for the server to refuse.
std::vector<std::string> splitStatements(std::string_view script);

// The value as the column's table receives it: a text ends at its first NUL and may not
// be longer than the column (22001); an integer column takes a decimal 32-bit number
// (22P02 otherwise, 22003 out of range); a handle column takes 16 hexadecimal digits
// (22P02 otherwise), given in upper case. Used for literals and for bound parameters.
std::variant<std::string, SqlError> columnValue(const CatalogColumn& column, std::string_view text);

}  // namespace zebhost::sqlfront
