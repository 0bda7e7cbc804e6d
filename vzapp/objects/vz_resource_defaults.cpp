// The default-object cache of CMVZResource: an object's defaults are the resolved
// attributes of its queue manager's default object of the same type, loaded once per
// hold and shared by every reader while a holder keeps them.

#include <memory>
#include <mutex>
#include <string_view>

#include "foundation/trace_line.h"
#include "host/trace.h"
#include "vzapp/objects/queue_manager.h"
#include "vzapp/objects/vz_resource.h"

namespace vz_resource_defaults {

constinit const zebhost::TraceUnit kTrace("VORCRES");

constexpr short kLevelAttribute = 2814;                // VZCAPLVL
constexpr short kClusterDispositionAttribute = 3568;  // CLUSDISP
constexpr short kQSGDispositionAttribute = 3570;      // QSGDISP

}  // namespace vz_resource_defaults

int CMVZResource::buildDefaultAttributes(int load) { return holdDefaults(load != 0); }

void CMVZResource::deleteDefaultAttributes() { releaseDefaults(); }

int CMVZResource::holdDefaults(bool load) const {
  std::lock_guard lock(defaultMutex_);
  if (defaultUseCount_ > 0) {
    ++defaultUseCount_;
    return 1;
  }
  if (!load) return 0;
  const char* name = getDefaultObjectName();
  if (name == nullptr) return 0;
  CMManagedSystemItem* system = getManagedSystem();
  if (system == nullptr) return 0;
  // Under the mutex: first readers at once wait for this one lookup.
  const CMResourceType type = getResourceType();
  const CMConfigItem* defaultObject =
      system->findResource(name, CMObjectType(CMObjectType::kResource), &type, 1, kLockShared, kLockWait);
  if (defaultObject == nullptr) return 0;
  auto copy = std::make_unique<CMAttributeSet>();
  defaultObject->getResolvedAttributes(*copy, nullptr, CMAttributeKey(0));
  defaultAttributes_ = std::move(copy);
  defaultUseCount_ = 1;
  // One line per load: a scan that loads more than once shows here.
  if (vz_resource_defaults::kTrace.on(zebhost::kTraceDetail)) {
    CMTraceLine(vz_resource_defaults::kTrace.name(),
                std::string("Default object ") + name + " loaded for " + getResourceNameText(200));
  }
  return 1;
}

void CMVZResource::releaseDefaults() const {
  std::lock_guard lock(defaultMutex_);
  // A release without a hold would free another holder's set under it.
  if (defaultUseCount_ == 0) return;
  if (--defaultUseCount_ == 0) defaultAttributes_.reset();
}

void CMVZResource::getDefaultAttribute(CMAttribute& attribute) const {
  namespace local = vz_resource_defaults;
  if (!holdDefaults(false)) return;
  // The hold keeps the set alive; it is read only, so it is read outside the mutex.
  const CMAttributeKey key = attribute.getAttrKey();
  if (const CMAttribute* found = defaultAttributes_->findAttrKey(key)) {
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
  releaseDefaults();
}

void CMVZResource::getDefaultAttributes(CMAttributeSet& attributes) const {
  const bool held = holdDefaults(true) != 0;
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
