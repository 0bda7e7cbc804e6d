#pragma once
// zebadap: the item action table ZEBCVT3L. Two actions on the subtree of the item HANDLE
// names, chosen by PRB_ACT: 20 resets what the item and its descendants record about
// their actual counterparts existing (one row with the result), 21 lists the item and
// its descendants that carry an authority string, root first and then depth first, one
// row each. Any other PRB_ACT answers no row. For PRB_ACT 21 the handles of the subtree
// live in the work area from the first call to the last. Made anew for every locator
// call; used by the request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

class CMConfigItem;

// ZebItemActionRow's columns, in the order clients see them.
// clang-format off
#define ZEB_ITEM_ACTION_COLUMNS(COLUMN)                                                           \
  COLUMN(unusedText, ZebText<257>, "UNUSED_TEXT")              /* always empty */                 \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex)  /* as received */                  \
  COLUMN(unused1, ZebInteger, "UNUSED_1")                      /* always 0 */                     \
  COLUMN(unused2, ZebInteger, "UNUSED_2")                      /* always 0 */                     \
  COLUMN(ITEM_HNDL, ZebText<17>, "ITEM_HNDL")                  /* PRB_ACT 21: the listed item */  \
  COLUMN(ITEM_NAME, ZebText<49>, "ITEM_NAME")                                                     \
  COLUMN(objectType, ZebInteger, "OBJ_TYPE")                                                      \
  COLUMN(resourceType, ZebInteger, "RES_TYPE")                 /* not filled for object type 3 */ \
  COLUMN(AUTH_STRING, ZebText<2048>, "AUTH_STRING")
// clang-format on

struct ZebItemActionRow {
  ZebRowHeader header;
  ZEB_ITEM_ACTION_COLUMNS(ZEB_ROW_MEMBER)
};

class zebadap : public ZebTable<ZebItemActionRow> {
 public:
  static constexpr const char* kName = "ZEBCVT3L";
  static constexpr ZebColumn kColumns[] = {ZEB_ITEM_ACTION_COLUMNS(ZEB_COLUMN_ENTRY)};
  enum Action { kResetExists = 20, kListAuthorities = 21 };

  zebadap(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebadap>()) {}

  // Finds HANDLE's item (and for PRB_ACT 21 lists its subtree); the row counter starts
  // at 1, or stays 0 (no row) for an action the table does not have.
  int zeb_First(ZebWorkArea* wa) override;
  // PRB_ACT 20: the reset; 21: the next listed item with an authority string, or 1
  // when none is left (no row).
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;

 private:
  // PRB_ACT 20: resets the subtree when the session may change it; the status says how
  // it went.
  void resetSubtree(ZebWorkArea* wa);
  // PRB_ACT 21: describes the next listed item with an authority string; 1 when none is
  // left.
  int nextAuthority(ZebWorkArea* wa);
  // Fills columns ITEM_HNDL to AUTH_STRING from the item; whether it has an authority
  // string the session may see.
  bool describe(CMConfigItem& item);
};
