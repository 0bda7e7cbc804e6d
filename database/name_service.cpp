#include "database/name_service.h"

#include "database/data_base.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "database/name_service_record.h"
#include "database/store_files.h"
#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "foundation/return_codes.h"
#include "foundation/thread.h"
#include "host/setting_report.h"
#include "host/settings.h"

namespace {

constexpr const char* kUnit = "ZEBCNSSV";
constinit const zebhost::TraceUnit kTrace(kUnit);

constexpr int kTrb9ErrorMessage = 89;
constexpr int kAbnormalEndMessage = 90;
constexpr int kOpenFailureMessage = 91;

constexpr int kDefaultPurgeDays = 10;
constexpr int kDefaultScanHours = 4;
constexpr int kDefaultReclaimPercent = 20;
constexpr int kDefaultCacheSize = 500;
constexpr int kMaxReclaimPercent = 80;

// A setting read as a decimal number from `low` up to the largest int; missing or empty
// gives `fallback`, and so does anything else (said on standard error).
int numberSetting(const char* name, int fallback, int low) {
  return static_cast<int>(zebhost::decimalSettingValue(name, zebhost::findSetting(name), fallback, low, INT_MAX));
}

// 0 stands for the default; so does a negative count, which would purge every entry at
// the next scan (purge days) or scan on every request (scan hours).
int positiveOr(int value, int fallback) { return value > 0 ? value : fallback; }

int reclaimPercentSetting() {
  const int value = numberSetting("ZEB_NAME_CACHE_RECLAIM_PCT", kDefaultReclaimPercent, 0);
  return value <= 0 ? kDefaultReclaimPercent : std::min(value, kMaxReclaimPercent);
}

CMTime systemNow() { return CMTime(); }

std::atomic<std::uint64_t> serviceIds{0};

// The last update this thread queued, and to which service. A thread that queued to
// another service since is not sure of this one and waits for all its updates.
struct LastQueued {
  std::uint64_t service = 0;
  std::uint64_t number = 0;
};
thread_local LastQueued lastQueued;
// The service whose deferring hold this thread holds (0: none).
thread_local std::uint64_t deferringHoldOf = 0;

// The text as a key field of `width` bytes takes it.
std::string_view cut(const char* text, int width) {
  if (text == nullptr) return {};
  // memchr stops at the first NUL: nothing past a shorter text is read.
  const void* end = std::memchr(text, '\0', static_cast<std::size_t>(width));
  return std::string_view(text, end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - text)
                                               : static_cast<std::size_t>(width));
}

}  // namespace

// What a lookup asks for: the key and which resource types it takes.
struct CMNameService::Lookup {
  Lookup() = default;
  Lookup(const char* name, const char* qualifier, const CMObjectType& type, const CMResourceType* list, int n) {
    if (list != nullptr) {
      count = n;
      for (int i = 0; i < n; ++i) types.push_back(list[i].getType());
    }
    key = CMNameServiceRecord(name, qualifier, type.getType(), exactlyOne() ? types[0] : 0);
  }
  // Which resource types a lookup takes: all (count 0 or no list), the listed ones, or
  // none (a negative count).
  bool accepts(std::int32_t resourceType) const {
    if (count < 0) return false;
    return types.empty() || std::find(types.begin(), types.end(), resourceType) != types.end();
  }
  bool exactlyOne() const { return types.size() == 1; }

  CMNameServiceRecord key;
  int count = 0;
  std::vector<std::int32_t> types;
};

struct CMNameService::Request : CMNameService::Lookup {
  enum Kind { kUpdates, kLocate, kBarrier };
  explicit Request(Kind k) : kind(k) {}

  // Changes the file; nobody waits for it.
  bool isUpdate() const { return kind == kUpdates; }

  // A run of updates and removals queued one after another, at most kUpdatesPerBatch,
  // packed into one text: an import queues one for each item it makes, and a request
  // object each (key record, lock and signal) would hold far more than the write needs.
  // Each entry: 1 for a removal or 0, the lengths of name, qualifier and signature, the
  // object and resource types, then the three texts. Name and qualifier are cut to their
  // key fields as the key cuts them; a signature longer than its field keeps one byte
  // more, enough to be refused as before.
  void pack(bool remove, const char* name, const char* qualifier, std::int32_t objectType, std::int32_t resourceType,
            std::string_view signature) {
    const std::string_view cutName = cut(name, CMNameServiceRecord::kNameLength);
    const std::string_view cutQualifier = cut(qualifier, CMNameServiceRecord::kQualifierLength);
    signature = signature.substr(0, CMNameServiceRecord::kSignatureLength + 1);
    const char head[] = {static_cast<char>(remove ? 1 : 0), static_cast<char>(cutName.size()),
                         static_cast<char>(cutQualifier.size()), static_cast<char>(signature.size())};
    packed.append(head, sizeof head);
    packed.append(reinterpret_cast<const char*>(&objectType), sizeof objectType);
    packed.append(reinterpret_cast<const char*>(&resourceType), sizeof resourceType);
    packed.append(cutName).append(cutQualifier).append(signature);
    ++packedCount;
  }
  // Calls each(remove, key, signature) for the packed entries in their order until it
  // answers false.
  template <class Each>
  void unpack(Each&& each) const {
    const char* at = packed.data();
    for (int i = 0; i < packedCount; ++i) {
      const bool remove = at[0] != 0;
      const auto nameLength = static_cast<unsigned char>(at[1]);
      const auto qualifierLength = static_cast<unsigned char>(at[2]);
      const auto signatureLength = static_cast<unsigned char>(at[3]);
      std::int32_t objectType = 0;
      std::int32_t resourceType = 0;
      std::memcpy(&objectType, at + 4, sizeof objectType);
      std::memcpy(&resourceType, at + 8, sizeof resourceType);
      at += 12;
      const std::string_view name(at, nameLength);
      const std::string_view qualifier(at + nameLength, qualifierLength);
      at += nameLength + qualifierLength;
      const std::string_view signature(at, signatureLength);
      at += signatureLength;
      if (!each(remove, CMNameServiceRecord(name, qualifier, objectType, resourceType), signature)) return;
    }
  }
  int queued() const { return kind == kUpdates ? packedCount : 1; }

  Kind kind;
  std::string packed;  // kUpdates
  int packedCount = 0;
  // The place of the pack's last update in the order of updates: served once written.
  std::uint64_t lastNumber = 0;
  // A lookup or barrier waits for its completion.
  std::vector<CMConfigItemSignature> answer;
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;
  unsigned result = 0;
};

CMNameService::CMNameService(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(systemNow)),
      purgeDays_(positiveOr(numberSetting("ZEB_NAME_PURGE_DAYS", kDefaultPurgeDays, 0), kDefaultPurgeDays)),
      scanHours_(positiveOr(numberSetting("ZEB_NAME_SCAN_HOURS", kDefaultScanHours, 0), kDefaultScanHours)),
      cacheSize_(numberSetting("ZEB_NAME_CACHE_SIZE", kDefaultCacheSize, INT_MIN)),
      reclaimPercent_(reclaimPercentSetting()),
      id_(++serviceIds),
      nextScan_(clock_()),
      cache_(cacheSize_, reclaimPercent_) {}

CMNameService::~CMNameService() { stop(); }

int CMNameService::start() {
  CMTraceScope trace(kTrace, "CMNameService::start", kTraceLevelPublic);
  std::unique_ptr<CMThread> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_ != nullptr && !shutdown_ && !ended_) return 1;
    ended = std::move(thread_);
  }
  // A thread that ended on its own has finished its work; join it before the next one.
  if (ended != nullptr) ended->waitForThreadToFinish();
  std::lock_guard<std::mutex> lock(mutex_);
  shutdown_ = ended_ = fileError_ = false;
  storedCode_ = 0;
  nextScan_ = clock_();
  thread_ = std::make_unique<CMThread>(&CMNameService::run, this, 0);
  if (thread_->start(nullptr)) return 1;
  thread_.reset();
  ended_ = true;
  storedCode_ = cmrc::wide(cmrc::kNameServiceNotRunning);
  return 0;
}

unsigned CMNameService::stop() {
  CMTraceScope trace(kTrace, "CMNameService::shutdown", kTraceLevelPublic);
  CMThread* thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_ == nullptr || shutdown_) return cmrc::wide(cmrc::kNameServiceNotRunning);
    shutdown_ = true;
    stopServing();
    thread = thread_.get();
  }
  wake_.notify_one();
  thread->waitForThreadToFinish();
  std::lock_guard<std::mutex> lock(mutex_);
  thread_.reset();
  if (storedCode_ == 0) storedCode_ = cmrc::wide(cmrc::kNameServiceNotRunning);
  return 0;
}

int CMNameService::isRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_ != nullptr && !shutdown_ && !ended_ && !fileError_ ? 1 : 0;
}

unsigned CMNameService::getReturnCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return storedCode_;
}

int CMNameService::queuedRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int queued = 0;
  for (const std::shared_ptr<Request>& request : queue_) queued += request->queued();
  return queued;
}

unsigned CMNameService::post(std::shared_ptr<Request> request, bool front) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_ == nullptr || shutdown_ || ended_ || fileError_) return cmrc::wide(cmrc::kNameServiceNotRunning);
    if (front) {
      queue_.push_front(std::move(request));
    } else {
      queue_.push_back(std::move(request));
    }
    serveAsked_ = true;
  }
  wake_.notify_one();
  return 0;
}

unsigned CMNameService::postUpdate(bool remove, const char* name, const char* qualifier, const CMObjectType& type,
                                   const CMResourceType& resourceType, std::string_view signature) {
  bool wake = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_ == nullptr || shutdown_ || ended_ || fileError_) return cmrc::wide(cmrc::kNameServiceNotRunning);
    // The pack at the back has not been taken by the service thread, which takes a pack
    // out of the queue before it writes it: it can still grow.
    if (queue_.empty() || !queue_.back()->isUpdate() || queue_.back()->packedCount == kUpdatesPerBatch) {
      queue_.push_back(std::make_shared<Request>(Request::kUpdates));
    }
    queue_.back()->pack(remove, name, qualifier, type.getType(), resourceType.getType(), signature);
    // Its place in the order of updates: this thread's lookups wait until it is served.
    queue_.back()->lastNumber = ++queued_;
    lastQueued = {id_, queued_};
    wake = updateHolds_ == 0 || queue_.back()->packedCount == kUpdatesPerBatch;
    if (wake) {
      serveAsked_ = true;
    } else {
      unwokenUpTo_.store(queued_.load(), std::memory_order_release);
      if (deferringHoldOf != id_) wakeDue_ = true;
    }
  }
  if (wake) wake_.notify_one();
  return 0;
}

CMNameService::UpdateHold::UpdateHold(CMNameService* service, End end)
    : service_(service), end_(end), outerDeferring_(deferringHoldOf) {
  if (service_ == nullptr) return;
  std::lock_guard<std::mutex> lock(service_->mutex_);
  ++service_->updateHolds_;
  if (end_ == End::kDefer) deferringHoldOf = service_->id_;
}

CMNameService::UpdateHold::~UpdateHold() {
  if (service_ == nullptr) return;
  deferringHoldOf = outerDeferring_;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(service_->mutex_);
    if (end_ == End::kWake) service_->wakeDue_ = true;
    if (--service_->updateHolds_ == 0) {
      const bool fullBatch = service_->queued_.load() - service_->served_.load() >= kUpdatesPerBatch;
      wake = !service_->queue_.empty() && (service_->wakeDue_ || fullBatch);
      if (wake) service_->serveAsked_ = true;
      service_->wakeDue_ = false;
    }
  }
  if (wake) service_->wake_.notify_one();
}

unsigned CMNameService::registerName(const char* name, const char* qualifier, const CMObjectType& type,
                                     const CMResourceType& resourceType, std::string_view signature) {
  CMTraceScope trace(kTrace, "CMNameService::registerName", kTraceLevelPublic);
  // The relational store finds items by their own rows: there is nothing to register.
  if (CMDataBase::getRelationalStore() != nullptr) return 0;
  return postUpdate(false, name, qualifier, type, resourceType, signature);
}

unsigned CMNameService::unregisterName(const char* name, const char* qualifier, const CMObjectType& type,
                                       const CMResourceType& resourceType) {
  CMTraceScope trace(kTrace, "CMNameService::unregisterName", kTraceLevelPublic);
  if (CMDataBase::getRelationalStore() != nullptr) return 0;
  return postUpdate(true, name, qualifier, type, resourceType, {});
}

unsigned CMNameService::findSignatures(std::vector<CMConfigItemSignature>& list, const char* name,
                                       const char* qualifier, const CMObjectType& type, const CMResourceType* types,
                                       int count) {
  CMTraceScope trace(kTrace, "CMNameService::findSignatures", kTraceLevelPublic);
  if (CMGRVDatabase* store = CMDataBase::getRelationalStore()) {
    return store->FindSignatures(list, name, qualifier, type, types, count).code();
  }
  Lookup lookup(name, qualifier, type, types, count);
  const bool ahead = mayAnswerAhead();
  // A hit needs neither the file nor the service thread. The service must be past its
  // start-up scan, which may purge what the cache still holds.
  if (ahead && serving_.load(std::memory_order_acquire) && searchCache(lookup, list) > 0) return 0;
  auto request = std::make_shared<Request>(Request::kLocate);
  static_cast<Lookup&>(*request) = std::move(lookup);
  // Lookups go ahead of the updates: a caller waits for them, an updater does not; but
  // not ahead of the caller's own, which it must see, nor of updates no wake has asked
  // for yet.
  if (const unsigned rc = post(request, ahead); rc != 0) return rc;
  std::unique_lock<std::mutex> lock(request->doneMutex);
  request->doneSignal.wait(lock, [&] { return request->done; });
  for (CMConfigItemSignature& signature : request->answer) list.push_back(std::move(signature));
  return request->result;
}

bool CMNameService::ownUpdatesServed() const {
  std::uint64_t mine = 0;
  if (lastQueued.service == id_) {
    mine = lastQueued.number;
  } else if (lastQueued.service != 0) {
    mine = queued_.load(std::memory_order_acquire);
  }
  return served_.load(std::memory_order_acquire) >= mine;
}

int CMNameService::searchCache(const Lookup& lookup, std::vector<CMConfigItemSignature>& out) const {
  const auto accepts = [&lookup](std::int32_t resourceType) { return lookup.accepts(resourceType); };
  return cache_.search(lookup.key.name(), lookup.key.qualifier(), lookup.key.objectType(), accepts,
                       lookup.exactlyOne(), out);
}

bool CMNameService::mayAnswerAhead() const {
  return ownUpdatesServed() &&
         served_.load(std::memory_order_acquire) >= unwokenUpTo_.load(std::memory_order_acquire);
}

void CMNameService::stopServing() { serving_.store(false, std::memory_order_release); }

unsigned CMNameService::waitForUpdates() {
  auto request = std::make_shared<Request>(Request::kBarrier);
  if (const unsigned rc = post(request, false); rc != 0) return rc;
  std::unique_lock<std::mutex> lock(request->doneMutex);
  request->doneSignal.wait(lock, [&] { return request->done; });
  return request->result;
}

void CMNameService::complete(Request& request, unsigned code) {
  if (request.kind != Request::kLocate && request.kind != Request::kBarrier) return;
  std::lock_guard<std::mutex> lock(request.doneMutex);
  request.result = code;
  request.done = true;
  request.doneSignal.notify_one();
}

unsigned CMNameService::process(Request& request) {
  return request.kind == Request::kLocate ? locateEntries(request) : 0;
}

void CMNameService::writeUpdates(const std::vector<std::shared_ptr<Request>>& packs) {
  // A lone update needs no batch: it is one commit either way.
  const bool batch = (packs.size() > 1 || packs.front()->packedCount > 1) && file_.BeginBatch() != 0;
  bool going = true;
  for (const std::shared_ptr<Request>& pack : packs) {
    if (!going) break;
    pack->unpack([this, &going](bool remove, const CMNameServiceRecord& key, std::string_view signature) {
      const unsigned rc = remove ? deleteEntry(key) : updateEntry(key, signature);
      if (rc == 0) return true;
      // A file error ends the service after the update that met it; a signature too long
      // for the file is refused alone.
      std::lock_guard<std::mutex> lock(mutex_);
      going = !fileError_;
      return going;
    });
  }
  if (batch) endBatch();
}

// ---- The service thread ----

int CMNameService::run(void* self, CMThread*) {
  static_cast<CMNameService*>(self)->backgroundProcessing();
  return 0;
}

void CMNameService::backgroundProcessing() {
  const unsigned code = runRecoveryScope(
      kUnit, "ZEBNameServiceBackground", [this] { return serve(); },
      [](const CMException& caught) {
        return caught.code() != 0 ? caught.code() : cmrc::wide(cmrc::kNameServiceNotRunning);
      });
  end(code);
}

unsigned CMNameService::serve() {
  file_.setdbname(kFileName);
  file_.setFileLayout({CMNameServiceRecord::kKeyLength, CMNameServiceRecord::kRecordLength, zebhost::KeyOrder::kBytes},
                      1);
  if (!file_.Open()) {
    CM_Log::process().LogMessage(kOpenFailureMessage);
    std::lock_guard<std::mutex> lock(mutex_);
    fileError_ = true;
    stopServing();
    return kOpenFailed;
  }
  fileOpen_ = true;
  if (const unsigned rc = scanForStaleEntries(); rc != 0) {
    CM_Log::process().LogMessage(kAbnormalEndMessage, rc);
    return rc;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!shutdown_ && !fileError_) serving_.store(true, std::memory_order_release);
  for (;;) {
    wake_.wait(lock, [this] { return serveAsked_ || shutdown_; });
    serveAsked_ = false;
    // A file error ends the service after the request that met it; the requests still
    // queued are completed with the service's end code. The packs of updates queued one
    // after another are written under one file commit; a lookup or a barrier is served
    // once what came before it is committed, so it reads the file as it would between
    // single writes.
    while (!queue_.empty() && !fileError_ && !lastPackFilling()) {
      if (queue_.front()->isUpdate()) {
        // Taken out of the queue, no pack grows any more.
        std::vector<std::shared_ptr<Request>> packs;
        while (!queue_.empty() && queue_.front()->isUpdate() && packs.size() < kPacksPerCommit && !lastPackFilling()) {
          packs.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        lock.unlock();
        writeUpdates(packs);
        // This thread's lookups may now answer from the cache on their callers' threads.
        served_.store(packs.back()->lastNumber, std::memory_order_release);
        lock.lock();
        continue;
      }
      std::shared_ptr<Request> request = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      complete(*request, process(*request));
      lock.lock();
    }
    // A file error is the more telling reason when a shutdown came at the same time.
    if (fileError_) {
      lock.unlock();
      CM_Log::process().LogMessage(kAbnormalEndMessage, kFileError);
      return kFileError;
    }
    if (shutdown_) return kShutDown;
    // Scans are due only when a request woke the thread: an idle service stays idle.
    lock.unlock();
    if (clock_() >= nextScan_) {
      if (const unsigned rc = scanForStaleEntries(); rc != 0) return rc;
    }
    lock.lock();
  }
}

bool CMNameService::lastPackFilling() const {
  // The holder that fills the last pack wakes the thread when it is full or the last hold
  // ends. Taken sooner, it would be written with the few names it has so far: a commit of
  // the file for every few names of an import, and the importer meeting the thread at
  // the queue's mutex for each.
  return queue_.size() == 1 && updateHolds_ > 0 && !shutdown_ && queue_.back()->isUpdate() &&
         queue_.back()->packedCount < kUpdatesPerBatch;
}

void CMNameService::end(unsigned code) {
  if (fileOpen_) {
    file_.Close();
    fileOpen_ = false;
  }
  std::deque<std::shared_ptr<Request>> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    storedCode_ = code;
    ended_ = true;
    stopServing();
    left.swap(queue_);
    // The updates left are dropped: no lookup waits for them any more.
    served_.store(queued_.load());
  }
  // No lookup is left waiting for a service that has gone.
  for (const std::shared_ptr<Request>& request : left) complete(*request, code);
}

bool CMNameService::endBatch() {
  if (file_.CommitBatch()) return true;
  file_.AbortBatch();
  bool failedBefore = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failedBefore = fileError_;
  }
  // A request that failed has said so already; a commit that fails is a file error of its own.
  if (!failedBefore) trb9Error();
  return false;
}

void CMNameService::trb9Error() {
  CM_Log::process().LogMessage(kTrb9ErrorMessage, file_.getStatus(), file_.getReason());
  std::lock_guard<std::mutex> lock(mutex_);
  fileError_ = true;
  stopServing();
}

void CMNameService::pointAt(CMNameServiceRecord& key, int keyLength, CMNameServiceRecord& record) {
  file_.keyBuffer = key.bytes();
  file_.keyLength = keyLength;
  file_.recordBuffer = record.bytes();
  file_.recordLength = CMNameServiceRecord::kRecordLength;
}

bool CMNameService::isRecent(std::uint32_t stored) const {
  using std::chrono::sys_days;
  const auto days = sys_days(clock_().date()) - sys_days(CMTime::fromStored(stored).date());
  return days.count() <= purgeDays_ / 2;
}

std::uint32_t CMNameService::nowStored() const {
  std::uint32_t stored = 0xFFFFFFFF;  // past the last storable second the field stays at its end
  clock_().toStored(stored);
  return stored;
}

unsigned CMNameService::closeCursor(unsigned lostWritesCode) {
  // An update cursor commits its writes when it ends: a failed end lost them, and the
  // service must not go on as if they were in the file.
  if (!file_.CloseCursor() && lostWritesCode != 0) {
    trb9Error();
    return lostWritesCode;
  }
  return 0;
}

unsigned CMNameService::locateEntry(CMNameServiceRecord& key, CMNameServiceRecord& read, bool& found) {
  found = false;
  pointAt(key, CMNameServiceRecord::kKeyLength, read);
  if (!file_.OpenCursor(Trb9_Class::kUpdateCursor)) {
    trb9Error();
    return kCursorFailed;
  }
  if (file_.ReadNext()) {
    found = read.sameKey(key);
    return 0;
  }
  if (file_.getStatus() == zebhost::kKeyedNotFound) return 0;
  trb9Error();
  closeCursor(0);
  return kReadFailed;
}

unsigned CMNameService::updateEntry(CMNameServiceRecord key, std::string_view signature) {
  CMTraceScope trace(kTrace, "CMNameService::updateEntry", kTraceLevelPrivate);
  if (signature.size() > static_cast<std::size_t>(CMNameServiceRecord::kSignatureLength)) {
    return kSignatureTooLong;
  }
  CMNameServiceCache::Key cacheKey = CMNameServiceCache::keyOf(key);
  // Where the key goes in the cache, found once: only this thread changes the cache.
  CMNameServiceCache::Place place;
  if (cache_.isFresh(cacheKey, signature, [this](std::uint32_t t) { return isRecent(t); }, &place)) return 0;
  // The signature as the file's record reads back, for the cache.
  const std::string_view stored = signature.substr(0, signature.find_last_not_of(' ') + 1);
  // Most names are new, or stored as they are: a read by key settles those, and only an
  // entry to rewrite takes an update cursor.
  CMNameServiceRecord record;
  pointAt(key, CMNameServiceRecord::kKeyLength, record);
  if (file_.ReadByKey()) {
    // The time is refreshed only every half purge period, so an item that registers
    // itself at every load does not rewrite its record each time.
    if (isRecent(record.time()) && record.signature() == signature) {
      cache_.save(std::move(cacheKey), stored, record.time(), &place);
      return 0;
    }
    bool found = false;
    if (const unsigned rc = locateEntry(key, record, found); rc != 0) return rc;
    if (found) {
      record.setSignature(signature);
      record.setTime(nowStored());
      if (!file_.UpdateCurrent()) {
        trb9Error();
        closeCursor(0);
        return kWriteFailed;
      }
      if (const unsigned rc = closeCursor(kWriteFailed); rc != 0) return rc;
      cache_.save(std::move(cacheKey), stored, record.time(), &place);
      return 0;
    }
    closeCursor(0);
  } else if (file_.getStatus() != zebhost::kKeyedNotFound) {
    trb9Error();
    return kReadFailed;
  }
  key.setSignature(signature);
  key.setTime(nowStored());
  pointAt(key, CMNameServiceRecord::kKeyLength, key);
  if (!file_.AddRecord()) {
    trb9Error();
    return kWriteFailed;
  }
  cache_.save(std::move(cacheKey), stored, key.time(), &place);
  return 0;
}

unsigned CMNameService::deleteEntry(CMNameServiceRecord key) {
  CMTraceScope trace(kTrace, "CMNameService::deleteEntry", kTraceLevelPrivate);
  // Whatever the file says, a removed name must no longer be answered.
  cache_.remove(CMNameServiceCache::keyOf(key));
  CMNameServiceRecord record;
  bool found = false;
  if (const unsigned rc = locateEntry(key, record, found); rc != 0) return rc;
  if (found && !file_.DeleteCurrent()) {
    trb9Error();
    closeCursor(0);
    return kDeleteFailed;
  }
  return closeCursor(found ? kDeleteFailed : 0);
}

unsigned CMNameService::locateEntries(Request& request) {
  CMTraceScope trace(kTrace, "CMNameService::locateEntries", kTraceLevelPrivate);
  // Searched again: updates served since the caller's own search (its own among them,
  // when it was queued behind them) may have filled the cache.
  if (searchCache(request, request.answer) > 0) return 0;
  CMNameServiceRecord key = request.key;
  const int keyLength = request.exactlyOne() ? CMNameServiceRecord::kKeyLength : CMNameServiceRecord::kPrefixLength;
  CMNameServiceRecord record;
  pointAt(key, keyLength, record);
  if (!file_.OpenCursor(Trb9_Class::kBrowseCursor)) {
    trb9Error();
    return kCursorFailed;
  }
  bool read;
  while ((read = file_.ReadNext()) && record.sameKey(key, keyLength)) {
    if (!request.accepts(record.resourceType())) continue;
    request.answer.emplace_back(record.signature().c_str());
    cache_.save(record);
  }
  unsigned rc = 0;
  if (!read && file_.getStatus() != zebhost::kKeyedNotFound) {
    trb9Error();
    rc = kReadFailed;
  }
  closeCursor(0);
  return rc;
}

unsigned CMNameService::scanForStaleEntries() {
  CMTraceScope trace(kTrace, "CMNameService::scanForStaleEntries", kTraceLevelPrivate);
  CMNameServiceRecord lowest;
  std::fill(lowest.bytes(), lowest.bytes() + CMNameServiceRecord::kKeyLength, 0);
  CMNameServiceRecord record;
  pointAt(lowest, CMNameServiceRecord::kKeyLength, record);
  if (!file_.OpenCursor(Trb9_Class::kUpdateCursor)) {
    trb9Error();
    return kCursorFailed;
  }
  const CMTime now = clock_();
  const CMTime::Seconds cutoff = now.seconds() - static_cast<CMTime::Seconds>(purgeDays_) * 86400;
  unsigned rc = 0;
  bool wrote = false;
  bool read;
  while ((read = file_.ReadNext()) && !record.isMarker()) {
    if (static_cast<CMTime::Seconds>(record.time()) > cutoff) continue;
    if (!file_.DeleteCurrent()) {
      rc = kStaleDeleteFailed;
      break;
    }
    wrote = true;
    cache_.remove(CMNameServiceCache::keyOf(record));
  }
  if (rc == 0 && !read && file_.getStatus() != zebhost::kKeyedNotFound) {
    trb9Error();
    rc = kReadFailed;
  }
  if (const unsigned lost = closeCursor(wrote ? kStaleDeleteFailed : 0); rc == 0) rc = lost;
  if (rc == 0) nextScan_ = now + static_cast<CMTime::Seconds>(scanHours_) * 3600;
  return rc;
}
