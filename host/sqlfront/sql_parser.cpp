/*
 * Turns one SQL text into a statement checked against a catalogue, or into an SqlError that
 * carries an SQLSTATE and a message. The text is first cut into a token list closed by an end
 * token; a recursive descent parser then walks that list with one shared position, and the first
 * error ends the parse. The table clause has to be read before a column can be looked up, because
 * columns are found through the statement's table. Literal values pass through one check that also
 * brings them to a standard form, while parameters are just numbered and tied to a column.
 * Splitting a script uses the same blank and quote readers as the tokens, so both agree on which
 * semicolons lie inside strings or comments.
 */
#include "host/sqlfront/sql_parser.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>

#include "host/sqlfront/server_identity.h"

namespace zebhost::sqlfront {

namespace {

// ---- tokens ----

enum class TokenKind { kWord, kQuoted, kString, kInteger, kParameter, kMarker, kSymbol, kEnd };

// The text is empty for a marker and for the end token; a parameter keeps its digits without the
// dollar sign. The offset counts bytes from the start of the parsed text, and a cursor's query is
// cut out by it.
struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string text;  // words as written, quoted names and strings unescaped
  std::size_t at = 0;
};

SqlError error(std::string_view state, std::string message) {
  return SqlError{state, std::move(message)};
}

// The cast to unsigned char is needed here and in the tests below: the character functions are
// undefined for a negative char, which a byte above 127 can be.
bool isWordStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}
bool isWordPart(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The sizes are compared first, so the loop can index both views with one counter.
bool sameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Reads a quoted run starting at the opening quote; a doubled quote stands for one.
std::variant<std::string, SqlError> quoted(std::string_view text, std::size_t& i, char quote) {
  // The position comes in on the opening quote and leaves one past the closing one; on failure it
  // stands at the end of the text. For 'it''s' the result is it's and the position moves by 7.
  std::string out;
  for (++i; i < text.size(); ++i) {
    if (text[i] != quote) {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == quote) {
      out += quote;
      ++i;
    } else {
      ++i;
      return out;
    }
  }
  return error(sqlstate::kSyntaxError,
               quote == '\'' ? "unterminated quoted string" : "unterminated quoted identifier");
}

// Comments are blanks, as in standard SQL; block comments nest.
std::optional<SqlError> skipBlanks(std::string_view text, std::size_t& i) {
  // On success the position is at the first character that is neither blank nor comment, or at the
  // end of the text. A line comment stops before its newline, which the next turn takes as a
  // blank.
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      int depth = 0;
      do {
        // A mark takes two characters, so with fewer than two left the comment can no longer be
        // closed. The test also guards the reads of the next character below.
        if (i + 1 >= text.size()) return error(sqlstate::kSyntaxError, "unterminated /* comment");
        if (text[i] == '/' && text[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (text[i] == '*' && text[i + 1] == '/') {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      } while (depth > 0);
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// On success the list holds at least the end token, which the parser's lookahead relies on.
// Nothing is checked against the grammar here, and numbers stay digit texts whose range is tested
// later.
std::variant<std::vector<Token>, SqlError> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  for (;;) {
    if (auto blankError = skipBlanks(text, i)) return *blankError;
    if (i >= text.size()) break;
    Token token;
    token.at = i;
    const char c = text[i];
    if (isWordStart(c)) {
      const std::size_t start = i;
      while (i < text.size() && isWordPart(text[i])) ++i;
      // The test does not ask which word it is, so a keyword needs a blank before a string: LIKE
      // 'a' is read, LIKE'a' is refused here.
      if (i < text.size() && text[i] == '\'') {
        // E'', B'', X'', U&'' and the like: escapes would give a value another meaning.
        return error(sqlstate::kFeatureNotSupported,
                     "prefixed string constants (such as E'...') are not supported");
      }
      token.kind = TokenKind::kWord;
      token.text = std::string(text.substr(start, i - start));
    } else if (c == '"' || c == '\'') {
      auto read = quoted(text, i, c);
      if (auto* failed = std::get_if<SqlError>(&read)) return *failed;
      token.kind = c == '"' ? TokenKind::kQuoted : TokenKind::kString;
      token.text = std::get<std::string>(std::move(read));
    } else if (isDigit(c)) {
      const std::size_t start = i;
      while (i < text.size() && isDigit(text[i])) ++i;
      // The message shows the digits and the character that broke them: 1.5 is reported as "1."
      // and 12ab as "12a". A minus sign is a symbol of its own and is joined to its number by the
      // parser.
      if (i < text.size() && (isWordPart(text[i]) || text[i] == '.')) {
        return error(sqlstate::kSyntaxError, "only whole numbers are accepted, at \"" +
                                                 std::string(text.substr(start, i + 1 - start)) +
                                                 "\"");
      }
      token.kind = TokenKind::kInteger;
      token.text = std::string(text.substr(start, i - start));
    } else if (c == '$') {
      // The start is set past the dollar sign, so $12 is kept as 12. If no digit follows, the
      // position has not moved from the start, and that is what the next test detects.
      const std::size_t start = ++i;
      while (i < text.size() && isDigit(text[i])) ++i;
      if (i == start)
        return error(sqlstate::kFeatureNotSupported, "dollar-quoted strings are not supported");
      token.kind = TokenKind::kParameter;
      token.text = std::string(text.substr(start, i - start));
    } else if (c == '?') {
      token.kind = TokenKind::kMarker;
      ++i;
    } else if (std::strchr("(),.;=*<>!-+|:[]", c) != nullptr && c != '\0') {
      // strchr also finds the NUL that ends its set, so the separate test sends a NUL byte in the
      // text to the error below. Each symbol is one character: <> arrives as two tokens, and the
      // parser's comparison tests count on that.
      token.kind = TokenKind::kSymbol;
      token.text = std::string(1, c);
      ++i;
    } else {
      return error(sqlstate::kSyntaxError, "unexpected character at offset " + std::to_string(i));
    }
    tokens.push_back(std::move(token));
  }
  // The end token has the text's size as its offset and empty text. It lets the parser look ahead
  // without testing for the end of the list.
  Token end;
  end.at = text.size();
  tokens.push_back(end);
  return tokens;
}

// The test sees one word or quoted name at a time. In pg_catalog.pg_class the two parts come
// separately, and either one is enough.
bool namesSystemCatalogue(std::string_view word) {
  return sameWord(word, "pg_catalog") || sameWord(word, "information_schema") ||
         word.starts_with("pg_");
}

// The same test on a text the tokens do not cover (psql's catalogue queries use operators
// and strings the grammar never reads): the words and quoted names outside strings and
// comments.
bool mentionsSystemCatalogue(std::string_view text) {
  // Runs after the tokens have failed, so it steps over characters it does not know instead of
  // stopping. If a string or comment is unterminated the answer is false, and the caller then
  // reports the original token error.
  std::size_t i = 0;
  while (i < text.size()) {
    if (skipBlanks(text, i)) return false;
    if (i >= text.size()) break;
    const char c = text[i];
    if (c == '\'') {
      if (std::holds_alternative<SqlError>(quoted(text, i, c))) return false;
    } else if (c == '"') {
      auto name = quoted(text, i, c);
      if (auto* read = std::get_if<std::string>(&name);
          read != nullptr && namesSystemCatalogue(*read))
        return true;
      if (std::holds_alternative<SqlError>(name)) return false;
    } else if (isWordStart(c)) {
      const std::size_t start = i;
      while (i < text.size() && isWordPart(text[i])) ++i;
      if (namesSystemCatalogue(text.substr(start, i - start))) return true;
    } else {
      ++i;
    }
  }
  return false;
}

SqlError catalogueRefused() {
  return error(sqlstate::kFeatureNotSupported,
               "the system catalogue cannot be read here (psql's \\d and \\l read it): "
               "docs/tables.md lists the tables and their columns");
}

// Words that start a clause the grammar refuses, and why.
const char* refusedClause(const Token& t) {
  static const struct {
    const char* word;
    const char* why;
  } kRefused[] = {
      {"OR", "OR is not supported: one request takes equalities joined by AND"},
      {"IN", "IN is not supported: one request takes one value per column"},
      {"BETWEEN", "ranges are not supported: filters are equalities"},
      {"NOT", "NOT is not supported: filters are equalities"},
      {"IS", "IS is not supported: filters are equalities"},
      {"JOIN", "joins are not supported: a statement names one table"},
      {"INNER", "joins are not supported: a statement names one table"},
      {"LEFT", "joins are not supported: a statement names one table"},
      {"RIGHT", "joins are not supported: a statement names one table"},
      {"FULL", "joins are not supported: a statement names one table"},
      {"CROSS", "joins are not supported: a statement names one table"},
      {"NATURAL", "joins are not supported: a statement names one table"},
      {"ORDER", "ORDER BY is not supported: rows come in the table's order"},
      {"GROUP", "GROUP BY is not supported"},
      {"HAVING", "HAVING is not supported"},
      {"LIMIT", "LIMIT is not supported: use the row limit of the extended protocol"},
      {"OFFSET", "OFFSET is not supported"},
      {"FETCH", "FETCH is not supported"},
      {"UNION", "set operations are not supported"},
      {"EXCEPT", "set operations are not supported"},
      {"INTERSECT", "set operations are not supported"},
      {"DISTINCT", "DISTINCT is not supported"},
      {"RETURNING", "RETURNING is not needed: every statement returns the table's rows"},
  };
  // Quoted names pass, so "LIMIT" in double quotes can still name a column where the bare word is
  // refused.
  if (t.kind != TokenKind::kWord) return nullptr;
  for (const auto& r : kRefused) {
    if (sameWord(t.text, r.word)) return r.why;
  }
  return nullptr;
}

// ---- the parser ----

class Parser {
 public:
  // The parser copies neither the tokens nor the catalogue nor the options, and the text is a
  // view, so all four must outlive it. Statements in turn hold pointers to catalogue columns, so
  // the catalogue's tables must stay in place as long as a statement is used.
  Parser(std::string_view text, const std::vector<Token>& tokens, const Catalog& catalog,
         const ParseOptions& options)
      : text_(text), tokens_(tokens), catalog_(catalog), options_(options) {}

  ParseResult statement() {
    // A text of semicolons alone counts as empty, like one of blanks and comments. Anything after
    // leading semicolons is refused as a second statement.
    if (peek().kind == TokenKind::kEnd || isSymbol(peek(), ";")) {
      while (isSymbol(peek(), ";")) ++pos_;
      if (peek().kind != TokenKind::kEnd) return severalStatements();
      return Statement{EmptyStatement{}};
    }
    // This must come before the catalogue test below, which would refuse SELECT
    // pg_catalog.version() for its first name.
    if (std::optional<ParseResult> answered = constant()) return *answered;
    // The whole statement is searched before its verb is looked at, so a catalogue name gets the
    // same answer wherever it stands. Strings are left out: a value such as 'pg_x' passes.
    for (const Token& t : tokens_) {
      if ((t.kind == TokenKind::kWord || t.kind == TokenKind::kQuoted) &&
          namesSystemCatalogue(t.text))
        return catalogueRefused();
    }
    const Token& verb = next();
    if (verb.kind != TokenKind::kWord) return syntaxError(verb);
    // With agent statements these three verbs are not recognised and fall through to the syntax
    // error at the end.
    if (!options_.agentStatements) {
      if (sameWord(verb.text, "DECLARE")) return declare();
      if (sameWord(verb.text, "FETCH")) return fetch();
      if (sameWord(verb.text, "CLOSE")) return closeCursor();
    }
    if (sameWord(verb.text, "SELECT")) return finish(select());
    if (sameWord(verb.text, "INSERT")) return finish(insert());
    if (sameWord(verb.text, "UPDATE")) return finish(update());
    if (sameWord(verb.text, "DELETE")) return finish(remove());
    // A SHOW of a known server parameter was answered by constant() already; what arrives here is
    // the rest. The tag is the verb in capitals, so begin answers BEGIN.
    if (sameWord(verb.text, "BEGIN") || sameWord(verb.text, "COMMIT") ||
        sameWord(verb.text, "SET") || sameWord(verb.text, "SHOW")) {
      return noOp(upper(verb.text), false);
    }
    if (sameWord(verb.text, "ROLLBACK")) return noOp("ROLLBACK", true);
    if (sameWord(verb.text, "DISCARD")) {
      if (!isWord(peek(), "ALL"))
        return error(sqlstate::kFeatureNotSupported, "only DISCARD ALL is accepted");
      ++pos_;
      return noOp("DISCARD ALL", false);
    }
    return error(sqlstate::kSyntaxError, "syntax error at or near \"" + verb.text +
                                             "\": statements are SELECT, "
                                             "INSERT, UPDATE or DELETE on one table");
  }

 private:
  using Result = std::variant<TableStatement, SqlError>;

  // ---- what the front answers itself ----

  // `SELECT <whole number> [AS name]`, `SELECT [pg_catalog.]version()` and `SHOW` of a
  // parameter the start told the client; nullopt for anything else.
  std::optional<ParseResult> constant() {
    // The tests below look ahead with peek and leave the position alone, so a nullopt hands the
    // untouched statement to the normal path. Only this helper moves the position, to just past
    // the constant, and finishStatement then refuses anything but semicolons after it.
    const auto one = [this](std::size_t at, CatalogColumn column, std::string value,
                            std::string tag) -> std::optional<ParseResult> {
      pos_ = at;
      ConstantStatement answer;
      answer.columns.push_back(std::move(column));
      answer.row.push_back(std::move(value));
      answer.tag = std::move(tag);
      return finishStatement(Statement{std::move(answer)});
    };
    if (isWord(peek(), "SHOW")) {
      const Token& name = peek(1);
      if (name.kind != TokenKind::kWord) return std::nullopt;
      for (const auto& [parameter, value] : kServerParameters) {
        if (sameWord(name.text, parameter))
          return one(2, {std::string(parameter), ColumnType::kText}, std::string(value), "SHOW");
      }
      if (sameWord(name.text, "server_version_num"))
        return one(2, {"server_version_num", ColumnType::kText}, std::string(kServerVersionNumber),
                   "SHOW");
      return std::nullopt;
    }
    if (!isWord(peek(), "SELECT")) return std::nullopt;
    std::size_t at = 1;
    // In SELECT pg_catalog.version() the index goes from 1 to 3, the version test looks at tokens
    // 3, 4 and 5, and the parse resumes at token 6.
    if (isWord(peek(at), "pg_catalog") && isSymbol(peek(at + 1), ".")) at += 2;
    if (isWord(peek(at), "version") && isSymbol(peek(at + 1), "(") && isSymbol(peek(at + 2), ")"))
      return one(at + 3, {"version", ColumnType::kText}, std::string(kVersionText), "SELECT 1");
    // An index other than 1 means the pg_catalog prefix was there without version(). Returning
    // nullopt leaves the refusal to the catalogue test in statement().
    if (at != 1) return std::nullopt;
    std::string number;
    if (isSymbol(peek(at), "-")) {
      number = "-";
      ++at;
    }
    if (peek(at).kind != TokenKind::kInteger) return std::nullopt;
    number += peek(at).text;
    ++at;
    // The number takes the same check as a value for an integer column: 007 is answered as 7, and
    // 3000000000 is an error because it does not fit in 4 bytes.
    CatalogColumn column{"?column?", ColumnType::kInteger};
    auto checked = columnValue(column, number);
    if (auto* failed = std::get_if<SqlError>(&checked)) return ParseResult{*failed};
    if (isWord(peek(at), "AS") && isName(peek(at + 1))) {
      column.name = peek(at + 1).text;
      at += 2;
    }
    return one(at, std::move(column), std::get<std::string>(std::move(checked)), "SELECT 1");
  }

  // ---- cursors ----

  // A cursor's name: an unquoted one in lower case, as the clients' own server folds it.
  std::optional<std::string> cursorName() {
    // The token is consumed even when it is no name, so callers keep a reference to it beforehand
    // for their error message. Unquoted Foo becomes foo, while "Foo" keeps its capital, so the two
    // name different cursors.
    const Token& t = next();
    if (t.kind == TokenKind::kQuoted) return t.text;
    if (t.kind != TokenKind::kWord) return std::nullopt;
    std::string name = t.text;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }

  // DECLARE name [ASENSITIVE | INSENSITIVE] [NO SCROLL] CURSOR [WITH[OUT] HOLD] FOR <select>
  ParseResult declare() {
    CursorStatement c;
    c.kind = CursorStatement::Kind::kDeclare;
    const Token& named = peek();
    std::optional<std::string> name = cursorName();
    if (!name) return syntaxError(named);
    c.name = std::move(*name);
    // The options are taken in whatever order they come and may be repeated; the first word that
    // is none of them ends the loop and has to be CURSOR.
    for (;;) {
      if (isWord(peek(), "ASENSITIVE") || isWord(peek(), "INSENSITIVE")) {
        ++pos_;
      } else if (isWord(peek(), "NO") && isWord(peek(1), "SCROLL")) {
        pos_ += 2;
      } else if (isWord(peek(), "SCROLL")) {
        return error(sqlstate::kFeatureNotSupported,
                     "cursors move forward only: SCROLL is not supported");
      } else if (isWord(peek(), "BINARY")) {
        return error(sqlstate::kFeatureNotSupported, "values travel in text format only");
      } else {
        break;
      }
    }
    if (!isWord(peek(), "CURSOR")) return syntaxError(peek());
    ++pos_;
    // Both words are tested before either is consumed, so a WITH without HOLD is still the current
    // token when FOR is expected and is named in the syntax error.
    if ((isWord(peek(), "WITH") || isWord(peek(), "WITHOUT")) && isWord(peek(1), "HOLD")) {
      c.hold = isWord(peek(), "WITH");
      pos_ += 2;
    }
    if (!isWord(peek(), "FOR")) return syntaxError(peek());
    ++pos_;
    // Only a SELECT follows, so the statement is parsed once more and never deeper.
    if (!isWord(peek(), "SELECT"))
      return error(sqlstate::kFeatureNotSupported, "a cursor reads a SELECT from a table");
    // The query is parsed from its own offset in the text, 21 in DECLARE c CURSOR FOR SELECT, with
    // new tokens and a new marker count. That parse also checks what follows the SELECT, so this
    // method returns without finishStatement.
    ParseResult query = parseStatement(text_.substr(peek().at), catalog_, options_);
    if (auto* failed = std::get_if<SqlError>(&query)) return *failed;
    // A constant such as SELECT 1 parses well but is no table statement, so the pointer is null
    // and the cursor is refused.
    auto* table = std::get_if<TableStatement>(&std::get<Statement>(query));
    if (table == nullptr || table->kind != StatementKind::kSelect)
      return error(sqlstate::kFeatureNotSupported, "a cursor reads a SELECT from a table");
    c.query.push_back(std::move(*table));
    return Statement{std::move(c)};
  }

  // FETCH [NEXT | FORWARD [n | ALL] | n | ALL] [FROM | IN] name
  ParseResult fetch() {
    CursorStatement c;
    c.kind = CursorStatement::Kind::kFetch;
    // These words are tested before a name is read, so FETCH FIRST is refused even if a cursor has
    // that name; in double quotes it is taken as a name.
    static const char* const kBackwards[] = {"PRIOR",    "FIRST",    "LAST",
                                             "ABSOLUTE", "RELATIVE", "BACKWARD"};
    for (const char* word : kBackwards) {
      if (isWord(peek(), word))
        return error(sqlstate::kFeatureNotSupported,
                     "cursors move forward only: FETCH NEXT, FORWARD n or ALL");
    }
    // NEXT takes no count, so the count branch is skipped after it. FORWARD may stand alone, and
    // then, as with NEXT, the statement's count keeps its initial value.
    bool counted = false;
    if (isWord(peek(), "NEXT")) {
      ++pos_;
      counted = true;
    } else if (isWord(peek(), "FORWARD")) {
      ++pos_;
    }
    if (!counted) {
      if (isWord(peek(), "ALL")) {
        ++pos_;
        c.all = true;
      } else if (isSymbol(peek(), "-")) {
        return error(sqlstate::kFeatureNotSupported,
                     "cursors move forward only: FETCH NEXT, FORWARD n or ALL");
      } else if (peek().kind == TokenKind::kInteger) {
        const std::string& digits = next().text;
        std::int64_t n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // The range test has to come first: from_chars leaves n at 0 when the digits overflow 64
        // bits, and the zero test would then refuse a huge count. A count above INT32_MAX, such as
        // 2147483648, is taken as ALL.
        if (ec == std::errc::result_out_of_range || n > INT32_MAX) {
          c.all = true;
        } else if (n == 0) {
          return error(sqlstate::kFeatureNotSupported, "FETCH takes a count of at least 1");
        } else {
          c.count = n;
        }
      }
    }
    if (isWord(peek(), "FROM") || isWord(peek(), "IN")) ++pos_;
    const Token& named = peek();
    std::optional<std::string> name = cursorName();
    if (!name) return syntaxError(named);
    c.name = std::move(*name);
    return finishStatement(Statement{std::move(c)});
  }

  // CLOSE name | ALL
  ParseResult closeCursor() {
    CursorStatement c;
    c.kind = CursorStatement::Kind::kClose;
    // Only the bare word closes every cursor; CLOSE "ALL" names one cursor.
    if (isWord(peek(), "ALL")) {
      ++pos_;
      c.all = true;
    } else {
      const Token& named = peek();
      std::optional<std::string> name = cursorName();
      if (!name) return syntaxError(named);
      c.name = std::move(*name);
    }
    return finishStatement(Statement{std::move(c)});
  }

  // ---- statements ----

  Result select() {
    TableStatement s;
    s.kind = StatementKind::kSelect;
    // The list comes before the table is known, so the name tokens are kept and resolved after
    // FROM. Pointers are good enough because the token list does not change during the parse.
    std::vector<const Token*> listed;
    bool all = false;
    if (isSymbol(peek(), "*")) {
      ++pos_;
      all = true;
    } else {
      for (;;) {
        const Token& column = next();
        // A bare DISTINCT would pass the name test below and be looked up as a column, so the
        // refused words are tested first.
        if (const char* why = refusedClause(column))
          return error(sqlstate::kFeatureNotSupported, why);
        if (!isName(column)) return syntaxError(column);
        if (isSymbol(peek(), "(")) return functionRefused(column);
        if (isSymbol(peek(), ".")) {
          return error(sqlstate::kFeatureNotSupported, "qualified column names are not supported");
        }
        listed.push_back(&column);
        if (!isSymbol(peek(), ",")) break;
        ++pos_;
      }
    }
    if (!isWord(peek(), "FROM")) return syntaxError(peek());
    ++pos_;
    if (auto failed = table(s)) return *failed;
    // The star gives the columns in the catalogue's order; a written list keeps its own order, and
    // a column named twice is returned twice.
    if (all) {
      for (const CatalogColumn& c : s.table->columns) s.columns.push_back(&c);
    } else {
      for (const Token* name : listed) {
        const CatalogColumn* c = s.table->column(name->text);
        if (c == nullptr) return unknownColumn(name->text, s);
        s.columns.push_back(c);
      }
    }
    // The order is fixed: AT comes right after the table and before WHERE.
    if (auto failed = at(s)) return *failed;
    if (auto failed = where(s)) return *failed;
    return s;
  }

  Result insert() {
    TableStatement s;
    // The kind has to be set before table() runs, because table() accepts an opening parenthesis
    // after the name only for an INSERT.
    s.kind = StatementKind::kInsert;
    if (!isWord(peek(), "INTO")) return syntaxError(peek());
    ++pos_;
    if (auto failed = table(s)) return *failed;
    std::vector<const CatalogColumn*> columns;
    if (auto failed = expect("(")) return *failed;
    for (;;) {
      auto column = indexColumn(s);
      if (auto* failed = std::get_if<SqlError>(&column)) return *failed;
      columns.push_back(std::get<const CatalogColumn*>(column));
      if (!isSymbol(peek(), ",")) break;
      ++pos_;
    }
    if (auto failed = expect(")")) return *failed;
    if (!isWord(peek(), "VALUES")) {
      if (isWord(peek(), "SELECT"))
        return error(sqlstate::kFeatureNotSupported, "subqueries are not supported");
      return syntaxError(peek());
    }
    ++pos_;
    if (auto failed = expect("(")) return *failed;
    // Values are matched to columns by position. With columns (A, B) and values (1), the list ends
    // at i = 0 while a second column waits; with (A) and (1, 2), i reaches 1 and no column is
    // left. Both are refused.
    for (std::size_t i = 0;; ++i) {
      if (i >= columns.size())
        return error(sqlstate::kSyntaxError, "INSERT has more values than columns");
      if (auto failed = filterValue(s, *columns[i])) return *failed;
      if (!isSymbol(peek(), ",")) {
        if (i + 1 < columns.size())
          return error(sqlstate::kSyntaxError, "INSERT has more columns than values");
        break;
      }
      ++pos_;
    }
    if (auto failed = expect(")")) return *failed;
    if (isSymbol(peek(), ",")) return error(sqlstate::kFeatureNotSupported, "one row per INSERT");
    // Every statement answers with rows, and one without a select list returns all columns of its
    // table.
    allColumns(s);
    return s;
  }

  Result update() {
    TableStatement s;
    s.kind = StatementKind::kUpdate;
    if (auto failed = table(s)) return *failed;
    if (!isWord(peek(), "SET")) return syntaxError(peek());
    ++pos_;
    // Assignments go into the same filter list as the WHERE conditions below, and the statement
    // keeps no mark of which clause a filter came from. The false passed to comparison() keeps
    // LIKE out of assignments.
    for (;;) {
      auto column = indexColumn(s);
      if (auto* failed = std::get_if<SqlError>(&column)) return *failed;
      if (auto failed = comparison(s, *std::get<const CatalogColumn*>(column), false))
        return *failed;
      if (!isSymbol(peek(), ",")) break;
      ++pos_;
    }
    if (auto failed = where(s)) return *failed;
    allColumns(s);
    return s;
  }

  // No AT clause is read here, nor in insert and update: the word is left standing after the table
  // name and becomes a syntax error.
  Result remove() {
    TableStatement s;
    s.kind = StatementKind::kDelete;
    if (!isWord(peek(), "FROM")) return syntaxError(peek());
    ++pos_;
    if (auto failed = table(s)) return *failed;
    if (auto failed = where(s)) return *failed;
    allColumns(s);
    return s;
  }

  ParseResult noOp(std::string tag, bool rollback) {
    // What follows the verb (SET's value, BEGIN's isolation level) changes nothing here.
    while (peek().kind != TokenKind::kEnd && !isSymbol(peek(), ";")) ++pos_;
    // The skipping stops at a semicolon, so a second statement is not swallowed: BEGIN; SELECT 1
    // is refused as several statements.
    return finishStatement(Statement{NoOpStatement{std::move(tag), rollback}});
  }

  // ---- clauses ----

  std::optional<SqlError> table(TableStatement& s) {
    const Token& first = next();
    if (isSymbol(first, "("))
      return error(sqlstate::kFeatureNotSupported, "subqueries are not supported");
    if (!isName(first)) return syntaxError(first);
    // The parts are joined by a dot before the lookup, so D7ORI.INODESTS and "D7ORI.INODESTS" ask
    // the catalogue for the same name. A third part is not read, and its dot is refused by
    // whatever comes next.
    std::string name = first.text;
    if (isSymbol(peek(), ".")) {
      ++pos_;
      const Token& second = next();
      if (!isName(second)) return syntaxError(second);
      name += "." + second.text;
    }
    // Only an INSERT's column list follows a table name in parentheses.
    if (isSymbol(peek(), "(") && s.kind != StatementKind::kInsert) return functionRefused(first);
    // Once this method succeeds the table is not null, and the later clauses use it without
    // testing.
    s.table = catalog_.table(name);
    if (s.table == nullptr)
      return error(sqlstate::kUndefinedTable, "table \"" + name + "\" does not exist");
    if (isSymbol(peek(), ","))
      return error(sqlstate::kFeatureNotSupported,
                   "joins are not supported: a statement names one table");
    return std::nullopt;
  }

  std::optional<SqlError> at(TableStatement& s) {
    if (!isWord(peek(), "AT")) return std::nullopt;
    if (!options_.agentStatements) {
      return error(sqlstate::kFeatureNotSupported,
                   "AT(...) is for the configuration's statements to its agents");
    }
    ++pos_;
    if (auto failed = expect("(")) return failed;
    const Token& node = next();
    if (node.kind != TokenKind::kQuoted && node.kind != TokenKind::kString)
      return syntaxError(node);
    // The node name is taken as written and not looked up, so a statement for an unknown node
    // still parses. Without an AT clause the field keeps its initial value.
    s.node = node.text;
    return expect(")");
  }

  std::optional<SqlError> where(TableStatement& s) {
    if (isWord(peek(), "WHERE")) {
      ++pos_;
      for (;;) {
        if (auto failed = condition(s)) return failed;
        if (!isWord(peek(), "AND")) break;
        ++pos_;
      }
    }
    // This runs even when there is no WHERE, and it must come before the refused words are tested,
    // since ORDER is one of them.
    if (auto failed = orderBy(s)) return failed;
    const Token& after = peek();
    if (const char* why = refusedClause(after)) return error(sqlstate::kFeatureNotSupported, why);
    return std::nullopt;
  }

  // Only the configuration's own scans sort (by any column of the table); clients get
  // rows in the table's order.
  std::optional<SqlError> orderBy(TableStatement& s) {
    // A client's ORDER BY is left unread here, and where() then answers it with the reason for the
    // refusal. No direction is read either, so DESC after a column is a syntax error.
    if (!options_.agentStatements || !isWord(peek(), "ORDER") || !isWord(peek(1), "BY"))
      return std::nullopt;
    pos_ += 2;
    for (;;) {
      const Token& name = next();
      if (!isName(name)) return syntaxError(name);
      const CatalogColumn* column = s.table->column(name.text);
      if (column == nullptr) return unknownColumn(name.text, s);
      s.orderBy.push_back(column);
      if (!isSymbol(peek(), ",")) return std::nullopt;
      ++pos_;
    }
  }

  std::optional<SqlError> condition(TableStatement& s) {
    const Token& first = peek();
    if (isSymbol(first, "(")) {
      return error(sqlstate::kFeatureNotSupported,
                   "parenthesised conditions and subqueries are not supported");
    }
    // The dot is tested as well, so a column named SYSTEM can still be compared.
    if (isWord(first, "SYSTEM") && isSymbol(peek(1), ".")) return namedParameter(s);
    auto column = indexColumn(s);
    if (auto* failed = std::get_if<SqlError>(&column)) return *failed;
    return comparison(s, *std::get<const CatalogColumn*>(column), true);
  }

  // `= value`, or `LIKE 'pattern'` where the column takes it; a system statement may give
  // the pattern as a marker (the monitoring node's lookup by queue manager).
  std::optional<SqlError> comparison(TableStatement& s, const CatalogColumn& column,
                                     bool likeAllowed) {
    // The operator is looked at without being consumed, so the refused words and the syntax error
    // below can name it.
    const Token& op = peek();
    if (likeAllowed && isWord(op, "LIKE")) {
      if (!column.like) {
        return error(sqlstate::kFeatureNotSupported,
                     "LIKE is not supported on column \"" + column.name + "\"");
      }
      ++pos_;
      if (options_.agentStatements && peek().kind == TokenKind::kMarker) return filterValue(s, column, true);
      const Token& pattern = next();
      if (pattern.kind != TokenKind::kString) return syntaxError(pattern);
      // The pattern is held to the column's own rules: for a text column each of its bytes counts
      // towards the column's length.
      auto value = columnValue(column, pattern.text);
      if (auto* failed = std::get_if<SqlError>(&value)) return *failed;
      // Parameter numbers start at 1, so the 0 goes with a literal.
      s.filters.push_back(
          IndexFilter{&column, FilterValue{std::get<std::string>(std::move(value)), 0}, true});
      return std::nullopt;
    }
    if (const char* why = refusedClause(op)) return error(sqlstate::kFeatureNotSupported, why);
    // Operators of two characters are caught by their first one: <> and <= at <, and != at the
    // exclamation mark. The test after the equals sign below catches ==, => and =<.
    if (isSymbol(op, "<") || isSymbol(op, ">") || isSymbol(op, "!")) {
      return error(sqlstate::kFeatureNotSupported, "only = comparisons are supported");
    }
    if (!isSymbol(op, "=")) return syntaxError(op);
    ++pos_;
    if (isSymbol(peek(), "=") || isSymbol(peek(), ">") || isSymbol(peek(), "<")) {
      return error(sqlstate::kFeatureNotSupported, "only = comparisons are supported");
    }
    return filterValue(s, column);
  }

  // INSERT values, SET assignments and WHERE comparisons all come through here, so they accept the
  // same forms. A success adds one filter, except for NULL, which adds none.
  std::optional<SqlError> filterValue(TableStatement& s, const CatalogColumn& column, bool like = false) {
    const Token& t = next();
    FilterValue value;
    if (t.kind == TokenKind::kParameter || t.kind == TokenKind::kMarker) {
      if (t.kind == TokenKind::kMarker && !options_.agentStatements) {
        return error(sqlstate::kSyntaxError, "parameters are written $1, $2, ...");
      }
      if (t.kind == TokenKind::kParameter) {
        // The token holds digits alone, possibly none beyond the range of an int. $1 to $65535
        // pass; $0 and $70000 are refused, and so is a number that overflows.
        int n = 0;
        const auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), n);
        if (ec != std::errc() || end != t.text.data() + t.text.size() || n < 1 ||
            n > kMaxParameters) {
          return error(sqlstate::kSyntaxError, "parameter $" + t.text + " is out of range");
        }
        value.parameter = n;
      } else {
        // Markers are numbered in reading order over the whole statement, so A = ? AND B = ? gives
        // 1 and 2. An UPDATE counts those in SET before those in WHERE.
        value.parameter = ++markers_;
        if (markers_ > kMaxParameters) return error(sqlstate::kSyntaxError, "too many parameters");
      }
      noteParameter(s, value.parameter, column);
    } else if (isWord(t, "NULL") && !like) {
      // No value: the table gets none for the column, as if it were not named.
      return std::nullopt;
    } else {
      std::string literal;
      if (t.kind == TokenKind::kString) {
        literal = t.text;
      } else if (isSymbol(t, "-") && peek().kind == TokenKind::kInteger) {
        // The sign and the digits are two tokens and are joined here, so - 5 with a blank between
        // also reads as -5.
        literal = "-" + next().text;
      } else if (t.kind == TokenKind::kInteger) {
        literal = t.text;
      } else if (t.kind == TokenKind::kWord && isSymbol(peek(), "(")) {
        return functionRefused(t);
      } else if (isSymbol(t, "(")) {
        return error(sqlstate::kFeatureNotSupported, "subqueries are not supported");
      } else {
        return error(sqlstate::kFeatureNotSupported,
                     "a value is a quoted text, a whole number or a parameter");
      }
      // Literals are checked here because their value is known; a parameter's value is not, so
      // only its column is noted. Unquoted 007 becomes 7 for an integer column but stays 007 for a
      // text column.
      auto checked = columnValue(column, literal);
      if (auto* failed = std::get_if<SqlError>(&checked)) return *failed;
      value.literal = std::get<std::string>(std::move(checked));
    }
    s.filters.push_back(IndexFilter{&column, std::move(value), like});
    return std::nullopt;
  }

  // SYSTEM.PARMA("NAME", 'value' or "value", length)
  std::optional<SqlError> namedParameter(TableStatement& s) {
    // The caller has already matched SYSTEM and the dot, so both are stepped over untested.
    pos_ += 2;
    const Token& function = next();
    if (!isWord(function, "PARMA")) return functionRefused(function);
    if (auto failed = expect("(")) return failed;
    const Token& name = next();
    if (name.kind != TokenKind::kQuoted && name.kind != TokenKind::kString)
      return syntaxError(name);
    if (auto failed = expect(",")) return failed;
    const Token& value = next();
    if (value.kind != TokenKind::kQuoted && value.kind != TokenKind::kString)
      return syntaxError(value);
    if (auto failed = expect(",")) return failed;
    // The length has to be a whole number, but it is not compared with the value or stored; the
    // parameter carries its name and value.
    const Token& length = next();
    if (length.kind != TokenKind::kInteger) return syntaxError(length);
    if (auto failed = expect(")")) return failed;
    // The text ends at its first NUL, like every text the tables receive.
    s.namedParameters.push_back(
        NamedParameter{name.text, value.text.substr(0, value.text.find('\0'))});
    return std::nullopt;
  }

  // ---- pieces ----

  std::variant<const CatalogColumn*, SqlError> indexColumn(const TableStatement& s) {
    // Used where a column receives or is compared with a value, hence the index test at the end.
    // The select list and ORDER BY look columns up directly and so accept other columns too.
    const Token& name = next();
    if (const char* why = refusedClause(name)) return error(sqlstate::kFeatureNotSupported, why);
    if (!isName(name)) return syntaxError(name);
    if (isSymbol(peek(), "(")) return functionRefused(name);
    if (isSymbol(peek(), "."))
      return error(sqlstate::kFeatureNotSupported, "qualified column names are not supported");
    const CatalogColumn* column = s.table->column(name.text);
    if (column == nullptr) return unknownColumn(name.text, s);
    if (!column->index) {
      return error(sqlstate::kFeatureNotSupported,
                   "column \"" + column->name + "\" of table \"" + s.table->name +
                       "\" is not an index column: only index columns take values");
    }
    return column;
  }

  // The list grows to the highest number seen, and the first column met for a number stays. A = $3
  // AND B = $1 gives a count of 3 and the columns B, null, A: a number the statement skips leaves
  // a null entry that readers have to expect.
  void noteParameter(TableStatement& s, int n, const CatalogColumn& column) {
    if (n > s.parameterCount) {
      s.parameterCount = n;
      s.parameterColumns.resize(static_cast<std::size_t>(n), nullptr);
    }
    if (s.parameterColumns[static_cast<std::size_t>(n - 1)] == nullptr) {
      s.parameterColumns[static_cast<std::size_t>(n - 1)] = &column;
    }
  }

  static void allColumns(TableStatement& s) {
    for (const CatalogColumn& c : s.table->columns) s.columns.push_back(&c);
  }

  // An error from the statement itself is returned before the text after it is looked at, so the
  // earlier one is reported.
  ParseResult finish(Result result) {
    if (auto* failed = std::get_if<SqlError>(&result)) return *failed;
    return finishStatement(Statement{std::get<TableStatement>(std::move(result))});
  }

  // One statement per query: a trailing semicolon is all that may follow.
  ParseResult finishStatement(Statement statement) {
    // Several semicolons in a row are accepted. The token after each one is tested, so a further
    // statement gets its own message instead of a plain syntax error.
    while (isSymbol(peek(), ";")) {
      ++pos_;
      if (peek().kind != TokenKind::kEnd && !isSymbol(peek(), ";")) return severalStatements();
    }
    if (peek().kind != TokenKind::kEnd) return syntaxError(peek());
    return statement;
  }

  static SqlError severalStatements() {
    return error(sqlstate::kFeatureNotSupported,
                 "one statement per query: several statements are not accepted");
  }

  SqlError syntaxError(const Token& t) const {
    // Testing the refused words here gives them their explanation wherever they turn up, not just
    // in the clauses that look for them.
    if (const char* why = refusedClause(t)) return error(sqlstate::kFeatureNotSupported, why);
    if (t.kind == TokenKind::kEnd)
      return error(sqlstate::kSyntaxError, "syntax error at end of statement");
    // Tokens are stored without their quotes or dollar sign, and a marker has no text, so these
    // are put back to show what was written. A quoted name is shown without its double quotes.
    std::string near = t.text;
    if (t.kind == TokenKind::kString) near = "'" + near + "'";
    if (t.kind == TokenKind::kParameter) near = "$" + near;
    if (t.kind == TokenKind::kMarker) near = "?";
    return error(sqlstate::kSyntaxError, "syntax error at or near \"" + near + "\"");
  }

  static SqlError functionRefused(const Token& t) {
    return error(sqlstate::kFeatureNotSupported,
                 "function \"" + t.text + "\" is not supported: SYSTEM.PARMA is the only function");
  }

  static SqlError unknownColumn(const std::string& name, const TableStatement& s) {
    return error(sqlstate::kUndefinedColumn,
                 "column \"" + name + "\" does not exist in table \"" + s.table->name + "\"");
  }

  // The token is consumed even when it does not match; callers return the error at once, so the
  // position no longer matters.
  std::optional<SqlError> expect(const char* symbol) {
    const Token& t = next();
    if (!isSymbol(t, symbol)) return syntaxError(t);
    return std::nullopt;
  }

  // Looking past the list gives the end token, so callers may test several tokens ahead without
  // checking how many are left.
  const Token& peek(std::size_t ahead = 0) const {
    const std::size_t i = pos_ + ahead;
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  // The position stops on the end token and repeated calls return it again, so a list that breaks
  // off, as in SELECT A, ends in a syntax error. The reference stays valid after the position
  // moves. Code that advances the position directly has first matched a token other than the end.
  const Token& next() {
    const Token& t = peek();
    if (pos_ + 1 < tokens_.size()) ++pos_;
    return t;
  }
  static bool isSymbol(const Token& t, const char* symbol) {
    return t.kind == TokenKind::kSymbol && t.text == symbol;
  }
  // A quoted name does not match a keyword, whatever its letters.
  static bool isWord(const Token& t, const char* word) {
    return t.kind == TokenKind::kWord && sameWord(t.text, word);
  }
  // Keywords count as names here, since no word is reserved. Callers that must keep a clause word
  // out have to test refusedClause first.
  static bool isName(const Token& t) {
    return t.kind == TokenKind::kWord || t.kind == TokenKind::kQuoted;
  }
  static std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }

  // The extended protocol counts parameters in 16 bits.
  static constexpr int kMaxParameters = 65535;

  // Needed after the tokens are made only because declare() parses its query from the text again.
  std::string_view text_;
  const std::vector<Token>& tokens_;
  const Catalog& catalog_;
  const ParseOptions& options_;
  std::size_t pos_ = 0;
  // The number of question marks read so far, which is also the number of the latest one.
  int markers_ = 0;
};

}  // namespace

ParseResult parseStatement(std::string_view text, const Catalog& catalog,
                           const ParseOptions& options) {
  auto lexed = tokenize(text);
  if (auto* failed = std::get_if<SqlError>(&lexed)) {
    // Catalogue queries often fail on a character the tokens do not know. The refusal of the
    // catalogue tells the client more than an unexpected character would, so it replaces the token
    // error.
    if (mentionsSystemCatalogue(text)) return catalogueRefused();
    return *failed;
  }
  const auto& tokens = std::get<std::vector<Token>>(lexed);
  // The parser refers to the token list of this call, so it is used up within the same expression.
  return Parser(text, tokens, catalog, options).statement();
}

// The pieces come without their semicolons but keep leading blanks and comments. SELECT 1; ;
// SELECT 2 gives "SELECT 1" and " SELECT 2": the middle piece has no content and is dropped. The
// statements are not parsed here.
std::vector<std::string> splitStatements(std::string_view script) {
  std::vector<std::string> statements;
  std::size_t start = 0;
  std::size_t i = 0;
  bool content = false;  // the statement so far holds more than blanks and comments
  const auto close = [&](std::size_t end) {
    if (content) statements.emplace_back(script.substr(start, end - start));
    content = false;
  };
  while (i < script.size()) {
    // The broken piece is kept as content, so it reaches the result and its error can be reported
    // when it is parsed.
    if (skipBlanks(script, i)) {
      content = true;  // an unterminated comment
      break;
    }
    if (i >= script.size()) break;
    const char c = script[i];
    if (c == ';') {
      close(i);
      // The start moves even when nothing was added, so a piece of comments alone does not become
      // part of the next statement.
      start = ++i;
      continue;
    }
    content = true;
    if (c == '\'' || c == '"') {
      // With the quote unterminated, later semicolons cannot be told from string text, so the
      // whole rest becomes the last piece.
      if (std::holds_alternative<SqlError>(quoted(script, i, c))) break;
    } else {
      ++i;
    }
  }
  // Adds the last statement, which needs no semicolon, and also whatever was left when the loop
  // stopped early.
  close(script.size());
  return statements;
}

std::variant<std::string, SqlError> columnValue(const CatalogColumn& column,
                                                std::string_view text) {
  // Cutting at the first NUL comes before every check, so the checks and the result see the same
  // text. Without a NUL, find returns npos and the whole text stays.
  text = text.substr(0, text.find('\0'));
  if (column.type == ColumnType::kInteger) {
    std::int64_t n = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(begin, end, n);
    // The number must fill the text: 12x is refused, and so are +5 and a leading blank, which
    // from_chars does not accept. An overflow is let through here because its digits are well
    // formed; the next test reports it as out of range.
    if (text.empty() || stop != end ||
        (ec != std::errc() && ec != std::errc::result_out_of_range)) {
      return error(
          sqlstate::kInvalidTextRepresentation,
          "invalid whole number for column \"" + column.name + "\": \"" + std::string(text) + "\"");
    }
    if (ec == std::errc::result_out_of_range || n < INT32_MIN || n > INT32_MAX) {
      return error(sqlstate::kNumericValueOutOfRange,
                   "value for column \"" + column.name + "\" is out of range for a 4-byte integer");
    }
    // Writing the number anew gives one spelling per value: -007 becomes -7.
    return std::to_string(n);
  }
  if (column.handle) {
    std::string handle(text);
    // The length is tested once and each character in the loop, which also raises the letters to
    // capitals, so two spellings of one handle become equal. The error message uses the untouched
    // input instead of the changed copy.
    bool hex = handle.size() == 16;
    for (char& c : handle) {
      if (std::isxdigit(static_cast<unsigned char>(c)) == 0) hex = false;
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (!hex) {
      return error(sqlstate::kInvalidTextRepresentation,
                   "invalid handle for column \"" + column.name + "\": \"" + std::string(text) +
                       "\" (a handle is 16 hexadecimal digits)");
    }
    return handle;
  }
  // The length counts bytes, not characters: a letter that takes two bytes in UTF-8 counts twice.
  // A longer text is refused rather than cut.
  if (text.size() > static_cast<std::size_t>(column.length)) {
    return error(sqlstate::kValueTooLong, "value too long for column \"" + column.name + "\" (" +
                                              std::to_string(text.size()) + " bytes, at most " +
                                              std::to_string(column.length) + ")");
  }
  return std::string(text);
}

}  // namespace zebhost::sqlfront
