#include "foundation/component_trace.h"

#include <cstdio>
#include <ctime>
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
  title_.assign(title ? title : "");
  if (data != nullptr && length > 0) {
    value_.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
  } else {
    value_.clear();
  }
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
  appendArgument(title, data, length);
}

std::unique_ptr<CMComponentTraceEntryArgument>& CMComponentTraceEntry::nextSlot() {
  if (used_ == static_cast<int>(arguments_.size())) arguments_.emplace_back();
  return arguments_[static_cast<std::size_t>(used_++)];
}

void CMComponentTraceEntry::appendArgument(const char* title, const void* data, int length) {
  std::unique_ptr<CMComponentTraceEntryArgument>& slot = nextSlot();
  // Only a plain argument is refilled: one of a derived class may print more than its bytes.
  if (slot != nullptr && typeid(*slot) == typeid(CMComponentTraceEntryArgument)) {
    slot->assign(title, data, length);
  } else {
    slot = std::make_unique<CMComponentTraceEntryArgument>(title, data, length);
  }
}

void CMComponentTraceEntry::restamp() {
  time_ = CMTime();
  threadId_ = CMThread::getCurrentThreadId();
}

void CMComponentTraceEntry::setArgument(int index, const char* title, const void* data, int length) {
  // Traced as the call it stands for, so a thread's internal trace reads as before.
  CMTraceScope trace(kTrace, "CMComponentTraceEntry::newArgument", kTraceLevelMinor);
  if (index < used_) {
    arguments_[static_cast<std::size_t>(index)]->assign(title, data, length);
  } else {
    appendArgument(title, data, length);
  }
}

void CMComponentTraceEntry::keepArguments(int count) {
  // The dropped arguments keep their storage for the entry's next refill.
  if (count >= 0 && count < used_) used_ = count;
}

CMComponentTrace::CMComponentTrace(int maximum) : maximum_(maximum) {}

CMComponentTrace::~CMComponentTrace() = default;

CMComponentTraceEntry* CMComponentTrace::insert(CMComponentTraceEntry* entry) {
  CMTraceScope trace(kTrace, "CMComponentTrace::insert", kTraceLevelPublic);
  if (entry == nullptr) return nullptr;
  std::unique_ptr<CMComponentTraceEntry> owned(entry);
  CMMutexLock hold(guard_);
  return runRecoveryScope(
      kUnit, "CMComponentTrace::insert",
      [&]() -> CMComponentTraceEntry* {
        queue_.push_back(std::move(owned));
        while (static_cast<int>(queue_.size()) > maximum_ && !queue_.empty()) queue_.pop_front();
        // With a maximum of 0 the entry itself is gone: never answer a deleted entry.
        return !queue_.empty() && queue_.back().get() == entry ? entry : nullptr;
      },
      [](const CMException&) -> CMComponentTraceEntry* { return nullptr; });
}

std::unique_ptr<CMComponentTraceEntry> CMComponentTrace::takeOldestWhenFull() {
  CMMutexLock hold(guard_);
  if (maximum_ <= 0 || static_cast<int>(queue_.size()) < maximum_) return nullptr;
  std::unique_ptr<CMComponentTraceEntry> oldest = std::move(queue_.front());
  queue_.pop_front();
  return oldest;
}

std::unique_ptr<CMComponentTraceEntry> CMComponentTrace::exchange(std::unique_ptr<CMComponentTraceEntry> entry) {
  if (entry == nullptr) return nullptr;
  CMMutexLock hold(guard_);
  queue_.push_back(std::move(entry));
  if (static_cast<int>(queue_.size()) <= maximum_) return nullptr;
  std::unique_ptr<CMComponentTraceEntry> oldest = std::move(queue_.front());
  queue_.pop_front();
  return oldest;
}

void CMComponentTrace::print() const {
  CMTraceScope trace(kTrace, "CMComponentTrace::print", kTraceLevelPublic);
  CMMutexLock hold(guard_);
  runRecoveryScope(
      kUnit, "CMComponentTrace::print",
      [&] {
        zebhost::tracePrintf(kUnit, "%s", getTraceTitle().c_str());
        for (const auto& entry : queue_) entry->print();
      },
      swallow);
}

void CMComponentTrace::printForThread(const std::uint32_t* threadId) const {
  CMTraceScope trace(kTrace, "CMComponentTrace::printForThread", kTraceLevelPublic);
  const std::uint32_t id = threadId ? *threadId : 0;
  CMMutexLock hold(guard_);
  runRecoveryScope(
      kUnit, "CMComponentTrace::printForThread",
      [&] {
        zebhost::tracePrintf(kUnit, "%s for thread id %x ", getTraceTitle().c_str(), id);
        for (const auto& entry : queue_) {
          if (*entry->getThreadId() == id) entry->print();
        }
      },
      swallow);
}

int CMComponentTrace::entries() const {
  CMTraceScope trace(kTrace, "CMComponentTrace::entries", kTraceLevelMinor);
  CMMutexLock hold(guard_);
  return static_cast<int>(queue_.size());
}

std::vector<const CMComponentTraceEntry*> CMComponentTrace::snapshot() const {
  CMTraceScope trace(kTrace, "CMComponentTrace::snapshot", kTraceLevelMinor);
  CMMutexLock hold(guard_);
  std::vector<const CMComponentTraceEntry*> held;
  for (const auto& entry : queue_) held.push_back(entry.get());
  return held;
}
