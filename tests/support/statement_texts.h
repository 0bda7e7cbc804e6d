#pragma once
// Every statement text the system sends through the host SQL path, written here from
// the agent protocol's description with its blank runs counted (not taken from the
// code), before the application's tokens and the thru node's "@" are put in.

#include <string>
#include <vector>

namespace zebtest {

struct StatementText {
  int typeCode;
  std::string expected;
};

// Every type code that has a statement, agent statements first.
const std::vector<StatementText>& statementTexts();

}  // namespace zebtest
