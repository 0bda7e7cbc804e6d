// The default-object cache of CMVZResource: an object's defaults are the resolved
// attributes of its queue manager's default object of the same type, loaded once per
// hold and shared by every reader while a holder keeps them.

#include <bit>
#include <memory>
#include <mutex>
#include <string_view>

#include "foundation/trace_line.h"
#include "host/trace.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/resolved_cache.h"
#include "vzapp/objects/queue_manager.h"
#include "vzapp/objects/vz_resource.h"

namespace vz_resource_defaults {

constinit const zebhost::TraceUnit kTrace("VORCRES");

constexpr short kLevelAttribute = 2814;                // VZCAPLVL
constexpr short kClusterDispositionAttribute = 3568;  // CLUSDISP
constexpr short kQSGDispositionAttribute = 3570;      // QSGDISP

}  // namespace vz_resource_defaults

CMVZDefaultSet::CMVZDefaultSet(std::unique_ptr<CMAttributeSet> attributes) : attributes_(std::move(attributes)) {
  std::size_t size = 4;
  while (size < attributes_->entries() * 2) size *= 2;
  slots_.resize(size);
  shift_ = 32 - std::countr_zero(size);
  CMAttributeSetIterator walk(*attributes_, kLockShared);
  while (const CMAttribute* attribute = walk.getNext()) {
    const std::int32_t key = attribute->getFullAttrKey().getFullAttrKey();
    std::uint32_t at = slotOf(key);
    // The set's first attribute of a key is the one its own find answers.
    while (slots_[at].key != 0 && slots_[at].key != key) at = (at + 1) & (size - 1);
    if (slots_[at].key == 0) slots_[at] = {key, attribute};
  }
}

const CMAttribute* CMVZDefaultSet::find(const CMAttributeKey& key) const {
  const std::int32_t wanted = key.getFullAttrKey();
  const std::uint32_t mask = static_cast<std::uint32_t>(slots_.size()) - 1;
  for (std::uint32_t at = slotOf(wanted);; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.key == wanted) return slot.attribute;
    if (slot.key == 0) return nullptr;
  }
}

int CMVZResource::buildDefaultAttributes(int load) { return holdDefaults(load != 0) != nullptr ? 1 : 0; }

void CMVZResource::deleteDefaultAttributes() { releaseDefaults(); }

namespace vz_resource_defaults {

// The epochs of every object's cache, process-wide, so that no two loads share one.
std::atomic<std::uint64_t> nextEpoch{1};

// The cache this thread loaded last. A scan asks for every key of its object one by one:
// while the object's epoch shows the cache neither freed nor loaded again since, each
// read takes the set from here, with no shared write, instead of joining and leaving
// the cache once per key. The pointers are plain thread-locals, read without a guard;
// `lastHoldKeep` keeps the set alive whatever other threads do.
thread_local const CMVZResource* lastHoldItem = nullptr;
thread_local std::uint64_t lastHoldEpoch = 0;
thread_local const CMVZDefaultSet* lastHoldSet = nullptr;
thread_local std::shared_ptr<const CMVZDefaultSet> lastHoldKeep;

// Raises a count that is above 0; false when it is 0.
bool join(std::atomic<int>& count) {
  int seen = count.load(std::memory_order_acquire);
  while (seen > 0) {
    if (count.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

}  // namespace vz_resource_defaults

const CMVZDefaultSet* CMVZResource::holdDefaults(bool load) const {
  // The set stays while this holder counts, whoever else lets go.
  if (vz_resource_defaults::join(defaultUseCount_)) return heldDefaults_.load(std::memory_order_acquire);
  if (!load) return nullptr;
  // The lookup reads the queue manager's children under its lock. Taken before the mutex,
  // so that no thread waits for that lock while it holds the mutex: a thread holding the
  // lock exclusively and then loading these defaults would otherwise wait for it forever.
  CMItemHold itemHold(*this, kLockShared);
  std::lock_guard lock(defaultMutex_);
  if (vz_resource_defaults::join(defaultUseCount_)) return heldDefaults_.load(std::memory_order_acquire);
  const char* name = getDefaultObjectName();
  if (name == nullptr) return nullptr;
  // Nothing that could change the answer has changed since the last lookup: its set is
  // still the default object's current one.
  const std::uint64_t generation = CMResolvedCache::generation();
  std::shared_ptr<const CMVZDefaultSet> kept = lastGeneration_ == generation ? lastDefaults_.lock() : nullptr;
  if (kept != nullptr) {
    defaultAttributes_ = std::move(kept);
  } else {
    CMManagedSystemItem* system = getManagedSystem();
    if (system == nullptr) return nullptr;
    // Under the mutex: first readers at once wait for this one lookup.
    const CMResourceType type = getResourceType();
    const CMConfigItem* defaultObject =
        system->findResource(name, CMObjectType(CMObjectType::kResource), &type, 1, kLockShared, kLockWait);
    if (defaultObject == nullptr) return nullptr;
    if (const auto* resource = dynamic_cast<const CMVZResource*>(defaultObject)) {
      defaultAttributes_ = resource->resolvedSnapshot();
    } else {
      auto copy = std::make_unique<CMAttributeSet>();
      defaultObject->getResolvedAttributes(*copy, nullptr, CMAttributeKey(0));
      defaultAttributes_ = std::make_shared<const CMVZDefaultSet>(std::move(copy));
    }
    lastDefaults_ = defaultAttributes_;
    lastGeneration_ = generation;
  }
  heldDefaults_.store(defaultAttributes_.get(), std::memory_order_release);
  const std::uint64_t epoch = vz_resource_defaults::nextEpoch.fetch_add(1, std::memory_order_relaxed);
  defaultEpoch_.store(epoch, std::memory_order_release);
  vz_resource_defaults::lastHoldKeep = defaultAttributes_;
  vz_resource_defaults::lastHoldSet = defaultAttributes_.get();
  vz_resource_defaults::lastHoldItem = this;
  vz_resource_defaults::lastHoldEpoch = epoch;
  defaultUseCount_.store(1, std::memory_order_release);
  // One line per load: a scan that loads more than once shows here.
  if (vz_resource_defaults::kTrace.on(zebhost::kTraceDetail)) {
    CMTraceLine(vz_resource_defaults::kTrace.name(),
                std::string("Default object ") + name + " loaded for " + getResourceNameText(200));
  }
  return defaultAttributes_.get();
}

void CMVZResource::releaseDefaults() const {
  int seen = defaultUseCount_.load(std::memory_order_acquire);
  while (seen > 1) {
    if (defaultUseCount_.compare_exchange_weak(seen, seen - 1, std::memory_order_acq_rel)) return;
  }
  // A release without a hold would free another holder's set under it.
  if (seen == 0) return;
  // Perhaps the last: decided under the mutex, so that no load runs meanwhile. A reader
  // that joined in between keeps the set.
  std::lock_guard lock(defaultMutex_);
  int held = defaultUseCount_.load(std::memory_order_acquire);
  while (held > 0 && !defaultUseCount_.compare_exchange_weak(held, held - 1, std::memory_order_acq_rel)) {
  }
  if (held == 1) {
    defaultEpoch_.store(vz_resource_defaults::nextEpoch.fetch_add(1, std::memory_order_relaxed),
                        std::memory_order_release);
    heldDefaults_.store(nullptr, std::memory_order_release);
    defaultAttributes_.reset();
  }
}

std::shared_ptr<const CMVZDefaultSet> CMVZResource::resolvedSnapshot() const {
  Snapshot* state = snapshot_.load(std::memory_order_acquire);
  if (state == nullptr) {
    auto made = std::make_unique<Snapshot>();
    if (snapshot_.compare_exchange_strong(state, made.get(), std::memory_order_acq_rel)) state = made.release();
  }
  std::lock_guard lock(state->mutex);
  // Every change that can alter resolved attributes raises the generation: a copy made
  // at the current one is current. The generation is read before the copy is made.
  const std::uint64_t generation = CMResolvedCache::generation();
  if (state->attributes == nullptr || state->generation != generation) {
    auto copy = std::make_unique<CMAttributeSet>();
    getResolvedAttributes(*copy, nullptr, CMAttributeKey(0));
    state->attributes = std::make_shared<const CMVZDefaultSet>(std::move(copy));
    state->generation = generation;
  }
  return state->attributes;
}

void CMVZResource::getDefaultAttribute(CMAttribute& attribute) const {
  namespace local = vz_resource_defaults;
  const bool own =
      local::lastHoldItem == this && local::lastHoldEpoch == defaultEpoch_.load(std::memory_order_acquire);
  const CMVZDefaultSet* defaults = own ? local::lastHoldSet : holdDefaults(false);
  if (defaults == nullptr) return;
  const CMAttributeKey key = attribute.getAttrKey();
  if (const CMAttribute* found = defaults->find(key)) {
    attribute = *found;
  } else if (key.getAttrApplType() == cmvz::kApplicationId) {
    switch (key.getApplAttrKey()) {
      case local::kLevelAttribute:
        attribute.clearValues();
        attribute.setValue(static_cast<long>(getVZCapabilitiesLevel(*this)));
        break;
      case local::kClusterDispositionAttribute:
      case local::kQSGDispositionAttribute:
        attribute.clearValues();
        attribute.setValue(1L);
        break;
      default:
        break;
    }
  }
  if (!own) releaseDefaults();
}

void CMVZResource::getDefaultAttributes(CMAttributeSet& attributes) const {
  const bool held = holdDefaults(true) != nullptr;
  CMConfigResource::getDefaultAttributes(attributes);
  if (held) releaseDefaults();
}

int CMVZResource::isDefaultResource() const {
  static constexpr std::string_view kPrefix = "SYSTEM.DEF";
  return getResourceNameText(200).starts_with(kPrefix) ? 1 : 0;
}

int CMVZResource::freeAttributeStorage(const CMTime& now, int idleSeconds) {
  // The queue manager's default objects are read for every object of their type.
  if (isDefaultResource()) return 0;
  return CMConfigResource::freeAttributeStorage(now, idleSeconds);
}
