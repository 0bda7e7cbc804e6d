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
// Construction starts the database threads ("DataBaseBackgroundProcessor", the logger
// thread of the database log, the disposer that destroys the writes each pass applied
// and, on the keyed store, the index writer that fills a pass's batch of the alternate
// index; all kept and joined by quiesce), except when a
// requested relational store cannot be reached or a keyed file other than the data file
// does not open; when the data file itself does not open the threads run and every
// record operation answers 0. Once closed the database never reopens.
// The keyed-file service refuses a file that is not whole before it maps it; the
// database then says which file and what to do (database/store_files.h). A missing or
// empty data file is made only when no other file of the store is there or the start
// is cold; a damaged, foreign or missing alternate index is set aside and rebuilt from
// the data file; a damaged name-service file stops the start.
//
// Locks: "Data Base Lock" serialises every use of the keyed files, the record buffers
// and the images (all record operations and parent lookups take it exclusive; a holder
// may take it again); "Deferred DB Update Lock" guards the queues of writes, the read
// requests and the thread flags (exclusive), and is taken shared by Get after the
// database lock. The queues change only under both locks, so a write pass, which holds
// the database lock, walks a queue without the other. Both are locks of the system (level 0), seen by its deadlock detection. Every physical record of one logical record,
// the root record included, is written in one atomic batch of the keyed-file service,
// so a crash never leaves a torn record. Safe from any thread.
//
// Writes are asynchronous: a committing work unit (applyWrites) is logged and synced in
// the database log, listed in attribute 153 of the root record, and its writes join
// the queue of their parent; the database thread applies each queue in order, the queues
// in the order of their parents' records in the data file, in passes that each commit
// as one batch of each keyed file (the index's written on the index writer's thread
// meanwhile), and the unit's commit ends once the pass holding its last write is
// committed. A pass ends after 256 writes when a thread
// waits for the database lock or for a read, else after 8192 (or 8 MiB of record text). Every read is corrected by the
// writes still queued for its parent, so a committed write is visible at once. A pass
// commits the index first, then the data file together with the root record, from whose
// list it removes the leading units it finished: a unit leaves the list in the very
// commit that holds its last writes, and never ahead of a unit listed before it. That
// commit defers its sync: a power loss may undo it whole, which leaves its units listed,
// so the log keeps their records until a checkpoint has synced the data file (the data
// file is also synced at open, before the run's first record empties the log).
// When no unit is active any more the log starts again; at a warm start the units still
// listed are applied again from the log, in list order (recoverWorkInProcess).
// Units that finish logging while another unit's listing waits for the database lock
// are listed with it by one save of the root record (group commit of the list, as the
// log groups its syncs). Lock order: the database lock, then the deferred-update lock
// or the listing mutex; the thread never holds the deferred-update lock while it applies
// a write.

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "database/data_base_backup.h"
#include "database/data_base_internal_trace.h"
#include "database/data_base_log.h"
#include "database/pending_update_queue.h"
#include "objectmodel/data_base_services.h"
#include "database/db_work_unit.h"
#include "database/disposer.h"
#include "database/empty_parent_ranges.h"
#include "database/handle_counter_source.h"
#include "database/index_writer.h"
#include "database/grv_database.h"
#include "database/keyed_file.h"
#include "database/keyed_record_layout.h"
#include "database/real_db_key.h"
#include "database/record_count_table.h"
#include "database/store_files.h"
#include "foundation/config_mgr_event.h"
#include "foundation/config_mgr_lock.h"
#include "foundation/memory_manager.h"
#include "foundation/return_code.h"
#include "foundation/config_mgr_thread.h"

class CM_Log;
class CMAttribute;
class CMAttributeSet;
class CMAuditLog;
class CMSubstitutionText;
class CMThread;

class CMDataBase : public CMMemoryManager, public CMDataBaseServices, public CMWorkUnitDataBase {
 public:
  static constexpr const char* kDefaultName = "RZEBAPL";
  static constexpr const char* kLogFileName = CMStoreFiles::kDataBaseLogFile;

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

  // ---- record interface ----
  // Appends the records of the key to `set`: with the null handle every child of the
  // key's parent (never the root record), else the one record. 1, or 0 when nothing
  // could be read. A logical record whose chunks are out of sequence writes message 87
  // (a chunk missing) or 74 and throws CMException 6160 with the database lock given back.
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
  // How many items are stored, from the alternate index's record count (one record per
  // item, and the root's) without reading the records: for sizing tables before the
  // start-up load. 0 when it cannot tell (the relational store, a closed database).
  std::size_t storedItemCount();
  // Learns every parent under which the keyed data file holds no record, stepping from
  // one parent's first record to the next parent's (one cursor per parent that has
  // children, not one per item): a start-up that then reads the children of every item
  // opens no cursor for a leaf, and a read of a parent's children can tell of each child
  // that nothing is stored below it. Kept until the data file changes; nothing on the
  // relational store or a closed database.
  void learnStoredParents();

  // The configuration-wide attribute set of the root record, parsed into `set`.
  void getGlobalAttributes(CMAttributeSet& set) const;
  // Stores `set` as the root record's text, with attribute 153 listing the active work
  // units when there are any, and with a handle counter source its current counters as
  // attribute 9 (both inserted into `set`). 1 when the root record was written;
  // 0 when the database is closed or the write failed (the stored record is unchanged).
  int saveGlobalAttributes(CMAttributeSet& set);
  // Adds the id text of each work unit whose commit is under way to `attribute`.
  void getActiveWorkUnits(CMAttribute& attribute);

  // ---- seams of the object model ----
  CMWorkUnitId registerWorkUnit() override;
  // A read that is not direct goes to the database thread only while a write is queued
  // for its parent (any write, for a key without a parent); otherwise the caller reads.
  int readRecords(const CMDataBaseKey& key, CMReturnedRecordSet& set, int direct) override;
  // The commit of one unit: logs its final writes and waits for the log (and its sync),
  // lists the unit in the root record, queues the writes under their parents and wakes
  // the database thread. 1 once the unit is committed; 0, with nothing queued and the
  // unit not listed, when the log or the root record fails (a root record that cannot
  // be saved closes the database) or the database stops. A
  // unit without writes commits nothing, and its audit records are not written. The
  // audit records of a committed unit are logged with its writes and written when its
  // last write is applied (or, after a failure, when a warm start completes the unit).
  int applyWrites(const std::vector<CMDeferredUpdate>& writes,
                  const std::vector<const CMAuditLogRecord*>& auditRecords) override;
  // The same for a unit that adds global variables: they join attribute 1 of the root
  // record in the save that lists the unit (a unit without writes: in a save of their
  // own), so the unit and its variables become durable in one write of the root record.
  int applyWritesAndVariables(const std::vector<CMDeferredUpdate>& writes,
                              const std::vector<const CMAuditLogRecord*>& auditRecords,
                              const CMSymParmSet& variables) override;
  // applyWrites that moves the writes into the database's queue once the unit is
  // committed, instead of copying them.
  int applyWritesTaking(std::vector<CMDeferredUpdate>& writes,
                        const std::vector<const CMAuditLogRecord*>& auditRecords,
                        const CMSymParmSet& variables) override;
  // A read served by the database thread: 0 and `result` the read's answer, or
  // cmrc::kQuiesceDataBaseError (widened) when the database stops or has no thread.
  CMReturnCode processBackgroundReadRequest(const CMDataBaseKey& key, CMReturnedRecordSet& set, int& result);
  // Returns once every queued write that can be applied is, the units they finished
  // have ended their commit and a write that failed has been reported to the error
  // handler (its queue then waits for recovery), or the thread ended.
  void waitForQueuedWrites();
  std::size_t getQueuedWriteCount();
  // Logged units waiting to be listed as one group (the leader's own among them until it
  // holds the database lock).
  std::size_t getUnitsWaitingToBeListed();
  // Called on the database thread with "deferred insert", "deferred update" or
  // "deferred delete" when a queued write fails (the configuration's dataBaseError).
  void setDataBaseErrorHandler(std::function<void(const char*)> handler) { errorHandler_ = std::move(handler); }
  // The most writes one pass applies (tests make it small, so that a unit of a few
  // hundred writes spans passes on either store).
  void setWritesPerPassAtMost(std::size_t writes) { writesPerPassAtMost_.store(writes > 0 ? writes : 1); }
  CMDataBaseLog& getLog() { return dataBaseLog_; }

  // ---- start-up ----
  // Warm (cold 0): applies again, from the log, the writes of the units listed in
  // attribute 153 of the root record, then removes the list; cold: removes it only. 0,
  // or the code that stopped recovery (the list then stays for the next warm start).
  CMReturnCode recoverWorkInProcess(int cold);
  CMReturnCode recoverWorkUnits(const CMAttribute& attribute);
  // With no unit to apply the log is not needed; a store that was there before and whose
  // log is missing or damaged says so, and a damaged log is set aside for a new one.
  void reportUnneededLog();
  // The first start of a new data file takes over the files of the older layout (name +
  // "T", "W", "L"): the changes of unfinished old units undone, the old data copied and
  // indexed. 0 also when there is none (message 93); kNoOldDataBase from
  // copyFromOldDatabase when the old data file is missing.
  CMReturnCode copyFromOldDatabase(const char* name);
  CMReturnCode fixPreV350DataBase(const char* name);
  // Where applyWrites writes the audit records of committed units; null writes none.
  void setAuditLog(CMAuditLog* auditLog) { auditLog_ = auditLog; }
  // Where the handle counters come from once the configuration has read the stored ones:
  // every saveGlobalAttributes and every save that lists committing units then stores
  // the counters the source gives at that moment, so a unit's handles are stored in the
  // very write that lists it. Null (the default): a save stores the counters of the set
  // it is given, a listing those stored before. The source outlives its setting.
  void setHandleCounterSource(CMHandleCounterSource* source);

  // ---- life ----
  // Stops the database thread once it has taken its last work and ends the logger
  // thread; returns after both. A second call finds no thread.
  void quiesce();
  void wakeup();
  // The internal trace of keyed-file calls, with its title.
  void diagDump() const;
  // Message 30 for a keyed-file failure at `label` (operation 6: message 93 only);
  // nothing without a log.
  static void PrintTrb9Error(const Trb9_Class* file, const CM_Log* log, const char* label, const char* function,
                             int operation);

  int isOpen() const { return open_.load(); }
  int isUnavailable() const { return unavailable_.load(); }
  int isRecovering() const { return recovering_.load(); }
  // Recovery switches every write to replacing what is stored.
  void setRecovering(int on) { recovering_.store(on); }
  int hasDataBaseThread() const { return dataBaseThread_ != nullptr ? 1 : 0; }
  // 1 while the logger thread runs.
  int isLoggerRunning() const { return dataBaseLog_.isRunning(); }
  int getRootRecordCount() const { return rootRecordCount_; }
  CMDataBase_InternalTraceTable& getInternalTrace() { return internalTrace_; }
  const CMDBHandleTable& getRecordCounts() const { return recordCounts_; }
  CMConfigMgrLock& getDataBaseLock() { return dataBaseLock_; }
  CMConfigMgrLock& getDeferredUpdateLock() { return deferredUpdateLock_; }

  // ---- backup ----
  // Backs every stored record up to the named file of the backup directory
  // (CMDataBaseBackup). The database thread writes it once no write is queued, one
  // record per pass with reads served between, and applies no write meanwhile (writes
  // committed meanwhile stay queued); the caller waits. Answers CMDataBaseBackup's
  // codes: cmrc::kBackupDone (message 78), kBusy while another backup is asked for or runs,
  // kNoFileName, cmrc::kWorkEnded when the database has stopped or has no thread, or a
  // queued write failed (the store waits for recovery), kStopped when it stopped during
  // the backup, or the failure of the run. `onFailure`, when given, is called on the
  // database thread with cmrc::kFileNotOpened, kBrowseFailed or kReadFailed.
  unsigned backup(const char* fileName, CMSubstitutionText* text, std::function<void(unsigned)> onFailure = {});
  // Background reads posted and not yet taken by the database thread.
  std::size_t getQueuedReadCount() {
    std::lock_guard<QueueLock> hold(queueLock_);
    return readRequests_.size();
  }
  int hasStopped() override {
    if (getRelationalStore() == nullptr && !open_.load()) return 1;
    std::lock_guard<QueueLock> hold(queueLock_);
    return stopRequested_ || ended_ ? 1 : 0;
  }
  // 1 once quiesce has asked the database thread to stop.
  int isStopRequested() {
    std::lock_guard<QueueLock> hold(queueLock_);
    return stopRequested_;
  }

  // ---- keyed-store primitives (under the database lock) ----
  // Deletes every physical record of the record's key; 1 when at least one was.
  int DeleteFromTable(const CMReturnedDataRecord& record);
  int readrootrecord();
  int saverootrecord();

  // ---- alternate index (keyed store; the relational store keeps parents itself) ----
  // Inside a write pass these are posted to the index writer's thread and answer a
  // failure only once an earlier change of the pass has failed; the pass's commit of the
  // index answers for the rest.
  CMReturnCode insertToAlternateIndex(const CMDataFileRecord& record);
  CMReturnCode deleteFromAlternateIndex(const CMConfigHandle& handle, const CMConfigHandle* parent);
  int isAlternateIndexEmpty();
  CMReturnCode constructAlternateIndex();
  CMReturnCode destroyAlternateIndex();

 private:
  // Construction steps; each answers whether the threads are to start.
  bool openKeyedFiles();
  // Sets how the data file opens: made only when it is missing or empty and either no
  // other file of the store is there or the start is cold (ZEB_START=COLD); false, after
  // saying why, when a missing or empty data file is refused. `newDataFile` is set when
  // the open makes the file.
  bool mayOpenDataFile(bool& newDataFile);
  // False, after saying why, when the name-service file is there but not whole: the
  // start stops before the name service would meet it.
  bool nameServiceFileUsable();
  // After an open of the alternate index refused a damaged file: sets it aside, opens a
  // new one and sets `rebuild`; false when the index was not damaged or cannot be made.
  bool replaceDamagedAlternateIndex(bool& rebuild);
  // Builds an empty index, or rebuilds it when `rebuild` or ZEB_REBUILD_ALT_INDEX says so.
  bool buildAlternateIndexAtStart(bool rebuild);
  void startThreads();
  static int DataBaseBackgroundProcessor(void* argument, CMThread* thread);
  // The thread's body: runPasses in a recovery scope. An exception ends the thread,
  // closes the database and is posted as a background error (a quiesce with 6712 when
  // it is not recoverable); every read still waiting is answered.
  void backgroundProcessing();
  // Passes until the thread is to end.
  void runPasses();
  // The thread's steps: the posted reads, then the queued writes that can be applied.
  void serveReadRequests();
  void applyQueuedWrites();
  // What one pass of applyQueuedWrites leaves to do once the database lock is given back.
  struct WritePassResult {
    std::vector<std::shared_ptr<CMCommittingUnit>> finished;  // units whose last write is applied
    const char* failedOperation = nullptr;                    // set when a write failed
    CMConfigHandle failedParent;
    bool oneByOne = false;  // a batch failed: its writes are to be applied one at a time
  };
  // Applies queued writes from parents[next] on, in queue order, as one batch of the
  // keyed files (one write at a time on the relational store or with `oneByOne`); `next`
  // ends at the parent to go on with.
  void runWritePass(const std::vector<CMConfigHandle>& parents, std::size_t& next, bool oneByOne,
                    WritePassResult& result);
  // One write on the store, under the database lock: 0 applied, else the code the store
  // gave for the failure (CMReturnCode::kNotStored when it gave none).
  CMReturnCode applyOne(const CMDeferredUpdate& write, const CMWorkUnitId& unit);
  // A relational store's answer to a write as the record operations answer: 1 done, or
  // 0 with the code kept for applyOne.
  int storeAnswer(const CMReturnCode& rc);
  // The unit's last write is applied and committed, its unlisting too when it was due:
  // its audit records, and the log forgets it.
  void endCommit(CMCommittingUnit& unit);
  // Writes the unit's audit records unless they were written already.
  void writeAuditRecords(CMCommittingUnit& unit);
  // Syncs the data file, whose passes defer their syncs, so that the log may start
  // again (the log asks, through wantsCheckpoint, once it has grown long).
  void checkpoint();
  // Under the database lock: removes from the list the leading units whose writes are
  // all applied (entered in finishedListed_); 1 when the list changed.
  int unlistFinishedUnits();
  // A logged unit waiting to be listed and queued, alone or with others logged meanwhile.
  struct ListingRequest {
    enum State { kWaiting, kListed, kRefused };
    std::shared_ptr<CMCommittingUnit> unit;
    const std::vector<CMDeferredUpdate>* writes;
    const CMSymParmSet* variables;  // null: none
    // The same writes when the committing caller gives them up: moved, not copied, into
    // the queue once the unit is listed; null: copied.
    std::vector<CMDeferredUpdate>* taken = nullptr;
    State state = kWaiting;
  };
  int commitUnit(const std::vector<CMDeferredUpdate>& writes, const std::vector<const CMAuditLogRecord*>& auditRecords,
                 const CMSymParmSet* variables, std::vector<CMDeferredUpdate>* taken = nullptr);
  // Under the database lock: adds the variables whose names are not there yet to
  // attribute 1 of the root record's image (not saved).
  void mergeRootVariables(const CMSymParmSet& variables);
  // Lists the group's units with one save of the root record and queues their writes, in
  // group order; a failed save backs every one of them out. Sets each request's state.
  void listAndQueue(const std::vector<ListingRequest*>& group);
  // The leader's part: takes the database lock, then every waiting request as one group.
  void listWaitingUnits();
  // Which counters a save of the root record stores: those of the set it writes, or the
  // handle counter source's current ones (when there is a source).
  enum class Counters { kAsGiven, kCurrent };
  // Under the database lock: stores the root record's set with the current list of
  // active units; 1 saved.
  int saveActiveWorkUnits(Counters counters);
  int storeGlobalAttributes(CMAttributeSet& set, Counters counters);
  // Conversion: undo (or, for a finished unit, forget) the old log records of unit
  // `number`, through the open old files and their buffers; 1 done.
  int UndoPreV350Log(Trb9_Class* logFile, unsigned char* logBuffer, Trb9_Class* dataFile, unsigned char* dataBuffer,
                     std::int32_t number, int check);
  int DeletePreV350Log(Trb9_Class* logFile, unsigned char* logBuffer, std::int32_t number);
  // Get: nothing when the store is not open, else the records of the key, corrected by
  // the writes queued for its parent when `correct` (readCorrected), as stored when not
  // (readStored; the caller holds the database lock and knows nothing is queued).
  int readOpenStore(CMReturnedRecordSet& set, const CMRealDBKey& key, bool correct);
  // The records of a read, corrected by the writes queued for the key's parent.
  int readCorrected(CMReturnedRecordSet& set, const CMRealDBKey& key);
  // The records of a read as the store holds them; under the database lock.
  int readStored(CMReturnedRecordSet& set, const CMRealDBKey& key);

  // Keyed store.
  // Under the database lock, which serialises the record buffer, the working image and
  // the file's one cursor.
  int keyedGet(CMReturnedRecordSet& set, const CMRealDBKey& key);
  // Physical records stored under the record's key; counts them in the file when the
  // record-count table does not know the item (and enters the count then). With
  // `itemHasEntry`, whether the table holds the item under any parent, from the same look.
  int storedCount(const CMReturnedDataRecord& record, bool* itemHasEntry = nullptr);
  // The index record of the data-file record's item; with `replace`, whatever index
  // record the item had goes first.
  CMReturnCode addToAlternateIndex(const CMDataFileRecord& record, bool replace);
  int countStoredChunks(const CMConfigHandle& parent, const CMConfigHandle& handle);
  // Put and Update: replaces what is stored under the record's key by the record (an
  // insert when nothing is), data and index change committed together.
  int writeRecord(const CMReturnedDataRecord& record, const char* function);
  int keyedDelete(const CMReturnedDataRecord& record);
  // Rewrites the logical record of the image's header and `text` in the data file,
  // inside the caller's batch of the file (every caller has one open already: a batch of
  // its own per record was a second begin and commit of the file for each write of a
  // pass).
  int replaceLogicalRecord(const BigData& image, std::string_view text, int oldCount, int newCount);
  // Message 87 or 74, a dump of the key, and CMException 6160.
  [[noreturn]] void brokenSequence(int message, const CMDataFileRecord& record);
  // Notes the count of a logical record just gathered into the set, for enterReadCounts,
  // and traces the record.
  void delivered(const CMReturnedDataRecord& record, int count, const char* label);
  // Enters the counts the read noted into the record-count table, all at once.
  void enterReadCounts();
  // The index's change posted to the writer during a pass, else made at once.
  CMReturnCode changeAlternateIndex(const CMIndexWriter::Change& change);
  // Makes the change in the index file (the writer's thread during a pass).
  CMReturnCode applyIndexChange(const CMIndexWriter::Change& change);
  CMReturnCode removeIndexRecords(const CMConfigHandle& handle, const CMConfigHandle* parent);
  // An index write of a recovery failed: counted, said once at its end (noted with the
  // system's error of the first), and the index is rebuilt then.
  void noteRecoveryIndexFailure();
  // After a recovery whose index writes failed: says so once and builds the index anew
  // from the data file; when that fails too, the index file goes, so the next start
  // builds it (the index holds nothing the data file does not), and the recovery fails.
  CMReturnCode rebuildIndexAfterRecovery();
  // The console line of a failed index write, unless a recovery counts them.
  void reportIndexFailure(const char* function, int operation);
  void setSearchKey(const CMConfigHandle& parent, const CMConfigHandle& handle, int sequence);
  // Whether the walks have seen no record under `item` in the file at change count
  // `changes`, and nothing is queued for it; under the database lock.
  bool nothingStoredBelow(const CMConfigHandle& item, std::uint64_t changes);
  void pointDataFileAtRecordBuffer();
  void pointIndexAtIndexBuffer();
  void closeKeyedFiles();

  const char* name_;
  const CM_Log* log_;
  std::atomic<int> open_{0};
  std::atomic<int> unavailable_{1};
  // True from startThreads until a stop is asked or the database thread ends: the
  // thread's part of whether a read may be served on the caller's thread. It follows
  // stopRequested_, ended_ and dataBaseThread_, which change under the queue lock, so
  // that a read holding the database lock needs no queue lock to decide.
  std::atomic<bool> threadServing_{false};
  std::atomic<int> recovering_{0};
  std::atomic<std::size_t> writesPerPassAtMost_{SIZE_MAX};
  int recoveryIndexFailures_ = 0;
  int recoveryIndexError_ = 0;  // the system's error of the first

  Trb9_Class dataFile_;
  CMDataFileRecord recordBuffer_;
  BigData workingImage_;
  // Parents the walks of the data file found without records (database lock).
  CMEmptyParentRanges emptyParents_;
  BigData rootImage_;
  // The attributes of the root text last saved with the list of committing units, and
  // that text: a save while the root text is still that text starts from them instead
  // of reading the text again, as every listing and unlisting of a unit would.
  // Database lock.
  std::unique_ptr<CMAttributeSet> rootSet_;
  std::string rootSetText_;
  Trb9_Class alternateIndex_;
  std::array<unsigned char, CMAlternateIndexRecord::kSize> indexBuffer_{};
  // Writes a pass's index changes beside the data file's puts; started and stopped with
  // the database thread on the keyed store.
  CMIndexWriter indexWriter_{alternateIndex_, [this](const CMIndexWriter::Change& change) {
                               return applyIndexChange(change);
                             }};
  // Destroys the queued writes each pass has applied; started and stopped with the
  // database thread.
  CMDisposer disposer_;
  std::string dataFileName_;
  std::string indexFileName_;

  mutable CMConfigMgrLock dataBaseLock_;  // mutable: const readers of the root text take it too
  CMConfigMgrLock deferredUpdateLock_;
  std::unique_ptr<CMConfigMgrThread> dataBaseThread_;
  CMConfigMgrEvent wakeEvent_;
  CMDataBaseLog dataBaseLog_;
  std::function<void(const char*)> errorHandler_;

  // A read waiting for the database thread.
  struct ReadRequest {
    const CMDataBaseKey* key;
    CMReturnedRecordSet* set;
    int result = 0;
    int served = 0;
    int done = 0;
  };
  // The deferred-update lock held exclusive, as the guards and the condition below take
  // a lock: the queues' lock is one of the system's own, so a cycle through it is
  // refused with 6157 like any other.
  class QueueLock {
   public:
    explicit QueueLock(CMConfigMgrLock& lock) : lock_(lock) {}
    void lock() { lock_.get(kLockExclusive); }
    void unlock() { lock_.release(kLockExclusive); }

   private:
    CMConfigMgrLock& lock_;
  };
  // The queue lock guards the queues, the read requests and the thread's flags.
  QueueLock queueLock_{deferredUpdateLock_};
  std::condition_variable_any queueChanged_;
  CMPendingUpdateSet pending_;
  std::deque<ReadRequest*> readRequests_;
  // The size of readRequests_, set under the queue lock, for a write pass to see a read
  // posted without taking the lock at every write.
  std::atomic<std::size_t> readsPosted_{0};
  int stopRequested_ = 0;
  int ended_ = 0;
  // Units whose last write is applied and whose commit is still ending.
  int endingUnits_ = 0;
  // Failed writes whose queue is blocked and which the error handler has yet to hear of.
  int failuresToReport_ = 0;
  // Logged units waiting to be listed, and whether a thread is listing a group now. Lock
  // order: the database lock, then the listing mutex.
  std::mutex listingMutex_;
  std::condition_variable listingDone_;
  std::vector<ListingRequest*> listingWaiting_;
  bool listingLeader_ = false;

  // ---- backup (data_base_backup_steps.cpp) ----
  // A backup waiting for the database thread; lives on the asking thread's stack.
  struct BackupRequest {
    std::string fileName;
    CMSubstitutionText* text = nullptr;
    std::function<void(unsigned)> onFailure;
    unsigned result = 0;
    int done = 0;
  };
  // The backup step of a pass of the database thread: starts the requested backup once
  // no write is queued (the root record's chunks at once), else writes the next record.
  // True while a backup runs.
  bool backupPass();
  bool isBackupRunning() const { return backupRun_ != nullptr; }
  // Begins the run and writes the root record; false while it must wait (or was
  // refused), else `rc` and `ended` as the run's first records left them.
  bool startBackup(BackupRequest& request, unsigned& rc, bool& ended);
  void endBackup(BackupRequest& request, unsigned rc);
  // The thread ends: a backup still waiting gets cmrc::kWorkEnded, a running one kStopped.
  void abandonBackup();
  BackupRequest* backupRequest_ = nullptr;              // under the queue mutex
  std::unique_ptr<CMBackupRecordSource> backupSource_;  // database thread only
  std::unique_ptr<CMDataBaseBackup> backupRun_;         // database thread only

  std::vector<std::string> activeWorkUnits_;  // under the database lock
  // Listed units whose writes are all applied, behind a unit that is not: they leave
  // the list with it (under the database lock).
  std::unordered_set<std::string> finishedListed_;
  std::mutex workUnitIdMutex_;
  CMWorkUnitId lastWorkUnitId_;
  int rootRecordCount_ = 0;
  CMDataBase_InternalTraceTable internalTrace_;
  CMDBHandleTable recordCounts_{CMDBHandleTable::kDataBaseBuckets};
  // The counts of the items a read has gathered, not yet entered (database lock).
  std::vector<CMDBHandleTable::Count> readCounts_;
  // True while every item record of the data file is in recordCounts_: the file was new
  // at open and every write since went through the table. A miss then needs no read of
  // the file. A write past the table (recovery, taking over old files) or one whose
  // outcome the table may not tell (a failed commit) ends it for the run.
  std::atomic<bool> countsComplete_{false};
  bool newDataFile_ = false;  // the data file was made by this start
  CMAuditLog* auditLog_ = nullptr;
  CMHandleCounterSource* counterSource_ = nullptr;  // under the database lock
  // The code of the write applyOne runs, when the store gave one (under the database lock).
  CMReturnCode writeFailure_;
};
