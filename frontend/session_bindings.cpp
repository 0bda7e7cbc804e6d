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
  bindings_[keyOf(handle)] = Binding{connectionId, userName};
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
  std::vector<std::shared_ptr<ZebRequestState>> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  dropSessionExchanges(keyOf(handle), dropped);
  if (bindings_.erase(keyOf(handle)) != 0) changed();
}

int ZebSessionBindings::forgetConnection(std::uint64_t connectionId) {
  std::vector<std::shared_ptr<ZebRequestState>> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  int forgotten = 0;
  for (auto it = bindings_.begin(); it != bindings_.end();) {
    if (it->second.connectionId == connectionId) {
      dropSessionExchanges(it->first, dropped);
      it = bindings_.erase(it);
      ++forgotten;
    } else {
      ++it;
    }
  }
  if (forgotten != 0) changed();
  return forgotten;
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
  auto it = exchanges_.lower_bound({session, HandleKey{}});
  while (it != exchanges_.end() && it->first.first == session) {
    dropped.push_back(std::move(it->second));
    it = exchanges_.erase(it);
  }
}

ZebSessionBindings* ZebSessionBindings::of(const ZebWorkArea& wa) {
  return wa.configuration != nullptr && wa.anchor != nullptr ? wa.anchor->sessions : nullptr;
}
