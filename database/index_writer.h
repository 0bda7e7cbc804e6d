#pragma once
// CMIndexWriter: a thread that writes the alternate index's share of a write pass while
// the database thread puts the pass's records into the data file. The index is a keyed
// file of its own, whose batch belongs to the thread that began it: this thread begins,
// fills and commits it. The database owns the writer and starts and stops it with its
// own thread; only the database thread, holding the database lock for the whole pass,
// uses it (through a Batch), so nothing else touches the index meanwhile. Without a
// thread (it could not start) a Batch writes the index on the caller's thread, as every
// write outside a pass does.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "database/keyed_file.h"
#include "foundation/return_code.h"
#include "host/os_thread.h"
#include "objectmodel/config_handle.h"

class CMIndexWriter {
 public:
  // One change of the index: an item's record added (with `replace`, whatever record the
  // item had goes first), or an item's records deleted (with `ofParent`, only the one
  // naming `parent`).
  struct Change {
    enum Kind : std::uint8_t { kAdd, kDelete };
    Kind kind = kAdd;
    bool replace = false;
    bool ofParent = false;
    CMConfigHandle handle;
    CMConfigHandle parent;
  };
  // Makes one change in the index file; called on the writer's thread during a batch.
  using Apply = std::function<CMReturnCode(const Change&)>;

  CMIndexWriter(Trb9_Class& file, Apply apply) : file_(file), apply_(std::move(apply)) {}
  ~CMIndexWriter() { stop(); }
  CMIndexWriter(const CMIndexWriter&) = delete;
  CMIndexWriter& operator=(const CMIndexWriter&) = delete;

  // False when the system gave no thread: batches then write on the caller's thread.
  bool start();
  // Waits for the thread's end; no batch may be open.
  void stop();

  // True while a batch hands its changes to the thread: the caller posts them instead of
  // writing the index itself.
  bool isDeferring() const { return deferring_; }
  // Queues a change of the open batch; false once an earlier change has failed, the
  // batch then commits nothing.
  bool post(const Change& change);

  // The index's batch of one pass, with the interface of CMKeyedFileBatch: begun with
  // its first change, committed by Commit, aborted when it ends uncommitted. The thread
  // begins it while the caller goes on: the caller need not wait for a wake-up at every
  // pass, and the thread makes no change before the begin. A begin that fails makes
  // none of the batch's changes and Commit answers 0; the posts are taken, since no
  // change of the caller's is to blame. Commit and the end wait for the thread: on
  // return every change posted is made, or discarded. A batch that gets no change (a
  // pass whose writes keep their keys) never involves the thread: its Commit answers 1
  // at once, and its end has nothing to abort.
  class Batch {
   public:
    explicit Batch(CMIndexWriter& writer);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    int isOpen() const { return open_ ? 1 : 0; }
    // 1 when every change posted was made and the batch is committed.
    int Commit();

   private:
    CMIndexWriter& writer_;
    std::optional<CMKeyedFileBatch> inline_;  // without a thread
    bool open_ = false;
  };

 private:
  // What the caller asks of the thread besides changes.
  enum class Request : std::uint8_t { kNone, kCommit, kAbort, kStop };
  // Changes are handed over this many at a time: the two threads meet once per handful
  // of records, not once per record. A busy thread takes them up when it is done, with
  // no wake-up.
  static constexpr std::size_t kChangesPerHandover = 64;
  // An idle thread is woken only for this many: a wake-up costs the caller more than
  // some dozens of changes, and the thread, faster than the caller, sleeps between
  // runs. Few enough that the commit waits only briefly for the last run.
  static constexpr std::size_t kChangesPerWake = 256;

  static void run(void* self);
  void serve();
  // Asks for `request` after every change posted so far and waits for the answer.
  bool ask(Request request);
  // Asks for a batch to begin, before any change, and does not wait.
  void askBegin();
  void handOver();

  Trb9_Class& file_;
  Apply apply_;
  zebhost::OsThread thread_;
  bool running_ = false;
  bool deferring_ = false;                // the caller's own
  bool begun_ = false;                    // the caller's: the open batch was asked to begin
  std::vector<Change> filling_;            // the caller's, not yet handed over
  std::atomic<bool> failed_{false};        // a change of the open batch failed

  std::mutex mutex_;  // guards what follows
  std::condition_variable wake_;     // the thread waits for work
  std::condition_variable answered_; // the caller waits for an answer
  std::vector<Change> handed_;
  // A batch is to begin before the changes handed: asked apart from request_, which the
  // caller may set again before the thread has begun.
  bool beginAsked_ = false;
  Request request_ = Request::kNone;
  bool answer_ = false;
  bool answerReady_ = false;
  // The thread waits in wake_; also read without the mutex, as a hint of when to hand over.
  std::atomic<bool> sleeping_{false};
};
