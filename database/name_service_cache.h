#pragma once
// CMNameServiceCache: the name service's bounded cache of recently used file records,
// ordered by name, qualifier, object type and resource type, each entry stamped with its
// last use. When it is full, the least recently used share (the reclaim percentage) goes
// at once; when that share rounds down to nothing, new records are simply not cached. A
// size of 0 or less caches nothing. Owned by the name service; its own shared lock lets
// any thread search (a cache hit is answered on the caller's thread) while only the
// service thread changes it. A hit records its use in the entry's atomic stamp, so
// searches share the lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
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
  // with `firstOnly` stops after the first. Answers how many were appended. Any thread.
  int search(const std::string& name, const std::string& qualifier, std::int32_t objectType,
             const std::function<bool(std::int32_t)>& accepts, bool firstOnly,
             std::vector<CMConfigItemSignature>& out) const;
  class Place;
  // True, and the entry made the newest, when the key's entry holds `signature` and its
  // time passes `recent`. With `place`, notes where the key's entry is or would go.
  bool isFresh(const Key& key, std::string_view signature, const std::function<bool(std::uint32_t)>& recent,
               Place* place = nullptr) const;
  // Caches the record (replacing the key's entry), reclaiming first when full.
  void save(const CMNameServiceRecord& record);
  // The same for a record whose key and signature the caller has at hand (the signature
  // as the record reads back: without trailing blanks). A place noted for the key is used
  // instead of a second search while the cache has taken no other entry or lost none.
  void save(Key key, std::string_view signature, std::uint32_t time, const Place* place = nullptr);
  void remove(const Key& key);

  int entries() const;
  bool contains(const Key& key) const;

 private:
  struct Entry {
    Entry(std::string s, std::uint32_t t, std::uint64_t use) : signature(std::move(s)), time(t), lastUse(use) {}
    std::string signature;
    std::uint32_t time = 0;
    // Larger is more recent; written by readers under the shared lock.
    mutable std::atomic<std::uint64_t> lastUse;
  };
  void touch(const Entry& entry) const;
  // Drops the oldest entries × reclaim percentage / 100 entries; under the exclusive lock.
  void reclaim();

  int size_;
  int reclaimPercent_;
  mutable std::shared_mutex mutex_;
  std::map<Key, Entry> entries_;
  // Counts the entries taken and lost (under the exclusive lock): a place noted at
  // another count may name an entry gone or a position no longer the key's.
  std::uint64_t layout_ = 1;
  mutable std::atomic<std::uint64_t> uses_{0};

 public:
  class Place {
    friend class CMNameServiceCache;
    std::map<Key, Entry>::iterator at_;
    std::uint64_t layout_ = 0;  // 0: nothing noted
  };
};
