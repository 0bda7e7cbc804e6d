/*
 * Maps a table's directory name to a one-line description, through a constant array searched from
 * front to back. The array is separate from the class list in frontend/table_list.cpp and nothing
 * here compares the two, so a new table needs an entry in both. A table left out here still works
 * as a class, but its purpose comes back null.
 */
#include "frontend/table_purposes.h"

#include <cstring>

namespace {

// Both members point to string literals, which live as long as the program, so callers may keep
// the text without copying it.
struct Purpose {
  const char* table;
  const char* text;
};

// The order has no effect on the result as long as each name occurs once; with a duplicate, the
// first entry would win. Neighbouring literals are joined by the compiler, so a text split over
// two source lines is still one line and needs its own space at the break.
constexpr Purpose kPurposes[] = {
    {"ZEBCVTAL",
     "Topology: the configuration tree; describe items, list children, make and delete items."},
    {"ZEBCVTBL", "Properties: read and change the attributes of one item, by data source."},
    {"ZEBCVTCL", "Copy and move: copy, connect or move items below another item."},
    {"ZEBCVTDL", "Global variables: list, define, change and delete them."},
    {"ZEBCVTEL", "Validation: check the definitions of a selection of items; one row per error."},
    {"ZEBCVTFL",
     "Discrepancies and updates: compare defined with actual, or update one from the other."},
    {"ZEBCVTGL",
     "Actual-resource actions: define from, delete or discover what a managed system really has."},
    {"ZEBCVTHL",
     "Locks and session: own and give back items, heartbeat, user mode, owners, log off."},
    {"ZEBCVTJL", "Group topology: the connections an item (a group of managed systems) reports."},
    {"ZEBCVTKL",
     "Object list: the items of one object type below an item or in the whole configuration."},
    {"ZEBCVTLL", "Logon: makes the session whose handle every other table wants in USER_HNDL."},
    {"ZEBCVTML", "Application functions: run an application's function on an item or a selection."},
    {"ZEBCVTNL", "Prototype use: the items based on a prototype, and making them stop using it."},
    {"ZEBCVTOL",
     "Background errors: the errors of background work, each handed to one client; waits for the "
     "next."},
    {"ZEBCVTQL", "Scheduled updates: define, change, delete, list and run them now."},
    {"ZEBCVTRL", "Scheduled-update targets: the targets of an update's last run, last first."},
    {"ZEBCVTSL", "Scheduled-update errors: what one target of the last run recorded."},
    {"ZEBCVTTL", "On-demand run: run the enabled on-demand updates of a name and wait for them."},
    {"ZEBCVTUL", "Discovery: find the managed systems of a group through its agents."},
    {"ZEBCVTVL", "Access: the checks of the session's access to an item."},
    {"ZEBCVTWL", "Audit: the audit records that match a filter."},
    {"ZEBCVTXL", "Audit detail: the changed attributes of one settings-change record."},
    {"ZEBCVTYL", "Audit detail: one copy or move record."},
    {"ZEBCVTZL", "Export and import: the configuration as an XML document, in blocks."},
    {"ZEBCVT0L", "Navigation: the path from an item's root down to the item."},
    {"ZEBCVT1L", "Replicate: copies of items below their common parent."},
    {"ZEBCVT2L", "Find: search items by name, type, change time, user and attributes."},
    {"ZEBCVT3L",
     "Item actions: reset what a subtree records of its actual side; list authority strings."},
    {"ZEBCVT4L", "Agents: every agent the configuration knows and whether it is online."},
    {"ZEBCVT5L", "Agent data: read an agent's attributes and variables, and change its variables."},
};

}  // namespace

// A null name gives null instead of reaching strcmp. The match is exact: "ZEBCVTAL" finds the
// topology text, while "zebcvtal" or "ZEBCVTA" runs through the array and gives null.
const char* zeb_TablePurpose(const char* directoryName) {
  if (directoryName == nullptr) return nullptr;
  for (const Purpose& p : kPurposes) {
    if (std::strcmp(p.table, directoryName) == 0) return p.text;
  }
  return nullptr;
}
