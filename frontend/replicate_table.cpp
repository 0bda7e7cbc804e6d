#include "frontend/replicate_table.h"

#include <cstddef>
#include <memory>

#include "agents/selection_group.h"
#include "foundation/return_code.h"
#include "frontend/column_values.h"
#include "frontend/locator.h"
#include "frontend/table_catalogue.h"
#include "host/sqlfront/table_probe.h"
#include "manager/client_port.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_handle.h"

namespace {

namespace probe = zebhost::sqlfront::probe;

enum Index { kHandle = 2, kCount = 3, kText = 4 };

// Nothing was replicated.
constexpr unsigned kNothingReplicated = 6153;

// The copies' handles and the code of the replication, which every row of the request
// carries (the request status is cleared at each call).
struct Replicas : ZebOwnedCollection {
  CMReturnCode status;
};

}  // namespace

const ZebTableBinding& zebrep::tableBinding() {
  static const ZebTableBinding binding = ZebTableBinding::withCommonColumns(
      {{"HANDLE", probe::kTextType, 16}, {"REP_COUNT", probe::kIntegerType, 4}, {"REP_VAR", probe::kTextType, 64}},
      {{offsetof(ZebReplicateRow, HANDLE), 17, probe::kTextType},
       {offsetof(ZebReplicateRow, NEW_HANDLE), 17, probe::kTextType},
       {offsetof(ZebReplicateRow, REP_COUNT), 4, probe::kIntegerType},
       {offsetof(ZebReplicateRow, REP_VAR), 65, probe::kTextType}},
      sizeof(ZebReplicateRow));
  return binding;
}

zebhost::sqlfront::CatalogTable zebrep::catalogue() {
  return zeb_CatalogueOf(kName, tableBinding(),
                         {"PRB_ACT", "USER_HNDL", "STATUS", "HANDLE", "NEW_HANDLE", "REP_COUNT", "REP_VAR"});
}

void zebrep::setIndexValues(ZebWorkArea* wa) {
  zeb_CopyIndexText(row_.HANDLE, *wa, kHandle);
  row_.REP_COUNT = wa->indexInteger(kCount);
  zeb_CopyIndexText(row_.REP_VAR, *wa, kText);
  zebtables::setIndexValues(wa);
}

int zebrep::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return 4;
  const char* members = wa->namedParameters[kZebParameterGroup];
  CMTemporarySelectionGroup group(wa->configuration->ports(), members != nullptr ? members : row_.HANDLE,
                                  wa->namedParameters[kZebParameterVersion]);
  if (!group) {
    wa->requestStatus = group.code();
    return 4;
  }
  wa->requestStatus = CMReturnCode(group->isAuthorizedToAccess(
      CMAuthorizationRequest::kAccessRead, 1, nullptr, CMAuthorizationRequest::_Granularity(0), 1, nullptr));
  if (wa->requestStatus.code() != 0) return 4;
  auto replicas = std::make_unique<Replicas>();
  // A text that is empty or begins with a blank names no counter.
  char* counter = row_.REP_VAR[0] != '\0' && row_.REP_VAR[0] != ' ' ? row_.REP_VAR : nullptr;
  replicas->status = CMReturnCode(group->replicate(replicas->entries, row_.REP_COUNT, counter, nullptr));
  wa->rowCounter = 0;
  wa->rowTotal = replicas->status.code() != 0 ? 1 : static_cast<std::int32_t>(replicas->entries.size());
  wa->requestStatus = replicas->status;
  wa->tableState = std::move(replicas);
  if (wa->rowTotal != 0) return 0;
  wa->requestStatus = CMReturnCode(kNothingReplicated);
  return 4;
}

int zebrep::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  const auto* replicas = wa->stateAs<Replicas>();
  if (wa->requestStatus.code() != 0 || replicas == nullptr) return 0;
  if (replicas->status.code() != 0) {
    wa->requestStatus = replicas->status;
    return 0;
  }
  const auto entry = static_cast<std::size_t>(wa->rowCounter);
  if (entry < replicas->entries.size()) {
    zeb_PutHandle(row_.NEW_HANDLE, *static_cast<const CMConfigHandle*>(replicas->entries[entry]));
  }
  return 0;
}

void zebrep::zeb_Last(ZebWorkArea* wa) {
  setIndexValues(wa);
  wa->tableState.reset();
}
