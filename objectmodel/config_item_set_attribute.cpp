// Changing an item's defined attributes: a series of setAttribute calls closed by
// lastAttribute, which writes the one audit record of the update, drops the resolved
// caches, stores the record through the calling thread's work unit and advances the
// item's version. Also the stamps of the last change, replacing and copying whole
// sets, default values and the base validation.

#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "objectmodel/config_item.h"
#include "objectmodel/framework_attributes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/config_environment.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/session_port.h"
#include "objectmodel/store_port.h"
#include "objectmodel/time_attribute.h"

namespace {

constexpr const char* kTraceUnit = "ZEBCCMCI";
constexpr int kPrototypeNameSize = 100;
constexpr std::size_t kUserSize = 60;
// Answered when attribute 12 names no prototype of the wanted kind.

int frameworkNumber(const CMAttributeKey& key) {
  return key.getAttrApplType() == 0 ? key.getApplAttrKey() : -1;
}

// The thread's stamp of the user who changes items: a session stores item after item,
// and the stamp is made once for all of them, not for each.
const CMAttribute& userStampOf(const std::string& user) {
  struct Last {
    std::string user;
    std::optional<CMAttribute> stamp;
  };
  thread_local Last last;
  if (!last.stamp || last.user != user) {
    last.stamp.emplace(CMAttributeKey(cmattr::kUserLastModified, 0));
    last.stamp->setValue(user.c_str());
    last.user = user;
  }
  return *last.stamp;
}

}  // namespace

unsigned CMConfigItem::setAttribute(const CMAttribute& attribute, int last, int logType, CMSubstitutionText* text) {
  // The value to store: the one given, copied only when a name must be made unique (a
  // copy of every value was a good part of a store's stamps).
  const CMAttribute* change = &attribute;
  std::optional<CMAttribute> renamed;
  const CMAttributeKey key = attribute.getFullAttrKey();
  unsigned result = 0;
  const int number = frameworkNumber(key);
  const bool settable = key.getFullAttrKey() != 0 && canBeSetInDefined(key) != 0;
  const bool isName = key == getNameAttributeKey();
  // A name is made unique against other items, and the rename allowed, before the set is
  // held: other items' locks are never taken under it.
  if (settable && isName && number != cmattr::kBasedOn && !attribute.containsSymbolicReferences()) {
    std::string name;
    attribute.getValue(name, 0);
    const std::string unique = generateUniqueName(name);
    if (unique != name) {
      renamed.emplace(attribute);
      renamed->clearValues();
      renamed->setValue(unique.c_str());
      change = &*renamed;
    }
    result = okToRename(unique, text);
  }
  // A value is changed under the hold that readies the change, one hold of the set where
  // there were two (every item an import makes sets its name and its stamps so). A
  // prototype is looked up without it.
  std::optional<CMAttributeSetHold> hold(std::in_place, attributes_, kLockExclusive);
  // A set whose released attributes could not be read back takes no change.
  const bool usable = hold->result() == kLockGranted;
  if (usable) {
    saveOriginalAttributes();
    if (logType != 0 && shouldBeAudited()) {
      ChangeState& update = changeState();
      if (!update.auditOldValues) update.auditOldValues = std::make_unique<CMAttributeSet>();
      if (!update.auditNewValues) update.auditNewValues = std::make_unique<CMAttributeSet>();
    }
  }
  if (!usable || !settable || number == cmattr::kBasedOn) hold.reset();
  if (!usable) {
    result = cmrc::wide(cmrc::kNotStored);
  } else if (!settable) {
    // Nothing to change; the call may still end the update.
  } else if (number == cmattr::kBasedOn) {
    char name[kPrototypeNameSize];
    attribute.getValue(name, sizeof name, 0);
    if (CMConfigurationPorts* configuration = getConfiguration()) {
      CMObjectType type(objectType_.getType() | CMObjectType::kModelBit);
      CMResourceType resourceType = getResourceType();
      if (objectType_.getType() == CMObjectType::kModelResourceRef) {
        type = CMObjectType(CMObjectType::kResourceModel);
        resourceType = CMResourceType(0);
      } else if (objectType_.getType() == CMObjectType::kModelGroupRef) {
        type = CMObjectType(CMObjectType::kResourceGroupModel);
        resourceType = CMResourceType(0);
      }
      if (CMConfigItem* prototype = configuration->directory().findModel(name, type, resourceType)) {
        result = setBasedOn(prototype);
        if (result == 0) attributesChanged_ = 1;
      } else {
        result = cmrc::wide(cmrc::kItemNotFound);
      }
    }
    childAttributesInvalid_ = 1;
  } else {
    bool parmsChanged = false;
    if (result == 0) {
      // Found and inserted through the plain set: the hold taken above covers both, and
      // the item's set would only count it again for each.
      CMAttribute* existing = attributes_.CMAttributeSet::findAttrKey(key);
      // A value given by reference to the one held is equal to it: the held value is
      // replaced only by a different one, never while the caller's is read.
      if (existing == nullptr || !(*existing == *change)) {
        ChangeState* update = change_.get();
        const bool audited = logType != 0 && shouldBeAudited() && update != nullptr && update->auditNewValues &&
                             update->auditOldValues;
        // Without an audit that keeps the old value, a held value changes where it stands:
        // every store of every item changes its stamp so, and a new attribute for each
        // cost several allocations.
        std::unique_ptr<CMAttribute> old;
        if (audited || existing == nullptr || !attributes_.CMAttributeSet::assignInPlace(*change)) {
          old.reset(existing ? attributes_.remove(key) : nullptr);
          auto* stored = new CMAttribute(*change);
          if (attributes_.CMAttributeSet::insert(stored) == nullptr) delete stored;
        }
        if (audited && shouldAttributeChangeBeAudited(change, old.get())) {
          // One entry per key: the latest value, and the value before the update.
          update->auditNewValues->removeAndDestroy(key);
          update->auditNewValues->insert(new CMAttribute(*change));
          if (old && update->auditOldValues->insertIfUnique(old.get())) old.release();
        }
        attributesChanged_ = 1;
        parmsChanged = number == cmattr::kSymParms;
        if (isName) {
          if (change->containsSymbolicReferences()) {
            forgetSavedName();
          } else {
            savedNameState_ = 0;
          }
        }
      }
    }
    hold.reset();
    if (parmsChanged) {
      // The item's lock comes before the attribute set's (a store takes them in that
      // order), so the parameters are rebuilt once the set's lock is given back, from
      // what the set holds then: a later change of attribute 1 may have overtaken this
      // one in between.
      CMItemHold itemHold(*this, kLockExclusive);
      replaceSymParms(static_cast<const CMAttributeSet&>(attributes_));
      childAttributesInvalid_ = 1;
    }
  }
  result = CMReturnCode(result);
  if (result != 0) {
    Seldom& part = seldomMade();
    CMAttributeSetHold failureHold(attributes_, kLockExclusive);
    if (part.firstUpdateFailure == 0) part.firstUpdateFailure = result;
  }
  if (last) {
    // The caller of a series hears of its first refusal, not only of the store.
    unsigned refused = 0;
    {
      CMAttributeSetHold failureHold(attributes_, kLockShared);
      if (const Seldom* part = seldom()) refused = part->firstUpdateFailure;
    }
    const unsigned ended = CMReturnCode(lastAttribute(logType));
    result = refused != 0 ? refused : ended;
  }
  return result;
}

unsigned CMConfigItem::lastAttribute(int logType) {
  // The values to audit are taken out of the item in one hold of its set: the change
  // state is shared by every session that changes the item, and another session's
  // update may fill the sets again or end and free them while this record is built.
  std::unique_ptr<CMAttributeSet> auditOldValues;
  std::unique_ptr<CMAttributeSet> auditNewValues;
  {
    CMAttributeSetHold hold(attributes_, kLockExclusive);
    if (change_) {
      auditOldValues = std::move(change_->auditOldValues);
      auditNewValues = std::move(change_->auditNewValues);
      dropEmptyChangeState();
    }
  }
  CMWorkUnitScope work(getConfiguration());
  CMItemWorkUnit* unit = work.unit();
  unsigned result = runRecoveryScope(
      kTraceUnit, "lastAttribute",
      [&]() -> unsigned {
        CMConfigurationPorts* configuration = getConfiguration();
        if (logType != 0 && shouldBeAudited() && unit != nullptr && configuration != nullptr &&
            configuration->store().hasAuditLog() && auditNewValues && auditOldValues &&
            (!auditNewValues->isEmpty() || !auditOldValues->isEmpty())) {
          const CMSettingsChangeAuditLogRecord record(static_cast<CMAuditLogRecord::_LogType>(logType), this,
                                                      auditOldValues.get(), auditNewValues.get());
          unit->saveAuditLogRecord(record);
        }
        invalidateAttributes();
        if (childAttributesInvalid_ && childrenExpanded_) invalidateChildAttributes();
        return updateDataBase(0) ? 0u : cmrc::wide(cmrc::kNotStored);
      },
      [](const CMException& caught) -> unsigned {
        // Without an environment the frame holds no exception; the failure still shows.
        return caught.code() != 0 ? caught.code() : cmrc::wide(cmrc::kNotStored);
      });
  if (!work.end(result == 0) && result == 0) result = cmrc::wide(cmrc::kNotStored);
  {
    CMAttributeSetHold hold(attributes_, kLockExclusive);
    if (change_) {
      // While the change is not stored, the values before it stay known.
      if (!attributesChanged_) change_->originalAttributes.reset();
      dropEmptyChangeState();
    }
    incrementVersionNumber(VersionNumber::kAttributes);
    if (Seldom* part = seldom_.load(std::memory_order_acquire)) part->firstUpdateFailure = 0;
  }
  return result;
}

void CMConfigItem::saveOriginalAttributes() {
  CMAttributeSetHold hold(attributes_, kLockExclusive);
  // An item without a stored record has no stored values to tell apart or go back to:
  // an import of many new items makes no copy of each set.
  if (inDatabase_ && originalAttributes() == nullptr) {
    changeState().originalAttributes = std::make_unique<CMAttributeSet>(attributes_);
  }
}

int CMConfigItem::shouldAttributeChangeBeAudited(const CMAttribute* newValue, const CMAttribute*) const {
  // Decided by the key of the new value alone (the first argument).
  if (newValue == nullptr) return 1;
  const int number = frameworkNumber(newValue->getFullAttrKey());
  if (number < 0) return 1;
  const bool notAudited = number == 9 || number == 10 || number == 14 || (number >= 16 && number <= 30) ||
                          (number >= 41 && number <= 44) || number == 47 || (number >= 50 && number <= 56) ||
                          number == 58 || number == 59 || (number >= 62 && number <= 65) || number == 68 ||
                          (number >= 82 && number <= 84) || number == 87 || number == 88;
  return notAudited ? 0 : 1;
}

void CMConfigItem::setUpdateTime() {
  const CMTime now = CMConfigItemAttributeSet::now();
  // The thread's stamp of this second, made once for all the items it stores in it.
  const std::shared_ptr<const CMAttribute> stamp = timeAttributeOf(now, CMAttributeKey(cmattr::kTimeLastModified, 0));
  CMConfigurationPorts* configuration = getConfiguration();
  std::string user = configuration ? configuration->sessions().getActiveSessionUserId() : std::string();
  if (user.size() > kUserSize - 1) user.resize(kUserSize - 1);
  {
    // Both stamps under one hold of the set: each change's own holds are then only
    // counted again, and every store of every item makes these two changes.
    CMAttributeSetHold hold(attributes_, kLockExclusive);
    (void)changeAttribute(*stamp);
    timeLastModified_ = now;
    if (!user.empty()) (void)changeAttribute(userStampOf(user));
  }
  if (!user.empty()) occasionalMade().setLastUser(user, false);
}

CMTime CMConfigItem::getTimeLastModified() const {
  if (timeLastModified_.seconds() == 0) {
    if (const CMAttribute* stamp = attributes_.findAttrKey(CMAttributeKey(cmattr::kTimeLastModified, 0))) {
      const_cast<CMConfigItem*>(this)->timeLastModified_ = CMTime(*stamp, 0);
    }
  }
  return CMTime(timeLastModified_.seconds());
}

void CMConfigItem::getLastModifyingUser(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return;
  std::string known = getLastModifiedBy();
  if (known.empty()) {
    CMAttributeSetHold hold(attributes_, kLockShared);
    if (const CMAttribute* user = attributes_.findAttrKey(CMAttributeKey(cmattr::kUserLastModified, 0))) {
      user->getValue(known, 0);
      if (!known.empty()) occasionalMade().setLastUser(known, true);
    }
  }
  CMCopyText(buffer, size, known);
}

void CMConfigItem::replaceAttributes(const char* text) {
  const CMAttributeSet parsed(text ? text : "", 1);
  replaceAttributes(parsed);
}

void CMConfigItem::replaceAttributes(const CMAttributeSet& attributes) {
  attributes_ = attributes;
  CMItemHold hold(*this, kLockExclusive);
  replaceSymParms(static_cast<const CMAttributeSet&>(attributes_));
}

void CMConfigItem::copyAttribute(CMConfigItem& target, const CMAttribute& attribute) const {
  CMAttribute copy(attribute);
  switch (frameworkNumber(copy.getFullAttrKey())) {
    case cmattr::kUseCount:
      copy.clearValues();
      copy.setValue(0L);
      break;
    case cmattr::kReferencingSignatures:
      copy.clearValues();
      break;
    case cmattr::kActualExists:
      // The copy's actual object does not exist yet.
      copy.clearValues();
      copy.setValue(2L);
      break;
    case cmattr::kAltHostName:
      return;
    default:
      break;
  }
  // The copy's update ends in copyAttributeSet.
  (void)target.changeAttribute(copy);
}

void CMConfigItem::copyAttributeSet(CMConfigItem& target) const {
  CMAttributeSetIterator it(const_cast<CMConfigItemAttributeSet&>(attributes_), kLockShared);
  CMAttributeSetHold targetHold(target.attributes_, kLockExclusive);
  while (const CMAttribute* attribute = it.getNext()) copyAttribute(target, *attribute);
  (void)target.changeAttribute(CMAttribute(CMAttributeKey(0)), {.last = true});
}

int CMConfigItem::getAttributeStringLength() const { return attributes_.getCharAttributeSize(); }

void CMConfigItem::getAttributeString(char* buffer, int size) const { attributes_.getCharAttribute(buffer, size); }

void CMConfigItem::getDefaultAttributes(CMAttributeSet& attributes) const {
  const int count = getNumPossibleAttributes();
  if (count <= 0) return;
  std::vector<int> keys(static_cast<std::size_t>(count));
  getPossibleAttibutes(keys.data());
  for (int key : keys) {
    CMAttribute value{CMAttributeKey(key)};
    getDefaultAttribute(value);
    if (value.getCount() > 0) attributes.insert(new CMAttribute(value));
  }
}

int CMConfigItem::isDefault(const CMAttribute& attribute) const {
  CMAttribute fallback(attribute.getFullAttrKey());
  getDefaultAttribute(fallback);
  std::string given;
  std::string wanted;
  attribute.getValue(given, 0);
  fallback.getValue(wanted, 0);
  return given == wanted ? 1 : 0;
}

void CMConfigItem::validate(CMDefErrorSet& errors, const CMAttributeSet*, CMDefError::_Severity severity) {
  if (getNumberChildren() == 0) return;
  for (CMConfigItem* child : childItems()) child->validate(errors, nullptr, severity);
}

void CMConfigItem::validateAttributes(CMDefErrorSet& errors, const CMAttributeSet* attributes) {
  CMAttributeSet resolved;
  if (attributes == nullptr) {
    getResolvedAttributes(resolved, nullptr, CMAttributeKey(0));
    attributes = &resolved;
  }
  CMAttributeSetIterator it(const_cast<CMAttributeSet&>(*attributes), kLockShared);
  while (const CMAttribute* attribute = it.getNext()) validateAttribute(*attribute, errors);
}

void CMConfigItem::validateAttribute(const CMAttribute& attribute, CMDefErrorSet& errors) {
  const int number = frameworkNumber(attribute.getFullAttrKey());
  if (number != cmattr::kPriority && number != cmattr::kActualExists) return;
  for (int i = 0; i < attribute.getCount(); ++i) {
    std::string value;
    attribute.getValue(value, i);
    if (value == "1" || value == "2") continue;
    errors.insert(new CMDefError(getHandle(), static_cast<int>(cmrc::wide(cmrc::kValueNotValid)), 0, attribute,
                                 CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 0));
    return;
  }
}
