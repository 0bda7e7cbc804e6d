#pragma once
// CMBackgroundErrorQueue: the configuration's side of background errors. It decides
// which posted errors are queued (background work, loading, or errors posted for
// everybody), fills in the posting thread's operation and secondary item, and hands
// errors to readers until the shutdown begins. It owns the CMBackgroundErrorSet; what it
// needs of the configuration comes through CMBackgroundErrorContext. Safe from any
// thread: the set guards itself and the context answers for the calling thread.

#include <memory>

#include "manager/background_error_set.h"

class CMConfigItem;
class CMSessionItem;

// What the queue asks of the configuration, always about the calling thread.
class CMBackgroundErrorContext {
 public:
  virtual ~CMBackgroundErrorContext() = default;
  // Non-zero while the configuration loads its items from the database.
  virtual int isLoadingFromDatabase() const = 0;
  // Non-zero once a shutdown was asked for, runs or has ended.
  virtual int isQuiescing() const = 0;
  // The session bound to the calling thread; null when none.
  virtual CMSessionItem* getActiveSession() const = 0;
  // Whether the calling thread has a thread record; when it has, `operation` is the
  // background operation recorded in it.
  virtual bool findThreadOperation(int& operation) const = 0;
  // The calling thread's background secondary item; null when none.
  virtual const CMConfigItem* getBackgroundSecondaryObject() const = 0;
};

class CMBackgroundErrorQueue {
 public:
  // The context outlives the queue.
  CMBackgroundErrorQueue(CMBackgroundErrorContext& context, int maxEntries);

  // Queues a copy of the error. With backgroundOnly 1 only while loading or when the
  // calling thread works for a background session: a client's own request gets its
  // errors returned instead. A copy the full queue refuses is deleted (and with it any
  // stored item it links to).
  void postBackgroundError(const CMBackgroundError& error, int backgroundOnly);

  // The next error for a reader (owned by the caller), as CMBackgroundErrorSet::
  // getNextError; null once the configuration is quiescing.
  std::unique_ptr<CMBackgroundError> getNextBackgroundError(int wait, CMBackgroundErrorCallback callback,
                                                           void* data);

  // As CMBackgroundErrorSet::takeNextError and forgetReader, for readers with callbacks
  // of their own; null without a registration once the configuration is quiescing.
  std::unique_ptr<CMBackgroundError> takeNextBackgroundError(const CMBackgroundErrorFilter& mayHave,
                                                            CMBackgroundErrorCallback callback, void* data);
  void forgetReader(const void* data) { set_.forgetReader(data); }

  CMReturnCode saveBackgroundErrors(CMBackgroundErrorStore& store) { return set_.saveBackgroundErrors(store); }
  // The shutdown's step: readers waiting are released with null.
  void quiesce() { set_.quiesce(); }
  void resetMaxEntries(int maxEntries) { set_.resetMaxEntries(maxEntries); }
  CMBackgroundErrorSet& set() { return set_; }

 private:
  CMBackgroundErrorContext& context_;
  CMBackgroundErrorSet set_;
};
