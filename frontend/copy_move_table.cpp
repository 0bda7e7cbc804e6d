/*
 * Answers copy and move requests in two shapes. With a selection, the first call runs the whole
 * copy and leaves the results in the work area, and each select call turns one of them into a row.
 * Without a selection, the first call only checks the target, and the select call itself makes the
 * copy or connection. The select calls read rowCounter as a 1-based row number and advance it; the
 * last call releases the kept results.
 */
#include "frontend/copy_move_table.h"

#include <cstddef>
#include <cstdio>
#include <memory>

#include "agents/selection_group.h"
#include "foundation/return_code.h"
#include "frontend/column_values.h"
#include "frontend/locator.h"
#include "manager/client_port.h"
#include "objectmodel/config_item.h"
#include "objectmodel/result_object.h"

namespace {

// The positions are looked up by column name at compile time, so the wasReceived questions below
// keep asking about the right column when the column list changes.
constexpr int kFromVersion = zeb_IndexPosition(zebcpymv::kColumns, "FROM_VERS");
constexpr int kToVersion = zeb_IndexPosition(zebcpymv::kColumns, "TO_VERS");

constexpr std::int32_t kClientMove = 2;
constexpr std::int32_t kClientCopy17 = 3;
constexpr int kMoveCopyType = 7;
constexpr int kCopyType17 = 17;
constexpr int kPlainCopyType = 6;

// The client's numbers are not the group's copy types: 2 becomes 7, 3 becomes 17, and anything
// else, such as 0 or 5, becomes 6 and is not refused.
int groupCopyType(std::int32_t clientType) {
  if (clientType == kClientMove) return kMoveCopyType;
  if (clientType == kClientCopy17) return kCopyType17;
  return kPlainCopyType;
}

// The results of a selection's copy.
struct CopyResults : ZebOwnedCollection {};

}  // namespace

int zebcpymv::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
  CMConfigItem* target = zeb_FindItem(*wa, zeb_HandleOf(row_.TO_HNDL));
  if (target == nullptr) {
    row_.RESULT = kTargetNotFound;
    wa->requestStatus = CMReturnCode::kItemNotFound;
    return kZebStatusRow;
  }
  // One row is the answer for a single item, whose copy is left to zeb_Select; a selection
  // replaces the total below with its result count.
  wa->rowCounter = 1;
  wa->rowTotal = 1;
  const char* members = wa->namedParameters[kZebParameterGroup];
  if (members == nullptr) return 0;
  // The group lasts only until this call returns, while the results move on into the work area for
  // the later calls.
  CMTemporarySelectionGroup group(wa->configuration->ports(), members, wa->namedParameters[kZebParameterText]);
  if (!group) {
    wa->requestStatus = group.code();
    return kZebStatusRow;
  }
  auto results = std::make_unique<CopyResults>();
  // The version the target must have is checked only when the client gave one.
  const auto targetVersion = static_cast<unsigned>(row_.TO_VERS);
  group->copyInto(*target, results->entries, wa->wasReceived(kToVersion) ? &targetVersion : nullptr,
                  groupCopyType(row_.COPY_TYPE));
  wa->rowTotal = static_cast<std::int32_t>(results->entries.size());
  wa->tableState = std::move(results);
  return 0;
}

int zebcpymv::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) {
    ++wa->rowCounter;
    return 0;
  }
  if (const auto* results = wa->stateAs<CopyResults>()) {
    // Each item carries its own result; a failed one does not end the request.
    wa->continueFlag = 1;
    // Row 1 reads entry 0. A counter of 0 would wrap to the largest size_t and fail the bounds
    // test below, so no entry is read.
    const auto entry = static_cast<std::size_t>(wa->rowCounter - 1);
    if (entry < results->entries.size()) {
      const auto& result = *static_cast<const CMCopyGroupResult*>(results->entries[entry]);
      zeb_PutHandle(row_.FROM_HNDL, result.handle);
      if (result.newItem != nullptr) zeb_PutHandle(row_.NEW_HNDL, result.newItem->getHandle());
      wa->requestStatus = result.returnCode;
      // The text is cut to the column's 256 characters and terminated; the cast is needed because
      // a variadic call converts no class object to a C string.
      std::snprintf(row_.SUB_TEXT, sizeof row_.SUB_TEXT, "%s", static_cast<const char*>(result.subText));
      row_.RESULT = result.returnCode.code() != 0 ? kItemFailed : 0;
    }
    ++wa->rowCounter;
    return 0;
  }
  // Both items are looked up here again because the table object that found the target in
  // zeb_First does not live on to this call.
  CMConfigItem* target = zeb_FindItem(*wa, zeb_HandleOf(row_.TO_HNDL));
  CMConfigItem* source = zeb_FindItem(*wa, zeb_HandleOf(row_.FROM_HNDL));
  if (target == nullptr || source == nullptr) {
    row_.RESULT = target == nullptr ? kTargetNotFound : kSourceNotFound;
    wa->requestStatus = CMReturnCode::kItemNotFound;
  } else if (row_.COPY_TYPE == kClientMove) {
    wa->requestStatus = CMReturnCode(target->createConnection(source, nullptr));
  } else {
    // Version numbers are checked only where the client gave them.
    const auto targetVersion = static_cast<unsigned>(row_.TO_VERS);
    const auto sourceVersion = static_cast<unsigned>(row_.FROM_VERS);
    CMConfigItem* copy = target->copyAsChild(
        *source, {.rc = &wa->requestStatus,
                  .targetVersion = wa->wasReceived(kToVersion) ? &targetVersion : nullptr,
                  .sourceVersion = wa->wasReceived(kFromVersion) ? &sourceVersion : nullptr,
                  .uniqueName = 1});
    if (copy != nullptr) zeb_PutHandle(row_.NEW_HNDL, copy->getHandle());
    row_.RESULT = 0;
  }
  ++wa->rowCounter;
  return 0;
}

void zebcpymv::zeb_Last(ZebWorkArea* wa) {
  setIndexValues(wa);
  wa->tableState.reset();
}
