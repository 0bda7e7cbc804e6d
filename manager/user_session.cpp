/*
 * Keeps what one session holds (item ownerships, counts per kind of configuration, background
 * transactions, saved texts and cached profile answers) and gives back or ends the first three
 * when it is destroyed. Taking an item adds a record here for it and one for each ancestor, and
 * sets the owner on those items; releasing undoes both sides together. Ownership calls take the
 * cross-group lock, then the parents' locks, then the session's own. Loops that stop transactions
 * or release items copy one entry under the session's lock and let go of it before acting.
 */
#include "manager/user_session.h"

#include <algorithm>
#include <cstring>

#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "host/trace.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/selection_group_port.h"
#include "objectmodel/session_port.h"

namespace {

constinit const zebhost::TraceUnit kTrace("ZEBCCMUS");

constexpr int kNameSize = 200;

bool flowTrace() { return kTrace.on(zebhost::kTraceFlow); }

// Whatever is not shared counts as exclusive. Records are stored and looked up in this form, so a
// release finds its record whichever non-shared value the caller passes.
CMConfigItem::_ObjectOwnershipType normalized(CMConfigItem::_ObjectOwnershipType type) {
  return type == CMConfigItem::kOwnShared ? CMConfigItem::kOwnShared : CMConfigItem::kOwnExclusive;
}

// Callers test this before they index configurationCounts_ with kind - 1. A kind added after the
// last one needs this range, kKinds and the list in releaseAllOwnedObjects changed together.
bool validKind(_ConfigType kind) { return kind >= kConfigDefined && kind <= kConfigGlobalVariables; }

}  // namespace

// clock_ is declared before heartbeat_ and so is initialised first, whatever the order written
// here; the first heartbeat already calls it. Moving the members in the class would break that.
CMUserSession::CMUserSession(const CMConfigHandle& handle, const char* userId, const CMAffinity& affinity,
                             int userMode, int background, Clock clock)
    : CMSessionItem(CMObjectType(CMObjectType::kUserSession), handle, nullptr, nullptr, nullptr, nullptr, 0),
      clock_(clock ? std::move(clock) : Clock([] { return CMTime(); })),
      affinity_(affinity),
      mode_(userMode),
      background_(background),
      heartbeat_(clock_().seconds()) {
  if (userId != nullptr) userId_ = userId;
  createLock("UserSession", kLockLevel);
}

// Transactions end first, while the session's lock, lists and ownerships still exist, because a
// transaction's thread may need the session until it has stopped.
CMUserSession::~CMUserSession() {
  endBackgroundTransactions();
  // While the configuration shuts down its find answers nothing, so no item is touched
  // here then: every item is freed anyway.
  if (getConfiguration() != nullptr) releaseAllOwnedObjects();
  // During destruction a virtual call reaches this class's version, not an override in a derived
  // class.
  deRegisterWithSecuritySystem();
}

std::string CMUserSession::nameForTrace() const { return userId_.value_or(""); }

// The extra 1 is the terminator: a four-letter id answers 5 and an empty id 1, so 0 is left to
// mean that no id is set.
int CMUserSession::getNameLength() const { return userId_ ? static_cast<int>(userId_->size()) + 1 : 0; }

void CMUserSession::getName(char* buffer, int size) const { CMCopyText(buffer, size, userId_.value_or("")); }

int CMUserSession::rename(const char* name) {
  if (flowTrace()) {
    zebhost::tracePrintf(kTrace.name(), "Name of session with handle %s is %s", getHandle().externText().c_str(),
                         name ? name : "");
  }
  if (name != nullptr && userId_ && *userId_ == name) return 1;
  if (name != nullptr) {
    userId_ = name;
  } else {
    userId_.reset();
  }
  return 1;
}

// Any value is stored unchecked. The mode is read only when ownership is asked for, so a change
// leaves ownerships already held as they are.
unsigned CMUserSession::setMode(int mode, const char*, int) {
  mode_ = mode;
  return 0;
}

// Must be paired with requestComplete: a binding never given back leaves the count too high, and
// isTimedOut may then keep the session for good.
void CMUserSession::requestIsActive() {
  CMItemHold self(*this, kLockExclusive);
  ++boundThreads_;
}

void CMUserSession::requestComplete() {
  CMItemHold self(*this, kLockExclusive);
  --boundThreads_;
}

int CMUserSession::getBoundThreadCount() const {
  CMItemHold self(*this, kLockShared);
  return boundThreads_;
}

// ---- Ownership of whole kinds of configuration ----

unsigned CMUserSession::acquireConfigurationOwnership(_ConfigType kind) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::wide(cmrc::kNoConfiguration);
  if (!validKind(kind)) return cmrc::wide(cmrc::kValueNotValid);
  // Held across the configuration's answer and the count, so that no other thread sees one changed
  // without the other.
  CMItemHold self(*this, kLockExclusive);
  const unsigned rc = configuration->sessions().acquireConfigurationOwnership(kind, *this);
  if (rc != 0) return CMReturnCode(rc);
  // Acquisitions add up: two need two releases. The trace line is written only on the step from 0
  // to 1, and on the way back only from 1 to 0.
  if (configurationCounts_[kind - 1]++ == 0 && flowTrace()) {
    zebhost::tracePrintf(kTrace.name(), "Session %s has acquired ownership of %i configuration",
                         nameForTrace().c_str(), static_cast<int>(kind));
  }
  return 0;
}

unsigned CMUserSession::releaseConfigurationOwnership(_ConfigType kind) {
  if (!validKind(kind)) return cmrc::wide(cmrc::kNotConfigurationOwner);
  CMItemHold self(*this, kLockExclusive);
  // Tested before the configuration is asked, so a session holding nothing of this kind gets this
  // answer even when there is no configuration.
  if (configurationCounts_[kind - 1] == 0) return cmrc::wide(cmrc::kNotConfigurationOwner);
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::wide(cmrc::kNoConfiguration);
  // The count falls only after the configuration has agreed; a refusal leaves it as it was, and
  // the release can be tried again.
  const unsigned rc = configuration->sessions().releaseConfigurationOwnership(kind, *this);
  if (rc != 0) return CMReturnCode(rc);
  if (--configurationCounts_[kind - 1] == 0 && flowTrace()) {
    zebhost::tracePrintf(kTrace.name(), "Session %s has released ownership of %i configuration",
                         nameForTrace().c_str(), static_cast<int>(kind));
  }
  return 0;
}

int CMUserSession::configurationOwnershipCount(_ConfigType kind) const {
  if (!validKind(kind)) return 0;
  CMItemHold self(*this, kLockShared);
  return configurationCounts_[kind - 1];
}

// ---- Ownership of items ----

_ConfigType CMUserSession::configurationKindOf(const CMConfigItem& item) {
  // Answers only two of the three kinds; ownership of kConfigGlobalVariables is therefore never
  // what blocks a single item in acquireOwnership.
  const CMObjectType type = item.getType();
  return type.isModel() || type.isModelRef() ? kConfigPrototypes : kConfigDefined;
}

unsigned CMUserSession::acquireOwnership(CMConfigItem* item, _ObjectOwnershipType type, CMConfigHandle* owner,
                                         CMAuthorizationRequest::_TypeOfAccessRequired access,
                                         CMSubstitutionText* text) {
  // A null item counts as success and records nothing.
  if (item == nullptr) return 0;
  // Read once, so both comparisons see the same value even if another thread calls setMode. In
  // mode 0 an exclusive request is refused here while a shared one goes on.
  const int mode = mode_.load();
  if (type != kOwnShared && mode != 1 && mode != 2) return cmrc::wide(cmrc::kModeForbidsExclusive);
  if (access == CMAuthorizationRequest::kAccessContext) {
    access = type == kOwnShared ? CMAuthorizationRequest::kAccessRead : CMAuthorizationRequest::kAccessModify;
  }
  CMConfigurationPorts* configuration = getConfiguration();
  CMSelectionGroupPort* group = item->asSelectionGroup();
  // The tests and the record must see no other session's change in between. A group's
  // members stand in for the group: each member and its ancestors are locked.
  CMCrossGroupHold crossGroup(configuration, kLockExclusive);
  // Of these two holds only one has work: a group locks its members' parents and passes null to
  // the next, while a single item has a null group and locks its own parents.
  CMMemberParentsHold memberParents(group, kLockExclusive);
  CMItemParentsHold parents(group != nullptr ? nullptr : item->getParent(), kLockExclusive);
  CMItemHold self(*this, kLockExclusive);
  if (access != CMAuthorizationRequest::kAccessNone) {
    const unsigned rc = item->isAuthorizedToAccess(access, 0, nullptr, CMAuthorizationRequest::kGranularityItem, 1,
                                                   text);
    if (rc != 0) return CMReturnCode(rc);
  }
  // Each member is owned through this session as a single item would be, with the
  // access its kind of ownership implies.
  if (group != nullptr) {
    // The group itself has passed the access check above; each member now goes through its own.
    // The owner argument is null, so a refused group leaves the caller's owner handle unwritten.
    return group->acquireOwnershipOfEach(*this, type, CMAuthorizationRequest::kAccessContext, nullptr, text);
  }
  if (configuration != nullptr) {
    std::string ownerName;
    // Asked only for the item the caller named. The ancestors taken with it go through okToOwn
    // alone.
    if (configuration->sessions().isConfigurationOwnedBySomeoneElse(configurationKindOf(*item), *this, &ownerName)) {
      if (text != nullptr) *text = CMSubstitutionText(1, ownerName.c_str());
      return cmrc::wide(cmrc::kConfigurationOwned);
    }
  }
  return acquireOwnershipWithLock(item, type, owner, text);
}

// Walks up before it records anything. For C under B under A, okToOwn is asked of C, B and A, and
// only then are A and B recorded as shared and C with the type asked for. A refusal by any of the
// three therefore returns before the first record, and nothing has to be undone.
unsigned CMUserSession::acquireOwnershipWithLock(CMConfigItem* item, _ObjectOwnershipType type,
                                                 CMConfigHandle* owner, CMSubstitutionText* text) {
  const unsigned refused = item->okToOwn(this, type, owner, text);
  if (refused != 0) return CMReturnCode(refused);
  if (CMConfigItem* parent = item->getParent()) {
    const unsigned rc = acquireOwnershipWithLock(parent, kOwnShared, owner, text);
    if (rc != 0) return rc;
  }
  // acquireOwnership already holds this lock on the same thread, so the hold nests.
  CMItemHold self(*this, kLockExclusive);
  owned_.push_back({item->getHandle(), normalized(type)});
  item->setOwner(this, type);
  if (flowTrace()) {
    zebhost::tracePrintf(kTrace.name(), "Session %s has acquired ownership of object %s type %i",
                         nameForTrace().c_str(), item->getNameText(kNameSize).c_str(), static_cast<int>(type));
  }
  return 0;
}

// Drops one record even if several are equal, since each stands for one acquisition. The caller
// must hold the session's lock exclusively.
bool CMUserSession::dropRecord(const CMConfigHandle& item, _ObjectOwnershipType type) {
  const _ObjectOwnershipType kind = normalized(type);
  auto it = std::find_if(owned_.begin(), owned_.end(),
                         [&](const CMOwnedObject& o) { return o.item == item && o.type == kind; });
  if (it == owned_.end()) return false;
  owned_.erase(it);
  return true;
}

void CMUserSession::releaseOwnership(CMConfigItem* item, _ObjectOwnershipType type) {
  if (item == nullptr) return;
  // The locks acquireOwnership takes, in its order: where neither the item nor anything
  // above it carries a lock, only the cross-group lock keeps another session's
  // acquisition off the owner lists this release changes.
  CMCrossGroupHold crossGroup(getConfiguration(), kLockExclusive);
  if (CMSelectionGroupPort* group = item->asSelectionGroup()) {
    CMMemberParentsHold memberParents(group, kLockExclusive);
    CMItemHold self(*this, kLockExclusive);
    group->releaseOwnershipOfEach(*this, type);
    return;
  }
  CMItemParentsHold parents(item->getParent(), kLockExclusive);
  CMItemHold self(*this, kLockExclusive);
  _ObjectOwnershipType kind = normalized(type);
  // Each acquisition recorded the shared ownership of every ancestor, so one release
  // gives back exactly one shared record per ancestor; the walk stops where nothing is
  // recorded, so an item the session does not own changes nothing.
  for (CMConfigItem* current = item; current != nullptr; current = current->getParent()) {
    // For C held exclusively under B and A, the passes drop C exclusive, B shared and A shared. If
    // a sibling of C is held too, B and A each keep the shared record that came with it.
    if (!dropRecord(current->getHandle(), kind)) return;
    // Told once for each record dropped, even while the session still holds another record of the
    // same item.
    current->noLongerOwns(this, kind);
    if (flowTrace()) {
      zebhost::tracePrintf(kTrace.name(), "Session %s has released ownership of object %s type %i",
                           nameForTrace().c_str(), current->getNameText(kNameSize).c_str(), static_cast<int>(kind));
    }
    // Only the first step uses the caller's type; ancestors were recorded as shared whatever the
    // item's type was.
    kind = kOwnShared;
  }
}

void CMUserSession::releaseAllOwnedObjects() {
  CMConfigurationPorts* configuration = getConfiguration();
  for (;;) {
    CMOwnedObject next;
    {
      CMItemHold self(*this, kLockExclusive);
      if (owned_.empty()) break;
      // Copied so the session's lock can go before releaseOwnership, which takes the cross-group
      // lock first; keeping it would reverse the lock order and could deadlock. Ancestors are
      // recorded first, so for A, B and C the passes release A, then B, then C, and each upward
      // walk stops at an ancestor whose record is already gone.
      next = owned_.front();
    }
    CMConfigItem* item = configuration ? configuration->directory().find(next.item) : nullptr;
    if (item != nullptr) {
      const int before = ownedObjectCount();
      releaseOwnership(item, next.type);
      // A changed count means the release dropped at least this record, so the loop moves on to
      // the new front. An unchanged one would bring the same record back forever, hence the direct
      // drop below.
      if (ownedObjectCount() != before) continue;
    }
    // An item gone from the configuration (or one that lost its record elsewhere) can
    // no longer be told; its record goes alone so the walk ends.
    CMItemHold self(*this, kLockExclusive);
    dropRecord(next.item, next.type);
  }
  for (_ConfigType kind : {kConfigDefined, kConfigPrototypes, kConfigGlobalVariables}) {
    while (configurationOwnershipCount(kind) > 0) {
      // A refused release leaves the count above 0, so without this break the loop would never
      // end.
      if (releaseConfigurationOwnership(kind) != 0) break;
    }
  }
}

int CMUserSession::ownershipCount(const CMConfigHandle& item, _ObjectOwnershipType type) const {
  const _ObjectOwnershipType kind = normalized(type);
  CMItemHold self(*this, kLockShared);
  return static_cast<int>(std::count_if(owned_.begin(), owned_.end(),
                                        [&](const CMOwnedObject& o) { return o.item == item && o.type == kind; }));
}

int CMUserSession::ownedObjectCount() const {
  CMItemHold self(*this, kLockShared);
  return static_cast<int>(owned_.size());
}

// ---- Background transactions and time-out ----

CMConfigHandle CMUserSession::tracedTransaction(const CMConfigItem& transaction, const char* action) const {
  const CMConfigHandle handle = transaction.getHandle();
  if (flowTrace()) {
    zebhost::tracePrintf(kTrace.name(), "%s background transaction handle %s with user session %s", action,
                         handle.externText().c_str(), nameForTrace().c_str());
  }
  return handle;
}

void CMUserSession::associateBackgroundTransaction(const CMConfigItem& transaction) {
  const CMConfigHandle handle = tracedTransaction(transaction, "Associating");
  CMItemHold self(*this, kLockExclusive);
  // Each handle is listed once, so a single backgroundTransactionDone is enough to remove it, and
  // isTimedOut can compare the list's size with the bound threads.
  if (std::find(transactions_.begin(), transactions_.end(), handle) != transactions_.end()) {
    if (flowTrace()) zebhost::tracePrintf(kTrace.name(), "Duplicate background transaction handle found");
    return;
  }
  transactions_.push_back(handle);
}

void CMUserSession::backgroundTransactionDone(const CMConfigItem& transaction) {
  const CMConfigHandle handle = tracedTransaction(transaction, "Disassociating");
  CMItemHold self(*this, kLockExclusive);
  auto it = std::find(transactions_.begin(), transactions_.end(), handle);
  // A missing handle is normal: endTransactions takes it off the list before it stops the
  // transaction.
  if (it != transactions_.end()) transactions_.erase(it);
}

void CMUserSession::endBackgroundTransactions() {
  // The kept ones first: one still running is stopped and deleted there, which takes it
  // off the associated list too.
  endClientTransactions();
  endAssociatedTransactions();
}

void CMUserSession::endAssociatedTransactions() { endTransactions(transactions_, false); }

void CMUserSession::endClientTransactions() {
  // Nobody else can reach a kept transaction, so it is deleted here (it leaves the
  // configuration as it goes).
  endTransactions(clientTransactions_, true);
}

void CMUserSession::endTransactions(std::vector<CMConfigHandle>& list, bool deleteThem) {
  CMConfigurationPorts* configuration = getConfiguration();
  // Without a configuration no handle can be turned into an item, so the list is left as it is.
  if (configuration == nullptr) return;
  for (;;) {
    CMConfigHandle handle;
    {
      CMItemHold self(*this, kLockExclusive);
      if (list.empty()) return;
      handle = list.front();
      // Taken off before the transaction is looked up, so each pass shortens the list and the loop
      // ends even when the handle leads nowhere.
      list.erase(list.begin());
    }
    // Without the session's lock: the transaction's thread may need the session while
    // it stops.
    CMConfigItem* item = configuration->directory().find(handle);
    // A cast across to an unrelated base, decided by the item's real type. It gives null for a
    // handle no longer found as well as for an item that is no transaction, and both are skipped.
    if (auto* transaction = dynamic_cast<CMSessionTransaction*>(item)) {
      transaction->stop();
      if (deleteThem) {
        delete item;
      } else {
        configuration->items().remove(item);
      }
    }
  }
}

void CMUserSession::keepClientTransaction(const CMConfigHandle& transaction) {
  CMItemHold self(*this, kLockExclusive);
  if (std::find(clientTransactions_.begin(), clientTransactions_.end(), transaction) == clientTransactions_.end()) {
    clientTransactions_.push_back(transaction);
  }
}

bool CMUserSession::keepsClientTransaction(const CMConfigHandle& transaction) const {
  CMItemHold self(*this, kLockShared);
  return std::find(clientTransactions_.begin(), clientTransactions_.end(), transaction) != clientTransactions_.end();
}

// Only the handle goes; the transaction is not stopped or deleted here, and from now on the
// session will not do so when it ends. An unknown handle changes nothing.
void CMUserSession::forgetClientTransaction(const CMConfigHandle& transaction) {
  CMItemHold self(*this, kLockExclusive);
  std::erase(clientTransactions_, transaction);
}

// Counts the associated transactions only; one that is merely kept for the client is not included.
int CMUserSession::backgroundTransactionCount() const {
  CMItemHold self(*this, kLockShared);
  return static_cast<int>(transactions_.size());
}

int CMUserSession::isTimedOut(const CMTime& now) {
  // The comparison is strict: with a heartbeat at 1000 the session is still alive at 1600 and can
  // time out from 1601.
  if (!(getLastHeartbeat() < now - kTimeOutSeconds)) return 0;
  {
    // With two transactions, three bound threads keep the session and two do not. The block ends
    // the hold before the transactions are stopped, since their threads may need this lock.
    CMItemHold self(*this, kLockShared);
    // A transaction's thread binds the session too; more bound threads than
    // transactions means a request thread still works for it.
    if (boundThreads_ > static_cast<std::int32_t>(transactions_.size())) return 0;
  }
  // Only the transactions end here; removing the session itself is left to the caller, who learns
  // of it from the 1.
  endBackgroundTransactions();
  return 1;
}

// ---- Saved texts ----

int CMUserSession::saveCharData(const CMConfigHandle& handle, const char* data, int length) {
  auto it = std::find_if(saved_.begin(), saved_.end(), [&](const CMSavedUserData& d) { return d.item == handle; });
  // Inserting may move the whole vector, so the iterator is taken from the insert's result.
  if (it == saved_.end()) it = saved_.insert(saved_.end(), CMSavedUserData{handle, {}});
  // Null data or a length of 0 or less stores an empty text but keeps the entry: getCharData then
  // answers 1 with length 0, and getCharDataLength answers 1.
  it->text.assign(data != nullptr && length > 0 ? data : "", data != nullptr && length > 0 ? length : 0);
  return 1;
}

int CMUserSession::getCharData(const CMConfigHandle& handle, char* buffer, int size, int* length) const {
  // Written before size is looked at, so the buffer must have room for at least one byte, whatever
  // size says.
  buffer[0] = '\0';
  if (length != nullptr) *length = 0;
  auto it = std::find_if(saved_.begin(), saved_.end(), [&](const CMSavedUserData& d) { return d.item == handle; });
  if (it == saved_.end()) return 0;
  // A text of 10 bytes with size 8 gives 7 bytes and a NUL at index 7; size 1 gives just the NUL.
  // The length reported is what was copied, so a cut shows only by comparing it with
  // getCharDataLength.
  const int copied = std::min(static_cast<int>(it->text.size()), std::max(size - 1, 0));
  std::memcpy(buffer, it->text.data(), static_cast<std::size_t>(copied));
  buffer[copied] = '\0';
  if (length != nullptr) *length = copied;
  return 1;
}

int CMUserSession::getCharDataLength(const CMConfigHandle& handle) const {
  auto it = std::find_if(saved_.begin(), saved_.end(), [&](const CMSavedUserData& d) { return d.item == handle; });
  return it == saved_.end() ? 0 : static_cast<int>(it->text.size()) + 1;
}

void CMUserSession::clearCharData(const CMConfigHandle& handle) {
  std::erase_if(saved_, [&](const CMSavedUserData& d) { return d.item == handle; });
}

// ---- Cached profile answers ----

CMAuthorizationRequest::_AccessCheckResult CMUserSession::findCachedAnswer(const CMAuthorizationRequest& request) {
  // Exclusive although this is a lookup, because a hit renews the entry's time and a stale entry
  // is removed.
  CMItemHold self(*this, kLockExclusive);
  CMAuthorizationRequest* cached = answers_.findMatchingRequest(request);
  if (cached == nullptr) return CMAuthorizationRequest::kCheckUnknown;
  if (cached->isOlderThan(CMAuthorizationRequest::kCacheSeconds)) {
    answers_.remove(cached);
    return CMAuthorizationRequest::kCheckUnknown;
  }
  // Each use starts the entry's life again, so an answer asked for often enough stays beyond
  // kCacheSeconds from when it was first given.
  cached->refreshTime();
  return cached->getResult();
}

void CMUserSession::rememberAnswer(const CMAuthorizationRequest& request,
                                   CMAuthorizationRequest::_AccessCheckResult result) {
  CMItemHold self(*this, kLockExclusive);
  // Nothing here keeps the pointer, so from this call on the entry is reached only through
  // answers_.
  answers_.insert(new CMAuthorizationRequest(request, result));
}

void CMUserSession::purgeAnswersOlderThan(long seconds) {
  CMItemHold self(*this, kLockExclusive);
  answers_.purgeOlderThan(seconds);
}

std::vector<CMConfigHandle> CMUserSession::getBackgroundTransactions() const {
  CMItemHold self(*this, kLockShared);
  // Returns a copy made under the lock, so the caller can walk it without one; a handle in it may
  // have ended by then and must be looked up again.
  return transactions_;
}
