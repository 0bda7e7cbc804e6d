#pragma once
// zebmuse: the prototype use table ZEBCVTNL. A select lists, one row each, the items that
// use the prototype MDL_HNDL (narrowed to OBJ_HNDL when that is not the null handle),
// prototype references left out. PRB_ACT 1 makes one item stop using its prototype: the
// item OBJ_HNDL, or MDL_HNDL itself when OBJ_HNDL is the null handle, or every member of
// the selection the named parameter DEFINE_GROUP lists (through a temporary selection
// group, deleted again); one row with the code. The list lives in the work area from the
// first call to the last. Made anew for every locator call; used by the request's thread
// only.

#include <cstdint>

#include "frontend/zebtables.h"

// ZebPrototypeUseRow's columns, in the order clients see them.
// clang-format off
#define ZEB_PROTOTYPE_USE_COLUMNS(COLUMN)                                                                             \
  COLUMN(MDL_HNDL, ZebText<17>, "MDL_HNDL", ZebColumnUse::kIndex)                                                     \
  COLUMN(OBJ_HNDL, ZebText<17>, "OBJ_HNDL", ZebColumnUse::kIndex)  /* list rows: the handle of the using item */      \
  COLUMN(OBJ_NAME, ZebText<49>, "OBJ_NAME")                        /* list rows: its name */                          \
  COLUMN(SYS_NAME, ZebText<49>, "SYS_NAME")                        /* list rows: the name of its configured system */ \
  COLUMN(OBJ_TYPE, ZebInteger, "OBJ_TYPE")                                                                            \
  COLUMN(RES_TYPE, ZebInteger, "RES_TYPE")
// clang-format on

struct ZebPrototypeUseRow {
  ZebRowHeader header;
  ZEB_PROTOTYPE_USE_COLUMNS(ZEB_ROW_MEMBER)
};

class zebmuse : public ZebTable<ZebPrototypeUseRow> {
 public:
  static constexpr const char* kName = "ZEBCVTNL";
  static constexpr ZebColumn kColumns[] = {ZEB_PROTOTYPE_USE_COLUMNS(ZEB_COLUMN_ENTRY)};
  static constexpr std::int32_t kStopUsing = kZebActionDelete;

  zebmuse(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebmuse>()) {}

  // Lists the users, or (PRB_ACT 1) finds what stops using its prototype; a selection
  // stops here.
  int zeb_First(ZebWorkArea* wa) override;
  // One user of the prototype.
  int zeb_Select(ZebWorkArea* wa) override;
  // The item found by zeb_First stops using its prototype.
  int zeb_Delete(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
