#pragma once
// What the background loop (manager/background_loop.h) runs of the configuration's
// parts, one small interface for each part, which plays it itself, so that the loop
// holds the parts and not the configuration:
//   CMAutomaticImport         the import (CMConfigImport), the loop's first step;
//   CMApplicationsBackground  the application registry: how many, and their periodic work;
//   CMStorageRelief           the handle references: shortage, contraction, clean-up;
//   CMBackgroundErrorSaving   the background role: storing the errors not stored yet.
// Each is safe from any thread, as its part is.

#include <cstddef>

#include "foundation/return_code.h"

class CMAutomaticImport {
 public:
  virtual ~CMAutomaticImport() = default;
  // Imports the new files of the import folder on the calling thread: 0, or the
  // listing's failure.
  virtual int autoImport() = 0;
};

class CMApplicationsBackground {
 public:
  virtual ~CMApplicationsBackground() = default;
  // Registered applications, the framework's own included.
  virtual std::size_t size() const = 0;
  // Each application's periodic work, in list order.
  virtual void backgroundProcessing() = 0;
};

class CMStorageRelief {
 public:
  virtual ~CMStorageRelief() = default;
  virtual int isMemoryShortage() const = 0;
  // A contraction pass (force 1 while storage is short): 1 when anything was contracted.
  virtual int testContraction(int force) = 0;
  // Frees the attribute storage of idle items until the shortage ends.
  virtual void freeStorageDuringQuiesce() = 0;
};

class CMBackgroundErrorSaving {
 public:
  virtual ~CMBackgroundErrorSaving() = default;
  // Stores the queued errors that are not stored yet: 0 or the failure's code.
  virtual CMReturnCode saveBackgroundErrors() = 0;
};
