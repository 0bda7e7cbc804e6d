/*
 * Answers questions about agents, applications and managed systems from tables filled by the test,
 * and counts scans without running one. The methods here hold one mutex while they touch that
 * state, so a test may change settings while other threads ask.
 */
#include "tests/support/fake_agents.h"

namespace zebtest {

void FakeAgents::setUniqueNames(int on) {
  std::lock_guard<std::mutex> lock(mutex_);
  uniqueNames_ = on;
}

void FakeAgents::setSuffix(int applicationId, std::string suffix) {
  std::lock_guard<std::mutex> lock(mutex_);
  suffixes_[applicationId] = std::move(suffix);
}

void FakeAgents::addSystem(const std::string& name, int applicationId, CMConfigItem* system) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the pointer is kept, so the item must outlive its use through this table. The same name
  // and application id again replaces the earlier entry.
  systems_[{name, applicationId}] = system;
}

void FakeAgents::unregister(int applicationId) {
  std::lock_guard<std::mutex> lock(mutex_);
  unregistered_.insert(applicationId);
}

int FakeAgents::scans() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scans_;
}

int FakeAgents::uniqueManagedSystemNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uniqueNames_;
}

int FakeAgents::getAgentNameSuffix(int applicationId, std::string& suffix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Being unregistered wins over a suffix set earlier; the caller's string is then left as it was.
  if (unregistered_.count(applicationId) != 0) return 0;
  const auto found = suffixes_.find(applicationId);
  suffix = found != suffixes_.end() ? found->second : "*";
  return 1;
}

void FakeAgents::scanForAllAgents() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++scans_;
}

CMConfigItem* FakeAgents::findManagedSystem(const char* name, int applicationId) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A null name is looked up as the empty name, because a std::string cannot be built from null.
  const auto found = systems_.find({name != nullptr ? name : "", applicationId});
  return found != systems_.end() ? found->second : nullptr;
}

}  // namespace zebtest
