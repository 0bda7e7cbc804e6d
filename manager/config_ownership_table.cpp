#include "manager/config_ownership_table.h"

#include "foundation/return_codes.h"
#include "host/trace.h"
#include "objectmodel/config_item.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/session_item.h"

namespace {

constinit const zebhost::TraceUnit kTrace("ZEBCCMCF");
constexpr int kOwnerNameSize = 200;

// The request mutex for one decision, given back on every return and exception.
class RequestGateHold {
 public:
  explicit RequestGateHold(CMRequestGate& gate) : gate_(gate) { gate_.lockRequests(); }
  ~RequestGateHold() { gate_.unlockRequests(); }
  RequestGateHold(const RequestGateHold&) = delete;
  RequestGateHold& operator=(const RequestGateHold&) = delete;

 private:
  CMRequestGate& gate_;
};

bool isPrototypeItem(const CMConfigItem& item) {
  const CMObjectType type = item.getType();
  return type.isModel() || type.isModelRef();
}

struct Examination {
  const CMSessionItem* session;
  _ConfigType kind;
};

// Whether a session other than `asking` owns the item exclusively or shares it.
bool ownedByAnother(const CMConfigItem& item, const CMConfigHandle& asking) {
  CMCollection owners;
  item.getOwningUsers(owners);
  bool other = false;
  for (CMCollectable* owner : owners) {
    other = other || *static_cast<const CMConfigHandle*>(owner) != asking;
    delete owner;
  }
  return other;
}

// A top-level item of the kind that the session could not own exclusively is a
// conflict. The top level suffices: an owner of any item also shares all its ancestors.
// Sessions sit in the walk as top-level items too, but a session's affinity is the reach
// of its user, not a guard on the session item: judged by okToOwn, the background
// session, which carries every bit, would refuse the defined configuration to every
// client whose affinity lacks one, as though someone owned it. A session is a conflict
// only when another session owns it.
int examineOwnership(CMConfigItem* item, void* context) {
  const auto* examination = static_cast<const Examination*>(context);
  if (isPrototypeItem(*item) != (examination->kind == kConfigPrototypes)) return 0;
  if (item->asSession() != nullptr) return ownedByAnother(*item, examination->session->getHandle()) ? 1 : 0;
  return item->okToOwn(examination->session, CMConfigItem::kOwnExclusive, nullptr, nullptr) != 0 ? 1 : 0;
}

}  // namespace

CMConfigOwnershipTable::CMConfigOwnershipTable(CMDirectoryPort& directory, CMRequestGate& requests)
    : directory_(directory), requests_(requests) {}

unsigned CMConfigOwnershipTable::acquireConfigurationOwnership(_ConfigType kind, const CMSessionItem& session) {
  if (!validKind(kind)) return cmrc::wide(cmrc::kValueNotValid);
  RequestGateHold gate(requests_);
  const CMConfigHandle asking = session.getHandle();
  if (kTrace.on(zebhost::kTraceFlow)) {
    zebhost::tracePrintf(kTrace.name(), "Session with handle %s attempting to acquire %i configuration ownership",
                         asking.externText().c_str(), static_cast<int>(kind));
  }
  const int row = kind - 1;
  if (counts_[row] != 0) {
    if (owners_[row] != asking) return cmrc::wide(cmrc::kOwnedByAnother);
    ++counts_[row];
    return 0;
  }
  if (kind != kConfigGlobalVariables) {
    if (requests_.activeRequestCount() > 1) return cmrc::wide(cmrc::kOtherRequestsActive);
    Examination examination{&session, kind};
    const int conflict = directory_.forEach(examineOwnership, &examination, CMObjectType(0), nullptr, 0, 0,
                                            kLockShared, kLockWait, kConfigAll);
    if (conflict != 0) return cmrc::wide(cmrc::kOwnedByAnother);
  }
  owners_[row] = asking;
  counts_[row] = 1;
  return 0;
}

unsigned CMConfigOwnershipTable::releaseConfigurationOwnership(_ConfigType kind, const CMSessionItem& session) {
  if (!validKind(kind)) return cmrc::wide(cmrc::kNotConfigurationOwner);
  RequestGateHold gate(requests_);
  if (kTrace.on(zebhost::kTraceFlow)) {
    zebhost::tracePrintf(kTrace.name(), "Session with handle %s releasing %i configuration ownership",
                         session.getHandle().externText().c_str(), static_cast<int>(kind));
  }
  const int row = kind - 1;
  if (counts_[row] == 0 || owners_[row] != session.getHandle()) return cmrc::wide(cmrc::kNotConfigurationOwner);
  if (--counts_[row] == 0) owners_[row] = CMConfigHandle();
  return 0;
}

int CMConfigOwnershipTable::isConfigurationOwnedBySomeoneElse(_ConfigType kind, const CMSessionItem& session,
                                                              std::string* ownerName) const {
  if (!validKind(kind)) return 0;
  RequestGateHold gate(requests_);
  const int row = kind - 1;
  if (counts_[row] == 0 || owners_[row] == session.getHandle()) return 0;
  if (ownerName != nullptr) {
    if (const CMConfigItem* owner = directory_.find(owners_[row])) {
      *ownerName = owner->getNameText(kOwnerNameSize);
    }
  }
  return 1;
}

CMConfigHandle CMConfigOwnershipTable::owner(_ConfigType kind) const {
  if (!validKind(kind)) return CMConfigHandle();
  RequestGateHold gate(requests_);
  return owners_[kind - 1];
}

int CMConfigOwnershipTable::count(_ConfigType kind) const {
  if (!validKind(kind)) return 0;
  RequestGateHold gate(requests_);
  return counts_[kind - 1];
}
