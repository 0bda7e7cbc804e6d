#include "database/name_service_cache.h"

#include <limits>

CMNameServiceCache::Key CMNameServiceCache::keyOf(const CMNameServiceRecord& record) {
  return Key(record.name(), record.qualifier(), record.objectType(), record.resourceType());
}

int CMNameServiceCache::search(const std::string& name, const std::string& qualifier, std::int32_t objectType,
                               const std::function<bool(std::int32_t)>& accepts, bool firstOnly,
                               std::vector<CMConfigItemSignature>& out) {
  int found = 0;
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

bool CMNameServiceCache::isFresh(const Key& key, const std::string& signature,
                                 const std::function<bool(std::uint32_t)>& recent) {
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.signature != signature || !recent(it->second.time)) return false;
  touch(it->second);
  return true;
}

void CMNameServiceCache::save(const CMNameServiceRecord& record) {
  if (size_ <= 0) return;
  const Key key = keyOf(record);
  remove(key);
  if (entries() >= size_) reclaim();
  if (entries() >= size_) return;
  auto it = entries_.emplace(key, Entry{record.signature(), record.time(), {}}).first;
  it->second.recency = recency_.insert(recency_.end(), key);
}

void CMNameServiceCache::remove(const Key& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  recency_.erase(it->second.recency);
  entries_.erase(it);
}

void CMNameServiceCache::touch(Entry& entry) { recency_.splice(recency_.end(), recency_, entry.recency); }

void CMNameServiceCache::reclaim() {
  const long long drop = static_cast<long long>(entries()) * reclaimPercent_ / 100;
  for (long long i = 0; i < drop && !recency_.empty(); ++i) {
    entries_.erase(recency_.front());
    recency_.pop_front();
  }
}
