#include "frontend/session_bindings.h"

#include "frontend/anchor.h"
#include "frontend/work_area.h"

namespace {

std::string key(const CMConfigHandle& handle) {
  char text[CMConfigHandle::kExternCharSize] = {};
  handle.getExternChar(text, sizeof text);
  return text;
}

}  // namespace

ZebSessionBindings::ZebSessionBindings() { changed(); }

ZebSessionBindings::~ZebSessionBindings() { changed(); }

void ZebSessionBindings::bind(const CMConfigHandle& handle, std::uint64_t connectionId, const std::string& userName) {
  std::lock_guard<std::mutex> lock(mutex_);
  bindings_[key(handle)] = Binding{connectionId, userName};
  changed();
}

bool ZebSessionBindings::isBoundTo(const CMConfigHandle& handle, std::uint64_t connectionId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = bindings_.find(key(handle));
  return it != bindings_.end() && it->second.connectionId == connectionId;
}

std::string ZebSessionBindings::userOf(const CMConfigHandle& handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = bindings_.find(key(handle));
  return it != bindings_.end() ? it->second.userName : std::string();
}

void ZebSessionBindings::forget(const CMConfigHandle& handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bindings_.erase(key(handle)) != 0) changed();
}

int ZebSessionBindings::forgetConnection(std::uint64_t connectionId) {
  std::lock_guard<std::mutex> lock(mutex_);
  int forgotten = 0;
  for (auto it = bindings_.begin(); it != bindings_.end();) {
    if (it->second.connectionId == connectionId) {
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

ZebSessionBindings* ZebSessionBindings::of(const ZebWorkArea& wa) {
  return wa.configuration != nullptr && wa.anchor != nullptr ? wa.anchor->sessions : nullptr;
}
