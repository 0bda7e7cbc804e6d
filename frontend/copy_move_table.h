#pragma once
// zebcpymv: the copy and move table ZEBCVTCL. Copies the items of a selection (the named
// parameter DEFINE_GROUP; PROPERTIES their version list) below the target TO_HNDL through
// a temporary selection group, deleted again in the first call: COPY_TYPE 2 moves them,
// 3 copies with copy type 17, any other with copy type 6; one row per item with its own
// result, a failed item not ending the request. Without a selection the one item
// FROM_HNDL is copied below the target, or with COPY_TYPE 2 connected to it; one row.
// The selection's results live in the work area from the first call to the last. Made
// anew for every locator call; used by the request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

// ZebCopyMoveRow's columns, in the order clients see them.
// clang-format off
#define ZEB_COPY_MOVE_COLUMNS(COLUMN)                                                                             \
  COLUMN(FROM_HNDL, ZebText<17>, "FROM_HNDL", ZebColumnUse::kIndex)  /* selection rows: the copied item */        \
  COLUMN(TO_HNDL, ZebText<17>, "TO_HNDL", ZebColumnUse::kIndex)                                                   \
  COLUMN(COPY_TYPE, ZebInteger, "COPY_TYPE", ZebColumnUse::kIndex)                                                \
  COLUMN(NEW_HNDL, ZebText<17>, "NEW_HNDL")                          /* the new item; empty when none was made */ \
  COLUMN(FROM_VERS, ZebInteger, "FROM_VERS", ZebColumnUse::kIndex)                                                \
  COLUMN(TO_VERS, ZebInteger, "TO_VERS", ZebColumnUse::kIndex)                                                    \
  /* 0 done, 1 target not found, 2 source not found, 4 the item's copy failed. */                                 \
  COLUMN(RESULT, ZebInteger, "RESULT")                                                                            \
  COLUMN(SUB_TEXT, ZebText<257>, "SUB_TEXT")                         /* selection rows: the item's inserts */
// clang-format on

struct ZebCopyMoveRow {
  ZebRowHeader header;
  ZEB_COPY_MOVE_COLUMNS(ZEB_ROW_MEMBER)
};

class zebcpymv : public ZebTable<ZebCopyMoveRow> {
 public:
  static constexpr const char* kName = "ZEBCVTCL";
  static constexpr ZebColumn kColumns[] = {ZEB_COPY_MOVE_COLUMNS(ZEB_COLUMN_ENTRY)};
  static constexpr std::int32_t kTargetNotFound = 1;
  static constexpr std::int32_t kSourceNotFound = 2;
  static constexpr std::int32_t kItemFailed = 4;

  zebcpymv(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebcpymv>()) {}

  // Finds the target and copies a selection; 4 with one status row without a target.
  int zeb_First(ZebWorkArea* wa) override;
  // One selection result, or the copy (connection) of the one item.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
