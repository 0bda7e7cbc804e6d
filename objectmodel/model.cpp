// The prototype mix-in: what configured-system, resource-group, resource and
// virtual-object prototypes share.

#include "objectmodel/contraction_port.h"
#include "objectmodel/handle_port.h"
#include "objectmodel/model.h"

#include <cstring>
#include <memory>

#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "host/trace.h"
#include "objectmodel/application_port.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/found_object.h"
#include "objectmodel/found_object_list.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/model_reference.h"
#include "objectmodel/runtime_state_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMMO";

// The number goes through CMReturnCode first, so both sides are compared in the form that code()
// yields.
bool isCode(unsigned rc, std::uint32_t number) { return rc == CMReturnCode(number).code(); }

// What one search needs, carried through the directory's void pointer. With a null prototype every
// use of any prototype counts, and definedType is 0.
struct ScanContext {
  const CMConfigItem* prototype;
  CMCollection* out;
  int directOnly;
  CMObjectType definedType;
};

// The prototype an item's use is recorded against: the one asked about, else the
// item's own, seen through a reference for an indirect use.
const CMConfigItem* recordedPrototype(const CMConfigItem* asked, const CMConfigItem& item, int direct) {
  if (asked != nullptr) return asked;
  // With no prototype asked about, an item based on a reference R to prototype P is recorded
  // against P, not R. An inherited item based straight on P is indirect too, but has no reference
  // to look through and keeps P.
  const CMConfigItem* prototype = item.getBasedOnPrototype(1);
  if (direct == 0 && prototype != nullptr && prototype->getType().isModelRef()) {
    return prototype->getBasedOnPrototype(1);
  }
  return prototype;
}

void recordUse(const ScanContext& scan, CMConfigItem& item) {
  int direct = 0;
  // isBasedOn sets direct only when it answers 1, so its answer must be tested before direct is
  // read. With directOnly set, inherited users and users through a reference are dropped.
  if (CMModel::isBasedOn(scan.prototype, &item, direct) == 1 && (direct == 1 || scan.directOnly == 0)) {
    scan.out->push_back(new CMFoundReferencingObject(item, recordedPrototype(scan.prototype, item, direct), direct));
  }
}

// Visits the item, then its children by recursion. A non-zero return means the item could not be
// prepared, and each level above passes it up at once instead of going on with the next child.
int scanConfigForReferences(CMConfigItem* item, void* context) {
  const auto& scan = *static_cast<const ScanContext*>(context);
  const unsigned prepared = item->prepareForSearch();
  if (prepared != 0) {
    zebhost::tracePrintf(kUnit, "Error returned from prepareForSearch %i", static_cast<int>(prepared));
    return 1;
  }
  recordUse(scan, *item);
  // Children are expanded only below items that can hold the defined type of the prototype, which
  // spares the search the other subtrees. The shared lock stays on the parent during the descent,
  // so locks are taken from parent to child.
  if (item->canExistWithin(scan.definedType, nullptr, 1)) {
    CMItemHold hold(*item, kLockShared);
    if (CMConfigItemSet* children = item->getChildren(1, nullptr)) {
      for (CMConfigItem* child : *children) {
        if (scanConfigForReferences(child, context) != 0) return 1;
      }
    }
  }
  // By now the shared hold on the children has ended, so the contraction is requested without this
  // function's own lock on the item.
  if (item->doneWithSearch() != 0) {
    if (CMConfigurationPorts* configuration = item->getConfiguration())
      configuration->contraction().requestContraction(item);
  }
  return 0;
}

}  // namespace

CMModel::CMModel(CMAttributeSet& attributes) {
  if (!attributes.isEmpty()) return;
  // The count gets an explicit 0 while the signature attribute is left without values. The pair
  // therefore agrees from the start (0 equals 0 values), and getModelUseCountAttribute needs no
  // rebuild for a new prototype.
  auto* count = new CMAttribute(cmattr::kUseCount, 0);
  count->setValue(0L);
  attributes.insert(count);
  attributes.insert(new CMAttribute(cmattr::kReferencingSignatures, 0));
}

CMModel::~CMModel() = default;

int CMModel::isBasedOn(const CMConfigItem* prototype, const CMConfigItem* item, int& direct) {
  const CMConfigItem* used = item->getBasedOnPrototype(1);
  if (used == nullptr) return 0;
  if (prototype == nullptr) {
    direct = used->getType().isModelRef() || item->isModelInherited() ? 0 : 1;
    return 1;
  }
  if (used == prototype) {
    direct = item->isModelInherited() ? 0 : 1;
    return 1;
  }
  if (used->getType().isModelRef() && used->getBasedOnPrototype(1) == prototype) {
    direct = 0;
    return 1;
  }
  return 0;
}

void CMModel::getModelUseCountAttribute(CMConfigItem* prototype, CMAttribute& out) {
  CMConfigItemAttributeSet& attributes = prototype->getAttributeSet();
  // Sound means that both attributes exist, the count can be read as a number, and it equals the
  // number of signatures. The attribute lock ends with the lambda, so it is not held while the
  // rebuild runs.
  auto consistent = [&] {
    CMAttributeSetHold hold(attributes, kLockShared);
    const CMAttribute* count = attributes.findAttrKey(cmattr::kUseCount, 0);
    const CMAttribute* signatures = attributes.findAttrKey(cmattr::kReferencingSignatures, 0);
    int ok = 0;
    return count != nullptr && signatures != nullptr && count->getValue(ok, 0) == signatures->getCount() && ok;
  };
  // Users are counted as they come and go; the scan of the whole configuration is only
  // a repair, so it runs when the prototype's own record of its users is not sound.
  if (!consistent() && CMConfigItem::buildReferencingSignatureAttribute(nullptr, nullptr) != 0) return;
  // The answer is the number of signatures, not the stored count. If the count says 3 and two
  // signatures remain after the rebuild, the caller gets 2.
  CMAttributeSetHold hold(attributes, kLockShared);
  if (const CMAttribute* signatures = attributes.findAttrKey(cmattr::kReferencingSignatures, 0)) {
    out.clearValues();
    out.setValue(static_cast<long>(signatures->getCount()));
  }
}

unsigned CMModel::showUsage(const CMConfigItem* prototype, CMCollection& out, CMConfigHandle* only, int directOnly) {
  if (prototype != nullptr) {
    // Read access is checked before any lock is taken, so a refused caller neither waits nor
    // leaves anything in the collection.
    const unsigned rc = const_cast<CMConfigItem*>(prototype)->isAuthorizedToAccess(
        CMAuthorizationRequest::kAccessRead, 0, nullptr, CMAuthorizationRequest::_Granularity(0), 1, nullptr);
    if (rc != 0) return CMReturnCode(rc);
  }
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr) return 0;
  // The cross-group lock must precede the item locks, here and in deleteUnlessInUse, or two
  // threads could wait for each other. Being declared first, it is also released last.
  CMCrossGroupHold crossGroup(configuration, kLockExclusive);
  std::unique_ptr<CMItemHold> prototypeHold;
  if (prototype != nullptr) prototypeHold = std::make_unique<CMItemHold>(*prototype, kLockShared);
  // A prototype's type carries the model bit, so flipping it gives the type of the items that can
  // be based on it. The scan uses that type to choose where to descend.
  const ScanContext scan{prototype, &out, directOnly,
                         prototype ? CMObjectType(prototype->getType() ^ CMObjectType::kModelBit) : CMObjectType(0)};
  // One lookup replaces the scan. A handle that finds nothing, or an item that is not a matching
  // user, still gives 0 and adds no record.
  if (only != nullptr) {
    if (CMConfigItem* item = configuration->directory().find(*only)) {
      CMItemHold hold(*item, kLockShared);
      recordUse(scan, *item);
    }
    return 0;
  }
  configuration->directory().forEach(scanConfigForReferences, const_cast<ScanContext*>(&scan),
                                     CMObjectType(0), nullptr, 0, 0, kLockShared, kLockWait, 0);
  return 0;
}

unsigned CMModel::stopUsingPrototype(CMConfigItem* prototype) {
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr) return cmrc::kNoWorkUnit;
  return runRecoveryScope(
      kUnit, "stopUsingPrototype",
      [&]() -> unsigned {
        // Ownership is taken before the work unit opens and, by order of declaration, given up
        // only after the unit has ended.
        const CMOwnershipHold ownership(configuration, *prototype, CMConfigItem::kOwnExclusive);
        if (ownership.result() != 0) return CMReturnCode(ownership.result());
        CMWorkUnitScope work(configuration);
        if (work.unit() == nullptr) return cmrc::kNoWorkUnit;

        CMFoundObjectList users;
        unsigned result = prototype->getAllReferencing(users.hits);
        bool failed = result != 0;
        // Items are released first and references left for the second pass, because an item may be
        // based on the prototype through one of those references.
        for (std::size_t i = 0; !failed && i < users.hits.size(); ++i) {
          const auto& usage = static_cast<const CMFoundReferencingObject&>(*users.hits[i]);
          if (usage.getObjectType().isModelRef()) continue;
          CMConfigItem* user = configuration->directory().find(usage.getSignature());
          if (user == nullptr) continue;
          const unsigned rc = user->stopUsingPrototype();
          if (rc == 0) continue;
          // An owned or inaccessible user does not stop the pass: the first such code is kept and
          // the others are still released. A different error replaces it and ends the work. With
          // three users and the second refused, the first and third are released and the
          // references stay.
          if (isCode(rc, cmrc::kOwnedByAnother) || isCode(rc, cmrc::kAccessRefused)) {
            if (result == 0) result = CMReturnCode(rc);
          } else {
            result = CMReturnCode(rc);
            failed = true;
          }
        }
        // References are deleted only when every user found was released, since a refused user may
        // still depend on one. A reference that is itself owned or inaccessible is passed over
        // without changing the result.
        for (std::size_t i = 0; result == 0 && !failed && i < users.hits.size(); ++i) {
          const auto& usage = static_cast<const CMFoundReferencingObject&>(*users.hits[i]);
          if (!usage.getObjectType().isModelRef()) continue;
          CMConfigItem* reference = configuration->directory().find(usage.getSignature());
          if (reference == nullptr) continue;
          const unsigned rc = reference->deleteItem().code();
          if (rc != 0 && !isCode(rc, cmrc::kOwnedByAnother) && !isCode(rc, cmrc::kAccessRefused)) {
            result = CMReturnCode(rc);
            failed = true;
          }
        }
        if (isCode(result, cmrc::kOwnedByAnother)) result = CMReturnCode(cmrc::kPrototypeStillUsed);
        // Only a hard error fails the unit. After mere refusals the releases already made stand,
        // although the caller gets a non-zero code.
        work.setSuccess(!failed);
        return result;
      },
      [](const CMException& caught) -> unsigned { return caught; });
}

void CMModel::expandFromModel(const CMConfigItem* prototype, CMConfigItem* target,
                              const CMConfigItemSignature* only) const {
  CMConfigurationPorts* configuration = prototype->getConfiguration();
  if (configuration == nullptr) return;
  // The children are brought in before the shared hold is taken; the list is then copied under it,
  // so creating items below cannot disturb the loop.
  const_cast<CMConfigItem*>(prototype)->getChildren(1, nullptr);
  CMItemHold hold(*prototype, kLockShared);
  const std::vector<CMConfigItem*> children = prototype->childItems();
  const CMConfigHandle wanted = only ? only->getLastHandle() : CMConfigHandle();
  for (CMConfigItem* child : children) {
    // A stale target may still have items from an earlier expansion. A child that already has its
    // inherited item there is skipped, which prevents duplicates.
    if (target->isChildrenStale()) {
      bool present = false;
      for (const CMConfigItem* existing : target->childItems()) {
        present = present || (existing->isModelInherited() && existing->getBasedOnPrototype(1) == child);
      }
      if (present) continue;
    }
    if (only != nullptr && !(child->getHandle() == wanted)) continue;
    const CMConfigItem* typeSource = child;
    // A reference has no defined type of its own, so type and resource type come from the
    // prototype behind it, and one that points nowhere is skipped. The new item is still based on
    // the reference, which makes it an indirect user.
    if (child->getType().isModelRef()) {
      typeSource = child->getBasedOnPrototype(1);
      if (typeSource == nullptr) continue;
    }
    CMObjectType type = typeSource->getType();
    CMResourceType resourceType = typeSource->getResourceType();
    if (typeSource->determineDefinedType(type, resourceType, *target) == 0) continue;
    const CMConfigItemSignature signature(*target, *child);
    // The target and the prototype's child together identify the inherited item. Looking the pair
    // up first gives a re-expanded item its former handle; a new one is assigned only when none is
    // known, and the pair is remembered below for the next expansion.
    CMConfigHandle handle = configuration->directory().getHandleFromSignature(signature);
    if (handle.isNull()) handle = configuration->handles().assignNewHandleId(type, 1);
    CMConfigItem* item = configuration->items()
                             .createItem({.parent = target,
                                          .type = type,
                                          .resourceType = resourceType,
                                          .handle = handle,
                                          .basedOn = child,
                                          .modelInherited = true})
                             .item;
    configuration->directory().rememberPrototypeInheritedSignature(signature, handle);
    if (item != nullptr && !item->getV100MigrationHandle().isNull()) {
      configuration->handles().defineHandleAlias(item->getV100MigrationHandle(),
                                                   item->getHandle());
    }
  }
}

std::string CMModel::getPrototypeResourceName(const CMConfigItem& prototype) const {
  // The prototype says which attribute holds the resource name. A key of 0, an unresolved
  // attribute and one without values all give an empty string.
  const CMAttributeKey key = prototype.getModelledResourceNameAttributeKey();
  if (key.getFullAttrKey() == 0) return std::string();
  CMAttribute attribute(key);
  if (prototype.getResolvedAttribute(attribute, key) == 0 || attribute.getCount() == 0) return std::string();
  std::string value;
  attribute.getValue(value, 0);
  return value;
}

void CMModel::incrementVersionCount(CMConfigItem& prototype) {
  prototype.incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
  // Direct children are raised as well, but nothing deeper.
  for (CMConfigItem* child : prototype.childItems()) child->incrementVersionNumber(CMConfigItem::VersionNumber::kAttributes);
}

unsigned CMModel::okToCopyInto(const CMConfigItem& prototype, const CMConfigItem& target, int, CMSubstitutionText* text) {
  const CMConfigItem* parent = prototype.getParent();
  // Only a prototype nested in another prototype is refused, and only for a target that is not a
  // prototype. A resource prototype inside a group prototype can thus go into another prototype,
  // but not into a defined group. The inserts are its name and its parent's.
  if (parent == nullptr || parent->getType().isModelRoot() || target.getType().isModel()) return 0;
  if (text != nullptr) {
    *text = CMSubstitutionText(2, prototype.getNameText(200).c_str(), parent->getNameText(200).c_str());
  }
  return CMReturnCode(cmrc::kNestedPrototype);
}

unsigned CMModel::getAllReferencingPrototype(CMConfigItem& prototype, CMCollection& out) {
  // Both calls fill the same collection, so direct records may already be in it when the indirect
  // search fails.
  const unsigned rc = prototype.getDirectReferencing(out);
  if (rc != 0) return CMReturnCode(rc);
  return CMReturnCode(CMModelReference::getIndirectReferences(prototype, out));
}

unsigned CMModel::deleteUnlessInUse(CMConfigItem& prototype, int inUseMessage, int mode, const unsigned* flags,
                                    int flag, CMSubstitutionText* text) {
  CMConfigurationPorts* configuration = prototype.getConfiguration();
  if (configuration == nullptr) return 0;
  CMCrossGroupHold crossGroup(configuration, kLockExclusive);
  CMItemHold hold(prototype, kLockExclusive);
  // The count is read under the exclusive locks that also cover the delete, so no request that
  // follows the same lock order can base an item on the prototype in between.
  if (prototype.useCount() != 0) {
    char name[200] = {};
    prototype.getName(name, sizeof name);
    if (CM_Log* log = configuration->runtime().getLog()) log->LogMessage(inUseMessage, name);
    if (text != nullptr) *text = CMSubstitutionText(1, name);
    return cmrc::wide(cmrc::kPrototypeInUse);
  }
  // The qualified name bypasses virtual dispatch; a prototype class whose own deleteFromConfig
  // calls this method would otherwise be entered again without end.
  return CMReturnCode(prototype.CMConfigItem::deleteFromConfig(mode, flags, flag, text));
}
