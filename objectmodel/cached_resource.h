#pragma once
// CMCachedResource: the key under which defined and actual resources are compared: a
// resource name (at most 99 characters), its resource type and the types whose
// resources may carry the same name (at most 50), optionally wrapping the item it
// stands for. An entry never owns its item.
//
// Equality (isEqual) is asymmetric on purpose: names must match byte for byte; then the
// types must be equal, or one of this entry's name-sharing types must be the other's
// own type or one of the other's name-sharing types (this entry's own type is never
// looked up in the other's list). When both entries hold items, the answer is this
// item's isDuplicateObject for the other item. A look-up in CMCachedResourceSet asks
// the key's isEqual with the stored entry, so the key's name-sharing types decide.
// operator== is plain identity: the same item, or for pure keys the same name and type.
//
// CMCachedResourceSet: a hash set of entries by name. It owns its entries (not the items
// inside them). The hash spreads names that share their first and last characters (queue
// names of one system usually do); it lives in memory only. Buckets start at the count
// given and double whenever the entries outnumber them, keeping chains short; the chains
// run through the entries themselves, so an insert allocates nothing but a growth.
//
// No lock: an entry is a value; a set is guarded by whoever holds it (the managed
// system's resource name table by its holders and item lock; a fetch result by its caller).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/collectable.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/resource_type.h"

class CMConfigItem;

class CMCachedResource : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32747;
  static constexpr int kNameSize = 100;         // 99 characters and the terminator
  static constexpr int kMaxNameSharingTypes = 50;

  // No item, empty name, type 0, no name-sharing types.
  CMCachedResource();
  // A pure key: the name cut to 99 characters (null: empty), the count cut to 50 (a
  // negative count or null array: none) and that many types copied.
  CMCachedResource(const char* name, const CMResourceType& type, int count, const CMResourceType* types);
  // The entry of an item: its resource name, resource type and duplicate resource types
  // (getNumDupResourceTypes cut to 50). A null item gives an empty entry.
  explicit CMCachedResource(CMConfigItem* item);
  CMCachedResource(const CMCachedResource& other);
  CMCachedResource& operator=(const CMCachedResource& other);
  ~CMCachedResource() override = default;

  CMConfigItem* getResource() const { return resource_; }
  // The item's handle; the null handle for a pure key.
  CMConfigHandle getHandle() const;
  const char* getName() const { return name_; }
  int getNameLength() const { return nameLength_; }
  std::string_view name() const { return std::string_view(name_, static_cast<std::size_t>(nameLength_)); }
  const CMResourceType& getResourceType() const { return resourceType_; }
  int getNameSharingTypeCount() const { return sharingCount_; }
  const CMResourceType* getNameSharingTypes() const { return sharingTypes_; }

  // The set's hash of the name; equal names hash alike.
  static std::uint32_t hashName(std::string_view name);
  ClassID isA() const override { return kClassId; }
  unsigned hash() const override { return hash_; }
  bool isEqual(const CMCollectable* other) const override;
  bool operator==(const CMCachedResource& other) const;

 private:
  friend class CMCachedResourceSet;
  void setName(std::string_view name);
  void setSharingTypes(int count, const CMResourceType* types);

  // The next entry of its bucket while a set holds it; copies never take it over.
  CMCachedResource* next_ = nullptr;
  CMConfigItem* resource_ = nullptr;
  char name_[kNameSize] = {};
  int nameLength_ = 0;
  CMResourceType resourceType_;
  int sharingCount_ = 0;
  CMResourceType sharingTypes_[kMaxNameSharingTypes];
  std::uint32_t hash_ = 0;
};

class CMCachedResourceSet {
 public:
  // The bucket count the managed system's resource name table starts with.
  static constexpr std::size_t kDefaultBuckets = 1009;

  explicit CMCachedResourceSet(std::size_t buckets = kDefaultBuckets);
  CMCachedResourceSet(const CMCachedResourceSet&) = delete;
  CMCachedResourceSet& operator=(const CMCachedResourceSet&) = delete;
  // Deletes the entries still held, never their items.
  ~CMCachedResourceSet();

  // Takes the entry (null is ignored). Entries equal to one already held are kept as well.
  void insert(CMCachedResource* entry);
  void insert(std::unique_ptr<CMCachedResource> entry) { insert(entry.release()); }
  // The first entry that `key` is equal to (key.isEqual(entry)); null when none. The
  // entry stays in the set.
  CMCachedResource* find(const CMCachedResource& key) const;
  // The first entry of that name, whatever its types and item.
  CMCachedResource* findByName(std::string_view name) const;
  // Every entry that `key` is equal to, in no particular order.
  std::vector<CMCachedResource*> findAll(const CMCachedResource& key) const;
  // Takes that very entry out; the caller owns it again. Null when it is not held.
  std::unique_ptr<CMCachedResource> remove(const CMCachedResource* entry);
  // Calls `visit` for every entry, in no particular order; the set must not change meanwhile.
  void forEach(const std::function<void(CMCachedResource&)>& visit) const;
  // Takes every entry out; the caller owns them.
  std::vector<std::unique_ptr<CMCachedResource>> takeAll();
  // Deletes every entry and the item each holds (for sets of fetched actual items).
  void clearAndDestroyItems();
  // Sets the bucket count (at least 1) and places the entries anew.
  void resize(std::size_t buckets);

  std::size_t entries() const { return entries_; }
  bool isEmpty() const { return entries_ == 0; }
  std::size_t buckets() const { return buckets_.size(); }

 private:
  // Each bucket is the chain of its entries through their next_ links.
  std::vector<CMCachedResource*> buckets_;
  std::size_t entries_ = 0;
};
