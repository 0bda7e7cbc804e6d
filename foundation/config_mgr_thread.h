#pragma once
// CMConfigMgrThread: the thread object of every thread that works inside the
// configuration manager, started by it or adopted when a host thread enters it. For
// now it carries what the locks need: its class identifier (the configuration-manager
// locks record holds only for this class) and the diagnostic check of the order in
// which the thread takes leveled locks, with its count of cross-group holds. The check
// only reports (host trace unit "ZEBCCMMT", detail class); it never refuses a lock.
// Each field belongs to the object's own thread, like the held-lock tables it extends.

#include "foundation/config_mgr_lock.h"
#include "foundation/recoverable_thread.h"

class CMConfiguration;

class CMConfigMgrThread : public CMRecoverableThread {
 public:
  static constexpr ClassID kClassId = kConfigMgrThreadClassId;

  // Adopts the calling thread.
  CMConfigMgrThread();
  // Runs `function` with a copy of `argumentLength` bytes of `argument` (the pointer as
  // it is when the length is 0); with deleteWhenFinished 1 the object deletes itself
  // when the function has returned.
  CMConfigMgrThread(CMConfiguration* configuration, EntryPoint function, void* argument, int argumentLength,
                    int deleteWhenFinished);
  ~CMConfigMgrThread() override;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // Another configuration-manager thread of the same operating-system thread.
  bool isEqual(const CMCollectable* other) const override;
  int deleteThreadWhenFinished() const override { return deleteWhenFinished_; }

  // The base bookkeeping plus the order check (see above).
  void lockAcquired(CMLock& lock, int lockType, void* token) override;
  void lockFreed(CMLock& lock, int lockType) override;

  // How often the thread holds the cross-group lock; kept only while the check is on.
  int getCrossGroupCount() const { return crossGroupCount_; }
  CMConfiguration* getConfiguration() const { return configuration_; }

 private:
  void checkLockOrder(const CMLock& lock, int lockType);

  CMConfiguration* configuration_ = nullptr;
  int crossGroupCount_ = 0;
  int deleteWhenFinished_ = 0;
};
