// Version numbers of configuration items: the two change counters, their long form,
// and how a change travels up and down the tree.

#include "objectmodel/config_item.h"

#include "objectmodel/item_hold.h"
#include "objectmodel/resolved_cache.h"

// Keeps a structure counter, an attributes counter and a valid flag for a configuration item, and
// packs them into one long, with -1 standing for an invalid number. A reader remembers a number
// and later has it compared with the item's present counters to learn whether the item has moved
// on. Restoring or incrementing an item's number is also reported to the resolved cache, and an
// increment is announced to the parent, from where it is passed on towards the root.
CMConfigItem::VersionNumber& CMConfigItem::VersionNumber::operator=(long value) {
  if (value == -1) {
    write(valid_, 0);
    return *this;
  }
  write(structure_, static_cast<std::uint16_t>(value >> 16));
  // The low half is the attributes counter: 131077, which is 0x20005, gives structure 2 and
  // attributes 5.
  write(attributes_, static_cast<std::uint16_t>(value & 0xFFFF));
  write(valid_, 1);
  return *this;
}

CMConfigItem::VersionNumber& CMConfigItem::VersionNumber::operator=(const VersionNumber& other) {
  if (this == &other) return *this;
  write(structure_, read(other.structure_));
  write(attributes_, read(other.attributes_));
  write(valid_, read(other.valid_));
  return *this;
}

CMConfigItem::VersionNumber::operator long() const {
  if (!read(valid_)) return -1;
  // Built in an unsigned 32-bit value and widened, so full counters stay positive.
  const std::uint32_t packed = static_cast<std::uint32_t>(read(structure_)) << 16 | read(attributes_);
  return static_cast<long>(packed);
}

void CMConfigItem::VersionNumber::increment(_VersionNumberType kind) {
  // An invalid number does not count; it stays invalid until a valid number is assigned to it.
  if (!read(valid_)) return;
  // Counters wrap at 65536, as the 16-bit fields do.
  if (kind == kStructure || kind == kBoth) std::atomic_ref<std::uint16_t>(structure_).fetch_add(1, std::memory_order_acq_rel);
  if (kind == kAttributes || kind == kBoth) std::atomic_ref<std::uint16_t>(attributes_).fetch_add(1, std::memory_order_acq_rel);
}

int CMConfigItem::VersionNumber::isOK(const VersionNumber& remembered, _VersionNumberType kind) const {
  if (!read(valid_) || !read(remembered.valid_)) return 0;
  // A remembered counter is good while it is not below the present one: 3/7 remembered against 3/8
  // passes for kStructure but fails for kAttributes and kBoth.
  const bool structureOK = read(remembered.structure_) >= read(structure_);
  const bool attributesOK = read(remembered.attributes_) >= read(attributes_);
  switch (kind) {
    case kStructure:
      return structureOK;
    case kAttributes:
      return attributesOK;
    case kBoth:
      return structureOK && attributesOK;
  }
  return 0;
}

long CMConfigItem::getVersionNumber() const {
  if (childrenExpanded_ && !isPrototypeExpansionOK()) {
    // Re-expanding a stale children set raises the structure counter first.
    const_cast<CMConfigItem*>(this)->expandChildren(nullptr, nullptr);
  }
  return versionNumber_;
}

// Unlike getVersionNumber, this does not re-expand: a stale children set is enough to answer 0.
int CMConfigItem::isVersionNumberOK(const VersionNumber& remembered, VersionNumber::_VersionNumberType kind) const {
  if (childrenExpanded_ && !isPrototypeExpansionOK()) return 0;
  return versionNumber_.isOK(remembered, kind);
}

void CMConfigItem::restoreVersionNumber(long saved) {
  // The parent is not notified of a restored number, as it is of an increment.
  versionNumber_ = saved;
  CMResolvedCache::sourcesChanged();
}

void CMConfigItem::incrementVersionNumber(VersionNumber::_VersionNumberType kind) {
  versionNumber_.increment(kind);
  CMResolvedCache::sourcesChanged();
  if (parent_) parent_->notifyDescendentVersionChanged(kind);
}

// Only passes the news upwards; the counters of the ancestors stay as they are.
void CMConfigItem::notifyDescendentVersionChanged(VersionNumber::_VersionNumberType kind) {
  if (parent_) parent_->notifyDescendentVersionChanged(kind);
}

unsigned CMConfigItem::incrementParentVersionNumbers(VersionNumber::_VersionNumberType kind) {
  if (parent_) parent_->incrementVersionNumber(kind);
  return 0;
}

unsigned CMConfigItem::incrementChildVersionNumbers(VersionNumber::_VersionNumberType kind) {
  incrementVersionNumber(VersionNumber::kStructure);
  if (childrenEverExpanded_) getNumberChildren();
  // The walk holds this item's lock shared, as the children set's walk does.
  CMItemHold hold(*this, kLockShared);
  for (CMConfigItem* child : childItems()) child->incrementChildVersionNumbers(kind);
  return 0;
}

unsigned CMConfigItem::incrementAllVersionNumbers(VersionNumber::_VersionNumberType kind) {
  // The hold comes before the first increment, so a refused lock returns its code with no counter
  // moved.
  CMItemParentsHold locked(this, kLockExclusive);
  if (locked.result() != 0) return CMReturnCode(static_cast<unsigned>(locked.result()));
  unsigned rc = incrementParentVersionNumbers(kind);
  if (rc == 0) rc = incrementChildVersionNumbers(kind);
  return CMReturnCode(rc);
}
