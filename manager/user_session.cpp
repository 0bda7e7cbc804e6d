#include "manager/user_session.h"

#include <algorithm>
#include <cstring>

#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "host/trace.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/session_port.h"

namespace {

constinit const zebhost::TraceUnit kTrace("ZEBCCMUS");

constexpr int kNameSize = 200;

}  // namespace

CMUserSession::CMUserSession(const CMConfigHandle& handle, const char* userId, const CMAffinity& affinity,
                             int userMode, int background)
    : CMSessionItem(CMObjectType(CMObjectType::kUserSession), handle, nullptr, nullptr, nullptr, nullptr, 0),
      userId_(userId ? userId : ""),
      affinity_(affinity),
      userMode_(userMode),
      background_(background) {
  createLock("UserSession", kLockLevel);
}

int CMUserSession::getNameLength() const { return static_cast<int>(userId_.size()) + 1; }

void CMUserSession::getName(char* buffer, int size) const {
  CMCopyText(buffer, size, userId_);
}

unsigned CMUserSession::acquireOwnership(CMConfigItem* item, _ObjectOwnershipType type, CMConfigHandle* owner,
                                         CMAuthorizationRequest::_TypeOfAccessRequired access,
                                         CMSubstitutionText* text) {
  if (item == nullptr) return 0;
  if (access == CMAuthorizationRequest::kAccessContext) {
    access = type == kOwnShared ? CMAuthorizationRequest::kAccessRead : CMAuthorizationRequest::kAccessModify;
  }
  if (type != kOwnShared && userMode_ != 1 && userMode_ != 2) return cmrc::wide(cmrc::kModeForbidsExclusive);
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return acquireLocked(item, type, owner, access, text);
  // The test and the record must see no other session's change in between.
  CMCrossGroupHold crossGroup(configuration, kLockExclusive);
  CMItemParentsHold parents(item->getParent(), kLockExclusive);
  CMItemHold self(*this, kLockExclusive);
  return acquireLocked(item, type, owner, access, text);
}

unsigned CMUserSession::acquireLocked(CMConfigItem* item, _ObjectOwnershipType type, CMConfigHandle* owner,
                                      CMAuthorizationRequest::_TypeOfAccessRequired access,
                                      CMSubstitutionText* text) {
  if (access != CMAuthorizationRequest::kAccessNone) {
    const unsigned rc = item->isAuthorizedToAccess(access, 0, nullptr, CMAuthorizationRequest::kGranularityItem, 1,
                                                   text);
    if (rc != 0) return CMReturnCode(rc);
  }
  if (CMConfigurationPorts* configuration = getConfiguration()) {
    const CMConfigHandle configurationOwner = configuration->sessions().getConfigurationOwner();
    if (!configurationOwner.isNull() && configurationOwner != getHandle()) {
      if (text != nullptr) {
        const CMConfigItem* other = configuration->directory().find(configurationOwner, 1, 1);
        const std::string name = other ? other->getNameText(kNameSize) : std::string();
        *text = CMSubstitutionText(1, name.c_str());
      }
      return cmrc::wide(cmrc::kConfigurationOwned);
    }
  }
  const unsigned rc = item->okToOwn(this, type, owner, text);
  if (rc != 0) return CMReturnCode(rc);
  item->setOwner(this, type);
  owned_.push_back({item->getHandle(), type == kOwnShared ? kOwnShared : kOwnExclusive});
  return 0;
}

bool CMUserSession::dropRecord(const CMConfigHandle& item, _ObjectOwnershipType type) {
  const _ObjectOwnershipType kind = type == kOwnShared ? kOwnShared : kOwnExclusive;
  auto it = std::find_if(owned_.begin(), owned_.end(),
                         [&](const Owned& o) { return o.item == item && o.type == kind; });
  if (it == owned_.end()) return false;
  owned_.erase(it);
  return true;
}

void CMUserSession::releaseOwnership(CMConfigItem* item, _ObjectOwnershipType type) {
  if (item == nullptr) return;
  CMItemParentsHold parents(item->getParent(), kLockExclusive);
  CMItemHold self(*this, kLockExclusive);
  _ObjectOwnershipType kind = type;
  // Only what this session recorded is given up: the item's exclusive count does not
  // say whose holds it counts.
  for (CMConfigItem* current = item; current != nullptr; current = current->getParent()) {
    if (dropRecord(current->getHandle(), kind)) {
      current->noLongerOwns(this, kind);
      if (kTrace.on(zebhost::kTraceDetail)) {
        zebhost::tracePrintf(kTrace.name(), "Session %s has released ownership of object %s type %i",
                             userId_.c_str(), current->getNameText(kNameSize).c_str(), static_cast<int>(kind));
      }
    }
    kind = kOwnShared;
  }
}

void CMUserSession::releaseAllOwnedObjects() {
  CMConfigurationPorts* configuration = getConfiguration();
  for (;;) {
    Owned next;
    {
      CMItemHold self(*this, kLockExclusive);
      if (owned_.empty()) return;
      next = owned_.back();
    }
    CMConfigItem* item = configuration ? configuration->directory().find(next.item, 1, 1) : nullptr;
    if (item != nullptr) {
      releaseOwnership(item, next.type);
    } else {
      CMItemHold self(*this, kLockExclusive);
      dropRecord(next.item, next.type);
    }
  }
}

int CMUserSession::ownershipCount(const CMConfigHandle& item, _ObjectOwnershipType type) const {
  const _ObjectOwnershipType kind = type == kOwnShared ? kOwnShared : kOwnExclusive;
  CMItemHold self(*this, kLockShared);
  return static_cast<int>(
      std::count_if(owned_.begin(), owned_.end(), [&](const Owned& o) { return o.item == item && o.type == kind; }));
}

CMAuthorizationRequest::_AccessCheckResult CMUserSession::findCachedAnswer(const CMAuthorizationRequest& request) {
  CMItemHold self(*this, kLockExclusive);
  CMAuthorizationRequest* cached = answers_.findMatchingRequest(request);
  if (cached == nullptr) return CMAuthorizationRequest::kCheckUnknown;
  if (cached->isOlderThan(CMAuthorizationRequest::kCacheSeconds)) {
    answers_.remove(cached);
    return CMAuthorizationRequest::kCheckUnknown;
  }
  cached->refreshTime();
  return cached->getResult();
}

void CMUserSession::rememberAnswer(const CMAuthorizationRequest& request,
                                   CMAuthorizationRequest::_AccessCheckResult result) {
  CMItemHold self(*this, kLockExclusive);
  answers_.insert(new CMAuthorizationRequest(request, result));
}

void CMUserSession::purgeAnswersOlderThan(long seconds) {
  CMItemHold self(*this, kLockExclusive);
  answers_.purgeOlderThan(seconds);
}

void CMUserSession::associateBackgroundTransaction(const CMConfigItem* transaction) {
  char handle[17];
  char user[kNameSize + 1];
  transaction->getHandle().getExternChar(handle, sizeof handle);
  if (kTrace.on(zebhost::kTraceFlow)) {
    getName(user, sizeof user);
    zebhost::tracePrintf("ZEBCCMUS", "Associating background transaction handle %s with user session %s", handle, user);
  }
  CMItemHold self(*this, kLockExclusive);
  if (std::find(transactions_.begin(), transactions_.end(), transaction->getHandle()) != transactions_.end()) {
    if (kTrace.on(zebhost::kTraceFlow)) zebhost::tracePrintf("ZEBCCMUS", "Duplicate background transaction handle found");
    return;
  }
  transactions_.push_back(transaction->getHandle());
}

void CMUserSession::backgroundTransactionDone(const CMConfigItem* transaction) {
  char handle[17];
  char user[kNameSize + 1];
  transaction->getHandle().getExternChar(handle, sizeof handle);
  if (kTrace.on(zebhost::kTraceFlow)) {
    getName(user, sizeof user);
    zebhost::tracePrintf("ZEBCCMUS", "Disassociating background transaction handle %s with user session %s", handle,
                         user);
  }
  CMItemHold self(*this, kLockExclusive);
  std::erase(transactions_, transaction->getHandle());
}

std::vector<CMConfigHandle> CMUserSession::getBackgroundTransactions() const {
  CMItemHold self(*this, kLockShared);
  return transactions_;
}
