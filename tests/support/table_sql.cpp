/*
 * Grows one string of conditions, each call adding to its end and returning the object so that
 * calls can be chained.
 */
#include "tests/support/table_sql.h"

#include <utility>

namespace zebtest {

TableSql::TableSql(std::string table, std::int32_t prbAct, const std::string& userHandle)
    : table_(std::move(table)),
      conditions_("PRB_ACT = " + std::to_string(prbAct) +
                  " AND USER_HNDL = " + quotedText(userHandle)) {}

TableSql& TableSql::text(const std::string& column, const std::string& value) {
  conditions_ += " AND " + column + " = " + quotedText(value);
  return *this;
}

TableSql& TableSql::integer(const std::string& column, std::int32_t value) {
  conditions_ += " AND " + column + " = " + std::to_string(value);
  return *this;
}

TableSql& TableSql::parameter(const std::string& name, const std::string& value) {
  // No AND is added here, unlike in text and integer: what namedParameter returns is appended as
  // it comes.
  conditions_ += namedParameter(name, value);
  return *this;
}

}  // namespace zebtest
