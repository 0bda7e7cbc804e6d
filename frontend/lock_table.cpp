/*
 * Carries out one ownership or session operation per request, chosen by ACTION, and lists an
 * item's owners over several rows. zeb_First sets the row total and starts the counter at 1,
 * zeb_Select does the work for one row and raises the counter, and zeb_Last drops the owner list.
 * The table object does not outlive a locator call, so each of these methods refills row_ through
 * setIndexValues, and whatever must last between rows is kept in the work area.
 */
#include "frontend/lock_table.h"

#include <cstddef>
#include <memory>

#include "foundation/return_code.h"
#include "frontend/column_values.h"
#include "frontend/session_bindings.h"
#include "manager/client_port.h"
#include "manager/user_session.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"

namespace {

constexpr int kHandle = zeb_IndexPosition(zeblock::kColumns, "HANDLE");

}  // namespace

// A HANDLE that was not received and a null one count alike: own and release then act on the whole
// configuration type in TYPE.
bool zeblock::namesItem(const ZebWorkArea& wa) const {
  return wa.wasReceived(kHandle) && !zeb_HandleOf(row_.HANDLE).isNull();
}

int zeblock::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  if (row_.ACTION == kListOwners) {
    const CMConfigItem* item = zeb_FindItem(*wa, zeb_HandleOf(row_.HANDLE));
    if (item == nullptr) {
      // No row at all: the counter stays 0, so the next call ends the request.
      wa->requestStatus = CMReturnCode::kItemNotFound;
      wa->rowTotal = 0;
      return 0;
    }
    // The sessions that own the item, from the first call to the last.
    auto state = std::make_unique<ZebOwnedCollection>();
    // The owners are collected once, so the total stays fixed while rows are handed out. With
    // three owners the counter runs 1, 2, 3 and the loop ends at 4.
    item->getOwningUsers(state->entries);
    wa->rowTotal = static_cast<std::int32_t>(state->entries.size());
    wa->tableState = std::move(state);
  } else {
    wa->rowTotal = 1;
  }
  // With no owners the counter stays 0, which the row loop takes as the end of the data.
  if (wa->rowTotal != 0) wa->rowCounter = 1;
  return 0;
}

int zeblock::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  // The range is tested before the request status, so ACTION 9 gives status 2 whatever
  // setIndexValues left there.
  if (row_.ACTION < kOwn || row_.ACTION > kReleaseAll) {
    wa->requestStatus = CMReturnCode(kUnknownActionStatus);
  } else if (wa->requestStatus.code() == 0) {
    wa->requestStatus = CMReturnCode(act(wa));
  }
  // Raised after a failure as well. For a single-row action it goes from 1 to 2, past the total of
  // 1.
  ++wa->rowCounter;
  return 0;
}

// Both pointers are dereferenced at once, so the work area must hold a configuration and a bound
// session before this is called.
unsigned zeblock::act(ZebWorkArea* wa) {
  CMClientPort& configuration = *wa->configuration;
  CMUserSession& session = *wa->session;
  switch (row_.ACTION) {
    case kOwn:
    case kRelease: {
      const auto kind = static_cast<_ConfigType>(row_.TYPE);
      if (!namesItem(*wa)) {
        return row_.ACTION == kOwn ? session.acquireConfigurationOwnership(kind)
                                   : session.releaseConfigurationOwnership(kind);
      }
      CMConfigItem* item = zeb_FindItem(*wa, zeb_HandleOf(row_.HANDLE));
      if (item == nullptr) return CMReturnCode(CMReturnCode::kItemNotFound);
      if (row_.ACTION == kOwn) {
        return session.acquireOwnership(item, CMConfigItem::kOwnExclusive, nullptr,
                                        CMAuthorizationRequest::kAccessContext, nullptr);
      }
      session.releaseOwnership(item, CMConfigItem::kOwnExclusive);
      return 0;
    }
    case kHeartbeat:
      session.setHeartbeat();
      return 0;
    case kListOwners: {
      const auto* state = wa->stateAs<ZebOwnedCollection>();
      const std::size_t entry = static_cast<std::size_t>(wa->rowCounter - 1);
      // The counter starts at 1 and the list at 0. A counter of 0 would wrap to the largest
      // std::size_t, which this test also catches.
      if (state == nullptr || entry >= state->entries.size()) return CMReturnCode(CMReturnCode::kItemNotFound);
      // The list holds handles, looked up again for every row, so an owner that has gone since the
      // first call gives kItemNotFound.
      const CMConfigItem* owner = zeb_FindItem(*wa, *static_cast<const CMConfigHandle*>(state->entries[entry]));
      if (owner == nullptr) return CMReturnCode(CMReturnCode::kItemNotFound);
      owner->getName(row_.OWNER, sizeof row_.OWNER);
      return 0;
    }
    case kLogOff: {
      // A copy of the handle is taken first, because it is still needed after endSession, when the
      // session may no longer be touched.
      const CMConfigHandle handle = session.getHandle();
      // The session goes with this call: nothing of this request may use it any more.
      wa->session = nullptr;
      configuration.endSession(handle);
      if (ZebSessionBindings* bindings = ZebSessionBindings::of(*wa)) bindings->forget(handle);
      return 0;
    }
    case kUpdateMode:
    case kBrowseMode:
      // The mode is stored whatever setMode answers.
      session.setMode(row_.ACTION == kUpdateMode ? 1 : 0, nullptr, 0);
      return 0;
    case kReleaseAll:
      session.releaseAllOwnedObjects();
      return 0;
    default:
      return 0;
  }
}

void zeblock::zeb_Last(ZebWorkArea* wa) {
  setIndexValues(wa);
  wa->tableState.reset();
}
