#include "foundation/component_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <latch>
#include <semaphore>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>

#include "foundation/thread.h"
#include "tests/support/capture_trace.h"

namespace component_trace_test {

// A component's own trace and entry kind, as components derive them.
class TitledTrace : public CMComponentTrace {
 public:
  using CMComponentTrace::CMComponentTrace;

 protected:
  std::string getTraceTitle() const override { return "Test Trace Table Contents"; }
};

class NamedEntry : public CMComponentTraceEntry {
 public:
  explicit NamedEntry(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 protected:
  std::string getTraceEntryType() const override { return "Event " + name_; }

 private:
  std::string name_;
};

std::vector<std::string> namesIn(const CMComponentTrace& trace) {
  std::vector<std::string> names;
  for (const CMComponentTraceEntry* entry : trace.snapshot()) {
    names.push_back(static_cast<const NamedEntry*>(entry)->name());
  }
  return names;
}

std::string hexId(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", id);
  return text;
}

TEST(ComponentTraceTest, BoundedQueueKeepsTheNewestEntries) {
  const struct {
    int maximum;
    int inserts;
    std::vector<std::string> kept;
  } cases[] = {
      {2, 3, {"2", "3"}},
      {3, 3, {"1", "2", "3"}},
      {1, 4, {"4"}},
      {5, 2, {"1", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maximum);
    CMComponentTrace trace(c.maximum);
    for (int i = 1; i <= c.inserts; ++i) {
      auto* entry = new NamedEntry(std::to_string(i));
      EXPECT_EQ(trace.insert(entry), entry);
    }
    EXPECT_EQ(namesIn(trace), c.kept);
  }
  EXPECT_EQ(CMComponentTrace().getMaximum(), 100);
}

TEST(ComponentTraceTest, MaximumZeroDeletesTheEntryAndDoesNotAnswerIt) {
  CMComponentTrace trace(0);
  EXPECT_EQ(trace.insert(new NamedEntry("gone")), nullptr);
  EXPECT_EQ(trace.entries(), 0);
  EXPECT_EQ(trace.insert(nullptr), nullptr);
}

TEST(ComponentTraceTest, RefilledArgumentsReplaceTheHeldOnes) {
  const struct {
    int before;
    int after;
  } cases[] = {{0, 2}, {2, 1}, {2, 0}, {1, 2}};
  const std::string small = "abc", large(300, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before * 10 + c.after);
    NamedEntry entry("e");
    for (int i = 0; i < c.before; ++i) entry.newArgument("Old", large.data(), static_cast<int>(large.size()));
    for (int i = 0; i < c.after; ++i) {
      const std::string& value = i == 0 ? small : large;
      entry.setArgument(i, i == 0 ? "Key" : "Data", value.data(), static_cast<int>(value.size()));
    }
    entry.keepArguments(c.after);
    ASSERT_EQ(entry.argumentCount(), c.after);
    for (int i = 0; i < c.after; ++i) {
      EXPECT_EQ(entry.argument(i).getTitle(), i == 0 ? "Key" : "Data");
      EXPECT_EQ(entry.argument(i).getValue(), i == 0 ? small : large);
    }
  }
  NamedEntry empty("e");
  empty.setArgument(0, nullptr, nullptr, 4);
  EXPECT_EQ(empty.argument(0).getTitle(), "");
  EXPECT_EQ(empty.argument(0).getValue(), "");
}

TEST(ComponentTraceTest, DroppedArgumentsAreGoneFromTheEntryButTheirStorageServesTheNextRefill) {
  // An argument of a derived class may print more than its bytes: never refilled as a plain one.
  class Loud : public CMComponentTraceEntryArgument {
   public:
    using CMComponentTraceEntryArgument::CMComponentTraceEntryArgument;
  };
  NamedEntry entry("e");
  entry.setArgument(0, "Key", "K1", 2);
  entry.setArgument(1, "Data", "D1", 2);
  const CMComponentTraceEntryArgument* data = &entry.argument(1);
  entry.keepArguments(1);
  ASSERT_EQ(entry.argumentCount(), 1);
  {
    zebtest::CapturingTraceSink sink;
    entry.print();
    EXPECT_TRUE(sink.contains("Key"));
    EXPECT_FALSE(sink.contains("Data"));
  }
  EXPECT_EQ(CMComponentTraceEntry(entry).argumentCount(), 1);
  // The next call with two arguments: the second is the new one, in the kept storage.
  entry.setArgument(0, "Key", "K2", 2);
  entry.setArgument(1, "Data", "D2", 2);
  ASSERT_EQ(entry.argumentCount(), 2);
  EXPECT_EQ(&entry.argument(1), data);
  EXPECT_EQ(entry.argument(1).getValue(), "D2");
  // An appended argument goes after the kept ones, and a derived one is replaced.
  entry.keepArguments(0);
  entry.newArgument(new Loud("Shout", "S1", 2));
  entry.newArgument("Plain", "P1", 2);
  ASSERT_EQ(entry.argumentCount(), 2);
  EXPECT_EQ(entry.argument(0).getTitle(), "Shout");
  EXPECT_EQ(entry.argument(1).getValue(), "P1");
  entry.keepArguments(0);
  entry.setArgument(0, "Key", "K3", 2);
  ASSERT_EQ(entry.argumentCount(), 1);
  EXPECT_EQ(typeid(entry.argument(0)), typeid(CMComponentTraceEntryArgument));
  EXPECT_EQ(entry.argument(0).getValue(), "K3");
}

// A constant title taken again is kept without being read; any other title in between,
// constant or not, must still replace it, and the constant one must come back after it.
TEST(ComponentTraceTest, ArgumentTitlesFollowEveryRefillWhetherConstantOrNot) {
  static const char kLiteral[] = "Key";
  std::string typed = "Typed";
  const struct {
    const char* plain;  // null: the constant title named below
    int constant;       // 0 "Key", 1 "Data", 2 kLiteral (the text of 0 at another place)
    const char* expected;
  } steps[] = {
      {nullptr, 0, "Key"},    {nullptr, 0, "Key"},  {nullptr, 1, "Data"},       {nullptr, 0, "Key"},
      {"Other", 0, "Other"},  {nullptr, 0, "Key"},  {typed.c_str(), 0, "Typed"}, {nullptr, 0, "Key"},
      {"Key", 0, "Key"},      {nullptr, 2, "Key"},  {nullptr, 1, "Data"},       {"", 0, ""},
      {nullptr, 1, "Data"},
  };
  NamedEntry entry("e");
  int step = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(step++);
    if (s.plain != nullptr) {
      entry.setArgument(0, s.plain, "v", 1);
    } else if (s.constant == 0) {
      entry.setArgument(0, CMTraceTitle("Key"), "v", 1);
    } else if (s.constant == 1) {
      entry.setArgument(0, CMTraceTitle("Data"), "v", 1);
    } else {
      entry.setArgument(0, CMTraceTitle(kLiteral), "v", 1);
    }
    ASSERT_EQ(entry.argumentCount(), 1);
    EXPECT_EQ(entry.argument(0).getTitle(), s.expected);
  }
  // A constant title on an argument appended to the entry, and on a copy of the entry.
  entry.setArgument(1, CMTraceTitle("Data"), "w", 1);
  CMComponentTraceEntry copy(entry);
  copy.setArgument(1, "Other", "w", 1);
  copy.setArgument(1, CMTraceTitle("Data"), "x", 1);
  EXPECT_EQ(copy.argument(1).getTitle(), "Data");
  EXPECT_EQ(copy.argument(1).getValue(), "x");
  EXPECT_EQ(entry.argument(1).getTitle(), "Data");
}

TEST(ComponentTraceTest, PrintShowsTitleThenEntriesOldestFirst) {
  TitledTrace trace(10);
  auto* first = new NamedEntry("one");
  first->newArgument("Twenty bytes", "ABCDEFGHIJKLMNOPQRST", 20);
  trace.insert(first);
  trace.insert(new NamedEntry("two"));
  const std::string thread = " Thread " + hexId(CMThread::getCurrentThreadId());

  zebtest::CapturingTraceSink sink;
  trace.print();
  auto lines = sink.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "Test Trace Table Contents");
  // "<date> <time> Event one Thread <id>"
  const std::string& entryLine = lines[1].text;
  EXPECT_EQ(entryLine.substr(entryLine.size() - (std::string(" Event one") + thread).size()),
            " Event one" + thread);
  EXPECT_EQ(entryLine.find(' '), 8u) << "date, a blank, then the time";
  // The argument: SnapHex's title line and the 20 bytes of dump.
  EXPECT_NE(lines[2].text.find("Twenty bytes"), std::string::npos);
  EXPECT_NE(lines[2].text.find("(20)"), std::string::npos);
  EXPECT_TRUE(sink.contains("41424344"));
  EXPECT_NE(lines.back().text.find(" Event two" + thread), std::string::npos);
}

TEST(ComponentTraceTest, PrintForThreadPrintsOnlyThatThreadsEntries) {
  TitledTrace trace(10);
  trace.insert(new NamedEntry("main"));
  std::uint32_t otherId = 0;
  std::thread other([&] {
    otherId = CMThread::getCurrentThreadId();
    trace.insert(new NamedEntry("other"));
  });
  other.join();
  trace.insert(new NamedEntry("main again"));

  zebtest::CapturingTraceSink sink;
  const std::uint32_t self = CMThread::getCurrentThreadId();
  trace.printForThread(&self);
  auto texts = sink.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Test Trace Table Contents for thread id " + hexId(self) + " ");
  EXPECT_NE(texts[1].find(" Event main Thread "), std::string::npos);
  EXPECT_NE(texts[2].find(" Event main again Thread "), std::string::npos);

  sink.clear();
  const std::uint32_t nobody = 0x7abc;
  trace.printForThread(&nobody);
  EXPECT_EQ(sink.texts(), std::vector<std::string>{"Test Trace Table Contents for thread id 7abc "});
  EXPECT_NE(otherId, self);
}

TEST(ComponentTraceTest, EntryCopyCopiesTimeThreadAndArguments) {
  NamedEntry original("x");
  original.newArgument("bytes", "\x00\xff\x10", 3);
  original.newArgument(new CMComponentTraceEntryArgument("given", "ab", 2));
  CMComponentTraceEntry copy(original);
  EXPECT_EQ(copy.getTime(), original.getTime());
  EXPECT_EQ(*copy.getThreadId(), *original.getThreadId());
  ASSERT_EQ(copy.argumentCount(), 2);
  EXPECT_EQ(copy.argument(0).getValue(), std::string("\x00\xff\x10", 3));
  EXPECT_EQ(copy.argument(1).getTitle(), "given");
  EXPECT_NE(&copy.argument(0), &original.argument(0));
  EXPECT_EQ(original.isA(), 32714);
  EXPECT_EQ(copy.argument(0).isA(), 32713);
}

// Recording writes the event into its place of the ring: the entry the place held from an
// older event is offered for refilling once the ring has gone round, oldest first.
TEST(ComponentTraceTest, RecordingsFillTheRingInPlaceOldestFirst) {
  CMComponentTrace trace(2);
  std::vector<const CMComponentTraceEntry*> offered;
  for (int i = 1; i <= 5; ++i) {
    CMComponentTrace::Recording recording(trace);
    ASSERT_TRUE(recording.kept());
    offered.push_back(recording.held());
    if (recording.held() == nullptr) {
      EXPECT_EQ(recording.place(std::make_unique<NamedEntry>(std::to_string(i))), nullptr);
    } else {
      // The held entry is replaced here, to see which one was offered.
      auto old = recording.place(std::make_unique<NamedEntry>(std::to_string(i)));
      EXPECT_EQ(old.get(), offered.back());
      EXPECT_EQ(static_cast<NamedEntry*>(old.get())->name(), std::to_string(i - 2));
    }
  }
  EXPECT_EQ(offered[0], nullptr);
  EXPECT_EQ(offered[1], nullptr);
  EXPECT_EQ(namesIn(trace), (std::vector<std::string>{"4", "5"}));
  EXPECT_EQ(trace.entries(), 2);

  CMComponentTrace none(0);
  CMComponentTrace::Recording recording(none);
  EXPECT_FALSE(recording.kept());
  EXPECT_EQ(recording.held(), nullptr);
  auto entry = std::make_unique<NamedEntry>("back");
  const CMComponentTraceEntry* given = entry.get();
  EXPECT_EQ(recording.place(std::move(entry)).get(), given);
}

// The stamp the test clock gives the calling thread's next event.
thread_local std::uint64_t tStamp = 0;
std::uint64_t testClock() { return tStamp; }

// Records an event named `name`, stamped `stamp` by the test clock.
void recordAt(CMComponentTrace& trace, std::uint64_t stamp, const std::string& name) {
  tStamp = stamp;
  CMComponentTrace::Recording recording(trace);
  recording.place(std::make_unique<NamedEntry>(name));
}

// Two threads record while both run, each into its own places; a dump merges them by
// stamp, not by thread or by which place was written last, and shows only the newest.
TEST(ComponentTraceTest, DumpMergesTheThreadsEventsByStampKeepingTheNewest) {
  const struct {
    int maximum;
    std::vector<std::string> shown;
  } cases[] = {
      {8, {"a1", "b2", "b3", "a4", "a5", "b6"}},
      {4, {"b3", "a4", "a5", "b6"}},
      // Each thread's ring has gone round: a1 and b2 are gone from it.
      {2, {"a5", "b6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maximum);
    TitledTrace trace(c.maximum, testClock);
    std::latch bothRecorded(2);
    std::thread a([&] {
      for (std::uint64_t stamp : {1, 4, 5}) recordAt(trace, stamp, "a" + std::to_string(stamp));
      bothRecorded.arrive_and_wait();
    });
    std::thread b([&] {
      for (std::uint64_t stamp : {2, 3, 6}) recordAt(trace, stamp, "b" + std::to_string(stamp));
      bothRecorded.arrive_and_wait();
    });
    a.join();
    b.join();
    EXPECT_EQ(namesIn(trace), c.shown);
    EXPECT_EQ(trace.entries(), static_cast<int>(c.shown.size()));
    zebtest::CapturingTraceSink sink;
    trace.print();
    const auto texts = sink.texts();
    ASSERT_EQ(texts.size(), c.shown.size() + 1);
    for (std::size_t i = 0; i < c.shown.size(); ++i) {
      EXPECT_NE(texts[i + 1].find(" Event " + c.shown[i] + " Thread "), std::string::npos) << texts[i + 1];
    }
  }
}

// With the trace's own clock, events that follow each other across threads (each handed
// on by the other thread) are dumped in that order.
TEST(ComponentTraceTest, EventsHandedBetweenThreadsAreDumpedInTheirOrder) {
  CMComponentTrace trace(20);
  std::binary_semaphore aTurn(1), bTurn(0);
  auto player = [&](std::binary_semaphore& mine, std::binary_semaphore& theirs, int first) {
    for (int n = first; n < 12; n += 2) {
      mine.acquire();
      trace.insert(new NamedEntry(std::to_string(n)));
      theirs.release();
    }
  };
  std::thread a(player, std::ref(aTurn), std::ref(bTurn), 0);
  std::thread b(player, std::ref(bTurn), std::ref(aTurn), 1);
  a.join();
  b.join();
  std::vector<std::string> expected;
  for (int n = 0; n < 12; ++n) expected.push_back(std::to_string(n));
  EXPECT_EQ(namesIn(trace), expected);
}

// Records an event named `name` on a thread of its own; whether its place held an older
// entry, which only a ring handed on by another thread does at a thread's first event.
bool recordOnANewThread(CMComponentTrace& trace, const char* name) {
  bool offered = false;
  std::thread([&] {
    CMComponentTrace::Recording recording(trace);
    offered = recording.held() != nullptr;
    recording.place(std::make_unique<NamedEntry>(name));
  }).join();
  return offered;
}

// A thread that has ended hands its places to the next thread that records: that thread
// is offered the ended one's entries to refill, and the trace holds no more places than
// threads that ever recorded at once.
TEST(ComponentTraceTest, AFinishedThreadsPlacesServeTheNextThread) {
  CMComponentTrace trace(2);
  std::vector<bool> offeredOld;
  for (int t = 0; t < 5; ++t) {
    std::thread([&, t] {
      for (int i = 0; i < 2; ++i) {
        CMComponentTrace::Recording recording(trace);
        if (i == 0) offeredOld.push_back(recording.held() != nullptr);
        recording.place(std::make_unique<NamedEntry>(std::to_string(t) + "." + std::to_string(i)));
      }
    }).join();
  }
  EXPECT_EQ(offeredOld, (std::vector<bool>{false, true, true, true, true}));
  EXPECT_EQ(namesIn(trace), (std::vector<std::string>{"4.0", "4.1"}));

  // Two threads at once need two rings; the one after them takes one of theirs.
  CMComponentTrace shared(1);
  std::latch both(2);
  auto recordWhileBothRun = [&](const char* name) {
    shared.insert(new NamedEntry(name));
    both.arrive_and_wait();
  };
  std::thread first(recordWhileBothRun, "first"), second(recordWhileBothRun, "second");
  first.join();
  second.join();
  EXPECT_TRUE(recordOnANewThread(shared, "third"));
  EXPECT_EQ(namesIn(shared), std::vector<std::string>{"third"});
}

// Inserts an entry into the trace it is given when its thread ends, after the thread's
// own trace places have been let go (it was made before them, so it ends after them).
struct RecordsAtThreadEnd {
  CMComponentTrace* trace = nullptr;
  ~RecordsAtThreadEnd() {
    if (trace != nullptr) trace->insert(new NamedEntry("at end"));
  }
};
thread_local RecordsAtThreadEnd tAtEnd;

// What a thread records while it ends, after it let go of its places, is kept, and the
// places it borrowed for that go to the next thread as well.
TEST(ComponentTraceTest, RecordingAtAThreadsEndIsKeptAndItsPlacesServeTheNextThread) {
  CMComponentTrace trace(2);
  std::thread([&] {
    tAtEnd.trace = &trace;
    trace.insert(new NamedEntry("x"));
  }).join();
  EXPECT_EQ(namesIn(trace), (std::vector<std::string>{"x", "at end"}));
  EXPECT_TRUE(recordOnANewThread(trace, "y"));
  EXPECT_EQ(namesIn(trace), (std::vector<std::string>{"at end", "y"}));
}

// A thread keeps its places of a trace between events; a trace made after another one
// ended (at the same address, as the allocator likes to) must not be given the ended
// trace's places, which went with it.
TEST(ComponentTraceTest, ANewTraceNeverTakesTheEndedOnesPlaces) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto trace = std::make_unique<CMComponentTrace>(1);
    trace->insert(new NamedEntry("old"));
    trace.reset();
    trace = std::make_unique<CMComponentTrace>(1);
    {
      CMComponentTrace::Recording recording(*trace);
      EXPECT_EQ(recording.held(), nullptr);
      recording.place(std::make_unique<NamedEntry>("new"));
    }
    EXPECT_EQ(namesIn(*trace), std::vector<std::string>{"new"});
  }
}

// Whether the entry holds one whole event: a key and data of one thread's letter.
bool whole(const CMComponentTraceEntry& entry) {
  if (entry.argumentCount() != 2) return false;
  const std::string& key = entry.argument(0).getValue();
  const std::string& data = entry.argument(1).getValue();
  return key.size() == 8 && data.size() == 300 && key == std::string(8, key[0]) && data == std::string(300, key[0]);
}

// Records one event of `key` and `data` (one letter each) in its place of the trace,
// refilling the entry the place held; false when that entry was not one whole event or
// the event was not kept.
bool recordWhole(CMComponentTrace& trace, const std::string& key, const std::string& data) {
  CMComponentTrace::Recording recording(trace);
  if (!recording.kept()) return false;
  bool wasWhole = true;
  CMComponentTraceEntry* entry = recording.held();
  if (entry == nullptr) {
    auto made = std::make_unique<NamedEntry>(key.substr(0, 1));
    entry = made.get();
    recording.place(std::move(made));
  } else {
    wasWhole = whole(*entry);
  }
  entry->restamp();
  entry->setArgument(0, "Key", key.data(), static_cast<int>(key.size()));
  entry->setArgument(1, "Data", data.data(), static_cast<int>(data.size()));
  entry->keepArguments(2);
  return wasWhole;
}

// Threads that record into the same small trace at once while they print it: each entry
// a recorder is offered, and each one left, must hold one whole event.
TEST(ComponentTraceConcurrencyTest, ConcurrentRecordingsLeaveWholeEntries) {
  CMComponentTrace trace(2);
  constexpr int kThreads = 4;
  std::latch start(kThreads);
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string key(8, static_cast<char>('a' + t)), data(300, static_cast<char>('a' + t));
      start.arrive_and_wait();
      for (int i = 0; i < 2000; ++i) {
        if (i % 500 == 0) trace.print();
        if (!recordWhole(trace, key, data)) ++torn;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  const auto held = trace.snapshot();
  ASSERT_EQ(held.size(), 2u);
  for (const CMComponentTraceEntry* entry : held) EXPECT_TRUE(whole(*entry));
}

// Waves of threads record and end, handing their places on, while another thread dumps
// the trace over and over: every dump sees whole events and no more than the maximum.
TEST(ComponentTraceConcurrencyTest, DumpsWhileThreadsRecordAndEndSeeWholeEvents) {
  CMComponentTrace trace(8);
  std::atomic<bool> recording{true};
  std::atomic<int> torn{0}, tooMany{0};
  std::thread dumper([&] {
    zebtest::CapturingTraceSink sink;
    while (recording.load()) {
      trace.print();
      sink.clear();
      if (trace.entries() > 8) ++tooMany;
      std::vector<const CMComponentTraceEntry*> held = trace.snapshot();
      // The pointers are only read while no recorder can refill: checked by count here.
      if (held.size() > 8) ++tooMany;
    }
  });
  for (int wave = 0; wave < 4; ++wave) {
    std::latch start(3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        const char letter = static_cast<char>('a' + wave * 3 + t);
        const std::string key(8, letter), data(300, letter);
        start.arrive_and_wait();
        for (int i = 0; i < 300; ++i) {
          if (!recordWhole(trace, key, data)) ++torn;
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  recording.store(false);
  dumper.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(tooMany.load(), 0);
  const auto held = trace.snapshot();
  ASSERT_EQ(held.size(), 8u);
  for (const CMComponentTraceEntry* entry : held) EXPECT_TRUE(whole(*entry));
}

TEST(ComponentTraceConcurrencyTest, ConcurrentInsertsAndPrintsKeepTheBound) {
  CMComponentTrace trace(16);
  zebtest::CapturingTraceSink sink;
  std::latch start(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 200; ++i) {
        auto* entry = new NamedEntry(std::to_string(t));
        entry->newArgument("i", &i, sizeof i);
        trace.insert(entry);
        if (i % 50 == 0) trace.print();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(trace.entries(), 16);
}

}  // namespace component_trace_test
