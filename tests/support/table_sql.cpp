#include "tests/support/table_sql.h"

#include <gtest/gtest.h>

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
  conditions_ += namedParameter(name, value);
  return *this;
}

std::vector<HostTables::Row> ClientRequests::rows(const std::string& sql,
                                                  const zebhost::sqlfront::Caller& caller) {
  answers_.push_back(std::make_unique<HostTables::Answer>(tables_.run(sql, caller)));
  const HostTables::Answer& answer = *answers_.back();
  EXPECT_EQ(answer.failure, "") << sql;
  EXPECT_FALSE(answer.waiting) << sql;
  std::vector<HostTables::Row> all;
  for (std::size_t r = 0; r < answer.rows.size(); ++r) all.push_back(HostTables::Row{&answer, r});
  return all;
}

HostTables::Row ClientRequests::only(const std::string& sql,
                                     const zebhost::sqlfront::Caller& caller) {
  const std::vector<HostTables::Row> all = rows(sql, caller);
  EXPECT_EQ(all.size(), 1u) << sql;
  // With no row, the row 0 of the answer: reading it fails the test.
  return all.empty() ? HostTables::Row{answers_.back().get(), 0} : all[0];
}

}  // namespace zebtest
