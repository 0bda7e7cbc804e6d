#pragma once
// Component traces: a bounded in-memory history of recent events of one component,
// printed to the host trace on request (diagnostic dumps).
//
// CMComponentTrace: a first-in-first-out ring of at most `maximum` entries; a new entry
// takes the place of the oldest. The trace owns its entries. Each event claims its place
// by one atomic count, and each place has a lock of its own, held while an event is
// written into it or a dump prints it, so recorders on several threads never wait for
// each other and an entry is never replaced while it is printed; safe from any thread.
// Components derive their own traces (title) and entries (entry type text).
//
// CMComponentTraceEntry: when and on which thread an event happened, with named
// arguments (copies of some bytes, printed as a hexadecimal dump). Built by one thread,
// before insert or in its place while a Recording holds it; not changed otherwise.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/collectable.h"
#include "foundation/memory_manager.h"
#include "foundation/time.h"

class CMComponentTraceEntryArgument : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32713;

  // Keeps a copy of `length` bytes of `data` (any byte values).
  CMComponentTraceEntryArgument(const char* title, const void* data, int length);
  CMComponentTraceEntryArgument(const CMComponentTraceEntryArgument&) = default;
  CMComponentTraceEntryArgument& operator=(const CMComponentTraceEntryArgument&) = default;
  ~CMComponentTraceEntryArgument() override = default;

  // Takes the title and a copy of the bytes as the constructor does, into the storage
  // already held where it is large enough.
  void assign(const char* title, const void* data, int length);

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }

  // The value as a hexadecimal dump titled with the title.
  virtual void print() const;
  virtual const std::string& getTitle() const { return title_; }
  virtual const std::string& getValue() const { return value_; }

 private:
  std::string title_;
  std::string value_;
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
  void keepArguments(int count);
  virtual const std::uint32_t* getThreadId() const { return &threadId_; }

  const CMTime& getTime() const { return time_; }
  int argumentCount() const { return used_; }
  const CMComponentTraceEntryArgument& argument(int index) const { return *arguments_[index]; }

 private:
  // The next argument's slot: a dropped argument's storage when one is kept, else a new one.
  std::unique_ptr<CMComponentTraceEntryArgument>& nextSlot();
  void appendArgument(const char* title, const void* data, int length);

  CMTime time_;
  // The first used_ are the entry's arguments; those after them were dropped by
  // keepArguments and are kept only for their storage, which a refill reuses (the
  // database's calls alternate between one argument and two).
  std::vector<std::unique_ptr<CMComponentTraceEntryArgument>> arguments_;
  int used_ = 0;
  std::uint32_t threadId_;
};

class CMComponentTrace : public CMMemoryManager {
  struct Slot;

 public:
  static constexpr int kDefaultMaximum = 100;

  explicit CMComponentTrace(int maximum = kDefaultMaximum);
  ~CMComponentTrace() override;
  CMComponentTrace(const CMComponentTrace&) = delete;
  CMComponentTrace& operator=(const CMComponentTrace&) = delete;

  // The place of one new event, held from construction to destruction: the recorder
  // fills the entry the place holds from an older event, or puts a new one there, while
  // no dump and no other recorder can reach it. Events are ordered by when their
  // recording began. While it holds the place, the recorder neither records into nor
  // prints the same trace: it would wait for itself.
  class Recording {
   public:
    explicit Recording(CMComponentTrace& trace);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // False when the event falls out at once: a maximum of 0, or newer events already
    // took its place while it waited for it.
    bool kept() const { return slot_ != nullptr; }
    // The entry the place holds from an older event, for the recorder to refill; null
    // when it holds none or the event is not kept.
    CMComponentTraceEntry* held() const;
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
  // When the trace is full, takes its oldest entry out and hands it to the caller, who
  // is about to insert and can refill that entry's storage instead of allocating a new
  // one; null when the trace is not full.
  std::unique_ptr<CMComponentTraceEntry> takeOldestWhenFull();
  // Makes `entry` the newest (the trace owns it from then on) and, when the trace then
  // holds more than its maximum, hands the oldest back for the caller to record its next
  // event in; null otherwise and for a null entry.
  std::unique_ptr<CMComponentTraceEntry> exchange(std::unique_ptr<CMComponentTraceEntry> entry);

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
  // Calls `visit` with each held entry from the oldest, its place's lock held.
  template <typename Visit>
  void forEachHeld(Visit visit) const;

  std::unique_ptr<Slot[]> slots_;  // maximum_ places; event n goes to place n % maximum_
  std::atomic<std::uint64_t> next_{0};  // the number of events whose recording began
  int maximum_;
};
