#pragma once
// What each client table is for, in one line a user reads before the table's columns
// (docs/tables.md is generated with it).

// The purpose of the table of that directory name, or null for a name no table has.
const char* zeb_TablePurpose(const char* directoryName);
