#include "database/data_base_log.h"

#include "database/crash_point.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "host/data_directory.h"
#include "host/settings.h"
#include "host/trace.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "foundation/config_mgr_thread.h"
#include "objectmodel/configuration_ports.h"

namespace {

constexpr const char* kUnit = "ZEBCDBLG";
constinit const zebhost::TraceUnit kTrace(kUnit);

constexpr int kOpenFailureMessage = 64;
constexpr int kWriteFailureMessage = 65;

// Message 64 or 65 with the system's error of the file's last call as its code, and a
// line that says it in words: a full disk must not read as "RC = 0".
void reportFileFailure(const CM_Log& messages, int message, const zebhost::SequentialFile& file,
                       const std::filesystem::path& path, const char* what) {
  const int error = file.lastError();
  messages.LogError(message, error);
  messages.LogErrorText("ZEBCM0%dE Database log file %s could not be %s: %s", message, path.c_str(), what,
                        std::strerror(error));
}
// The bytes of log lines gathered before they are written.
constexpr std::size_t kWriteSlice = std::size_t{1} << 20;
// The writes of a slice of a large unit logged in place; a unit of more is formatted by
// its committer, the logger and, when larger still, helpers, each taking the next slice
// no one has taken.
constexpr std::size_t kSliceWrites = 128;
// Slices claimed that the logger has not taken yet, at most: formatted ones wait in
// memory, and a large unit's lines are never held whole.
constexpr std::size_t kSlicesAhead = 64;
// A unit of this many slices or more gets helpers beside its committer.
constexpr std::size_t kHelpedSlices = 64;
constexpr std::size_t kSliceHelpers = 2;

std::span<const CMDeferredUpdate> sliceOf(std::span<const CMDeferredUpdate> writes, std::size_t part) {
  const std::size_t first = part * kSliceWrites;
  return writes.subspan(first, std::min(kSliceWrites, writes.size() - first));
}

bool syncSetting() {
  std::string value = zebhost::getSetting("ZEB_DB_SYNC", "YES");
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::toupper(c); });
  return value == "YES";
}

}  // namespace

// ---- CMCollectableWorkUnitId ----

CMCollectableWorkUnitId& CMCollectableWorkUnitId::operator=(const CMCollectableWorkUnitId& other) {
  CMWorkUnitId::operator=(other);
  pending_ = other.pending_;
  return *this;
}

bool CMCollectableWorkUnitId::isEqual(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return false;
  return CMWorkUnitId::operator==(*static_cast<const CMCollectableWorkUnitId*>(other));
}

// ---- CMDataBaseLog ----

CMDataBaseLog::CMDataBaseLog(const char* fileName, const CM_Log* messages)
    : path_(zebhost::dataDirectory() / fileName),
      messages_(messages != nullptr ? *messages : CM_Log::process()),
      syncOn_(syncSetting()) {}

CMDataBaseLog::~CMDataBaseLog() { shutdown(); }

int CMDataBaseLog::start() {
  CMTraceScope trace(kTrace, "CMDataBaseLog::start", kTraceLevelPublic);
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return running_;
  started_ = 1;
  // Running from here on, so that no write between start and the thread's first step is
  // refused.
  running_ = 1;
  thread_ = std::make_unique<CMConfigMgrThread>(nullptr, &CMDataBaseLog::BackgroundDataBaseLogger, this, 0, 0);
  if (thread_->start(nullptr)) return 1;
  thread_.reset();
  running_ = 0;
  stopping_ = 1;
  return 0;
}

int CMDataBaseLog::BackgroundDataBaseLogger(void* log, CMThread*) {
  static_cast<CMDataBaseLog*>(log)->backgroundProcessing();
  return 0;
}

int CMDataBaseLog::isRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ && !stopping_ ? 1 : 0;
}

CMReturnCode CMDataBaseLog::getStoredCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return storedCode_;
}

CMCollectableWorkUnitId* CMDataBaseLog::findLocked(const CMWorkUnitId& unit) const {
  for (const auto& entry : active_) {
    if (*entry == unit) return entry.get();
  }
  return nullptr;
}

CMReturnCode CMDataBaseLog::writeToLog(const CMWorkUnitId& unit, std::span<const CMDeferredUpdate> finalWrites,
                                       std::vector<CMLogData> auditRows) {
  CMTraceScope trace(kTrace, "CMDataBaseLog::writeToLog", kTraceLevelPublic);
  return queueForLog(unit, finalWrites, std::move(auditRows), false);
}

CMReturnCode CMDataBaseLog::writeToLogInPlace(const CMWorkUnitId& unit, std::span<const CMDeferredUpdate> finalWrites,
                                              std::vector<CMLogData> auditRows) {
  // Traced as the call it stands for.
  CMTraceScope trace(kTrace, "CMDataBaseLog::writeToLog", kTraceLevelPublic);
  return queueForLog(unit, finalWrites, std::move(auditRows), true);
}

CMReturnCode CMDataBaseLog::queueForLog(const CMWorkUnitId& unit, std::span<const CMDeferredUpdate> finalWrites,
                                        std::vector<CMLogData> auditRows, bool inPlace) {
  if (unit.isNull() || finalWrites.empty()) return CMReturnCode();
  // A committer that waits for its unit anyway formats a large one meanwhile.
  std::shared_ptr<SharedSlices> shared;
  const CMReturnCode queued = runRecoveryScope(
      kUnit, "CMDataBaseLog::writeToLog",
      [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        // A write the logger cannot take must fail the commit: success here would let
        // the unit commit with nothing in the log.
        if (stopping_ || !running_) return storedCode_.bad() ? storedCode_ : CMReturnCode(kNotRunning);
        CMCollectableWorkUnitId* entry = findLocked(unit);
        if (entry == nullptr) {
          active_.push_back(std::make_unique<CMCollectableWorkUnitId>(unit));
          entry = active_.back().get();
        }
        if (inPlace && finalWrites.size() > kSliceWrites) {
          entry->inPlace_ = 1;
          const std::size_t slices = (finalWrites.size() + kSliceWrites - 1) / kSliceWrites;
          shared = std::make_shared<SharedSlices>();
          shared->writes = finalWrites;
          shared->idText = unit.getString();
          shared->texts.resize(slices);
          shared->ready.resize(slices);
          // The logger's share: when its last slice is written or dropped, however the
          // logger ends, the committer stops waiting for it.
          const std::shared_ptr<SharedSlices> loggerSide(shared.get(),
                                                         [keep = shared](SharedSlices* slices) { slices->loggerDone(); });
          for (std::size_t part = 0; part < slices; ++part) {
            ++entry->pending_;
            queue_.push_back(Queued{.unit = unit, .slice = sliceOf(finalWrites, part), .part = part, .shared = loggerSide});
          }
        } else if (inPlace) {
          entry->inPlace_ = 1;
          for (const CMDeferredUpdate& update : finalWrites) {
            // Counted first: the unit's wait must cover every record that refers to its writes.
            ++entry->pending_;
            queue_.push_back(Queued{.unit = unit, .inPlace = &update});
          }
        } else {
          for (const CMDeferredUpdate& update : finalWrites) queue_.push_back(Queued{.unit = unit, .update = update});
          entry->pending_ += static_cast<int>(finalWrites.size());
        }
        if (!auditRows.empty()) {
          queue_.push_back(Queued{.unit = unit, .auditRows = std::move(auditRows)});
          ++entry->pending_;
        }
        // A committer that lends its writes waits next: it writes them itself then, or
        // wakes the logger when someone else writes. The slices of a large unit are the
        // logger's to format beside the committer, which waits for it to take them.
        if (!inPlace || shared != nullptr) wake_.post();
        return CMReturnCode();
      },
      [](const CMException& caught) { return caught.code() != 0 ? CMReturnCode(caught.code()) : CMReturnCode(kNotRunning); });
  if (shared != nullptr) {
    if (queued.OK()) {
      // Formatters beside the committer for a unit large enough to repay starting them;
      // the committer lets its writes go only once they are done.
      std::vector<std::unique_ptr<CMConfigMgrThread>> helpers;
      for (std::size_t i = 0; i < kSliceHelpers && shared->texts.size() >= kHelpedSlices; ++i) {
        auto helper = std::make_unique<CMConfigMgrThread>(nullptr, &CMDataBaseLog::SliceFormatter, shared.get(), 0, 0);
        if (!helper->start(nullptr)) break;
        helpers.push_back(std::move(helper));
      }
      struct Join {
        std::vector<std::unique_ptr<CMConfigMgrThread>>& helpers;
        ~Join() {
          for (const auto& helper : helpers) helper->waitForThreadToFinish();
        }
      } join{helpers};
      formatSlices(*shared);
    } else {
      // Slices queued before a failure must not keep the logger waiting.
      shared->giveUp();
    }
  }
  return queued;
}

void CMDataBaseLog::SharedSlices::loggerDone() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    loggerGone = true;
  }
  roomFreed.notify_all();
}

void CMDataBaseLog::SharedSlices::giveUp() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    failed = true;
  }
  roomFreed.notify_all();
  sliceReady.notify_all();
}

bool CMDataBaseLog::SharedSlices::over() const { return loggerGone || failed || claimed == texts.size(); }

bool CMDataBaseLog::SharedSlices::claim(std::size_t& part, std::string& room) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!over() && claimed - taken >= kSlicesAhead) {
    // Woken once the logger has taken half of them, not for each slice it takes.
    ++formattersWaiting;
    roomFreed.wait(lock, [&] { return over() || claimed - taken <= kSlicesAhead / 2; });
    --formattersWaiting;
  }
  if (over()) return false;
  part = claimed++;
  if (!rooms.empty()) {
    room = std::move(rooms.back());
    rooms.pop_back();
  }
  return true;
}

void CMDataBaseLog::SharedSlices::deliver(std::size_t part, std::string&& lines) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    texts[part] = std::move(lines);
    ready[part] = 1;
    wake = loggerWaitsFor == part;
  }
  if (wake) sliceReady.notify_one();
}

CMDataBaseLog::SharedSlices::Taken CMDataBaseLog::SharedSlices::take(std::size_t part, std::string& lines) {
  std::unique_lock<std::mutex> lock(mutex);
  Taken answer = kFormatted;
  if (!failed && claimed == part) {
    ++claimed;
    answer = kUnclaimed;
  } else {
    loggerWaitsFor = part;
    sliceReady.wait(lock, [&] { return failed || ready[part]; });
    loggerWaitsFor = kNoSlice;
    if (!ready[part]) return kFailed;
    lines = std::move(texts[part]);
  }
  ++taken;
  const bool wake = formattersWaiting > 0 && claimed - taken <= kSlicesAhead / 2;
  lock.unlock();
  if (wake) roomFreed.notify_all();
  return answer;
}

void CMDataBaseLog::SharedSlices::giveBack(std::string&& room) {
  room.clear();
  std::lock_guard<std::mutex> lock(mutex);
  // As many as can be in use at once: more would only hold memory.
  if (rooms.size() < kSlicesAhead) rooms.push_back(std::move(room));
}

void CMDataBaseLog::SharedSlices::format(std::size_t part, std::string& head, std::string& lines) const {
  for (const CMDeferredUpdate& update : sliceOf(writes, part)) CMLogRecord::appendLines(idText, update, head, lines);
}

void CMDataBaseLog::formatSlices(SharedSlices& shared) {
  // However this ends, the logger hears of it: it waits for the slices claimed.
  struct Finish {
    SharedSlices& shared;
    bool complete = false;
    ~Finish() {
      if (!complete) shared.giveUp();
    }
  } finish{shared};
  std::string head;
  std::size_t part = 0;
  std::string lines;
  while (shared.claim(part, lines)) {
    shared.format(part, head, lines);
    shared.deliver(part, std::move(lines));
    lines = std::string();
  }
  finish.complete = true;
}

int CMDataBaseLog::SliceFormatter(void* shared, CMThread*) {
  // A failure is the logger's to report: formatSlices has told it already.
  try {
    formatSlices(*static_cast<SharedSlices*>(shared));
  } catch (...) {
  }
  return 0;
}

CMReturnCode CMDataBaseLog::waitForLoggingComplete(const CMWorkUnitId& unit) {
  CMTraceScope trace(kTrace, "CMDataBaseLog::waitForLoggingComplete", kTraceLevelPublic);
  std::unique_lock<std::mutex> lock(mutex_);
  CMCollectableWorkUnitId* entry = findLocked(unit);
  // Waits for the logger while `busy` holds (asked under the log mutex). The entry stays
  // while its unit waits: only commitComplete removes it, and the unit calls that after
  // this returned.
  const auto waitWhile = [&](auto busy) {
    while (busy()) {
      entry->waiting_ = 1;
      wake_.post();
      lock.unlock();
      entry->done_.wait();
      lock.lock();
      entry->waiting_ = 0;
    }
  };
  // No one writes: the committer writes its records itself rather than wake the logger
  // and wait for it to be scheduled.
  if (entry != nullptr && !writing_ && running_ && !stopping_ && (entry->pending_ > 0 || entry->unsynced_)) {
    entry->waiting_ = 1;
    committerTurn(lock);
    entry->waiting_ = 0;
  }
  // Records read in place stay the logger's until it has written them or ended, also
  // once it was asked to stop: only then may the committer let its writes go.
  if (entry != nullptr && entry->inPlace_) waitWhile([&] { return running_ && entry->pending_ > 0; });
  if (stopping_ || !running_) return storedCode_.bad() ? storedCode_ : CMReturnCode(kNotRunning);
  if (entry == nullptr) return CMReturnCode();
  waitWhile([&] { return running_ && (entry->pending_ > 0 || entry->unsynced_); });
  if (storedCode_.bad()) return storedCode_;
  if (entry->dropped_ || entry->pending_ > 0 || entry->unsynced_) return CMReturnCode(kNotRunning);
  return CMReturnCode();
}

int CMDataBaseLog::commitComplete(const CMWorkUnitId& unit) {
  CMTraceScope trace(kTrace, "CMDataBaseLog::commitComplete", kTraceLevelPublic);
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(active_, [&](const auto& entry) { return *entry == unit; });
  // The records in the file belong to finished units only: the next one starts afresh,
  // unless a power loss could still take the store back to where it lists them.
  if (active_.empty() && !storeLagging_) {
    restartFile_ = 1;
    wake_.post();
  }
  return static_cast<int>(active_.size());
}

void CMDataBaseLog::storeMayLag() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without sync nothing outlives a power loss anyway: the file restarts as before.
  if (!syncOn_) return;
  storeLagging_ = 1;
  restartFile_ = 0;
}

bool CMDataBaseLog::wantsCheckpoint() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return storeLagging_ && active_.empty() && fileBytes_.load() >= checkpointBytes_.load();
}

void CMDataBaseLog::storeSynced() {
  std::lock_guard<std::mutex> lock(mutex_);
  storeLagging_ = 0;
  if (active_.empty()) {
    restartFile_ = 1;
    wake_.post();
  }
}

void CMDataBaseLog::shutdown() {
  CMTraceScope trace(kTrace, "CMDataBaseLog::shutdown", kTraceLevelPublic);
  std::unique_ptr<CMConfigMgrThread> thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_ == nullptr) return;
    stopping_ = 1;
    wake_.post();
    thread = std::move(thread_);
  }
  thread->waitForThreadToFinish();
}

// ---- The logger thread ----

void CMDataBaseLog::backgroundProcessing() {
  if (CMConfigurationPorts* config = CMConfigurationPorts::current()) {
    config->background().indicateBackgroundThread();
    config->background().setBackgroundOperation(kLoggerOperation, nullptr);
  }
  const CMReturnCode code = runRecoveryScope(
      kUnit, "CMDataBaseLog::backgroundProcessing", [this] { return serve(); },
      [this](const CMException& caught) {
        zebhost::tracePrintf(kUnit, "An exception has occurred in the data base background logging thread");
        {
          std::lock_guard<std::mutex> lock(mutex_);
          failLocked(CMReturnCode(cmrc::wide(cmrc::kProgramException)));
        }
        return CMReturnCode(caught.code() != 0 ? caught.code() : cmrc::wide(cmrc::kProgramException));
      });
  if (code.bad()) reportBackgroundError(code);
  endLogger();
}

namespace {

// Marks the calling thread as the one that writes the log for its scope; at the end, also
// by an exception, the mark goes and the threads waiting for the turn to end are told.
class WritingTurn {
 public:
  WritingTurn(std::unique_lock<std::mutex>& lock, bool& writing, std::condition_variable& ended)
      : lock_(lock), writing_(writing), ended_(ended) {
    writing_ = true;
  }
  ~WritingTurn() {
    if (!lock_.owns_lock()) lock_.lock();
    writing_ = false;
    ended_.notify_all();
  }
  WritingTurn(const WritingTurn&) = delete;
  WritingTurn& operator=(const WritingTurn&) = delete;

 private:
  std::unique_lock<std::mutex>& lock_;
  bool& writing_;
  std::condition_variable& ended_;
};

}  // namespace

CMReturnCode CMDataBaseLog::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    wake_.wait();
    lock.lock();
    // A committer writing now takes up, within its turn, what was queued meanwhile.
    if (writing_) continue;
    const WritingTurn turn(lock, writing_, turnEnded_);
    CMReturnCode rc;
    try {
      rc = writeTurn(lock);
    } catch (...) {
      // Logging stops before the turn ends: no committer takes the file up again while
      // the logger ends with the exception.
      if (!lock.owns_lock()) lock.lock();
      stopping_ = 1;
      throw;
    }
    if (rc.bad()) return rc;
  }
  // The file is the ending logger's once a committer's turn under way is over; a failure
  // met in that turn is reported as the logger's own.
  turnEnded_.wait(lock, [this] { return !writing_; });
  return storedCode_;
}

CMReturnCode CMDataBaseLog::committerTurn(std::unique_lock<std::mutex>& lock) {
  CMReturnCode rc;
  {
    const WritingTurn turn(lock, writing_, turnEnded_);
    rc = runRecoveryScope(
        kUnit, "CMDataBaseLog::waitForLoggingComplete", [&] { return writeTurn(lock); },
        [&](const CMException& caught) {
          zebhost::tracePrintf(kUnit, "An exception has occurred in the data base logging of a commit");
          if (!lock.owns_lock()) lock.lock();
          failLocked(CMReturnCode(cmrc::wide(cmrc::kProgramException)));
          return CMReturnCode(caught.code() != 0 ? caught.code() : cmrc::wide(cmrc::kProgramException));
        });
  }
  // The logger ends after a failure; what was queued while the turn synced is its.
  if (rc.bad() || !queue_.empty()) wake_.post();
  return rc;
}

CMReturnCode CMDataBaseLog::writeTurn(std::unique_lock<std::mutex>& lock) {
  while (!queue_.empty() && !stopping_) {
    std::deque<Queued> batch;
    batch.swap(queue_);
    const bool restart = restartFile_ != 0;
    restartFile_ = 0;
    lock.unlock();
    const CMReturnCode rc = writeBatch(batch, restart);
    lock.lock();
    if (rc.bad()) {
      failLocked(rc);
      return rc;
    }
    unflushed_ = 1;
    for (const Queued& written : batch) {
      if (CMCollectableWorkUnitId* entry = findLocked(written.unit)) {
        --entry->pending_;
        entry->unsynced_ = 1;
      }
    }
  }
  if (stopping_) return CMReturnCode();
  // One sync for every waiting unit whose records are all written: group commit.
  const bool syncDue = std::any_of(active_.begin(), active_.end(), [](const auto& entry) {
    return entry->waiting_ && entry->pending_ == 0 && entry->unsynced_;
  });
  if (syncDue) {
    CMCrashPoint::reach("log-written");
    unflushed_ = 0;
    lock.unlock();
    const bool synced = !syncOn_ || file_.sync();
    if (synced && syncOn_) ++syncs_;
    lock.lock();
    if (!synced) {
      reportFileFailure(messages_, kWriteFailureMessage, file_, path_, "synced");
      failLocked(CMReturnCode(kWriteFailed));
      return CMReturnCode(kWriteFailed);
    }
    // Every record written so far was covered, whichever unit it belongs to.
    for (const auto& entry : active_) entry->unsynced_ = 0;
  }
  releaseReadyLocked();
  return CMReturnCode();
}

CMReturnCode CMDataBaseLog::writeBatch(const std::deque<Queued>& batch, bool restart) {
  if (restart || !file_.isOpen()) {
    // The file stays open from unit to unit and is emptied where it is: closing a file
    // just emptied makes the system write its data back at once (milliseconds a unit),
    // and a commit then needs no open that could fail. A file removed or replaced
    // meanwhile is created anew, as before.
    const bool emptied = restart && file_.isOpen() && file_.isFileAt(path_) && file_.truncateToStart();
    if (!emptied && !file_.openForWrite(path_)) {
      reportFileFailure(messages_, kOpenFailureMessage, file_, path_, "opened");
      return CMReturnCode(cmrc::kLogNotOpened);
    }
    fileBytes_ = 0;
  }
  const auto put = [&](const std::string& lines) {
    if (!file_.write(lines)) {
      reportFileFailure(messages_, kWriteFailureMessage, file_, path_, "written");
      return false;
    }
    fileBytes_ += lines.size();
    return true;
  };
  // Written a slice at a time: a large unit's lines are never held whole in memory.
  lines_.clear();
  for (auto queued = batch.begin(); queued != batch.end(); ++queued) {
    if (queued->inPlace != nullptr) {
      CMLogRecord::appendLines(queued->unit.getString(), *queued->inPlace, recordHead_, lines_);
    } else if (queued->shared != nullptr) {
      SharedSlices& shared = *queued->shared;
      std::string slice;
      const SharedSlices::Taken taken = shared.take(queued->part, slice);
      if (taken == SharedSlices::kFailed) {
        messages_.LogError(kWriteFailureMessage, 0);
        return CMReturnCode(kWriteFailed);
      }
      if (taken == SharedSlices::kUnclaimed) {
        // No one had taken the slice up: the logger formats it rather than wait.
        shared.format(queued->part, recordHead_, lines_);
      } else {
        // Written where it lies, behind the lines gathered before it, and its room goes
        // back to the formatters: a slice's lines are copied and allocated only once.
        if (!lines_.empty() && !put(lines_)) return CMReturnCode(kWriteFailed);
        lines_.clear();
        if (!put(slice)) return CMReturnCode(kWriteFailed);
        shared.giveBack(std::move(slice));
        continue;
      }
    } else if (queued->update) {
      CMLogRecord::appendLines(queued->unit.getString(), *queued->update, recordHead_, lines_);
    } else {
      CMLogRecord(queued->unit, queued->auditRows).appendLines(lines_);
    }
    if (lines_.size() < kWriteSlice && std::next(queued) != batch.end()) continue;
    if (!put(lines_)) return CMReturnCode(kWriteFailed);
    lines_.clear();
  }
  if (!lines_.empty() && !put(lines_)) return CMReturnCode(kWriteFailed);
  return CMReturnCode();
}

void CMDataBaseLog::releaseReadyLocked() {
  for (const auto& entry : active_) {
    if (entry->waiting_ && entry->pending_ == 0 && !entry->unsynced_) entry->done_.post();
  }
}

void CMDataBaseLog::failLocked(const CMReturnCode& code) {
  stopping_ = 1;
  if (storedCode_.OK()) storedCode_ = code;
}

void CMDataBaseLog::reportBackgroundError(const CMReturnCode& code) {
  CMConfigurationPorts* config = CMConfigurationPorts::current();
  if (config == nullptr) return;
  const CMBackgroundError error(code, nullptr);
  config->background().postBackgroundError(error, 0);
}

void CMDataBaseLog::endLogger() {
  // Records written by an orderly stop are still made durable for the units waiting.
  bool synced = true;
  if (file_.isOpen()) {
    if (unflushed_ && syncOn_) {
      synced = file_.sync();
      if (synced) ++syncs_;
    }
    file_.close();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = 0;
  stopping_ = 1;
  unflushed_ = 0;
  queue_.clear();
  for (const auto& entry : active_) {
    if (entry->pending_ > 0) entry->dropped_ = 1;
    entry->pending_ = 0;
    if (synced && storedCode_.OK()) entry->unsynced_ = 0;
    if (entry->waiting_) entry->done_.post();
  }
}

// ---- Recovery ----

namespace {

// Opens the log and hands each record read (its code, and the update or audit rows of
// its unit) to `visit` until the end of the log or until `visit` answers false; the
// open's code when the log cannot be opened.
template <typename Visit>
CMReturnCode walkLogRecords(CMDataBaseLogReader& reader, const std::filesystem::path& path, Visit visit) {
  if (const CMReturnCode rc = reader.open(path); rc.bad()) return rc;
  for (;;) {
    std::unique_ptr<CMDeferredUpdate> update;
    std::vector<CMLogData> auditRows;
    CMWorkUnitId id;
    const CMReturnCode rc = reader.getNextDeferredUpdate(update, auditRows, id);
    if (rc == CMReturnCode(cmrc::kEndOfLog) || !visit(rc, update, auditRows, id)) break;
  }
  reader.close();
  return CMReturnCode();
}

}  // namespace

CMReturnCode CMDataBaseLog::readLogRecordsInto(std::vector<CMLoggedWorkUnit>& units) const {
  CMTraceScope trace(kTrace, "CMDataBaseLog::readLogRecordsInto", kTraceLevelPublic);
  CMDataBaseLogReader reader(messages_);
  CMReturnCode result;
  CMReturnCode damaged;
  const CMReturnCode opened = walkLogRecords(
      reader, path_,
      [&](const CMReturnCode& rc, std::unique_ptr<CMDeferredUpdate>& update, std::vector<CMLogData>& auditRows,
          const CMWorkUnitId& id) {
        auto unit =
            std::find_if(units.begin(), units.end(), [&](const CMLoggedWorkUnit& u) { return u.id == id; });
        if (rc.bad()) {
          // A damaged record of a unit being completed cannot be applied, and the unit must
          // not be completed without it; other units' records (a torn end of the file
          // written after the last commit) are not needed.
          zebhost::tracePrintf(kUnit, "Damaged database log record of work unit %s, code %x",
                               id.getString().c_str(), rc.code());
          if (unit != units.end()) {
            result = rc;
            return false;
          }
          damaged = rc;
          return true;
        }
        // Only the end of the file can be torn: a damaged record with whole ones behind it
        // may have been any unit's.
        if (damaged.bad()) {
          result = damaged;
          return false;
        }
        if (unit == units.end()) return true;
        if (update) {
          unit->writes.push_back(std::move(*update));
        } else {
          unit->auditRows.insert(unit->auditRows.end(), auditRows.begin(), auditRows.end());
        }
        return true;
      });
  return opened.bad() ? opened : result;
}

CMReturnCode CMDataBaseLog::checkWhole() const {
  CMTraceScope trace(kTrace, "CMDataBaseLog::checkWhole", kTraceLevelPublic);
  CMDataBaseLogReader reader(messages_);
  CMReturnCode result;
  const CMReturnCode opened =
      walkLogRecords(reader, path_,
                     [&](const CMReturnCode& rc, std::unique_ptr<CMDeferredUpdate>&, std::vector<CMLogData>&,
                         const CMWorkUnitId&) {
                       if (rc.bad()) result = rc;
                       return rc.OK();
                     });
  return opened.bad() ? opened : result;
}
