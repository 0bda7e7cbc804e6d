#pragma once
// zebobj: the object list table ZEBCVTKL. Lists the items of object type OTYPE (of
// resource type ORSCTYPE unless it is 0, and matching the attribute set of the named
// parameter INATTRS when one is given) below the item PHANDLE names, or across the whole
// configuration for the null handle: one row per item, in the order the configuration
// produced them, with its handle, name and resource name. Read-only: PRB_ACT is echoed.
// The handle list lives in the work area from the first call to the last; an item gone
// since the list was made gives a row with the status 6048 and ends the request. Made
// anew for every locator call; used by the request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

// ZebObjectListRow's columns, in the order clients see them.
// clang-format off
#define ZEB_OBJECT_LIST_COLUMNS(COLUMN)                                                \
  COLUMN(PHANDLE, ZebText<17>, "PHANDLE", ZebColumnUse::kIndex)  /* as received */     \
  COLUMN(HANDLE, ZebText<17>, "HANDLE")                          /* the listed item */ \
  COLUMN(OTYPE, ZebInteger, "OTYPE", ZebColumnUse::kIndex)                             \
  COLUMN(ORSCTYPE, ZebInteger, "ORSCTYPE", ZebColumnUse::kIndex)                       \
  COLUMN(NAME, ZebText<49>, "NAME")                                                    \
  COLUMN(RESERVED, ZebText<257>, "RESERVED")                     /* always empty */    \
  COLUMN(RSC_NAME, ZebText<49>, "RSC_NAME")
// clang-format on

struct ZebObjectListRow {
  ZebRowHeader header;
  ZEB_OBJECT_LIST_COLUMNS(ZEB_ROW_MEMBER)
};

class zebobj : public ZebTable<ZebObjectListRow> {
 public:
  static constexpr const char* kName = "ZEBCVTKL";
  static constexpr ZebColumn kColumns[] = {ZEB_OBJECT_LIST_COLUMNS(ZEB_COLUMN_ENTRY)};

  zebobj(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebobj>()) {}

  // Finds the parent (4 with the status row 6048 when PHANDLE names no item) and lists
  // the matching items: 0, with one row per item (none for an empty list).
  int zeb_First(ZebWorkArea* wa) override;
  // The row of the item at the row counter; raises the counter.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
