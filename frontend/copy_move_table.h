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

struct ZebCopyMoveRow {
  ZebRowHeader header;
  char FROM_HNDL[17];  // selection rows: the copied item
  char TO_HNDL[17];
  std::int32_t COPY_TYPE;
  char NEW_HNDL[17];   // the new item; empty when none was made
  std::int32_t FROM_VERS;
  std::int32_t TO_VERS;
  // 0 done, 1 target not found, 2 source not found, 4 the item's copy failed.
  std::int32_t RESULT;
  char SUB_TEXT[257];  // selection rows: the item's inserts
};

class zebcpymv : public ZebTable<ZebCopyMoveRow> {
 public:
  static constexpr const char* kName = "ZEBCVTCL";
  static constexpr ZebColumn kColumns[] = {
      {"FROM_HNDL", ZEB_MEMBER(Row, FROM_HNDL), ZebColumnUse::kIndex},
      {"TO_HNDL", ZEB_MEMBER(Row, TO_HNDL), ZebColumnUse::kIndex},
      {"COPY_TYPE", ZEB_MEMBER(Row, COPY_TYPE), ZebColumnUse::kIndex},
      {"NEW_HNDL", ZEB_MEMBER(Row, NEW_HNDL)},
      {"FROM_VERS", ZEB_MEMBER(Row, FROM_VERS), ZebColumnUse::kIndex},
      {"TO_VERS", ZEB_MEMBER(Row, TO_VERS), ZebColumnUse::kIndex},
      {"RESULT", ZEB_MEMBER(Row, RESULT)},
      {"SUB_TEXT", ZEB_MEMBER(Row, SUB_TEXT)},
  };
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
