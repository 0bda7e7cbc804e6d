/*
 * Turns the state of the store's files into names, yes-or-no answers and operator messages. Names
 * are resolved against the data directory, and the presence checks look at the entry itself
 * without following a symbolic link. For a file that was opened, its status and reason together
 * decide whether it counts as damaged and which words describe it. File system calls report
 * failure through error codes, not exceptions.
 */
#include "database/store_files.h"

#include <cstdarg>
#include <filesystem>
#include <system_error>

#include "database/keyed_file.h"
#include "foundation/message_log.h"
#include "host/data_directory.h"
#include "host/keyed_file.h"
#include "host/trace.h"

namespace CMStoreFiles {

namespace {

constexpr const char* kUnit = "ZEBCDBDB";

void errorLine(const CM_Log& log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log.SendMessageA(format, args, 1);
  va_end(args);
}

}  // namespace

std::string keyedFileName(const std::string& dataBaseName, KeyedFile file) {
  return dataBaseName + static_cast<char>(file);
}

std::vector<std::string> allNames(const std::string& dataBaseName) {
  std::vector<std::string> keyed;
  for (const KeyedFile file : kKeyedFiles) keyed.push_back(keyedFileName(dataBaseName, file));
  // Joins the list before the lock names are made, so it gets one too; the log, added last, does
  // not. Database X gives XD, XD-lock, XA, XA-lock and so on, 13 names in all.
  keyed.emplace_back(kNameServiceFile);
  std::vector<std::string> names;
  for (const std::string& name : keyed) {
    names.push_back(name);
    names.push_back(name + kLockSuffix);
  }
  names.emplace_back(kDataBaseLogFile);
  return names;
}

bool missingOrEmpty(const std::string& name) {
  const std::filesystem::path path = zebhost::dataDirectory() / name;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
  if (!std::filesystem::exists(status)) return true;
  // A directory or a symbolic link gives false, whatever it holds or points to. A failed size
  // query sets ec, so it is not taken for an empty file.
  return std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, ec) == 0 && !ec;
}

std::vector<std::string> present(const std::vector<std::string>& names) {
  std::vector<std::string> found;
  const std::filesystem::path dir = zebhost::dataDirectory();
  for (const std::string& name : names) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(dir / name, ec))) found.push_back(name);
  }
  return found;
}

std::string setAside(const std::string& name) {
  const std::filesystem::path dir = zebhost::dataDirectory();
  const std::string aside = name + ".damaged";
  std::error_code ec;
  std::filesystem::rename(dir / name, dir / aside, ec);
  // The caller learns of a failure only from the empty name; the cause goes to the trace.
  if (ec) {
    zebhost::tracePrintf(kUnit, "Cannot set %s aside as %s: %s", name.c_str(), aside.c_str(), ec.message().c_str());
    return "";
  }
  return aside;
}

std::string problemOf(const Trb9_Class& file) {
  // This status covers two cases, which the reason tells apart.
  if (file.getStatus() == zebhost::kKeyedNotFound) {
    return file.getReason() == zebhost::kKeyedFileEmpty ? "is empty" : "is missing";
  }
  if (file.getReason() == zebhost::kKeyedFileBadRecord) {
    // The operator needs the record: the key says which item it held.
    const std::string finding = zebhost::keyedFileFinding(file.getFileName());
    // Without a finding, the general text for the reason below is used.
    if (!finding.empty()) return "holds a damaged record: " + finding;
  }
  return zebhost::keyedReasonText(file.getReason());
}

void reportChecksumsAdded(const CM_Log& log, const Trb9_Class& file) {
  if (file.getReason() != zebhost::kKeyedFileChecksumsAdded) return;
  const std::string text = std::string(file.getFileName()) + " was " + zebhost::keyedFileFinding(file.getFileName());
  zebhost::tracePrintf(kUnit, "%s", text.c_str());
  report(log, text);
}

bool isDamaged(const Trb9_Class& file) {
  switch (file.getReason()) {
    case zebhost::kKeyedFileCutShort:
    case zebhost::kKeyedFileBadHeader:
    case zebhost::kKeyedFileBadPage:
    case zebhost::kKeyedFileOtherLayout:
    case zebhost::kKeyedFileNotKeyed:
    case zebhost::kKeyedFileBadRecord:
      // The reason alone is not enough: the open must also have been refused.
      return file.getStatus() == zebhost::kKeyedRefused;
    default:
      return false;
  }
}

void reportRefused(const CM_Log& log, const std::string& file, const char* role, const std::string& problem,
                   const char* remedy) {
  // The directory goes last: a long path is what the line length cuts.
  errorLine(log, "%s (%s) %s: the start is refused and nothing was written (data directory %s)", file.c_str(), role,
            problem.c_str(), zebhost::dataDirectory().c_str());
  errorLine(log, "To go on: %s", remedy);
}

void report(const CM_Log& log, const std::string& text) {
  // The text is an argument, not the format, so a percent sign in it is printed as it stands.
  errorLine(log, "%s (data directory %s)", text.c_str(), zebhost::dataDirectory().c_str());
}

}  // namespace CMStoreFiles
