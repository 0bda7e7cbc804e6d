#include "foundation/component_trace.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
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
  if (slot != nullptr && typeid(*slot) == typeid(CMComponentTraceEntryArgument)) {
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

CMComponentTrace::CMComponentTrace(int maximum)
    : slots_(maximum > 0 ? std::make_unique<Slot[]>(static_cast<std::size_t>(maximum)) : nullptr), maximum_(maximum) {}

CMComponentTrace::~CMComponentTrace() = default;

template <typename Visit>
void CMComponentTrace::forEachHeld(Visit visit) const {
  if (maximum_ <= 0) return;
  const std::uint64_t end = next_.load(std::memory_order_acquire);
  const std::uint64_t places = static_cast<std::uint64_t>(maximum_);
  for (std::uint64_t event = end > places ? end - places : 0; event < end; ++event) {
    Slot& slot = slots_[event % places];
    std::lock_guard<PlaceHold> hold(slot.hold);
    // A place still waiting for its event, or already holding a newer one, is passed.
    if (slot.event == event + 1 && slot.entry != nullptr) visit(*slot.entry);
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

std::unique_ptr<CMComponentTraceEntry> CMComponentTrace::takeOldestWhenFull() {
  if (maximum_ <= 0) return nullptr;
  // The oldest lies where the next event goes; that place is empty until the ring is full.
  Slot& slot = slots_[next_.load(std::memory_order_acquire) % static_cast<std::uint64_t>(maximum_)];
  std::lock_guard<PlaceHold> hold(slot.hold);
  return std::move(slot.entry);
}

std::unique_ptr<CMComponentTraceEntry> CMComponentTrace::exchange(std::unique_ptr<CMComponentTraceEntry> entry) {
  if (entry == nullptr) return nullptr;
  Recording recording(*this);
  return recording.place(std::move(entry));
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
