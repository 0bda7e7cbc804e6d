/*
 * Answers a query for one item's connections a row at a time. zeb_First looks the item up,
 * collects its connections and parks them in the work area. Each zeb_Select then advances the
 * stored walk by one connection, so position survives between calls although the table object does
 * not. zeb_Last drops the state.
 */
#include "frontend/group_topology_table.h"

#include <cstddef>
#include <memory>

#include "foundation/return_code.h"
#include "frontend/anchor.h"
#include "frontend/column_values.h"
#include "host/trace.h"
#include "objectmodel/config_item.h"
#include "objectmodel/connection_set.h"

namespace {

// The connections of the request and the walk over them.
struct Connections : ZebRequestState {
  CMConnectionSet set;
  // Built from set, so set has to stay declared before it.
  CMConnectionSetIterator walk{set};
};

void putItem(char (&handle)[17], char (&name)[49], const CMConfigItem* item) {
  // A connection end without an item gives a null handle and an empty name.
  if (item == nullptr) {
    zeb_PutHandle(handle, CMConfigHandle());
    name[0] = '\0';
    return;
  }
  zeb_PutHandle(handle, item->getHandle());
  item->getName(name, sizeof name);
}

}  // namespace

int zebptpgy::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  CMConfigItem* item = zeb_FindItem(*wa, zeb_HandleOf(row_.GRP_HNDL));
  if (item == nullptr) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT019E No items returned from find()");
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return kZebStatusRow;
  }
  // Moved to the work area only once connections are found; an empty set is freed on return.
  auto state = std::make_unique<Connections>();
  item->getConnections(state->set, item);
  if (state->set.isEmpty()) {
    // An item without connections answers as one that is not there.
    wa->requestStatus = CMReturnCode::kItemNotFound;
    wa->rowCounter = 0;
    return kZebStatusRow;
  }
  wa->rowTotal = static_cast<std::int32_t>(state->set.entries());
  // With 3 connections this starts at 3 and reaches 0 after the third zeb_Select.
  wa->rowCounter = wa->rowTotal;  // counts down
  wa->tableState = std::move(state);
  return 0;
}

int zebptpgy::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  auto* state = wa->stateAs<Connections>();
  const CMConnection* connection = state != nullptr ? state->walk.getNext() : nullptr;
  if (connection != nullptr) {
    putItem(row_.FIRST_HNDL, row_.FIRST_NAME, connection->getFirst());
    putItem(row_.SECOND_HNDL, row_.SECOND_NAME, connection->getSecond());
    row_.CONN_TYPE = connection->getConnectionType();
    connection->getCharAttr(row_.CONN_TEXT, sizeof row_.CONN_TEXT);
  }
  // Lowered even when the walk yields nothing, so the countdown still reaches 0.
  --wa->rowCounter;
  return 0;
}

void zebptpgy::zeb_Last(ZebWorkArea* wa) {
  setIndexValues(wa);
  // Frees set and walk together.
  wa->tableState.reset();
}
