/*
 * Answers a query for the items that can be navigated to from a given item. The first call finds
 * that item, has it build its handle set and leaves the set in the work area. A select turns the
 * entry at the row counter into a row, looking the target up again by its handle, and the last
 * call frees the set.
 */
#include "frontend/navigation_table.h"

#include <cstddef>

#include "foundation/return_code.h"
#include "frontend/anchor.h"
#include "frontend/column_values.h"
#include "host/trace.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"

namespace {

// Prototypes, prototype roots and the references to prototypes.
bool isPrototypeKind(const CMObjectType& type) {
  const int number = static_cast<int>(type);
  return type.isModel() || type.isModelRoot() || number == CMObjectType::kModelGroupRef ||
         number == CMObjectType::kModelResourceRef;
}

}  // namespace

int zebnav::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  wa->foundItem = zeb_FindItem(*wa, zeb_HandleOf(row_.HANDLE));
  if (wa->foundItem == nullptr) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT019E No Items returned from find()");
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return kZebStatusRow;
  }
  // The handles to navigate, from the first call to the last.
  auto state = std::make_unique<ZebOwnedCollection>();
  wa->foundItem->buildNavigateHandleSet(state->entries);
  // An empty set is answered with a status row, and no state is stored.
  if (state->entries.empty()) {
    wa->requestStatus = CMReturnCode::kNothingToNavigate;
    return kZebStatusRow;
  }
  // The size is read before the move below, which leaves `state` null.
  wa->rowTotal = static_cast<std::int32_t>(state->entries.size());
  wa->tableState = std::move(state);
  return 0;
}

int zebnav::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  const auto* state = wa->stateAs<ZebOwnedCollection>();
  // Counter 1 reads entry 0. Counter 0 would give -1, a huge number once unsigned, so the single
  // bound check below covers both ends.
  const std::size_t entry = static_cast<std::size_t>(wa->rowCounter - 1);
  if (state == nullptr || entry >= state->entries.size()) return 0;
  const auto* target = static_cast<const CMConfigHandle*>(state->entries[entry]);
  zeb_PutHandle(row_.TARGET, *target);
  row_.leaf = 0;
  row_.prototype = 0;
  // A target gone since the set was built keeps its handle and says nothing more.
  if (const CMConfigItem* item = zeb_FindItem(*wa, *target)) {
    row_.leaf = item->isLeaf() ? 1 : 0;
    row_.prototype = isPrototypeKind(item->getType()) ? 1 : 0;
  }
  if (wa->foundItem != nullptr) {
    if (const CMConfigItem* prototype = wa->foundItem->getBasedOn(1)) {
      zeb_PutHandle(row_.BASED_ON, prototype->getHandle());
    }
  }
  return 0;
}

void zebnav::zeb_Last(ZebWorkArea* wa) {
  setIndexValues(wa);
  wa->tableState.reset();
}
