#pragma once
// CMBackgroundErrorSet: the bounded queue of background errors that clients read
// through the background-error table, oldest first. It owns the queued errors; a reader
// that takes one owns it. A reader either waits on its own event, or leaves the one
// pending callback that the next insert calls, or, as the table's waiting requests do,
// registers a callback of its own beside those of other such readers and takes only the
// errors it may see. The set's recursive mutex guards the queue, the waiters, the
// quiesced mark and the callbacks; every operation is safe from any thread.
//
// CMBackgroundErrorStore: what the set needs to keep its errors across a restart: a
// stored item made and filled for an error, written through the calling thread's work
// unit. The configuration implements it with items of object type 38.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/memory_manager.h"
#include "foundation/mutex.h"
#include "foundation/return_code.h"
#include "objectmodel/background_error.h"

class CMConfigHandle;
class CMConfigMgrEvent;

// The front end's callback (ZEBBackgroundErrorCallback): called once with its data when
// the next error arrives. It runs on the posting thread under the set's mutex, so it
// must not wait for a thread that posts or reads errors; it reports no failure (an
// exception there would leave the posted error both queued and with its poster).
using CMBackgroundErrorCallback = void (*)(void* data) noexcept;
// A registered reader's choice: whether it may have the error of this primary item.
using CMBackgroundErrorFilter = std::function<bool(const CMConfigHandle& item)>;

class CMBackgroundErrorStore {
 public:
  virtual ~CMBackgroundErrorStore() = default;
  // A new stored item filled from the error; null when none could be made.
  virtual CMSavedErrorItem* createSavedError(const CMBackgroundError& error) = 0;
  // Takes the calling thread's work unit before the first write of a pass.
  virtual void beginSaving() = 0;
  // Writes the item through that work unit: non-zero when written, 0 when not.
  virtual int writeSavedError(CMSavedErrorItem* item) = 0;
  // Ends the work unit: committed when `success`, backed out otherwise. Non-zero when
  // it ended without a back-out or a failed commit.
  virtual int endSaving(int success) = 0;
};

class CMBackgroundErrorSet : public CMMemoryManager {
 public:
  static constexpr int kDefaultMaxEntries = 20;

  // At most maxEntries errors are queued; 0 means no limit.
  explicit CMBackgroundErrorSet(int maxEntries);
  // Frees the errors still queued without deleting their stored items: those errors are
  // unread and are posted again from their items at the next start.
  ~CMBackgroundErrorSet() override;
  CMBackgroundErrorSet(const CMBackgroundErrorSet&) = delete;
  CMBackgroundErrorSet& operator=(const CMBackgroundErrorSet&) = delete;

  // The bound from the setting "ZEB_MAX_ERROR" (default "20"), read as atoi does: text
  // that does not begin with a number gives 0, no limit.
  static int maxEntriesFromSettings();

  void resetMaxEntries(int maxEntries);

  // Queues the error and answers it, then wakes the longest-waiting reader or else calls
  // the registered callback once (and forgets it). A full queue refuses the error: null,
  // the caller keeps it, nobody is woken.
  CMBackgroundError* insert(CMBackgroundError* error);

  // The oldest queued error, owned by the caller. With wait 0 and nothing queued the
  // callback and its data replace any earlier registration (a null callback clears it)
  // and null is answered. Otherwise waits for an error. Null once the set is quiesced,
  // also while errors are queued.
  std::unique_ptr<CMBackgroundError> getNextError(int wait, CMBackgroundErrorCallback callback, void* data);

  // For a reader that waits without a thread and with a callback of its own: the oldest
  // queued error that `mayHave` accepts, owned by the caller; the errors it refuses stay
  // queued for other readers. When it accepts none, a non-null callback is registered
  // with its data beside every other reader's (the pending callback of getNextError is
  // left alone) and null is answered; the next insert and the quiesce call every
  // registered callback once and forget them all, so each such reader looks again.
  // `mayHave` runs without the set's mutex, so it may take other locks. Null and no
  // registration once the set is quiesced.
  std::unique_ptr<CMBackgroundError> takeNextError(const CMBackgroundErrorFilter& mayHave,
                                                   CMBackgroundErrorCallback callback, void* data);
  // Forgets the registration of `data`, if it is still there. Once this returns, the
  // callback is not running for `data` and is never called with it.
  void forgetReader(const void* data);
  int registeredReaders() const;

  // Stores each queued error that has no stored item yet, oldest first, and links it to
  // its item. 0, or 6007 when an item could not be written or the pass's work unit did
  // not commit (it is then backed out; the item stays linked).
  CMReturnCode saveBackgroundErrors(CMBackgroundErrorStore& store);

  // From now on nothing is given out; every waiting reader is released with null.
  void quiesce();

  int size() const;
  int isQuiesced() const;
  // Readers waiting now (for diagnostics and tests).
  int waitingReaders() const;

 private:
  // A queued error with its number, by which a reader that chose it without the mutex
  // finds it again.
  struct Queued {
    std::unique_ptr<CMBackgroundError> error;
    std::uint64_t number = 0;
  };
  struct Reader {
    CMBackgroundErrorCallback callback = nullptr;
    void* data = nullptr;
  };
  // Calls every registered reader's callback once and forgets them; under the mutex.
  void wakeReaders();

  mutable CMMutex mutex_;
  std::deque<Queued> errors_;
  std::uint64_t inserted_ = 0;  // numbers handed out
  std::deque<CMConfigMgrEvent*> waiters_;  // not owned: each lives in its reader's frame
  int maxEntries_;
  int quiesced_ = 0;
  CMBackgroundErrorCallback callback_ = nullptr;
  void* callbackData_ = nullptr;
  std::vector<Reader> readers_;
};
