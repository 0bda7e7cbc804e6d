#pragma once
// The runtime environment of the process and its recovery frames.
//
// CMConfigEnvironment: the one environment (the configuration derives from it). It owns
// the message log and the thread table, and holds the trace flags, the recovery switch
// and the per-thread trace size, which are set while the configuration is constructed
// and only read afterwards. Its static entries and the trace hook are called from every
// thread; the thread table guards itself. The thread-local slot of the old platform is a
// thread_local pointer (see foundation/thread.h); `tlsIndex` keeps only its meaning:
// 0 while the slot exists (the environment lives), 0xFFFFFFFF when there is none.
//
// CMThreadRecoveryEnvironmentElement: one recovery frame of a thread, owned by the
// thread's object (foundation/recoverable_thread.h) and used by that thread only. Its
// exception record (with the large processor context) is built only when something is
// stored in it or it is asked for, not each time the frame opens.
//
// CMRecoveryFrame, runRecoveryScope, passOnFailure: the bracket of every public
// operation (open a frame, run the body, display and store what it throws, quiesce on
// an unrecoverable exception, close the frame). CMTraceScope: the entry/exit bracket of
// a traced function (host trace events and the calling thread's internal trace).

#include <atomic>
#include <cstdint>
#include <new>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/collectable.h"
#include "foundation/exception.h"
#include "foundation/memory_manager.h"
#include "foundation/message_log.h"
#include "foundation/return_code.h"
#include "foundation/thread.h"
#include "foundation/thread_table.h"
#include "host/trace.h"

class CMRecoverableThread;

// Kind of an internal trace record.
enum _ZEBInternalTraceType { kZEBTraceEntry = 0, kZEBTraceExit = 1 };

// Trace levels of traced functions; a function records entry and exit in the internal
// trace when the environment's trace flags contain its level.
inline constexpr int kTraceLevelPublic = 0x200;
inline constexpr int kTraceLevelRestricted = 0x400;
inline constexpr int kTraceLevelPrivate = 0x800;
inline constexpr int kTraceLevelMinor = 0x1000;

class CMThreadRecoveryEnvironmentElement : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32738;

  CMThreadRecoveryEnvironmentElement() = default;
  CMThreadRecoveryEnvironmentElement(const char* unit, const char* function) : own_{unit, function} {}
  // A copy keeps its names and exception in itself, wherever the original keeps them.
  CMThreadRecoveryEnvironmentElement(const CMThreadRecoveryEnvironmentElement& other)
      : CMCollectable(other), own_(*other.slot_), currentException_(other.currentException_) {}
  CMThreadRecoveryEnvironmentElement& operator=(const CMThreadRecoveryEnvironmentElement& other) {
    if (this != &other) {
      *slot_ = *other.slot_;
      currentException_ = other.currentException_;
    }
    return *this;
  }
  ~CMThreadRecoveryEnvironmentElement() override = default;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // The same frame, not an equal one.
  bool operator==(const CMThreadRecoveryEnvironmentElement& other) const { return this == &other; }

  // Names point to the opener's constant text; they are not owned.
  const char* getUnit() const { return slot_->unit; }
  const char* getFunction() const { return slot_->function; }
  // The stored exception; an empty one while nothing was stored.
  const CMException& getCurrentException() const {
    if (!currentException_) currentException_.emplace();
    return *currentException_;
  }

  void setException(const CMException& e) {
    currentException_ = e;
    slot_->mayHold = true;
  }
  // Stores `e` in this frame and throws a copy (with the detail trace on, says so first).
  [[noreturn]] void throwException(const CMException& e);

  // Makes a kept frame ready for reuse: new names, an empty exception.
  void reuse(const char* unit, const char* function) {
    slot_->unit = unit;
    slot_->function = function;
    dropException();
  }

 private:
  friend class CMRecoveryStack;
  // The names, and whether an exception was stored since the last reuse. They live in
  // the element, or, for a frame its stack opens inline, in the stack's own slot: that
  // open then writes nothing into the element, whose address it would have to load
  // first.
  struct Slot {
    const char* unit = nullptr;
    const char* function = nullptr;
    bool mayHold = false;
  };

  // Keeps the names in `slot` from now on.
  void bindTo(Slot& slot) {
    slot = *slot_;
    slot_ = &slot;
  }
  void dropException() {
    if (!slot_->mayHold) return;
    currentException_.reset();
    slot_->mayHold = false;
  }

  Slot own_;
  Slot* slot_ = &own_;
  mutable std::optional<CMException> currentException_;
};

// The recovery frames of one thread, innermost last. Closed frames stay allocated for
// reuse, so opening and closing an inner frame is a few stores, done inline by every
// recovery scope: the first frames keep their names in the stack itself, so an open
// writes only the stack. Owned by the thread's object and used by its thread only.
class CMRecoveryStack {
 public:
  explicit CMRecoveryStack(CMRecoverableThread& owner) : owner_(owner) {}
  CMRecoveryStack(const CMRecoveryStack&) = delete;
  CMRecoveryStack& operator=(const CMRecoveryStack&) = delete;

  int depth() const { return depth_; }
  int size() const { return kept_; }
  // The open frame `fromInnermost` places below the innermost, or null.
  CMThreadRecoveryEnvironmentElement* frame(int fromInnermost) const {
    if (fromInnermost < 0 || fromInnermost >= depth_) return nullptr;
    return frames_[static_cast<std::size_t>(depth_ - 1 - fromInnermost)].get();
  }

  // Opens a frame, the outermost too, in a kept element; false when none is kept for it,
  // which push handles.
  bool pushKept(const char* unit, const char* function) {
    if (depth_ >= kept_) return false;
    if (depth_ >= kNear) {
      frames_[static_cast<std::size_t>(depth_++)]->reuse(unit, function);
      return true;
    }
    Slot& slot = near_[depth_];
    slot.unit = unit;
    slot.function = function;
    if (slot.mayHold) [[unlikely]] frames_[static_cast<std::size_t>(depth_)]->dropException();
    ++depth_;
    return true;
  }
  void push(const char* unit, const char* function);
  // Closes an inner frame; false when only the outermost is open (or none), whose close
  // may end the thread's object (popOutermost).
  bool popInner() {
    if (depth_ <= 1) return false;
    --depth_;
    return true;
  }
  // Closes the outermost frame as the environment's close does: the thread's object then
  // goes, and this stack with it, unless something keeps it (a session, a work unit, a
  // registration: CMRecoverableThread::canBeDeleted). False, and nothing closed, when
  // other frames are open or there is no environment.
  bool popOutermost();
  void pop() {
    if (depth_ > 0) --depth_;
  }

 private:
  using Slot = CMThreadRecoveryEnvironmentElement::Slot;

  // Deep enough for the nesting of the manager's operations.
  static constexpr int kNear = 32;

  std::vector<std::unique_ptr<CMThreadRecoveryEnvironmentElement>> frames_;
  int depth_ = 0;
  // frames_.size(), kept beside the depth so that opening a kept frame reads one word
  // for the test.
  int kept_ = 0;
  // The names of the frames below kNear, bound to their elements as each is made.
  Slot near_[kNear];
  CMRecoverableThread& owner_;
};

class CMConfigEnvironment : public CMMemoryManager {
 public:
  static constexpr std::uint32_t kNoTlsIndex = 0xFFFFFFFFu;

  CMConfigEnvironment() : CMConfigEnvironment(true) {}
  CMConfigEnvironment(const CMConfigEnvironment&) = delete;
  CMConfigEnvironment& operator=(const CMConfigEnvironment&) = delete;

  // Static entries: all do nothing (answer 0 / null / kNoTlsIndex) without environment.
  // Opens a frame on the calling thread, adopting the thread when it is not yet known.
  static void setRecoveryEnvironment(const char* unit, const char* function);
  // Closes the innermost frame; an adopted thread's object goes with its last frame.
  static int deleteRecoveryEnvironment();
  // The calling thread's object; never creates one.
  static CMRecoverableThread* getActiveThread();
  static CMConfigEnvironment* getConfigEnvironment() { return pEnvironment.load(std::memory_order_acquire); }
  // The environment's trace flags, 0 without environment (read by every traced call).
  // Kept beside the environment's pointer, not read through it: a thread that has left
  // the thread table still makes traced calls on its way out, while the environment may
  // be deleted at any moment.
  static int currentTraceFlags() { return currentTraceFlags_.load(std::memory_order_relaxed); }
  // Whether the calling thread's traced calls record entry and exit at `level`. Never
  // once its run has ended: its trace table is gone, and the environment may be going
  // away, since nothing waits for the last steps of a thread that deletes itself.
  // The flags are tested first: with the trace off, as in most runs, no thread-local
  // object is read.
  static bool recordsTraceAt(int level) {
    if ((currentTraceFlags() & level) == 0) return false;
    if (const CMThread* own = CMThread::getCurrentThread()) {
      if (!own->isActive() && own->getState() == CMThread::kCompleted) return false;
    }
    return true;
  }
  static std::uint32_t getTlsIndex();
  static int isErrorRecoveryEnabled();

  // The handling of a caught exception inside an open scope frame: stores it in the
  // calling thread's current frame, displays it once, quiesces with 0x421A38 when it is
  // not recoverable. Answers the exception as the frame holds it (marked displayed), or
  // an empty exception without environment or frame. Used by runRecoveryScope.
  static CMException catchInScope(const CMException& e, const char* unit, const char* function);
  // The collection layer's storage exhaustion caught by a scope: a recoverable 6159
  // handled as by catchInScope.
  static CMException catchAllocationFailure(const char* unit, const char* function);

  // Virtual operations, in slot order.
  ~CMConfigEnvironment() override;

  // prepareToDelete, removal from the table and threadRemoved under one hold of it, a
  // wait for the deadlock walks that may still read the record (they hold the locks'
  // mutex), deletion; answers the threads still in it. Nothing of the environment is
  // touched once the hold is given back. Public, with findThread(create): the owner of the threads the
  // environment adopts (those createThread makes) takes them in and out.
  virtual int removeThread(CMRecoverableThread* thread);
  virtual CMRecoverableThread* findThread(const std::uint32_t* threadId) const;
  // The calling thread's object; with `create` non-zero a thread not yet known is
  // adopted: made by createThread, state running, put into the thread table.
  CMRecoverableThread* findThread(int create);

 protected:
  // The calling thread's object (thread-local, else by id), or null.
  virtual CMRecoverableThread* findThread() const;
  // A thread object adopting the calling thread; the configuration makes its own kind.
  virtual CMRecoverableThread* createThread() const;

 public:
  virtual void displayException(const char* unit, const char* function) const;
  virtual CMThreadRecoveryEnvironmentElement* getCurrentRecoveryElement() const;
  // The trace hook: one entry or exit record in the calling thread's internal trace.
  virtual void saveTraceEntry(const char* unit, const char* function, _ZEBInternalTraceType type,
                              int value);
  virtual void registerThread(CMRecoverableThread* thread);
  virtual int deregisterThread(CMRecoverableThread* thread);
  // A thread is being started (counted in the table until it registers), or its start
  // made none (told as a thread that left).
  void threadStarting() { threadTable_.expect(); }
  void threadNotStarted();
  virtual void diagDump() const;
  // Answers 1 and does nothing; the configuration stops the whole manager.
  virtual int startQuiesce(const CMReturnCode& code);
  // Unit and function of the calling thread's traced call `level` places below the
  // innermost; answers 0 when there is none.
  virtual int getSourceFileAndFunctionName(std::string& unit, std::string& function, int level) const;
  // Told by the allocator on entering (1) and leaving (0) memory quiesce mode; the
  // configuration starts relieving storage.
  virtual void setMemoryShortage(int on) {}
  // The allocator's way to setMemoryShortage: at once while the environment takes memory
  // notices, else the state is kept and passed on when they are opened.
  void noteMemoryShortage(int on);
  // Whether memory notices reach the environment now. While they do not, the allocator
  // neither reads nor applies its quiesce limit.
  bool takesMemoryNotices() const { return memoryNotices_.load(std::memory_order_acquire); }

  CM_Log& getLog() { return CM_Log::process(); }
  const CM_Log& getLog() const { return CM_Log::process(); }
  CMThreadTable& getThreadTable() { return threadTable_; }
  const CMThreadTable& getThreadTable() const { return threadTable_; }
  int isInternalTraceEnabled() const { return traceFlags_.load(std::memory_order_relaxed) > 0; }
  int isInternalTraceEnabled(int mask) const { return (traceFlags_.load(std::memory_order_relaxed) & mask) != 0; }
  int internalTraceSize() const { return traceSize_.load(std::memory_order_relaxed); }
  int getTraceFlags() const { return traceFlags_.load(std::memory_order_relaxed); }
  // Sets the flags, and currentTraceFlags while this is the environment.
  void setTraceFlags(int flags);

 protected:
  // `takesMemoryNotices` false: a derived class whose setMemoryShortage needs its own
  // members (which the allocator may want while they are being built) opens the notices
  // once they exist and closes them before they go.
  explicit CMConfigEnvironment(bool takesMemoryNotices);
  // Opening passes on a shortage noted while they were closed.
  void openMemoryNotices();
  void closeMemoryNotices() { memoryNotices_.store(false, std::memory_order_release); }

  // Told, while the thread table is still held, that a thread has left it and how many
  // remain. A shutdown that waits for the threads to leave reads the table under the
  // same hold, so it goes on only once this has returned. Takes no lock but the table's.
  virtual void threadRemoved(int remaining) {}

  // Set by the derived configuration while it is constructed (setTraceFlags). The
  // environment is known to every thread from its own construction on (a server's
  // request threads read the trace flags meanwhile), so they are atomic: relaxed, since
  // each is a value of its own.
  std::atomic<int> traceFlags_{0};
  std::atomic<int> recoveryEnabled_{0};
  std::atomic<int> traceSize_{0};

 private:
  // The recovery stack's close of an outermost frame ends the object as the
  // environment's own does.
  friend class CMRecoveryStack;
  // Ends the thread's object when its last frame has closed and nothing keeps it.
  // Inline in the environment's own file, where both closes call it.
  inline void endThreadIfUnkept(CMRecoverableThread& thread);

  static std::atomic<CMConfigEnvironment*> pEnvironment;
  // The trace flags of pEnvironment, 0 without one.
  static std::atomic<int> currentTraceFlags_;

  // The configuration's own threads, four of which hold a slot as long as it runs, and
  // one request: with fewer slots a request waits for ever (a `check` hangs).
  static constexpr int kFewestThreads = 5;
  CMThreadTable threadTable_{kFewestThreads};
  std::uint32_t tlsIndex_ = kNoTlsIndex;
  std::atomic<bool> memoryNotices_;
  std::atomic<int> notedShortage_{0};
};

// Opens a recovery frame for the life of a scope (setRecoveryEnvironment /
// deleteRecoveryEnvironment). The names must outlive the frame (constant text). A frame
// of a thread whose object is in its thread-local slot opens inline on that object's
// stack when an element is kept for it and closes on that stack too, without looking the
// thread up again; threads without an object take the environment's path. (The thread
// got its fault signal stack when its object took it: CMRecoverableThread.)
class CMRecoveryFrame {
 public:
  CMRecoveryFrame(const char* unit, const char* function) {
    if (CMConfigEnvironment::getConfigEnvironment() != nullptr) {
      if (CMThread* own = CMThread::getCurrentThread()) stack_ = own->recoveryStack();
      if (stack_ != nullptr) {
        if (stack_->pushKept(unit, function)) return;
      }
    }
    CMConfigEnvironment::setRecoveryEnvironment(unit, function);
  }
  ~CMRecoveryFrame() {
    if (stack_ != nullptr && (stack_->popInner() || stack_->popOutermost())) return;
    CMConfigEnvironment::deleteRecoveryEnvironment();
  }
  CMRecoveryFrame(const CMRecoveryFrame&) = delete;
  CMRecoveryFrame& operator=(const CMRecoveryFrame&) = delete;

 private:
  CMRecoveryStack* stack_ = nullptr;
};

// Runs `body` as a recovery scope named by unit and function. The body's result is
// answered as it is; when it throws a CMException (or runs out of storage, which counts
// as a recoverable 6159) the exception is stored, displayed once and, when it is not
// recoverable, quiesces the manager; the frame is closed and `onFailure(r)` answers for
// the operation, where r is the exception as the frame held it (empty without
// environment). Every public operation is one call of this, and each call is its own
// instance: inlined, the frame's open and close cost no call of their own.
template <typename Body, typename OnFailure>
[[gnu::always_inline]] inline auto runRecoveryScope(const char* unit, const char* function, Body&& body, OnFailure&& onFailure)
    -> decltype(body()) {
  std::optional<CMException> caught;  // built only when something was thrown
  {
    CMRecoveryFrame frame(unit, function);
    try {
      return body();
    } catch (const CMException& e) {
      caught.emplace(CMConfigEnvironment::catchInScope(e, unit, function));
    } catch (const std::bad_alloc&) {
      caught.emplace(CMConfigEnvironment::catchAllocationFailure(unit, function));
    }
  }
  return onFailure(*caught);
}

// For the operations that pass a failure on: throws the (displayed) exception through
// the caller's current frame, so the caller's scope handles it without writing it again.
// Returns only when the caller has no frame.
void passOnFailure(const CMException& caught);

// The entry/exit bracket of a traced function: host trace entry and exit events (flow
// class of the unit's trace block) and, when the environment's trace flags contain
// `level`, entry and exit records in the calling thread's internal trace. The exit is
// recorded also when an exception leaves the function. `function` is constant text.
class CMTraceScope {
 public:
  // With tracing off the constructor is one inline test of the unit's cached classes and
  // of the environment's flags and one store; the destructor one test of that store.
  CMTraceScope(const zebhost::TraceUnit& unit, const char* function, int level) {
    if (unit.on(zebhost::kTraceFlow) || CMConfigEnvironment::recordsTraceAt(level)) enter(unit, function, level);
  }
  // The exit goes where the entry went, so the destructor tests only what the entry
  // noted, even if the flags changed meanwhile.
  ~CMTraceScope() {
    if (recorded_ || flowed_) leave();
  }
  CMTraceScope(const CMTraceScope&) = delete;
  CMTraceScope& operator=(const CMTraceScope&) = delete;

  // The value reported with the exit (0 unless set).
  void setResult(int value) {
    result_ = value;
    hasResult_ = true;
  }

 private:
  void enter(const zebhost::TraceUnit& unit, const char* function, int level);
  void leave();

  bool recorded_ = false;  // the entry went to the internal trace
  bool flowed_ = false;    // the entry went to the host trace as an event
  // Set by enter, and read only when it entered: a call that traces nothing writes
  // nothing more.
  bool hasResult_;
  int result_;
  const zebhost::TraceUnit* unit_;
  const char* function_;
};
