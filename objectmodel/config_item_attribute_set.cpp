#include "objectmodel/config_item_attribute_set.h"

#include <cstring>
#include <memory>

#include "host/trace.h"
#include "objectmodel/config_item.h"
#include "objectmodel/data_base_record.h"

namespace {

CMTime systemClock() { return CMTime(); }

thread_local bool tDeferParsing = false;

}  // namespace

CMConfigItemAttributeSet::DeferParsing::DeferParsing() : outer_(tDeferParsing) { tDeferParsing = true; }

CMConfigItemAttributeSet::DeferParsing::~DeferParsing() { tDeferParsing = outer_; }

std::atomic<CMConfigItemAttributeSet::Clock> CMConfigItemAttributeSet::clock_{systemClock};

CMTime CMConfigItemAttributeSet::now() { return clock_.load()(); }

CMConfigItemAttributeSet::Clock CMConfigItemAttributeSet::setClock(Clock clock) {
  return clock_.exchange(clock ? clock : systemClock);
}

CMConfigItemAttributeSet::CMConfigItemAttributeSet(CMConfigItem* owner)
    : lock_("AttributeSetLock", kLockLevel), owner_(owner), lastLoaded_(now()) {}

CMConfigItemAttributeSet::CMConfigItemAttributeSet(const char* text, CMConfigItem* owner)
    : lock_("AttributeSetLock", kLockLevel), owner_(owner), lastLoaded_(now()) {
  if (text == nullptr || *text == '\0') return;
  if (tDeferParsing) {
    keepText(text, std::strlen(text));
    state_.store(kTextKept);
  } else {
    // Nobody else can reach the set yet: no hold, no insert of this set is asked.
    parseAsPlain(text);
  }
}

CMConfigItemAttributeSet& CMConfigItemAttributeSet::operator=(const CMConfigItemAttributeSet& other) {
  operator=(static_cast<const CMAttributeSet&>(other));
  return *this;
}

CMConfigItemAttributeSet::~CMConfigItemAttributeSet() = default;

_LockResult CMConfigItemAttributeSet::takeHold(_LockRequestType request, _WaitRequestType wait, int restore,
                                               bool evenIfRefused) {
  const int got = lock_.get(request, wait);
  // One look at the state for both: a set is either unread or released, never both.
  const std::uint8_t state = state_.load();
  // Only under a granted hold: an exclusive holder may be replacing the text.
  if (got == 0 && state >= kTextKept) readKeptText();
  if (restore && (got == 0 || evenIfRefused) && state == kReleased) restoreFromDataBase();
  if (got != 0) return static_cast<_LockResult>(got);
  // A change now would later be written over the stored record as if the set were
  // complete; it waits for a reload that succeeds.
  if (request == kLockExclusive && state_.load() == kReleased && restore) return kLockNotUsable;
  return kLockGranted;
}

void CMConfigItemAttributeSet::readKeptText() {
  std::uint8_t seen = kTextKept;
  if (!state_.compare_exchange_strong(seen, kParsing)) {
    // Another holder parses; what it reads is seen once it stores kLoaded.
    while (seen == kParsing) {
      state_.wait(kParsing);
      seen = state_.load();
    }
    return;
  }
  try {
    CMAttributeSet::parseKeptText();
    if (owner_ != nullptr) owner_->takeAttributesRead();
  } catch (...) {
    state_.store(holdsKeptText() ? kTextKept : kLoaded);
    state_.notify_all();
    throw;
  }
  lastLoaded_ = now();
  state_.store(kLoaded);
  state_.notify_all();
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
  // A kept text went with the rest; a released set still waits for its record.
  if (state_.load() == kTextKept) state_.store(kLoaded);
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
  state_.store(kLoaded);
  lastLoaded_ = now();
  return *this;
}

CMAttributeSet& CMConfigItemAttributeSet::operator=(const char* text) {
  CMLockGuard hold(lock_, kLockExclusive);
  // Cleared before the parse, whose inserts would otherwise be refused or reload.
  state_.store(kLoaded);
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
  if (state_.load() != kReleased) return 1;
  // Cleared first, so that the inserts of the parse below do not start another reload.
  state_.store(kLoaded);
  if (owner_ == nullptr || !owner_->isInDatabase()) {
    lastLoaded_ = now();
    return 1;
  }
  std::unique_ptr<CMReturnedDataRecord> record(owner_->refreshFromDatabase());
  if (!record) {
    state_.store(kReleased);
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
  if (!unwritten && state_.load() == kLoaded && idle > static_cast<std::uint32_t>(idleSeconds)) {
    CMAttributeSet::clearAndDestroy();
    state_.store(kReleased);
    released = 1;
  }
  lock_.release(kLockExclusive);
  return released;
}
