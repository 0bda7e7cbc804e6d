/*
 * Does all the copying in zeb_First and hands out the results afterwards. The handles and the
 * replication's code wait in a Replicas object in wa->tableState; zeb_Select uses rowCounter as a
 * zero-based index into it and does not change the counter, and zeb_Last drops it.
 */
#include "frontend/replicate_table.h"

#include <cstddef>
#include <memory>

#include "agents/selection_group.h"
#include "foundation/return_code.h"
#include "frontend/column_values.h"
#include "frontend/locator.h"
#include "manager/client_port.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_handle.h"

namespace {

// Nothing was replicated.
constexpr unsigned kNothingReplicated = 6153;

// The copies' handles and the code of the replication, which every row of the request
// carries (the request status is cleared at each call).
struct Replicas : ZebOwnedCollection {
  CMReturnCode status;
};

}  // namespace

int zebrep::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  const char* members = wa->namedParameters[kZebParameterGroup];
  // The group is local to this call, while the handles of the copies outlast it in the Replicas
  // object.
  CMTemporarySelectionGroup group(wa->configuration->ports(), members != nullptr ? members : row_.HANDLE,
                                  wa->namedParameters[kZebParameterVersion]);
  if (!group) {
    wa->requestStatus = group.code();
    return kZebStatusRow;
  }
  // Read access is checked before anything is copied, so a refusal leaves no copies behind.
  wa->requestStatus = CMReturnCode(group->isAuthorizedToAccess(
      CMAuthorizationRequest::kAccessRead, 1, nullptr, CMAuthorizationRequest::_Granularity(0), 1, nullptr));
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  auto replicas = std::make_unique<Replicas>();
  // A text that is empty or begins with a blank names no counter.
  char* counter = row_.REP_VAR[0] != '\0' && row_.REP_VAR[0] != ' ' ? row_.REP_VAR : nullptr;
  replicas->status = CMReturnCode(group->replicate(replicas->entries, row_.REP_COUNT, counter, nullptr));
  wa->rowCounter = 0;
  // A failure counts as one row whatever the list holds, so that zeb_Select has a row to report it
  // on. Three copies give 3, a failure 1, and a success without copies 0.
  wa->rowTotal = replicas->status.code() != 0 ? 1 : static_cast<std::int32_t>(replicas->entries.size());
  wa->requestStatus = replicas->status;
  wa->tableState = std::move(replicas);
  // A failed replication also returns 0 here; only a success that made no copies goes on to the
  // status row.
  if (wa->rowTotal != 0) return 0;
  wa->requestStatus = CMReturnCode(kNothingReplicated);
  return kZebStatusRow;
}

int zebrep::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  const auto* replicas = wa->stateAs<Replicas>();
  if (wa->requestStatus.code() != 0 || replicas == nullptr) return 0;
  if (replicas->status.code() != 0) {
    // Puts the kept code back for this row and leaves NEW_HANDLE unwritten.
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
