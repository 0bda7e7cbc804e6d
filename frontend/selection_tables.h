#pragma once
// The tables that act on a selection of items through a temporary selection group (made
// for the request and deleted before zeb_First returns, on every path): the group is the
// member list given as the named parameter "DEFINE_GROUP" (or, where the table says so,
// the item of HANDLE).
//
// zebvalid (ZEBCVTEL): validates the selection's items; one row per error found, with
// the item, its managed system and the error's text. BACKGRND 1 makes the group schedule
// the validation instead; the status row then names the scheduled update.
//
// zebdiscr (ZEBCVTFL): runs an update kind (RESOLV_TYP: 3 compare, 1 and 9 definition
// from actual, 2 and 10 actual from definition, 8 discover, 21-24 compare with a second
// item) over the selection, or over the one item whose handle DEFINE_GROUP carries for
// kinds above 8, and answers one row per attribute difference of each error (one row for
// an error without any). A value longer than its 64 characters goes on in continuation
// rows to clients at level 03.60.02 and above; older clients get its first 64.
//
// zebafunc (ZEBCVTML): runs an application function (IN_ATTR, an attribute set in text
// form) on the item of HANDLE, on the selection (HANDLE null and DEFINE_GROUP given) or
// on the configuration (HANDLE null, no selection); one row per result.
//
// Made anew for every locator call; what a request keeps lives in the work area's table
// state. Used by the request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

// ZebValidationRow's columns, in the order clients see them.
// clang-format off
#define ZEB_VALIDATION_COLUMNS(COLUMN)                           \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex)    \
  COLUMN(MGSYS_HNDL, ZebText<17>, "MGSYS_HNDL")                  \
  COLUMN(OBJ_NAME, ZebText<49>, "OBJ_NAME")                      \
  COLUMN(objectType, ZebInteger, "OBJ_TYPE")                     \
  COLUMN(errorType, ZebInteger, "ERROR_TYPE")                    \
  COLUMN(MGSYS_NAME, ZebText<49>, "MGSYS_NAME")                  \
  COLUMN(resourceType, ZebInteger, "RES_TYPE")                   \
  COLUMN(BACKGRND, ZebInteger, "BACKGRND", ZebColumnUse::kIndex) \
  COLUMN(SUBST_TEXT, ZebText<257>, "SUBST_TEXT")                 \
  COLUMN(OBJ_HNDL, ZebText<17>, "OBJ_HNDL")                      \
  COLUMN(attributeKey, ZebInteger, "ATTR_KEY")
// clang-format on

struct ZebValidationRow {
  ZebRowHeader header;
  ZEB_VALIDATION_COLUMNS(ZEB_ROW_MEMBER)
};

// ZebDiscrepancyRow's columns, in the order clients see them.
// clang-format off
#define ZEB_DISCREPANCY_COLUMNS(COLUMN)                                                                                        \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex)                                                                  \
  COLUMN(RESOLV_TYP, ZebInteger, "RESOLV_TYP", ZebColumnUse::kIndex)                                                           \
  COLUMN(MGSYS_NAME, ZebText<49>, "MGSYS_NAME", ZebColumnUse::kIndex)                                                          \
  COLUMN(MGSYS_HNDL, ZebText<17>, "MGSYS_HNDL")                                                                                \
  COLUMN(OBJ_HNDL, ZebText<17>, "OBJ_HNDL")                                                                                    \
  COLUMN(OBJ_NAME, ZebText<49>, "OBJ_NAME")                                                                                    \
  COLUMN(objectType, ZebInteger, "OBJ_TYPE")                                                                                   \
  COLUMN(errorType, ZebInteger, "ERROR_TYPE")                                                                                  \
  COLUMN(ATTR_NAME, ZebText<65>, "ATTR_NAME")                                                                                  \
  COLUMN(DEF_VALUE, ZebText<65>, "DEF_VALUE")                                                                                  \
  COLUMN(ACT_VALUE, ZebText<65>, "ACT_VALUE")                                                                                  \
  COLUMN(version, ZebInteger, "OBJ_VERSION")                                                                                   \
  COLUMN(VERS, ZebInteger, "VERS", ZebColumnUse::kIndex)                                                                       \
  COLUMN(nameMessage, ZebInteger, "NAME_MSG")                                                                                  \
  COLUMN(definedValueMessage, ZebInteger, "DEF_VALUE_MSG")                                                                     \
  COLUMN(actualValueMessage, ZebInteger, "ACT_VALUE_MSG")                                                                      \
  COLUMN(resourceType, ZebInteger, "RES_TYPE")                                                                                 \
  COLUMN(BACKGRND, ZebInteger, "BACKGRND", ZebColumnUse::kIndex)                                                               \
  COLUMN(SUBST_TEXT, ZebText<257>, "SUBST_TEXT")                                                                               \
  COLUMN(PROPAPPEND, ZebInteger, "PROPAPPEND", ZebColumnUse::kIndex)  /* error rows: 1 when a value goes on in the next row */ \
  COLUMN(CMP_HNDL, ZebText<17>, "CMP_HNDL", ZebColumnUse::kIndex)
// clang-format on

struct ZebDiscrepancyRow {
  ZebRowHeader header;
  ZEB_DISCREPANCY_COLUMNS(ZEB_ROW_MEMBER)
};

// ZebApplicationFunctionRow's columns, in the order clients see them.
// clang-format off
#define ZEB_APPLICATION_FUNCTION_COLUMNS(COLUMN)                  \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex)     \
  COLUMN(IN_ATTR, ZebText<1025>, "IN_ATTR", ZebColumnUse::kIndex) \
  COLUMN(RESULT_HNDL, ZebText<17>, "RESULT_HNDL")                 \
  COLUMN(OUT_ATTR, ZebText<1025>, "OUT_ATTR")                     \
  COLUMN(OBJ_NAME, ZebText<101>, "OBJ_NAME")                      \
  COLUMN(RESULT_RC, ZebText<9>, "RESULT_RC")                      \
  COLUMN(OBJ_TYPE, ZebText<9>, "OBJ_TYPE")                        \
  COLUMN(RES_TYPE, ZebText<9>, "RES_TYPE")                        \
  COLUMN(SUBST_TEXT, ZebText<257>, "SUBST_TEXT")
// clang-format on

struct ZebApplicationFunctionRow {
  ZebRowHeader header;
  ZEB_APPLICATION_FUNCTION_COLUMNS(ZEB_ROW_MEMBER)
};

class zebvalid : public ZebTable<ZebValidationRow> {
 public:
  static constexpr const char* kName = "ZEBCVTEL";
  static constexpr ZebColumn kColumns[] = {ZEB_VALIDATION_COLUMNS(ZEB_COLUMN_ENTRY)};

  zebvalid(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebvalid>()) {}

  // Validates the selection: 0 with one entry per error; 4 with a status row otherwise.
  int zeb_First(ZebWorkArea* wa) override;
  void zeb_MakeEntryCurrent(ZebWorkArea* wa, std::int32_t index) override;
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};

class zebdiscr : public ZebTable<ZebDiscrepancyRow> {
 public:
  static constexpr const char* kName = "ZEBCVTFL";
  static constexpr ZebColumn kColumns[] = {ZEB_DISCREPANCY_COLUMNS(ZEB_COLUMN_ENTRY)};

  zebdiscr(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebdiscr>()) {}

  // Runs the update kind: 0 with one entry per error; 4 with a status row otherwise.
  int zeb_First(ZebWorkArea* wa) override;
  void zeb_MakeEntryCurrent(ZebWorkArea* wa, std::int32_t index) override;
  // The current error's next difference, or the next piece of a long value.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};

class zebafunc : public ZebTable<ZebApplicationFunctionRow> {
 public:
  static constexpr const char* kName = "ZEBCVTML";
  static constexpr ZebColumn kColumns[] = {ZEB_APPLICATION_FUNCTION_COLUMNS(ZEB_COLUMN_ENTRY)};

  zebafunc(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebafunc>()) {}

  // Runs the function: 0 with one entry per result; 4 with a status row otherwise.
  int zeb_First(ZebWorkArea* wa) override;
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
