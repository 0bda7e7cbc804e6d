#pragma once
// RoleParts: the parts the configuration's roles run over, made without a configuration
// and in the order start-up makes them (the locks, the owners of what start-up opens, the
// audit log, the handle registry, the request tracker, the background error queue, the
// quiesce control, the handle references, the next-handle counters and the global
// variables), so that a test builds one role over them and sees the role do its job
// through them. The roles the parts themselves reach (the store behind the counters, the
// sessions and applications behind the variables, the directory behind the tracker and
// the references, the background role behind the references and the database's backup)
// are the fakes of the test's TestPorts, built with the parts (a test that installs a
// fake of its own builds it first); the root record is kept in memory. Make one per
// test, after its TestPorts.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/audit_log.h"
#include "foundation/config_mgr_lock.h"
#include "manager/application_registry.h"
#include "manager/background_error_queue.h"
#include "manager/config_mgr_thread_owner.h"
#include "manager/directory_role.h"
#include "manager/global_variables.h"
#include "manager/handle_references.h"
#include "manager/handle_registry.h"
#include "manager/next_handle_table.h"
#include "manager/opened_data_base.h"
#include "manager/opened_part.h"
#include "manager/quiesce_control.h"
#include "manager/request_tracker.h"
#include "objectmodel/sql_path_port.h"
#include "tests/support/global_attribute_doubles.h"
#include "tests/support/test_ports.h"

class CMComponentTrace;
class CMDataBase;
class CMExternalSecurity;
class CMNameService;

namespace zebtest {

// The exports the tracker runs, by file name.
class RecordingExports : public CMExportWriter {
 public:
  void exportTo(const char* fileName) override;
  std::vector<std::string> files() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> files_;
};

// The items contraction took out, deleted when the last request ends (and with it).
class RemovedItems : public CMRemovedItemList {
 public:
  RemovedItems() = default;
  RemovedItems(const RemovedItems&) = delete;
  RemovedItems& operator=(const RemovedItems&) = delete;
  ~RemovedItems() { deleteRemovedItems(); }
  void keepRemovedItem(CMConfigItem* item) override;
  void deleteRemovedItems() override;
  // The items kept now, and how many were deleted so far.
  std::vector<CMConfigItem*> kept() const;
  int deletedCount() const;

 private:
  mutable std::mutex mutex_;
  std::vector<CMConfigItem*> removed_;
  int deleted_ = 0;
};

// No host thread is adopted: a thread the test did not start carries no binding.
class NoThreadAdoption : public CMThreadAdoption {
 public:
  CMConfigMgrThread* adoptCallingThread() override { return nullptr; }
  void removeEndedThread(CMConfigMgrThread*) override {}
};

class RoleParts;

// The background error queue's context: the parts' loading mark and quiesce; no thread
// of the parts carries a session or a background operation.
class PartsErrorContext : public CMBackgroundErrorContext {
 public:
  explicit PartsErrorContext(RoleParts& parts) : parts_(parts) {}
  int isLoadingFromDatabase() const override;
  int isQuiescing() const override;
  CMSessionItem* getActiveSession() const override { return nullptr; }
  bool findThreadOperation(int&) const override { return false; }
  const CMConfigItem* getBackgroundSecondaryObject() const override { return nullptr; }

 private:
  RoleParts& parts_;
};


// The owner of the threads the parts start: the parts' database and quiesce control,
// no sessions.
class PartsThreadOwner : public CMConfigMgrThreadOwner {
 public:
  explicit PartsThreadOwner(RoleParts& parts) : parts_(parts) {}
  CMDataBaseServices* getDataBase() const override;
  int isQuiescingBecauseOfError() const override;
  void dataBaseError(const char*) override {}
  CMSessionItem* findSession(const CMConfigHandle&) override { return nullptr; }
  void requestIsActive(CMSessionItem&) override {}
  void requestComplete(CMSessionItem&) override {}

 private:
  RoleParts& parts_;
};

class RoleParts {
 public:
  explicit RoleParts(TestPorts& ports);
  ~RoleParts();
  RoleParts(const RoleParts&) = delete;
  RoleParts& operator=(const RoleParts&) = delete;

  // The configuration lock of that number (1 to 9).
  CMConfigMgrLock& lock(int number) { return locks[static_cast<std::size_t>(number - 1)]; }
  // Makes the root sets, one per root type, as start-up does.
  void makeRootSets();

  TestPorts& ports;
  std::array<CMConfigMgrLock, 9> locks;
  CMConfigMgrLock crossGroupLock;
  // Opened by start-up, closed by the shutdown; closed here until a test opens them.
  CMOpenedDataBase database{ports.buildBackground()};
  CMOpened<CMNameService> nameService;
  CMOpened<CMSQLPathPort> sqlPath;
  CMOpened<CMExternalSecurity> security;
  CMOpened<CMComponentTrace> probeTrace;
  CMAuditLog auditLog;
  CMDirectoryRole::RootSets rootSets;
  CMHandleRegistry registry;
  std::atomic<int> loadingFromDatabase{0};
  RecordingExports exports;
  RemovedItems removedItems;
  NoThreadAdoption noAdoption;
  CMConfigMgrLock cleanupLock;
  std::function<CMTime()> clock;
  // Over the quiesce control, the references and the variables made below.
  CMRequestTracker tracker{
      {quiesce, references, removedItems, exports, ports.buildDirectory(), noAdoption, globalVariables, {}}};
  PartsThreadOwner threadOwner{*this};
  std::atomic<CMBackgroundRunner*> backgroundLoop{nullptr};  // no loop runs
  PartsErrorContext errorContext{*this};
  CMBackgroundErrorQueue backgroundErrors{errorContext, CMBackgroundErrorSet::maxEntriesFromSettings()};
  // Its shutdown leaves the items to the destructor of the parts.
  CMQuiesceControl quiesce;
  CMHandleReferences references;
  MemoryRootRecord root;
  KindOwnership ownership;
  CMNextHandleTable handleTable;
  CMGlobalVariables globalVariables;
};

}  // namespace zebtest
