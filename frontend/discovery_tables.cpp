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
#include "frontend/table_catalogue.h"
#include "host/sqlfront/table_probe.h"
#include "host/trace.h"
#include "manager/client_port.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"
#include "objectmodel/def_error.h"

namespace {

namespace probe = zebhost::sqlfront::probe;

enum DiscoveryIndex { kGroupHandle = 2 };
enum AccessIndex { kItemHandle = 2, kAccess = 3 };

constexpr std::uint32_t kNotFound = cmrc::wide(cmrc::kItemNotFound);
constexpr std::uint32_t kNothingDiscovered = cmrc::wide(6089);
constexpr const char* kNoItems = "ZEBT019E No Items returned from find()";

// Cut to the column, NUL-terminated.
template <std::size_t N>
void putText(char (&column)[N], const char* text) {
  std::memset(column, 0, N);
  if (text != nullptr) std::strncpy(column, text, N - 1);
}

template <std::size_t N>
void putNumber(char (&column)[N], std::int32_t value) {
  std::snprintf(column, N, "%i", static_cast<int>(value));
}

// The discovery of a request: its lines, and the status and inserts of the one row it
// answers when it made none (the work area's request status starts at 0 with every call).
struct DiscoveryState : ZebRequestState {
  CMDiscoveredSystemTable lines;
  std::uint32_t status = 0;
  std::string inserts;
};

// The access checks of a request, and the status of the one row when none was recorded.
struct AccessState : ZebOwnedCollection {
  std::uint32_t status = 0;
};

}  // namespace

// ---- ZEBCVTUL ----

const ZebTableBinding& zebdscvy::tableBinding() {
  static const ZebTableBinding binding = ZebTableBinding::withCommonColumns(
      {{"CSG_HNDL", probe::kTextType, 16}},
      {{offsetof(ZebDiscoveryRow, CSG_HNDL), 17, probe::kTextType},
       {offsetof(ZebDiscoveryRow, SYS_HNDL), 17, probe::kTextType},
       {offsetof(ZebDiscoveryRow, SYS_NAME), 101, probe::kTextType},
       {offsetof(ZebDiscoveryRow, AGENT_NAME), 49, probe::kTextType},
       {offsetof(ZebDiscoveryRow, STATUS_TEXT), 9, probe::kTextType},
       {offsetof(ZebDiscoveryRow, SUB_TEXT), 257, probe::kTextType}},
      sizeof(ZebDiscoveryRow));
  return binding;
}

zebhost::sqlfront::CatalogTable zebdscvy::catalogue() {
  return zeb_CatalogueOf(kName, tableBinding(),
                         {"PRB_ACT", "USER_HNDL", "STATUS", "CSG_HNDL", "SYS_HNDL", "SYS_NAME", "AGENT_NAME",
                          "STATUS_TEXT", "SUB_TEXT"});
}

void zebdscvy::setIndexValues(ZebWorkArea* wa) {
  zeb_CopyIndexText(row_.CSG_HNDL, *wa, kGroupHandle);
  zebtables::setIndexValues(wa);
}

int zebdscvy::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) {
    putNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
    return 4;
  }
  CMConfigItem* group = zeb_FindItem(*wa, zeb_HandleOf(row_.CSG_HNDL));
  if (group == nullptr) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "%s", kNoItems);
    wa->requestStatus = CMReturnCode(kNotFound);
    putNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(kNotFound));
    return 4;
  }
  auto state = std::make_unique<DiscoveryState>();
  CMDefErrorSet errors;
  CMReturnCode rc;
  group->discoverManagedSystems(errors, &rc, nullptr, &state->lines);
  wa->rowCounter = 0;
  if (state->lines.entries() != 0) {
    wa->rowTotal = static_cast<std::int32_t>(state->lines.entries());
  } else {
    wa->rowTotal = 1;
    const CMResultObject* first = errors.isEmpty() ? nullptr : errors.at(0);
    const auto* error = dynamic_cast<const CMDefError*>(first);
    if (error != nullptr) {
      state->status = cmrc::wideIfBare(error->getErrorType());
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
    if (wa->requestStatus.code() == 0) wa->requestStatus = CMReturnCode(cmrc::wideIfBare(line.getResult().code()));
    zeb_PutHandle(row_.SYS_HNDL, line.getHandle());
    putText(row_.SYS_NAME, line.getName().c_str());
    putText(row_.AGENT_NAME, line.getAgentName().c_str());
    putText(row_.SUB_TEXT, line.getSubText().c_str());
  } else {
    if (wa->requestStatus.code() == 0) wa->requestStatus = CMReturnCode(state->status);
    putText(row_.SUB_TEXT, state->inserts.c_str());
  }
  putNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
  return 0;
}

void zebdscvy::zeb_Last(ZebWorkArea* wa) { wa->tableState.reset(); }

// ---- ZEBCVTVL ----

const ZebTableBinding& zebauth::tableBinding() {
  static const ZebTableBinding binding = ZebTableBinding::withCommonColumns(
      {{"HANDLE", probe::kTextType, 16}, {"ACCESS", probe::kIntegerType, 4}},
      {{offsetof(ZebAccessCheckRow, HANDLE), 17, probe::kTextType},
       {offsetof(ZebAccessCheckRow, ACCESS), 4, probe::kIntegerType},
       {offsetof(ZebAccessCheckRow, OBJ_NAME), 101, probe::kTextType},
       {offsetof(ZebAccessCheckRow, OBJ_HNDL), 17, probe::kTextType},
       {offsetof(ZebAccessCheckRow, OBJ_TYPE), 4, probe::kIntegerType},
       {offsetof(ZebAccessCheckRow, RES_TYPE), 4, probe::kIntegerType},
       {offsetof(ZebAccessCheckRow, STATUS_TEXT), 9, probe::kTextType},
       {offsetof(ZebAccessCheckRow, OBJ_TYPE_TEXT), 9, probe::kTextType},
       {offsetof(ZebAccessCheckRow, RES_TYPE_TEXT), 9, probe::kTextType},
       {offsetof(ZebAccessCheckRow, SUB_TEXT), 257, probe::kTextType}},
      sizeof(ZebAccessCheckRow));
  return binding;
}

zebhost::sqlfront::CatalogTable zebauth::catalogue() {
  return zeb_CatalogueOf(kName, tableBinding(),
                         {"PRB_ACT", "USER_HNDL", "STATUS", "HANDLE", "ACCESS", "OBJ_NAME", "OBJ_HNDL", "OBJ_TYPE",
                          "RES_TYPE", "STATUS_TEXT", "OBJ_TYPE_TEXT", "RES_TYPE_TEXT", "SUB_TEXT"});
}

void zebauth::setIndexValues(ZebWorkArea* wa) {
  zeb_CopyIndexText(row_.HANDLE, *wa, kItemHandle);
  row_.ACCESS = wa->indexInteger(kAccess);
  zebtables::setIndexValues(wa);
}

int zebauth::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) {
    putNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
    return 4;
  }
  CMConfigItem* item = zeb_FindItem(*wa, zeb_HandleOf(row_.HANDLE));
  if (item == nullptr) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "%s", kNoItems);
    wa->requestStatus = CMReturnCode(kNotFound);
    putNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(kNotFound));
    return 4;
  }
  auto state = std::make_unique<AccessState>();
  const unsigned answer =
      item->isAuthorizedToAccess(static_cast<CMAuthorizationRequest::_TypeOfAccessRequired>(row_.ACCESS), 1,
                                 &state->entries, CMAuthorizationRequest::kGranularityItem, 0, nullptr);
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
  const auto* check = wa->rowCounter >= 1 && n < state->entries.size()
                          ? dynamic_cast<const CMAuthorizationRequest*>(state->entries[n])
                          : nullptr;
  if (check != nullptr) {
    zeb_PutHandle(row_.OBJ_HNDL, check->getHandle());
    if (wa->requestStatus.code() == 0) wa->requestStatus = CMReturnCode(cmrc::wideIfBare(check->getReturnCode().code()));
    if (const CMConfigItem* item = zeb_FindItem(*wa, check->getHandle())) {
      putText(row_.OBJ_NAME, item->getNameText(101).c_str());
      row_.OBJ_TYPE = item->getType().getType();
      row_.RES_TYPE = item->getResourceType().getType();
      putNumber(row_.OBJ_TYPE_TEXT, row_.OBJ_TYPE);
      putNumber(row_.RES_TYPE_TEXT, row_.RES_TYPE);
    }
    putText(row_.SUB_TEXT, check->getSubText()->c_str());
  } else if (wa->requestStatus.code() == 0) {
    wa->requestStatus = CMReturnCode(state->status);
  }
  putNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
  return 0;
}

void zebauth::zeb_Last(ZebWorkArea* wa) { wa->tableState.reset(); }
