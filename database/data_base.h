#pragma once
// CMDataBase: the one configuration database of the process, created by the
// configuration with the database name (default "RZEBAPL") and its message log. It
// chooses its store once at construction: the relational store when one is configured
// and reachable, else two keyed files in the data directory, the data file (name + "D",
// 296-byte records under a 20-byte key) and the alternate index (name + "A", handle to
// parent handle). Above the store it offers one record interface: read the records of a
// key, insert, update and delete one logical record, find a parent, read and save the
// configuration-wide attribute set kept in the root record.
//
// Construction starts the two database threads ("DataBaseBackgroundProcessor" and the
// logger thread, both kept and joined by quiesce), except when a
// requested relational store cannot be reached or a keyed file other than the data file
// does not open; when the data file itself does not open the threads run and every
// record operation answers 0. Once closed the database never reopens.
//
// Locks: "Data Base Lock" serialises every use of the keyed files, the record buffers
// and the images (all record operations and parent lookups take it exclusive; a holder
// may take it again); "Deferred DB Update Lock" guards the thread flags and is taken
// shared by Get after the database lock. Every physical record of one logical record,
// the root record included, is written in one atomic batch of the keyed-file service,
// so a crash never leaves a torn record. Safe from any thread.

#include <array>
#include <atomic>
#include <mutex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/data_base_internal_trace.h"
#include "objectmodel/data_base_services.h"
#include "database/db_work_unit.h"
#include "database/grv_database.h"
#include "database/keyed_file.h"
#include "database/keyed_record_layout.h"
#include "database/real_db_key.h"
#include "database/record_count_table.h"
#include "foundation/config_mgr_event.h"
#include "foundation/config_mgr_lock.h"
#include "foundation/memory_manager.h"
#include "foundation/return_code.h"
#include "foundation/config_mgr_thread.h"

class CM_Log;
class CMAttribute;
class CMAttributeSet;
class CMAuditLog;
class CMThread;

class CMDataBase : public CMMemoryManager, public CMDataBaseServices, public CMWorkUnitDataBase {
 public:
  static constexpr const char* kDefaultName = "RZEBAPL";
  static constexpr const char* kLogFileName = "RZEBDLOG";
  // The root record's list of the work units whose commit was under way.
  static constexpr short kActiveWorkUnitsAttribute = 153;

  // Codes of the database (framework package, widened where answered).
  static constexpr std::uint32_t kIndexNotBuilt = 6785;
  static constexpr std::uint32_t kIndexNotAdded = 6787;
  static constexpr std::uint32_t kParentNotFound = CMDataBaseServices::kParentNotStored;  // 6788
  static constexpr std::uint32_t kIndexNotReadable = 6789;
  static constexpr std::uint32_t kIndexNotDeleted = 6790;
  static constexpr std::uint32_t kIndexNotCleared = 6791;
  static constexpr std::uint32_t kFileNotReopened = 6152;
  static constexpr std::uint32_t kBrokenKeySequence = 6160;
  static constexpr std::uint32_t kNoOldDataBase = 6615;

  // Operations of PrintTrb9Error.
  enum _Trb9Operation { kOpOpen = 0, kOpCursor = 1, kOpRead = 2, kOpWrite = 3, kOpDelete = 4, kOpChange = 5,
                        kOpNoOldDataBase = 6 };

  // Builds the database in the order the configuration relies on (see the top). The
  // name is kept, not copied: it must outlive the database.
  CMDataBase(const char* name, const CM_Log* log);
  // The same with the relational store's options (tests pass fault injectors).
  CMDataBase(const char* name, const CM_Log* log, CMGRVDatabase::Options storeOptions);
  ~CMDataBase() override;
  CMDataBase(const CMDataBase&) = delete;
  CMDataBase& operator=(const CMDataBase&) = delete;

  // The relational store in use, or null when the keyed files are.
  static CMGRVDatabase* getRelationalStore();
  // The message log of the database in use, or null.
  static const CM_Log* getMessageLog();

  // ---- record interface ----
  // Appends the records of the key to `set`: with the null handle every child of the
  // key's parent (never the root record), else the one record. 1, or 0 when nothing
  // could be read. A logical record whose chunks are out of sequence writes message 87
  // (a chunk missing) or 74 and throws CMException 6160 with both locks given back.
  int Get(CMReturnedRecordSet& set, const CMRealDBKey& key);
  // Writes of one logical record; 1 done, 0 not (the null handle is never written).
  // Outside recovery an item stored but unknown to the record-count table is found in
  // the store first, so a Put replaces it and a Delete removes it.
  int Put(const CMReturnedDataRecord& record, const CMWorkUnitId& id) override;
  int Update(const CMReturnedDataRecord& record, const CMWorkUnitId& id) override;
  int Delete(const CMReturnedDataRecord& record, const CMWorkUnitId& id) override;
  // 0 and `parent` set when the item is stored; kParentNotFound or kIndexNotReadable
  // (widened) otherwise.
  CMReturnCode getParentHandle(const CMConfigHandle& handle, CMConfigHandle& parent) override;

  // The configuration-wide attribute set of the root record, parsed into `set`.
  void getGlobalAttributes(CMAttributeSet& set) const;
  // Stores `set` as the root record's text, with attribute 153 listing the active work
  // units when there are any (inserted into `set`).
  void saveGlobalAttributes(CMAttributeSet& set);
  // Adds the id text of each work unit whose commit is under way to `attribute`.
  void getActiveWorkUnits(CMAttribute& attribute);

  // ---- seams of the object model ----
  CMWorkUnitId registerWorkUnit() override;
  int readRecords(const CMDataBaseKey& key, CMReturnedRecordSet& set, int direct) override;
  // The writes of one unit as one step: every data-file write in one batch (and the
  // alternate index's in another), the audit records written once all are done.
  int applyWrites(const std::vector<CMDeferredUpdate>& writes,
                  const std::vector<const CMAuditLogRecord*>& auditRecords) override;
  // Where applyWrites writes the audit records of committed units; null writes none.
  void setAuditLog(CMAuditLog* auditLog) { auditLog_ = auditLog; }

  // ---- life ----
  // Stops the database thread once it has taken its last work and ends the logger
  // thread; returns after both. A second call finds no thread.
  void quiesce();
  void wakeup();
  // The internal trace of keyed-file calls, with its title.
  void diagDump() const;
  // Message 30 for a keyed-file failure at `label` (operation 6: message 93 only).
  static void PrintTrb9Error(const Trb9_Class* file, const CM_Log* log, const char* label, const char* function,
                             int operation);

  int isOpen() const { return open_.load(); }
  int isUnavailable() const { return unavailable_.load(); }
  int isRecovering() const { return recovering_.load(); }
  // Recovery switches every write to replacing what is stored.
  void setRecovering(int on) { recovering_.store(on); }
  int hasDataBaseThread() const { return dataBaseThread_ != nullptr ? 1 : 0; }
  // 1 while the logger thread runs.
  int isLoggerRunning() const { return loggerThread_ != nullptr && loggerThread_->isActive() ? 1 : 0; }
  int getRootRecordCount() const { return rootRecordCount_; }
  CMDataBase_InternalTraceTable& getInternalTrace() { return internalTrace_; }
  const CMDBHandleTable& getRecordCounts() const { return recordCounts_; }
  CMConfigMgrLock& getDataBaseLock() { return dataBaseLock_; }
  CMConfigMgrLock& getDeferredUpdateLock() { return deferredUpdateLock_; }

  // ---- keyed-store primitives (under the database lock) ----
  // Deletes every physical record of the record's key; 1 when at least one was.
  int DeleteFromTable(const CMReturnedDataRecord& record);
  int readrootrecord();
  int saverootrecord();

  // ---- alternate index (keyed store; the relational store keeps parents itself) ----
  CMReturnCode insertToAlternateIndex(const CMDataFileRecord& record);
  CMReturnCode deleteFromAlternateIndex(const CMConfigHandle& handle, const CMConfigHandle* parent);
  int isAlternateIndexEmpty();
  CMReturnCode constructAlternateIndex();
  CMReturnCode destroyAlternateIndex();

 private:
  // Construction steps; each answers whether the threads are to start.
  bool openKeyedFiles();
  bool buildAlternateIndexAtStart();
  void startThreads();
  static int DataBaseBackgroundProcessor(void* argument, CMThread* thread);
  static int BackgroundDataBaseLogger(void* argument, CMThread* thread);
  void backgroundProcessing();
  void loggerProcessing();

  // Keyed store.
  int keyedGet(CMReturnedRecordSet& set, const CMRealDBKey& key);
  // Physical records stored under the record's key; counts them in the file when the
  // record-count table does not know the item (and enters the count then).
  int storedCount(const CMReturnedDataRecord& record);
  int countStoredChunks(const CMConfigHandle& parent, const CMConfigHandle& handle);
  // Put and Update: replaces what is stored under the record's key by the record (an
  // insert when nothing is), data and index change committed together.
  int writeRecord(const CMReturnedDataRecord& record, const char* function);
  int keyedDelete(const CMReturnedDataRecord& record);
  // Rewrites the working image in the data file, as one batch.
  int replaceLogicalRecord(int oldCount, int newCount);
  // Message 87 or 74, a dump of the key, and CMException 6160.
  [[noreturn]] void brokenSequence(int message, const CMDataFileRecord& record);
  // Hands a gathered logical record to the set and enters its count.
  void deliver(CMReturnedRecordSet& set, std::unique_ptr<CMReturnedDataRecord> record, int count, const char* label);
  void setSearchKey(const CMConfigHandle& parent, const CMConfigHandle& handle, int sequence);
  void pointDataFileAtRecordBuffer();
  void pointIndexAtIndexBuffer();
  void closeKeyedFiles();

  const char* name_;
  const CM_Log* log_;
  std::atomic<int> open_{0};
  std::atomic<int> unavailable_{1};
  std::atomic<int> recovering_{0};

  Trb9_Class dataFile_;
  CMDataFileRecord recordBuffer_;
  BigData workingImage_;
  BigData rootImage_;
  Trb9_Class alternateIndex_;
  std::array<unsigned char, CMAlternateIndexRecord::kSize> indexBuffer_{};
  std::string dataFileName_;
  std::string indexFileName_;

  CMConfigMgrLock dataBaseLock_;
  CMConfigMgrLock deferredUpdateLock_;
  int stopRequested_ = 0;  // under the deferred-update lock
  int ended_ = 0;          // under the deferred-update lock
  std::unique_ptr<CMConfigMgrThread> dataBaseThread_;
  CMConfigMgrEvent wakeEvent_;
  std::unique_ptr<CMConfigMgrThread> loggerThread_;
  CMConfigMgrEvent loggerWakeEvent_;
  std::atomic<int> loggerStop_{0};

  std::vector<std::string> activeWorkUnits_;  // under the database lock
  std::mutex workUnitIdMutex_;
  CMWorkUnitId lastWorkUnitId_;
  int rootRecordCount_ = 0;
  CMDataBase_InternalTraceTable internalTrace_;
  CMDBHandleTable recordCounts_{CMDBHandleTable::kDataBaseBuckets};
  CMAuditLog* auditLog_ = nullptr;
};
