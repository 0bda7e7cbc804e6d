#pragma once
// CMConfigMgrThread: the thread object of every thread that works inside the
// configuration manager, started by it or adopted when a host thread enters it. Besides
// the recoverable thread it carries the thread's nested database work unit, the session
// it works for, the background operation (and item) its errors are reported under, its
// background mark, and the diagnostic check of the order in which it takes leveled
// locks, with its count of cross-group holds. The check only reports (host trace unit
// "ZEBCCMMT", detail class); it never refuses a lock.
// Each field belongs to the object's own thread (set by the creator before the thread
// runs), like the held-lock tables it extends; only the background operation is read
// by dumps of other threads.
// The thread knows its work unit (foundation/thread_work_unit.h) and its owner
// (CMThreadOwner below) only by what it asks of them; the manager makes the units and
// implements the owner (manager/config_mgr_thread_owner.h), and threads of no
// configuration (the database's and the background transactions' workers) have none.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "foundation/config_mgr_lock.h"
#include "foundation/recoverable_thread.h"
#include "foundation/return_code.h"
#include "foundation/thread_work_unit.h"

class CMConfigItem;
class CMSessionItem;

// What a thread needs of its configuration: telling the sessions it binds. Safe from any
// thread.
class CMThreadOwner {
 public:
  virtual ~CMThreadOwner() = default;
  // A thread was bound to the session (requestIsActive) or let go of it
  // (requestComplete); the session counts the threads that work for it.
  virtual void requestIsActive(CMSessionItem& session) = 0;
  virtual void requestComplete(CMSessionItem& session) = 0;
  // The text a dump prints for a bound session: its handle.
  virtual std::string sessionText(const CMSessionItem& session) const = 0;
};

class CMConfigMgrThread : public CMRecoverableThread {
 public:
  static constexpr ClassID kClassId = kConfigMgrThreadClassId;
  // CMBackgroundError's "Unknown" operation.
  static constexpr int kUnknownOperation = 5;
  using Sleeper = std::function<void(std::chrono::milliseconds)>;
  using WorkUnitMaker = std::function<std::unique_ptr<CMThreadWorkUnit>()>;

  // Adopts the calling thread, of no configuration.
  CMConfigMgrThread();
  // Adopts the calling thread for the configuration (the configuration's createThread);
  // takes over the session and the background operation of the thread that makes it,
  // when that is a manager thread.
  explicit CMConfigMgrThread(CMThreadOwner* owner);
  // Runs `function` with a copy of `argumentLength` bytes of `argument` (the pointer as
  // it is when the length is 0); with deleteWhenFinished 1 the object deletes itself
  // when the function has returned. With an owner the thread starts with the creating
  // thread's session, background operation and secondary item.
  CMConfigMgrThread(CMThreadOwner* owner, EntryPoint function, void* argument, int argumentLength,
                    int deleteWhenFinished);
  // Same owner, session, background mark, operation and item; no work unit.
  CMConfigMgrThread(const CMConfigMgrThread& other);
  CMConfigMgrThread& operator=(const CMConfigMgrThread&) = delete;
  // Lets go of the session and backs out a work unit still open.
  ~CMConfigMgrThread() override;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // Another configuration-manager thread of the same operating-system thread.
  bool isEqual(const CMCollectable* other) const override;
  int deleteThreadWhenFinished() const override { return deleteWhenFinished_; }

  // The manager thread object of the calling thread, or null (never adopts).
  static CMConfigMgrThread* getActiveThread();
  // Pauses the calling thread for `seconds` (through `sleeper`, given milliseconds),
  // its object showing state paused meanwhile and running afterwards.
  static void sleep(int seconds, const Sleeper& sleeper = defaultSleeper());
  static const Sleeper& defaultSleeper();

  // The thread's work unit, one nesting level deeper; made by `make` on first use (the
  // manager's getConfigWorkUnit, which knows what kind of unit the thread carries).
  CMThreadWorkUnit* getWorkUnit(const WorkUnitMaker& make);
  // Ends one level of the work unit; ok 0 fails the whole unit. Answers 1 when the
  // outermost level ended: the unit committed or backed out and the thread forgot it;
  // `result` (when given) then says how: 0 committed, 6033 (widened) backed out, 6007
  // the commit failed. Answers 0 at inner levels and without a work unit (result 0).
  int doneWithWorkUnit(int ok, CMReturnCode* result = nullptr);
  // The work unit, or null; never makes one.
  CMThreadWorkUnit* currentWorkUnit() const { return workUnit_.get(); }

  // Binds the session (null: none); a change tells the old session requestComplete and
  // the new one requestIsActive through the owner.
  void setActiveSession(CMSessionItem* session);
  CMSessionItem* getActiveSession() const { return activeSession_.load(std::memory_order_relaxed); }

  void setBackgroundOperation(int operation, const CMConfigItem* item) {
    backgroundOperation_.store(operation, std::memory_order_relaxed);
    secondaryObject_ = item;
  }
  int getBackgroundOperation() const { return backgroundOperation_.load(std::memory_order_relaxed); }
  const CMConfigItem* getBackgroundSecondaryObject() const { return secondaryObject_; }

  // Called by the thread itself: lowers its priority one step below normal and marks it
  // as background work.
  void indicateBackground();
  int isBackground() const { return background_; }

  // Starts as the base does; a thread started by a background manager thread runs as
  // background work too.
  int start(CMThreadManager* manager) override;
  // Runs the entry function as the base does, then lets go of the session.
  void callThreadEP() override;
  // The base's preparation, then lets go of the session and backs out an open unit.
  void prepareToDelete() override;
  // As the base, and only while the thread carries nothing of the manager: no work unit,
  // no session, no background mark (an adopted thread keeps them between its frames).
  int canBeDeleted() const override;
  // The base dump, then the work unit, the session's handle and the background operation.
  // Another thread's session may end under the dump: its handle is listed only by the
  // thread itself.
  void diagDump() const override;

  // The base bookkeeping plus the order check (see above). Final: the locks skip them
  // while the check is off (CMThread::setPlainLockBookkeeping).
  void lockAcquired(CMLock& lock, int lockType, void* token) final;
  void lockFreed(CMLock& lock, int lockType) final;

  // How often the thread holds the cross-group lock; kept only while the check is on.
  int getCrossGroupCount() const { return crossGroupCount_; }
  CMThreadOwner* getOwner() const { return owner_; }

  // The name dumps print for a background operation; "Unknown" for a value not known.
  static const char* backgroundOperationName(int operation);

 private:
  // What the locks know of this object while it exists: its class, and that its lock
  // bookkeeping is the base's while the order check is off.
  void declareToLocks();
  CMConfigMgrThread(CMThreadOwner* owner, const CMConfigMgrThread* creator);
  void inheritFrom(const CMConfigMgrThread* creator, int withSecondary);
  // Lets go of the thread's unit, and of the address dumps show for it, together.
  std::unique_ptr<CMThreadWorkUnit> takeWorkUnit();
  void checkLockOrder(const CMLock& lock, int lockType);
  void releaseSessionAndUnit();

  CMThreadOwner* owner_ = nullptr;
  int background_ = 0;
  int startInBackground_ = 0;
  int crossGroupCount_ = 0;
  std::atomic<int> backgroundOperation_{kUnknownOperation};
  const CMConfigItem* secondaryObject_ = nullptr;
  int deleteWhenFinished_ = 0;
  std::unique_ptr<CMThreadWorkUnit> workUnit_;
  // The unit's address as a dump prints it: set by the thread itself whenever it takes
  // or lets go of a unit, read by dumps on any thread. The unit itself is the thread's
  // own, and another thread's dump never reads it.
  std::atomic<const void*> shownUnit_{nullptr};
  // Read by dumps on other threads, which only test it: they never read the session.
  std::atomic<CMSessionItem*> activeSession_{nullptr};
};
