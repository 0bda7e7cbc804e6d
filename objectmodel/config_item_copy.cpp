// Copying items: how a target accepts a source (plain copy, an instance based on a
// prototype, a new prototype, a prototype reference, a connection, the application's
// own copy), the checked copy with ownership and versions, the recursive fill of a new
// item from its source, replication next to the source and a selection group of an
// item's children. A move is a copy with mode 7 that re-parents directly when it can.

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "host/settings.h"
#include "host/trace.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/contraction_port.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/store_port.h"

namespace {

// Puts a source item below a target inside work units that nest: each level gathers one return
// code and asks for a commit only when that code is zero. Control runs from copyAsChild, which
// takes ownerships and compares versions, to copyAsChildFast, which picks the kind of copy, checks
// authority and creates the item under exclusive locks, and then to copyItem, which fills a plain
// copy and recurses through the children. Replication calls copyAsChild on the parent once per
// replica and then numbers or renames the result. Failures travel upward as the code, and a
// handler registered at creation removes the new item on back-out.
constexpr const char* kUnit = "ZEBCCMCO";
constinit const zebhost::TraceUnit kTrace(kUnit);
// Not kCopyNotAllowed: inside the item's members that name is the copy-type answer 0.
constexpr int kMoveMode = 7;
constexpr int kReplicateMode = 6;
// Resource type numbers carry the application in the part above this factor: 8195 / 4096 gives
// application 2, and 2 * 4096 gives 8192, the application's first number, which a prototype
// reference is created with.
constexpr int kApplicationShift = 4096;

// The two copy settings default to "YES" and are compared ignoring case.
bool settingIsYes(const char* name) {
  const std::string value = zebhost::getSetting(name, "YES");
  // The length test has to come first because the three index reads below rely on it; it also
  // turns down a value with a trailing blank.
  if (value.size() != 3) return false;
  return std::toupper(static_cast<unsigned char>(value[0])) == 'Y' &&
         std::toupper(static_cast<unsigned char>(value[1])) == 'E' &&
         std::toupper(static_cast<unsigned char>(value[2])) == 'S';
}

// Replaces whatever the text held before, so the last refusal on a path decides the inserts. A
// caller that wants no message passes null.
void setInserts(CMSubstitutionText* text, const std::string& first, const std::string& second) {
  if (text != nullptr) *text = CMSubstitutionText(2, first.c_str(), second.c_str());
}

// Integer division: resource types below 4096 give 0, which copyAsChild treats as fitting every
// application.
int applicationOf(const CMConfigItem& item) {
  return item.getResourceType().getType() / kApplicationShift;
}

// Takes a discarded copy's subtree off the prototypes it used: their use counts were
// raised when the copy was based on them.
void releasePrototypes(CMConfigItem& item) {
  // Children are walked before the inherited test, so an inherited item is skipped itself while
  // the items below it are still taken off their prototypes.
  for (CMConfigItem* child : item.childItems()) releasePrototypes(*child);
  if (item.isModelInherited()) return;
  if (CMConfigItem* prototype = item.getBasedOn(1)) prototype->notInUse(&item);
}

// Ownerships taken by the checked copy, given back on every way out.
class Ownerships {
 public:
  // The session may be null. The destructor uses it only for entries in held_, and copyAsChild
  // calls acquire only when there is a session.
  explicit Ownerships(CMSessionItem* session) : session_(session) {}
  ~Ownerships() {
    // Released in the reverse of the order in which they were taken.
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
      session_->releaseOwnership(it->first, it->second);
  }
  // A second object with the same list would release every ownership twice.
  Ownerships(const Ownerships&) = delete;
  Ownerships& operator=(const Ownerships&) = delete;

  // Only a successful acquisition is recorded, so a refused one is not released later. The list
  // keeps plain pointers: the items must outlive this object.
  unsigned acquire(CMConfigItem& item, CMConfigItem::_ObjectOwnershipType type,
                   CMSubstitutionText* text) {
    const unsigned code = CMReturnCode(session_->acquireOwnership(
        &item, type, nullptr, CMAuthorizationRequest::kAccessNone, text));
    if (code == 0) held_.emplace_back(&item, type);
    return code;
  }

 private:
  CMSessionItem* session_;
  std::vector<std::pair<CMConfigItem*, CMConfigItem::_ObjectOwnershipType>> held_;
};

// The replica's number in its new name: as wide as the count asks for.
std::string counterSuffix(long long counter, int count) {
  char text[32];
  // The count fixes the least number of digits so that the names of one run line up: counter 3
  // gives ".3" for a count of 5 and ".03" for a count of 12. The precision is a minimum and cuts
  // nothing, so counter 100 with a count of 12 still gives ".100".
  if (count < 10) {
    std::snprintf(text, sizeof text, ".%lli", counter);
  } else if (count < 100) {
    std::snprintf(text, sizeof text, ".%2.2lli", counter);
  } else if (count < 1000) {
    std::snprintf(text, sizeof text, ".%3.3lli", counter);
  } else if (count < 10000) {
    std::snprintf(text, sizeof text, ".%4.4lli", counter);
  } else {
    std::snprintf(text, sizeof text, ".%5.5lli", counter);
  }
  return text;
}

// The client's digits of a replica counter, held at the int range: the counts that
// follow are formed in a long long and cannot overflow.
long long counterValue(const char* digits) {
  int value = 0;
  const char* end = digits + std::strlen(digits);
  // Leading zeros are accepted and the whole text must be used up: "007" gives 7, "12a" and an
  // empty text give 0, and "99999999999" gives INT_MAX.
  const auto [stop, error] = std::from_chars(digits, end, value);
  if (error == std::errc::result_out_of_range) return INT_MAX;
  return stop == end ? value : 0;
}

bool allDigits(const char* text) {
  // An empty text has to be refused here, since the loop below would find no wrong character in it
  // and answer true.
  if (text == nullptr || *text == '\0') return false;
  for (const char* c = text; *c != '\0'; ++c) {
    // The cast is needed because isdigit is undefined for negative values, which a plain char
    // above 127 can be.
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

}  // namespace

// ---- How a target accepts a source ----

CMConfigItem::_CopyAsChildType CMConfigItem::getCopyAsChildType(const CMObjectType& type,
                                                                const CMResourceType&, int mode,
                                                                const CMConfigItem* source) const {
  // The type judged is that of the item to be copied, not that of this target. Everything but the
  // two group types is refused here.
  if (type.getType() != CMObjectType::kResourceGroup &&
      type.getType() != CMObjectType::kResourceGroupModel) {
    return kCopyNotAllowed;
  }
  // Without a source there are no members to look at, so the type alone decides.
  if (source == nullptr) return kCopy;
  // The hold and the expansion of the children need a non-const item; the shared hold then lasts
  // for the whole walk over the members.
  auto* group = const_cast<CMConfigItem*>(source);
  CMItemHold hold(*group, kLockShared);
  if (group->getChildren(1, nullptr) == nullptr) return kCopy;
  // One refused member refuses the whole group. A member that is itself a group passes the type
  // test and has its own members checked by the recursion, so a refusal at any depth comes back
  // up.
  for (CMConfigItem* child : group->childItems()) {
    const CMConfigItem* used = child;
    // A reference is judged by the prototype it stands for. One whose prototype cannot be found,
    // or is neither a prototype nor a reference, is passed over and does not block the copy.
    if (child->getType().isModelRef()) {
      used = child->getBasedOnPrototype(1);
      if (used == nullptr || (!used->getType().isModel() && !used->getType().isModelRef()))
        continue;
    }
    if (getCopyAsChildType(used->getType(), used->getResourceType(), mode, used) != kCopyNotAllowed)
      continue;
    if (kTrace.on(zebhost::kTraceDetail)) {
      char childHandle[CMConfigHandle::kExternCharSize];
      char targetHandle[CMConfigHandle::kExternCharSize];
      zebhost::tracePrintf(kUnit,
                           "CopyNotAllowed received from object %s with handle %s Target Name = %s "
                           "TargetHandle = %s",
                           used->getNameText(200).c_str(),
                           used->getHandle().getExternChar(childHandle, sizeof childHandle),
                           getNameText(200).c_str(),
                           getHandle().getExternChar(targetHandle, sizeof targetHandle));
    }
    return kCopyNotAllowed;
  }
  return kCopy;
}

// ---- The checked copy ----

CMConfigItem* CMConfigItem::copyAsChild(CMConfigItem& source, CMReturnCode* rc,
                                        const unsigned* targetVersion,
                                        const unsigned* sourceVersion, CMCollection* created,
                                        void* context, int mode, CMSubstitutionText* text,
                                        int uniqueName) {
  CMTraceScope trace(kTrace, "CMConfigItem::copyAsChild", kTraceLevelPublic);
  CMConfigurationPorts* configuration = getConfiguration();
  CMWorkUnitScope work(configuration);
  // Nothing has been locked or owned at this point, so the method can leave at once. Both outputs
  // still agree: a null result and a failing code.
  if (work.unit() == nullptr) {
    if (rc != nullptr) *rc = cmrc::wide(cmrc::kNoWorkUnit);
    return nullptr;
  }
  unsigned code = 0;
  CMConfigItem* result = nullptr;
  const int targetApplication = applicationOf(*this);
  const int sourceApplication = applicationOf(source);
  // Only two different non-zero applications clash: 1 and 2 are refused, while 0 and 2 go on to
  // the copy.
  if (targetApplication != 0 && sourceApplication != 0 && targetApplication != sourceApplication) {
    code = cmrc::wide(cmrc::kDifferentApplications);
    setInserts(text, getNameText(200), source.getNameText(200));
  } else {
    CMSessionItem* session = configuration->sessions().getActiveSession();
    // Declared outside the recovery scope so that the ownerships are still given back when an
    // exception has been turned into a code.
    Ownerships ownerships(session);
    code = runRecoveryScope(
        kUnit, "copyAsChild",
        [&]() -> unsigned {
          if (const unsigned refused = source.isSessionAffinityOKWithin(false, text); refused != 0) return refused;
          if (session != nullptr) {
            // The target gains a child, so it is owned exclusively. Its refusal is returned
            // unchanged, whereas refusals on the source side are recoded below, which lets the
            // caller tell the two apart.
            unsigned owned = ownerships.acquire(*this, kOwnExclusive, text);
            if (owned != 0) return owned;
            // A move takes a child away from the source's parent, so the parent is what must be
            // owned exclusively; a source without a parent needs nothing here. A copy merely reads
            // the source, and a shared ownership is enough.
            if (mode == kMoveMode) {
              if (source.parent_ != nullptr)
                owned = ownerships.acquire(*source.parent_, kOwnExclusive, text);
              if (owned == cmrc::wide(cmrc::kOwnedByAnother)) owned = cmrc::wide(cmrc::kOwnedAlready);
            } else {
              owned = ownerships.acquire(source, kOwnShared, text);
              if (owned == cmrc::wide(cmrc::kOwnedByAnother)) owned = cmrc::wide(cmrc::kOwnedAlready);
              // Copies have one more recoding than moves: refused access to the source gets its
              // own code, so it is not mistaken for refused access to the target.
              if (owned == cmrc::wide(cmrc::kAccessRefused)) owned = cmrc::wide(cmrc::kCannotOwnSource);
            }
            if (owned != 0) return owned;
          }
          // Both version tests are optional and skipped on null. They come after the ownerships,
          // so that a structure found current stays current for sessions that respect ownership
          // while the copy is made.
          if (targetVersion != nullptr &&
              isVersionNumberOK(VersionNumber(static_cast<long>(*targetVersion)),
                                VersionNumber::kStructure) == 0) {
            if (text != nullptr) *text = CMSubstitutionText(1, getNameText(200).c_str());
            return cmrc::wide(cmrc::kVersionMismatch);
          }
          // A stale source has a code of its own, different from the target's mismatch, and the
          // insert names the source.
          if (sourceVersion != nullptr &&
              source.isVersionNumberOK(VersionNumber(static_cast<long>(*sourceVersion)),
                                       VersionNumber::kStructure) == 0) {
            if (text != nullptr) *text = CMSubstitutionText(1, source.getNameText(200).c_str());
            return cmrc::wide(cmrc::kSourceStale);
          }
          CMReturnCode fast;
          int moved = 0;
          result = copyAsChildFast(source, &fast, created, context, mode, &moved, text, uniqueName);
          unsigned answer = fast;
          // When the item could not be re-parented directly, the move was done as a copy and the
          // source still exists; deleting it completes the move. A failing delete becomes the
          // answer, so the unit is not committed and the copy does not stay beside the source.
          if (answer == 0 && mode == kMoveMode && moved == 0) {
            answer = CMReturnCode(source.deleteItem({.text = text}).code());
          }
          return answer;
        },
        [](const CMException& caught) -> unsigned { return caught; });
  }
  // A commit that fails at this level has copied nothing.
  if (work.end(code == 0) == 0 && code == 0) code = cmrc::wide(cmrc::kNotStored);
  if (rc != nullptr) *rc = CMReturnCode(code);
  // The pointer can be non-null together with a failing code, because it is set as soon as the
  // item is created. Callers must test the code before using the item, as replicate does.
  return result;
}

// ---- The copy itself ----

CMConfigItem* CMConfigItem::copyAsChildFast(CMConfigItem& source, CMReturnCode* rc,
                                            CMCollection* created, void* context, int mode,
                                            int* moved, CMSubstitutionText* text, int uniqueName) {
  CMTraceScope trace(kTrace, "CMConfigItem::copyAsChildFast", kTraceLevelPublic);
  // Moving an item to the parent it already has changes nothing. moved must still be 1, otherwise
  // copyAsChild would delete the source as if a copy had been made. Nothing is added to created on
  // this way out.
  if (mode == kMoveMode && source.parent_ == this) {
    if (rc != nullptr) *rc = CMReturnCode();
    if (moved != nullptr) *moved = 1;
    return &source;
  }
  CMConfigurationPorts* configuration = getConfiguration();
  CMWorkUnitScope work(configuration);
  if (work.unit() == nullptr) {
    if (rc != nullptr) *rc = cmrc::wide(cmrc::kNoWorkUnit);
    return nullptr;
  }
  // Both names are read before anything changes, so messages and the audit record show the state
  // before the copy or move.
  const std::string targetName = getNameText(200);
  const std::string sourceName = source.getNameText(200);
  const CMObjectType sourceType = source.getType();
  const CMResourceType sourceResourceType = source.getResourceType();
  const _CopyAsChildType how = getCopyAsChildType(sourceType, sourceResourceType, mode, &source);
  CMConfigItem* result = nullptr;
  CMConfigItem* newItem = nullptr;
  unsigned code = 0;

  // What the copy would create, for the right to create it below this item.
  CMObjectType createdType = sourceType;
  CMResourceType createdResourceType = sourceResourceType;
  if (how == kCopyNotAllowed) {
    code = cmrc::wide(cmrc::kCopyRefused);
    setInserts(text, targetName, sourceName);
  } else {
    // The source has its own say about the target, and the later checks run only if it agrees; its
    // code and text are passed on as they are.
    code = CMReturnCode(source.okToCopyInto(*this, mode, text));
    // A source nested inside a prototype is refused for that (6769, under the locks
    // below) before its defined type is asked for.
    const bool nestedSource = source.parent_ != nullptr && !source.parent_->getType().isModelRoot();
    // A zero answer means that no defined type could be determined for this target. On success the
    // two created types have been filled in, and both the authorization check and the creation
    // below use them.
    if (code == 0 && how == kCopyBasedOnInstance && !nestedSource &&
        source.determineDefinedType(createdType, createdResourceType, *this) == 0) {
      code = cmrc::wide(cmrc::kCopyRefused);
      setInserts(text, targetName, sourceName);
    }
    if (code == 0 && how == kCopyMakePrototype) {
      createdType = CMObjectType(sourceType.getType() | CMObjectType::kModelBit);
    } else if (code == 0 && how == kCopyPrototypeReference) {
      createdType = getChildReferenceObjectType(sourceType, sourceResourceType);
      // A reference does not take over the source's resource type; it gets the first number of
      // this item's application.
      createdResourceType = CMResourceType(getApplicationId() * kApplicationShift);
    }
    // Authority to create is asked only for the kinds that create an item here. A connection
    // creates none in this method, and an application's own copy is left to
    // applicationSpecificCopy.
    const bool creates = how == kCopy || how == kCopyBasedOnInstance || how == kCopyMakePrototype ||
                         how == kCopyPrototypeReference;
    if (code == 0 && creates && configuration != nullptr) {
      code = CMReturnCode(configuration->sessions().isAuthorizedToCreate(sourceName.c_str(), createdType,
                                                              createdResourceType, this));
      if (code != 0) setInserts(text, targetName, sourceName);
    }
  }

  if (code == 0) {
    std::string sourceParentName;
    std::string sourceSystemName;
    // Read before the move, since a direct move gives the source another parent and afterwards the
    // old names could no longer be found from it. Mode 0 writes no audit record and does not need
    // them.
    if (mode != 0) {
      if (source.parent_ != nullptr) sourceParentName = source.parent_->getNameText(100);
      if (const CMConfigItem* system = source.findManagedSystemItem())
        sourceSystemName = system->getNameText(100);
    }
    if (moved != nullptr) *moved = 0;
    {
      // The three exclusive holds are taken in the order cross group, target, source, and released
      // in reverse at the end of this block, before the audit record is written. copyItem locks
      // target before source as well; keep that order when adding locks.
      CMCrossGroupHold crossGroup(configuration, kLockExclusive);
      CMItemHold targetHold(*this, kLockExclusive);
      CMItemHold sourceHold(source, kLockExclusive);
      // Keeps the tree free of cycles. Copying A into its own descendant B would make the new item
      // part of the very subtree still being copied, and a source that refers to the target would
      // end up containing itself.
      auto refusesTarget = [&]() -> unsigned {
        if (isDescendedFrom(&source)) return cmrc::wide(cmrc::kTargetInsideSource);
        if (&source == this || source.references(this) == 1)
          return cmrc::wide(cmrc::kSourceRefersToTarget);
        return 0;
      };
      auto create = [&](CMObjectType type, CMResourceType resourceType,
                        const CMConfigItem* basedOn) {
        const CMItemMade made = configuration->items().createNewItem(
            {.parent = this, .type = type, .resourceType = resourceType, .basedOn = basedOn, .checkAffinity = true});
        newItem = made.item;
        if (newItem != nullptr) {
          // Should the unit back out, the copy never was: it leaves the tree again.
          CMConfigItem* discarded = newItem;
          // The handler can run after this method has returned, when an enclosing unit backs out,
          // so it captures the pointers by value and nothing by reference.
          work.unit()->onBackOut([discarded, configuration] {
            // A copy deleted meanwhile has left the tree already.
            const CMFindOptions inMemory{.load = false, .verify = false};
            if (configuration->directory().find(discarded->getHandle(), inMemory) != discarded) return;
            // Use counts are given back while the children can still be walked; the item leaves
            // the name server next, and its deletion comes last because the other steps still use
            // it.
            releasePrototypes(*discarded);
            discarded->removeFromNameServer();
            discarded->deleteForReExpansion();
          });
        }
        return made.code;
      };
      auto parentIsNotRoot = [&] {
        return source.parent_ != nullptr && !source.parent_->getType().isModelRoot();
      };
      code = runRecoveryScope(
          kUnit, "copyAsChildFast",
          [&]() -> unsigned {
            // The cheap form of a move: the same item gets a new parent, no new item is made, and
            // the result is the source itself. Setting moved tells copyAsChild that nothing is
            // left to delete.
            if (mode == kMoveMode && how == kCopy && source.canBeMovedDirectlyTo(*this) == 1) {
              const unsigned refused = refusesTarget();
              if (refused != 0) return refused;
              const unsigned movedCode = CMReturnCode(source.moveDirectInto(*this, text));
              if (movedCode != 0) return movedCode;
              if (moved != nullptr) *moved = 1;
              result = &source;
              return 0;
            }
            switch (how) {
              case kCopy: {
                const unsigned refused = refusesTarget();
                if (refused != 0) return refused;
                const unsigned made = create(sourceType, sourceResourceType, nullptr);
                result = newItem;
                if (newItem == nullptr) return made;
                return CMReturnCode(newItem->copyItem(source, mode, text, uniqueName));
              }
              case kCopyBasedOnInstance: {
                // Only a prototype directly below a model root, or one without a parent, can be
                // the base of an instance. Tested before creation, so a refusal leaves nothing to
                // undo.
                if (parentIsNotRoot()) {
                  setInserts(text, sourceName, source.parent_->getNameText(100));
                  return cmrc::wide(cmrc::kNestedPrototype);
                }
                const unsigned made = create(createdType, createdResourceType, nullptr);
                result = newItem;
                if (newItem == nullptr) return made;
                unsigned answer = CMReturnCode(newItem->setBasedOn(&source));
                if (answer != 0) return answer;
                // Asked only after setBasedOn, because the prototype may already supply a name; an
                // item that still has none is given one.
                if (newItem->getNameText(100).empty()) newItem->nameNewObject();
                if (settingIsYes("ZEB_COPY_PROTO_SYMVARS")) {
                  CMAttribute parms(CMAttributeKey(cmattr::kSymParms, 0));
                  // The resolved value is taken, and an attribute without entries is not written.
                  // A failure of this change does not fail the copy.
                  if (source.getResolvedAttribute(parms, parms.getFullAttrKey()) &&
                      parms.getCount() > 0) {
                    (void)newItem->changeAttribute(parms);
                  }
                  CopyChildrenSymbolicParms(source, newItem);
                }
                // Writes the base, the name and the parameters together; without it they would
                // exist in memory only.
                if (newItem->updateDataBase(0) == 0) return cmrc::wide(cmrc::kNotStored);
                return 0;
              }
              case kCopyMakePrototype: {
                const unsigned made = create(createdType, sourceResourceType, nullptr);
                result = newItem;
                if (newItem == nullptr) return made;
                return CMReturnCode(newItem->copyItem(source, mode, text, uniqueName));
              }
              case kCopyPrototypeReference: {
                if (&source == this || source.references(this) == 1)
                  return cmrc::wide(cmrc::kSourceRefersToTarget);
                if (parentIsNotRoot()) {
                  setInserts(text, sourceName, source.parent_->getNameText(100));
                  return cmrc::wide(cmrc::kNestedPrototype);
                }
                const unsigned made = create(createdType, createdResourceType, &source);
                result = newItem;
                if (newItem == nullptr) return made;
                if (newItem->updateDataBase(0) == 0) return cmrc::wide(cmrc::kNotStored);
                return 0;
              }
              // No item comes out of this case: result stays null even on success, so here a null
              // result with a zero code is not an error.
              case kCopyConnection:
                return CMReturnCode(createConnection(&source, text));
              // The application's copy receives created and moved as well, and it reports through
              // them just as the cases above do.
              case kCopyApplicationSpecific: {
                CMReturnCode specific;
                result =
                    applicationSpecificCopy(source, &specific, created, context, mode, moved, text);
                return specific;
              }
              case kCopyNotAllowed:
                break;
            }
            return 0;
          },
          [](const CMException& caught) -> unsigned { return caught; });
      // Done while the locks are still held. After a direct move result is the source itself, so
      // its own handle is recorded and it processes itself.
      if (result != nullptr && how != kCopyConnection) {
        if (created != nullptr) created->push_back(new CMConfigHandle(result->getHandle()));
        source.copyPostProcessor(result, created, context);
      }
    }
    // The mode number is used directly as the log type, which is why mode 0 writes nothing. The
    // record is saved before the unit ends and so shares the fate of the copy.
    if (result != nullptr && mode != 0 && shouldBeAudited() == 1 && configuration->store().hasAuditLog()) {
      work.unit()->saveAuditLogRecord(
          CMCopiedObjectAuditLogRecord(static_cast<CMAuditLogRecord::_LogType>(mode), result,
                                       targetName, sourceParentName, sourceSystemName));
    }
  }
  // A commit that fails at this level has copied nothing.
  if (work.end(code == 0) == 0 && code == 0) code = cmrc::wide(cmrc::kNotStored);
  if (rc != nullptr) *rc = CMReturnCode(code);
  return result;
}

// ---- Filling a new item from its source ----

unsigned CMConfigItem::copyItem(CMConfigItem& source, int mode, CMSubstitutionText* text,
                                int uniqueName) {
  CMTraceScope trace(kTrace, "CMConfigItem::copyItem", kTraceLevelPublic);
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return cmrc::wide(cmrc::kNoConfiguration);
  const int type = objectType_.getType();
  // For resources the object type alone says too little, so their resource types must match as
  // well. Other items are compared by object type only.
  const bool typed = type == CMObjectType::kResource || type == CMObjectType::kResourceModel;
  if (type != source.getType().getType() ||
      (typed && getResourceType().getType() != source.getResourceType().getType())) {
    setInserts(text, getNameText(200), source.getNameText(200));
    return cmrc::wide(cmrc::kCopyRefused);
  }
  CMWorkUnitScope work(configuration);
  if (work.unit() == nullptr) return cmrc::kNoWorkUnit;
  bool contracted = false;
  unsigned code = 0;
  {
    CMItemHold hold(*this, kLockExclusive);
    CMItemHold sourceHold(source, kLockExclusive);
    code = runRecoveryScope(
        kUnit, "copyItem",
        [&]() -> unsigned {
          // A prototype the item already has is not set again. Otherwise a source based on a
          // reference passes on what that reference is based on, and a source without a prototype
          // clears the base.
          const CMConfigItem* prototype = source.getBasedOn(1);
          unsigned answer = 0;
          if (prototype == nullptr || prototype != basedOn_) {
            if (prototype != nullptr && prototype->getType().isModelRef())
              prototype = prototype->getBasedOn(1);
            answer = CMReturnCode(setBasedOn(prototype));
          }
          if (answer != 0) return answer;
          // Attributes follow the prototype, and the rename follows the attributes: earlier, the
          // source's name would simply overwrite the unique one.
          source.copyAttributeSet(*this);
          replaceSymParms(source.getSymParms());
          if (uniqueName == 1 && settingIsYes("ZEB_RENAME_REPLICATED_OBJECTS")) {
            ensureNameIsUnique();
            copySymbolicVariablesFromName(source);
          }
          // An inherited item without attributes of its own still equals its prototype, so it gets
          // no row of its own. Every other item is marked changed first and then stored.
          if (!(modelInherited_ && attributesAreNull() == 1)) {
            attributesChanged_ = 1;
            if (updateDataBase(0) == 0) return cmrc::wide(cmrc::kNotStored);
          }
          // The source must be fully expanded before the two loops below. A child missing from its
          // set would be taken for deleted, and would not be copied either.
          if (!source.childrenExpanded_ || source.childrenStale_)
            source.expandChildren(nullptr, nullptr);
          reExpandChildren(0, nullptr);
          if (children_ && source.childrenExpanded_) {
            // Re-expansion brings in all children of the prototype, including those the source no
            // longer has. If the prototype has A and B and the source has lost B, B is removed
            // here while A stays and is filled below.
            for (CMConfigItem* child : childItems()) {
              if (!child->isModelInherited() || source.findItemWithinChildren(child) != nullptr)
                continue;
              children_->remove(child);
              (void)child->deleteItem();
            }
          }
          for (CMConfigItem* sourceChild : source.childItems()) {
            // Inherited children exist already and are reused as the counterpart; creating them
            // again would give duplicates. Only children that the source added itself are created.
            CMConfigItem* counterpart = findItemWithinChildren(sourceChild);
            if (counterpart == nullptr) {
              const CMItemMade made = configuration->items().createNewItem(
                  {.parent = this,
                   .type = sourceChild->getType(),
                   .resourceType = sourceChild->getResourceType(),
                   .checkAffinity = true});
              counterpart = made.item;
              if (counterpart == nullptr) return made.code;
            }
            // The child is filled the same way, with the same mode and uniqueName, inside a nested
            // work unit. The first failure ends the loop and comes back as this level's code.
            answer = CMReturnCode(counterpart->copyItem(*sourceChild, mode, text, uniqueName));
            if (answer != 0) return answer;
            if (mode != 0 && configuration->store().hasAuditLog()) {
              const auto logType = static_cast<CMAuditLogRecord::_LogType>(mode);
              // Replication and move records also name the source child. The topmost item is not
              // recorded here but in copyAsChildFast.
              if (mode == kReplicateMode || mode == kMoveMode) {
                work.unit()->saveAuditLogRecord(
                    CMCopiedObjectAuditLogRecord(logType, counterpart, sourceChild));
              } else {
                work.unit()->saveAuditLogRecord(CMAuditLogRecord(logType, counterpart));
              }
            }
            if (mode == kReplicateMode && configuration->contraction().requestContraction(counterpart) != 0)
              contracted = true;
          }
          return 0;
        },
        [](const CMException& caught) -> unsigned { return caught; });
    // Called at each level of the recursion, so every source item is told its own counterpart,
    // while both are still locked.
    if (code == 0 && mode == kMoveMode) source.notifyMoved(this);
    if (contracted) {
      // If children remain, the set is kept and marked for another expansion. If none remain, the
      // set and both flags are cleared, which puts the item back to the state before its first
      // expansion.
      if (children_ && !children_->isEmpty()) {
        reExpandPending_ = 1;
      } else {
        children_.reset();
        childrenStale_ = 0;
        childrenExpanded_ = 0;
      }
    }
  }
  // A commit that fails at this level has copied nothing.
  if (work.end(code == 0) == 0 && code == 0) code = cmrc::wide(cmrc::kNotStored);
  return code;
}

// ---- Replication ----

unsigned CMConfigItem::replicate(CMCollection& created, int count, char* counterName,
                                 const unsigned* version) {
  CMTraceScope trace(kTrace, "CMConfigItem::replicate", kTraceLevelPublic);
  std::string baseName;
  if (objectType_.isModel() || objectType_.isModelRef()) {
    baseName = getNameText(200);
  } else {
    baseName = getResourceNameText(200);
    if (baseName.empty()) baseName = getNameText(200);
  }
  // A name that is empty or starts with a blank counts as no counter, and the replicas then take
  // the renaming path.
  const bool numbered = counterName != nullptr && counterName[0] != '\0' && counterName[0] != ' ';
  long long counter = 1;
  if (numbered) {
    const CMSymParm* parm = getSymParms().findSymbolName(counterName);
    // Numbering goes on after the item's own value: "7" makes the first replica 8. A missing
    // parameter, or one holding anything but digits, leaves the start at 1.
    if (parm != nullptr && allDigits(parm->getValue())) counter = counterValue(parm->getValue()) + 1;
  }
  // Replicas are created beside the item, so an item without a parent cannot be replicated.
  if (parent_ == nullptr) return cmrc::wide(cmrc::kNoParent);
  CMWorkUnitScope work(getConfiguration());
  // The name is fetched unresolved, with its symbolic references still in it, so that a rename
  // below can extend it without replacing the references by their present values.
  CMUnresolvedAttribute nameAttribute(getNameAttributeKey());
  std::string unresolvedName;
  if (getUnresolvedAttribute(nameAttribute, nameAttribute.getAttrKey()) &&
      nameAttribute.getCount() > 0) {
    nameAttribute.getValue(unresolvedName, 0);
  }
  const bool renameReplicas = settingIsYes("ZEB_RENAME_REPLICATED_OBJECTS");
  unsigned code = 0;
  // All replicas share one work unit: a failure in any round fails the whole call. A count of zero
  // or less creates nothing.
  for (int i = 0; i < count && code == 0; ++i) {
    CMReturnCode copied;
    // Goes through the checked copy, so ownership and the source version are tested again for each
    // replica.
    CMConfigItem* replica =
        parent_->copyAsChild(*this, {.rc = &copied, .sourceVersion = version, .mode = kReplicateMode});
    code = copied;
    if (replica == nullptr || code != 0) break;
    if (numbered) {
      // The replica's parameters are read unresolved, changed in a local set and written back
      // whole; writing only the counter would lose the others.
      CMUnresolvedAttribute parmsAttribute(CMAttributeKey(cmattr::kSymParms, 0));
      replica->getUnresolvedAttribute(parmsAttribute, parmsAttribute.getAttrKey());
      CMSymParmSet parms;
      parms = parmsAttribute;
      const std::string value = std::to_string(counter);
      if (CMSymParm* parm = parms.findSymbolName(counterName)) {
        parm->setValue(value.c_str());
        parm->setType(CMSymParm::kPlain);
      } else {
        parms.insert(new CMSymParm(counterName, value.c_str(), CMSymParm::kPlain, 0, nullptr));
      }
      ++counter;
      code = CMReturnCode(replica->changeAttribute(CMAttribute(parms), {.last = true}).code());
      if (code != 0) break;
    } else if (renameReplicas) {
      if (nameAttribute.containsSymbolicReferences()) {
        const std::string unique = generateUniqueName(baseName);
        // Only the part beyond the base name is kept: if the unique name for PAY is PAYA, the
        // suffix A is appended to the unresolved name. A unique name that is not longer gives an
        // empty suffix.
        const std::string suffix =
            unique.size() > baseName.size() ? unique.substr(baseName.size()) : std::string();
        replica->rename((unresolvedName + suffix).c_str());
      } else if (replica->getResourceNameText(200) == baseName) {
        // Reached only when the replica still has the original's name. With a base name of PAY and
        // a count of 12, the first one becomes PAY.01. A name refused by okToRename ends the call;
        // the next number is not tried.
        const std::string newName = replica->getResourceNameText(200) + counterSuffix(counter, count);
        ++counter;
        code = CMReturnCode(replica->okToRename(newName, nullptr));
        if (code != 0) break;
        replica->rename(newName.c_str());
        if (replica->updateDataBase(0) == 0) {
          code = cmrc::wide(cmrc::kNotStored);
          break;
        }
      }
    }
    // Handles from earlier rounds stay in the collection when a later round fails, so the caller
    // must go by the returned code.
    created.push_back(new CMConfigHandle(replica->getHandle()));
  }
  // A commit that fails at this level has copied nothing.
  if (work.end(code == 0) == 0 && code == 0) code = cmrc::wide(cmrc::kNotStored);
  return code;
}

// ---- A selection group of the children ----

CMConfigItem* CMConfigItem::buildSelectionGroupFromChildren() {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return nullptr;
  // The shared hold covers both the counting and the walk, so the buffer sized from the count
  // still fits when the callback fills it.
  CMItemHold hold(*this, kLockShared);
  CMConfigItemSet* children = getChildren(1, nullptr);
  if (children == nullptr || children->isEmpty()) return nullptr;
  // Room for one external handle per child, plus the final zero.
  const std::size_t size = children->entries() * CMConfigHandle::kExternCharSize + 1;
  std::vector<char> members(size, '\0');
  ChildHandleList list{members.data(), static_cast<int>(size)};
  children->forEach(childHandleListCallback, &list, CMObjectType(0), nullptr, 0, 0, kLockShared,
                    kLockWait);
  std::string text(members.data());
  // The callback ends each handle with a comma, so the last one is cut off.
  if (!text.empty() && text.back() == ',') text.pop_back();
  // Created without a parent. A null answer from this method can mean no configuration, no
  // children or a failed creation.
  CMConfigItem* group =
      configuration->items().createNewItem({.type = CMObjectType::kSelectionGroup, .checkAffinity = true}).item;
  if (group == nullptr) return nullptr;
  CMAttribute attribute(CMAttributeKey(cmattr::kSelectionMembers, 0));
  attribute.setValue(text);
  (void)group->changeAttribute(attribute);
  return group;
}
