// The owners of an item: the sessions that own it shared or exclusively, the test
// whether a session may take ownership, and the release of all owners when the item
// goes away. Owner fields change under the item's exclusive lock and are read under
// its shared lock; sessions acquire and release under the cross-group lock as well,
// which alone guards the owners of an item with no lock on or above it.

#include <algorithm>
#include <string>

#include "foundation/exception.h"
#include "foundation/return_codes.h"
#include "host/trace.h"
#include "objectmodel/config_item.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/session_item.h"

namespace {

constinit const zebhost::TraceUnit kTrace("ZEBCCMOW");
constexpr int kOwnerNameSize = 100;

// Names only for trace lines: an item whose name is not available reads "Unknown".
std::string traceName(const CMConfigItem* item) {
  if (item == nullptr) return "Unknown";
  // Reading a name can go to the database, so it may throw. Catching the exception here keeps a
  // trace line from failing an ownership change that has already been made.
  try {
    char name[kOwnerNameSize] = {};
    item->getName(name, sizeof name);
    return name;
  } catch (const CMException&) {
    return "Unknown";
  }
}

// The format must take five strings in this order: item name, item handle, session name, session
// handle, mode. The temporaries behind the c_str() pointers live until the call ends.
void traceOwnership(const char* format, const CMConfigItem& item, const CMConfigItem& session, bool exclusive) {
  zebhost::tracePrintf(kTrace.name(), format, traceName(&item).c_str(), item.getHandle().externText().c_str(),
                       traceName(&session).c_str(), session.getHandle().externText().c_str(),
                       exclusive ? "Exclusive" : "Shared");
}

}  // namespace

// Records an ownership without testing whether it is allowed; okToOwn is that test. Exclusive
// ownership is one handle with a count, shared ownership a list with one entry per acquisition. A
// null session changes nothing.
void CMConfigItem::setOwner(CMSessionItem* session, _ObjectOwnershipType type) {
  if (session == nullptr) return;
  {
    // The inner block ends this hold before the trace below reads both names.
    CMItemHold hold(*this, kLockExclusive);
    Occasional& owners = occasionalMade();
    if (type != kOwnShared) {
      owners.exclusiveOwner = session->getHandle();
      ++owners.exclusiveOwnerCount;
      // Only the first exclusive acquisition is traced. A further one just raises the count, say
      // from 1 to 2, and needs its own release.
      if (owners.exclusiveOwnerCount != 1) return;
    } else {
      // Duplicates are kept on purpose: a session that acquires twice has two entries, and each
      // release takes away one.
      owners.sharedOwners.push_back(session->getHandle());
    }
  }
  if (kTrace.on(zebhost::kTraceDetail)) {
    traceOwnership("Object %s handle=%s is now owned by %s handle=%s Mode = %s", *this, *session, type != kOwnShared);
  }
}

// Undoes one setOwner of the same type. A release that matches no recorded ownership returns
// without change or trace.
void CMConfigItem::noLongerOwns(CMSessionItem* session, _ObjectOwnershipType type) {
  if (session == nullptr) return;
  {
    CMItemHold hold(*this, kLockExclusive);
    Occasional* owners = occasional();
    if (owners == nullptr) return;
    if (type != kOwnShared) {
      // Without this test the count would fall to -1, which isOwned would read as owned.
      if (owners->exclusiveOwnerCount == 0) return;
      // With a count of 2 the first release leaves 1 and keeps the owner; the second reaches 0 and
      // clears the handle.
      if (--owners->exclusiveOwnerCount != 0) return;
      owners->exclusiveOwner = CMConfigHandle();
    } else {
      auto it = std::find(owners->sharedOwners.begin(), owners->sharedOwners.end(), session->getHandle());
      if (it == owners->sharedOwners.end()) return;
      owners->sharedOwners.erase(it);
    }
  }
  if (kTrace.on(zebhost::kTraceDetail)) {
    traceOwnership("Object %s handle=%s is no longer owned by %s handle=%s Mode = %s", *this, *session,
                   type != kOwnShared);
  }
}

int CMConfigItem::isOwned() const {
  CMItemHold hold(*this, kLockShared);
  const Occasional* owners = occasional();
  return owners != nullptr && (owners->exclusiveOwnerCount != 0 || !owners->sharedOwners.empty()) ? 1 : 0;
}

// Appends new handles to the caller's collection. While there is an exclusive owner it alone is
// reported, and the shared entries are not looked at.
void CMConfigItem::getOwningUsers(CMCollection& owners) const {
  CMItemHold hold(*this, kLockShared);
  const Occasional* block = occasional();
  if (block == nullptr) return;
  if (block->exclusiveOwnerCount != 0) {
    owners.push_back(new CMConfigHandle(block->exclusiveOwner));
    return;
  }
  for (const CMConfigHandle& owner : block->sharedOwners) {
    // Folds repeated acquisitions: entries A, A, B add A and B once each. Handles the caller
    // already had in the collection count as known too.
    const bool known = std::any_of(owners.begin(), owners.end(), [&](const CMCollectable* c) { return owner.isEqual(c); });
    if (!known) owners.push_back(new CMConfigHandle(owner));
  }
}

// Returns 0 when the session may take the ownership, otherwise the reason code. It records
// nothing, and it fills owner only when another session stands in the way.
unsigned CMConfigItem::okToOwn(const CMSessionItem* session, _ObjectOwnershipType type,
                               CMConfigHandle* owner, CMSubstitutionText* text) const {
  if (session == nullptr) return 0;
  CMItemHold hold(*this, kLockShared);
  if (type == kOwnExclusive) {
    const unsigned rc = isSessionAffinityOK(nullptr, text);
    if (rc != 0) return CMReturnCode(rc);
    // A background session skips the edit test, so a scheduled update does not refuse it here.
    if (!session->isBackgroundSession()) {
      std::string reason;
      if (okToEdit(&reason) == 0) {
        if (text != nullptr) *text = CMSubstitutionText(1, reason.c_str());
        return cmrc::wide(cmrc::kLockedByScheduledUpdate);
      }
    }
  }
  const CMConfigHandle asking = session->getHandle();
  const Occasional* owners = occasional();
  if (owners == nullptr) return 0;
  CMConfigHandle other;
  if (owners->exclusiveOwnerCount != 0) {
    // The exclusive owner may ask again for either type; a repeated exclusive acquisition is
    // counted by setOwner.
    if (owners->exclusiveOwner == asking) return 0;
    other = owners->exclusiveOwner;
  } else if (type != kOwnShared && !owners->sharedOwners.empty()) {
    // Shared entries of the asking session are no obstacle. If A asks for exclusive ownership, the
    // list A, A gives 0, while A, B refuses and names B.
    auto it = std::find_if(owners->sharedOwners.begin(), owners->sharedOwners.end(),
                           [&](const CMConfigHandle& h) { return h != asking; });
    if (it == owners->sharedOwners.end()) return 0;
    other = *it;
  } else {
    return 0;
  }
  if (owner != nullptr) *owner = other;
  CMConfigurationPorts* configuration = getConfiguration();
  // The owner's session may not be found; the request is still refused, and the text then gives
  // the owner as "Unknown".
  const CMConfigItem* otherSession =
      configuration ? configuration->directory().find(other) : nullptr;
  if (text != nullptr) {
    char name[kOwnerNameSize] = {};
    getName(name, sizeof name);
    char ownerName[kOwnerNameSize] = "Unknown";
    if (otherSession != nullptr) otherSession->getName(ownerName, sizeof ownerName);
    *text = CMSubstitutionText(2, name, ownerName);
  }
  if (kTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kTrace.name(), "Ownership request failure.  Object %s handle=%s is already owned by %s handle=%s",
                         traceName(this).c_str(), getHandle().externText().c_str(), traceName(otherSession).c_str(),
                         other.externText().c_str());
  }
  return cmrc::wide(cmrc::kOwnedByAnother);
}

void CMConfigItem::releaseFromAllOwners() {
  CMConfigurationPorts* configuration = getConfiguration();
  // Gives null when there is no configuration, the handle is not found, or the item found is not a
  // session.
  auto sessionOf = [configuration](const CMConfigHandle& handle) -> CMSessionItem* {
    CMConfigItem* item = configuration ? configuration->directory().find(handle) : nullptr;
    return item ? item->asSession() : nullptr;
  };
  // Each release below takes the cross-group lock: taken first here, so that it is never
  // waited for while this item's lock is held.
  CMCrossGroupHold crossGroup(configuration, kLockExclusive);
  CMItemHold hold(*this, kLockExclusive);
  Occasional* block = occasional();
  if (block == nullptr) return;
  Occasional& owners = *block;
  if (owners.exclusiveOwnerCount == 0) {
    while (!owners.sharedOwners.empty()) {
      // Copied, not referenced: the release may erase this entry and move the others forward.
      const CMConfigHandle first = owners.sharedOwners.front();
      CMSessionItem* session = sessionOf(first);
      const std::size_t before = owners.sharedOwners.size();
      if (session != nullptr) session->releaseOwnership(this, kOwnShared);
      // A session without a record of this ownership leaves the entry; drop it here so
      // the loop ends.
      if (owners.sharedOwners.size() == before) owners.sharedOwners.erase(owners.sharedOwners.begin());
    }
    return;
  }
  CMSessionItem* session = sessionOf(owners.exclusiveOwner);
  if (session != nullptr) {
    // The loop runs on its own copy of the count, because a release may lower the field meanwhile.
    // A count of 3 gives three releases.
    for (int n = owners.exclusiveOwnerCount; n > 0; --n) session->releaseOwnership(this, kOwnExclusive);
  }
  // Cleared in any case, so no owner remains even when the session was not found or did not give
  // up its record.
  owners.exclusiveOwner = CMConfigHandle();
  owners.exclusiveOwnerCount = 0;
}
