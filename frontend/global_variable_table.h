#pragma once
// zebglvar: the global variable table ZEBCVTDL. Reads, defines, changes and deletes the
// configuration's global variables: PRB_ACT 1 deletes VAR_NAME, 2 and 4 define or
// replace it with VAR_VALUE and VAR_DESC_S (the configuration checks the right to change
// the variables and takes their ownership for the session), 3 lists them: the one named
// VAR_NAME, or every one when VAR_NAME was not given. PRB_ACT 0 takes the action from the
// kind of SQL statement. A select keeps the variables it read in the work area for the
// rest of its query. Made anew for every locator call; used by the request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

class CMSymParm;

// ZebGlobalVariableRow's columns, in the order clients see them.
// clang-format off
#define ZEB_GLOBAL_VARIABLE_COLUMNS(COLUMN)                                                                                      \
  COLUMN(VAR_NAME, ZebText<49>, "VAR_NAME", ZebColumnUse::kIndex)                                                                \
  COLUMN(VAR_VALUE, ZebText<65>, "VAR_VALUE", ZebColumnUse::kIndex)                                                              \
  COLUMN(kind, ZebInteger, "VAR_KIND")                                 /* select rows: the variable's kind */                    \
  COLUMN(descriptionResid, ZebInteger, "DESC_RESID")                   /* select rows of kind 3: the description's message id */ \
  COLUMN(VAR_DESC_S, ZebText<65>, "VAR_DESC_S", ZebColumnUse::kIndex)  /* select rows of kind 2: the user description */
// clang-format on

struct ZebGlobalVariableRow {
  ZebRowHeader header;
  ZEB_GLOBAL_VARIABLE_COLUMNS(ZEB_ROW_MEMBER)
};

class zebglvar : public ZebTable<ZebGlobalVariableRow> {
 public:
  static constexpr const char* kName = "ZEBCVTDL";
  static constexpr ZebColumn kColumns[] = {ZEB_GLOBAL_VARIABLE_COLUMNS(ZEB_COLUMN_ENTRY)};
  static constexpr bool kActionFromStatementKind = true;
  // Clients whose version text sorts below this one know no product-option kind: they
  // are shown such variables as user variables.
  static constexpr const char* kProductKindVersion = "03.50.00";

  zebglvar(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebglvar>()) {}

  // A select reads the variables (one row for VAR_NAME, else one per variable); the
  // other actions have one row.
  int zeb_First(ZebWorkArea* wa) override;
  // The variable named VAR_NAME; a name not found leaves the row as received, status 0.
  int zeb_Select(ZebWorkArea* wa) override;
  // The variable at the row counter.
  int zeb_SelectAll(ZebWorkArea* wa) override;
  int zeb_Delete(ZebWorkArea* wa) override;
  int zeb_Insert(ZebWorkArea* wa) override;
  int zeb_Update(ZebWorkArea* wa) override;

 private:
  void describe(const CMSymParm& parm, const ZebWorkArea& wa);
  // Defines or replaces VAR_NAME (insert and update alike).
  int define(ZebWorkArea* wa);
};
