#pragma once
// Runs one statement through the host SQL engine as the configuration's SQL path does:
// prepares it, sets the markers by position (integers where the marker is one), opens
// and fetches to the end. The rows as text: "open N" for a refused open, "plan N" for a
// refused statement, "302" for each fetch not ready, each row's values joined by "|"
// with null as "-". For the test thread.

#include <string>
#include <vector>

#include "host/sqlfront/sql_engine.h"

namespace zebtest {

std::vector<std::string> runSqlStatement(zebhost::SqlEngine& engine, zebhost::SqlHandle path, const std::string& text,
                                         const std::vector<std::string>& markers,
                                         std::vector<zebhost::SqlVariable>* inputOut = nullptr);

}  // namespace zebtest
