#pragma once
// zebmaker: the actual-resource action table ZEBCVTGL. One action on the real side of
// the item HANDLE names (usually a managed system), chosen by ACT_ACT: 1 defines a
// resource from the actual one named ACT_NAME of type ACT_TYPE, 2 deletes that actual
// resource, 3 discovers the managed systems behind the item; any other value does
// nothing. Every request answers exactly one row: its status is the action's code and
// its last column the action's substitution text. Deleting a real resource asks the
// session for access ModifyActual and exclusive ownership of the item first, as an
// update of the real side does. Made anew for every locator call; used by the request's
// thread only.

#include <cstdint>

#include "frontend/zebtables.h"

class CMConfigItem;
class CMSubstitutionText;

// ZebActualActionRow's columns, in the order clients see them.
// clang-format off
#define ZEB_ACTUAL_ACTION_COLUMNS(COLUMN)                                                               \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex)      /* as received */                    \
  COLUMN(ACT_NAME, ZebText<49>, "ACT_NAME", ZebColumnUse::kIndex)  /* as received */                    \
  COLUMN(ACT_TYPE, ZebInteger, "ACT_TYPE", ZebColumnUse::kIndex)   /* as received */                    \
  COLUMN(ACT_ACT, ZebInteger, "ACT_ACT", ZebColumnUse::kIndex)     /* as received */                    \
  COLUMN(OBJ_VERS, ZebInteger, "OBJ_VERS", ZebColumnUse::kIndex)   /* as received (0 when not) */       \
  COLUMN(SUB_TEXT, ZebText<257>, "SUB_TEXT")                       /* the action's substitution text */
// clang-format on

struct ZebActualActionRow {
  ZebRowHeader header;
  ZEB_ACTUAL_ACTION_COLUMNS(ZEB_ROW_MEMBER)
};

class zebmaker : public ZebTable<ZebActualActionRow> {
 public:
  static constexpr const char* kName = "ZEBCVTGL";
  static constexpr ZebColumn kColumns[] = {ZEB_ACTUAL_ACTION_COLUMNS(ZEB_COLUMN_ENTRY)};
  enum Action { kCreateFromActual = 1, kDeleteActual = 2, kDiscover = 3 };

  zebmaker(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebmaker>()) {}

  // Finds HANDLE's item and keeps it in the work area; 4 (one row with the status) when
  // the request failed already or there is no such item.
  int zeb_First(ZebWorkArea* wa) override;
  // Carries out ACT_ACT on the found item.
  int zeb_Select(ZebWorkArea* wa) override;

 private:
  // The version OBJ_VERS names when the query gave it, else null.
  const unsigned* receivedVersion(const ZebWorkArea* wa, unsigned& version) const;
  // ACT_ACT 2: the deletion when the session may change the item's real side and owns it.
  unsigned deleteActual(ZebWorkArea* wa, CMConfigItem& item, CMSubstitutionText& text);
};
