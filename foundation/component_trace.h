#pragma once
// Component traces: a bounded in-memory history of recent events of one component,
// printed to the host trace on request (diagnostic dumps).
//
// CMComponentTrace: the last `maximum` events, oldest first; a new event pushes out the
// oldest. The trace owns its entries. Each recording thread writes into places of its own
// (a ring of `maximum` places, so that any of the newest `maximum` events still has its
// place), stamped by a clock read without any count shared between threads: recorders on
// several threads touch no common memory, and a dump merges the rings by stamp. Each place
// has a hold, taken while an event is written into it or a dump prints it, so an entry is
// never replaced while it is printed. The places of a thread that has ended go to the next
// thread that records, so memory follows the most threads recording at once; safe from any
// thread. Components derive their own traces (title) and entries (entry type text).
//
// CMComponentTraceEntry: when and on which thread an event happened, with named
// arguments (copies of some bytes, printed as a hexadecimal dump). Built by one thread,
// before insert or in its place while a Recording holds it; not changed otherwise.
//
// CMTraceTitle: an argument title that is constant text (a string literal), so that a
// refilled argument can tell it holds that title already without reading it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/collectable.h"
#include "foundation/memory_manager.h"
#include "foundation/time.h"

class CMTraceTitle {
 public:
  // Only constant text binds: a title read from a buffer would be compared by where it
  // lies, not by what it says.
  template <std::size_t N>
  consteval CMTraceTitle(const char (&text)[N]) : text_(text) {}  // NOLINT: a literal is a title

  const char* text() const { return text_; }

 private:
  const char* text_;
};

class CMComponentTraceEntryArgument : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32713;

  // Keeps a copy of `length` bytes of `data` (any byte values).
  CMComponentTraceEntryArgument(const char* title, const void* data, int length);
  CMComponentTraceEntryArgument(const CMComponentTraceEntryArgument&) = default;
  CMComponentTraceEntryArgument& operator=(const CMComponentTraceEntryArgument&) = default;
  ~CMComponentTraceEntryArgument() override = default;

  // Takes the title and a copy of the bytes as the constructor does, into the storage
  // already held where it is large enough. A constant title the argument took last is
  // neither compared nor copied again.
  void assign(const char* title, const void* data, int length);
  void assign(CMTraceTitle title, const void* data, int length) {
    if (title.text() != constantTitle_) takeTitle(title);
    assignValue(data, length);
  }

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }

  // The value as a hexadecimal dump titled with the title.
  virtual void print() const;
  virtual const std::string& getTitle() const { return title_; }
  virtual const std::string& getValue() const { return value_; }

 private:
  void takeTitle(CMTraceTitle title);
  // Inline, as the database's trace refills two arguments at every keyed call.
  void assignValue(const void* data, int length) {
    const std::size_t size = data != nullptr && length > 0 ? static_cast<std::size_t>(length) : 0;
    // A refill mostly copies as many bytes as the argument held (a keyed file's key and
    // record have one length): then only the bytes are copied, over the old ones.
    if (size == value_.size()) {
      if (size != 0) std::memcpy(value_.data(), data, size);
    } else {
      value_.assign(static_cast<const char*>(data), size);
    }
  }

  std::string title_;
  std::string value_;
  // The constant text title_ was last taken from; null when it came from other text.
  const char* constantTitle_ = nullptr;
};

class CMComponentTraceEntry : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32714;

  // Stamped with the current time and the calling thread.
  CMComponentTraceEntry();
  // The same time and thread, and a copy of each argument.
  CMComponentTraceEntry(const CMComponentTraceEntry& other);
  CMComponentTraceEntry& operator=(const CMComponentTraceEntry&) = delete;
  ~CMComponentTraceEntry() override;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }

 protected:
  // Date and time in the local zone, "%x %X" of the C locale.
  virtual std::string getTimeString() const;
  virtual std::string getThreadIdString() const;
  // What kind of event this is; empty here.
  virtual std::string getTraceEntryType() const { return std::string(); }

 public:
  // "<time> <type> Thread <id>" as one line, then each argument's dump.
  virtual void print() const;
  // Appends the argument; the entry owns it from then on.
  virtual void newArgument(CMComponentTraceEntryArgument* argument);
  virtual void newArgument(const char* title, const void* data, int length);
  // For an entry taken back out of its trace to record a new event: stamps it again with
  // the current time and thread, makes argument `index` the given one (appending it when
  // `index` is the count) reusing the storage of the argument held there, and drops the
  // arguments from `count` on.
  void restamp();
  void setArgument(int index, const char* title, const void* data, int length);
  void setArgument(int index, CMTraceTitle title, const void* data, int length);
  void keepArguments(int count) {
    // The dropped arguments keep their storage for the entry's next refill.
    if (count >= 0 && count < used_) used_ = count;
  }
  virtual const std::uint32_t* getThreadId() const { return &threadId_; }

  const CMTime& getTime() const { return time_; }
  int argumentCount() const { return used_; }
  const CMComponentTraceEntryArgument& argument(int index) const { return *arguments_[index]; }

 private:
  // The next argument's slot: a dropped argument's storage when one is kept, else a new one.
  std::unique_ptr<CMComponentTraceEntryArgument>& nextSlot();
  template <typename Title>
  void putArgument(int index, Title title, const void* data, int length);

  CMTime time_;
  // The first used_ are the entry's arguments; those after them were dropped by
  // keepArguments and are kept only for their storage, which a refill reuses (the
  // database's calls alternate between one argument and two).
  std::vector<std::unique_ptr<CMComponentTraceEntryArgument>> arguments_;
  int used_ = 0;
  std::uint32_t threadId_;
};

class CMComponentTrace : public CMMemoryManager {
  // The hold of one place: one atomic word, taken and given back without a call while
  // no one else wants it. A thread that finds it taken sleeps until it is given back (a
  // dump may print the place meanwhile); only a hold given back to a sleeper wakes one.
  class PlaceHold {
   public:
    void lock() {
      std::uint32_t expected = kFree;
      if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
        wait();
      }
    }
    void unlock() {
      if (state_.exchange(kFree, std::memory_order_release) == kWaitedFor) wake();
    }

   private:
    static constexpr std::uint32_t kFree = 0, kHeld = 1, kWaitedFor = 2;
    void wait();
    void wake();

    std::atomic<std::uint32_t> state_{kFree};
  };

  // One event's place. A line of its own: the dump's hold on one place never slows the
  // owner writing the next, nor do two threads' rings meet in one line.
  struct alignas(64) Slot {
    PlaceHold hold;  // taken while the entry is filled or printed
    std::uint64_t stamp = 0;  // the clock when the event's recording began
    // One more than the number of events the ring held before this one; 0 while it holds none.
    std::uint64_t event = 0;
    std::unique_ptr<CMComponentTraceEntry> entry;
  };

  // The ring of places one thread records into; only that thread writes its counts, and
  // it hands them on through `free` when it ends.
  struct alignas(64) Lane {
    explicit Lane(int places) : slots(std::make_unique<Slot[]>(static_cast<std::size_t>(places))), places(places) {}

    // Takes the next place (the oldest once the ring has gone round) for a new event.
    Slot& begin(std::uint64_t stamp) {
      Slot& slot = slots[static_cast<std::size_t>(next)];
      if (++next == places) next = 0;
      slot.hold.lock();
      slot.stamp = stamp;
      slot.event = ++events;
      return slot;
    }

    std::unique_ptr<Slot[]> slots;  // gone with the trace; the lane may outlive it
    int places;
    int next = 0;
    std::uint64_t events = 0;
    std::atomic<bool> free{false};  // no thread records into it
  };
  struct ThreadLanes;

 public:
  static constexpr int kDefaultMaximum = 100;
  // The stamps that order events of different threads: any count that never goes back.
  using Clock = std::uint64_t (*)();
  // Nanoseconds of the monotonic clock.
  static std::uint64_t steadyClock();

  explicit CMComponentTrace(int maximum = kDefaultMaximum, Clock clock = steadyClock);
  ~CMComponentTrace() override;
  CMComponentTrace(const CMComponentTrace&) = delete;
  CMComponentTrace& operator=(const CMComponentTrace&) = delete;

  // The place of one new event in the calling thread's ring, held from construction to
  // destruction: the recorder fills the entry the place holds from an older event of the
  // ring, or puts a new one there, while no dump can reach it. Events are ordered by when
  // their recording began. While it holds the place, the recorder neither prints the same
  // trace (it would wait for itself) nor records into it again.
  class Recording {
   public:
    // Inline, as every keyed call of the database records one.
    explicit Recording(CMComponentTrace& trace) {
      if (trace.maximum_ <= 0) return;
      slot_ = &trace.beginEvent();
    }
    ~Recording() {
      if (slot_ != nullptr) slot_->hold.unlock();
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // False when the event falls out at once: a maximum of 0.
    bool kept() const { return slot_ != nullptr; }
    // The entry the place holds from an older event, for the recorder to refill; null
    // when it holds none or the event is not kept.
    CMComponentTraceEntry* held() const { return slot_ != nullptr ? slot_->entry.get() : nullptr; }
    // Makes `entry` the event's entry and hands back the one the place held (null when
    // none); hands `entry` back when the event is not kept.
    std::unique_ptr<CMComponentTraceEntry> place(std::unique_ptr<CMComponentTraceEntry> entry);

   private:
    Slot* slot_ = nullptr;
  };

  // Appends the entry (the trace owns it from then on) and deletes the oldest entries
  // while there are more than the maximum. Answers the entry while the trace still
  // holds it; null when it fell out at once (maximum 0) and is already deleted.
  virtual CMComponentTraceEntry* insert(CMComponentTraceEntry* entry);

 protected:
  // The title line of the dumps; empty here.
  virtual std::string getTraceTitle() const { return std::string(); }

 public:
  // The title, then every entry from the oldest.
  virtual void print() const;
  // The title with " for thread id %x " appended, then the entries of that thread.
  virtual void printForThread(const std::uint32_t* threadId) const;

  int entries() const;
  int getMaximum() const { return maximum_; }
  // The held entries, oldest first (for tests); valid until the next insert.
  std::vector<const CMComponentTraceEntry*> snapshot() const;

 private:
  // Calls `visit` with each of the newest `maximum` entries from the oldest, its place's
  // hold held.
  template <typename Visit>
  void forEachHeld(Visit visit) const;
  // Takes the place of a new event in the calling thread's ring.
  Slot& beginEvent();
  // The calling thread's ring, claimed on its first event: a ring let go by an ended
  // thread, else a new one. Null once the thread's end has let go of its rings.
  Lane* laneOfThisThread();
  std::shared_ptr<Lane> claimLane();

  // Set once: what a recorder reads, apart from what the dumps and claims change.
  const std::uint64_t id_;  // tells this trace from one made later at the same address
  const int maximum_;
  const Clock clock_;
  mutable std::mutex lanesMutex_;  // guards lanes_ (grown by claims, read by dumps)
  std::vector<std::shared_ptr<Lane>> lanes_;
};
