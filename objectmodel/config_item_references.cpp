// References between configuration items and the use counts of prototypes: who uses a
// prototype (attributes 17 "USECOUNT" and 84 "REFSIGS", kept as users come and go and
// rebuilt from a scan when missing), the reference tests across trees, and turning an
// item that uses a prototype into a stand-alone item.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "host/trace.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/found_object.h"
#include "objectmodel/found_object_list.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/model.h"
#include "objectmodel/store_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMCO";
// Stands in for a count that is missing or cannot be read as a number. incrementUseCount still
// adds its delta afterwards, so a first user of a prototype without a count leaves 17, not 1.
constexpr int kRepairedUseCount = 16;

CMAttribute countAttribute(long count) {
  CMAttribute attribute(cmattr::kUseCount, 0);
  attribute.setValue(count);
  return attribute;
}

// The cast is not checked: the collection must hold CMFoundReferencingObject entries.
const CMFoundReferencingObject& hitAt(const CMCollection& hits, std::size_t i) {
  return static_cast<const CMFoundReferencingObject&>(*hits[i]);
}

}  // namespace

// ---- Reference tests ----

int CMConfigItem::references(const CMConfigItem* item) const {
  // The walk crosses from an item to its prototype in another tree, so the cross-group lock is
  // taken before the item lock. The recursion takes both again on the same thread.
  CMCrossGroupHold crossGroup(getConfiguration(), kLockExclusive);
  CMItemHold hold(*this, kLockShared);
  // The test is transitive. If A is based on P and P on Q, A.references(Q) finds P, which is not
  // Q, then asks P, which answers 1.
  const CMConfigItem* based = getBasedOn(1);
  if (based != nullptr && (based == item || based->references(item) == 1)) return 1;
  CMConfigItemSet* children = const_cast<CMConfigItem*>(this)->getChildren(1, nullptr);
  if (children == nullptr) return 0;
  for (const CMConfigItem* child : *children) {
    if (child->references(item) == 1) return 1;
  }
  return 0;
}

// Walks like references, but over what is in memory: basedOn_ is taken as it stands, and children
// are expanded only when expand is 1. Otherwise an answer of 0 says nothing about children that
// are not loaded yet.
int CMConfigItem::isReferencedWithin(const CMConfigItem& item, int expand) const {
  if (basedOn_ != nullptr && (basedOn_ == &item || basedOn_->isReferencedWithin(item, expand) == 1)) return 1;
  CMCrossGroupHold crossGroup(getConfiguration(), kLockExclusive);
  CMItemHold hold(*this, kLockShared);
  if (expand == 1) const_cast<CMConfigItem*>(this)->getChildren(1, nullptr);
  if (!children_) return 0;
  for (const CMConfigItem* child : *children_) {
    if (child->isReferencedWithin(item, expand) == 1) return 1;
  }
  return 0;
}

// ---- Usage queries ----

unsigned CMConfigItem::getDirectReferencing(CMCollection& found) {
  if (!objectType_.isModel() || objectType_.isModelRoot()) return 0;
  // A copy is taken so that the attribute lock is released before the directory is searched and
  // other items are examined.
  CMAttribute signatures;
  bool exists = false;
  {
    CMAttributeSetHold hold(attributes_, kLockShared);
    if (const CMAttribute* attribute = attributes_.findAttrKey(cmattr::kReferencingSignatures, 0)) {
      signatures = *attribute;
      exists = true;
    }
  }
  // Without the signature list a scan rebuilds it for the prototypes in use, and the hits for this
  // one go straight into found.
  if (!exists) return CMReturnCode(buildReferencingSignatureAttribute(&found, this));
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 0;
  for (int i = 0; i < signatures.getCount(); ++i) {
    CMConfigItem* user =
        configuration->directory().find(CMConfigItemSignature(signatures, i));
    int direct = 0;
    // The list is a hint that is checked again: a signature whose item is gone, or is no longer
    // directly based on this one, is passed over.
    if (user != nullptr && CMModel::isBasedOn(this, user, direct) == 1 && direct == 1) {
      found.push_back(new CMFoundReferencingObject(*user, this, 1));
    }
  }
  return 0;
}

// Collects users depth first. If P is used by reference R and R by item B, found receives R and
// then B, where B's entry names R as the item used. An error further down leaves the entries
// already added in found.
unsigned CMConfigItem::getAllReferencing(CMCollection& found) {
  CMFoundObjectList direct;
  const unsigned rc = getDirectReferencing(direct.hits);
  if (rc != 0) return CMReturnCode(rc);
  CMConfigurationPorts* configuration = getConfiguration();
  for (CMCollectable*& hit : direct.hits) {
    const auto* user = static_cast<const CMFoundReferencingObject*>(hit);
    // The entry changes hands: found takes the pointer and the slot is cleared, so that direct no
    // longer holds it. user stays usable below because it points to the same object.
    found.push_back(hit);
    hit = nullptr;
    if (!user->getObjectType().isModelRef() || configuration == nullptr) continue;
    if (CMConfigItem* reference = configuration->directory().find(user->getSignature())) {
      const unsigned nested = reference->getAllReferencing(found);
      if (nested != 0) return CMReturnCode(nested);
    }
  }
  return 0;
}

// With a handle, one item is tested instead of listing users; an indirect use counts too, and the
// entry records which kind it is. An unknown handle or an item that is no user adds nothing and
// still returns 0.
unsigned CMConfigItem::showUsage(CMCollection& usage, CMConfigHandle* only) {
  if (only == nullptr) return CMReturnCode(getAllReferencing(usage));
  CMConfigurationPorts* configuration = getConfiguration();
  CMConfigItem* found = configuration ? configuration->directory().find(*only) : nullptr;
  int direct = 0;
  if (found != nullptr && CMModel::isBasedOn(this, found, direct) == 1) {
    usage.push_back(new CMFoundReferencingObject(*found, this, direct));
  }
  return 0;
}

namespace {

// Run on each prototype before the counts are rewritten. The rewrite reaches only prototypes the
// scan found in use, so without this step one that lost its last user would keep its old count.
int resetUseCount(CMConfigItem* prototype, void*) {
  (void)prototype->changeAttribute(countAttribute(0));
  (void)prototype->changeAttribute(CMAttribute(cmattr::kReferencingSignatures, 0), {.last = true});
  return 0;
}

}  // namespace

// Rebuilds counts and signature lists from one scan of the usages. out and prototype are optional;
// given together, they also collect copies of that prototype's hits.
unsigned CMConfigItem::buildReferencingSignatureAttribute(CMCollection* out, const CMConfigItem* prototype) {
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr) return 0;
  CMFoundObjectList usages;
  // The scan comes before the reset, so a failed scan leaves the existing attributes as they were.
  unsigned rc = CMModel::showUsage(nullptr, usages.hits, nullptr, 1);
  if (rc != 0) return CMReturnCode(rc);
  CMCollection& hits = usages.hits;
  // The loop below takes neighbouring hits as one group, so hits on the same prototype must be
  // adjacent. Split groups would each write a count, the later one replacing the earlier.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const CMCollectable* a, const CMCollectable* b) { return a->compareTo(b) < 0; });

  CMWorkUnitScope work(configuration);
  for (int type : {CMObjectType::kResourceModel, CMObjectType::kResourceGroupModel, CMObjectType::kManagedSystemModel,
                   CMObjectType::kVirtualObjectPrototype}) {
    configuration->directory().forEach(resetUseCount, nullptr, CMObjectType(type), nullptr, 0, 1,
                                       kLockExclusive, kLockWait, 0);
  }

  // Both loops advance the same index. For hits on A, A, B the first pass takes 0 and 1 and gives
  // A a count of 2; the second takes 2 and gives B a count of 1.
  std::size_t i = 0;
  while (rc == 0 && i < hits.size()) {
    const CMConfigHandle referenced = hitAt(hits, i).getReferencedHandle();
    CMConfigItem* used = configuration->directory().find(referenced);
    CMAttribute signatures(cmattr::kReferencingSignatures, 0);
    for (; i < hits.size() && hitAt(hits, i).getReferencedHandle() == referenced; ++i) {
      signatures.setValue(hitAt(hits, i).getSignature().convertToAttributeValue());
      // A copy is handed out because the hits themselves belong to the local list.
      if (out != nullptr && prototype != nullptr && used == prototype) out->push_back(hits[i]->copy());
    }
    // Tested after the inner loop, which has moved i past the group; skipping earlier would visit
    // the same hit forever.
    if (used == nullptr) continue;
    used->seldomMade().cachedUseCount = signatures.getCount();
    CMConfigItem::Result set = used->changeAttribute(countAttribute(signatures.getCount()));
    if (set.ok()) set = used->changeAttribute(signatures, {.last = true});
    rc = CMReturnCode(set.code());
  }
  work.setSuccess(rc == 0);
  return rc;
}

// ---- Use counts ----

int CMConfigItem::useCount() const {
  if (canContainUseCount() == 0) return 0;
  // The cache spares the attribute read; kUseCountNotRead marks it as unfilled, so a real count of
  // 0 is also answered from it.
  if (const int cached = getCachedUseCount(); cached != kUseCountNotRead) return cached;
  CMUnresolvedAttribute count(CMAttributeKey(cmattr::kUseCount, 0));
  // For an item without the attribute this read supplies a count of 0 through
  // createUseCountAttribute. An attribute that holds no value falls through to kUseCountNotRead
  // and is not cached, so the next call reads again.
  if (getUnresolvedAttribute(count, count.getAttrKey()) && count.getCount() > 0) {
    int ok = 0;
    const int value = static_cast<int>(count.getValue(ok, 0));
    const_cast<CMConfigItem*>(this)->seldomMade().cachedUseCount = value;
    return value;
  }
  return kUseCountNotRead;
}

// The 0 returned tells getUnresolvedAttribute that nothing was counted: it then stores the
// attribute only if the item is not inherited from a model, and otherwise just answers 0.
int CMConfigItem::createUseCountAttribute(CMAttribute& attribute) const {
  attribute = countAttribute(0);
  return 0;
}

void CMConfigItem::incrementUseCount(int delta) {
  {
    // Reading, adding and writing back happen in one exclusive hold, so that two users arriving
    // together are both counted.
    CMAttributeSetHold hold(attributes_, kLockExclusive);
    CMAttribute* count = attributes_.findAttrKey(cmattr::kUseCount, 0);
    int ok = 0;
    long value = count != nullptr && count->getCount() > 0 ? count->getValue(ok, 0) : 0;
    // ok is still 0 when the attribute is missing or empty, as well as when its value is not a
    // number, so these cases share the repair.
    if (!ok) {
      std::string old = "None";
      if (count != nullptr) count->getValue(old, 0);
      attributes_.removeAndDestroy(CMAttributeKey(cmattr::kUseCount, 0));
      // count must be set anew here, since the attribute it pointed to has just been destroyed.
      count = attributes_.insert(new CMAttribute(countAttribute(kRepairedUseCount)));
      zebhost::tracePrintf(kUnit, "Warning: Bad Prototype Use Count reset from '%s' to '%d' for %s", old.c_str(),
                           kRepairedUseCount, getNameText(65).c_str());
      value = count->getValue(ok, 0);
    }
    const int counted = static_cast<int>(value + delta);
    seldomMade().cachedUseCount = counted;
    // setValue adds a value to those present, so the old count is cleared first.
    count->clearValues();
    count->setValue(static_cast<long>(counted));
  }
  // updateDataBase returns at once without writing unless this mark is set.
  attributesChanged_ = 1;
  updateDataBase(0);
}

void CMConfigItem::restoreUsesOnBackOut(CMItemWorkUnit* unit) {
  if (unit == nullptr) return;
  const CMAttributeKey keys[] = {CMAttributeKey(cmattr::kUseCount, 0),
                                 CMAttributeKey(cmattr::kReferencingSignatures, 0)};
  // Copies of both attributes (null: the item had none).
  auto before = std::make_shared<std::vector<std::unique_ptr<CMAttribute>>>();
  {
    CMAttributeSetHold attributes(attributes_, kLockShared);
    for (const CMAttributeKey& key : keys) {
      const CMAttribute* attribute = attributes_.findAttrKey(key);
      before->push_back(attribute != nullptr ? std::make_unique<CMAttribute>(*attribute) : nullptr);
    }
  }
  // Registered before the change, so it runs after the change's own back-out steps
  // (newest first) and has the last word.
  unit->onBackOut([this, keys, before, cached = getCachedUseCount()] {
    CMItemHold again(*this, kLockExclusive);
    CMAttributeSetHold attributes(attributes_, kLockExclusive);
    for (std::size_t i = 0; i < std::size(keys); ++i) {
      // The current attribute is removed even when there is no copy to put back, which restores an
      // item that had none.
      attributes_.removeAndDestroy(keys[i]);
      if ((*before)[i] != nullptr) attributes_.insert(new CMAttribute(*(*before)[i]));
    }
    // seldomMade creates the block if needed, so it is left alone when there was no cached count
    // and no block has appeared since.
    if (cached != kUseCountNotRead || seldom() != nullptr) seldomMade().cachedUseCount = cached;
  });
}

void CMConfigItem::setInUse(const CMConfigItem* user) {
  // Taken before the work unit scope, and therefore released after it: the scope ends while the
  // item is still locked.
  CMItemHold hold(*this, kLockExclusive);
  CMWorkUnitScope work(getConfiguration());
  restoreUsesOnBackOut(work.unit());
  incrementUseCount(1);
  // Without a user only the count changes.
  if (user == nullptr) return;
  const std::string signature = CMConfigItemSignature(*user).convertToAttributeValue();
  bool added = false;
  {
    CMAttributeSetHold attributes(attributes_, kLockExclusive);
    CMAttribute* signatures = attributes_.findAttrKey(cmattr::kReferencingSignatures, 0);
    // A missing list is not started here. A list holding just this user would look complete to
    // getDirectReferencing, which would then not scan for the others.
    if (signatures != nullptr && !signatures->doesValueExist(signature.c_str())) {
      signatures->setValue(signature);
      added = true;
    }
  }
  if (added) {
    // incrementUseCount has already stored the item and cleared the mark, so the new signature
    // needs a store of its own.
    attributesChanged_ = 1;
    work.setSuccess(updateDataBase(0) != 0);
  }
}

void CMConfigItem::notInUse(const CMConfigItem* user) {
  CMItemHold hold(*this, kLockExclusive);
  CMWorkUnitScope work(getConfiguration());
  restoreUsesOnBackOut(work.unit());
  incrementUseCount(-1);
  if (user == nullptr) return;
  const std::string signature = CMConfigItemSignature(*user).convertToAttributeValue();
  bool removed = false;
  {
    CMAttributeSetHold attributes(attributes_, kLockExclusive);
    if (CMAttribute* signatures = attributes_.findAttrKey(cmattr::kReferencingSignatures, 0)) {
      // The loop ends at the first match, so the shift of later indexes after the removal does not
      // matter.
      for (int i = 0; i < signatures->getCount() && !removed; ++i) {
        std::string value;
        signatures->getValue(value, i);
        if (value == signature) {
          signatures->removeValue(i);
          removed = true;
        }
      }
    }
  }
  if (removed) {
    attributesChanged_ = 1;
    work.setSuccess(updateDataBase(0) != 0);
  }
}

// ---- Leaving a prototype ----

unsigned CMConfigItem::stopUsingPrototype() {
  if (getBasedOnPrototype(1) == nullptr) return 0;
  const unsigned authorized =
      isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 1, nullptr,
                           CMAuthorizationRequest::_Granularity(0), 1, nullptr);
  if (authorized != 0) return CMReturnCode(authorized);
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return CMReturnCode(cmrc::kNoWorkUnit);

  // Declared before the work unit scope, so that the item is still owned when the unit ends.
  const CMOwnershipHold ownership(configuration, *this, kOwnExclusive);
  if (ownership.result() != 0) return CMReturnCode(ownership.result());

  CMWorkUnitScope work(configuration);
  if (work.unit() == nullptr) return cmrc::kNoWorkUnit;
  const unsigned rc = runRecoveryScope(
      kUnit, "stopUsingPrototype",
      [&]() -> unsigned {
        CMCrossGroupHold crossGroup(configuration, kLockExclusive);
        CMItemHold hold(*this, kLockExclusive);
        // Kept as a copy, because the name is needed after this item has been deleted.
        const std::string oldName = getNameText(100);
        const CMItemMade made = configuration->items().createNewItem(
            {.parent = parent_, .type = objectType_, .resourceType = getResourceType(), .checkAffinity = true});
        CMConfigItem* replacement = made.item;
        if (replacement == nullptr) return made.code;
        CMItemHold replacementHold(*replacement, kLockExclusive);
        return replaceBy(*replacement, oldName, *work.unit());
      },
      [](const CMException& caught) -> unsigned { return caught; });
  // An exception has become a return code by now, so it marks the unit as failed just like an
  // ordinary error.
  work.setSuccess(rc == 0);
  return rc;
}

unsigned CMConfigItem::replaceBy(CMConfigItem& replacement, const std::string& oldName,
                                 CMItemWorkUnit& unit) {
  const int count = getNumPossibleAttributes();
  std::vector<int> keys(static_cast<std::size_t>(std::max(count, 0)));
  if (count > 0) getPossibleAttibutes(keys.data());
  for (int key : keys) {
    // Copying this value would name the prototype again on an item meant to stand alone.
    if (key == cmattr::kBasedOn) continue;
    // The unresolved form keeps "&" references as written. It also falls back to the direct
    // prototype, so values this item merely inherited become the replacement's own.
    CMUnresolvedAttribute attribute{CMAttributeKey(static_cast<short>(key), 0)};
    // The replacement's store answers for its attributes.
    if (getUnresolvedAttribute(attribute, attribute.getAttrKey()) != 0) (void)replacement.changeAttribute(attribute);
  }
  // The loop above yields only this item's own parameters, as getUnresolvedAttribute does not fall
  // back for them. Those of the prototype are merged in, since the attributes copied from it may
  // refer to them.
  CMSymParmSet parms(getSymParms());
  mergeSymParmsFromBasedOn(parms);
  (void)replacement.changeAttribute(CMAttribute(parms));

  CMReturnCode code;
  // Expands the children first, so that childItems does not miss those not loaded yet.
  getChildren(1, nullptr);
  for (CMConfigItem* child : childItems()) {
    if (child->copyAsChildFast(replacement, &code, nullptr, nullptr, 0, nullptr, nullptr, 1) == nullptr) break;
  }
  if (code.bad()) return code;
  // The replacement is stored before the old item is deleted, so a failure here returns with the
  // old item still in place.
  if (replacement.updateDataBase(0) == 0) return CMReturnCode(cmrc::kNotStored);
  if (const Result deleted = deleteItem(); !deleted.ok()) return CMReturnCode(deleted.code());
  // Both items stood under one parent until the deletion, so the replacement may carry a different
  // name. The old one is free only now, and the rename needs another store.
  if (replacement.getNameText(100) != oldName) {
    replacement.rename(oldName.c_str());
    if (replacement.updateDataBase(0) == 0) return CMReturnCode(cmrc::kNotStored);
  } else if (replacement.shouldBeAudited() == 1 && getConfiguration()->store().hasAuditLog()) {
    unit.saveAuditLogRecord(CMAuditLogRecord(CMAuditLogRecord::kStoppedUsingPrototype, &replacement));
  }
  return 0;
}
