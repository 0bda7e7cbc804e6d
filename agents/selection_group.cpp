/*
 * Treats a group of configuration items as one item: an operation asked of the group is carried
 * out on its members. The members are handles listed in one attribute; the text is parsed into a
 * vector that stays cached while a use count is above zero, and forEachMember resolves the handles
 * before calling a function on them in list order. Locks, access checks, validation and updates
 * build on that walk, while ownership goes by index through getMember. An update checks access,
 * takes ownership, checks versions, then either schedules itself or changes the members, and
 * UpdateEnd gives back what was taken on every way out.
 */
#include "agents/selection_group.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "agents/scheduled_update.h"
#include "foundation/config_environment.h"
#include "foundation/config_mgr_thread.h"
#include "foundation/message_log.h"
#include "foundation/rcm_status.h"
#include "foundation/thread_manager.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "foundation/tokenizer.h"
#include "objectmodel/actual_port.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/def_error.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/get_actual_resource_request.h"
#include "objectmodel/global_symbol_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/managed_system_item.h"
#include "objectmodel/request_set_port.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"

namespace {

constexpr int kBadSelectionGroup = 29;  // internal error of message 4
constexpr int kInternalErrorMessage = 4;
constexpr int kMemberMissingMessage = 32;
constexpr int kNameSize = 200;

// The first value of the attribute split at ","; empty pieces (",,", a leading or a
// trailing comma) are no pieces. False when the attribute is missing.
template <typename Convert>
bool readList(const CMConfigItemAttributeSet& attributes, short number, Convert convert) {
  // The text is copied out under the shared hold and split after the hold has ended, so convert
  // runs without the attribute set locked.
  std::string text;
  {
    CMAttributeSetHold hold(attributes, kLockShared);
    const CMAttribute* attribute = attributes.findAttrKey(CMAttributeKey(number, 0));
    // A missing attribute and an empty one differ: missing answers false, while a text without
    // pieces answers true and convert is not called.
    if (attribute == nullptr) return false;
    attribute->getValue(text, 0);
  }
  // The loop ends at the first piece that tests false, so it relies on the tokenizer itself to
  // step over empty pieces: "a,,b" must give "a" and then "b".
  ZEB_Tokenizer pieces(text);
  while (ZEB_SubString piece = pieces(",")) convert(std::string(*piece));
  return true;
}

}  // namespace

// One use of the member list; the handles stay unchanged while any use holds them, so
// they are read without the mutex.
class CMSelectionGroup::MemberListUse {
 public:
  // Whether a use was really counted is remembered, because the destructor may give back only a
  // use that createHandleSet granted.
  explicit MemberListUse(CMSelectionGroup& group) : group_(group), available_(group.createHandleSet() != 0) {}
  ~MemberListUse() {
    if (available_) group_.destroyHandleSet();
  }
  MemberListUse(const MemberListUse&) = delete;
  MemberListUse& operator=(const MemberListUse&) = delete;

  bool available() const { return available_; }
  // Call this only after available() answered true; without a use the pointer behind it may be
  // null.
  const std::vector<CMConfigHandle>& handles() const { return *group_.memberHandles_; }

 private:
  CMSelectionGroup& group_;
  bool available_;
};

// The same pattern for the version numbers, with a use count of its own, so either list can be
// held without the other.
class CMSelectionGroup::VersionListUse {
 public:
  explicit VersionListUse(CMSelectionGroup& group) : group_(group), available_(group.createVersionSet() != 0) {}
  ~VersionListUse() {
    if (available_) group_.destroyVersionSet();
  }
  VersionListUse(const VersionListUse&) = delete;
  VersionListUse& operator=(const VersionListUse&) = delete;

  bool available() const { return available_; }
  // Needs available() to be true, as for the member handles.
  const std::vector<int>& versions() const { return *group_.versionNumbers_; }

 private:
  CMSelectionGroup& group_;
  bool available_;
};

CMSelectionGroup::CMSelectionGroup(const CMConfigHandle& handle, const char* attributeText,
                                   CMConfigurationPorts* configuration)
    : CMConfigItem(CMObjectType(CMObjectType::kSelectionGroup), handle, nullptr, nullptr, attributeText,
                   configuration, 0) {}

CMSelectionGroup::~CMSelectionGroup() {
  // The group takes itself out of both item registers while it is still a whole object; without a
  // configuration there is nothing to leave.
  if (CMConfigurationPorts* configuration = getConfiguration()) {
    configuration->items().remove(this);
    configuration->items().removeFromConfig(this);
  }
}

// Writes one key into the first slot, so the caller's array needs room for at least one int; a
// null array is accepted and left alone.
void CMSelectionGroup::getPossibleAttibutes(int* keys) const {
  if (keys != nullptr) keys[0] = cmattr::kSelectionMembers;
}

// ---- The member and version lists ----

int CMSelectionGroup::createHandleSet() {
  // The mutex is held while the text is parsed, so two first users cannot both build the list. The
  // order is this mutex first, then the attribute set hold inside readList; code that takes them
  // the other way round could deadlock.
  CMMutexLock lock(mutex_);
  // A list once found missing is remembered by this flag: while it stays 0, later calls answer 0
  // without reading the attribute or logging again.
  if (memberListValid_ == 0) return 0;
  // A list in use is shared and not read again, so a changed attribute shows only after the last
  // use has ended. During an update the count goes from 1 to 2 for a nested walk and back to 1,
  // and the vector stays the same.
  if (memberHandlesUseCount_ != 0) {
    ++memberHandlesUseCount_;
    return 1;
  }
  auto handles = std::make_unique<std::vector<CMConfigHandle>>();
  const bool present = readList(getAttributeSet(), cmattr::kSelectionMembers, [&](const std::string& piece) {
    CMConfigHandle handle;
    handle.setFromExternChar(piece.c_str());
    handles->push_back(handle);
  });
  // The use count is not raised on this path, so a caller that got 0 must not call
  // destroyHandleSet.
  if (!present) {
    memberListValid_ = 0;
    memberHandles_.reset();
    if (CM_Log* log = getLog()) {
      log->LogError(kInternalErrorMessage, kBadSelectionGroup, "BAD_SELECTION_GROUP",
                    "CMSelectionGroup::createHandleSet", 0);
    }
    return 0;
  }
  memberHandles_ = std::move(handles);
  ++memberHandlesUseCount_;
  return 1;
}

// Pairs with one createHandleSet that answered 1. The vector is freed when the last use ends, and
// references taken from it end with it.
void CMSelectionGroup::destroyHandleSet() {
  CMMutexLock lock(mutex_);
  if (--memberHandlesUseCount_ == 0) memberHandles_.reset();
}

// Unlike the member list, version numbers are optional: a missing attribute answers 0 with no log
// entry and no flag, and the next call simply looks again.
int CMSelectionGroup::createVersionSet() {
  CMMutexLock lock(mutex_);
  if (versionNumbersUseCount_ != 0) {
    ++versionNumbersUseCount_;
    return 1;
  }
  auto versions = std::make_unique<std::vector<int>>();
  // atoi gives 0 for a piece that does not start with a number, so "3,x" becomes 3 and 0 and the
  // positions still line up with the members.
  const bool present = readList(getAttributeSet(), cmattr::kSelectionVersions,
                                [&](const std::string& piece) { versions->push_back(std::atoi(piece.c_str())); });
  if (!present) return 0;
  versionNumbers_ = std::move(versions);
  ++versionNumbersUseCount_;
  return 1;
}

void CMSelectionGroup::destroyVersionSet() {
  CMMutexLock lock(mutex_);
  if (--versionNumbersUseCount_ == 0) versionNumbers_.reset();
}

// Null can mean no configuration, no readable list, an index out of range or a handle the
// directory does not find; callers that need the difference must check the list first. A loop over
// indexes should hold a MemberListUse of its own, or each call parses the attribute anew and the
// positions may shift between calls.
CMConfigItem* CMSelectionGroup::getMember(int index) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return nullptr;
  MemberListUse list(*this);
  if (!list.available() || index < 0 || static_cast<std::size_t>(index) >= list.handles().size()) return nullptr;
  return configuration->directory().find(list.handles()[static_cast<std::size_t>(index)]);
}

// The function stops the walk by returning nonzero, but that is no failure of the walk, which
// still answers 0. Its own findings must travel through data. A nonzero answer means that no
// member was visited, and a handle listed twice is visited twice.
unsigned CMSelectionGroup::forEachMember(MemberFunction function, void* data) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::kNoConfiguration;
  MemberListUse list(*this);
  if (!list.available()) return cmrc::kSelectionNoList;
  CM_Log* log = getLog();
  // A list that is present but has no handles is logged and refused, so a caller cannot take
  // "nothing visited" for success.
  if (list.handles().empty()) {
    if (log != nullptr) {
      log->LogError(kInternalErrorMessage, kBadSelectionGroup, "BAD_SELECTION_GROUP",
                    "CMSelectionGroup::forEachMember", 0);
    }
    return cmrc::kSelectionEmpty;
  }
  // Every member is looked up before any is visited: a selection with a member gone is
  // refused as a whole, and every missing member is reported once.
  std::vector<CMConfigItem*> members;
  members.reserve(list.handles().size());
  unsigned result = 0;
  for (const CMConfigHandle& handle : list.handles()) {
    CMConfigItem* member = configuration->directory().find(handle);
    if (member == nullptr) {
      result = cmrc::wide(cmrc::kSelectionMemberMissing);
      if (log != nullptr) log->LogError(kMemberMissingMessage, handle.externText().c_str());
    }
    // A null may be stored here because a missing member also sets result, and the function then
    // returns before the second loop.
    members.push_back(member);
  }
  if (result != 0) return result;
  for (CMConfigItem* member : members) {
    if (function(member, data) != 0) break;
  }
  return 0;
}

// Lets a callable with captures use the plain function pointer interface: the callable travels as
// the data pointer, and a lambda without captures calls it back. The visit answers true to stop.
unsigned CMSelectionGroup::walkMembers(const MemberVisit& visit) {
  const auto call = [](CMConfigItem* member, void* data) {
    return (*static_cast<const MemberVisit*>(data))(*member) ? 1 : 0;
  };
  // The const is cast away only to fit void*; the lambda above restores it before the call. The
  // pointer need not outlive this statement, since the walk is finished when forEachMember
  // returns.
  return CMReturnCode(forEachMember(call, const_cast<MemberVisit*>(&visit)));
}

// Builds the text again from the parsed handles, so empty pieces of the attribute are gone. An
// unreadable list and an empty one both give an empty string.
std::string CMSelectionGroup::getExtHandleList() {
  std::string text;
  MemberListUse list(*this);
  if (!list.available()) return text;
  for (const CMConfigHandle& handle : list.handles()) {
    if (!text.empty()) text += ',';
    text += handle.externText().c_str();
  }
  return text;
}

// ---- Group-wide checks ----

unsigned CMSelectionGroup::validateVersionNumbers(CMDefErrorSet* errors, CMSubstitutionText* text) {
  VersionListUse versions(*this);
  // A group without version numbers has nothing to compare and passes.
  if (!versions.available()) return 0;
  MemberListUse members(*this);
  if (!members.available()) return cmrc::kSelectionNoListForVersions;
  // Versions belong to members by position, so three members with two versions are refused before
  // any pair is compared.
  if (members.handles().size() != versions.versions().size()) return cmrc::wide(cmrc::kSelectionVersionCount);
  for (std::size_t i = 0; i < versions.versions().size(); ++i) {
    CMConfigItem* member = getMember(static_cast<int>(i));
    // A member that cannot be found is passed over here; this check answers for versions alone.
    if (member == nullptr) continue;
    const VersionNumber listed(static_cast<long>(versions.versions()[i]));
    // Nonzero means that the listed version fits the member. The first one that does not fit ends
    // the check, so at most one mismatch is reported per call.
    if (member->isVersionNumberOK(listed, VersionNumber::kStructure) != 0) continue;
    const std::string name = member->getNameText(kNameSize);
    if (text != nullptr) text->append(CMSubstitutionText(1, name.c_str()));
    const unsigned code = cmrc::wide(cmrc::kVersionMismatch);
    if (errors != nullptr) {
      errors->insert(new CMDefError(member->getHandle(), static_cast<int>(code), 0, nullptr,
                                    CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 0));
    }
    postBackgroundError(CMBackgroundError(CMReturnCode(code), member));
    return code;
  }
  return 0;
}

namespace {

// A first of 0 means that no member with an application has been seen yet.
struct ApplicationWalk {
  unsigned code = 0;
  int first = 0;
};

// Members whose application is 0 fit any group. With 0, 5, 5, 7 the first becomes 5, the second 5
// agrees, and 7 sets the code and stops the walk.
int TestApplid(CMConfigItem* member, void* data) {
  auto& walk = *static_cast<ApplicationWalk*>(data);
  const int application = member->getResourceType().getApplId();
  if (application == 0) return 0;
  if (walk.first == 0) {
    walk.first = application;
    return 0;
  }
  if (application == walk.first) return 0;
  walk.code = cmrc::wide(cmrc::kSelectionMixedApplications);
  return 1;
}

// Finds the parent that the members share. Parents A, none, A give A; parents A, B give null. Null
// also stands for "none seen yet", so the walk has to stop at the first conflict, or a later
// member would fill the pointer again.
int FindGroupParent(CMConfigItem* member, void* data) {
  auto& parent = *static_cast<CMConfigItem**>(data);
  CMConfigItem* own = member->getParent();
  if (own == nullptr || own == parent) return 0;
  if (parent == nullptr) {
    parent = own;
    return 0;
  }
  parent = nullptr;
  return 1;
}

}  // namespace

unsigned CMSelectionGroup::validateApplicationIds(CMSubstitutionText*) {
  ApplicationWalk walk;
  // The walk's own failure comes first, because walk.code says nothing about members that were not
  // visited.
  const unsigned rc = forEachMember(TestApplid, &walk);
  if (rc != 0) return CMReturnCode(rc);
  return walk.code;
}

CMConfigItem* CMSelectionGroup::getParent() const {
  CMConfigItem* parent = nullptr;
  // The walk only reads the members; the lists it builds are the group's cache.
  const_cast<CMSelectionGroup*>(this)->forEachMember(FindGroupParent, &parent);
  // Still null when the walk failed, as with a missing member, since no member was visited then.
  return parent;
}

unsigned CMSelectionGroup::isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int recurse,
                                                CMCollection* refusals,
                                                CMAuthorizationRequest::_Granularity granularity, int auditDenial,
                                                CMSubstitutionText* text) {
  CMConfigurationPorts* configuration = getConfiguration();
  // Disabled access checking grants everything before the members are looked at. A group without a
  // configuration does not leave here; the walk below refuses it.
  if (configuration != nullptr && !configuration->sessions().isAccessCheckingEnabled()) return 0;
  AccessWalk walk{access, recurse, refusals, granularity, auditDenial, text, 0};
  const unsigned rc = forEachMember(CheckAuthorization, &walk);
  if (rc != 0) return CMReturnCode(rc);
  return walk.code;
}

namespace {

// Stops at the first member that fails, leaving that member's code for the caller; the members
// after it are not asked.
int stopMembersUsingPrototype(CMConfigItem* member, void* data) {
  auto& code = *static_cast<unsigned*>(data);
  code = member->stopUsingPrototype();
  return code != 0 ? 1 : 0;
}

struct ApplicationSpecificCall {
  const CMAttributeSet& input;
  CMDefErrorSet& errors;
  unsigned code;
};

// Goes on after a failure, so each member gets the call, and the code of the last failing member
// is the one kept.
int callExecuteApplicationSpecific(CMConfigItem* member, void* data) {
  auto& call = *static_cast<ApplicationSpecificCall*>(data);
  const unsigned rc = member->executeApplicationSpecific(call.input, call.errors);
  if (rc != 0) call.code = CMReturnCode(rc);
  return 0;
}

}  // namespace

// A walk that reached no member answers its own code: nothing was done.
unsigned CMSelectionGroup::stopUsingPrototype() {
  unsigned code = 0;
  const unsigned walk = forEachMember(stopMembersUsingPrototype, &code);
  if (walk != 0) return CMReturnCode(walk);
  return CMReturnCode(code);
}

unsigned CMSelectionGroup::executeApplicationSpecific(const CMAttributeSet& input, CMDefErrorSet& errors) {
  ApplicationSpecificCall call{input, errors, 0};
  const unsigned walk = forEachMember(callExecuteApplicationSpecific, &call);
  if (walk != 0) return CMReturnCode(walk);
  return call.code;
}

// ---- Member locks ----

namespace {

// The members locked so far are given back, last first, unless the walk is kept: a
// refusal or an exception part way leaves no member locked.
struct LockWalk {
  bool withParents;
  _LockRequestType kind;
  _WaitRequestType wait;
  int result = 0;
  bool keep = false;
  // Holds just the members whose lock was granted, in the order taken, so that the destructor can
  // go backwards through them.
  std::vector<const CMConfigItem*> locked;

  LockWalk(bool parents, _LockRequestType lockKind, _WaitRequestType waitKind)
      : withParents(parents), kind(lockKind), wait(waitKind) {}
  LockWalk(const LockWalk&) = delete;
  LockWalk& operator=(const LockWalk&) = delete;
  // Releases with the same kind and the same choice of parents as the walk used, so each release
  // matches its lock.
  ~LockWalk() {
    if (keep) return;
    for (auto it = locked.rbegin(); it != locked.rend(); ++it) {
      if (withParents) {
        (*it)->doneWithParents(kind);
      } else {
        (*it)->doneWith(kind);
      }
    }
  }
};

int OkToUseItem(CMConfigItem* member, void* data) {
  auto& walk = *static_cast<LockWalk*>(data);
  walk.result = walk.withParents ? member->okToUseParents(walk.kind, walk.wait) : member->okToUse(walk.kind, walk.wait);
  // The refusing member is not recorded: it granted nothing, so nothing is to be given back for
  // it.
  if (walk.result != 0) return 1;
  walk.locked.push_back(member);
  return 0;
}

struct UnlockWalk {
  bool withParents;
  _LockRequestType kind;
};

int DoneWithItem(CMConfigItem* member, void* data) {
  const auto& walk = *static_cast<UnlockWalk*>(data);
  if (walk.withParents) {
    member->doneWithParents(walk.kind);
  } else {
    member->doneWith(walk.kind);
  }
  return 0;
}

}  // namespace

int CMSelectionGroup::lockEachMember(bool withParents, _LockRequestType kind, _WaitRequestType wait) {
  // A group without attributes has no member list yet. Leaving here keeps createHandleSet from
  // logging an error and marking the list invalid.
  if (getAttributeSet().isEmpty()) return 0;
  LockWalk walk(withParents, kind, wait);
  // A walk that could not list the members visited none.
  if (forEachMember(OkToUseItem, &walk) != 0) return 0;
  // Set only once the walk is over and no member refused; until then the destructor of the walk
  // undoes the locks.
  walk.keep = walk.result == 0;
  return walk.result;
}

// Must be called with the same withParents and kind as the lock it ends. The members are looked up
// afresh and released in list order.
void CMSelectionGroup::unlockEachMember(bool withParents, _LockRequestType kind) {
  if (getAttributeSet().isEmpty()) return;
  UnlockWalk walk{withParents, kind};
  forEachMember(DoneWithItem, &walk);
}

// Locks the members themselves and is ended by doneWithMembers with the same kind. A nonzero
// answer leaves nothing to release.
int CMSelectionGroup::okToUseMembers(_LockRequestType kind, _WaitRequestType wait) {
  return lockEachMember(false, kind, wait);
}

void CMSelectionGroup::doneWithMembers(_LockRequestType kind) { unlockEachMember(false, kind); }

// Locks through the members' okToUseParents instead, so it has to be ended by
// doneWithMemberParents and not by doneWithMembers.
int CMSelectionGroup::okToUseMemberParents(_LockRequestType kind, _WaitRequestType wait) {
  return lockEachMember(true, kind, wait);
}

void CMSelectionGroup::doneWithMemberParents(_LockRequestType kind) { unlockEachMember(true, kind); }

// ---- Ownership of each member ----

unsigned CMSelectionGroup::acquireOwnershipOfEach(CMSessionItem& session, _ObjectOwnershipType type,
                                                  CMAuthorizationRequest::_TypeOfAccessRequired access,
                                                  CMDefErrorSet* errors, CMSubstitutionText* text) {
  // This use is held for the whole call, so index j in the undo loop names the same handle as it
  // did when ownership was taken.
  MemberListUse list(*this);
  if (!list.available()) return cmrc::wide(cmrc::kSelectionListUnreadable);
  const int count = static_cast<int>(list.handles().size());
  for (int i = 0; i < count; ++i) {
    CMConfigItem* member = getMember(i);
    // Assumes the member is missing until it is found; a member that is there replaces the code
    // with the session's answer.
    unsigned code = cmrc::wide(cmrc::kSelectionMemberMissing);
    if (member != nullptr) code = CMReturnCode(session.acquireOwnership(member, type, nullptr, access, text));
    if (code == 0) continue;
    postBackgroundError(CMBackgroundError(CMReturnCode(code), member));
    if (errors != nullptr) {
      errors->insert(new CMDefError(member != nullptr ? member->getHandle() : CMConfigHandle(),
                                    static_cast<int>(code), 0, nullptr, CMDefError::kSeverityDefault,
                                    CMResourceType(0), CMObjectType(0), 0));
    }
    // The members owned so far are given back: the group is owned whole or not at all.
    for (int j = i - 1; j >= 0; --j) {
      // With a refusal at index 2, members 1 and 0 are released in that order, and member 2 is
      // not, since it was never owned. A member that has vanished meanwhile changes the returned
      // code, while the error already reported keeps the first cause.
      if (CMConfigItem* owned = getMember(j)) {
        session.releaseOwnership(owned, type);
      } else {
        code = cmrc::wide(cmrc::kSelectionMemberMissing);
      }
    }
    return code;
  }
  return 0;
}

unsigned CMSelectionGroup::releaseOwnershipOfEach(CMSessionItem& session, _ObjectOwnershipType type) {
  MemberListUse list(*this);
  if (!list.available()) return cmrc::wide(cmrc::kSelectionListUnreadable);
  // Goes from last to first, the reverse of the order in which ownership was taken.
  for (int i = static_cast<int>(list.handles().size()) - 1; i >= 0; --i) {
    CMConfigItem* member = getMember(i);
    if (member == nullptr) return cmrc::wide(cmrc::kSelectionMemberMissing);
    session.releaseOwnership(member, type);
  }
  return 0;
}

// ---- Background mode ----

void CMSelectionGroup::setBackgroundMode(int mode) { backgroundMode_ = mode; }

std::string CMSelectionGroup::getScheduledActionName() const {
  // The name is copied under the mutex because createScheduledAction replaces it under the same
  // one.
  CMMutexLock lock(mutex_);
  return scheduledActionName_;
}

// Turns the request into a scheduled action that carries the member handles and the update type,
// so that the work can be done later. On success the group remembers the action's name and file
// name.
unsigned CMSelectionGroup::createScheduledAction(CMScheduledUpdate** created, int type) {
  // Cleared first, so the caller's pointer is null after each failing return.
  if (created != nullptr) *created = nullptr;
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::wide(cmrc::kNoConfiguration);
  const std::string name = configuration->globals().getBackgroundSchedUpdateName();
  const CMItemMade made =
      configuration->items().createNewItem({.type = CMObjectType::kScheduledUpdate, .checkAffinity = true});
  auto* update = dynamic_cast<CMScheduledUpdate*>(made.item);
  // Covers both no item at all and an item of another kind; the factory's code is passed on.
  if (update == nullptr) return made.code;
  // The last flag is passed on with each change and is set just for the backup file name, so that
  // attribute has to remain the final one in the sequence below.
  const auto set = [update](int number, const std::string& text, int last) {
    CMAttribute attribute(CMAttributeKey(static_cast<short>(number), 0));
    attribute.setValue(text);
    (void)update->changeAttribute(attribute, {.last = last != 0});
  };
  const auto setNumber = [&set](int number, long value) { set(number, std::to_string(value), 0); };
  std::string saveFile;
  std::string backupFile;
  {
    // The names are copied out and the mutex let go before the attributes are set, because
    // getExtHandleList below takes the same mutex.
    CMMutexLock lock(mutex_);
    saveFile = saveFileName_;
    backupFile = backupFileName_;
  }
  set(CMScheduledUpdate::kName, name, 0);
  set(CMScheduledUpdate::kHandleList, getExtHandleList(), 0);
  setNumber(CMScheduledUpdate::kType, type);
  setNumber(CMScheduledUpdate::kExpirationDays, 1);
  setNumber(CMScheduledUpdate::kLockTargets, 1);
  setNumber(CMScheduledUpdate::kAutoReschedule, 0);
  setNumber(CMScheduledUpdate::kEnabled, 1);
  setNumber(CMScheduledUpdate::kSaveResults, 2);
  setNumber(CMScheduledUpdate::kSaveDelete, 2);
  setNumber(CMScheduledUpdate::kSaveLevel, 1);
  setNumber(CMScheduledUpdate::kSaveOnce, 2);
  setNumber(CMScheduledUpdate::kSaveType, 1);
  set(CMScheduledUpdate::kSaveFile, saveFile, 0);
  set(CMScheduledUpdate::kBackupFileName, backupFile, 1);
  // Zero-filled, so the buffer reads as an empty string if no name is written; the extra byte
  // leaves room for the terminator after kNameSize characters.
  char fileName[kNameSize + 1] = {};
  update->getFileName(fileName, sizeof fileName);
  {
    // Name and file name are read back from the finished action rather than taken from the inputs.
    // Both stored file names become that one name, and the next scheduled action starts from it.
    CMMutexLock lock(mutex_);
    scheduledActionName_ = update->getNameText(kNameSize);
    saveFileName_ = fileName;
    backupFileName_ = fileName;
  }
  if (created != nullptr) *created = update;
  return 0;
}

// ---- The temporary group of one request ----

CMTemporarySelectionGroup::CMTemporarySelectionGroup(CMConfigurationPorts& configuration, const char* members,
                                                     const char* versions) {
  const CMItemMade made =
      configuration.items().createNewItem({.type = CMObjectType::kSelectionGroup, .checkAffinity = true});
  // The cast gives null for no item and for an item of another kind, so one test covers both.
  group_.reset(dynamic_cast<CMSelectionGroup*>(made.item));
  if (group_ == nullptr) {
    // Whatever else was made is not a group; it goes as well.
    delete made.item;
    code_ = made.codeOr(CMReturnCode::kOutOfStorage);
    return;
  }
  const auto give = [this](short number, const char* text) {
    // A null text means that the attribute is not wanted. After a first failure the later calls do
    // nothing, so code_ keeps the cause.
    if (text == nullptr || code_.code() != 0) return;
    CMAttribute attribute(CMAttributeKey(number, 0));
    CMReturnCode rc = attribute.setValue(text);
    if (rc.code() == 0) rc = CMReturnCode(group_->changeAttribute(attribute).code());
    code_ = rc;
  };
  give(cmattr::kSelectionMembers, members);
  give(cmattr::kSelectionVersions, versions);
  // A group that lacks one of its lists is dropped, so the holder has either a complete group or a
  // null one with a code.
  if (code_.code() != 0) group_.reset();
}

CMTemporarySelectionGroup::~CMTemporarySelectionGroup() = default;

// ---- Update and validation of the members ----

namespace {

constexpr const char* kRecoveryUnit = "ZEBCCMSE";
constexpr int kCantBuildResourceName = 21;
constexpr int kTooManyActualItems = 32;
constexpr int kResourceNameSize = 100;

// Creates the error with new; the callers here hand it straight to the insert of an error set and
// do not delete it.
CMDefError* itemError(const CMConfigHandle& handle, unsigned code) {
  return new CMDefError(handle, static_cast<int>(code), 0, nullptr, CMDefError::kSeverityDefault, CMResourceType(0),
                        CMObjectType(0), 0);
}

// Keeps the first failure of members updated in parallel: later failures and successes
// leave it alone.
void keepFirstFailure(std::atomic<unsigned>& result, unsigned code) {
  if (code == 0) return;
  unsigned expected = 0;
  // The exchange succeeds only while result is still 0. If one thread stores 8 and another then
  // brings 12, the second finds 8 instead of 0 and changes nothing.
  result.compare_exchange_strong(expected, code);
}

// This test, the next one and kCompare do not overlap. A type that fits none of them is treated by
// updateMembers as modify-actual access with exclusive ownership, but gets neither a work unit nor
// an update set.
bool changesDefinition(int type) { return type == 1 || type == 8 || type == 9; }
bool changesActual(int type) { return type == 2 || type == 10; }
constexpr int kCompare = 3;

// One object shared by the worker threads of an update. It lives on the stack of
// updateManagedSystems, which therefore has to wait for the threads before it returns.
struct ParallelUpdate {
  CMDefErrorSet* errors;
  int type;
  CMRCUpdateSet* set;
  std::atomic<unsigned> result{0};
};

// Two plain pointers, so a byte copy of it in the thread is enough; what they point to must
// outlive the thread.
struct ParallelMember {
  CMConfigItem* member;
  ParallelUpdate* update;
};

// Runs on a worker thread. The return value carries nothing: the outcome goes into the shared
// result and the shared error set.
int updateManagedSystemWithinThread(void* argument, CMThread*) {
  const auto& call = *static_cast<const ParallelMember*>(argument);
  ParallelUpdate& update = *call.update;
  CMConfigItem& member = *call.member;
  runRecoveryScope(
      kRecoveryUnit, "UpdateMgSysWithinThread",
      [&] {
        keepFirstFailure(update.result, CMReturnCode(member.update(*update.errors, update.type, nullptr, update.set,
                                                                   nullptr, nullptr)));
      },
      [&](const CMException& caught) {
        // An exception is a failure of this system like any answered code.
        const CMReturnCode code(caught);
        update.errors->insert(itemError(member.getHandle(), code));
        member.postBackgroundError(CMBackgroundError(code, &member));
        keepFirstFailure(update.result, code);
      });
  return 0;
}

}  // namespace

// What one update took, given back in reverse order whatever the result: the work unit
// (committed only on success), the ownership of each member, the fast mode of the
// managed system.
class CMSelectionGroup::UpdateEnd {
 public:
  explicit UpdateEnd(CMSelectionGroup& group) : group_(group) {}
  UpdateEnd(const UpdateEnd&) = delete;
  UpdateEnd& operator=(const UpdateEnd&) = delete;
  ~UpdateEnd() {
    if (workUnit != nullptr) group_.doneWithWorkUnit(workUnit, result == 0 ? 1 : 0);
    if (session != nullptr) group_.releaseOwnershipOfEach(*session, ownership);
    if (fastSystem != nullptr) fastSystem->resetFastMode();
  }

  // Must hold the final code before the destructor runs, because 0 commits the work unit.
  unsigned result = 0;
  CMItemWorkUnit* workUnit = nullptr;
  // Set only after ownership of the whole group was obtained; a failed attempt has already undone
  // itself and must not be released twice.
  CMSessionItem* session = nullptr;
  _ObjectOwnershipType ownership = kOwnShared;
  CMManagedSystemItem* fastSystem = nullptr;

 private:
  CMSelectionGroup& group_;
};

void CMSelectionGroup::addGroupError(CMDefErrorSet& errors, unsigned code) {
  errors.insert(itemError(getHandle(), CMReturnCode(code)));
}

unsigned CMSelectionGroup::update(CMDefErrorSet& errors, int type, const CMConfigItem*, CMRCUpdateSet* set,
                                  RCMStatus*, const unsigned*) {
  // Declared before UpdateEnd and so destroyed after it: ownership is released while the list is
  // still held, and therefore from the same members it was taken from.
  MemberListUse list(*this);
  if (!list.available()) {
    addGroupError(errors, cmrc::kSelectionNoList);
    return cmrc::wide(cmrc::kSelectionNoList);
  }
  UpdateEnd end(*this);
  // updateMembers records in end each thing it takes as soon as it has it, so an exception part
  // way still gives back exactly that much. The handler turns the exception into a code, which
  // makes the work unit roll back.
  end.result = runRecoveryScope(
      kRecoveryUnit, "update", [&] { return updateMembers(errors, type, set, end); },
      [&](const CMException& caught) {
        const CMReturnCode code(caught);
        addGroupError(errors, code);
        postBackgroundError(CMBackgroundError(code, this));
        return static_cast<unsigned>(code);
      });
  return end.result;
}

unsigned CMSelectionGroup::updateMembers(CMDefErrorSet& errors, int type, CMRCUpdateSet* set, UpdateEnd& end) {
  // Changing the definition asks for modify, comparing for read, changing the actual
  // side for modify-actual; only a comparison shares the members.
  CMAuthorizationRequest::_TypeOfAccessRequired access = CMAuthorizationRequest::kAccessModifyActual;
  // Set before the type is examined, so a type not named below gets the stricter ownership.
  end.ownership = kOwnExclusive;
  if (changesDefinition(type)) {
    access = CMAuthorizationRequest::kAccessModify;
  } else if (type == kCompare) {
    access = CMAuthorizationRequest::kAccessRead;
    end.ownership = kOwnShared;
  }
  {
    CMCollection refusals;
    const unsigned refused = CMReturnCode(
        isAuthorizedToAccess(access, 1, &refusals, CMAuthorizationRequest::kGranularityItem, 1, nullptr));
    for (CMCollectable* entry : refusals) {
      const auto* request = dynamic_cast<const CMAuthorizationRequest*>(entry);
      // The collection may hold other objects or requests with code 0; neither of them is a
      // refusal to report.
      if (request != nullptr && request->getReturnCode().code() != 0) {
        errors.insert(itemError(request->getHandle(), request->getReturnCode()));
      }
      // The entries are freed here, including those not reported, and the refusal code is looked
      // at only after that, so a refused update leaks none of them.
      delete entry;
    }
    if (refused != 0) return refused;
  }
  CMConfigurationPorts* configuration = getConfiguration();
  // Without a configuration or an active session the update goes on without ownership, and
  // end.session stays null so that none is released.
  if (CMSessionItem* session = configuration != nullptr ? configuration->sessions().getActiveSession() : nullptr) {
    const unsigned owned = acquireOwnershipOfEach(*session, end.ownership, CMAuthorizationRequest::kAccessContext,
                                                  &errors, nullptr);
    if (owned != 0) return owned;
    end.session = session;
  }
  if (const unsigned versions = validateVersionNumbers(&errors, nullptr); versions != 0) return CMReturnCode(versions);
  // In background mode the update ends here with a scheduled action. Access, ownership and
  // versions have been checked by then, and the ownership is given back as the function leaves.
  if (backgroundMode_ != 0) return createScheduledAction(nullptr, type);

  // The first member decides for the whole group which of the three ways of updating is taken
  // below.
  CMConfigItem* first = getMember(0);
  if (first == nullptr) {
    addGroupError(errors, cmrc::kSelectionEmpty);
    return cmrc::wide(cmrc::kSelectionEmpty);
  }
  const int firstType = first->getType().getType();
  // Managed systems are updated in parallel, each by itself, so no fast mode is set on a common
  // system for them.
  CMManagedSystemItem* system = firstType != CMObjectType::kManagedSystem ? first->getManagedSystem() : nullptr;
  if (firstType == CMObjectType::kResource && system == nullptr) {
    // The batched fetch needs the managed system of the first member.
    errors.insert(itemError(first->getHandle(), cmrc::wide(cmrc::kNoManagedSystemFound)));
    return cmrc::wide(cmrc::kNoManagedSystemFound);
  }
  if (system != nullptr) {
    system->setFastMode();
    // Recorded right after the mode is set, so every later return and exception resets it.
    end.fastSystem = system;
  }

  // Stays empty unless this call makes its own set; its deleter discards the set when the function
  // leaves.
  CMOwnedUpdateSet owned;
  if (changesDefinition(type) && firstType != CMObjectType::kManagedSystem) {
    // Only definition changes get a work unit. UpdateEnd commits or rolls it back by the final
    // result.
    end.workUnit = createWorkUnit();
  } else if (changesActual(type)) {
    if (configuration != nullptr && configuration->actuals().isAutoValidate() != 0) {
      // With automatic validation on, an invalid definition stops the update before any actual
      // resource is changed.
      if (const unsigned invalid = validateMembersFirst(errors); invalid != 0) return invalid;
    }
    // A set passed in by the caller is filled but not executed here; that stays with the caller.
    // Managed systems get no common set.
    if (set == nullptr && firstType != CMObjectType::kManagedSystem && configuration != nullptr) {
      CMActualPort& actuals = configuration->actuals();
      owned = CMOwnedUpdateSet(actuals.createUpdateSet(first->getApplicationId(), system, &errors, 0),
                               CMUpdateSetDiscard(actuals.requestSets()));
      set = owned.get();
    }
  }

  unsigned result = 0;
  if (firstType == CMObjectType::kManagedSystem) {
    result = updateManagedSystems(errors, type, set);
  } else if (firstType == CMObjectType::kResource) {
    result = updateResources(errors, type, set);
  } else {
    unsigned code = 0;
    const unsigned walk = walkMembers([&](CMConfigItem& member) {
      code = CMReturnCode(member.update(errors, type, nullptr, set, nullptr, nullptr));
      // A failing change stops the walk at that member. A failing comparison does not, so the
      // members after it are compared too.
      return code != 0 && type != kCompare;
    });
    result = walk != 0 ? walk : code;
  }
  // The collected requests are sent only if the update of the members succeeded; otherwise the set
  // is dropped unsent. A non-null owned set implies a configuration, since it is made only when
  // there is one.
  if (owned != nullptr && result == 0) {
    configuration->actuals().executeUpdate(configuration->actuals().requestSets().asRequestSet(owned.get()));
  }
  return result;
}

// Looks at each member even after one has failed, so the caller gets an error for every invalid
// member in one pass.
unsigned CMSelectionGroup::validateMembersFirst(CMDefErrorSet& errors) {
  bool allValid = true;
  const unsigned walk = walkMembers([&](CMConfigItem& member) {
    if (member.isValidateNecessary(1) == 0) return false;
    // Each member gets a fresh set, so entries() counts its own errors alone. The group's set
    // receives one summary error per invalid member instead of the details.
    CMDefErrorSet own;
    member.validate(own, nullptr, CMDefError::kSeverityDefault);
    if (own.entries() != 0) {
      errors.insert(itemError(member.getHandle(), cmrc::wide(cmrc::kDefinitionNotValid)));
      allValid = false;
    }
    return false;
  });
  if (walk != 0) return walk;
  return allValid ? 0u : cmrc::wide(cmrc::kAutoValidationFailed);
}

unsigned CMSelectionGroup::updateManagedSystems(CMDefErrorSet& errors, int type, CMRCUpdateSet* set) {
  ParallelUpdate update{&errors, type, set};
  CMConfigMgrThread* caller = CMConfigMgrThread::getActiveThread();
  // The owner is null when the caller does not run on a configuration manager thread.
  CMThreadOwner* owner = caller != nullptr ? caller->getOwner() : nullptr;
  CMThreadManager threads(getLog());
  const unsigned walk = walkMembers([&](CMConfigItem& member) {
    ParallelMember argument{&member, &update};
    // The thread copies the argument; each worker takes over the caller's session.
    auto thread = std::make_unique<CMConfigMgrThread>(owner, &updateManagedSystemWithinThread, &argument,
                                                      static_cast<int>(sizeof argument), 0);
    // Tested while the unique_ptr still owns the thread, so a thread that will not be started is
    // freed on return.
    if (threads.OK() == 0) {
      // A manager that can start nothing leaves the rest of the members not updated.
      keepFirstFailure(update.result, CMReturnCode(CMReturnCode::kOutOfStorage));
      return true;
    }
    // release() gives the thread to the manager; from here on it must not be deleted by this
    // function.
    threads.executeNewThread(*thread.release());
    return false;
  });
  // Needed on every path, also when the walk stopped early: threads already started still write
  // into update and errors.
  threads.waitForAllThreads();
  if (walk != 0) return walk;
  // Read after the wait, when no worker can change it any more.
  return CMReturnCode(update.result.load());
}

// Gathers the resource names into one request, so the actual resources are fetched with a single
// call and not one call per member.
unsigned CMSelectionGroup::updateResources(CMDefErrorSet& errors, int type, CMRCUpdateSet* set) {
  CMGetActualResourceRequest request;
  unsigned nameless = 0;
  const unsigned walk = walkMembers([&](CMConfigItem& member) {
    const std::string name = member.getResourceNameText(kResourceNameSize);
    if (name.empty()) {
      // That member is reported and left out; the others are still fetched.
      if (CM_Log* log = member.getLog()) {
        log->LogError(kInternalErrorMessage, kCantBuildResourceName, "CANT_BUILD_RESOURCE_NAME",
                      "BuildGetResourceRequest", 0);
      }
      errors.insert(itemError(member.getHandle(), cmrc::wide(cmrc::kNoResourceName)));
      if (nameless == 0) nameless = cmrc::wide(cmrc::kNoResourceName);
      return false;
    }
    // The member is stored with its name, which is how forEachMemberUpdate later finds the
    // definition that belongs to an answer.
    request.defineResourceRequest(name.c_str(), member.getResourceType(), &member);
    return false;
  });
  if (walk != 0) return walk;
  // If no member had a name the request is empty and the fetch is left out.
  const unsigned result = request.entries() != 0 ? forEachMemberUpdate(request, type, set, errors) : 0;
  // A failed update outranks a missing name. If two of three members are updated with 0 and the
  // third had no name, the answer is still nonzero, so the caller does not commit.
  return result != 0 ? result : nameless;
}

unsigned CMSelectionGroup::forEachMemberUpdate(CMGetActualResourceRequest& request, int type, CMRCUpdateSet* set,
                                               CMDefErrorSet& errors) {
  CMConfigItem* first = getMember(0);
  // The managed system of the first member is asked for the whole request.
  CMManagedSystemItem* system = first != nullptr ? first->getManagedSystem() : nullptr;
  if (system == nullptr) {
    const CMConfigHandle handle = first != nullptr ? first->getHandle() : getHandle();
    errors.insert(itemError(handle, cmrc::wide(cmrc::kNoManagedSystemFound)));
    return cmrc::wide(cmrc::kNoManagedSystemFound);
  }
  RCMStatus status;
  system->getAllResources(request, status, changesActual(type) ? 1 : 0, nullptr);
  if (status.getStatus() != 0) {
    // The system may have no error object for this status, so null is not inserted; the returned
    // code reports the failure in any case.
    if (CMDefError* error = system->getRCMDefError(status)) errors.insert(error);
    return cmrc::kFrameworkBase + status.getStatus();
  }
  unsigned result = 0;
  for (std::size_t i = 0; i < request.entries(); ++i) {
    CMGetActualResourceRequestElement& element = *request.at(i);
    CMConfigItem* defined = element.getDefinedItem();
    const std::size_t found = element.getActualItemCount();
    // An actual item is used just when exactly one was found. With none or several, the member is
    // updated with null.
    const CMConfigItem* actual = found == 1 ? element.getActualItem(0) : nullptr;
    if (found > 1) {
      errors.insert(itemError(defined->getHandle(), cmrc::wide(cmrc::kActualNotFetched)));
      if (CM_Log* log = getLog()) {
        log->LogError(kInternalErrorMessage, kTooManyActualItems, "CONFIGITEMSET_GOT_TOOMANY",
                      "CMSelectionGroup::forEachMemberUpdate", static_cast<int>(found));
      }
    }
    // A local copy, because update takes the status by pointer.
    RCMStatus elementStatus = element.getStatus();
    result = CMReturnCode(defined->update(errors, type, actual, set, &elementStatus, nullptr));
    // The same rule as in updateMembers: a change stops at the first failure, a comparison goes on
    // to the next element.
    if (result != 0 && type != kCompare) break;
  }
  return result;
}

void CMSelectionGroup::validate(CMDefErrorSet& errors, const CMAttributeSet*, CMDefError::_Severity severity) {
  // Kept outside the recovery scope, so the reset at the end still knows the system after an
  // exception.
  CMManagedSystemItem* fastSystem = nullptr;
  runRecoveryScope(
      kRecoveryUnit, "validate",
      [&] {
        if (backgroundMode_ != 0) {
          // In background mode no member is validated now; the errors can only tell that the
          // action could not be created.
          if (const unsigned code = createScheduledAction(nullptr, kValidateType); code != 0) {
            addGroupError(errors, code);
          }
          return;
        }
        // Held so that getMember and the walk below share one parsed list. If the list cannot be
        // read, first is null and the walk reports the reason.
        MemberListUse list(*this);
        CMConfigItem* first = getMember(0);
        if (first != nullptr && first->getType().getType() != CMObjectType::kManagedSystem) {
          fastSystem = first->getManagedSystem();
          if (fastSystem != nullptr) fastSystem->setFastMode();
        }
        const unsigned walk = walkMembers([&](CMConfigItem& member) {
          member.validate(errors, nullptr, severity);
          return false;
        });
        // A walk that reached no member says why: nothing was validated.
        if (walk != 0) addGroupError(errors, walk);
      },
      [&](const CMException& caught) {
        const CMReturnCode code(caught);
        addGroupError(errors, code);
        postBackgroundError(CMBackgroundError(code, this));
      });
  // Reached after the normal end, the early background return and a caught exception alike, since
  // those leave just the lambda.
  if (fastSystem != nullptr) fastSystem->resetFastMode();
}
