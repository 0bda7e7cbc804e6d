// Attribute resolution: what every reader of an item sees. The item's own defined
// attributes with their "&" references substituted, completed by its prototype chain
// (substituted with this item's symbols), kept in a per-item cache that is rebuilt when
// a prototype of the chain or the global variables it used have moved on. Reads that
// find the cache current take no lock (objectmodel/resolved_cache.h).

#include "objectmodel/config_item.h"
#include "objectmodel/framework_attributes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "objectmodel/application_port.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/global_symbol_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/resolved_cache.h"
#include "objectmodel/runtime_state_port.h"
#include "objectmodel/session_port.h"

namespace {
constexpr int kPrototypeNameSize = 100;
constexpr std::size_t kUserIdLength = 63;

// Framework attributes have application type 0, so their full key is the number itself
// (every framework number is positive).
bool isFrameworkKey(const CMAttributeKey& key, int number) { return key.getFullAttrKey() == number; }

// The parameters of another item, read under that item's lock.
void mergeOwnParms(CMSymParmSet& set, const CMConfigItem& item) {
  CMItemHold hold(item, kLockShared);
  set.merge(item.getSymParms());
}

// The parameters of a prototype reference, substituted with what the reference's
// parent hands down to it.
void mergeReferenceParms(CMSymParmSet& set, const CMConfigItem& reference, const CMSymParmSet& inherited) {
  std::unique_ptr<CMSymParmSet> resolved;
  {
    CMItemHold hold(reference, kLockShared);
    resolved.reset(reference.getSymParms().resolveSymbols(&inherited));
  }
  set.merge(*resolved);
}

// getResolvedAttribute's answer once the attribute is found, or not. `out` is the
// caller's, never the found one.
[[gnu::always_inline]] inline int copyFound(const CMAttribute* found, const CMAttributeKey& key, CMAttribute& out) {
  if (found == nullptr) {
    out.setKey(key);
    return 0;
  }
  if (!out.copyFromLike(*found)) out = *found;
  return 1;
}

}  // namespace

void CMConfigItem::getResolvedAttributes(CMAttributeSet& out, CMSymParmSet* parms, CMAttributeKey key) const {
  if (isFrameworkKey(key, cmattr::kBasedOn) || isFrameworkKey(key, cmattr::kBasedOnVariables)) {
    // Derived values are never substituted.
    CMUnresolvedAttribute derived(key);
    if (getUnresolvedAttribute(derived, key)) {
      auto* copy = new CMAttribute(derived);
      if (!out.insertIfUnique(copy)) delete copy;
      return;
    }
  }
  auto* self = const_cast<CMConfigItem*>(this);
  CMAttributeSetHold hold(self->attributes_, kLockExclusive);
  const CMAttributeSet* cache = self->buildResolvedAttributes(parms);
  if (cache != nullptr) {
    if (key.getFullAttrKey() != 0) {
      if (const CMAttribute* found = cache->findAttrKey(key)) {
        auto* copy = new CMAttribute(*found);
        if (!out.insertIfUnique(copy)) delete copy;
      }
    } else {
      out.copyInto(*cache);
    }
  }
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration != nullptr && configuration->runtime().isMemoryShortage()) self->dropResolvedCache();
}

const CMAttributeSet* CMConfigItem::buildResolvedAttributes(CMSymParmSet* parms) {
  const CMConfigItem* prototype = getBasedOnPrototype(1);
  CMAttributeSetHold hold(attributes_, kLockExclusive);
  if (currentResolvedCache() != nullptr && !arePreResolvedAttributesOK()) invalidateAttributes();
  if (const CMResolvedCache* current = currentResolvedCache()) return &current->attributes();

  // The versions are read before the values: a change made while the cache is built
  // then makes it stale at once, rather than leaving old values stamped as current.
  std::vector<CMResolvedCache::Source> prototypes;
  for (const CMConfigItem* source = prototype; source != nullptr && prototypes.size() < CMResolvedCache::kMaxPrototypeChain;
       source = source->getBasedOnPrototype(1)) {
    prototypes.push_back({source, VersionNumber(source->getVersionNumber())});
  }
  CMConfigurationPorts* configuration = getConfiguration();
  const int symbolVersion = configuration ? configuration->globals().getGlobalParmVersionCount() : 0;

  auto cache = std::make_unique<CMAttributeSet>();
  resolvedWithSymbols_ = 0;
  std::unique_ptr<CMSymParmSet> built;
  CMSymParmSet* symbols = parms;
  // Built at most once per cache, and only when something needs it.
  auto needSymbols = [&]() {
    if (symbols == nullptr) {
      built.reset(buildResolvedSymbols());
      symbols = built.get();
    }
    return symbols;
  };
  {
    CMAttributeSetIterator it(attributes_, kLockExclusive);
    while (const CMAttribute* attribute = it.getNext()) {
      if (attribute->containsSymbolicReferences()) {
        cache->insert(attribute->resolveSymbols(needSymbols()));
        resolvedWithSymbols_ = 1;
      } else {
        cache->insert(new CMAttribute(*attribute));
      }
    }
  }
  if (prototype != nullptr) {
    const CMConfigItem* source = prototype;
    if (prototype->getType().isModelRef()) source = prototype->getBasedOnPrototype(1);
    if (source != nullptr) {
      // Keys the item defines itself are already in the cache and win.
      source->getResolvedAttributes(*cache, needSymbols(), CMAttributeKey(0));
      resolvedWithSymbols_ = 1;
    }
    seldomMade().basedOnVersionAtResolve = prototypes.front().version;
  }
  if (resolvedWithSymbols_) seldomMade().symbolVersionAtResolve = symbolVersion;
  auto* block = new CMResolvedCache(std::move(cache), std::move(prototypes), resolvedWithSymbols_, symbolVersion);
  // No block is current here: this one replaces none.
  resolvedCache_.store(block, std::memory_order_seq_cst);
  return &block->attributes();
}

// Asked under the attribute lock (shared is enough), which keeps the current block, or
// by a lock-free reader that then finds the block it holds still current; the reader
// asks once per generation and block (objectmodel/resolved_cache.h).
int CMConfigItem::arePreResolvedAttributesOK() const {
  const CMResolvedCache* cache = currentResolvedCache();
  return cache != nullptr && cache->isCurrent(*this) ? 1 : 0;
}

int CMConfigItem::checkForReaders(const CMResolvedCache& cache, std::uint64_t generation) const {
  // Reads in memory shortage drop the cache, which needs the exclusive hold.
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration != nullptr && configuration->runtime().isMemoryShortage()) return 0;
  // The check looks at the item's current block. Finding the held one current again
  // afterwards shows it was the one checked: a block taken out never comes back.
  if (!arePreResolvedAttributesOK() || currentResolvedCache() != &cache) return 0;
  cache.prepareForReaders();
  cache.markChecked(generation);
  return 1;
}

void CMConfigItem::dropResolvedCache() {
  if (CMResolvedCache* block = resolvedCache_.exchange(nullptr, std::memory_order_seq_cst)) {
    CMResolvedCache::retire(block);
  }
}

int CMConfigItem::getUnresolvedAttribute(CMUnresolvedAttribute& out, const CMAttributeKey& key) const {
  out.setKey(key);
  if (isFrameworkKey(key, cmattr::kBasedOn)) {
    const CMConfigItem* prototype = getBasedOnPrototype(1);
    if (prototype == nullptr) return 0;
    if (prototype->getType().isModelRef()) prototype = prototype->getBasedOn(0);
    if (prototype == nullptr) return 0;
    out.clearValues();
    out.setValue(prototype->getNameText(kPrototypeNameSize).c_str());
    out.setResolvedInModel(0);
    return 1;
  }
  if (isFrameworkKey(key, cmattr::kBasedOnVariables)) {
    out.clearValues();
    out.setResolvedInModel(0);
    if (const CMConfigItem* prototype = getBasedOnPrototype(1)) {
      CMSymParmSet merged;
      CMUnresolvedAttribute own(CMAttributeKey(cmattr::kSymParms, 0));
      if (prototype->getUnresolvedAttribute(own, own.getFullAttrKey())) merged = static_cast<const CMAttribute&>(own);
      if (const CMConfigItem* next = prototype->getBasedOnPrototype(1)) {
        CMUnresolvedAttribute inherited(CMAttributeKey(cmattr::kSymParms, 0));
        if (next->getUnresolvedAttribute(inherited, inherited.getFullAttrKey())) {
          CMSymParmSet more;
          more = static_cast<const CMAttribute&>(inherited);
          merged.merge(more);
        }
      }
      out.setValue(merged.attributeValue().c_str());
    }
    return 1;
  }
  if (isFrameworkKey(key, cmattr::kIsInherited)) {
    out.clearValues();
    out.setValue(static_cast<long>(modelInherited_ ? 1 : 2));
    out.setResolvedInModel(0);
    return 1;
  }

  auto* self = const_cast<CMConfigItem*>(this);
  if (isFrameworkKey(key, cmattr::kUseCount)) {
    {
      CMAttributeSetHold hold(attributes_, kLockShared);
      if (const CMAttribute* own = attributes_.findAttrKey(key)) {
        static_cast<CMAttribute&>(out) = *own;
        out.setResolvedInModel(0);
        return 1;
      }
    }
    // Computing the count follows references between trees: the cross-group lock
    // comes first, then the attribute lock again.
    CMCrossGroupHold crossGroup(getConfiguration(), kLockExclusive);
    {
      CMAttributeSetHold hold(attributes_, kLockShared);
      if (const CMAttribute* own = attributes_.findAttrKey(key)) {
        static_cast<CMAttribute&>(out) = *own;
        out.setResolvedInModel(0);
        return 1;
      }
    }
    CMAttribute count(key);
    // The repair is best effort: the count read is answered either way.
    if (createUseCountAttribute(count) > 0 || !modelInherited_) (void)self->changeAttribute(count, {.last = true});
    static_cast<CMAttribute&>(out) = count;
    out.setResolvedInModel(0);
    return 1;
  }

  CMAttributeSetHold hold(attributes_, kLockShared);
  if (const CMAttribute* own = attributes_.findAttrKey(key)) {
    static_cast<CMAttribute&>(out) = *own;
    out.setResolvedInModel(0);
    return 1;
  }
  if (isFrameworkKey(key, cmattr::kSymParms) || basedOn_ == nullptr) return 0;
  // Only the direct prototype is consulted here, not its own prototypes.
  const CMConfigItem* source = basedOn_;
  if (source->getType().isModelRef()) source = source->getBasedOn(0);
  if (source == nullptr) return 0;
  CMAttributeSetHold sourceHold(source->attributes_, kLockShared);
  const CMAttribute* inherited = source->attributes_.findAttrKey(key);
  if (inherited == nullptr) return 0;
  static_cast<CMAttribute&>(out) = *inherited;
  out.setResolvedInModel(1);
  return 1;
}

int CMConfigItem::getResolvedAttribute(CMAttribute& out, const CMAttributeKey& key) const {
  // The common read: on a thread that has read before, from a block already checked at
  // the current generation whose index is walked, into an attribute that held one of
  // the same kind. It calls nothing, so that it saves and sets up next to nothing; every
  // other read goes on in readResolvedAttribute. The index holds only keys the cache
  // serves, so only a key not found is tested.
  const std::int32_t wanted = key.getFullAttrKey();
  CMResolvedCacheReader::Slot* slot = CMResolvedCacheReader::threadSlot();
  if (slot == nullptr) return readResolvedAttribute(out, key);
  {
    const std::uint64_t generation = CMResolvedCache::generation();
    CMResolvedCacheReader reader(resolvedCache_, *slot);
    const CMResolvedCache* cache = reader.get();
    const CMAttribute* cached;
    if (cache != nullptr && cache->wasCheckedAt(generation) && cache->findByWalk(wanted, cached)) {
      if (cached != nullptr || CMResolvedCache::serves(wanted)) return copyFound(cached, key, out);
    }
  }
  return readResolvedAttribute(out, key);
}

[[gnu::noinline]] int CMConfigItem::readResolvedAttribute(CMAttribute& out, const CMAttributeKey& key) const {
  // Reads in memory shortage go the general way too (checkForReaders).
  const std::int32_t wanted = key.getFullAttrKey();
  if (CMResolvedCache::serves(wanted)) {
    const std::uint64_t generation = CMResolvedCache::generation();
    CMResolvedCacheReader reader(resolvedCache_);
    const CMResolvedCache* cache = reader.get();
    if (cache != nullptr && (cache->wasCheckedAt(generation) || checkForReaders(*cache, generation))) {
      return copyFound(cache->find(wanted), key, out);
    }
  }
  out.setKey(key);
  CMAttributeSet found;
  getResolvedAttributes(found, nullptr, key);
  return copyFound(found.getFirst(), key, out);
}

int CMConfigItem::getResolvedAttributeOrDefault(CMAttribute& out, const CMAttributeKey& key) const {
  if (getResolvedAttribute(out, key)) return 1;
  out.setKey(key);
  getDefaultAttribute(out);
  return out.getCount() > 0 ? 1 : 0;
}

void CMConfigItem::getResolvedAttributesOrDefaults(CMAttributeSet& out) const {
  CMAttributeSet defaults;
  getDefaultAttributes(defaults);
  getResolvedAttributes(out, nullptr, CMAttributeKey(0));
  CMAttributeSetIterator it(defaults, kLockExclusive);
  while (it.getNext() != nullptr) {
    CMAttribute* fallback = it.remove();
    if (!out.insertIfUnique(fallback)) delete fallback;
  }
}

void CMConfigItem::invalidateAttributes() {
  attributes_.okToUse(kLockExclusive, kLockWait, 0);
  dropResolvedCache();
  forgetSavedName();
  attributes_.doneWith(kLockExclusive);
}

void CMConfigItem::invalidateChildAttributes() {
  if (children_) {
    for (CMConfigItem* child : childItems()) {
      CMItemHold hold(*child, kLockShared);
      child->invalidateAttributes();
      child->invalidateChildAttributes();
    }
  }
  childAttributesInvalid_ = 0;
}

CMSymParmSet* CMConfigItem::buildResolvedSymbols() const {
  CMSymParmSet global;
  if (CMConfigurationPorts* configuration = getConfiguration()) configuration->globals().getSymParms(global, this);
  getDynamicParms(global);
  CMSymParmSet own;
  buildSymParmSet(own);
  own.merge(global);
  return own.resolveSymbols(&own);
}

void CMConfigItem::buildSymParmSet(CMSymParmSet& parms) const {
  mergeSymParms(parms);
  mergeSymParmsFromBasedOn(parms);
}

void CMConfigItem::mergeSymParms(CMSymParmSet& parms) const {
  mergeOwnParms(parms, *this);
  if (parent_ != nullptr && parent_->canPassSymParmsToChild()) parent_->mergeSymParms(parms);
}

void CMConfigItem::mergeSymParmsFromBasedOn(CMSymParmSet& parms) const {
  if (basedOn_ != nullptr) {
    const CMConfigItem* prototype = basedOn_;
    if (basedOn_->getType().isModelRef()) {
      CMSymParmSet inherited;
      if (parent_ != nullptr) parent_->getInheritedSymParms(inherited);
      mergeReferenceParms(parms, *basedOn_, inherited);
      prototype = basedOn_->basedOn_;
    }
    if (prototype != nullptr) prototype->buildSymParmSet(parms);
  }
  if (parent_ != nullptr && parent_->canPassSymParmsToChild()) {
    CMSymParmSet parentParms;
    parent_->buildSymParmSet(parentParms);
    parms.merge(parentParms);
  }
}

void CMConfigItem::getInheritedSymParms(CMSymParmSet& parms) const {
  if (basedOn_ == nullptr) return;
  const CMConfigItem* prototype = basedOn_;
  if (basedOn_->getType().isModelRef()) {
    CMSymParmSet inherited;
    if (parent_ != nullptr) parent_->getInheritedSymParms(inherited);
    mergeReferenceParms(parms, *basedOn_, inherited);
    prototype = basedOn_->basedOn_;
  } else {
    mergeOwnParms(parms, *this);
  }
  if (prototype != nullptr) mergeOwnParms(parms, *prototype);
}

void CMConfigItem::getDynamicParms(CMSymParmSet& parms) const {
  std::string user;
  if (CMConfigurationPorts* configuration = getConfiguration()) {
    user = configuration->sessions().getActiveSessionUserId().substr(0, kUserIdLength);
    std::transform(user.begin(), user.end(), user.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  }
  const std::time_t now = CMConfigItemAttributeSet::now().toTimeT();
  std::tm local{};
  localtime_r(&now, &local);
  const int year = local.tm_year + 1900 - 2000;
  char jdate[40];
  char date[40];
  char time[40];
  std::snprintf(jdate, sizeof jdate, "%02d%03d", year, local.tm_yday + 1);
  std::snprintf(date, sizeof date, "%02d%02d%02d", year, local.tm_mon + 1, local.tm_mday);
  std::snprintf(time, sizeof time, "%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
  parms.insert(new CMSymParm("USERID", user.c_str(), CMSymParm::kDynamicParm, 0, nullptr));
  parms.insert(new CMSymParm("JDATE", jdate, CMSymParm::kDynamicParm, 0, nullptr));
  parms.insert(new CMSymParm("DATE", date, CMSymParm::kDynamicParm, 0, nullptr));
  parms.insert(new CMSymParm("TIME", time, CMSymParm::kDynamicParm, 0, nullptr));
}

void CMConfigItem::CopyChildrenSymbolicParms(CMConfigItem& source, CMConfigItem* target) {
  if (target == nullptr) return;
  source.getNumberChildren();
  target->getNumberChildren();
  const std::vector<CMConfigItem*> sources = source.childItems();
  const std::vector<CMConfigItem*> targets = target->childItems();
  for (std::size_t i = 0; i < sources.size() && i < targets.size(); ++i) {
    CMConfigItem* from = sources[i];
    CMConfigItem* to = targets[i];
    CMAttribute parms(CMAttributeKey(cmattr::kSymParms, 0));
    if (from->getResolvedAttribute(parms, parms.getFullAttrKey()) && !parms.isNull()) {
      (void)to->changeAttribute(parms);
    }
    if (!from->childItems().empty() && to->childrenExpanded_) CopyChildrenSymbolicParms(*from, to);
  }
}

void CMConfigItem::copySymbolicVariablesFromName(CMConfigItem& source) {
  const std::string current = getNameText(kPrototypeNameSize);
  const std::string unique = generateUniqueName(current);
  const CMAttributeKey nameKey = getNameAttributeKey();
  CMUnresolvedAttribute name(nameKey);
  if (!source.getUnresolvedAttribute(name, nameKey) || !name.containsSymbolicReferences()) return;
  if (unique == current) return;
  std::string symbolic;
  name.getValue(symbolic, 0);
  // The copy keeps the source's "&" form plus the suffix that made its name unique.
  rename((symbolic + unique.substr(std::min(current.size(), unique.size()))).c_str());
}
