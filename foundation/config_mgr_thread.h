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
// Its work is implemented with the manager (manager/config_mgr_thread.cpp), which knows
// the work units and sessions it carries; its owner's interface is there too
// (manager/config_mgr_thread_owner.h).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "foundation/config_mgr_lock.h"
#include "foundation/recoverable_thread.h"
#include "foundation/return_code.h"

class CMConfigHandle;
class CMConfigItem;
class CMConfigMgrThreadOwner;
class CMConfigWorkUnit;
class CMSessionItem;

class CMConfigMgrThread : public CMRecoverableThread {
 public:
  static constexpr ClassID kClassId = kConfigMgrThreadClassId;
  // CMBackgroundError's "Unknown" operation.
  static constexpr int kUnknownOperation = 5;
  using Sleeper = std::function<void(std::chrono::milliseconds)>;

  // Adopts the calling thread, of no configuration.
  CMConfigMgrThread();
  // Adopts the calling thread for the configuration (the configuration's createThread);
  // takes over the session and the background operation of the thread that makes it,
  // when that is a manager thread.
  explicit CMConfigMgrThread(CMConfigMgrThreadOwner* owner);
  // Runs `function` with a copy of `argumentLength` bytes of `argument` (the pointer as
  // it is when the length is 0); with deleteWhenFinished 1 the object deletes itself
  // when the function has returned. With an owner the thread starts with the creating
  // thread's session, background operation and secondary item.
  CMConfigMgrThread(CMConfigMgrThreadOwner* owner, EntryPoint function, void* argument, int argumentLength,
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

  // The thread's work unit, one nesting level deeper; made on first use.
  CMConfigWorkUnit* getWorkUnit();
  // Ends one level of the work unit; ok 0 fails the whole unit. Answers 1 when the
  // outermost level ended: the unit committed or backed out and the thread forgot it;
  // `result` (when given) then says how: 0 committed, 6033 (widened) backed out, 6007
  // the commit failed. Answers 0 at inner levels and without a work unit (result 0).
  int doneWithWorkUnit(int ok, CMReturnCode* result = nullptr);
  // The work unit, or null; never makes one.
  CMConfigWorkUnit* currentWorkUnit() const { return workUnit_.get(); }

  // Binds the session (null: none); a change tells the old session requestComplete and
  // the new one requestIsActive through the owner.
  void setActiveSession(CMSessionItem* session);
  // Binds the owner's session of the handle (the null handle: none); 1 when a session
  // is bound afterwards.
  int setActiveSession(const CMConfigHandle& handle);
  CMSessionItem* getActiveSession() const { return activeSession_; }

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
  void diagDump() const override;

  // The base bookkeeping plus the order check (see above).
  void lockAcquired(CMLock& lock, int lockType, void* token) override;
  void lockFreed(CMLock& lock, int lockType) override;

  // How often the thread holds the cross-group lock; kept only while the check is on.
  int getCrossGroupCount() const { return crossGroupCount_; }
  CMConfigMgrThreadOwner* getOwner() const { return owner_; }

  // The name dumps print for a background operation; "Unknown" for a value not known.
  static const char* backgroundOperationName(int operation);

 private:
  CMConfigMgrThread(CMConfigMgrThreadOwner* owner, const CMConfigMgrThread* creator);
  void inheritFrom(const CMConfigMgrThread* creator, int withSecondary);
  void checkLockOrder(const CMLock& lock, int lockType);
  void releaseSessionAndUnit();

  CMConfigMgrThreadOwner* owner_ = nullptr;
  int background_ = 0;
  int startInBackground_ = 0;
  int crossGroupCount_ = 0;
  std::atomic<int> backgroundOperation_{kUnknownOperation};
  const CMConfigItem* secondaryObject_ = nullptr;
  int deleteWhenFinished_ = 0;
  std::unique_ptr<CMConfigWorkUnit> workUnit_;
  CMSessionItem* activeSession_ = nullptr;
};
