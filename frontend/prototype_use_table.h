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

struct ZebPrototypeUseRow {
  ZebRowHeader header;
  char MDL_HNDL[17];
  char OBJ_HNDL[17];   // list rows: the handle of the using item
  char OBJ_NAME[49];   // list rows: its name
  char SYS_NAME[49];   // list rows: the name of its configured system
  std::int32_t OBJ_TYPE;
  std::int32_t RES_TYPE;
};

class zebmuse : public ZebTable<ZebPrototypeUseRow> {
 public:
  static constexpr const char* kName = "ZEBCVTNL";
  static constexpr ZebColumn kColumns[] = {
      {"MDL_HNDL", ZEB_MEMBER(Row, MDL_HNDL), ZebColumnUse::kIndex},
      {"OBJ_HNDL", ZEB_MEMBER(Row, OBJ_HNDL), ZebColumnUse::kIndex},
      {"OBJ_NAME", ZEB_MEMBER(Row, OBJ_NAME)},
      {"SYS_NAME", ZEB_MEMBER(Row, SYS_NAME)},
      {"OBJ_TYPE", ZEB_MEMBER(Row, OBJ_TYPE)},
      {"RES_TYPE", ZEB_MEMBER(Row, RES_TYPE)},
  };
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
