#pragma once
// zebnav: the navigation table ZEBCVT0L. Given the item HANDLE names, one row for each
// item the item's class offers to navigate to (CMConfigItem::buildNavigateHandleSet: the
// path from its root down to the item itself), in that order, with the item's handle and
// whether it is a prototype and a leaf; every row repeats HANDLE and the prototype
// HANDLE's item is based on. Read-only: PRB_ACT is echoed and not looked at. The handle
// set lives in the work area from the first call to the last. Made anew for every
// locator call; used by the request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

// ZebNavigationRow's columns, in the order clients see them.
// clang-format off
#define ZEB_NAVIGATION_COLUMNS(COLUMN)                                                                                            \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex)  /* as received */                                                  \
  COLUMN(BASED_ON, ZebText<17>, "BASED_ON")                    /* the prototype HANDLE's item is based on; empty when none */     \
  COLUMN(TARGET, ZebText<17>, "TARGET")                        /* this row's item */                                              \
  COLUMN(prototype, ZebInteger, "PROTOTYPE")                   /* 1 for a prototype, a prototype root or a prototype reference */ \
  COLUMN(leaf, ZebInteger, "LEAF")                             /* 1 when the item is a leaf */
// clang-format on

struct ZebNavigationRow {
  ZebRowHeader header;
  ZEB_NAVIGATION_COLUMNS(ZEB_ROW_MEMBER)
};

class zebnav : public ZebTable<ZebNavigationRow> {
 public:
  static constexpr const char* kName = "ZEBCVT0L";
  static constexpr ZebColumn kColumns[] = {ZEB_NAVIGATION_COLUMNS(ZEB_COLUMN_ENTRY)};

  zebnav(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebnav>()) {}

  // Finds HANDLE's item and its handle set: 0 with one row per entry; 4 with the status
  // row 6048 (no such item) or 6770 (nothing to navigate to).
  int zeb_First(ZebWorkArea* wa) override;
  // The row of the entry at the row counter (the locator raised it already).
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
