/*
 * Keeps in memory what the real root record and ownership would hold, so tests can look at it and
 * steer it. A write passes through the hook, then the refusal count, and only then becomes the
 * stored text that later reads build their attribute set from.
 */
#include "tests/support/global_attribute_doubles.h"

#include "objectmodel/attribute_set.h"

namespace zebtest {

void MemoryRootRecord::readRootAttributes(CMAttributeSet& set) const {
  std::lock_guard<std::mutex> hold(mutex_);
  set = CMAttributeSet(stored_.c_str(), 1);
}

int MemoryRootRecord::writeRootAttributes(CMAttributeSet& set) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The hook is copied under the lock but called without it: the mutex is not recursive, so a
    // hook calling setStoredText or setWriteHook would otherwise deadlock.
    hook = hook_;
  }
  if (hook) hook();
  std::string text(static_cast<std::size_t>(set.getCharAttributeSize()), '\0');
  set.getCharAttribute(text.data(), static_cast<int>(text.size()));
  text.resize(std::char_traits<char>::length(text.c_str()));
  std::lock_guard<std::mutex> hold(mutex_);
  // Looked at after the hook, so a hook calling refuseWrites(1) refuses this very write. A refused
  // write is left out of writes_ too.
  int refused = refusals_.load();
  if (refused > 0) {
    refusals_.store(refused - 1);
    return 0;
  }
  stored_ = text;
  writes_.push_back(text);
  return 1;
}

void MemoryRootRecord::setWriteHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(mutex_);
  hook_ = std::move(hook);
}

void MemoryRootRecord::setStoredText(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  stored_ = text;
}

std::vector<std::string> MemoryRootRecord::writes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return writes_;
}

std::size_t MemoryRootRecord::writeCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return writes_.size();
}

unsigned KindOwnership::acquireConfigurationOwnership(CMSessionItem&, int kind) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The kind is noted before the answer is known, so kinds() also lists refused requests, while
    // acquired_ counts granted ones.
    kinds_.push_back(kind);
  }
  const unsigned code = refusal_.load();
  if (code == 0) ++acquired_;
  return code;
}

void KindOwnership::releaseConfigurationOwnership(CMSessionItem&, int) { ++released_; }

std::vector<int> KindOwnership::kinds() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return kinds_;
}

}  // namespace zebtest
