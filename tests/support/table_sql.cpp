#include "tests/support/table_sql.h"

#include <utility>

namespace zebtest {

namespace {

std::string quoted(const std::string& value) {
  std::string text = "'";
  for (const char c : value) text += c == '\'' ? std::string("''") : std::string(1, c);
  return text + "'";
}

}  // namespace

TableSql::TableSql(std::string table, std::int32_t prbAct, const std::string& userHandle)
    : table_(std::move(table)),
      conditions_("PRB_ACT = " + std::to_string(prbAct) +
                  " AND USER_HNDL = " + quoted(userHandle)) {}

TableSql& TableSql::text(const std::string& column, const std::string& value) {
  conditions_ += " AND " + column + " = " + quoted(value);
  return *this;
}

TableSql& TableSql::integer(const std::string& column, std::int32_t value) {
  conditions_ += " AND " + column + " = " + std::to_string(value);
  return *this;
}

TableSql& TableSql::parameter(const std::string& name, const std::string& value) {
  conditions_ += namedParameter(name, value);
  return *this;
}

}  // namespace zebtest
