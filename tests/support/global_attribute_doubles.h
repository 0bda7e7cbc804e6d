#pragma once
// Doubles of the roles the next-handle table and the global variables need: a root
// record kept in memory as the text of each write (a write can be refused, or run a
// hook while it is under way), a shutdown switch that counts the ends it was asked for,
// and a configuration-kind ownership that answers a set code and counts acquisitions
// and releases. Each is safe from any thread.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "manager/global_attribute_ports.h"

namespace zebtest {

class MemoryRootRecord : public CMRootAttributeStore {
 public:
  void readRootAttributes(CMAttributeSet& set) const override;
  int writeRootAttributes(CMAttributeSet& set) override;

  // Stores the text as the current root record (as a database opened with it).
  void setStoredText(const std::string& text);
  // Every write's text, in order.
  std::vector<std::string> writes() const;
  std::size_t writeCount() const;
  // The next n writes are refused (nothing stored).
  void refuseWrites(int n) { refusals_ = n; }
  // Runs inside every write, before the text is stored; it may replace itself.
  void setWriteHook(std::function<void()> hook);

 private:
  mutable std::mutex mutex_;
  std::string stored_;
  std::vector<std::string> writes_;
  std::atomic<int> refusals_{0};
  std::function<void()> hook_;
};

class ShutdownSwitch : public CMShutdownGate {
 public:
  int isShutdownRequested() const override { return requested_.load(); }
  int completeQuiesce() override {
    ++quiesces_;
    requested_.store(1);
    return 1;
  }
  void request() { requested_.store(1); }
  int quiesces() const { return quiesces_.load(); }

 private:
  std::atomic<int> requested_{0};
  std::atomic<int> quiesces_{0};
};

class KindOwnership : public CMConfigurationKindOwnership {
 public:
  unsigned acquireConfigurationOwnership(CMSessionItem& session, int kind) override;
  void releaseConfigurationOwnership(CMSessionItem& session, int kind) override;

  // The code every acquisition answers from now on (0 grants).
  void setRefusal(unsigned code) { refusal_ = code; }
  int acquired() const { return acquired_.load(); }
  int released() const { return released_.load(); }
  // The kinds asked for, in order.
  std::vector<int> kinds() const;

 private:
  mutable std::mutex mutex_;
  std::atomic<unsigned> refusal_{0};
  std::atomic<int> acquired_{0};
  std::atomic<int> released_{0};
  std::vector<int> kinds_;
};

}  // namespace zebtest
