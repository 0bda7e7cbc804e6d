// The selection group's operations that change the configuration for all members at
// once: deleting their actual objects, their definitions or both, replicating them under
// their common parent, and copying or moving them below a target item.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agents/selection_group.h"
#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "objectmodel/background_error.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/def_error.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/result_object.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMSE";
constexpr int kNameSize = 200;
constexpr int kMoveType = 7;
// The scheduled actions that background mode makes instead of deleting.
constexpr int kDeleteDefinedType = 5;
constexpr int kDeleteActualType = 6;
constexpr int kDeleteBothType = 7;
// A member not copied because an earlier member's copy failed.
constexpr unsigned kNotCopiedAfterFailure = 6051;

using Access = CMAuthorizationRequest;

CMSessionItem* activeSession(const CMConfigItem& item) {
  CMConfigurationPorts* configuration = item.getConfiguration();
  return configuration != nullptr ? configuration->sessions().getActiveSession() : nullptr;
}

// A code as the walks hand it on: widened unless it names its package already.
unsigned widened(unsigned code) { return CMReturnCode(code); }

}  // namespace

// A session's ownership of one item or of each member of a group, given back when the
// scope ends unless released before.
class CMSelectionGroup::Ownership {
 public:
  Ownership() = default;
  Ownership(const Ownership&) = delete;
  Ownership& operator=(const Ownership&) = delete;
  ~Ownership() { release(); }

  unsigned acquire(CMSessionItem& session, CMConfigItem& item, CMConfigItem::_ObjectOwnershipType type,
                   CMSubstitutionText* text) {
    return took(session, type, widened(session.acquireOwnership(&item, type, nullptr, Access::kAccessContext, text)),
                &item, nullptr);
  }
  unsigned acquireEach(CMSessionItem& session, CMSelectionGroup& group, CMConfigItem::_ObjectOwnershipType type,
                       CMSubstitutionText* text) {
    return took(session, type, group.acquireOwnershipOfEach(session, type, Access::kAccessContext, nullptr, text),
                nullptr, &group);
  }
  bool held() const { return session_ != nullptr; }
  void release() {
    if (session_ == nullptr) return;
    if (group_ != nullptr) {
      group_->releaseOwnershipOfEach(*session_, type_);
    } else {
      session_->releaseOwnership(item_, type_);
    }
    session_ = nullptr;
  }

 private:
  unsigned took(CMSessionItem& session, CMConfigItem::_ObjectOwnershipType type, unsigned code, CMConfigItem* item,
                CMSelectionGroup* group) {
    if (code == 0) {
      session_ = &session;
      type_ = type;
      item_ = item;
      group_ = group;
    }
    return code;
  }

  CMSessionItem* session_ = nullptr;
  CMConfigItem* item_ = nullptr;
  CMSelectionGroup* group_ = nullptr;
  CMConfigItem::_ObjectOwnershipType type_ = CMConfigItem::kOwnShared;
};

namespace {

// ---- The per-member functions ----

struct DeleteActualWalk {
  CMDefErrorSet* errors;
  CMRCUpdateSet* set;
  unsigned code;
};

int DeleteActual(CMConfigItem* member, void* data) {
  auto& walk = *static_cast<DeleteActualWalk*>(data);
  const unsigned code = widened(member->deleteActual(walk.errors, walk.set));
  // A real object that is not there is as good as deleted: stopping here would leave the
  // real objects of the members after it while their definitions go.
  if (code == cmrc::wide(cmrc::kNotSupported)) {
    if (walk.code == 0) walk.code = code;
    return 0;
  }
  if (code == 0) return 0;
  walk.code = code;
  return 1;
}

struct DeleteMembersWalk {
  unsigned code;
  int reason;
  CMSubstitutionText* text;
};

int DeleteMembers(CMConfigItem* member, void* data) {
  auto& walk = *static_cast<DeleteMembersWalk*>(data);
  walk.code = widened(member->deleteItem({.audit = walk.reason, .text = walk.text}).code());
  return walk.code != 0 ? 1 : 0;
}

struct ReplicateWalk {
  CMCollection& results;
  int count;
  char* text;
  unsigned code;
};

int ReplicateEach(CMConfigItem* member, void* data) {
  auto& walk = *static_cast<ReplicateWalk*>(data);
  walk.code = widened(member->replicate(walk.results, walk.count, walk.text, nullptr));
  return walk.code != 0 ? 1 : 0;
}

struct CopyWalk {
  CMConfigItem& target;
  CMReturnCode& shared;
  CMCollection& results;
  int handled;
  int copyType;
};

// Every member gets its result; after the first failure no further copy is tried.
int CopySelGroupMemberInto(CMConfigItem* member, void* data) {
  auto& walk = *static_cast<CopyWalk*>(data);
  auto result = std::make_unique<CMCopyGroupResult>();
  result->handle = member->getHandle();
  result->sourceItem = member;
  if (walk.shared.code() != 0) {
    result->returnCode = CMReturnCode(kNotCopiedAfterFailure);
  } else {
    result->newItem = walk.target.copyAsChildFast(*member, &walk.shared, nullptr, nullptr, walk.copyType,
                                                  &result->copyFlag, &result->subText, 1);
    result->returnCode = walk.shared;
  }
  walk.results.push_back(result.release());
  ++walk.handled;
  return 0;
}

// A move deletes each source that was copied (not moved in place); the first failed
// deletion becomes the shared code, so the move's work unit backs everything out.
void deleteIfCopyOK(CMCollectable* entry, CMReturnCode& shared) {
  if (entry == nullptr || entry->isA() != CMCopyGroupResult::classIsA()) return;
  auto& result = static_cast<CMCopyGroupResult&>(*entry);
  if (result.sourceItem == nullptr || result.returnCode.code() != 0 || result.copyFlag != 0) return;
  CMSubstitutionText text;
  const unsigned code = widened(result.sourceItem->deleteItem({.text = &text}).code());
  if (code == 0 || shared.code() != 0) return;
  shared = CMReturnCode(code);
  result.returnCode = shared;
  result.subText.append(text);
}

}  // namespace

// ---- Deletion ----

unsigned CMSelectionGroup::ownForDeletion(Ownership& owned, bool askParent, CMSubstitutionText* text) {
  CMSessionItem* session = activeSession(*this);
  if (session == nullptr) return 0;
  unsigned code = widened(isAuthorizedToAccess(Access::kAccessFull, 1, nullptr, Access::_Granularity(0), 1, text));
  if (code != 0) return code;
  CMConfigItem* parent = askParent ? getParent() : nullptr;
  if (parent != nullptr) {
    code = widened(parent->isAuthorizedToAccess(Access::kAccessModify, 0, nullptr, Access::_Granularity(0), 1, text));
    if (code == cmrc::wide(cmrc::kAccessRefused)) {
      code = cmrc::wide(cmrc::kParentRefusedDelete);
      CMConfigItem* first = getMember(0);
      if (text != nullptr && first != nullptr) text->append(CMSubstitutionText(1, first->getNameText(kNameSize).c_str()));
    }
    if (code != 0) return code;
  }
  return owned.acquireEach(*session, *this, kOwnExclusive, text);
}

unsigned CMSelectionGroup::deleteOwnedMembers(const char* scope, int backgroundType,
                                              const std::function<unsigned()>& deletion) {
  Ownership owned;
  return runRecoveryScope(
      kUnit, scope,
      [&]() -> unsigned {
        if (const unsigned code = ownForDeletion(owned, false, nullptr); code != 0) return code;
        if (isBackgroundMode() != 0) return widened(createScheduledAction(nullptr, backgroundType));
        return deletion();
      },
      [](const CMException& caught) -> unsigned { return caught; });
}

unsigned CMSelectionGroup::deleteActual(CMDefErrorSet* errors, CMRCUpdateSet* set) {
  return deleteOwnedMembers("CMSelectionGroup::deleteActual", kDeleteActualType, [&]() -> unsigned {
    DeleteActualWalk walk{errors, set, 0};
    const unsigned listed = forEachMember(DeleteActual, &walk);
    return listed != 0 ? widened(listed) : walk.code;
  });
}

unsigned CMSelectionGroup::deleteDefinedAndActual(CMDefErrorSet* errors, CMRCUpdateSet* set) {
  return deleteOwnedMembers("CMSelectionGroup::deleteDefinedAndActual", kDeleteBothType, [&]() -> unsigned {
    const unsigned actual = deleteActual(errors, set);
    // An actual object that is not there is as good as deleted.
    if (actual != 0 && actual != cmrc::wide(cmrc::kNotSupported)) return actual;
    const CMConfigItem::Result defined = deleteItem();
    if (!defined.ok() && errors != nullptr) {
      errors->insert(new CMDefError(getHandle(), static_cast<int>(widened(defined.code())), 0, nullptr,
                                    CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 0));
    }
    return widened(defined.code());
  });
}

unsigned CMSelectionGroup::deleteFromConfig(int, const unsigned*, int reason, CMSubstitutionText* text) {
  CMConfigurationPorts* configuration = getConfiguration();
  CMWorkUnitScope work(configuration);
  CMCrossGroupHold crossGroup(configuration, kLockExclusive, kLockWait);
  Ownership owned;
  const unsigned result = runRecoveryScope(
      kUnit, "deleteFromConfig",
      [&]() -> unsigned {
        if (const unsigned code = ownForDeletion(owned, true, text); code != 0) return code;
        unsigned code = widened(validateVersionNumbers(nullptr, text));
        if (code != 0) return code;
        if (isBackgroundMode() != 0) return widened(createScheduledAction(nullptr, kDeleteDefinedType));
        DeleteMembersWalk walk{0, reason, text};
        const unsigned listed = forEachMember(DeleteMembers, &walk);
        return listed != 0 ? widened(listed) : walk.code;
      },
      [&](const CMException& caught) -> unsigned {
        const unsigned code = caught;
        postBackgroundError(CMBackgroundError(CMReturnCode(code), this));
        return code;
      });
  work.end(result == 0);
  return result;
}

// ---- Replication ----

unsigned CMSelectionGroup::replicate(CMCollection& results, int count, char* text, const unsigned*) {
  if (createHandleSet() == 0) return cmrc::kSelectionNoList;
  CMConfigItem* parent = getParent();
  if (parent == nullptr) {
    // Members no longer there are told as such, not as members without a parent.
    const unsigned listed = forEachMember([](CMConfigItem*, void*) { return 0; }, nullptr);
    destroyHandleSet();
    return listed != 0 ? widened(listed) : static_cast<unsigned>(cmrc::kNoParent);
  }
  CMWorkUnitScope work(getConfiguration());
  CMSessionItem* session = activeSession(*this);
  Ownership parentOwned;
  Ownership membersOwned;
  const unsigned result = runRecoveryScope(
      kUnit, "CMSelectionGroup::replicate",
      [&]() -> unsigned {
        if (session != nullptr) {
          unsigned code = parentOwned.acquire(*session, *parent, kOwnExclusive, nullptr);
          if (code != 0) return code;
          code = membersOwned.acquireEach(*session, *this, kOwnShared, nullptr);
          if (code != 0) return code;
        }
        unsigned code = widened(validateVersionNumbers(nullptr, nullptr));
        if (code == cmrc::wide(cmrc::kVersionMismatch)) code = cmrc::wide(cmrc::kSourceStale);
        if (code != 0) return code;
        code = widened(validateApplicationIds(nullptr));
        if (code != 0) return code;
        ReplicateWalk walk{results, count, text, 0};
        const unsigned listed = forEachMember(ReplicateEach, &walk);
        return listed != 0 ? widened(listed) : walk.code;
      },
      [](const CMException& caught) -> unsigned { return caught; });
  membersOwned.release();
  parentOwned.release();
  work.end(result == 0);
  destroyHandleSet();
  return result;
}

// ---- Copying and moving ----

void CMSelectionGroup::setCopyResultInEach(CMCollection& results, const CMReturnCode& code, int first,
                                           const CMSubstitutionText* text) {
  if (createHandleSet() == 0) return;
  const std::vector<CMConfigHandle> handles = *memberHandles_;
  destroyHandleSet();
  for (std::size_t i = static_cast<std::size_t>(first < 0 ? 0 : first); i < handles.size(); ++i) {
    auto result = std::make_unique<CMCopyGroupResult>();
    result->handle = handles[i];
    result->returnCode = code;
    if (text != nullptr) result->subText = *text;
    results.push_back(result.release());
  }
}

void CMSelectionGroup::copyInto(CMConfigItem& target, CMCollection& results, const unsigned* targetVersion,
                                int copyType) {
  const bool move = copyType == kMoveType;
  CMWorkUnitScope work(getConfiguration());
  if (work.unit() == nullptr) {
    setCopyResultInEach(results, CMReturnCode(cmrc::kNoWorkUnit), 0, nullptr);
    return;
  }
  if (createHandleSet() == 0) {
    work.end(0);
    return;
  }
  // A level that ends without success backs its whole unit out. A move is one unit, so
  // that a source not deleted takes every copy back; each copy of a plain copy is its own,
  // so that one member's failure leaves the copies made before it.
  if (!move) work.end(1);
  CMSessionItem* session = activeSession(*this);
  CMSubstitutionText text;
  Ownership targetOwned;
  Ownership parentOwned;
  Ownership membersOwned;
  const _ObjectOwnershipType memberOwnership = move ? kOwnExclusive : kOwnShared;
  CMReturnCode shared;
  CopyWalk walk{target, shared, results, 0, copyType};
  bool thrown = false;
  unsigned result = runRecoveryScope(
      kUnit, "copyInto",
      [&]() -> unsigned {
        unsigned code = 0;
        if (session != nullptr) {
          code = targetOwned.acquire(*session, target, kOwnExclusive, &text);
          if (code != 0) return code;
          CMConfigItem* first = move ? getMember(0) : nullptr;
          CMConfigItem* parent = first != nullptr ? first->getParent() : nullptr;
          if (parent != nullptr) {
            code = parentOwned.acquire(*session, *parent, kOwnExclusive, &text);
            if (code != 0) return code;
          }
          // Owning the members' parent covers the members.
          if (!parentOwned.held()) {
            code = membersOwned.acquireEach(*session, *this, memberOwnership, &text);
            if (code == cmrc::wide(cmrc::kOwnedByAnother)) code = cmrc::wide(cmrc::kOwnedAlready);
            if (code != 0) return code;
          }
        }
        if (targetVersion != nullptr &&
            target.isVersionNumberOK(VersionNumber(static_cast<long>(*targetVersion)), VersionNumber::kStructure) ==
                0) {
          text.append(CMSubstitutionText(1, target.getNameText(kNameSize).c_str()));
          return cmrc::wide(cmrc::kVersionMismatch);
        }
        code = widened(validateVersionNumbers(nullptr, nullptr));
        if (code == cmrc::wide(cmrc::kVersionMismatch)) code = cmrc::wide(cmrc::kSourceStale);
        if (code != 0) return code;
        code = widened(validateApplicationIds(&text));
        if (code != 0) return code;
        const unsigned listed = forEachMember(CopySelGroupMemberInto, &walk);
        if (listed != 0) return widened(listed);
        // Each member's outcome is in its result; the copies made are kept.
        shared = CMReturnCode();
        return 0;
      },
      [&](const CMException& caught) -> unsigned {
        // The members not yet handled are told; a move is backed out whole, a plain
        // copy keeps what each member's own unit committed.
        thrown = true;
        setCopyResultInEach(results, caught, walk.handled, &text);
        return caught;
      });
  // A refusal before any copy: every member is told.
  if (result != 0 && !thrown) setCopyResultInEach(results, CMReturnCode(result), 0, &text);
  membersOwned.release();
  targetOwned.release();
  if (move && result == 0) {
    for (CMCollectable* entry : results) deleteIfCopyOK(entry, shared);
    result = shared.code();
  }
  parentOwned.release();
  // A move backed out copied nothing: no result may point at a copy or claim success.
  if (work.end(result == 0) == 0 || (move && result != 0)) {
    for (CMCollectable* entry : results) {
      if (entry == nullptr || entry->isA() != CMCopyGroupResult::classIsA()) continue;
      auto& backedOut = static_cast<CMCopyGroupResult&>(*entry);
      backedOut.newItem = nullptr;
      if (backedOut.returnCode.code() == 0) backedOut.returnCode = CMReturnCode(cmrc::kWorkEnded);
    }
  }
  destroyHandleSet();
}
