/*
 * Lists, defines, changes, deletes and starts scheduled updates through one table, and starts runs
 * by name through a second. In the first, zeb_First chooses a handler from the index values and
 * parameters received, and the handler sets the mode and row total. A ScheduleQuery in the work
 * area carries the update's handle, its saved definition and any listed handles to the later
 * calls, which look the update up again. Target lists are collected in the user session and
 * applied with their last part; zeb_ModeOperation then verifies the result and undoes it on
 * failure. It also performs the deletes and the runs on demand, which zeb_First only prepares.
 */
#include "frontend/schedule_tables.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "agents/scheduled_update.h"
#include "agents/update_launcher.h"
#include "foundation/return_code.h"
#include "foundation/text_utils.h"
#include "frontend/anchor.h"
#include "frontend/column_values.h"
#include "frontend/locator.h"
#include "frontend/request_wrapper.h"
#include "host/trace.h"
#include "manager/client_port.h"
#include "manager/user_session.h"
#include "objectmodel/attribute.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/store_port.h"

namespace {

// The positions are worked out by column name at compile time, so the wasReceived tests keep
// matching when columns are added or reordered.
constexpr int kHandle = zeb_IndexPosition(zebupdt::kColumns, "HANDLE");
constexpr int kTargetHandle = zeb_IndexPosition(zebupdt::kColumns, "TARGETHNDL");
constexpr int kNameIndex = zeb_IndexPosition(zebupdt::kColumns, "NAME");
constexpr int kOnDemandIndex = zeb_IndexPosition(zebupdt::kColumns, "ONDEMAND");
constexpr int kLastIndex = zeb_IndexPosition(zebupdt::kColumns, "LAST");
constexpr int kRunName = zeb_IndexPosition(zebuprun::kColumns, "NAME");

constexpr short kHandleList = CMScheduledUpdate::kHandleList;
constexpr short kUpdateName = CMScheduledUpdate::kName;
// The audit record of a scheduled update a client defined.
constexpr int kDefinedLogType = 14;
// What a change may touch and gives back when its verification fails: the name and the
// target lists.
constexpr short kDefinition[] = {CMScheduledUpdate::kHandleList, CMScheduledUpdate::kTargets,
                                 CMScheduledUpdate::kAncestors, CMScheduledUpdate::kSystems,
                                 CMScheduledUpdate::kName};

// The text goes through "%s", so a percent sign in it is not read as a format.
void trace(const char* text) { zebhost::tracePrintf(kZebFrontEndTrace.name(), "%s", text); }

// Accepts null, so a lookup can be passed straight in. It answers null both for no item and for an
// item of another kind; callers that report the two differently look the item up first.
CMScheduledUpdate* asUpdate(CMConfigItem* item) {
  CMScheduledUpdateItem* scheduled = item != nullptr ? item->asScheduledUpdate() : nullptr;
  return scheduled != nullptr ? dynamic_cast<CMScheduledUpdate*>(scheduled) : nullptr;
}

// What a query keeps: the update worked on, whether this is the last part of a target
// list, the definition a change may have to give back, and the listed handles.
struct ScheduleQuery : ZebRequestState {
  // A handle rather than a pointer: updateOf looks it up on each call, so an update deleted in the
  // meantime gives null.
  CMConfigHandle update;
  bool lastPart = true;
  // Set only for a change, with the last part of its list; null in a definition.
  std::unique_ptr<CMAttributeSet> before;
  // Filled only by ProcessTargetHandle. When it is not empty, zeb_Select takes each row's update
  // from here instead of from the handle above.
  ZebOwnedCollection listed;
};

// Creates the state on first use, replacing whatever tableState held. The reference is taken
// before the move and stays valid, since moving a unique_ptr does not move the object.
ScheduleQuery& queryOf(ZebWorkArea& wa) {
  if (ScheduleQuery* query = wa.stateAs<ScheduleQuery>()) return *query;
  auto made = std::make_unique<ScheduleQuery>();
  ScheduleQuery& query = *made;
  wa.tableState = std::move(made);
  return query;
}

// Unlike queryOf it creates nothing: no state, a null handle, a vanished item and an item of
// another kind all give null.
CMScheduledUpdate* updateOf(ZebWorkArea& wa) {
  ScheduleQuery* query = wa.stateAs<ScheduleQuery>();
  if (query == nullptr || query->update.isNull()) return nullptr;
  return asUpdate(zeb_FindItem(wa, query->update));
}

// 0 when the session may act on the update this way; the refusal's code otherwise.
unsigned mayAct(CMConfigItem& update, CMAuthorizationRequest::_TypeOfAccessRequired access) {
  return CMReturnCode(update.isAuthorizedToAccess(access, 0, nullptr, CMAuthorizationRequest::kGranularityItem, 1,
                                                  nullptr));
}

// Copies the attributes under a shared lock, as held points into the live set. An attribute the
// update does not have is left out, and restoreDefinition takes that absence to mean it must be
// removed.
std::unique_ptr<CMAttributeSet> definitionOf(const CMScheduledUpdate& update) {
  auto saved = std::make_unique<CMAttributeSet>();
  CMAttributeSetHold hold(update.getAttributeSet(), kLockShared);
  for (short number : kDefinition) {
    if (const CMAttribute* held = update.getAttributeSet().findAttrKey(CMAttributeKey(number, 0))) {
      saved->insert(new CMAttribute(*held));
    }
  }
  return saved;
}

// Puts the name and target lists back as they were and stores the update.
void restoreDefinition(CMScheduledUpdate& update, const CMAttributeSet& saved, CMClientPort& configuration) {
  {
    // The item is locked before its attribute set. The block ends before updateDataBase, so
    // neither of these locks is held while the update is stored.
    CMItemHold item(update, kLockExclusive);
    CMAttributeSetHold hold(update.getAttributeSet(), kLockExclusive);
    for (short number : kDefinition) {
      const CMAttributeKey key(number, 0);
      // Removal comes first and does not depend on a saved copy: if only the name was saved and
      // the change added a handle list, the old name returns and the list disappears.
      update.getAttributeSet().removeAndDestroy(key);
      if (const CMAttribute* held = saved.findAttrKey(key)) update.getAttributeSet().insert(new CMAttribute(*held));
    }
  }
  // Set by hand because the attributes went straight into the set and not through changeAttribute.
  update.setAttributesChanged(1);
  CMWorkUnitScope work(&configuration.ports());
  work.setSuccess(update.updateDataBase(0) != 0 ? 1 : 0);
}

}  // namespace

// ---- ZEBCVTQL ----

void zebupdt::setIndexValues(ZebWorkArea* wa) {
  // The value 2 set below is the "no" that zeb_Select also writes, with 1 for "yes".
  zebtables::setIndexValues(wa);
  // Rows that describe nothing say "no" in the yes-or-no columns.
  row_.lockTargets = row_.saveResults = row_.saveOnce = row_.saveDelete = 2;
}

int zebupdt::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  wa->rowCounter = 1;
  wa->rowTotal = 0;
  // Stays kNone when no index value chooses a handler, and also when ProcessHandle is given a null
  // handle.
  wa->mode = kNone;
  // The order of these tests decides between overlapping requests: a parameter group together with
  // HANDLE changes that update, so the group must be tested before HANDLE, or the request would
  // only list it.
  if (wa->wasReceived(kOnDemandIndex)) return ProcessOnDemand(wa);
  if (const char* part = wa->namedParameters[kZebParameterGroup]) return ProcessTargetList(wa, part);
  if (wa->wasReceived(kHandle)) return ProcessHandle(wa);
  if (wa->wasReceived(kTargetHandle)) return ProcessTargetHandle(wa);
  // The locator answers the one row of mode 0 with 6047.
  wa->rowTotal = 1;
  return 0;
}

int zebupdt::ProcessOnDemand(ZebWorkArea* wa) {
  wa->mode = kRunNow;
  wa->rowTotal = 1;
  ScheduleQuery& query = queryOf(*wa);
  // Without a name the query keeps a null handle, and zeb_ModeOperation then runs nothing. With
  // one, the update is only found here and started there.
  if (!wa->wasReceived(kNameIndex)) return 0;
  CMConfigItem* item =
      wa->configuration->findNamed(row_.NAME, CMObjectType(CMObjectType::kScheduledUpdate), CMResourceType(0));
  CMScheduledUpdate* update = asUpdate(item);
  if (update == nullptr) {
    trace("ZEBT019E No items returned from find()");
    setStatus(CMReturnCode::kItemNotFound, wa);
    return kZebStatusRow;
  }
  query.update = update->getHandle();
  return 0;
}

// Adds one part to the list held by the session and, with the last part, applies the whole list to
// a new update (null HANDLE) or to the one named. Verification is left to zeb_ModeOperation.
int zebupdt::ProcessTargetList(ZebWorkArea* wa, const char* part) {
  const CMConfigHandle handle = zeb_HandleOf(row_.HANDLE);
  wa->mode = handle.isNull() ? kDefine : kChange;
  wa->rowTotal = 1;
  ScheduleQuery& query = queryOf(*wa);
  // False only when LAST was received with 0, so a request without LAST counts as a complete list.
  query.lastPart = !(wa->wasReceived(kLastIndex) && row_.last == 0);
  // The parts of one list are collected by the session under the update's handle.
  CMUserSession* session = wa->session;
  std::string list;
  if (session != nullptr) {
    // The length saved includes the NUL, which c_str() drops again before the comma is added. With
    // "A1" held as 3 bytes, the part "B2" gives "A1,B2", saved as 6 bytes.
    const int held = session->getCharDataLength(handle);
    if (held > 0) {
      std::string text(static_cast<std::size_t>(held), '\0');
      int length = 0;
      session->getCharData(handle, text.data(), held, &length);
      list.assign(text.c_str());
      list += ",";
    }
    list += part;
    session->saveCharData(handle, list.c_str(), static_cast<int>(list.size()) + 1);
  } else {
    list = part;
  }
  CMScheduledUpdate* update = nullptr;
  if (wa->mode == kChange) {
    update = asUpdate(zeb_FindItem(*wa, handle));
    // Looked up again when the first result was null, to tell a handle that finds nothing from an
    // item of another kind; the latter is refused only with the last part.
    CMConfigItem* item = update != nullptr ? update : zeb_FindItem(*wa, handle);
    if (item == nullptr) {
      trace("ZEBT019E No items returned from find()");
      setStatus(CMReturnCode::kItemNotFound, wa);
      return kZebStatusRow;
    }
    // Earlier parts are only collected. Kind and access are checked, and the update is touched,
    // when the last part arrives.
    if (!query.lastPart) return 0;
    if (update == nullptr) {
      zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT099E Item Type not Sched Update(%X)",
                           static_cast<unsigned>(item->getType().getType()));
      setStatus(CMReturnCode::kItemNotFound, wa);
      return kZebStatusRow;
    }
    if (const unsigned refused = mayAct(*update, CMAuthorizationRequest::kAccessModify)) {
      wa->requestStatus = CMReturnCode(refused);
      takeStatus(wa);
      return kZebStatusRow;
    }
    // Taken after the access check and before changeAttribute, so it holds the definition that a
    // failed verification must bring back.
    query.before = definitionOf(*update);
  } else {
    if (!query.lastPart) return 0;
    update = asUpdate(wa->configuration->ports()
                          .items()
                          .createNewItem({.type = CMObjectType::kScheduledUpdate, .checkAffinity = true})
                          .item);
    if (update == nullptr) {
      setStatus(CMReturnCode::kNotStored, wa);
      return kZebStatusRow;
    }
    update->nameNewObject();
    // The new update is stored before its name and targets are set, so a definition that later
    // fails verification has to be deleted, not just dropped.
    CMWorkUnitScope work(&wa->configuration->ports());
    if (update->updateDataBase(0) == 0) {
      work.setSuccess(0);
      setStatus(CMReturnCode::kNotStored, wa);
      return kZebStatusRow;
    }
  }
  query.update = update->getHandle();
  CMAttribute name(CMAttributeKey(kUpdateName, 0));
  name.setValue(row_.NAME);
  (void)update->changeAttribute(name);
  // The name is changed first and the list second, the list's call being the one with .last set.
  // Only the list's result becomes the request status; the name's is discarded.
  CMAttribute targets(CMAttributeKey(kHandleList, 0));
  targets.setValue(list.c_str());
  wa->requestStatus = CMReturnCode(update->changeAttribute(targets, {.last = true}).code());
  // The collected text would otherwise be put in front of the next list sent under this handle,
  // which for definitions is the null handle.
  if (session != nullptr) session->clearCharData(handle);
  if (wa->mode == kDefine && update->shouldBeAudited() && wa->configuration->ports().store().hasAuditLog()) {
    wa->configuration->ports().store().writeAuditRecordDirect(kDefinedLogType, *update);
  }
  if (wa->requestStatus.code() != 0) {
    takeStatus(wa);
    return kZebStatusRow;
  }
  return 0;
}

int zebupdt::ProcessHandle(ZebWorkArea* wa) {
  const CMConfigHandle handle = zeb_HandleOf(row_.HANDLE);
  wa->rowTotal = 1;
  // Ends like a request without index values: one row, mode kNone and no status set here.
  if (handle.isNull()) {
    trace("ZEBT099E NULL Handle Invalid");
    return 0;
  }
  CMConfigItem* item = zeb_FindItem(*wa, handle);
  if (item == nullptr) {
    trace("ZEBT019E No items returned from find() for HANDLE");
    setStatus(CMReturnCode::kItemNotFound, wa);
    return kZebStatusRow;
  }
  CMScheduledUpdate* update = asUpdate(item);
  if (update == nullptr) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT099E HANDLE Item Type not Sched Update(%X)",
                         static_cast<unsigned>(item->getType().getType()));
    setStatus(CMReturnCode::kItemNotFound, wa);
    return kZebStatusRow;
  }
  queryOf(*wa).update = update->getHandle();
  wa->foundItem = update;
  // Only the mode is set; zeb_ModeOperation passes the delete on to zeb_Delete, which checks
  // access.
  if (wa->action == kZebActionDelete) {
    wa->mode = kDelete;
    return 0;
  }
  wa->mode = kList;
  wa->rowTotal = update->getNumberofTargetItems();
  return 0;
}

int zebupdt::ProcessTargetHandle(ZebWorkArea* wa) {
  CMConfigItem* item = zeb_FindItem(*wa, zeb_HandleOf(row_.TARGETHNDL));
  if (item == nullptr) {
    trace("ZEBT019E No items returned from find() FOR TARGET HANDLE");
    setStatus(CMReturnCode::kItemNotFound, wa);
    return kZebStatusRow;
  }
  ScheduleQuery& query = queryOf(*wa);
  item->getRelatedScheduleHandles(query.listed.entries);
  // Must stop here: zeb_Select takes an empty list to mean that the query is about a single
  // update.
  if (query.listed.entries.empty()) {
    setStatus(CMReturnCode::kItemNotFound, wa);
    return kZebStatusRow;
  }
  wa->mode = kList;
  wa->rowTotal = static_cast<std::int32_t>(query.listed.entries.size());
  return 0;
}

int zebupdt::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  ScheduleQuery* query = wa->stateAs<ScheduleQuery>();
  CMScheduledUpdate* update = nullptr;
  if (query != nullptr && !query->listed.entries.empty()) {
    // Row 1 is entry 0. A counter of 0 would wrap to a huge index, which the size check below
    // turns into a null handle.
    const auto index = static_cast<std::size_t>(wa->rowCounter - 1);
    const auto* handle =
        index < query->listed.entries.size() ? dynamic_cast<const CMConfigHandle*>(query->listed.entries[index]) : nullptr;
    if (handle != nullptr) {
      // Written before the lookup, so a row whose update has vanished still names its handle
      // beside the not-found status.
      zeb_PutHandle(row_.HANDLE, *handle);
      update = asUpdate(zeb_FindItem(*wa, *handle));
    }
  } else {
    update = updateOf(*wa);
  }
  if (update == nullptr) {
    trace("ZEBT019E No Schedules");
    setStatus(CMReturnCode::kItemNotFound, wa);
    return 0;
  }
  zeb_PutHandle(row_.HANDLE, update->getHandle());
  update->getScheduleName(row_.NAME, sizeof row_.NAME);
  CMTime start;
  update->getSchedStartTime(start);
  CMCopyText(row_.START_TIME, sizeof row_.START_TIME, ZEB_FormatDateTime(start));
  row_.schedStatus = update->getScheduleStatus();
  row_.enabled = update->isEnabled();
  update->getScheduleDesc(row_.DESCRIPTION, sizeof row_.DESCRIPTION);
  CMCopyText(row_.MARKER, sizeof row_.MARKER, kMarker);
  // A received ONDEMAND filter is left in its column. Otherwise "Y" is tested before "H", so an
  // update that is both shows "Y".
  if (!wa->wasReceived(kOnDemandIndex)) {
    CMCopyText(row_.ONDEMAND, sizeof row_.ONDEMAND,
               update->areYouOnDemand() ? "Y" : update->areYouHistoryOnly() ? "H" : "N");
  }
  row_.timeZone = update->getTimeZone();
  row_.updateType = update->getScheduleType();
  update->getSchedulerID(row_.SCHEDULER, sizeof row_.SCHEDULER);
  row_.lockTargets = update->isTargetLockAttributeSet() ? 1 : 2;
  row_.saveResults = update->isSaveReq() ? 1 : 2;
  update->getFileName(row_.FILE_NAME, sizeof row_.FILE_NAME);
  row_.saveLevel = update->getSaveLevel();
  row_.saveOnce = update->isSaveOnce() ? 1 : 2;
  row_.saveType = update->getSaveType();
  row_.saveDelete = update->isSaveDelete() ? 1 : 2;
  return 0;
}

int zebupdt::zeb_Delete(ZebWorkArea* wa) {
  setIndexValues(wa);
  CMScheduledUpdate* update = updateOf(*wa);
  if (update == nullptr) {
    setStatus(CMReturnCode::kItemNotFound, wa);
    return 0;
  }
  // Deleting asks for full access, where changing and running ask for modify access. A refusal
  // skips the unit of work and is reported through the same two lines as the outcome of a delete.
  unsigned code = mayAct(*update, CMAuthorizationRequest::kAccessFull);
  if (code == 0) {
    CMWorkUnitScope work(&wa->configuration->ports());
    const CMConfigItem::Result deleted = update->deleteItem({.audit = CMAuditLogRecord::kDeletedByScheduledUpdate});
    code = CMReturnCode(deleted.code());
    work.setSuccess(deleted.ok() ? 1 : 0);
  }
  wa->requestStatus = CMReturnCode(code);
  takeStatus(wa);
  return 0;
}

int zebupdt::zeb_ModeOperation(ZebWorkArea* wa, std::int32_t mode) {
  setIndexValues(wa);
  ScheduleQuery* query = wa->stateAs<ScheduleQuery>();
  // Handled before the lookup below because zeb_Delete finds the update itself and reports a
  // missing one, while the other modes return 0 without a status.
  if (mode == kDelete) return zeb_Delete(wa);
  CMScheduledUpdate* update = updateOf(*wa);
  if (mode == kRunNow) {
    if (update == nullptr) return 0;
    if (const unsigned refused = mayAct(*update, CMAuthorizationRequest::kAccessModify)) {
      wa->requestStatus = CMReturnCode(refused);
      takeStatus(wa);
      return 0;
    }
    // The run's own outcome is the update's status and results, not this row's.
    update->execute();
    return 0;
  }
  // Define or change: nothing to verify until the last part has come.
  if (query == nullptr || !query->lastPart || update == nullptr) return 0;
  const unsigned code = CMReturnCode(update->verifySchedUpdateOK());
  if (code == 0) {
    // The client of a definition sent a null handle, so this is where it learns the new one.
    if (mode == kDefine) zeb_PutHandle(row_.HANDLE, update->getHandle());
    return 0;
  }
  // Reported before the undo, whose own result goes only to its unit of work, so the client sees
  // why verification failed.
  wa->requestStatus = CMReturnCode(code);
  takeStatus(wa);
  if (mode == kChange && query->before) {
    // A change the user may not make leaves the update as it was.
    restoreDefinition(*update, *query->before, *wa->configuration);
  } else {
    // There is no access check as in zeb_Delete: the update being removed was created by this same
    // query.
    CMWorkUnitScope work(&wa->configuration->ports());
    work.setSuccess(update->deleteItem().ok() ? 1 : 0);
  }
  return 0;
}

void zebupdt::zeb_Last(ZebWorkArea* wa) {
  if (ScheduleQuery* query = wa->stateAs<ScheduleQuery>()) {
    // The entries are freed here and the list is cleared at once, so no deleted pointer stays in
    // the query, which itself remains in the work area.
    for (CMCollectable* entry : query->listed.entries) delete entry;
    query->listed.entries.clear();
  }
}

// ---- ZEBCVTTL ----

int zebuprun::zeb_First(ZebWorkArea* wa) {
  // The run is started right here, with no query state and no later mode step. Without a NAME
  // nothing is started.
  wa->rowCounter = 1;
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  if (wa->wasReceived(kRunName)) {
    // A run by name starts only the updates this session may change, as a run by handle.
    wa->requestStatus = CMReturnCode(wa->configuration->runOnDemandUpdates(
        row_.NAME, [](CMConfigItem& update) { return mayAct(update, CMAuthorizationRequest::kAccessModify); }));
  }
  takeStatus(wa);
  // Answers 0 even when the run was refused or failed; the code travels in the request status.
  return 0;
}

// Sets only the index columns; there is nothing to release, as zeb_First keeps no state.
void zebuprun::zeb_Last(ZebWorkArea* wa) { setIndexValues(wa); }
