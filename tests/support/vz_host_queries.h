#pragma once
// What the queue-manager host tests send through psql: a script run against the host's
// socket folder and port, and the object-list query of a type below a parent. Header
// only; for the test thread.

#include <fstream>
#include <string>
#include <utility>

#include "tests/support/run_command.h"

namespace zebtest {

// Runs `statements` with psql against the host listening in `socketDir` on `port`,
// unaligned and without headers, from a script file numbered by `counter`; its exit
// status and output.
inline std::pair<int, std::string> runPsqlScript(const std::string& socketDir, const std::string& port,
                                                 const std::string& statements, int& counter) {
  const std::string script = socketDir + "/script-" + std::to_string(++counter) + ".sql";
  std::ofstream(script) << statements;
  return runCommand("psql -X -A -t -q -v ON_ERROR_STOP=1 -h " + socketDir + " -p " + port + " -d zeb -f " +
                    script + " 2>&1");
}

// The object-list query of the items of the type below the parent (a psql value), ended
// by `end`.
inline std::string objectListQuery(int type, int resourceType, const std::string& parent,
                                   const std::string& columns = "STATUS, HANDLE, NAME", const std::string& end = ";") {
  return "SELECT " + columns + " FROM ZEBCVTKL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND OTYPE = " +
         std::to_string(type) + " AND ORSCTYPE = " + std::to_string(resourceType) + " AND PHANDLE = " + parent + end +
         "\n";
}

}  // namespace zebtest
