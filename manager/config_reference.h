#pragma once
// The entries of the configuration's handle registry and of its table of
// prototype-inherited signatures. All share one class identifier and are found by
// handle (the signature entry by signature):
//   ConfigItemReference: the entry of a defined item. It outlives the item when the
//     item is contracted and keeps what re-creating it needs: the parent's handle, the
//     item's signature and its version number.
//   ConfigItemAlias: a second handle that resolves to another entry (its target); it
//     answers everything about the item from the target.
//   ConfigItemSignatureReference: the handle given to a prototype-inherited signature.
//   AliasSet: the aliases of one entry; it does not own them (the registry does).
// An entry's aliases know their target and the target knows its aliases: deleting an
// alias takes it out of its target's list, deleting a target leaves its aliases without
// one. The registry that owns the entries guards them with its lock.

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/collectable.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/config_item_signature.h"

class CMConfigItem;
class CMDirectoryPort;
class ConfigItemAlias;

class AliasSet : public CMMemoryManager {
 public:
  void insert(ConfigItemAlias* alias) { aliases_.push_back(alias); }
  void remove(ConfigItemAlias* alias);
  bool isEmpty() const { return aliases_.empty(); }
  ConfigItemAlias* first() const { return aliases_.empty() ? nullptr : aliases_.front(); }
  const std::vector<ConfigItemAlias*>& members() const { return aliases_; }

 private:
  std::vector<ConfigItemAlias*> aliases_;
};

class ConfigReference : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 0x7FFC;
  enum Kind { kNone = 0, kItemReference = 1, kAlias = 2, kSignatureReference = 3 };

  explicit ConfigReference(const CMConfigHandle& handle) { std::memcpy(handle_, handle.getChar(), sizeof handle_); }
  explicit ConfigReference(const CMConfigItem& item);
  // A copy has the handle but none of the aliases, which name their one target.
  ConfigReference(const ConfigReference& other) : CMCollectable(other) {
    std::memcpy(handle_, other.handle_, sizeof handle_);
  }
  ConfigReference& operator=(const ConfigReference&) = delete;
  ~ConfigReference() override;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  unsigned hash() const override { return getHandle().hash(); }
  // Another entry of the family with the same 8 handle bytes.
  bool isEqual(const CMCollectable* other) const override;

  CMConfigHandle getHandle() const { return CMConfigHandle(handle_); }

  // 1 when the entry turned from live to contracted.
  virtual int setContracted() { return 0; }
  // 1 when the contracted entry took up the re-created item.
  virtual int setDecontracted(CMConfigItem* item) { return 0; }
  virtual int getReferenceKind() const { return kNone; }
  virtual CMConfigItem* getItem() const { return nullptr; }
  virtual long getSavedVersionNumber() const { return -1; }
  virtual int isContracted() const { return 0; }
  virtual int matchesSignature(const CMConfigItemSignature& signature) const { return 0; }
  // Re-creates a contracted item through its parent, found (and loaded) in `directory`;
  // 1 when the entry is live afterwards.
  virtual int deContract(CMDirectoryPort& directory) { return 0; }
  // What re-creates a contracted item: its parent's handle and its signature. Copied, so
  // that the re-creation can run without the registry lock; empty while the item is in
  // memory and for entries that stand for no item.
  struct Recreation {
    CMConfigHandle parentHandle;
    CMConfigItemSignature signature;
  };
  virtual std::optional<Recreation> recreation() const { return std::nullopt; }
  // Re-creates the item through its parent, found (and loaded) in `directory`.
  static void recreate(CMDirectoryPort& directory, const Recreation& recreation);
  virtual const CMConfigItemSignature* getSignature() const { return nullptr; }

  ConfigItemAlias* getFirstAlias() const { return aliases_ ? aliases_->first() : nullptr; }
  const AliasSet* getAliases() const { return aliases_; }
  void defineAlias(ConfigItemAlias* alias);
  void removeAlias(ConfigItemAlias* alias);

 private:
  AliasSet* aliases_ = nullptr;
  // The handle's bytes alone: a loaded configuration holds an entry for every item, and
  // a handle object would add its own table pointer to each.
  char handle_[CMConfigHandle::kSize];
};

class ConfigItemReference : public ConfigReference {
 public:
  // A live entry of the item. What re-creating the item needs (the parent's handle, the
  // signature, the version) is taken when the item is contracted, as it may change
  // until then; a live entry keeps only the item, so registering formats nothing and
  // the entry stays small.
  explicit ConfigItemReference(CMConfigItem& item);

  int setContracted() override;
  int setDecontracted(CMConfigItem* item) override;
  int getReferenceKind() const override { return kItemReference; }
  CMConfigItem* getItem() const override { return item_; }
  long getSavedVersionNumber() const override { return saved_ ? saved_->version : -1; }
  int isContracted() const override { return item_ == nullptr ? 1 : 0; }
  int deContract(CMDirectoryPort& directory) override;
  std::optional<Recreation> recreation() const override;
  // The signature the entry re-creates its item by; null until the item is contracted.
  const CMConfigItemSignature* getSignature() const override { return saved_ ? &saved_->signature : nullptr; }
  // The parent's handle: the live item's parent's, else the one saved at contraction.
  CMConfigHandle getParentHandle() const;

 private:
  struct Saved {
    long version;
    CMConfigHandle parentHandle;
    CMConfigItemSignature signature;
  };

  // Null exactly while the entry is contracted: the entry is made for a live item and
  // loses it only by setContracted.
  CMConfigItem* item_;
  std::unique_ptr<Saved> saved_;
};

// Made for a registered item only when it is asked for (handle_registry.h): kept to the
// allocator's 48-byte blocks (40 bytes requested), the next size up would take 64.
static_assert(sizeof(ConfigItemReference) <= 40);

class ConfigItemAlias : public ConfigReference {
 public:
  // Registers itself in the target's alias list.
  ConfigItemAlias(const CMConfigHandle& alias, ConfigReference* target);
  ConfigItemAlias(const ConfigItemAlias& other);
  ~ConfigItemAlias() override;

  ConfigReference* getTarget() const { return target_; }

  int setContracted() override { return target_ ? target_->setContracted() : 0; }
  int setDecontracted(CMConfigItem* item) override { return target_ ? target_->setDecontracted(item) : 0; }
  int getReferenceKind() const override { return kAlias; }
  CMConfigItem* getItem() const override { return target_ ? target_->getItem() : nullptr; }
  long getSavedVersionNumber() const override { return target_ ? target_->getSavedVersionNumber() : -1; }
  int isContracted() const override { return target_ ? target_->isContracted() : 0; }
  int deContract(CMDirectoryPort& directory) override { return target_ ? target_->deContract(directory) : 0; }
  std::optional<Recreation> recreation() const override {
    return target_ ? target_->recreation() : std::nullopt;
  }
  const CMConfigItemSignature* getSignature() const override { return target_ ? target_->getSignature() : nullptr; }

 private:
  friend class ConfigReference;  // a target that goes leaves its aliases without one
  ConfigReference* target_;
};

class ConfigItemSignatureReference : public ConfigReference {
 public:
  ConfigItemSignatureReference(const CMConfigItemSignature& signature, const CMConfigHandle& handle)
      : ConfigReference(handle), signature_(signature) {}
  ConfigItemSignatureReference(const ConfigItemSignatureReference& other) = default;

  // By signature: the signature table is found by signature.
  unsigned hash() const override { return signature_.hash(); }
  bool isEqual(const CMCollectable* other) const override;
  int matchesSignature(const CMConfigItemSignature& signature) const override { return signature_ == signature; }
  int getReferenceKind() const override { return kSignatureReference; }
  const CMConfigItemSignature* getSignature() const override { return &signature_; }

 private:
  CMConfigItemSignature signature_;
};
