/*
 * Keeps one row per node name in a vector, in order of first registration, and finds rows by a
 * linear search under a single mutex. A registration adds or renews a row and is then passed to
 * the listener, while setOnline and setAddress change a row that already exists. Readers get
 * copies, so nothing they hold changes with the table.
 */
#include "host/node_table.h"

#include <algorithm>
#include <utility>

namespace zebhost {

int NodeTable::insertNode(const NodeRegistration& registration) {
  if (registration.node.empty() || registration.realNode.empty()) return kMissingName;
  int answer = kInserted;
  std::shared_ptr<const RegistrationListener> listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!accepting_) return kHubUnavailable;
    auto it = std::find_if(rows_.begin(), rows_.end(),
                           [&](const NodeStatus& row) { return row.registration.node == registration.node; });
    if (it != rows_.end()) {
      // A renewal replaces the registration only: the online state, the address and the row's
      // place stay as they were.
      it->registration = registration;
      ++it->registrations;
      answer = kAlreadyRegistered;
    } else {
      rows_.push_back(NodeStatus{registration, false, 1, {}});
    }
    // The pointer is copied under the mutex and called after it is released. The mutex is not
    // recursive, so a listener that calls setOnline would deadlock inside the lock.
    listener = listener_;
  }
  if (listener) (*listener)(registration);
  return answer;
}

bool NodeTable::setOnline(const std::string& node, bool online) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(rows_.begin(), rows_.end(), [&](const NodeStatus& row) { return row.registration.node == node; });
  if (it == rows_.end()) return false;
  it->online = online;
  return true;
}

bool NodeTable::setAddress(const std::string& node, const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(rows_.begin(), rows_.end(), [&](const NodeStatus& row) { return row.registration.node == node; });
  if (it == rows_.end()) return false;
  it->address = address;
  return true;
}

void NodeTable::setAccepting(bool accepting) {
  std::lock_guard<std::mutex> lock(mutex_);
  accepting_ = accepting;
}

void NodeTable::setRegistrationListener(RegistrationListener listener) {
  auto shared = listener ? std::make_shared<const RegistrationListener>(std::move(listener)) : nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // An insertNode that has already copied the old listener still calls it; the shared ownership
  // keeps it alive until then.
  listener_ = std::move(shared);
}

std::optional<NodeStatus> NodeTable::find(const std::string& node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(rows_.begin(), rows_.end(), [&](const NodeStatus& row) { return row.registration.node == node; });
  if (it == rows_.end()) return std::nullopt;
  return *it;
}

std::vector<NodeStatus> NodeTable::select(const std::string& affinityPattern, const std::string* node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<NodeStatus> rows;
  for (const NodeStatus& row : rows_) {
    if (!affinityMatches(affinityPattern, row.registration.affinities)) continue;
    if (node != nullptr && row.registration.node != *node) continue;
    rows.push_back(row);
  }
  return rows;
}

bool affinityMatches(const std::string& pattern, const std::string& affinities) {
  // "AB*" has prefix 2, so it matches "AB" and "ABC" but not "A". "*" has prefix 0 and matches
  // every text; an empty pattern matches only empty affinities.
  if (!pattern.empty() && pattern.back() == '*') {
    const std::size_t prefix = pattern.size() - 1;
    return affinities.compare(0, prefix, pattern, 0, prefix) == 0 && affinities.size() >= prefix;
  }
  return pattern == affinities;
}

NodeTable& processNodeTable() {
  static NodeTable table;
  return table;
}

}  // namespace zebhost
