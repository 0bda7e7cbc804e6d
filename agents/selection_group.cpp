#include "agents/selection_group.h"

#include <cstdlib>

#include "foundation/message_log.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "foundation/tokenizer.h"
#include "objectmodel/background_error.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/def_error.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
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
  std::string text;
  {
    CMAttributeSetHold hold(attributes, kLockShared);
    const CMAttribute* attribute = attributes.findAttrKey(CMAttributeKey(number, 0));
    if (attribute == nullptr) return false;
    attribute->getValue(text, 0);
  }
  ZEB_Tokenizer pieces(text);
  while (ZEB_SubString piece = pieces(",")) convert(std::string(*piece));
  return true;
}

}  // namespace

// One use of the member list; the handles stay unchanged while any use holds them, so
// they are read without the mutex.
class CMSelectionGroup::MemberListUse {
 public:
  explicit MemberListUse(CMSelectionGroup& group) : group_(group), available_(group.createHandleSet() != 0) {}
  ~MemberListUse() {
    if (available_) group_.destroyHandleSet();
  }
  MemberListUse(const MemberListUse&) = delete;
  MemberListUse& operator=(const MemberListUse&) = delete;

  bool available() const { return available_; }
  const std::vector<CMConfigHandle>& handles() const { return *group_.memberHandles_; }

 private:
  CMSelectionGroup& group_;
  bool available_;
};

class CMSelectionGroup::VersionListUse {
 public:
  explicit VersionListUse(CMSelectionGroup& group) : group_(group), available_(group.createVersionSet() != 0) {}
  ~VersionListUse() {
    if (available_) group_.destroyVersionSet();
  }
  VersionListUse(const VersionListUse&) = delete;
  VersionListUse& operator=(const VersionListUse&) = delete;

  bool available() const { return available_; }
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
  if (CMConfigurationPorts* configuration = getConfiguration()) {
    configuration->items().remove(this);
    configuration->items().removeFromConfig(this);
  }
}

void CMSelectionGroup::getPossibleAttibutes(int* keys) const {
  if (keys != nullptr) keys[0] = cmattr::kSelectionMembers;
}

// ---- The member and version lists ----

int CMSelectionGroup::createHandleSet() {
  CMMutexLock lock(mutex_);
  if (memberListValid_ == 0) return 0;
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

void CMSelectionGroup::destroyHandleSet() {
  CMMutexLock lock(mutex_);
  if (--memberHandlesUseCount_ == 0) memberHandles_.reset();
}

int CMSelectionGroup::createVersionSet() {
  CMMutexLock lock(mutex_);
  if (versionNumbersUseCount_ != 0) {
    ++versionNumbersUseCount_;
    return 1;
  }
  auto versions = std::make_unique<std::vector<int>>();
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

CMConfigItem* CMSelectionGroup::getMember(int index) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return nullptr;
  MemberListUse list(*this);
  if (!list.available() || index < 0 || static_cast<std::size_t>(index) >= list.handles().size()) return nullptr;
  return configuration->directory().find(list.handles()[static_cast<std::size_t>(index)]);
}

unsigned CMSelectionGroup::forEachMember(MemberFunction function, void* data) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::kNoConfiguration;
  MemberListUse list(*this);
  if (!list.available()) return cmrc::kSelectionNoList;
  CM_Log* log = getLog();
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
    members.push_back(member);
  }
  if (result != 0) return result;
  for (CMConfigItem* member : members) {
    if (function(member, data) != 0) break;
  }
  return 0;
}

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
  if (!versions.available()) return 0;
  MemberListUse members(*this);
  if (!members.available()) return cmrc::kSelectionNoListForVersions;
  if (members.handles().size() != versions.versions().size()) return cmrc::wide(cmrc::kSelectionVersionCount);
  for (std::size_t i = 0; i < versions.versions().size(); ++i) {
    CMConfigItem* member = getMember(static_cast<int>(i));
    if (member == nullptr) continue;
    const VersionNumber listed(static_cast<long>(versions.versions()[i]));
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

struct ApplicationWalk {
  unsigned code = 0;
  int first = 0;
};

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
  const unsigned rc = forEachMember(TestApplid, &walk);
  if (rc != 0) return CMReturnCode(rc);
  return walk.code;
}

CMConfigItem* CMSelectionGroup::getParent() const {
  CMConfigItem* parent = nullptr;
  // The walk only reads the members; the lists it builds are the group's cache.
  const_cast<CMSelectionGroup*>(this)->forEachMember(FindGroupParent, &parent);
  return parent;
}

unsigned CMSelectionGroup::isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int recurse,
                                                CMCollection* refusals,
                                                CMAuthorizationRequest::_Granularity granularity, int auditDenial,
                                                CMSubstitutionText* text) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration != nullptr && !configuration->sessions().isAccessCheckingEnabled()) return 0;
  AccessWalk walk{access, recurse, refusals, granularity, auditDenial, text, 0};
  const unsigned rc = forEachMember(CheckAuthorization, &walk);
  if (rc != 0) return CMReturnCode(rc);
  return walk.code;
}

namespace {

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

int callExecuteApplicationSpecific(CMConfigItem* member, void* data) {
  auto& call = *static_cast<ApplicationSpecificCall*>(data);
  const unsigned rc = member->executeApplicationSpecific(call.input, call.errors);
  if (rc != 0) call.code = CMReturnCode(rc);
  return 0;
}

}  // namespace

unsigned CMSelectionGroup::stopUsingPrototype() {
  unsigned code = 0;
  forEachMember(stopMembersUsingPrototype, &code);
  return CMReturnCode(code);
}

unsigned CMSelectionGroup::executeApplicationSpecific(const CMAttributeSet& input, CMDefErrorSet& errors) {
  ApplicationSpecificCall call{input, errors, 0};
  forEachMember(callExecuteApplicationSpecific, &call);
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
  std::vector<const CMConfigItem*> locked;

  LockWalk(bool parents, _LockRequestType lockKind, _WaitRequestType waitKind)
      : withParents(parents), kind(lockKind), wait(waitKind) {}
  LockWalk(const LockWalk&) = delete;
  LockWalk& operator=(const LockWalk&) = delete;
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
  if (getAttributeSet().isEmpty()) return 0;
  LockWalk walk(withParents, kind, wait);
  // A walk that could not list the members visited none.
  if (forEachMember(OkToUseItem, &walk) != 0) return 0;
  walk.keep = walk.result == 0;
  return walk.result;
}

void CMSelectionGroup::unlockEachMember(bool withParents, _LockRequestType kind) {
  if (getAttributeSet().isEmpty()) return;
  UnlockWalk walk{withParents, kind};
  forEachMember(DoneWithItem, &walk);
}

int CMSelectionGroup::okToUseMembers(_LockRequestType kind, _WaitRequestType wait) {
  return lockEachMember(false, kind, wait);
}

void CMSelectionGroup::doneWithMembers(_LockRequestType kind) { unlockEachMember(false, kind); }

int CMSelectionGroup::okToUseMemberParents(_LockRequestType kind, _WaitRequestType wait) {
  return lockEachMember(true, kind, wait);
}

void CMSelectionGroup::doneWithMemberParents(_LockRequestType kind) { unlockEachMember(true, kind); }

// ---- Ownership of each member ----

unsigned CMSelectionGroup::acquireOwnershipOfEach(CMSessionItem& session, _ObjectOwnershipType type,
                                                  CMAuthorizationRequest::_TypeOfAccessRequired access,
                                                  CMDefErrorSet* errors, CMSubstitutionText* text) {
  MemberListUse list(*this);
  if (!list.available()) return cmrc::wide(cmrc::kSelectionListUnreadable);
  const int count = static_cast<int>(list.handles().size());
  for (int i = 0; i < count; ++i) {
    CMConfigItem* member = getMember(i);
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
  for (int i = static_cast<int>(list.handles().size()) - 1; i >= 0; --i) {
    CMConfigItem* member = getMember(i);
    if (member == nullptr) return cmrc::wide(cmrc::kSelectionMemberMissing);
    session.releaseOwnership(member, type);
  }
  return 0;
}
