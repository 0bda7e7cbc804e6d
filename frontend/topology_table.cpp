/*
 * Serves the rows of ZEBCVTAL: it lists and describes configuration items, and deletes or creates
 * them. zeb_First has to run before the others: it settles wa->mode and, for a walk over handles,
 * stores the list in wa->tableState. zeb_Select then describes wa->foundItem or the next handle of
 * the list, while zeb_Delete, zeb_SelectNew and zeb_SelectName work on the item or selection the
 * request names. Values go into row_ and the outcome into wa->requestStatus, where 0 lets a method
 * go on. zeb_Last drops the stored list.
 */
#include "frontend/topology_table.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agents/selection_group.h"
#include "foundation/return_code.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "foundation/time.h"
#include "frontend/anchor.h"
#include "frontend/column_values.h"
#include "frontend/locator.h"
#include "host/trace.h"
#include "manager/client_port.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/def_error.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/session_item.h"

namespace {

// Looked up by column name at compile time, so reordering ZEB_TOPOLOGY_COLUMNS needs no change
// here. wasReceived takes these positions to tell an omitted index value from one sent as zero or
// empty.
constexpr int kFrom = zeb_IndexPosition(zebtplgy::kColumns, "FROM_HNDL");
constexpr int kTo = zeb_IndexPosition(zebtplgy::kColumns, "TO_HNDL");
constexpr int kResType = zeb_IndexPosition(zebtplgy::kColumns, "RES_TYPE");

// Values of PRB_ACT as clients send them, compared with wa->action, so the numbers must not
// change.
enum Action { kDeleteOne = 1, kDeleteActual = 5, kDeleteBoth = 6, kFindResource = 7 };

// A selection delete that made a background scheduled update instead.
constexpr unsigned kScheduledInBackground = 6625;
constexpr int kCreatedAuditType = 11;
constexpr int kDeleteReason = 9;
// One less than the ZebText<17> of the handle columns.
constexpr std::size_t kHandleDigits = 16;

// Leaves a trace line besides setting the status. The return value that ends the call is left to
// the caller.
void notFound(ZebWorkArea* wa) {
  zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT019E No items returned from find()");
  wa->requestStatus = CMReturnCode::kItemNotFound;
}

// The items a list mode walks, kept by handle: an item deleted meanwhile is not found. A
// null handle stands for a row that says the walk found nothing.
struct ItemList : ZebRequestState {
  // A null entry makes zeb_ListItem return null, which describeFound turns into kItemNotFound.
  std::vector<CMConfigHandle> handles;
};

// The handle list of FROM_HNDLS and the position of its next handle.
struct HandleList : ZebRequestState {
  std::string text;
  std::size_t next = 0;
  // Counts by position, so a separator after the last handle makes no difference. Two handles take
  // 16 + 1 + 16 = 33 characters; next goes 0, 17, 34, and 34 >= 33 ends the walk. With a trailing
  // separator the size is 34 and the walk ends at the same point.
  bool done() const { return next >= text.size(); }
};

}  // namespace

// The tests run from the most specific request to the least, and the first that holds decides, so
// moving one changes what a request with several values means. Returning kZebStatusRow goes with a
// status already set in wa->requestStatus; 0 means the mode is settled.
int zebtplgy::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  wa->rowCounter = 1;
  wa->rowTotal = 1;
  const char* action = wa->namedParameters[kZebParameterText];
  const CMConfigHandle from = zeb_HandleOf(row_.FROM_HNDL);
  const CMConfigHandle to = zeb_HandleOf(row_.TO_HNDL);
  // This mode is already set on entry. The group parameter then carries the handle list, so the
  // test must come before the one below, which would take the same parameter for a selection to
  // delete.
  if (wa->mode == kModeHandles) {
    auto list = std::make_unique<HandleList>();
    list->text = wa->namedParameters[kZebParameterGroup];
    wa->tableState = std::move(list);
    return 0;
  }
  // The presence of a group outranks PRB_ACT 1 and 7: with a group, only 5 and 6 choose another
  // mode, and any other number deletes the selection's definitions.
  if (wa->namedParameters[kZebParameterGroup] != nullptr) {
    wa->mode = wa->action == kDeleteActual ? kModeDeleteActual
               : wa->action == kDeleteBoth ? kModeDeleteBoth
                                           : kModeDeleteSelection;
    return 0;
  }
  if (wa->action == kDeleteOne) {
    wa->mode = kModeDeleteOne;
    return 0;
  }
  if (wa->action == kFindResource) {
    wa->mode = kModeList;
    // Only the host part of host:port names the host.
    std::string host = row_.ALT_HOST;
    // "alpha:1500" becomes "alpha". Without a colon find returns npos and substr keeps the whole
    // text.
    host = host.substr(0, host.find(':'));
    auto systems = wa->configuration->findManagedSystems(row_.MGSYS_NAME, host.c_str(), row_.CONN_TYPE, kLockShared,
                                                         kLockWait);
    const std::size_t count = systems ? systems->size() : 0;
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "Found %d Queue Managers in '%s' ('%s')", static_cast<int>(count),
                         row_.MGSYS_NAME, host.c_str());
    if (count == 0) {
      // No system: the request ends without a row.
      wa->rowCounter = 0;
      return 0;
    }
    // Three cases follow. RES_TYPE not received: findResource gets no wanted type. Received and
    // not 0: it gets that one type. Received as 0: no search is made and the system itself is the
    // hit.
    const bool typed = wa->wasReceived(kResType);
    const CMResourceType wanted(row_.RES_TYPE);
    auto hits = std::make_unique<ItemList>();
    bool missedAfterLastHit = false;
    for (CMConfigItem* system : *systems) {
      CMConfigItem* found = system;
      if (!typed || row_.RES_TYPE != 0) {
        found = system->findResource(row_.TO_NAME, CMObjectType(CMObjectType::kResource), typed ? &wanted : nullptr,
                                     typed ? 1 : 0, kLockShared, kLockWait);
      }
      // Holds the result of the latest system only. Hit, miss, miss gives one handle plus the null
      // one, so two rows; miss, hit gives one row; misses throughout give the single null row.
      missedAfterLastHit = found == nullptr;
      if (found != nullptr) hits->handles.push_back(found->getHandle());
    }
    // A walk that ends on systems without the resource says so in a last row.
    if (missedAfterLastHit) hits->handles.emplace_back();
    wa->rowTotal = static_cast<std::int32_t>(hits->handles.size());
    wa->tableState = std::move(hits);
    return 0;
  }
  // Only the first 10 characters count, so trailing blanks or other text after the word are
  // accepted.
  if (action != nullptr && std::strncmp(action, "DEFINE_NEW", 10) == 0) {
    wa->mode = kModeCreate;
    return 0;
  }
  // A FROM_HNDL that is missing or null is no error; the request falls through to the TO_HNDL
  // test.
  if (wa->wasReceived(kFrom) && !from.isNull()) {
    CMConfigItem* parent = zeb_FindItem(*wa, from);
    if (parent == nullptr) {
      notFound(wa);
      return kZebStatusRow;
    }
    auto children = std::make_unique<ItemList>();
    {
      // The inner braces limit the hold to the copying of the handles. The rows made later look
      // each child up again by its handle.
      CMItemHold hold(*parent, kLockShared);
      if (CMConfigItemSet* set = parent->getChildren(1, nullptr)) {
        for (CMConfigItem* child : *set) children->handles.push_back(child->getHandle());
      }
    }
    // An item without children is answered with a status row, not with an empty result.
    if (children->handles.empty()) {
      wa->requestStatus = CMReturnCode::kItemNotFound;
      return kZebStatusRow;
    }
    wa->rowTotal = static_cast<std::int32_t>(children->handles.size());
    wa->tableState = std::move(children);
    return 0;
  }
  if (wa->wasReceived(kTo) && !to.isNull()) {
    wa->mode = kModeDescribe;
    return 0;
  }
  // A GRAPH_ID other than 0 gives type 0, which stands for the prototype roots; otherwise the
  // system groups are listed.
  const std::int32_t type = row_.GRAPH_ID != 0 ? 0 : CMObjectType::kManagedSystemGroup;
  if (type == 0) {
    wa->mode = kModeRoots;
    wa->secondCounter = 0;
    return 0;
  }
  wa->mode = kModeGroups;
  // Counted by asking for index 0, 1, 2 and so on until null comes back: if index 3 is the first
  // null, groups is 3 and so is rowTotal.
  std::int32_t groups = 0;
  while (wa->configuration->ports().directory().getObject(CMObjectType(type), groups) != nullptr) ++groups;
  if (groups == 0) {
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return kZebStatusRow;
  }
  wa->rowTotal = groups;
  return 0;
}

// Returns the first code that is not 0. Read access is asked only once affinity has passed, so an
// affinity failure hides the access result.
unsigned zebtplgy::visibleTo(const CMConfigItem& item) {
  const unsigned affinity = CMReturnCode(item.isSessionAffinityOK(nullptr, nullptr));
  if (affinity != 0) return affinity;
  return CMReturnCode(const_cast<CMConfigItem&>(item).isAuthorizedToAccess(
      CMAuthorizationRequest::kAccessRead, 0, nullptr, CMAuthorizationRequest::_Granularity(0), 1, nullptr));
}

// Leaves TO_HNDL and TO_NAME to the caller. A null compareName keeps RES_NAME as the item gave it.
void zebtplgy::putItemColumns(const CMConfigItem& item, const char* compareName) {
  auto& it = const_cast<CMConfigItem&>(item);
  row_.TO_TYPE = item.getType().getType();
  row_.NUM_CHILD = it.getNumberChildren();
  row_.IS_LEAF = item.isLeaf();
  row_.EXPANDABLE = item.isExpandable();
  row_.RES_TYPE = item.getResourceType().getType();
  row_.OK_TO_EDIT = item.okToEdit(nullptr);
  row_.OK_TO_UPDT = item.okToUpdate();
  row_.USES_PROTO = item.isUsingPrototype();
  row_.USE_COUNT = item.useCount();
  row_.VERSION = static_cast<std::int32_t>(item.getVersionNumber());
  row_.RESERVED = 0;
  item.getLastModifyingUser(row_.LAST_USER, sizeof row_.LAST_USER);
  const CMTime changed = item.getTimeLastModified();
  // Emptied first, because getVTTime is skipped for an item whose time is 0.
  row_.LAST_TIME[0] = '\0';
  if (changed.seconds() != 0) changed.getVTTime(row_.LAST_TIME, sizeof row_.LAST_TIME);
  item.getResourceName(row_.RES_NAME, sizeof row_.RES_NAME);
  if (compareName != nullptr && std::strcmp(row_.RES_NAME, compareName) == 0) row_.RES_NAME[0] = '\0';
  row_.ACCESS = item.getAccessTo();
  row_.APP_RESTYPE = item.getAppResType();
}

void zebtplgy::describe(ZebWorkArea* wa, CMConfigItem* item) {
  if (item == nullptr) {
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return;
  }
  wa->requestStatus = CMReturnCode(item->isSessionAffinityOK(nullptr, nullptr));
  if (wa->requestStatus.code() != 0) return;
  zeb_PutHandle(row_.TO_HNDL, item->getHandle());
  putItemColumns(*item, row_.TO_NAME);
  item->getName(row_.TO_NAME, sizeof row_.TO_NAME);
}

void zebtplgy::describeFound(ZebWorkArea* wa, CMConfigItem* resource) {
  if (resource == nullptr) {
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return;
  }
  wa->requestStatus = CMReturnCode(resource->isSessionAffinityOK(nullptr, nullptr));
  if (wa->requestStatus.code() != 0) return;
  // putItemColumns overwrites RES_TYPE with the item's own type. RES_TYPE is an index column, so
  // the requested value is put back and the real type goes to FOUND_TYPE. In the same way TO_NAME
  // stays as requested and the resource's name goes to FOUND_NAME.
  const std::int32_t sought = row_.RES_TYPE;
  zeb_PutHandle(row_.TO_HNDL, resource->getHandle());
  putItemColumns(*resource, nullptr);
  row_.RES_TYPE = sought;
  const CMConfigItem* parent = resource->getParent();
  // Replaces the resource name that putItemColumns stored: here the column holds the parent's
  // name, or nothing for a resource without a parent.
  row_.RES_NAME[0] = '\0';
  if (parent != nullptr) parent->getName(row_.RES_NAME, sizeof row_.RES_NAME);
  resource->getName(row_.FOUND_NAME, sizeof row_.FOUND_NAME);
  row_.FOUND_TYPE = resource->getResourceType().getType();
}

int zebtplgy::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return 0;
  // The list must not be done when this runs: substr throws std::out_of_range once next lies past
  // the end of the text, as 34 does for two handles.
  if (auto* list = wa->stateAs<HandleList>()) {
    // The next 16 characters, then the separator.
    const std::string handle = list->text.substr(list->next, kHandleDigits);
    // Moved on before the lookup, so a handle that names no item is used up as well and cannot
    // come round again.
    list->next += kHandleDigits + 1;
    CMConfigItem* item = zeb_FindItem(*wa, zeb_HandleOf(handle.c_str()));
    if (item == nullptr) {
      // Puts the handle back in the row, so the client can tell which entry of its list was not
      // found.
      zeb_PutText(row_.TO_HNDL, handle.c_str());
      notFound(wa);
      return 0;
    }
    describe(wa, item);
    return 0;
  }
  if (wa->mode == kModeList && wa->action == kFindResource) {
    describeFound(wa, wa->foundItem);
    return 0;
  }
  describe(wa, wa->foundItem);
  return 0;
}

int zebtplgy::zeb_SelectName(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return 0;
  CMConfigItem* item = zeb_FindItem(*wa, zeb_HandleOf(row_.TO_HNDL));
  if (item == nullptr) {
    notFound(wa);
    return 0;
  }
  // One item is shown only to a session that may see it.
  wa->requestStatus = CMReturnCode(visibleTo(*item));
  if (wa->requestStatus.code() != 0) return 0;
  // The name must be in TO_NAME before putItemColumns runs, since that empties RES_NAME when the
  // two are equal.
  item->getName(row_.TO_NAME, sizeof row_.TO_NAME);
  putItemColumns(*item, row_.TO_NAME);
  return 0;
}

// Deletes either the one item of TO_HNDL or the selection named by the group parameter. Both ways
// leave the code in requestStatus and the message inserts in SUB_TEXT.
int zebtplgy::zeb_Delete(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return 0;
  CMSubstitutionText text;
  if (wa->mode == kModeDeleteOne) {
    CMConfigItem* item = zeb_FindItem(*wa, zeb_HandleOf(row_.TO_HNDL));
    if (item == nullptr) {
      wa->requestStatus = CMReturnCode::kItemNotFound;
      return 0;
    }
    // Checked here as the selection's delete checks them, whatever the item's class does.
    unsigned code = CMReturnCode(item->isSessionAffinityOK(nullptr, &text));
    if (code == 0) {
      code = CMReturnCode(item->isAuthorizedToAccess(CMAuthorizationRequest::kAccessFull, 1, nullptr,
                                                     CMAuthorizationRequest::_Granularity(0), 1, &text));
    }
    // Reached with code 0 only when affinity and full access have both passed; otherwise the first
    // failing code and its text go to the client and nothing is deleted.
    if (code == 0) code = CMReturnCode(item->deleteItem({.audit = kDeleteReason, .text = &text}).code());
    wa->requestStatus = CMReturnCode(code);
    zeb_PutText(row_.SUB_TEXT, static_cast<const char*>(text));
    return 0;
  }
  CMTemporarySelectionGroup group(wa->configuration->ports(), wa->namedParameters[kZebParameterGroup],
                                  wa->namedParameters[kZebParameterVersion]);
  if (!group) {
    wa->requestStatus = group.code();
    return 0;
  }
  // Has to be set before the delete calls below, which are made on this same group.
  if (row_.BACKGRND == 1) group->setBackgroundMode(1);
  CMDefErrorSet errors;
  unsigned code = 0;
  if (wa->mode == kModeDeleteSelection) {
    code = group->deleteItem({.audit = kDeleteReason, .text = &text}).code();
  } else {
    code = wa->mode == kModeDeleteActual ? group->deleteActual(&errors, nullptr)
                                         : group->deleteDefinedAndActual(&errors, nullptr);
    // There is one SUB_TEXT per row, so only the first collected error's inserts reach the client.
    if (errors.entries() > 0) text = *errors.at(0)->getSubText();
  }
  wa->requestStatus = CMReturnCode(code);
  zeb_PutText(row_.SUB_TEXT, static_cast<const char*>(text));
  // A successful background request reports 6625 rather than 0, with the scheduled action's name
  // in SUB_TEXT. If code is not 0, that code and its own text stay.
  if (row_.BACKGRND == 1 && code == 0) {
    wa->requestStatus = CMReturnCode(kScheduledInBackground);
    zeb_PutText(row_.SUB_TEXT, group->getScheduledActionName().c_str());
  }
  return 0;
}

// Makes the item in one work unit, then renames it in a second one if a name was given. A null
// FROM_HNDL means a top-level item; one that names no item is refused.
int zebtplgy::zeb_SelectNew(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return 0;
  CMClientPort& configuration = *wa->configuration;
  const CMConfigHandle from = zeb_HandleOf(row_.FROM_HNDL);
  CMConfigItem* parent = nullptr;
  if (!from.isNull()) {
    parent = zeb_FindItem(*wa, from);
    if (parent == nullptr) {
      wa->requestStatus = CMReturnCode::kItemNotFound;
      return 0;
    }
  }
  const char* newName = wa->namedParameters[kZebParameterNewName];
  const bool named = newName != nullptr && newName[0] != '\0';
  const CMObjectType type(row_.TO_TYPE);
  const CMResourceType resourceType(row_.RES_TYPE);
  CMSubstitutionText text;
  // Captures text by reference, so SUB_TEXT gets the inserts as they stand when refuse is called.
  // It returns 0 to let callers return it directly.
  auto refuse = [&](unsigned code) {
    wa->requestStatus = CMReturnCode(code);
    zeb_PutText(row_.SUB_TEXT, static_cast<const char*>(text));
    return 0;
  };
  CMConfigItem* item = nullptr;
  {
    // The parent is owned (with the access that takes) while the child is made.
    CMSessionItem* session = configuration.ports().sessions().getActiveSession();
    // Stays false without a parent or without an active session, so releaseParent gives back only
    // what was really taken. It also clears the flag, which makes a second call harmless.
    bool owned = false;
    if (parent != nullptr) {
      unsigned code = CMReturnCode(parent->isSessionAffinityOK(nullptr, &text));
      if (code == 0 && session != nullptr) {
        code = CMReturnCode(session->acquireOwnership(parent, CMConfigItem::kOwnExclusive, nullptr,
                                                      CMAuthorizationRequest::kAccessContext, &text));
        owned = code == 0;
      }
      if (code != 0) return refuse(code);
    }
    auto releaseParent = [&] {
      if (owned) session->releaseOwnership(parent, CMConfigItem::kOwnExclusive);
      owned = false;
    };
    // With a name given, the right to create is checked before anything is made, so a refusal has
    // only the parent's ownership to undo.
    if (named) {
      const unsigned allowed = CMReturnCode(CMAuthorizationRequest::isAuthorizedToCreate(newName, type, resourceType, parent));
      if (allowed != 0) {
        releaseParent();
        return refuse(allowed);
      }
    }
    CMWorkUnitScope work(&configuration.ports());
    const CMItemMade made = configuration.ports().items().createNewItem(
        {.parent = parent, .type = type, .resourceType = resourceType, .checkAffinity = true});
    item = made.item;
    if (made.code.bad()) wa->requestStatus = made.code;
    releaseParent();
    if (item == nullptr) {
      work.setSuccess(0);
      // A missing item without an error code would otherwise look like success.
      if (wa->requestStatus.code() == 0) wa->requestStatus = CMReturnCode::kNotStored;
      return 0;
    }
    if (work.unit() != nullptr) {
      // Should the unit back out, the item never was: it leaves the tree again.
      work.unit()->onBackOut([discarded = item, &configuration] {
        const CMFindOptions inMemory{.load = false, .verify = false};
        // Looks in memory only, without loading. If the handle no longer leads to this very
        // object, there is nothing to take out and the callback stops.
        if (configuration.ports().directory().find(discarded->getHandle(), inMemory) != discarded) return;
        discarded->removeFromNameServer();
        // A top-level item also leaves its type's item set.
        if (discarded->getParent() == nullptr) configuration.ports().items().removeFromConfig(discarded);
        discarded->deleteForReExpansion();
      });
    }
    // Without a new name the right is judged by the name the item was given.
    if (!named) {
      const std::string given = item->getNameText(49);
      const unsigned allowed =
          CMReturnCode(CMAuthorizationRequest::isAuthorizedToCreate(given.c_str(), type, resourceType, parent));
      if (allowed != 0) {
        // The item exists by now, so the unit is marked failed before refusing. The given name
        // becomes the message insert, since the client did not choose it.
        work.setSuccess(0);
        text = CMSubstitutionText(1, given.c_str());
        return refuse(allowed);
      }
    }
    // updateDataBase, work.end and rename report failure as 0, the reverse of the return codes
    // used elsewhere here.
    if (item->updateDataBase(0) == 0) {
      work.setSuccess(0);
      return refuse(cmrc::wide(cmrc::kNotStored));
    }
    if (work.end(1) == 0) return refuse(cmrc::wide(cmrc::kNotStored));
  }
  // Set before the rename, so the row carries the new item's handle even if the rename fails with
  // kNotStored.
  zeb_PutHandle(row_.TO_HNDL, item->getHandle());
  if (named) {
    CMWorkUnitScope work(&configuration.ports());
    if (item->rename(newName) == 0 || item->updateDataBase(0) == 0) {
      work.setSuccess(0);
      wa->requestStatus = CMReturnCode::kNotStored;
    }
  }
  if (wa->requestStatus.code() != 0) return 0;
  // Comes after the rename, so the item handed to the audit log already bears its final name.
  if (item->shouldBeAudited() == 1 && configuration.ports().store().hasAuditLog()) {
    configuration.ports().store().writeAuditRecordDirect(kCreatedAuditType, *item);
  }
  item->getName(row_.TO_NAME, sizeof row_.TO_NAME);
  putItemColumns(*item, row_.TO_NAME);
  row_.CONN_TYPE = 1;
  return 0;
}

// Null has several causes: no ItemList in the work area, an index outside 0 to size - 1, a null
// entry, or an item that can no longer be found.
CMConfigItem* zebtplgy::zeb_ListItem(ZebWorkArea* wa, std::int32_t index) {
  const auto* list = wa->stateAs<ItemList>();
  if (list == nullptr || index < 0 || static_cast<std::size_t>(index) >= list->handles.size()) return nullptr;
  const CMConfigHandle& handle = list->handles[static_cast<std::size_t>(index)];
  return handle.isNull() ? nullptr : zeb_FindItem(*wa, handle);
}

// Any request without a HandleList counts as done at once.
bool zebtplgy::zeb_ListDone(ZebWorkArea* wa) {
  const auto* list = wa->stateAs<HandleList>();
  return list == nullptr || list->done();
}

// The status is not tested, so the list is released after a failed request too.
void zebtplgy::zeb_Last(ZebWorkArea* wa) {
  setIndexValues(wa);
  wa->tableState.reset();
}
