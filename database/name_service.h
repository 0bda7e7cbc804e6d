#pragma once
// CMNameService: maps item names, qualified by the name of the owning managed system,
// to item signatures, so that a resource is found by name without walking the tree.
// The entries live in the keyed file "RZEBAPLN" (one record each, rewritten at most once
// every half purge period while the signature stays) with a bounded cache in front; the
// service thread alone touches the file and changes the cache, and purges entries not
// refreshed for the purge days (settings ZEB_NAME_PURGE_DAYS, ZEB_NAME_SCAN_HOURS, ZEB_NAME_CACHE_SIZE,
// ZEB_NAME_CACHE_RECLAIM_PCT, read at construction). Updates are queued at the back and
// return at once. A search that the cache answers is served on the caller's thread; one
// that misses is queued at the front and waits for its answer, so it may overtake updates
// other threads queued before it (waitForUpdates waits for those), but never updates that
// a hold left queued without asking the thread to serve them. A search always sees
// the updates its own thread queued before it: until the service has served them it is
// queued behind them. A keyed-file error ends the service (0x421A46); while it does not
// run every call answers 0x421A3D (6717). Owned by the configuration. Safe to call from
// any thread: the queue and the flags have their own mutex, which the service thread
// never holds while it serves a request; the cache has its own shared lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "database/keyed_file.h"
#include "database/name_service_cache.h"
#include "database/name_service_record.h"
#include "database/store_files.h"
#include "foundation/memory_manager.h"
#include "foundation/time.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/name_port.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CMThread;

class CMNameService : public CMMemoryManager, public CMNameRegistry {
 public:
  static constexpr std::uint32_t kOpenFailed = 0x421A3E;         // 6718
  static constexpr std::uint32_t kShutDown = 0x421A3F;           // 6719
  static constexpr std::uint32_t kCursorFailed = 0x421A40;       // 6720
  static constexpr std::uint32_t kStaleDeleteFailed = 0x421A41;  // 6721
  static constexpr std::uint32_t kReadFailed = 0x421A42;         // 6722
  static constexpr std::uint32_t kSignatureTooLong = 0x421A43;   // 6723
  static constexpr std::uint32_t kWriteFailed = 0x421A44;        // 6724
  static constexpr std::uint32_t kDeleteFailed = 0x421A45;       // 6725
  static constexpr std::uint32_t kFileError = 0x421A46;          // 6726
  // Updates packed into one queued request at most.
  static constexpr int kUpdatesPerBatch = 512;
  // Packs queued one after another that the service writes under one commit of the file
  // at most. A commit writes every page its updates touched, and names spread over the
  // whole file: a service that fell behind catches up in fewer, larger commits. A lookup
  // queued meanwhile waits for one such commit.
  static constexpr std::size_t kPacksPerCommit = 16;
  // The keyed file of the entries, in the data directory.
  static constexpr const char* kFileName = CMStoreFiles::kNameServiceFile;

  // Where "now" comes from; tests give their own.
  using Clock = std::function<CMTime()>;

  // Reads the settings; the thread starts with start().
  explicit CMNameService(Clock clock = {});
  // Stops the thread (see stop).
  ~CMNameService() override;
  CMNameService(const CMNameService&) = delete;
  CMNameService& operator=(const CMNameService&) = delete;

  // Starts the service thread (a service that ended is started afresh); 1 when it runs
  // (also when it already ran). The thread opens the file and scans it for stale entries
  // before it serves the first request.
  int start();
  // Refuses new requests, lets the thread finish those already queued (so no search is
  // left waiting) and waits for it to end; 0, or 6717 when no thread ran.
  unsigned stop();
  int isRunning() const;
  // Why the service ended (0 while it runs).
  unsigned getReturnCode() const;

  // While the database uses the relational store, registering and unregistering do
  // nothing (0) and lookups are the store's search of its item rows.
  // Queues the update of the entry (name, qualifier, type, resource type) to name the
  // signature, given by its text; 0, or cmrc::kNameServiceNotRunning (widened). The file's
  // answer reaches no caller.
  unsigned registerName(const char* name, const char* qualifier, const CMObjectType& type,
                        const CMResourceType& resourceType, std::string_view signature) override;
  // Queues the removal of the entry; 0, or cmrc::kNameServiceNotRunning (widened).
  unsigned unregisterName(const char* name, const char* qualifier, const CMObjectType& type,
                          const CMResourceType& resourceType) override;
  // Appends to `list` the signatures registered under the name and qualifier for the
  // type: every resource type with a count of 0 (or no `types`), only the listed ones with
  // a count above 0, none with a negative count; waits for the answer. 0, cmrc::kNameServiceNotRunning (widened),
  // the code of a failed read, or the code the service ended with while it waited.
  unsigned findSignatures(std::vector<CMConfigItemSignature>& list, const char* name, const char* qualifier,
                          const CMObjectType& type, const CMResourceType* types, int count) override;
  // Waits until every update queued before it has been served; 0, or the code the
  // service ended with.
  unsigned waitForUpdates();

  // While a hold lives, updates are queued without waking the service thread for each,
  // and the end of the last hold wakes it for all of them; searches and waitForUpdates
  // wake it as always. For a caller that registers many names in a row (an import):
  // waking the thread for each name would hand it the processor at every name. The
  // update that fills a pack (kUpdatesPerBatch) wakes the thread even under a hold, so
  // that a long import's names are written while it runs, not all after it. A null
  // service is not held.
  // A deferring hold ends without that wake unless a full batch is queued: what was
  // queued under it waits for the next wake of any kind (the end of a waking hold, an
  // update outside every hold, a full pack, a search, waitForUpdates, stop), and the
  // thread serves none of it before. For a caller that registers a name or two in each
  // of many short calls (an import sent a line a request), where a wake per call would
  // commit the file per call.
  class UpdateHold {
   public:
    enum class End { kWake, kDefer };
    explicit UpdateHold(CMNameService* service, End end = End::kWake);
    ~UpdateHold();
    UpdateHold(const UpdateHold&) = delete;
    UpdateHold& operator=(const UpdateHold&) = delete;
    // The hold wakes the thread at its end after all (the caller's last call).
    void wakeAtEnd() { end_ = End::kWake; }

   private:
    CMNameService* service_;
    End end_;
    std::uint64_t outerDeferring_;  // the calling thread's deferring hold around this one
  };

  // The settings in force.
  int getPurgeDays() const { return purgeDays_; }
  int getScanHours() const { return scanHours_; }
  int getCacheSize() const { return cacheSize_; }
  int getReclaimPercent() const { return reclaimPercent_; }
  // Requests waiting to be served (for monitoring).
  int queuedRequests() const;

 private:
  struct Lookup;
  struct Request;

  static int run(void* self, CMThread* thread);
  void backgroundProcessing();
  // Opens the file, scans it and serves requests until the service ends; the code it
  // ended with.
  unsigned serve();
  // Closes the file, marks the service ended and completes what is still queued.
  void end(unsigned code);
  unsigned post(std::shared_ptr<Request> request, bool front);
  // Whether every update this thread queued has been served.
  bool ownUpdatesServed() const;
  // Whether a lookup of the calling thread may answer ahead of the queued updates: its own
  // are served, and so is every update still waiting for a wake.
  bool mayAnswerAhead() const;
  // Appends what the cache holds for the lookup; how many it appended.
  int searchCache(const Lookup& lookup, std::vector<CMConfigItemSignature>& out) const;
  // Marks the service as no longer answering from the cache; under the mutex.
  void stopServing();
  // Packs an update (a removal when `remove`) into the run of updates at the back of the
  // queue, or starts a new run there.
  unsigned postUpdate(bool remove, const char* name, const char* qualifier, const CMObjectType& type,
                      const CMResourceType& resourceType, std::string_view signature);
  // Serves a lookup or a barrier; updates go through writeUpdates.
  unsigned process(Request& request);
  void complete(Request& request, unsigned code);

  // Whether the queue holds only a pack of updates that a live hold is still filling;
  // under the mutex.
  bool lastPackFilling() const;
  // Writes runs of updates under one commit of the file.
  void writeUpdates(const std::vector<std::shared_ptr<Request>>& packs);
  unsigned updateEntry(CMNameServiceRecord key, std::string_view signature);
  unsigned deleteEntry(CMNameServiceRecord key);
  unsigned locateEntries(Request& request);
  // Opens the update cursor at the key, with `read` as the file's record buffer, and reads
  // the first record into it: 0 with the cursor open (found tells whether it is the key's),
  // or kCursorFailed / kReadFailed with no cursor left open.
  unsigned locateEntry(CMNameServiceRecord& key, CMNameServiceRecord& read, bool& found);
  unsigned scanForStaleEntries();
  // Ends the cursor; when it wrote (lostWritesCode not 0), a failed end lost the writes:
  // message 89 and lostWritesCode.
  unsigned closeCursor(unsigned lostWritesCode);
  // Message 89 with the file's status and reason; the service ends after this request.
  void trb9Error();
  // Commits the batch of queued updates; a failed commit is a file error (false).
  bool endBatch();
  // Written less than half the purge days ago, counted in local calendar days.
  bool isRecent(std::uint32_t stored) const;
  std::uint32_t nowStored() const;
  // The file's buffers for the next call.
  void pointAt(CMNameServiceRecord& key, int keyLength, CMNameServiceRecord& record);

  Clock clock_;
  int purgeDays_;
  int scanHours_;
  int cacheSize_;
  int reclaimPercent_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Request>> queue_;
  std::unique_ptr<CMThread> thread_;
  bool shutdown_ = false;
  bool ended_ = false;
  bool fileError_ = false;
  unsigned storedCode_ = 0;
  int updateHolds_ = 0;
  // An update queued while holds live wants a wake at the end of the last of them: it was
  // queued outside a deferring hold, or a waking hold ended before the last one.
  bool wakeDue_ = false;
  // The thread was asked to serve the queue; it takes the request when it wakes. Updates a
  // deferring hold left behind do not ask.
  bool serveAsked_ = false;
  // Tells this service apart in a thread's record of its last queued update.
  const std::uint64_t id_;
  // Updates are numbered as they are queued (under the mutex) and served in that order;
  // served_ is the number of the last one served (or dropped when the service ended).
  std::atomic<std::uint64_t> queued_{0};
  std::atomic<std::uint64_t> served_{0};
  // The number of the last update queued without a wake (under a hold). Until it is
  // served every lookup, whichever thread asks, waits behind it: an import sent a line a
  // request leaves its names queued between requests, and other sessions must find them.
  std::atomic<std::uint64_t> unwokenUpTo_{0};
  // True once the start-up scan is done while the service runs: only then may a caller's
  // thread answer from the cache.
  std::atomic<bool> serving_{false};

  // Touched by the service thread only.
  Trb9_Class file_;
  bool fileOpen_ = false;
  CMTime nextScan_;
  CMNameServiceCache cache_;
};
