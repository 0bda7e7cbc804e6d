#pragma once
// CMConfigImport: import into the running configuration: the import of one named file
// (the host's import command) and the automatic import of the import folder (the
// background loop's first step). Each file is one work unit, its items made by the
// import service (manager/import_service.h): an imported record whose parent cannot be
// found is refused, a unit that backs out takes the file's items out of memory too, and
// the file's global variables travel in the unit, so after a crash the file's items and
// its variables are both there or neither. Owned by the configuration; one import at a
// time per thread.

#include <cstddef>
#include <string>

#include "manager/background_work_ports.h"
#include "manager/import_service.h"

class CMConfigImport : public CMAutomaticImport {
 public:
  using Parts = CMImportService::Parts;
  explicit CMConfigImport(const Parts& parts) : parts_(parts) {}
  CMConfigImport(const CMConfigImport&) = delete;
  CMConfigImport& operator=(const CMConfigImport&) = delete;

  // What an import service of this configuration is made over (a reader of another
  // format makes its own).
  const Parts& parts() const { return parts_; }

  // The automatic import of the import folder on the calling thread, as background work:
  // each new file with its record one work unit, a failing file left for the next start.
  // 0, or the listing's failure (6036 widened: no import file).
  int autoImport() override;
  // Imports the export file at `path` (the ".cdi" suffix may be left off) in one work
  // unit: 0, or the refusal (6037 cannot be opened, 6053 not an export file) with
  // nothing imported. `imported` (when given) gets the items created or updated.
  // With `pendingMark`, the unit also stores a record of that name (object type 37), which
  // stays until removePendingMark: it shows, after a start that completed a unit the
  // store had refused to apply, that the file's items are stored already.
  unsigned importFile(const std::string& path, std::size_t* imported, const std::string& pendingMark = {});

  // The name of the pending mark of the file at `path` (the ".cdi" suffix may be left
  // off): its content's checksum and size, so that only the same file matches; empty
  // when the file cannot be read.
  static std::string pendingMarkOf(const std::string& path);
  // Why the last importFile refused its file, naming the record, when a record of it was
  // refused; empty otherwise.
  const std::string& refusal() const { return refusal_; }
  bool hasPendingMark(const std::string& mark);
  // Deletes the mark in a unit of its own; true when it is gone.
  bool removePendingMark(const std::string& mark);

 private:
  Parts parts_;
  std::string refusal_;
};
