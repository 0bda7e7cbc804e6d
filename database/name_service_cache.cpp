/*
 * Answers lookups from a bounded, ordered map under a shared lock and changes the map under the
 * exclusive one. Lookups stamp what they hit from a common use counter, and a save that finds the
 * map full drops the entries with the smallest stamps. A caller can first ask isFresh, which notes
 * the key's position, and then hand that position to save; the layout count tells save whether the
 * position still holds.
 */
#include "database/name_service_cache.h"

#include <algorithm>
#include <limits>
#include <mutex>

CMNameServiceCache::Key CMNameServiceCache::keyOf(const CMNameServiceRecord& record) {
  return Key(record.name(), record.qualifier(), record.objectType(), record.resourceType());
}

int CMNameServiceCache::search(const std::string& name, const std::string& qualifier, std::int32_t objectType,
                               const std::function<bool(std::int32_t)>& accepts, bool firstOnly,
                               std::vector<CMConfigItemSignature>& out) const {
  if (size_ <= 0) return 0;
  std::shared_lock<std::shared_mutex> lock(mutex_);
  int found = 0;
  // The smallest possible resource type as the last key part starts the walk at the group's first
  // entry, negative types included.
  for (auto it = entries_.lower_bound(Key(name, qualifier, objectType, std::numeric_limits<std::int32_t>::min()));
       it != entries_.end() && std::get<0>(it->first) == name && std::get<1>(it->first) == qualifier &&
       std::get<2>(it->first) == objectType;
       ++it) {
    if (!accepts(std::get<3>(it->first))) continue;
    touch(it->second);
    out.emplace_back(it->second.signature.c_str());
    ++found;
    if (firstOnly) break;
  }
  return found;
}

bool CMNameServiceCache::isFresh(const Key& key, std::string_view signature,
                                 const std::function<bool(std::uint32_t)>& recent, Place* place) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  auto it = const_cast<std::map<Key, Entry>&>(entries_).lower_bound(key);
  // Noted before the freshness test, so that a save after a miss or a stale entry can use the
  // position too.
  if (place != nullptr) {
    place->at_ = it;
    place->layout_ = layout_;
  }
  if (it == entries_.end() || it->first != key || it->second.signature != signature || !recent(it->second.time)) {
    return false;
  }
  touch(it->second);
  return true;
}

void CMNameServiceCache::save(const CMNameServiceRecord& record) {
  if (size_ <= 0) return;
  save(keyOf(record), record.signature(), record.time());
}

void CMNameServiceCache::save(Key key, std::string_view signature, std::uint32_t time, const Place* place) {
  if (size_ <= 0) return;
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // An insert or erase since the place was noted has changed the count, and the iterator may then
  // be dangling, so the key is searched again. An unused Place holds 0 and the count starts at 1,
  // so it does not match.
  auto at = place != nullptr && place->layout_ == layout_ ? place->at_ : entries_.lower_bound(key);
  if (at != entries_.end() && at->first == key) {
    // The entry is replaced where it stands: the cache does not grow, nothing is reclaimed.
    at->second.signature.assign(signature);
    at->second.time = time;
    at->second.lastUse.store(uses_.fetch_add(1) + 1, std::memory_order_relaxed);
    return;
  }
  if (static_cast<int>(entries_.size()) >= size_) {
    reclaim();
    if (static_cast<int>(entries_.size()) >= size_) return;
    // The reclaim may have erased the entry `at` pointed to, so the position is looked up anew.
    at = entries_.lower_bound(key);
  }
  ++layout_;
  entries_.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(std::move(key)),
                        std::forward_as_tuple(std::string(signature), time, uses_.fetch_add(1) + 1));
}

void CMNameServiceCache::remove(const Key& key) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  if (entries_.erase(key) != 0) ++layout_;
}

int CMNameServiceCache::entries() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return static_cast<int>(entries_.size());
}

bool CMNameServiceCache::contains(const Key& key) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return entries_.count(key) != 0;
}

void CMNameServiceCache::touch(const Entry& entry) const {
  entry.lastUse.store(uses_.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void CMNameServiceCache::reclaim() {
  // The division rounds down: at 10 percent, 250 entries lose 25 and 9 entries lose none.
  const long long drop = static_cast<long long>(entries_.size()) * reclaimPercent_ / 100;
  if (drop <= 0) return;
  // The stamps order the entries by their last use; only the oldest share is sorted out.
  std::vector<std::pair<std::uint64_t, std::map<Key, Entry>::iterator>> byUse;
  byUse.reserve(entries_.size());
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    byUse.emplace_back(it->second.lastUse.load(std::memory_order_relaxed), it);
  }
  const auto last = byUse.begin() + drop;
  // Brings the `drop` smallest stamps to the front, in no particular order, without a full sort.
  // Erasing one map entry leaves the iterators to the others valid, so the collected ones can be
  // erased in turn.
  std::nth_element(byUse.begin(), last - 1, byUse.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto it = byUse.begin(); it != last; ++it) entries_.erase(it->second);
  ++layout_;
}
