// Authorization of items: the authorization text, the item that carries authorization at
// a granularity, the security name, the access check of an item and its subtree, the
// strongest access of the active session, and the session-affinity test.

#include <cstring>
#include <memory>

#include "foundation/return_codes.h"
#include "objectmodel/affinity.h"
#include "objectmodel/application_port.h"
#include "objectmodel/config_item.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"

namespace {

// Bare framework message numbers; callers widen them.
// Widened codes.

constexpr int kNameSize = 200;
constexpr int kSecurityItemNameSize = 300;

void copyValue(const CMAttribute& attribute, char* buffer, int size) { attribute.getValue(buffer, size, 0); }

}  // namespace

// One step of the walk in isAuthorizedToAccess; a nonzero answer ends that walk. A child whose
// level lies below the granularity is passed over, since getAuthorizationItem places its
// authorization on an ancestor: at granularity 3 a level 2 child is skipped and a level 3 child is
// checked.
int CMConfigItem::CheckAuthorization(CMConfigItem* child, void* argument) {
  auto& walk = *static_cast<AccessWalk*>(argument);
  const CMAuthorizationRequest::_Granularity granularity =
      walk.granularity == CMAuthorizationRequest::kGranularityItem ? child->getAuthGranularity() : walk.granularity;
  if (child->getConfigAuthLevel() < granularity) return 0;
  const unsigned rc = CMReturnCode(child->isAuthorizedToAccess(walk.access, walk.recurse, walk.refusals,
                                                               CMAuthorizationRequest::kGranularityItem,
                                                               walk.auditDenial, walk.text));
  if (rc == 0) return 0;
  walk.code = rc;
  // Without a collection the first refusal settles the answer, so the walk stops. With one it goes
  // on to gather further refusals, and walk.code ends as the code of the last refused child.
  return walk.refusals == nullptr ? 1 : 0;
}

// An item class that names no authorization attribute has no authorization text: key 0
// would resolve to every attribute and the first one would pass for the text.
int CMConfigItem::getAuthLength() const {
  const CMAttributeKey key = getAuthAttributeKey();
  // The 1 is room for the terminator alone, matching the empty string getAuthString writes for
  // such a class.
  if (key.getFullAttrKey() == 0) return 1;
  CMAttribute attribute(key);
  if (!getResolvedAttribute(attribute, key)) return 1;
  return attribute.getValueLength(0);
}

void CMConfigItem::getAuthString(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return;
  const CMAttributeKey key = getAuthAttributeKey();
  if (key.getFullAttrKey() == 0) {
    buffer[0] = '\0';
    return;
  }
  {
    // The hold reloads attributes that are still to be read from the database.
    CMAttributeSetHold hold(attributes_, kLockShared);
    // The pointer leads into the set, so the value is copied while the outer hold still keeps
    // writers out; findAttrKey's own hold ends when it returns. A value with symbolic references
    // is not copied raw but goes through getResolvedAttribute below.
    const CMAttribute* own = attributes_.findAttrKey(key);
    if (own != nullptr && !own->containsSymbolicReferences()) {
      copyValue(*own, buffer, size);
      return;
    }
  }
  CMAttribute resolved(key);
  if (getResolvedAttribute(resolved, key)) copyValue(resolved, buffer, size);
}

// Climbs until an item's level reaches the granularity. At granularity 3, a level 1 item under a
// level 2 parent and a level 3 grandparent yields the grandparent. The topmost item answers for
// itself even when its level is lower, and kGranularityNone yields null.
const CMConfigItem* CMConfigItem::getAuthorizationItem(CMAuthorizationRequest::_Granularity granularity) const {
  // Resolved before the climb, so the ancestors are compared with the granularity of the starting
  // item.
  if (granularity == CMAuthorizationRequest::kGranularityItem) granularity = getAuthGranularity();
  if (granularity == CMAuthorizationRequest::kGranularityNone) return nullptr;
  if (getConfigAuthLevel() < granularity && parent_ != nullptr) return parent_->getAuthorizationItem(granularity);
  return this;
}

// The answer is inherited through the chain of parents; an item without a parent gives
// kGranularityItem, so callers that resolve that value can get it back unchanged.
CMAuthorizationRequest::_Granularity CMConfigItem::getAuthGranularity() const {
  return parent_ ? parent_->getAuthGranularity() : CMAuthorizationRequest::kGranularityItem;
}

void CMConfigItem::getSecurityName(std::string& name) const {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return;
  char itemName[kSecurityItemNameSize] = {};
  getName(itemName, sizeof itemName);
  // The name is left as the caller passed it when the item has no configuration or no name of its
  // own.
  if (itemName[0] == '\0') return;
  configuration->applications().getApplicationSecurityName(getApplicationId(), name, itemName,
                                                           objectType_, getResourceType(), parent_);
}

unsigned CMConfigItem::isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int recurse,
                                            CMCollection* refusals, CMAuthorizationRequest::_Granularity granularity,
                                            int auditDenial, CMSubstitutionText* text) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::kNoConfiguration;
  // Tested before the session is looked up, so that with checking switched off access is granted
  // even where no session is active.
  if (!configuration->sessions().isAccessCheckingEnabled()) return 0;
  if (granularity == CMAuthorizationRequest::kGranularityItem) granularity = getAuthGranularity();
  CMSessionItem* session = configuration->sessions().getActiveSession();
  if (session == nullptr) return cmrc::wide(cmrc::kNoSessionForAccess);
  CMAuthorizationRequest request(getHandle(), session, access, granularity, CMAuthorizationRequest::kCheckUnknown,
                                 auditDenial);
  unsigned code = CMReturnCode(request.check());
  // Copied whatever the check answered, and the children get the same pointer, so after a walk the
  // text is that of the latest check that got this far.
  if (text != nullptr) *text = *request.getSubText();
  // The request is a local object, so the collection receives a heap copy that outlives this call.
  if (code != 0 && refusals != nullptr) refusals->push_back(new CMAuthorizationRequest(request));
  // Children are checked one by one only when access is checked at a finer level than
  // the item's own.
  if (recurse && (code == 0 || refusals != nullptr) && granularity < getConfigAuthLevel()) {
    // The walk starts from the item's own code, and CheckAuthorization overwrites it only on a
    // refusal, so a granted child cannot hide an earlier one.
    AccessWalk walk{access, recurse, refusals, granularity, auditDenial, text, code};
    CMItemHold hold(*this, kLockShared);
    getChildren(1, nullptr);
    for (CMConfigItem* child : childItems()) {
      int stop = 0;
      {
        // Locks are taken from parent to child. The child's own isAuthorizedToAccess may take this
        // shared hold again when it descends, so the lock must allow nested shared holds.
        CMItemHold childHold(*child, kLockShared);
        stop = CheckAuthorization(child, &walk);
      }
      if (stop) break;
    }
    code = walk.code;
  }
  return code;
}

CMAuthorizationRequest::_TypeOfAccessRequired CMConfigItem::getAccessTo() const {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return CMAuthorizationRequest::kAccessNone;
  CMSessionItem* session = configuration->sessions().getActiveSession();
  if (session == nullptr) return CMAuthorizationRequest::kAccessNone;
  // The order from strongest to weakest matters, because the first access granted is returned. A
  // session refused the first two but allowed kAccessModify gets that answer, and kAccessRead is
  // not tried. Refusals are expected while probing, so auditDenial is 0.
  for (auto access : {CMAuthorizationRequest::kAccessFull, CMAuthorizationRequest::kAccessModifyActual,
                      CMAuthorizationRequest::kAccessModify, CMAuthorizationRequest::kAccessRead}) {
    CMAuthorizationRequest request(getHandle(), session, access, CMAuthorizationRequest::kGranularityItem,
                                   CMAuthorizationRequest::kCheckUnknown, 0);
    if (request.check() == 0) return access;
  }
  return CMAuthorizationRequest::kAccessNone;
}

// Answers the code of the first item that refuses, or 0 when none does. As the walk stops there,
// the text names that same item.
unsigned CMConfigItem::isSessionAffinityOKWithin(bool subtree, CMSubstitutionText* text) {
  unsigned refusal = 0;
  // The refusal stops the walk and is answered; the walk's own answer says only that.
  (void)forEachItem(
      [&](CMConfigItem& item) {
        refusal = CMReturnCode(item.isSessionAffinityOK(nullptr, text));
        return refusal != 0;
      },
      {.recurse = subtree});
  return refusal;
}

unsigned CMConfigItem::isSessionAffinityOK(const CMSessionItem* session,
                                           CMSubstitutionText* text) const {
  const CMAffinity* affinity = getAffinity();
  // An item without affinity accepts any session, and even the lack of one, since this comes
  // before the session lookup.
  if (affinity == nullptr || affinity->isNull()) return 0;
  if (session == nullptr) {
    CMConfigurationPorts* configuration = getConfiguration();
    if (configuration == nullptr) return cmrc::kNoConfiguration;
    session = configuration->sessions().getActiveSession();
    if (session == nullptr) return cmrc::kNoActiveSession;
  }
  const CMAffinity* sessionAffinity = session->getAffinity();
  unsigned code = 0;
  if (sessionAffinity == nullptr) {
    code = cmrc::wide(cmrc::kSessionWithoutAffinity);
  } else if (!affinity->isIncluded(*sessionAffinity)) {
    code = cmrc::wide(cmrc::kAffinityNotIncluded);
  }
  // Only the two affinity refusals fill the text with the item's name; the returns for a missing
  // configuration or session leave it untouched.
  if (code != 0 && text != nullptr) {
    char name[kNameSize] = {};
    getName(name, sizeof name);
    *text = CMSubstitutionText(1, name);
  }
  return code;
}

void CMConfigItem::getOwningUserId(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return;
  // Emptied first, so that a missing configuration or session leaves an empty string. The name
  // comes from the active session, not from anything stored in the item.
  buffer[0] = '\0';
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return;
  if (CMSessionItem* session = configuration->sessions().getActiveSession())
    session->getName(buffer, size);
}
