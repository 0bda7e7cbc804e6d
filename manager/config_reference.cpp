/*
 * Moves a registry entry between live, holding its item, and contracted, holding only what brings
 * the item back, and keeps the links between entries and their aliases consistent from both ends.
 * Re-creation is indirect: the entry asks the parent to expand one child, and registering that
 * child hands the new item back through setDecontracted.
 */
#include "manager/config_reference.h"

#include <algorithm>

#include "objectmodel/config_item.h"
#include "objectmodel/directory_port.h"

void AliasSet::remove(ConfigItemAlias* alias) {
  auto it = std::find(aliases_.begin(), aliases_.end(), alias);
  if (it != aliases_.end()) aliases_.erase(it);
}

ConfigReference::ConfigReference(const CMConfigItem& item) : ConfigReference(item.getHandle()) {}

ConfigReference::~ConfigReference() {
  // An entry without aliases has no set at all, so null here means there is nothing to detach.
  if (aliases_ == nullptr) return;
  // The aliases stay in the registry; they must not reach back into a gone entry.
  for (ConfigItemAlias* alias : aliases_->members()) alias->target_ = nullptr;
  delete aliases_;
}

bool ConfigReference::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId &&
         std::memcmp(static_cast<const ConfigReference*>(other)->handle_, handle_, sizeof handle_) == 0;
}

void ConfigReference::defineAlias(ConfigItemAlias* alias) {
  if (aliases_ == nullptr) aliases_ = new AliasSet;
  aliases_->insert(alias);
}

void ConfigReference::removeAlias(ConfigItemAlias* alias) {
  if (aliases_ == nullptr) return;
  aliases_->remove(alias);
  // The emptied set is freed, so getAliases and getFirstAlias answer null again, as before the
  // first alias.
  if (aliases_->isEmpty()) {
    delete aliases_;
    aliases_ = nullptr;
  }
}

ConfigItemReference::ConfigItemReference(CMConfigItem& item) : ConfigReference(item), item_(&item) {}

CMConfigHandle ConfigItemReference::getParentHandle() const {
  if (item_ != nullptr) {
    const CMConfigItem* parent = item_->getParent();
    return parent != nullptr ? parent->getHandle() : CMConfigHandle();
  }
  return saved_ ? saved_->parentHandle : CMConfigHandle();
}

int ConfigItemReference::setContracted() {
  // A second contraction returns 0 and leaves the values saved by the first untouched.
  if (item_ == nullptr) return 0;
  const CMConfigItem* parent = item_->getParent();
  // Everything is read from the item before the pointer is dropped; a root item saves the null
  // parent handle, which recreate later turns away.
  saved_ = std::make_unique<Saved>(Saved{item_->getVersionNumber(),
                                         parent != nullptr ? parent->getHandle() : CMConfigHandle(),
                                         CMConfigItemSignature(*item_)});
  item_ = nullptr;
  return 1;
}

int ConfigItemReference::setDecontracted(CMConfigItem* item) {
  if (item_ != nullptr || item == nullptr) return 0;
  item_ = item;
  // saved_ exists here, since only setContracted clears item_. It is kept afterwards, so the saved
  // version and signature still answer for a live entry.
  item->restoreVersionNumber(saved_->version);
  return 1;
}

void ConfigReference::recreate(CMDirectoryPort& directory, const Recreation& recreation) {
  if (recreation.parentHandle.isNull()) return;
  CMConfigItem* parent = directory.find(recreation.parentHandle);
  // Expanding the one child the signature names registers it again, which makes its
  // entry live (setDecontracted).
  if (parent != nullptr) parent->expandChildren(nullptr, &recreation.signature);
}

int ConfigItemReference::deContract(CMDirectoryPort& directory) {
  if (item_ != nullptr) return 1;
  recreate(directory, *recreation());
  // item_ is read again because the expansion may have set it; a missing parent or child leaves it
  // null and gives 0.
  return item_ != nullptr ? 1 : 0;
}

std::optional<ConfigReference::Recreation> ConfigItemReference::recreation() const {
  if (item_ != nullptr || !saved_) return std::nullopt;
  return Recreation{saved_->parentHandle, saved_->signature};
}

ConfigItemAlias::ConfigItemAlias(const CMConfigHandle& alias, ConfigReference* target)
    : ConfigReference(alias), target_(target) {
  if (target_ != nullptr) target_->defineAlias(this);
}

ConfigItemAlias::ConfigItemAlias(const ConfigItemAlias& other) : ConfigReference(other), target_(other.target_) {
  // The copy registers itself too, otherwise the target's destructor would leave its pointer
  // dangling.
  if (target_ != nullptr) target_->defineAlias(this);
}

ConfigItemAlias::~ConfigItemAlias() {
  if (target_ != nullptr) target_->removeAlias(this);
}

bool ConfigItemSignatureReference::isEqual(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return false;
  const auto* entry = static_cast<const ConfigReference*>(other);
  // The kind is checked because the class identifier is common to the whole family.
  return entry->getReferenceKind() == kSignatureReference && entry->matchesSignature(signature_);
}
