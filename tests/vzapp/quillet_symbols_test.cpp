// The plug-in library shows the framework one symbol, its entry: every other name of the
// plug-in stays inside it, so two libraries can never bind to each other's classes.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/support/run_command.h"

namespace quillet_symbols_test {

// Names the static linker defines in every shared library; none of them is the plug-in's.
const std::set<std::string> kLinkerSymbols = {"_init", "_fini", "_edata", "_end", "__bss_start"};

TEST(QuilletSymbols, DynamicSymbolTableHoldsOnlyTheEntry) {
  const auto [status, output] = zebtest::runCommand(std::string("nm -D --defined-only ") + ZEB_QUILLET_LIBRARY);
  ASSERT_EQ(status, 0) << output;
  std::set<std::string> ours;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // "<address> <kind> <name>", the name with its version after "@" when it has one.
    std::istringstream fields(line);
    std::string address, kind, name;
    if (!(fields >> address >> kind >> name)) continue;
    name = name.substr(0, name.find('@'));
    if (kLinkerSymbols.count(name) == 0) ours.insert(name);
  }
  EXPECT_EQ(ours, std::set<std::string>{"DefineApplication"}) << output;
}

}  // namespace quillet_symbols_test
