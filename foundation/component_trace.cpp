#include "foundation/component_trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <tuple>
#include <typeinfo>

#include "foundation/config_environment.h"
#include "foundation/text_utils.h"
#include "foundation/thread.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCCMCT";

// Constant-initialised: traced calls made while other files are initialised find it ready.
constinit const zebhost::TraceUnit kTrace(kUnit);

// Failures inside a dump are displayed by the scope and go no further.
void swallow(const CMException&) {}

}  // namespace

CMComponentTraceEntryArgument::CMComponentTraceEntryArgument(const char* title, const void* data, int length)
    : title_(title ? title : ""),
      value_(data != nullptr && length > 0 ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(length))
                                           : std::string()) {}

void CMComponentTraceEntryArgument::assign(const char* title, const void* data, int length) {
  if (title == nullptr) title = "";
  // A refilled entry mostly records an argument of the same title again.
  if (std::strcmp(title_.c_str(), title) != 0) {
    title_.assign(title);
    constantTitle_ = nullptr;
  }
  assignValue(data, length);
}

void CMComponentTraceEntryArgument::takeTitle(CMTraceTitle title) {
  title_.assign(title.text());
  constantTitle_ = title.text();
}

void CMComponentTraceEntryArgument::print() const {
  CMTraceScope trace(kTrace, "CMComponentTraceEntryArgument::print", kTraceLevelPrivate);
  SnapHex(reinterpret_cast<const unsigned char*>(value_.data()), static_cast<int>(value_.size()), title_.c_str(),
          nullptr, nullptr, 0);
}

CMComponentTraceEntry::CMComponentTraceEntry() : threadId_(CMThread::getCurrentThreadId()) {}

CMComponentTraceEntry::CMComponentTraceEntry(const CMComponentTraceEntry& other)
    : CMCollectable(other), time_(other.time_), used_(other.used_), threadId_(other.threadId_) {
  for (int i = 0; i < other.used_; ++i) {
    arguments_.push_back(std::make_unique<CMComponentTraceEntryArgument>(other.argument(i)));
  }
}

CMComponentTraceEntry::~CMComponentTraceEntry() = default;

std::string CMComponentTraceEntry::getTimeString() const {
  std::time_t t = time_.toTimeT();
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::string();
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, "%x %X", &local);
  return std::string(text, n);
}

std::string CMComponentTraceEntry::getThreadIdString() const {
  char text[16];
  std::snprintf(text, sizeof text, "%x", threadId_);
  return text;
}

void CMComponentTraceEntry::print() const {
  CMTraceScope trace(kTrace, "CMComponentTraceEntry::print", kTraceLevelPrivate);
  std::string line = getTimeString();
  line += ' ';
  line += getTraceEntryType();
  line += " Thread ";
  line += getThreadIdString();
  zebhost::tracePrintf(kUnit, "%s", line.c_str());
  for (int i = 0; i < used_; ++i) arguments_[static_cast<std::size_t>(i)]->print();
}

void CMComponentTraceEntry::newArgument(CMComponentTraceEntryArgument* argument) {
  CMTraceScope trace(kTrace, "CMComponentTraceEntry::newArgument", kTraceLevelMinor);
  if (argument != nullptr) nextSlot().reset(argument);
}

void CMComponentTraceEntry::newArgument(const char* title, const void* data, int length) {
  CMTraceScope trace(kTrace, "CMComponentTraceEntry::newArgument", kTraceLevelMinor);
  putArgument(used_, title, data, length);
}

std::unique_ptr<CMComponentTraceEntryArgument>& CMComponentTraceEntry::nextSlot() {
  if (used_ == static_cast<int>(arguments_.size())) arguments_.emplace_back();
  return arguments_[static_cast<std::size_t>(used_++)];
}

template <typename Title>
void CMComponentTraceEntry::putArgument(int index, Title title, const void* data, int length) {
  if (index < used_) {
    arguments_[static_cast<std::size_t>(index)]->assign(title, data, length);
    return;
  }
  std::unique_ptr<CMComponentTraceEntryArgument>& slot = nextSlot();
  // Only a plain argument is refilled: one of a derived class may print more than its bytes.
  const CMComponentTraceEntryArgument* current = slot.get();
  if (current != nullptr && typeid(*current) == typeid(CMComponentTraceEntryArgument)) {
    slot->assign(title, data, length);
  } else {
    slot = std::make_unique<CMComponentTraceEntryArgument>("", nullptr, 0);
    slot->assign(title, data, length);
  }
}

void CMComponentTraceEntry::restamp() {
  time_ = CMTime();
  threadId_ = CMThread::getCurrentThreadId();
}

// Both traced as the call they stand for, so a thread's internal trace reads as before.
void CMComponentTraceEntry::setArgument(int index, const char* title, const void* data, int length) {
  CMTraceScope trace(kTrace, "CMComponentTraceEntry::newArgument", kTraceLevelMinor);
  putArgument(index, title, data, length);
}

void CMComponentTraceEntry::setArgument(int index, CMTraceTitle title, const void* data, int length) {
  CMTraceScope trace(kTrace, "CMComponentTraceEntry::newArgument", kTraceLevelMinor);
  putArgument(index, title, data, length);
}

void CMComponentTrace::PlaceHold::wait() {
  // Marked as waited for before sleeping, so that whoever holds it wakes a sleeper when
  // giving it back; a thread that takes it this way leaves the mark, as others may sleep.
  while (state_.exchange(kWaitedFor, std::memory_order_acquire) != kFree) {
    state_.wait(kWaitedFor, std::memory_order_relaxed);
  }
}

void CMComponentTrace::PlaceHold::wake() { state_.notify_one(); }

std::unique_ptr<CMComponentTraceEntry> CMComponentTrace::Recording::place(std::unique_ptr<CMComponentTraceEntry> entry) {
  if (slot_ != nullptr) slot_->entry.swap(entry);
  return entry;
}

// The rings a thread records into, one per trace, kept until the thread ends or a ninth
// trace pushes the least recently claimed out; either lets the ring go to another thread.
struct CMComponentTrace::ThreadLanes {
  static constexpr int kKept = 8;
  struct Kept {
    std::uint64_t trace = 0;  // no trace has the id 0
    std::shared_ptr<Lane> lane;
  };

  ~ThreadLanes();
  static void letGo(Kept& kept) {
    if (kept.lane != nullptr) kept.lane->free.store(true, std::memory_order_release);
    kept = Kept{};
  }

  Kept lanes[kKept];
  int nextOut = 0;
};

namespace {
std::atomic<std::uint64_t> gLastTraceId{0};
// Set when the thread's rings are let go at its end: an object ended after them may
// still record (its destructor traces a keyed call), but not into them.
constinit thread_local bool tLanesGone = false;
}  // namespace

CMComponentTrace::ThreadLanes::~ThreadLanes() {
  tLanesGone = true;
  for (Kept& kept : lanes) letGo(kept);
}

std::uint64_t CMComponentTrace::steadyClock() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

CMComponentTrace::CMComponentTrace(int maximum, Clock clock)
    : id_(gLastTraceId.fetch_add(1, std::memory_order_relaxed) + 1), maximum_(maximum), clock_(clock) {}

CMComponentTrace::~CMComponentTrace() {
  // The trace owns its entries: a ring still kept by a thread keeps only its counts.
  for (const std::shared_ptr<Lane>& lane : lanes_) lane->slots.reset();
}

CMComponentTrace::Slot& CMComponentTrace::beginEvent() {
  if (Lane* lane = laneOfThisThread()) return lane->begin(clock_());
  // A ring borrowed for this one event; the trace keeps it, and the hold the place.
  std::shared_ptr<Lane> borrowed = claimLane();
  Slot& slot = borrowed->begin(clock_());
  borrowed->free.store(true, std::memory_order_release);
  return slot;
}

CMComponentTrace::Lane* CMComponentTrace::laneOfThisThread() {
  if (tLanesGone) return nullptr;
  static thread_local ThreadLanes own;
  for (ThreadLanes::Kept& kept : own.lanes) {
    if (kept.trace == id_) return kept.lane.get();
  }
  ThreadLanes::Kept& kept = own.lanes[own.nextOut];
  own.nextOut = (own.nextOut + 1) % ThreadLanes::kKept;
  ThreadLanes::letGo(kept);
  kept.lane = claimLane();
  kept.trace = id_;
  return kept.lane.get();
}

std::shared_ptr<CMComponentTrace::Lane> CMComponentTrace::claimLane() {
  std::lock_guard<std::mutex> lock(lanesMutex_);
  for (const std::shared_ptr<Lane>& lane : lanes_) {
    bool free = true;
    if (lane->free.compare_exchange_strong(free, false, std::memory_order_acquire, std::memory_order_relaxed)) {
      return lane;
    }
  }
  lanes_.push_back(std::make_shared<Lane>(maximum_));
  return lanes_.back();
}

template <typename Visit>
void CMComponentTrace::forEachHeld(Visit visit) const {
  if (maximum_ <= 0) return;
  // Rings are only ever added, and stay until the trace ends: their addresses hold.
  std::vector<const Lane*> lanes;
  {
    std::lock_guard<std::mutex> lock(lanesMutex_);
    for (const std::shared_ptr<Lane>& lane : lanes_) lanes.push_back(lane.get());
  }
  struct Held {
    std::uint64_t stamp;
    std::size_t lane;
    std::uint64_t event;
    Slot* slot;
  };
  std::vector<Held> held;
  for (std::size_t l = 0; l < lanes.size(); ++l) {
    for (int p = 0; p < lanes[l]->places; ++p) {
      Slot& slot = lanes[l]->slots[static_cast<std::size_t>(p)];
      std::lock_guard<PlaceHold> hold(slot.hold);
      if (slot.event != 0 && slot.entry != nullptr) held.push_back(Held{slot.stamp, l, slot.event, &slot});
    }
  }
  // Each ring holds its thread's newest `maximum` events, so the newest `maximum` of all
  // are among them. Equal stamps of one ring keep their order.
  std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
    return std::tie(a.stamp, a.lane, a.event) < std::tie(b.stamp, b.lane, b.event);
  });
  const std::size_t shown = static_cast<std::size_t>(maximum_);
  for (std::size_t i = held.size() > shown ? held.size() - shown : 0; i < held.size(); ++i) {
    Slot& slot = *held[i].slot;
    std::lock_guard<PlaceHold> hold(slot.hold);
    // A place its thread has filled again since is passed: that event is newer than the dump.
    if (slot.event == held[i].event && slot.entry != nullptr) visit(*slot.entry);
  }
}

CMComponentTraceEntry* CMComponentTrace::insert(CMComponentTraceEntry* entry) {
  CMTraceScope trace(kTrace, "CMComponentTrace::insert", kTraceLevelPublic);
  if (entry == nullptr) return nullptr;
  std::unique_ptr<CMComponentTraceEntry> owned(entry);
  return runRecoveryScope(
      kUnit, "CMComponentTrace::insert",
      [&]() -> CMComponentTraceEntry* {
        Recording recording(*this);
        // With a maximum of 0 the entry itself is gone: never answer a deleted entry.
        if (!recording.kept()) return nullptr;
        recording.place(std::move(owned));
        return entry;
      },
      [](const CMException&) -> CMComponentTraceEntry* { return nullptr; });
}

void CMComponentTrace::print() const {
  CMTraceScope trace(kTrace, "CMComponentTrace::print", kTraceLevelPublic);
  runRecoveryScope(
      kUnit, "CMComponentTrace::print",
      [&] {
        zebhost::tracePrintf(kUnit, "%s", getTraceTitle().c_str());
        forEachHeld([](const CMComponentTraceEntry& entry) { entry.print(); });
      },
      swallow);
}

void CMComponentTrace::printForThread(const std::uint32_t* threadId) const {
  CMTraceScope trace(kTrace, "CMComponentTrace::printForThread", kTraceLevelPublic);
  const std::uint32_t id = threadId ? *threadId : 0;
  runRecoveryScope(
      kUnit, "CMComponentTrace::printForThread",
      [&] {
        zebhost::tracePrintf(kUnit, "%s for thread id %x ", getTraceTitle().c_str(), id);
        forEachHeld([id](const CMComponentTraceEntry& entry) {
          if (*entry.getThreadId() == id) entry.print();
        });
      },
      swallow);
}

int CMComponentTrace::entries() const {
  CMTraceScope trace(kTrace, "CMComponentTrace::entries", kTraceLevelMinor);
  int held = 0;
  forEachHeld([&held](const CMComponentTraceEntry&) { ++held; });
  return held;
}

std::vector<const CMComponentTraceEntry*> CMComponentTrace::snapshot() const {
  CMTraceScope trace(kTrace, "CMComponentTrace::snapshot", kTraceLevelMinor);
  std::vector<const CMComponentTraceEntry*> held;
  forEachHeld([&held](const CMComponentTraceEntry& entry) { held.push_back(&entry); });
  return held;
}
