#pragma once
// CMKeyedFileCursor: holds the one cursor of a keyed-file wrapper for a scope. It opens
// the cursor (browse or update, from the wrapper's key buffer) in the constructor and
// closes it when the scope ends, also when an exception leaves it, so a failed read
// never leaves the file's cursor, and with it an update cursor's write transaction,
// held. Used by the one thread that owns the wrapper at the time.

#include "database/keyed_file.h"

class CMKeyedFileCursor {
 public:
  CMKeyedFileCursor(Trb9_Class& file, int mode) : file_(file), open_(file.OpenCursor(mode) != 0) {}
  ~CMKeyedFileCursor() {
    if (open_) file_.CloseCursor();
  }
  CMKeyedFileCursor(const CMKeyedFileCursor&) = delete;
  CMKeyedFileCursor& operator=(const CMKeyedFileCursor&) = delete;

  int isOpen() const { return open_ ? 1 : 0; }
  // Closes now; 1 when the close succeeded (for an update cursor: its writes committed).
  int close() {
    if (!open_) return 1;
    open_ = false;
    return file_.CloseCursor();
  }

 private:
  Trb9_Class& file_;
  bool open_;
};
