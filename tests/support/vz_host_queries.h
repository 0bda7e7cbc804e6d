#pragma once
// What the queue-manager host tests send through psql: a script run against the host's
// socket folder and port, the object-list query of a type below a parent, the property
// table's read of an item and the update table's query below a queue manager. Header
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

// The property table's read of the item's values of the data source (1 its own, 2 the
// real object's, 4 resolved), in the session in USER_HNDL.
inline std::string propertyQuery(const std::string& columns, const std::string& item, int source) {
  return "SELECT " + columns +
         " FROM ZEBCVTBL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND HANDLE = '" + item +
         "' AND DATA_SRC = " + std::to_string(source) + ";\n";
}

// The update table's query of `kind` (2: the real system follows the definitions, 3: the
// differences) on the item and what lies below it, in the session in USER_HNDL.
inline std::string updateQuery(const std::string& columns, int kind, const std::string& item) {
  return "SELECT " + columns +
         " FROM ZEBCVTFL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND RESOLV_TYP = " +
         std::to_string(kind) + " AND SYSTEM.PARMA(\"DEFINE_GROUP\", '" + item + "', " +
         std::to_string(item.size()) + ");\n";
}

}  // namespace zebtest
