#include "objectmodel/config_item_attribute_set.h"

#include <memory>

#include "host/trace.h"
#include "objectmodel/config_item.h"
#include "objectmodel/data_base_record.h"

namespace {

CMTime systemClock() { return CMTime(); }

}  // namespace

std::atomic<CMConfigItemAttributeSet::Clock> CMConfigItemAttributeSet::clock_{systemClock};

CMTime CMConfigItemAttributeSet::now() { return clock_.load()(); }

CMConfigItemAttributeSet::Clock CMConfigItemAttributeSet::setClock(Clock clock) {
  return clock_.exchange(clock ? clock : systemClock);
}

CMConfigItemAttributeSet::CMConfigItemAttributeSet(CMConfigItem* owner)
    : lock_("AttributeSetLock", nullptr, kLockLevel), owner_(owner), lastLoaded_(now()) {}

CMConfigItemAttributeSet::CMConfigItemAttributeSet(const char* text, CMConfigItem* owner)
    : CMAttributeSet(text, 1), lock_("AttributeSetLock", nullptr, kLockLevel), owner_(owner), lastLoaded_(now()) {}

CMConfigItemAttributeSet& CMConfigItemAttributeSet::operator=(const CMConfigItemAttributeSet& other) {
  operator=(static_cast<const CMAttributeSet&>(other));
  return *this;
}

CMConfigItemAttributeSet::~CMConfigItemAttributeSet() = default;

_LockResult CMConfigItemAttributeSet::takeHold(_LockRequestType request, _WaitRequestType wait, int restore,
                                               bool evenIfRefused) {
  const int got = lock_.get(request, wait);
  if (restore && (got == 0 || evenIfRefused) && restoreRequired_.load()) restoreFromDataBase();
  if (got != 0) return static_cast<_LockResult>(got);
  // A change now would later be written over the stored record as if the set were
  // complete; it waits for a reload that succeeds.
  if (request == kLockExclusive && restoreRequired_.load() && restore) return kLockNotUsable;
  return kLockGranted;
}

_LockResult CMConfigItemAttributeSet::okToUse(_LockRequestType request, _WaitRequestType wait) {
  return takeHold(request, wait, 1, false);
}

_LockResult CMConfigItemAttributeSet::okToUse(_LockRequestType request, _WaitRequestType wait, int restore) {
  return takeHold(request, wait, restore, true);
}

_LockResult CMConfigItemAttributeSet::okToUse(_LockRequestType request, _WaitRequestType wait) const {
  return const_cast<CMConfigItemAttributeSet*>(this)->okToUse(request, wait);
}

void CMConfigItemAttributeSet::doneWith(_LockRequestType request) { lock_.release(request); }

void CMConfigItemAttributeSet::doneWith(_LockRequestType request) const {
  const_cast<CMConfigItemAttributeSet*>(this)->doneWith(request);
}

void CMConfigItemAttributeSet::clearAndDestroy() {
  CMLockGuard hold(lock_, kLockExclusive);
  CMAttributeSet::clearAndDestroy();
}

CMAttribute* CMConfigItemAttributeSet::insert(CMAttribute* attribute) {
  CMAttributeSetHold hold(*this, kLockExclusive);
  if (hold.result() != kLockGranted) return nullptr;
  return CMAttributeSet::insert(attribute);
}

CMAttribute* CMConfigItemAttributeSet::findAttrKey(short number, short applType) {
  CMAttributeSetHold hold(*this, kLockShared);
  return CMAttributeSet::findAttrKey(number, applType);
}

const CMAttribute* CMConfigItemAttributeSet::findAttrKey(short number, short applType) const {
  CMAttributeSetHold hold(*this, kLockShared);
  return CMAttributeSet::findAttrKey(number, applType);
}

CMAttribute* CMConfigItemAttributeSet::findAttrKey(const CMAttributeKey& key) {
  CMAttributeSetHold hold(*this, kLockShared);
  return CMAttributeSet::findAttrKey(key);
}

const CMAttribute* CMConfigItemAttributeSet::findAttrKey(const CMAttributeKey& key) const {
  CMAttributeSetHold hold(*this, kLockShared);
  return CMAttributeSet::findAttrKey(key);
}

int CMConfigItemAttributeSet::getCharAttributeSize() const {
  CMAttributeSetHold hold(*this, kLockShared);
  return CMAttributeSet::getCharAttributeSize();
}

void CMConfigItemAttributeSet::getCharAttribute(char* buf, int len) const {
  CMAttributeSetHold hold(*this, kLockShared);
  CMAttributeSet::getCharAttribute(buf, len);
}

int CMConfigItemAttributeSet::insertIfUnique(CMAttribute* attribute) {
  CMAttributeSetHold hold(*this, kLockExclusive);
  if (hold.result() != kLockGranted) return 0;
  return CMAttributeSet::insertIfUnique(attribute);
}

CMAttributeSet& CMConfigItemAttributeSet::operator=(const CMAttributeSet& other) {
  if (&other == this) return *this;
  // Taken without a reload: the copy replaces whatever the set holds.
  CMLockGuard hold(lock_, kLockExclusive);
  CMAttributeSetHold otherHold(other, kLockShared);
  CMAttributeSet::operator=(other);
  restoreRequired_.store(0);
  lastLoaded_ = now();
  return *this;
}

CMAttributeSet& CMConfigItemAttributeSet::operator=(const char* text) {
  CMLockGuard hold(lock_, kLockExclusive);
  // Cleared before the parse, whose inserts would otherwise be refused or reload.
  restoreRequired_.store(0);
  CMAttributeSet::operator=(text);
  lastLoaded_ = now();
  return *this;
}

void CMConfigItemAttributeSet::copyInto(const CMAttributeSet& other) {
  CMAttributeSetHold hold(*this, kLockExclusive);
  if (hold.result() != kLockGranted) return;
  CMAttributeSetHold otherHold(other, kLockShared);
  CMAttributeSet::copyInto(other);
}

int CMConfigItemAttributeSet::restoreFromDataBase() {
  // The set's own lock; the reload takes it once more on top.
  CMLockGuard hold(lock_, kLockExclusive);
  if (!restoreRequired_.load()) return 1;
  // Cleared first, so that the inserts of the parse below do not start another reload.
  restoreRequired_.store(0);
  if (owner_ == nullptr || !owner_->isInDatabase()) {
    lastLoaded_ = now();
    return 1;
  }
  std::unique_ptr<CMReturnedDataRecord> record(owner_->refreshFromDatabase());
  if (!record) {
    restoreRequired_.store(1);
    char handle[CMConfigHandle::kExternCharSize];
    zebhost::tracePrintf("ZEBCCMAS", "Attributes of item %s could not be read back from the database",
                         owner_->getHandle().getExternChar(handle, sizeof handle));
    return 0;
  }
  CMAttributeSet::operator=(record->getData().getAttributeString() ? record->getData().getAttributeString() : "");
  lastLoaded_ = now();
  return 1;
}

int CMConfigItemAttributeSet::freeStorage(const CMTime& now, int idleSeconds) {
  if (lock_.get(kLockExclusive, kLockNoWait) != 0) return 0;
  int released = 0;
  const bool unwritten = owner_ != nullptr && owner_->isAttributesChanged();
  const auto idle = static_cast<std::uint32_t>(now - lastLoaded_);
  if (!unwritten && !restoreRequired_.load() && idle > static_cast<std::uint32_t>(idleSeconds)) {
    CMAttributeSet::clearAndDestroy();
    restoreRequired_.store(1);
    released = 1;
  }
  lock_.release(kLockExclusive);
  return released;
}
