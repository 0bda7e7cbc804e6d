/*
 * Runs statements on the tables and hands out rows that point into answers kept here, so the rows
 * are good only while this object lives.
 */
#include "tests/support/table_answers.h"

#include <gtest/gtest.h>

namespace zebtest {

std::vector<HostTables::Row> TableAnswers::rows(const std::string& sql, const zebhost::sqlfront::Caller& caller) {
  // Each answer has a heap object of its own: the vector may grow and move its pointers without
  // breaking rows handed out earlier.
  answers_.push_back(std::make_unique<HostTables::Answer>(tables_.run(sql, caller)));
  const HostTables::Answer& answer = *answers_.back();
  EXPECT_EQ(answer.failure, "") << sql;
  EXPECT_FALSE(answer.waiting) << sql;
  std::vector<HostTables::Row> all;
  for (std::size_t r = 0; r < answer.rows.size(); ++r) all.push_back(HostTables::Row{&answer, r});
  return all;
}

HostTables::Row TableAnswers::onlyRow(const std::string& sql, const zebhost::sqlfront::Caller& caller) {
  const std::vector<HostTables::Row> all = rows(sql, caller);
  EXPECT_EQ(all.size(), 1u) << sql;
  // Without a row, the row past the end: reading it fails the test too.
  return all.empty() ? HostTables::Row{answers_.back().get(), 0} : all[0];
}

}  // namespace zebtest
