#pragma once
// Runs a shell command for the tests that drive real clients (psql, python3): its exit
// status and what it wrote to standard output and error together.

#include <string>
#include <utility>

namespace zebtest {

std::pair<int, std::string> runCommand(const std::string& command);

}  // namespace zebtest
