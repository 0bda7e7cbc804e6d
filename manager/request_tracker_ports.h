#pragma once
// What the request tracker (manager/request_tracker.h) asks of the parts it runs over,
// one small role each, played by the part that does the work: the handle references
// (CMStorageRelief, shared with the background loop),
// the item factory role, the export, the adopted threads and the global variables. The
// tracker calls them with its request mutex held where the idle work runs (the export
// without it); every implementation is safe from any thread.

#include "manager/background_work_ports.h"

class CMConfigItem;
class CMConfigMgrThread;

// The items removed while requests ran, kept until no request is active (played by the
// item factory role).
class CMRemovedItemList {
 public:
  virtual void keepRemovedItem(CMConfigItem* item) = 0;
  virtual void deleteRemovedItems() = 0;

 protected:
  ~CMRemovedItemList() = default;
};

// Writes the configuration to a file (played by the export).
class CMExportWriter {
 public:
  virtual void exportTo(const char* fileName) = 0;

 protected:
  ~CMExportWriter() = default;
};

// The host threads the configuration adopts as manager threads (played by its adopted
// threads).
class CMThreadAdoption {
 public:
  // The calling thread's manager thread object, made (state running, in the thread
  // table) when the thread has none; null when the thread is known but of another kind.
  virtual CMConfigMgrThread* adoptCallingThread() = 0;
  // Takes a thread that ended its run and carries nothing out of the thread table
  // (deletes it).
  virtual void removeEndedThread(CMConfigMgrThread* thread) = 0;

 protected:
  ~CMThreadAdoption() = default;
};

// Stores the global attributes when they changed (force 0), or at once (played by the
// global variables).
class CMGlobalAttributeSaver {
 public:
  virtual void saveGlobalAttributes(int force) = 0;

 protected:
  ~CMGlobalAttributeSaver() = default;
};
