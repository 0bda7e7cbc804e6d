// How an item leaves its place in the tree: re-parented directly below another item,
// told that it moved, deleted with its subtree from the configuration and the
// database, and, for items inherited from a prototype, dropped from memory or
// remembered as deleted in the database. Also the duplicate test of two items.

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "host/trace.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/resolved_cache.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/store_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMCO";
constinit const zebhost::TraceUnit kTrace(kUnit);
// Console message 4 reports an internal error with its code and name.
constexpr int kInternalErrorMessage = 4;
constexpr int kParentChildrenMissingError = 34;

}  // namespace

// ---- Moving ----

int CMConfigItem::canBeMovedDirectlyTo(const CMConfigItem& target) const {
  if (modelInherited_) return 0;
  if (ownLock() != nullptr) return 1;
  return target.getLockPointer() == getLockPointer() ? 1 : 0;
}

unsigned CMConfigItem::moveDirectInto(CMConfigItem& target, CMSubstitutionText*) {
  CMTraceScope trace(kTrace, "CMConfigItem::moveDirectInto", kTraceLevelPublic);
  if (parent_ == nullptr) return cmrc::kNoParent;
  CMConfigurationPorts* configuration = getConfiguration();
  CMWorkUnitScope work(configuration);
  if (work.unit() == nullptr) return cmrc::kNoWorkUnit;

  CMConfigItem* oldParent = parent_;
  unsigned code = 0;
  {
    CMCrossGroupHold crossGroup(configuration, kLockExclusive);
    CMItemHold oldParentHold(*oldParent, kLockExclusive);
    CMItemHold targetHold(target, kLockExclusive);
    CMItemHold hold(*this, kLockExclusive);
    const int wasInDatabase = inDatabase_;
    // Whenever the unit backs out, the record stays where it was: so does the item.
    // Registered before the steps of the move, so that it runs after their own back-out
    // steps (newest first) and leaves the state from before the move.
    auto moveBack = [this, oldParent, &target, wasInDatabase, configuration] {
      // Not moved, or deleted meanwhile: nothing to put back.
      const CMFindOptions inMemory{.load = false, .verify = false};
      if (parent_ != &target || configuration->directory().find(getHandle(), inMemory) != this) return;
      CMItemHold targetHold(target, kLockExclusive);
      CMItemHold oldParentHold(*oldParent, kLockExclusive);
      if (target.children_) target.children_->remove(this);
      parent_ = oldParent;
      oldParent->addNewChild(*this);
      inDatabase_ = wasInDatabase;
      invalidateAttributes();
      invalidateChildAttributes();
    };
    work.unit()->onBackOut(moveBack);
    code = runRecoveryScope(
        kUnit, "moveDirectInto",
        [&]() -> unsigned {
          CMConfigItemSet* oldChildren = oldParent->getChildren(1, nullptr);
          if (oldChildren == nullptr) {
            if (CM_Log* log = getLog()) {
              log->LogError(kInternalErrorMessage, kParentChildrenMissingError,
                            "PARENTS_CHILDREN_MISSING", "CMConfigItem::moveDirectInto", 0);
            }
            return cmrc::wide(cmrc::kParentChildrenMissing);
          }
          oldChildren->remove(this);
          oldParent->incrementVersionNumber(VersionNumber::kStructure);
          // A record never written has nothing to delete; a delete of it would fail the
          // whole unit at commit.
          if (inDatabase_) {
            const CMDataBaseKey key(oldParent->getPermanentHandle(1), getPermanentHandle(1));
            if (!work.unit()->Delete(CMReturnedDataRecord(key, CMRecordData()))) {
              if (kTrace.on(zebhost::kTraceDetail)) {
                zebhost::tracePrintf(kUnit, "Error deleting move source object from database");
              }
              // Put back where it was, rather than leave it in no children set at all.
              oldChildren->insert(this);
              return cmrc::wide(cmrc::kNotStored);
            }
          }
          inDatabase_ = 0;
          parent_ = &target;
          target.addNewChild(*this);
          target.incrementVersionNumber(VersionNumber::kStructure);
          invalidateAttributes();
          invalidateChildAttributes();
          attributesChanged_ = 1;
          if (updateDataBase(0) == 0) {
            if (kTrace.on(zebhost::kTraceDetail)) {
              zebhost::tracePrintf(kUnit, "Error deleting move source object from database");
            }
            return cmrc::wide(cmrc::kNotStored);
          }
          return 0;
        },
        [](const CMException& caught) -> unsigned { return caught; });
    if (code == 0) {
      notifyMoved(nullptr);
    } else {
      moveBack();
    }
  }
  if (work.end(code == 0) == 0 && code == 0) code = cmrc::wide(cmrc::kNotStored);
  return code;
}

unsigned CMConfigItem::notifyMoved(CMConfigItem* newItem) const {
  if (newItem == nullptr) notifyChildrenMoved();
  return 0;
}

unsigned CMConfigItem::notifyChildrenMoved() const {
  CMConfigItemSet* children = const_cast<CMConfigItem*>(this)->getChildren(1, nullptr);
  if (children == nullptr) return 0;
  // Every visited item is told; the walk never stops early.
  unsigned last = 0;
  auto tell = [](CMConfigItem* item, void* context) {
    *static_cast<unsigned*>(context) = CMReturnCode(item->notifyMoved(nullptr));
    return 0;
  };
  children->forEach(tell, &last, CMObjectType(0), nullptr, 0, 1, kLockShared, kLockWait);
  return last;
}

// ---- Deleting ----

unsigned CMConfigItem::deleteFromConfig(int cascade, const unsigned* version, int mode,
                                        CMSubstitutionText* text) {
  CMTraceScope trace(kTrace, "CMConfigItem::deleteFromConfig", kTraceLevelPublic);
  CMConfigurationPorts* configuration = getConfiguration();
  CMCrossGroupHold crossGroup(configuration, kLockExclusive);
  // A root item's set is held too, without waiting; an item below a parent needs none.
  std::optional<CMRootSetHold> rootSet;
  if (configuration != nullptr && getParent() == nullptr) {
    rootSet.emplace(configuration->itemLocks(), getType(), kLockExclusive, kLockNoWait);
  }
  if (rootSet && !rootSet->granted()) return cmrc::kBusy;
  CMItemParentsHold chain(this, kLockExclusive, kLockNoWait);
  if (chain.result() != 0) return cmrc::wide(cmrc::kBusy);

  if (const unsigned refused = isSessionAffinityOKWithin(true, text); refused != 0) return refused;

  unsigned code =
      CMReturnCode(isAuthorizedToAccess(CMAuthorizationRequest::kAccessFull, 1, nullptr,
                                        CMAuthorizationRequest::_Granularity(0), 1, text));
  if (code != 0 && code != cmrc::wide(cmrc::kItemNotFound)) return code;
  if (parent_ != nullptr) {
    code = CMReturnCode(
        parent_->isAuthorizedToAccess(CMAuthorizationRequest::kAccessModify, 0, nullptr,
                                      CMAuthorizationRequest::_Granularity(0), 1, text));
    if (code == cmrc::wide(cmrc::kAccessRefused)) {
      code = cmrc::wide(cmrc::kParentRefusedDelete);
      if (text != nullptr) text->append(CMSubstitutionText(1, getNameText(100).c_str()));
    }
    if (code != 0) return code;
  }

  CMSessionItem* session = configuration ? configuration->sessions().getActiveSession() : nullptr;
  bool owned = false;
  bool completed = false;
  {
    CMWorkUnitScope work(configuration);
    code = runRecoveryScope(
        kUnit, "deleteFromConfig",
        [&]() -> unsigned {
          if (session != nullptr) {
            const unsigned acquired = CMReturnCode(session->acquireOwnership(
                this, kOwnExclusive, nullptr, CMAuthorizationRequest::kAccessNone, text));
            if (acquired != 0) return acquired;
            owned = true;
          }
          if (version != nullptr && isVersionNumberOK(VersionNumber(static_cast<long>(*version)),
                                                      VersionNumber::kStructure) == 0) {
            if (text != nullptr) *text = CMSubstitutionText(1, getNameText(200).c_str());
            return cmrc::wide(cmrc::kVersionMismatch);
          }
          if (work.unit() == nullptr) return cmrc::wide(cmrc::kNoWorkUnit);
          if (!childrenExpanded_ || childrenStale_) expandChildren(nullptr, nullptr);
          unsigned answer = 0;
          const std::vector<CMConfigItem*> children = childItems();
          for (auto it = children.rbegin(); it != children.rend() && answer == 0; ++it) {
            answer = CMReturnCode((*it)->deleteItem({.cascade = true, .audit = mode, .text = text}).code());
          }
          if (answer != 0) return answer;
          if (mode != 0 && shouldBeAudited() == 1 && configuration->store().hasAuditLog()) {
            work.unit()->saveAuditLogRecord(
                CMAuditLogRecord(static_cast<CMAuditLogRecord::_LogType>(mode), this));
          }
          if (deleteFromDataBase(cascade) == 0) return cmrc::wide(cmrc::kNotStored);
          if (basedOn_ != nullptr && !modelInherited_) {
            const_cast<CMConfigItem*>(basedOn_)->notInUse(this);
            basedOn_ = nullptr;
            CMResolvedCache::sourcesChanged();
          }
          completed = true;
          // Should an enclosing unit back the deletion out, the record stays while the
          // item has left memory: the parent then reads its children back.
          if (parent_ != nullptr) {
            CMConfigItem* parent = parent_;
            work.unit()->onBackOut([parent] { parent->childrenStale_ = 1; });
          }
          return 0;
        },
        [](const CMException& caught) -> unsigned { return caught; });
    // A level that ends in a failed commit has deleted nothing.
    if (work.end(code == 0) == 0 && code == 0) code = cmrc::wide(cmrc::kNotStored);
  }
  if (owned) session->releaseOwnership(this, kOwnExclusive);
  releaseFromAllOwners();
  if (code != 0 || !completed) return code;

  // Only a delete that took effect takes the name: a refused or backed-out one leaves
  // the item findable by its name as by its handle. Read while the attributes that
  // name it are still there.
  removeFromNameServer();
  attributes_.clearAndDestroy();
  replaceSymParms(CMSymParmSet());
  children_.reset();
  if (parent_ != nullptr) {
    if (CMConfigItemSet* siblings = parent_->getChildren(1, nullptr)) siblings->remove(this);
  } else if (configuration != nullptr) {
    configuration->items().removeFromConfig(this);
  }
  if (configuration != nullptr) configuration->items().remove(this);
  if (parent_ != nullptr && cascade == 0)
    parent_->incrementVersionNumber(VersionNumber::kStructure);
  return 0;
}

int CMConfigItem::deleteInheritedObject() {
  CMTraceScope trace(kTrace, "CMConfigItem::deleteInheritedObject", kTraceLevelPublic);
  std::unique_ptr<CMItemHold> parentHold;
  if (parent_ != nullptr) {
    parentHold = std::make_unique<CMItemHold>(*parent_, kLockExclusive, kLockNoWait);
    if (!parentHold->granted()) return 0;
  }
  CMItemHold hold(*this, kLockExclusive, kLockNoWait);
  if (!hold.granted()) return 0;
  if (!childrenExpanded_ || childrenStale_) expandChildren(nullptr, nullptr);
  if (children_) {
    while (!children_->isEmpty()) {
      CMConfigItem* child = children_->remove(children_->at(children_->entries() - 1));
      if (child->deleteInheritedObject() == 0) return 0;
    }
  }
  attributes_.clearAndDestroy();
  replaceSymParms(CMSymParmSet());
  children_.reset();
  if (parent_ != nullptr) {
    if (CMConfigItemSet* siblings = parent_->getChildren(0, nullptr)) siblings->remove(this);
  }
  if (CMConfigurationPorts* configuration = getConfiguration()) configuration->items().remove(this);
  return 1;
}

int CMConfigItem::deletePrototypeInheritedFromDataBase(int cascade) {
  if (!modelInherited_) return 0;
  if (cascade == 1 && !inDatabase_) return 1;
  setUpdateTime();
  CMConfigurationPorts* configuration = getConfiguration();
  CMWorkUnitScope work(configuration);
  CMItemHold hold(*this, kLockShared);
  if (work.unit() == nullptr) return 0;
  const int answer = runRecoveryScope(
      "ZEBCCMC2", "deletePrototypeInheritedFromDataBase",
      [&]() -> int {
        const CMDataBaseKey key(parent_ ? parent_->getPermanentHandle(1) : CMConfigHandle(),
                                getPermanentHandle(0));
        const int wasInDatabase = inDatabase_;
        // As updateDataBase does, the change is taken as written where the attributes are
        // read: a change made later stays due for its own store.
        std::vector<char> text;
        {
          CMAttributeSetHold attributesHold(attributes_, kLockExclusive);
          attributesChanged_ = 0;
          if (cascade != 1) {
            text.resize(static_cast<std::size_t>(getAttributeStringLength()));
            getAttributeString(text.data(), static_cast<int>(text.size()));
          }
        }
        if (cascade == 1) {
          const int deleted = work.unit()->Delete(CMReturnedDataRecord(key, CMRecordData()));
          if (deleted) {
            inDatabase_ = 0;
            work.unit()->onBackOut([this, wasInDatabase] { inDatabase_ = wasInDatabase; });
          }
          return deleted;
        }
        const CMConfigItem* prototype = getBasedOn(1);
        const CMRecordData data(objectType_, prototype ? prototype->getHandle() : CMConfigHandle(),
                                getResourceType(), text.data(), 1, "");
        const CMReturnedDataRecord record(key, data);
        const int queued = inDatabase_ ? work.unit()->update(record) : work.unit()->insert(record);
        if (queued) {
          inDatabase_ = 1;
          work.unit()->onBackOut([this, wasInDatabase] { inDatabase_ = wasInDatabase; });
        }
        return queued;
      },
      [](const CMException&) { return 0; });
  const int ended = work.end(answer);
  return answer && ended ? 1 : 0;
}

int CMConfigItem::isDuplicateObject(const CMConfigItem& other, const char*) const {
  if (other.getType().getType() != objectType_.getType()) return 0;
  if (other.getResourceType().getType() != getResourceType().getType()) return 0;
  return other.getNameText(200) == getNameText(200) ? 1 : 0;
}
