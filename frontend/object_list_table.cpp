/*
 * Lists configuration items of a wanted type, either those a parent item yields or those of the
 * whole configuration. The first call collects the matching handles into the work area and sets
 * the row counter to 1. A select reads the entry at the counter, raises the counter and looks the
 * item up again for its names, and the last call frees the list.
 */
#include "frontend/object_list_table.h"

#include <cstddef>
#include <memory>

#include "foundation/return_code.h"
#include "frontend/anchor.h"
#include "frontend/column_values.h"
#include "frontend/locator.h"
#include "host/trace.h"
#include "manager/client_port.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

int zebobj::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  const CMConfigHandle parentHandle = zeb_HandleOf(row_.PHANDLE);
  CMConfigItem* parent = nullptr;
  // A null handle leaves `parent` null, which later selects the configuration-wide list; only a
  // handle that names no item is an error.
  if (!parentHandle.isNull()) {
    parent = zeb_FindItem(*wa, parentHandle);
    if (parent == nullptr) {
      zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT019E No items returned from find()");
      wa->requestStatus = CMReturnCode::kItemNotFound;
      wa->rowCounter = 0;
      return kZebStatusRow;
    }
  }
  // The handles of the listed items, from the first call to the last.
  auto state = std::make_unique<ZebOwnedCollection>();
  const CMObjectType type(row_.OTYPE);
  const CMResourceType resourceType(row_.ORSCTYPE);
  // Resource type 0 is passed as a null pointer, not as a type with the value 0.
  const CMResourceType* wantedResourceType = row_.ORSCTYPE != 0 ? &resourceType : nullptr;
  const char* attributes = wa->namedParameters[kZebParameterText];
  if (parent != nullptr) {
    parent->getInheritedObjects(state->entries, &type, wantedResourceType, attributes);
  } else {
    wa->configuration->getObjects(state->entries, &type, wantedResourceType,
                                              attributes);
  }
  wa->rowTotal = static_cast<std::int32_t>(state->entries.size());
  wa->rowCounter = 1;
  wa->tableState = std::move(state);
  return 0;
}

int zebobj::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  const auto* state = wa->stateAs<ZebOwnedCollection>();
  const std::size_t entry = static_cast<std::size_t>(wa->rowCounter - 1);
  // Raised only after `entry` is computed, and before the early returns, so a failing row counts
  // too. With three items the counter goes 1, 2, 3 and ends at 4.
  ++wa->rowCounter;
  if (state == nullptr || entry >= state->entries.size()) {
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return 0;
  }
  const auto* handle = static_cast<const CMConfigHandle*>(state->entries[entry]);
  // Put before the lookup, so the row of a deleted item still names its handle.
  zeb_PutHandle(row_.HANDLE, *handle);
  // An item deleted since the list was made: this row says so and is the last.
  const CMConfigItem* item = zeb_FindItem(*wa, *handle);
  if (item == nullptr) {
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return 0;
  }
  item->getName(row_.NAME, sizeof row_.NAME);
  item->getResourceName(row_.RSC_NAME, sizeof row_.RSC_NAME);
  return 0;
}

void zebobj::zeb_Last(ZebWorkArea* wa) {
  setIndexValues(wa);
  wa->tableState.reset();
}
