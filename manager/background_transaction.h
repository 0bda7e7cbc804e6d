#pragma once
// CMBackgroundTransaction: one long operation for a client, run on a worker thread of
// its own, handing its results over through a bounded queue. It is an item (object
// type 66) registered under its own handle so later requests find it; it is never
// stored. The worker blocks while the queue is full; a reader takes what is there or
// waits for more; a stop releases a blocked worker, whose pending result is dropped.
// The item lock ("BackgroundTransaction", level 8) guards the status and the queue;
// nobody waits while holding it.
//
// CMBackgroundSearchTransaction: the search of the configuration tree for items whose
// name, types, change time, last user and attribute values meet the criteria; each hit
// is queued as a CMFoundObject (at most 50 at once).

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config_mgr_event.h"
#include "foundation/return_code.h"
#include "foundation/time.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/string_mask.h"
#include "manager/user_session.h"

class CMConfigMgrThread;
class CMSessionItem;

class CMBackgroundTransaction : public CMConfigItem, public CMSessionTransaction {
 public:
  enum _Status { kNotStarted = 0, kRunning = 1, kComplete = 2 };
  static constexpr int kLockLevel = 8;
  // The background operation a transaction's errors name.
  static constexpr int kBackgroundOperation = 12;

  // An item of object type 66 with the handle; maxResults 0 leaves the queue unbounded.
  CMBackgroundTransaction(const CMConfigHandle& handle, int maxResults);
  CMBackgroundTransaction(const CMBackgroundTransaction&) = delete;
  CMBackgroundTransaction& operator=(const CMBackgroundTransaction&) = delete;
  // Stops the worker, drops the queued results and leaves the configuration.
  ~CMBackgroundTransaction() override;

  // The operation itself, on the worker; its code becomes the completion code.
  virtual unsigned runInBackground() { return 0; }
  // Starts the worker and returns once it runs: the completion code at that moment.
  virtual unsigned launch();
  // Returns when the worker has finished; at once when it was never launched.
  virtual void waitUntilComplete();
  // Moves queued results into `results` (the caller owns them then), at most
  // maxCount (<= 0: all); with wait, waits for a result or the end when none is queued.
  // Answers the status read on entry.
  virtual _Status getStatus(std::vector<std::unique_ptr<CMCollectable>>& results, int maxCount, int wait);
  virtual _Status getStatus() const;
  // Queues a result (1, the queue owns it), waiting for room; 0 once a stop was asked
  // for (the caller keeps it).
  virtual int newResult(CMCollectable* result);
  // Asks the operation to stop and waits until the worker has finished.
  void stop() override;
  unsigned getCompletionCode() const { return completionCode_.load(); }

  int lockRequired() const override { return 1; }
  int expandChildrenWhenCreated() const override { return 0; }
  int isLeaf() const override { return 1; }
  int updateDataBase(int) override { return 1; }
  int deleteFromDataBase(int) override { return 1; }
  int isDeferDelete() const override { return 0; }
  int shouldBeAudited() const override { return 0; }
  unsigned registerWithNameServer(const char*) const override { return 0; }
  unsigned removeFromNameServer() const override { return 0; }

 protected:
  int isStopRequested() const { return stopRequested_.load() != 0; }
  void setCompletionCode(unsigned code) { completionCode_.store(code); }

 private:
  static int workerEntry(void* argument, CMThread* thread);
  virtual void runBackgroundThread();

  _Status status_ = kNotStarted;
  CMConfigMgrEvent started_;
  CMConfigMgrEvent finished_;
  std::atomic<int> stopRequested_{0};
  // The launching thread's session; the worker works for it.
  CMSessionItem* session_ = nullptr;
  bool launched_ = false;
  std::atomic<unsigned> completionCode_{0};
  std::deque<std::unique_ptr<CMCollectable>> results_;
  CMConfigMgrEvent room_;
  CMConfigMgrEvent resultQueued_;
  int maxResults_;
};

class CMBackgroundSearchTransaction : public CMBackgroundTransaction {
 public:
  enum _Tree { kDefinedTree = 0, kPrototypeTree = 1 };
  static constexpr int kMaxResults = 50;
  // Operators of the attribute criteria (attribute cmattr::kSearchOperator).
  enum _Operator { kEqual = 1, kNotEqual = 2, kGreater = 4, kGreaterOrEqual = 5, kLess = 8, kLessOrEqual = 9 };

  explicit CMBackgroundSearchTransaction(const CMConfigHandle& handle);
  ~CMBackgroundSearchTransaction() override;

  CMResourceType getResourceType() const override { return CMResourceType(1); }

  // Where the search starts: the null handle searches the whole tree the selector names.
  void setSearchStart(const CMConfigHandle& start, _Tree tree, int lowerLevels);
  // Each null argument leaves its criterion as it is.
  void setSearchArguments(const char* name, const CMObjectType* type, const CMResourceType* resourceType,
                          const CMTime* changedAfter, const CMTime* changedBefore, const char* userId,
                          const CMAttributeSet* criteria);
  // Tests one item and, searching lower levels, its children: 1 ends the walk.
  int testForMatch(CMConfigItem* item);
  int searchLowerLevels() const { return lowerLevels_; }

  unsigned runInBackground() override;

 private:
  static int matchCallback(CMConfigItem* item, void* context);
  bool isHit(CMConfigItem& item);
  bool meetsCriteria(const CMConfigItem& item) const;
  void walkChildren(CMConfigItem& item);

  CMConfigHandle start_;
  _Tree tree_ = kDefinedTree;
  int lowerLevels_ = 0;
  CMStringMask nameMask_;
  std::string givenName_;
  CMObjectType objectType_;
  int resourceType_ = 0;
  CMTime changedAfter_{0};
  CMTime changedBefore_{0xFFFFFFFFu};
  std::string userId_;
  CMAttributeSet criteria_;
  int operator_ = kEqual;
};
