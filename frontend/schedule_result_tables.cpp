/*
 * Turns what a scheduled update recorded about its last run into result rows, by target in the
 * first table and by error and attribute difference in the second. In both, zeb_First resolves the
 * HANDLE column and leaves totals and counters in the work area, from which zeb_Select fills one
 * row per call. The first table passes on only the found item. The second keeps an ErrorRows
 * state, so zeb_Select shows an error only after zeb_First has loaded the set and
 * zeb_MakeEntryCurrent has picked an entry.
 */
#include "frontend/schedule_result_tables.h"

#include <cstddef>
#include <memory>
#include <utility>

#include "agents/scheduled_update.h"
#include "foundation/return_code.h"
#include "foundation/text_utils.h"
#include "frontend/anchor.h"
#include "frontend/attribute_namer.h"
#include "frontend/column_values.h"
#include "frontend/request_wrapper.h"
#include "host/trace.h"
#include "objectmodel/config_item.h"
#include "objectmodel/sched_update_error_set.h"

namespace {

// Must equal the size of the ANCESTORS column; the static_assert in zebsutgt::zeb_Select stops the
// build when only one of them is changed.
constexpr int kAncestorNamesSize = 151;

// The scheduled update of a handle column, or null with the request status (or, for an
// item of another kind, status 0) set for the status row.
CMScheduledUpdate* findUpdate(ZebWorkArea& wa, const char* handleText) {
  const CMConfigHandle handle = zeb_HandleOf(handleText);
  if (handle.isNull()) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT099E NULL Schedule_Handle is Invalid)");
    wa.requestStatus = CMReturnCode::kItemNotFound;
    return nullptr;
  }
  CMConfigItem* item = zeb_FindItem(wa, handle);
  if (item == nullptr) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT019E No items returned from find()");
    wa.requestStatus = CMReturnCode::kItemNotFound;
    return nullptr;
  }
  CMScheduledUpdateItem* scheduled = item->asScheduledUpdate();
  auto* update = scheduled != nullptr ? dynamic_cast<CMScheduledUpdate*>(scheduled) : nullptr;
  // No status is set here, unlike in the two cases above; the null result alone makes the calling
  // zeb_First answer kZebStatusRow.
  if (update == nullptr) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT099E Item Type not Sched Update(%X)",
                         static_cast<unsigned>(item->getType().getType()));
  }
  return update;
}

// N is deduced from the column's array, so the size handed to getName follows the column when it
// is resized.
template <std::size_t N>
void putName(char (&column)[N], const CMConfigItem& item) {
  item.getName(column, static_cast<int>(N));
}

// The target's errors and where the rows stand in them, from the first call to the last.
struct ErrorRows : ZebRequestState {
  CMSchedUpdateErrorSet errors;
  // Points to an entry of errors and is not owned; null until zeb_MakeEntryCurrent picks an entry,
  // and after it is given an index out of range.
  const CMDefError* current = nullptr;
  bool fresh = false;  // the current error has given no row yet
};

}  // namespace

// ---- ZEBCVTRL ----

int zebsutgt::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  CMScheduledUpdate* update = findUpdate(*wa, row_.HANDLE);
  if (update == nullptr) return kZebStatusRow;
  wa->foundItem = update;
  wa->rowTotal = update->getNumberofTargetItems();
  wa->rowCounter = 1;
  return 0;
}

int zebsutgt::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  auto* update = wa->foundItem != nullptr ? dynamic_cast<CMScheduledUpdate*>(wa->foundItem) : nullptr;
  if (update == nullptr) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT019E No Schedules");
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return 0;
  }
  // Counts down from the end: with 3 targets, counters 1, 2 and 3 give indexes 2, 1 and 0, which
  // is why zeb_First starts the counter at 1.
  const int index = wa->rowTotal - wa->rowCounter;
  CMConfigHandle handle;
  if (const CMConfigItem* target = update->getTargetItem(index)) {
    handle = target->getHandle();
    putName(row_.TARGET_NAME, *target);
  } else {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT019E No items returned from get target()");
  }
  zeb_PutHandle(row_.TARGET_HNDL, handle);
  CMTime time;
  update->getUpdateStartTime(handle, time);
  // The formatted text lives in one buffer per thread, so it is copied into the column before the
  // end time is formatted.
  zeb_PutText(row_.START_TIME, ZEB_FormatDateTime(time));
  update->getUpdateEndTime(handle, time);
  zeb_PutText(row_.END_TIME, ZEB_FormatDateTime(time));
  row_.result = update->getUpdateResult(handle);
  if (const CMConfigItem* system = update->getManagedSystem(index)) putName(row_.MGSYS_NAME, *system);
  static_assert(sizeof row_.ANCESTORS == kAncestorNamesSize);
  update->getAncestorNames(row_.ANCESTORS, kAncestorNamesSize);
  return 0;
}

// ---- ZEBCVTSL ----

int zebsust::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  const CMConfigHandle target = zeb_HandleOf(row_.TARGETHNDL);
  // Tested only when HANDLE is not null, so that a null HANDLE goes on to findUpdate and is traced
  // there as the handle at fault.
  if (!zeb_HandleOf(row_.HANDLE).isNull() && target.isNull()) {
    zebhost::tracePrintf(kZebFrontEndTrace.name(), "ZEBT099E NULL Target_Handle is Invalid)");
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return kZebStatusRow;
  }
  CMScheduledUpdate* update = findUpdate(*wa, row_.HANDLE);
  if (update == nullptr) return kZebStatusRow;
  auto rows = std::make_unique<ErrorRows>();
  update->getErrorSet(target, rows->errors);
  // Counts errors, not rows: an error with 3 differences gives 3 rows but is one entry here, and
  // secondCounter moves within it.
  wa->rowTotal = static_cast<std::int32_t>(rows->errors.entries());
  wa->rowCounter = 0;
  wa->secondCounter = 0;
  wa->secondTotal = 0;
  wa->tableState = std::move(rows);
  return 0;
}

void zebsust::zeb_MakeEntryCurrent(ZebWorkArea* wa, std::int32_t index) {
  auto* rows = wa->stateAs<ErrorRows>();
  if (rows == nullptr) return;
  // With 3 entries, indexes -1 and 3 both clear current, so zeb_Select cannot show the previous
  // error again.
  rows->current = index >= 0 && static_cast<std::size_t>(index) < rows->errors.entries()
                      ? dynamic_cast<const CMDefError*>(rows->errors.at(static_cast<std::size_t>(index)))
                      : nullptr;
  rows->fresh = true;
}

int zebsust::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  auto* rows = wa->stateAs<ErrorRows>();
  if (rows == nullptr || rows->current == nullptr) return 0;
  const CMDefError& error = *rows->current;
  row_.errorType = static_cast<std::int32_t>(error.getErrorType());
  zeb_PutText(row_.SUBST_TEXT, error.getSubText()->c_str());
  // An item that still exists supplies its present names and type; otherwise those recorded with
  // the error are shown.
  if (const CMConfigItem* item = zeb_FindItem(*wa, error.getHandle())) {
    putName(row_.OBJ_NAME, *item);
    row_.resourceType = item->getResourceType().getType();
    if (const CMConfigItem* system = item->findManagedSystemItem()) putName(row_.MGSYS_NAME, *system);
  } else {
    zeb_PutText(row_.OBJ_NAME, error.getResourceName());
    zeb_PutText(row_.MGSYS_NAME, error.getMgSysName());
    row_.resourceType = error.getResourceType().getType();
  }
  const CMAttributeError* difference = zeb_CurrentDifference(*wa, error, rows->fresh);
  if (difference == nullptr) return 0;
  const CMAttribute& defined = *difference->getDefinedAttribute();
  const CMAttribute& actual = *difference->getActualAttribute();
  ZebAttributeNamer(*wa->configuration, defined)
      .describe(defined, row_.ATTR_NAME, row_.DEF_VALUE, &row_.nameMessage, &row_.definedValueMessage);
  // Both calls are given ATTR_NAME and nameMessage, so what this second one writes there stands.
  ZebAttributeNamer(*wa->configuration, actual)
      .describe(actual, row_.ATTR_NAME, row_.ACT_VALUE, &row_.nameMessage, &row_.actualValueMessage);
  ++wa->secondCounter;
  return 0;
}

// Frees the error set together with the pointer into it.
void zebsust::zeb_Last(ZebWorkArea* wa) { wa->tableState.reset(); }
