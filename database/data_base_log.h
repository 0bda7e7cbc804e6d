#pragma once
// CMDataBaseLog: the redo log of the configuration database, the text file "RZEBDLOG" in
// the data folder. When a work unit commits, the database hands the log the unit's
// final writes (one image per record, as the unit merged them) and waits until they are
// in the file; only then is the unit recorded as committed. Producers queue copies, or a
// committer that waits for its unit lends its own writes (writeToLogInPlace). One thread
// at a time writes the queue to the file: a committer that starts to wait while no one
// writes takes its turn itself (its records and whatever is queued with them), else the
// logger thread ("BackgroundDataBaseLogger") does, and a committer waits for it; a turn
// takes up what is queued during it. The records of a large unit lent so are formatted
// slice by slice by its committer (and, for a larger one, helper threads it starts and
// joins before writeToLogInPlace returns) ahead of the writer, which writes them in order
// and formats itself a slice no one has taken up. A waiting commit returns once its
// records were written and, with ZEB_DB_SYNC=YES (the default), synced; every unit whose
// records are written by then shares that one sync.
// When no unit is active any more, the next record empties the file, which stays open
// until the logger ends (a file removed meanwhile is created anew); while the store
// lags behind the file (storeMayLag .. storeSynced) the file is kept whole instead.
// Recovery reads the file back before anything is logged (readLogRecordsInto).
// A failed open or write stops logging for the run: messages 64/65, a background error,
// waiting and later commits answer the stored code. Before start and after shutdown
// every write and wait is refused (kNotRunning): nothing may commit unlogged.
// Owned by the database. Safe from any thread: the log mutex guards the queue, the
// active units and the flags; no writer holds it while it writes or syncs. A failure met
// in a committer's turn ends the logger as its own would, and the logger reports it.
//
// CMCollectableWorkUnitId: the log's entry for one active unit: its records queued and
// not yet written, and the event its committing thread waits on.
// The logger marks its thread as background work (operation 10) and posts its failure
// as a background error through the process's configuration, when there is one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "objectmodel/deferred_update.h"
#include "database/log_record.h"
#include "database/store_files.h"
#include "database/work_unit_id.h"
#include "foundation/collectable.h"
#include "foundation/config_mgr_event.h"
#include "foundation/memory_manager.h"
#include "foundation/return_code.h"
#include "host/sequential_file.h"

class CM_Log;
class CMConfigMgrThread;
class CMThread;

class CMCollectableWorkUnitId : public CMCollectable, public CMWorkUnitId {
 public:
  static constexpr ClassID kClassId = 32719;

  CMCollectableWorkUnitId() = default;
  explicit CMCollectableWorkUnitId(const CMWorkUnitId& id) : CMWorkUnitId(id) {}
  // The id and the pending count; never the event or the waiting flag.
  CMCollectableWorkUnitId(const CMCollectableWorkUnitId& other)
      : CMCollectable(other), CMWorkUnitId(other), pending_(other.pending_) {}
  CMCollectableWorkUnitId& operator=(const CMCollectableWorkUnitId& other);
  ~CMCollectableWorkUnitId() override = default;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // Another entry of the same unit.
  bool isEqual(const CMCollectable* other) const override;

  int getPending() const { return pending_; }

 private:
  friend class CMDataBaseLog;

  int pending_ = 0;
  // Records of the unit were written but not synced yet.
  int unsynced_ = 0;
  int waiting_ = 0;
  // Records of the unit were dropped unwritten when the logger ended.
  int dropped_ = 0;
  // Records of the unit are read from its committer's writes, not from copies.
  int inPlace_ = 0;
  CMConfigMgrEvent done_;
};

// The logged writes of one unit that recovery completes: the caller names the unit,
// readLogRecordsInto appends its writes in log order, and the audit rows its commit
// writes.
struct CMLoggedWorkUnit {
  CMWorkUnitId id;
  std::vector<CMDeferredUpdate> writes;
  std::vector<CMLogData> auditRows;
};

class CMDataBaseLog : public CMMemoryManager {
 public:
  static constexpr const char* kDefaultFileName = CMStoreFiles::kDataBaseLogFile;
  // The background operation of the logger thread.
  static constexpr int kLoggerOperation = 10;
  // A line cannot be written (or synced); the logger does not run (both widened). The
  // file that cannot be opened answers cmrc::kLogNotOpened, an exception the logger met
  // cmrc::kProgramException (both widened).
  static constexpr unsigned kWriteFailed = 0x4219D3;      // 6611
  static constexpr unsigned kNotRunning = 0x4219D4;       // 6612

  // The file `fileName` of the data folder; ZEB_DB_SYNC is read here. Nothing runs yet.
  // Messages go to `messages`, or to a catalogue of the log's own when it is null.
  CMDataBaseLog(const char* fileName, const CM_Log* messages = nullptr);
  // Calls shutdown.
  ~CMDataBaseLog() override;
  CMDataBaseLog(const CMDataBaseLog&) = delete;
  CMDataBaseLog& operator=(const CMDataBaseLog&) = delete;

  // Starts the logger thread (once; a logger that ended is not started again): 1 when it
  // runs. Writes are taken from the moment this returns 1.
  int start();
  // Thread entry for whoever starts the logger thread itself: runs backgroundProcessing.
  static int BackgroundDataBaseLogger(void* log, CMThread* thread);
  void backgroundProcessing();

  // Queues the unit's final writes, in order, and then the audit rows of its records
  // (one log record) for the logger; 0, or the stored code (kNotRunning while the logger
  // does not run). Writes of no unit, and a unit without writes, log nothing and answer 0.
  CMReturnCode writeToLog(const CMWorkUnitId& unit, std::span<const CMDeferredUpdate> finalWrites,
                          std::vector<CMLogData> auditRows = {});
  // writeToLog for a committer that waits for its unit (waitForLoggingComplete) and keeps
  // the writes until then: the writer reads them where they lie instead of copying a
  // large unit's records once more. The committer waits next: nothing wakes the logger for
  // these records before, except for a unit of more than a slice of writes, whose
  // committer (with helpers for a large one) formats the slices the logger has not taken
  // up before this returns, beside the logger.
  CMReturnCode writeToLogInPlace(const CMWorkUnitId& unit, std::span<const CMDeferredUpdate> finalWrites,
                                 std::vector<CMLogData> auditRows = {});
  // Returns once every record of the unit is written (and synced when syncing is on):
  // 0 (also for a unit with nothing logged), or the stored code; kNotRunning when the
  // logger does not run or ended before the unit's records were written. A unit logged
  // in place returns, whatever it answers, only once the logger reads none of its writes.
  CMReturnCode waitForLoggingComplete(const CMWorkUnitId& unit);
  // The unit's writes are applied and durable in the store (or backed out): forgets the
  // unit; answers the number of units still active. At 0 the next record empties the
  // file, so call it only once the store holds the unit's writes for good.
  int commitComplete(const CMWorkUnitId& unit);
  // The store is about to commit writes that a power loss may undo until it syncs (with
  // ZEB_DB_SYNC=YES; otherwise nothing changes): from now on the file is not emptied, and
  // keeps every record, until storeSynced. Recovery then finds the units a power loss
  // would list again.
  void storeMayLag();
  // True when the store lags, no unit is active and the file has grown long: time for
  // the store to sync and call storeSynced, so that the file can start again.
  bool wantsCheckpoint() const;
  // The length from which wantsCheckpoint asks (tests make it small, so that a short run
  // reaches checkpoints).
  void setCheckpointBytes(std::uint64_t bytes) { checkpointBytes_.store(bytes); }
  // The store synced everything it committed since storeMayLag (called by the thread
  // that calls storeMayLag): with no unit active the next record empties the file.
  void storeSynced();
  // Stops the logger and waits until it has ended. Records not yet written are dropped
  // and their waiting commits fail.
  void shutdown();

  // Recovery, before anything is logged: appends to each named unit the writes and audit
  // rows the file holds for it, in log order; records of other units are skipped, so is a damaged
  // record of another unit, while a damaged record of a named unit fails the read (its
  // parse code). 0, or cmrc::kLogNotOpened (widened) after message 64.
  CMReturnCode readLogRecordsInto(std::vector<CMLoggedWorkUnit>& units) const;
  // Reads the whole file back, keeping nothing: 0 when every record is whole, else
  // cmrc::kLogNotOpened (the file cannot be read) or the first damaged record's code.
  CMReturnCode checkWhole() const;

  // Posts `code` as a background error of the calling thread (operation 5, so that it
  // carries the thread's own) through the process's configuration, when there is one.
  static void reportBackgroundError(const CMReturnCode& code);

  int isRunning() const;
  CMReturnCode getStoredCode() const;
  const std::filesystem::path& getPath() const { return path_; }
  // Syncs of the file so far (monitoring, and the measure of group commit).
  long getSyncCount() const { return syncs_.load(); }

 private:
  // The slices of a large unit logged in place and their lines: its committer (and
  // helpers) format them beside the logger, each claiming the next slice no one has
  // claimed, a bounded number ahead of the logger; the logger writes them in order,
  // formats a slice itself when no one has claimed it yet, and waits for one claimed
  // until it is there (or a formatter failed). Guarded by its mutex; the writes and the
  // id text are set before it is shared.
  struct SharedSlices {
    static constexpr std::size_t kNoSlice = ~std::size_t{0};
    enum Taken { kFormatted, kUnclaimed, kFailed };

    std::span<const CMDeferredUpdate> writes;
    std::string idText;  // the unit's
    std::mutex mutex;
    std::condition_variable roomFreed;   // formatters wait for the logger to take slices
    std::condition_variable sliceReady;  // the logger waits for a slice claimed
    std::vector<std::string> texts;      // slice k's lines, until the logger takes them
    std::vector<char> ready;             // slice k is formatted
    std::vector<std::string> rooms;      // written slices' emptied strings, kept for their capacity
    std::size_t claimed = 0;             // slices claimed, in order
    std::size_t taken = 0;               // slices the logger has taken, in order
    std::size_t loggerWaitsFor = kNoSlice;
    int formattersWaiting = 0;
    bool failed = false;      // a formatter stopped with a slice it claimed
    bool loggerGone = false;  // the logger holds none of the unit's slices any more

    // A formatter stops: every slice is claimed, or the logger or a formatter ended.
    bool over() const;
    // A formatter's next slice, once few enough are ahead of the logger, and an emptied
    // string to format it in when there is one; false when it is to stop.
    bool claim(std::size_t& part, std::string& room);
    // The lines of the slice claimed, for the logger.
    void deliver(std::size_t part, std::string&& lines);
    // The logger's turn at slice `part`: its lines when a formatter claimed it (waiting
    // for them), kUnclaimed (now the logger's to format) or kFailed.
    Taken take(std::size_t part, std::string& lines);
    // The string of a slice just written, for a formatter to take.
    void giveBack(std::string&& room);
    // Appends the lines of slice `part` to `lines`; `head` is room for a record's fields.
    void format(std::size_t part, std::string& head, std::string& lines) const;
    // A formatter stopped with a slice it claimed, or not every slice was queued: the
    // logger fails the unit rather than wait.
    void giveUp();
    // The logger has written or dropped every slice: the formatters wait for it no more.
    void loggerDone();
  };
  // One log record to write: a write of the unit (a copy, or the committer's own), or
  // (without one) its audit rows; or a slice of a large unit's writes logged in place.
  struct Queued {
    CMWorkUnitId unit{};
    std::optional<CMDeferredUpdate> update{};
    std::vector<CMLogData> auditRows{};
    const CMDeferredUpdate* inPlace = nullptr;
    std::span<const CMDeferredUpdate> slice{};
    std::size_t part = 0;
    std::shared_ptr<SharedSlices> shared{};
  };

  CMReturnCode queueForLog(const CMWorkUnitId& unit, std::span<const CMDeferredUpdate> finalWrites,
                           std::vector<CMLogData> auditRows, bool inPlace);
  // A formatter's share of a large unit logged in place: the slices it claims, until
  // none is left.
  static void formatSlices(SharedSlices& shared);
  // Thread entry of a helper: formatSlices.
  static int SliceFormatter(void* shared, CMThread* thread);

  // Writes the batch (opening the file when needed); 0 or the failure's code.
  CMReturnCode writeBatch(const std::deque<Queued>& batch, bool restart);
  // One turn of writing, by the thread that set writing_: writes everything queued, syncs
  // when a waiting unit's records are all written, lets the units that are durable go.
  // Under the lock, which it lets go while it writes or syncs; 0, or the code of a
  // failure, with which logging stops.
  CMReturnCode writeTurn(std::unique_lock<std::mutex>& lock);
  // The committer's turn: writeTurn on the committer's thread, an exception in it stopping
  // logging with cmrc::kProgramException; the logger is woken to end or to take up what
  // was queued at the turn's end.
  CMReturnCode committerTurn(std::unique_lock<std::mutex>& lock);
  // Under the lock: stop logging with `code`; the caller posts the background error.
  void failLocked(const CMReturnCode& code);
  // Writes and syncs until stopped; the code the logger stops with (0 when asked to).
  CMReturnCode serve();
  // Closes the file and releases every waiting unit.
  void endLogger();
  CMCollectableWorkUnitId* findLocked(const CMWorkUnitId& unit) const;
  // Under the lock: lets every waiting unit whose records are durable go.
  void releaseReadyLocked();

  std::filesystem::path path_;
  const CM_Log& messages_;
  bool syncOn_;

  mutable std::mutex mutex_;
  int stopping_ = 0;
  int running_ = 0;
  int started_ = 0;
  int restartFile_ = 0;
  // The store has commits not yet synced (storeMayLag .. storeSynced).
  int storeLagging_ = 0;
  int unflushed_ = 0;
  // A thread (the logger or a committer) writes the queue; turnEnded_ tells when it stops.
  bool writing_ = false;
  std::condition_variable turnEnded_;
  CMReturnCode storedCode_;
  std::deque<Queued> queue_;
  std::vector<std::unique_ptr<CMCollectableWorkUnitId>> active_;
  CMConfigMgrEvent wake_;
  std::unique_ptr<CMConfigMgrThread> thread_;

  // The writing thread's alone (the one that set writing_).
  zebhost::SequentialFile file_;
  std::string lines_;
  std::string recordHead_;  // the fields of the record being written
  std::atomic<long> syncs_{0};
  // Bytes in the file since it was opened or emptied (the writing thread's; read by
  // wantsCheckpoint).
  std::atomic<std::uint64_t> fileBytes_{0};
  // A file this long, while the store lags behind it, asks for a checkpoint: between
  // checkpoints the file keeps the records of units the store finished.
  std::atomic<std::uint64_t> checkpointBytes_{std::uint64_t{1} << 20};
};
