#pragma once
// CMNameServiceCache: the name service's bounded cache of recently used file records,
// ordered by name, qualifier, object type and resource type, with a recency list. When it
// is full, the least recently used share (the reclaim percentage) goes at once; when that
// share rounds down to nothing, new records are simply not cached. A size of 0 or less
// caches nothing. Owned and used by the name-service thread alone: no lock.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "database/name_service_record.h"
#include "objectmodel/config_item_signature.h"

class CMNameServiceCache {
 public:
  using Key = std::tuple<std::string, std::string, std::int32_t, std::int32_t>;

  CMNameServiceCache(int size, int reclaimPercent) : size_(size), reclaimPercent_(reclaimPercent) {}
  CMNameServiceCache(const CMNameServiceCache&) = delete;
  CMNameServiceCache& operator=(const CMNameServiceCache&) = delete;

  static Key keyOf(const CMNameServiceRecord& record);

  // Appends the signatures of the entries under (name, qualifier, object type) whose
  // resource type `accepts` takes, in resource-type order, each becoming the newest;
  // with `firstOnly` stops after the first. Answers how many were appended.
  int search(const std::string& name, const std::string& qualifier, std::int32_t objectType,
             const std::function<bool(std::int32_t)>& accepts, bool firstOnly,
             std::vector<CMConfigItemSignature>& out);
  // True, and the entry made the newest, when the key's entry holds `signature` and its
  // time passes `recent`.
  bool isFresh(const Key& key, const std::string& signature, const std::function<bool(std::uint32_t)>& recent);
  // Caches the record (replacing the key's entry), reclaiming first when full.
  void save(const CMNameServiceRecord& record);
  void remove(const Key& key);

  int entries() const { return static_cast<int>(entries_.size()); }
  bool contains(const Key& key) const { return entries_.count(key) != 0; }

 private:
  struct Entry {
    std::string signature;
    std::uint32_t time = 0;
    std::list<Key>::iterator recency;  // its place in recency_
  };
  void touch(Entry& entry);
  // Drops the oldest entries × reclaim percentage / 100 entries.
  void reclaim();

  int size_;
  int reclaimPercent_;
  std::map<Key, Entry> entries_;
  std::list<Key> recency_;  // oldest first
};
