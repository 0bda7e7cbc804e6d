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

struct ZebItemActionRow {
  ZebRowHeader header;
  char unusedText[257];  // always empty
  char HANDLE[17];       // as received
  std::int32_t unused1;  // always 0
  std::int32_t unused2;  // always 0
  char ITEM_HNDL[17];    // PRB_ACT 21: the listed item
  char ITEM_NAME[49];
  std::int32_t objectType;
  std::int32_t resourceType;  // not filled for object type 3
  char AUTH_STRING[2048];
};

class zebadap : public ZebTable<ZebItemActionRow> {
 public:
  static constexpr const char* kName = "ZEBCVT3L";
  static constexpr ZebColumn kColumns[] = {
      {"UNUSED_TEXT", ZEB_MEMBER(Row, unusedText)},
      {"HANDLE", ZEB_MEMBER(Row, HANDLE), ZebColumnUse::kIndex},
      {"UNUSED_1", ZEB_MEMBER(Row, unused1)},
      {"UNUSED_2", ZEB_MEMBER(Row, unused2)},
      {"ITEM_HNDL", ZEB_MEMBER(Row, ITEM_HNDL)},
      {"ITEM_NAME", ZEB_MEMBER(Row, ITEM_NAME)},
      {"OBJ_TYPE", ZEB_MEMBER(Row, objectType)},
      {"RES_TYPE", ZEB_MEMBER(Row, resourceType)},
      {"AUTH_STRING", ZEB_MEMBER(Row, AUTH_STRING)},
  };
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
