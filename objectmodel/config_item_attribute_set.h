#pragma once
// CMConfigItemAttributeSet: the defined attributes of one configuration item. It adds
// to CMAttributeSet its own lock, "AttributeSetLock" (level 7, after the item locks of
// levels 1 to 6), which every hook takes, and the release of idle attributes in times
// of memory shortage: a set whose item's record is up to date is emptied and read back
// from that record at its next use.
// Owned by its item (embedded); the item is not owned. Safe from any thread: readers
// hold the lock shared, writers exclusively, iterators for their whole life.
//
// A set made while its thread defers parsing (a start-up load opens DeferParsing) keeps
// its stored text as it is and reads it at its first use: the hooks parse it before they
// grant anything, whatever the request, so no reader ever sees the unread set. Most
// items of a large configuration are not read for a long time after start-up, and an
// unread text costs its bytes alone.
//
// A released set that cannot be read back (no database, no or several records) stays
// marked for reload: readers see it empty, exclusive requests are refused with
// kLockNotUsable (the hold is still taken, the caller's doneWith releases it), so the
// empty set is never written over the stored record; the next use tries again.

#include <atomic>
#include <cstdint>

#include "foundation/config_mgr_lock.h"
#include "foundation/time.h"
#include "objectmodel/attribute_set.h"

class CMConfigItem;

class CMConfigItemAttributeSet : public CMAttributeSet {
 public:
  static constexpr int kLockLevel = 7;
  // Where "now" comes from; tests install their own clock.
  using Clock = CMTime (*)();

  // An empty set (undouble 1) bound to `owner`, loaded now.
  explicit CMConfigItemAttributeSet(CMConfigItem* owner);
  // The set parsed from `text` (before the lock exists, so no lock is taken), loaded now.
  CMConfigItemAttributeSet(const char* text, CMConfigItem* owner);
  // Nothing copies an item's set as a whole; an item copy builds a new empty one.
  CMConfigItemAttributeSet(const CMConfigItemAttributeSet&) = delete;
  // Assigns the attributes (as operator= with a CMAttributeSet); owner and lock stay.
  CMConfigItemAttributeSet& operator=(const CMConfigItemAttributeSet& other);
  ~CMConfigItemAttributeSet() override;

  void clearAndDestroy() override;
  // Refused (null, the caller keeps the attribute) while the set waits for a reload
  // that failed.
  CMAttribute* insert(CMAttribute* attribute) override;
  CMAttribute* findAttrKey(short number, short applType) override;
  const CMAttribute* findAttrKey(short number, short applType) const override;
  CMAttribute* findAttrKey(const CMAttributeKey& key) override;
  const CMAttribute* findAttrKey(const CMAttributeKey& key) const override;
  int getCharAttributeSize() const override;
  void getCharAttribute(char* buf, int len) const override;
  // 0 (the caller keeps it) also when refused as insert is.
  int insertIfUnique(CMAttribute* attribute) override;
  // Replaces every attribute; the set then counts as loaded (a pending reload would
  // otherwise throw the assigned values away).
  CMAttributeSet& operator=(const CMAttributeSet& other) override;
  // Parses the text form in place of every attribute; loaded afterwards, as above.
  CMAttributeSet& operator=(const char* text) override;
  void copyInto(const CMAttributeSet& other) override;
  _LockResult okToUse(_LockRequestType request, _WaitRequestType wait) const override;
  // The lock's get; a granted hold reloads released attributes first.
  _LockResult okToUse(_LockRequestType request, _WaitRequestType wait) override;
  void doneWith(_LockRequestType request) const override;
  void doneWith(_LockRequestType request) override;
  // The lock's get; with restore not 0 a released set is reloaded whatever the lock
  // answered.
  virtual _LockResult okToUse(_LockRequestType request, _WaitRequestType wait, int restore);

  // Opens, for the calling thread, a scope in which a set made from a text keeps the
  // text unread until its first use.
  class DeferParsing {
   public:
    DeferParsing();
    ~DeferParsing();
    DeferParsing(const DeferParsing&) = delete;
    DeferParsing& operator=(const DeferParsing&) = delete;

   private:
    bool outer_;
  };

  // The set's size and emptiness, its kept text read first (see above).
  std::size_t entries() const {
    readIfKept();
    return CMAttributeSet::entries();
  }
  bool isEmpty() const {
    readIfKept();
    return CMAttributeSet::isEmpty();
  }
  // 1 while the text the set was made from waits to be read.
  int isTextUnread() const { return state_.load() >= kTextKept ? 1 : 0; }
  // Reads a text that waits (under a shared hold, as any reader would); nothing else.
  void readIfKept() const {
    if (isTextUnread()) CMAttributeSetHold hold(*this, kLockShared);
  }
  int isRestoreRequired() const { return state_.load() == kReleased ? 1 : 0; }
  // Reads the attributes back from the owner's stored record when they were released.
  // 1 when the set is loaded afterwards; 0 when the record could not be read (the set
  // stays marked for reload and the failure is traced).
  int restoreFromDataBase();
  // Releases the attributes when the lock is free now, the owner has no unwritten
  // change, they are not released already and more than idleSeconds have passed since
  // they were loaded. 1 when released.
  int freeStorage(const CMTime& now, int idleSeconds);

  const CMTime& getLastLoaded() const { return lastLoaded_; }
  CMConfigMgrLock& getLock() const { return lock_; }
  CMConfigItem* getOwner() const { return owner_; }

  static CMTime now();
  // Installs a clock (null restores the system clock); answers the one it replaced.
  static Clock setClock(Clock clock);

 private:
  // The lock's get and the reload (with `restore`; `evenIfRefused` also when the lock
  // refused). kLockNotUsable, the hold taken, when a change is asked of a set that
  // still waits for its reload.
  _LockResult takeHold(_LockRequestType request, _WaitRequestType wait, int restore, bool evenIfRefused);
  // Parses the kept text under a hold the caller was granted: the first thread parses,
  // any other holder waits until the set is read; then the owner takes what it keeps
  // of its attributes.
  void readKeptText();

  // kLoaded: the attributes are in the set; kReleased: freeStorage emptied it and the
  // stored record is read back at the next use; kTextKept: the text it was made from is
  // kept unread; kParsing: a holder is reading that text.
  enum State : std::uint8_t { kLoaded = 0, kReleased = 1, kTextKept = 2, kParsing = 3 };
  // Changed under the lock (or, from kTextKept, by the one holder that wins the
  // parse), tested without it by item code. First and a byte, so that it takes the bytes
  // the base set leaves free at its end: every loaded item holds a set.
  std::atomic<std::uint8_t> state_{kLoaded};
  mutable CMConfigMgrLock lock_;
  CMConfigItem* owner_;
  CMTime lastLoaded_;

  static std::atomic<Clock> clock_;
};

// The base set, its lock, the owner and the load time, nothing between them.
static_assert(sizeof(CMConfigItemAttributeSet) <= 104);
