#pragma once
// Runs one test of the calling test program again as the user "nobody" (through
// runuser), for the checks that root passes whatever the file modes say: CI runs as
// root, and such a test must still run there. The test itself tells the two runs apart
// with runningAsRoot().

#include <string>
#include <utility>
#include <vector>

namespace zebtest {

bool runningAsRoot();

struct OtherUserRun {
  int status = -1;     // the exit status, or 128 + the signal that ended it
  std::string output;  // standard output and error together
};

// Runs the test named `testName` ("Suite.Name") of this program as "nobody", with
// `environment` added to its environment. A build folder that "nobody" may not enter
// is handled by running a copy of the program and its libraries from a folder below
// /tmp. Only root may call this.
OtherUserRun runTestAsNobody(const std::string& testName,
                             const std::vector<std::pair<std::string, std::string>>& environment);

}  // namespace zebtest
