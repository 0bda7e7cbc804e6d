/*
 * Does the deciding work in zeb_First and leaves its result in wa->tableState, where the later
 * calls pick it up. The action chooses the type left there: a collection of found objects for a
 * list, a StopTarget for a stop. zeb_Select and zeb_Delete each ask for their own type and skip
 * their work when it is not there, but still step rowCounter, which zeb_First starts at 1.
 * zeb_Last drops the state, so no row can be served after it.
 */
#include "frontend/prototype_use_table.h"

#include <cstddef>
#include <cstdio>
#include <memory>

#include "foundation/return_code.h"
#include "frontend/anchor.h"
#include "frontend/column_values.h"
#include "frontend/locator.h"
#include "host/trace.h"
#include "manager/client_port.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/found_object.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/object_type.h"

namespace {

// What stops using its prototype, found by zeb_First.
struct StopTarget : ZebRequestState {
  CMConfigHandle handle;  // the null handle: nothing named
  bool selection = false;  // a selection stopped in zeb_First already
};

}  // namespace

int zebmuse::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  const char* unit = kZebFrontEndTrace.name();
  const CMConfigHandle model = zeb_HandleOf(row_.MDL_HNDL);
  const CMConfigHandle object = zeb_HandleOf(row_.OBJ_HNDL);
  wa->rowCounter = 1;
  if (wa->action == kStopUsing) {
    wa->rowTotal = 1;
    if (const char* members = wa->namedParameters[kZebParameterGroup]) {
      // The selection's members stop here, through a temporary group deleted with it.
      const CMItemMade created = wa->configuration->ports().items().createNewItem(
          {.type = CMObjectType::kSelectionGroup, .checkAffinity = true});
      // Owns the group from here on, so each way out of this block deletes it, the failing ones
      // included.
      std::unique_ptr<CMConfigItem> group(created.item);
      if (group == nullptr) {
        wa->requestStatus = created.codeOr(CMReturnCode::kOutOfStorage);
        return kZebStatusRow;
      }
      CMAttribute attribute(CMAttributeKey(cmattr::kSelectionMembers, 0));
      attribute.setValue(members);
      (void)group->changeAttribute(attribute);
      wa->requestStatus = CMReturnCode(group->stopUsingPrototype());
      // The row carries the code; zeb_Delete has nothing left to do.
      auto done = std::make_unique<StopTarget>();
      // Keeps zeb_Delete from acting: the handle of this target is null, and without the flag a
      // successful stop would be overwritten with kItemNotFound.
      done->selection = true;
      wa->tableState = std::move(done);
      return wa->requestStatus.code() != 0 ? 4 : 0;
    }
    auto target = std::make_unique<StopTarget>();
    // Nothing is looked up yet. When both handles are null the target stays null, and zeb_Delete
    // answers kItemNotFound.
    target->handle = object.isNull() ? model : object;
    wa->tableState = std::move(target);
    return 0;
  }
  if (model.isNull()) {
    zebhost::tracePrintf(unit, "ZEBT099E NULL Model_Handle is Invalid)");
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return kZebStatusRow;
  }
  CMConfigItem* prototype = zeb_FindItem(*wa, model);
  if (prototype == nullptr) {
    zebhost::tracePrintf(unit, "ZEBT019E No items returned from find()");
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return kZebStatusRow;
  }
  auto users = std::make_unique<ZebOwnedCollection>();
  CMConfigHandle only = object;
  // A null second argument leaves the list unnarrowed; otherwise it points to a local copy of the
  // object handle.
  wa->requestStatus = CMReturnCode(prototype->showUsage(users->entries, object.isNull() ? nullptr : &only));
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  // Prototype references are not users.
  for (std::size_t i = users->entries.size(); i-- > 0;) {
    // Walking from the back keeps the indexes still to visit valid after an erase: with three
    // entries and a reference at 1, entry 2 moves down to 1, already checked, and the loop goes on
    // with 0.
    const auto* found = static_cast<const CMFoundObject*>(users->entries[i]);
    const int type = found->getObjectType().getType();
    if (type == CMObjectType::kModelGroupRef || type == CMObjectType::kModelResourceRef) {
      // Erasing drops only the pointer, so the object has to be freed first.
      delete users->entries[i];
      users->entries.erase(users->entries.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // A prototype without users is no error: the total is 0 and so is the return value.
  wa->rowTotal = static_cast<std::int32_t>(users->entries.size());
  wa->tableState = std::move(users);
  return 0;
}

int zebmuse::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  const auto* users = wa->stateAs<ZebOwnedCollection>();
  // The counter is one-based, so row 1 reads entry 0. A counter of 0 would wrap to a huge index
  // and fail the bound check below.
  const auto entry = static_cast<std::size_t>(wa->rowCounter - 1);
  if (users != nullptr && entry < users->entries.size()) {
    const auto* found = static_cast<const CMFoundObject*>(users->entries[entry]);
    zeb_PutHandle(row_.OBJ_HNDL, *found);
    zeb_PutText(row_.OBJ_NAME, found->getName());
    zeb_PutText(row_.SYS_NAME, found->getCfgSysName());
    row_.OBJ_TYPE = found->getObjectType().getType();
    row_.RES_TYPE = found->getResourceType().getType();
  }
  ++wa->rowCounter;
  return 0;
}

int zebmuse::zeb_Delete(ZebWorkArea* wa) {
  setIndexValues(wa);
  const auto* target = wa->stateAs<StopTarget>();
  // An earlier failure is kept: the stop runs only while the request status is still 0.
  if (target != nullptr && !target->selection && wa->requestStatus.code() == 0) {
    CMConfigItem* item = target->handle.isNull() ? nullptr : zeb_FindItem(*wa, target->handle);
    wa->requestStatus = item != nullptr ? CMReturnCode(item->stopUsingPrototype())
                                        : CMReturnCode(CMReturnCode::kItemNotFound);
  }
  ++wa->rowCounter;
  return 0;
}

void zebmuse::zeb_Last(ZebWorkArea* wa) {
  setIndexValues(wa);
  wa->tableState.reset();
}
