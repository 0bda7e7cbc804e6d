#pragma once
// The files of the keyed store in the data directory, as start-up sees them: which are
// there, setting a damaged file aside, and the console lines that say why a file cannot
// be used and what the operator can do. The keyed-file service itself refuses a file
// that is not whole before anything maps or writes it (host/keyed_file.h); these
// helpers only name the file and its role to the operator. Plain functions; used on the
// start thread (the database's construction and the name service's file check).

#include <string>
#include <vector>

class CM_Log;
class Trb9_Class;

namespace CMStoreFiles {

// The names of the store's files, one list for the database that opens them and the
// restore that replaces them. Keyed files are named by the database name and a letter;
// each keyed file has a lock file beside it (its name and kLockSuffix).
enum class KeyedFile : char {
  kData = 'D',
  kIndex = 'A',
  // The three files of the older layout, read once by the conversion.
  kOldData = 'T',
  kOldWorkUnits = 'W',
  kOldLog = 'L',
};
inline constexpr KeyedFile kKeyedFiles[] = {KeyedFile::kData, KeyedFile::kIndex, KeyedFile::kOldData,
                                            KeyedFile::kOldWorkUnits, KeyedFile::kOldLog};
inline constexpr const char* kLockSuffix = "-lock";
// The name-service file, whatever the database name is.
inline constexpr const char* kNameServiceFile = "RZEBAPLN";
// The database log (redo log), whatever the database name is.
inline constexpr const char* kDataBaseLogFile = "RZEBDLOG";

std::string keyedFileName(const std::string& dataBaseName, KeyedFile file);
// Every file of the store of that database, lock files included.
std::vector<std::string> allNames(const std::string& dataBaseName);

// True when the file of the data directory is not there, or is a plain file of no bytes:
// it holds nothing, and an open with create makes it.
bool missingOrEmpty(const std::string& name);
// The files among `names` that exist in the data directory.
std::vector<std::string> present(const std::vector<std::string>& names);
// Renames the file (its lock file stays) to "<name>.damaged", replacing an earlier one,
// so a new file can be made under its name; the new name, or "" when the rename failed.
std::string setAside(const std::string& name);

// What is wrong with a file whose open was refused: the words for the file's reason.
std::string problemOf(const Trb9_Class& file);
// A file made before its records carried checksums is given them when it opens: one
// line on the console and in the trace says so, naming the file and how many records.
void reportChecksumsAdded(const CM_Log& log, const Trb9_Class& file);
// True when the refused open found the file itself not whole (rather than, say, no
// permission to read it).
bool isDamaged(const Trb9_Class& file);

// Two error lines on the console and in the trace: "<file> (<role>) <problem>: the
// start is refused and nothing was written (data directory <dir>)" and "To go on:
// <remedy>".
void reportRefused(const CM_Log& log, const std::string& file, const char* role, const std::string& problem,
                   const char* remedy);
// One error line and a trace line: "<text> (data directory <dir>)".
void report(const CM_Log& log, const std::string& text);

}  // namespace CMStoreFiles
