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

struct ZebObjectListRow {
  ZebRowHeader header;
  char PHANDLE[17];  // as received
  char HANDLE[17];   // the listed item
  std::int32_t OTYPE;
  std::int32_t ORSCTYPE;
  char NAME[49];
  char RESERVED[257];  // always empty
  char RSC_NAME[49];
};

class zebobj : public ZebTable<ZebObjectListRow> {
 public:
  static constexpr const char* kName = "ZEBCVTKL";
  static constexpr ZebColumn kColumns[] = {
      {"PHANDLE", ZEB_MEMBER(Row, PHANDLE), ZebColumnUse::kIndex},
      {"HANDLE", ZEB_MEMBER(Row, HANDLE)},
      {"OTYPE", ZEB_MEMBER(Row, OTYPE), ZebColumnUse::kIndex},
      {"ORSCTYPE", ZEB_MEMBER(Row, ORSCTYPE), ZebColumnUse::kIndex},
      {"NAME", ZEB_MEMBER(Row, NAME)},
      {"RESERVED", ZEB_MEMBER(Row, RESERVED)},
      {"RSC_NAME", ZEB_MEMBER(Row, RSC_NAME)},
  };

  zebobj(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebobj>()) {}

  // Finds the parent (4 with the status row 6048 when PHANDLE names no item) and lists
  // the matching items: 0, with one row per item (none for an empty list).
  int zeb_First(ZebWorkArea* wa) override;
  // The row of the item at the row counter; raises the counter.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
