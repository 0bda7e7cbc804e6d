/*
 * Runs an operation once in the first call, keeps what it collected in the work area, and hands it
 * out row by row. Both tables follow the same path: find the item by its handle, fill a state
 * object, set the row total, then let each select call read the entry that rowCounter names. When
 * nothing was collected the total is still one, so the client gets a row that explains why. The
 * last call drops the state.
 */
#include "frontend/discovery_tables.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "agents/system_discovery.h"
#include "foundation/return_code.h"
#include "frontend/anchor.h"
#include "frontend/column_values.h"
#include "host/trace.h"
#include "manager/client_port.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"
#include "objectmodel/def_error.h"

namespace {

// The wide form adds 0x420000, so 6048 becomes 4331424. In STATUS_TEXT that takes seven of the
// eight characters available.
constexpr std::uint32_t kNotFound = cmrc::wide(cmrc::kItemNotFound);
constexpr std::uint32_t kNothingDiscovered = cmrc::wide(6089);
constexpr const char* kNoItems = "ZEBT019E No Items returned from find()";

// The discovery of a request: its lines, and the status and inserts of the one row it
// answers when it made none (the work area's request status starts at 0 with every call).
struct DiscoveryState : ZebRequestState {
  CMDiscoveredSystemTable lines;
  // Read only for a row that has no result line behind it; a row with a line takes the line's own
  // result.
  std::uint32_t status = 0;
  std::string inserts;
};

// The access checks of a request, and the status of the one row when none was recorded.
struct AccessState : ZebOwnedCollection {
  std::uint32_t status = 0;
};

}  // namespace

// ---- ZEBCVTUL ----

int zebdscvy::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) {
    // The status row carries its code as text too, so this path fills the column itself, as
    // zeb_Select is not what produces the number here.
    zeb_PutNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
    return kZebStatusRow;
  }
  CMConfigItem* group = zeb_FindItem(*wa, zeb_HandleOf(row_.CSG_HNDL));
  if (group == nullptr) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "%s", kNoItems);
    wa->requestStatus = CMReturnCode(kNotFound);
    zeb_PutNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(kNotFound));
    return kZebStatusRow;
  }
  auto state = std::make_unique<DiscoveryState>();
  CMDefErrorSet errors;
  CMReturnCode rc;
  group->discoverManagedSystems(errors, &rc, nullptr, &state->lines);
  // zeb_Select reads the counter as 1-based and, unlike the copy table, does not advance it.
  wa->rowCounter = 0;
  if (state->lines.entries() != 0) {
    wa->rowTotal = static_cast<std::int32_t>(state->lines.entries());
  } else {
    wa->rowTotal = 1;
    const CMResultObject* first = errors.isEmpty() ? nullptr : errors.at(0);
    // The cast of a null pointer gives null, so three cases follow: a definition error supplies
    // its type and inserts, another kind of result only its return code, and an empty set ends in
    // kNothingDiscovered.
    const auto* error = dynamic_cast<const CMDefError*>(first);
    if (error != nullptr) {
      state->status = cmrc::wideIfBare(error->getErrorType());
      // The text is copied into a string because the error set is local and ends with this call,
      // while the row is written in a later one.
      state->inserts = error->getSubText()->c_str();
    } else {
      state->status = first != nullptr ? cmrc::wideIfBare(first->getReturnCode()) : kNothingDiscovered;
    }
  }
  wa->tableState = std::move(state);
  return 0;
}

int zebdscvy::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  const auto* state = wa->stateAs<DiscoveryState>();
  if (state == nullptr) return 0;
  const auto n = static_cast<std::size_t>(wa->rowCounter - 1);
  if (wa->rowCounter >= 1 && n < state->lines.entries()) {
    const CMDiscoveredSystem& line = state->lines.at(n);
    // A status already set for this call wins over the line's own result.
    if (wa->requestStatus.code() == 0) wa->requestStatus = CMReturnCode(cmrc::wideIfBare(line.getResult().code()));
    zeb_PutHandle(row_.SYS_HNDL, line.getHandle());
    zeb_PutText(row_.SYS_NAME, line.getName().c_str());
    zeb_PutText(row_.AGENT_NAME, line.getAgentName().c_str());
    zeb_PutText(row_.SUB_TEXT, line.getSubText().c_str());
  } else {
    if (wa->requestStatus.code() == 0) wa->requestStatus = CMReturnCode(state->status);
    zeb_PutText(row_.SUB_TEXT, state->inserts.c_str());
  }
  // Written last, so that the text shows the same code as the status just settled above; a code
  // with its top bit set appears as a negative number.
  zeb_PutNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
  return 0;
}

void zebdscvy::zeb_Last(ZebWorkArea* wa) { wa->tableState.reset(); }

// ---- ZEBCVTVL ----

int zebauth::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) {
    zeb_PutNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
    return kZebStatusRow;
  }
  CMConfigItem* item = zeb_FindItem(*wa, zeb_HandleOf(row_.HANDLE));
  if (item == nullptr) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "%s", kNoItems);
    wa->requestStatus = CMReturnCode(kNotFound);
    zeb_PutNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(kNotFound));
    return kZebStatusRow;
  }
  auto state = std::make_unique<AccessState>();
  const unsigned answer =
      item->isAuthorizedToAccess(static_cast<CMAuthorizationRequest::_TypeOfAccessRequired>(row_.ACCESS), 1,
                                 &state->entries, CMAuthorizationRequest::kGranularityItem, 0, nullptr);
  // This overall answer matters only when entries were recorded: zeb_Select falls back on it for
  // an entry that is not a CMAuthorizationRequest. With no entries it is replaced below by
  // kNotFound.
  state->status = cmrc::wideIfBare(answer);
  wa->rowCounter = 0;
  if (!state->entries.empty()) {
    wa->rowTotal = static_cast<std::int32_t>(state->entries.size());
  } else {
    wa->rowTotal = 1;
    state->status = kNotFound;
  }
  wa->tableState = std::move(state);
  return 0;
}

int zebauth::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  const auto* state = wa->stateAs<AccessState>();
  if (state == nullptr) return 0;
  const auto n = static_cast<std::size_t>(wa->rowCounter - 1);
  // Null both for a row outside the entries and for an entry of another class, so one test below
  // covers the two.
  const auto* check = wa->rowCounter >= 1 && n < state->entries.size()
                          ? dynamic_cast<const CMAuthorizationRequest*>(state->entries[n])
                          : nullptr;
  if (check != nullptr) {
    zeb_PutHandle(row_.OBJ_HNDL, check->getHandle());
    if (wa->requestStatus.code() == 0) wa->requestStatus = CMReturnCode(cmrc::wideIfBare(check->getReturnCode().code()));
    // The checked item may no longer be found. The row then still gives handle, status and
    // inserts, and only the name and type columns stay unset.
    if (const CMConfigItem* item = zeb_FindItem(*wa, check->getHandle())) {
      // 101 is the size of OBJ_NAME with its terminator.
      zeb_PutText(row_.OBJ_NAME, item->getNameText(101).c_str());
      row_.OBJ_TYPE = item->getType().getType();
      row_.RES_TYPE = item->getResourceType().getType();
      zeb_PutNumber(row_.OBJ_TYPE_TEXT, row_.OBJ_TYPE);
      zeb_PutNumber(row_.RES_TYPE_TEXT, row_.RES_TYPE);
    }
    zeb_PutText(row_.SUB_TEXT, check->getSubText()->c_str());
  } else if (wa->requestStatus.code() == 0) {
    wa->requestStatus = CMReturnCode(state->status);
  }
  zeb_PutNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
  return 0;
}

void zebauth::zeb_Last(ZebWorkArea* wa) { wa->tableState.reset(); }
