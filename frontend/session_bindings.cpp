/*
 * Keeps three maps in step under one mutex: bindings by handle text, the same keys grouped by
 * connection, and the states a session keeps between requests. Binding writes the first two, and
 * forgetting a handle or a whole connection clears its entries from all three. Changes to bindings
 * also advance a process-wide counter, which lets callers reuse an earlier check while the number
 * stands still. States taken out of the map are released only after the mutex is.
 */
#include "frontend/session_bindings.h"

#include "frontend/anchor.h"
#include "frontend/work_area.h"

ZebSessionBindings::HandleKey ZebSessionBindings::keyOf(const CMConfigHandle& handle) {
  HandleKey text{};
  handle.getExternChar(text.data(), static_cast<int>(text.size()));
  return text;
}

ZebSessionBindings::ZebSessionBindings() { changed(); }

ZebSessionBindings::~ZebSessionBindings() { changed(); }

void ZebSessionBindings::bind(const CMConfigHandle& handle, std::uint64_t connectionId, const std::string& userName) {
  std::lock_guard<std::mutex> lock(mutex_);
  const HandleKey key = keyOf(handle);
  Binding& binding = bindings_[key];
  // A slot just made by the lookup holds a null handle and has nothing to unindex. For a rebind,
  // say from connection 5 to 7, the key must leave 5's set before the next line overwrites the old
  // id, or ending 5 would still walk it.
  if (!binding.handle.isNull()) unindex(key, binding.connectionId);
  binding = Binding{connectionId, userName, handle};
  byConnection_[connectionId].insert(key);
  changed();
}

bool ZebSessionBindings::isBoundTo(const CMConfigHandle& handle, std::uint64_t connectionId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = bindings_.find(keyOf(handle));
  return it != bindings_.end() && it->second.connectionId == connectionId;
}

std::string ZebSessionBindings::userOf(const CMConfigHandle& handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = bindings_.find(keyOf(handle));
  return it != bindings_.end() ? it->second.userName : std::string();
}

void ZebSessionBindings::forget(const CMConfigHandle& handle) {
  // Declared before the lock so that it is destroyed after it: the last reference to a state may
  // go here, and its destructor then runs without the mutex held.
  std::vector<std::shared_ptr<ZebRequestState>> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  const HandleKey key = keyOf(handle);
  // Comes before the binding lookup, so kept states go even when the handle has no binding.
  dropSessionExchanges(key, dropped);
  const auto it = bindings_.find(key);
  if (it == bindings_.end()) return;
  unindex(key, it->second.connectionId);
  bindings_.erase(it);
  changed();
}

void ZebSessionBindings::unindex(const HandleKey& key, std::uint64_t connectionId) {
  const auto bound = byConnection_.find(connectionId);
  if (bound == byConnection_.end()) return;
  bound->second.erase(key);
  if (bound->second.empty()) byConnection_.erase(bound);
}

int ZebSessionBindings::forgetConnection(std::uint64_t connectionId) {
  return static_cast<int>(takeConnection(connectionId).size());
}

std::vector<CMConfigHandle> ZebSessionBindings::takeConnection(std::uint64_t connectionId) {
  std::vector<std::shared_ptr<ZebRequestState>> dropped;
  std::vector<CMConfigHandle> taken;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto bound = byConnection_.find(connectionId);
  if (bound == byConnection_.end()) return taken;
  for (const HandleKey& key : bound->second) {
    const auto it = bindings_.find(key);
    if (it == bindings_.end() || it->second.connectionId != connectionId) continue;
    // The set being walked is left alone here, since unindex would erase from it under the loop;
    // it goes whole afterwards.
    dropSessionExchanges(it->first, dropped);
    taken.push_back(it->second.handle);
    bindings_.erase(it);
  }
  byConnection_.erase(bound);
  if (!taken.empty()) changed();
  return taken;
}

std::size_t ZebSessionBindings::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bindings_.size();
}

std::shared_ptr<ZebRequestState> ZebSessionBindings::exchange(const CMConfigHandle& session,
                                                              const CMConfigHandle& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = exchanges_.find({keyOf(session), keyOf(key)});
  return it != exchanges_.end() ? it->second : nullptr;
}

void ZebSessionBindings::keepExchange(const CMConfigHandle& session, const CMConfigHandle& key,
                                      std::shared_ptr<ZebRequestState> state) {
  std::shared_ptr<ZebRequestState> replaced;
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<ZebRequestState>& slot = exchanges_[{keyOf(session), keyOf(key)}];
  // Moved out, not overwritten, so that a replaced state outlives the lock.
  replaced = std::move(slot);
  slot = std::move(state);
}

void ZebSessionBindings::dropExchange(const CMConfigHandle& session, const CMConfigHandle& key) {
  std::shared_ptr<ZebRequestState> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = exchanges_.find({keyOf(session), keyOf(key)});
  if (it == exchanges_.end()) return;
  dropped = std::move(it->second);
  exchanges_.erase(it);
}

void ZebSessionBindings::dropSessionExchanges(const HandleKey& session,
                                              std::vector<std::shared_ptr<ZebRequestState>>& dropped) {
  // The map orders by session first, so one session's entries lie side by side and the walk stops
  // at the next session's.
  auto it = exchanges_.lower_bound({session, HandleKey{}});
  while (it != exchanges_.end() && it->first.first == session) {
    dropped.push_back(std::move(it->second));
    it = exchanges_.erase(it);
  }
}

ZebSessionBindings* ZebSessionBindings::of(const ZebWorkArea& wa) {
  return wa.configuration != nullptr && wa.anchor != nullptr ? wa.anchor->sessions : nullptr;
}
