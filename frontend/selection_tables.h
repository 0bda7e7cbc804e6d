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

struct ZebValidationRow {
  ZebRowHeader header;
  char HANDLE[17];
  char MGSYS_HNDL[17];
  char OBJ_NAME[49];
  std::int32_t objectType;
  std::int32_t errorType;
  char MGSYS_NAME[49];
  std::int32_t resourceType;
  std::int32_t BACKGRND;
  char SUBST_TEXT[257];
  char OBJ_HNDL[17];
  std::int32_t attributeKey;
};

struct ZebDiscrepancyRow {
  ZebRowHeader header;
  char HANDLE[17];
  std::int32_t RESOLV_TYP;
  char MGSYS_NAME[49];
  char MGSYS_HNDL[17];
  char OBJ_HNDL[17];
  char OBJ_NAME[49];
  std::int32_t objectType;
  std::int32_t errorType;
  char ATTR_NAME[65];
  char DEF_VALUE[65];
  char ACT_VALUE[65];
  std::int32_t version;
  std::int32_t VERS;
  std::int32_t nameMessage;
  std::int32_t definedValueMessage;
  std::int32_t actualValueMessage;
  std::int32_t resourceType;
  std::int32_t BACKGRND;
  char SUBST_TEXT[257];
  std::int32_t PROPAPPEND;  // error rows: 1 when a value goes on in the next row
  char CMP_HNDL[17];
};

struct ZebApplicationFunctionRow {
  ZebRowHeader header;
  char HANDLE[17];
  char IN_ATTR[1025];
  char RESULT_HNDL[17];
  char OUT_ATTR[1025];
  char OBJ_NAME[101];
  char RESULT_RC[9];
  char OBJ_TYPE[9];
  char RES_TYPE[9];
  char SUBST_TEXT[257];
};

class zebvalid : public ZebTable<ZebValidationRow> {
 public:
  static constexpr const char* kName = "ZEBCVTEL";
  static constexpr ZebColumn kColumns[] = {
      {"HANDLE", ZEB_MEMBER(Row, HANDLE), ZebColumnUse::kIndex},
      {"MGSYS_HNDL", ZEB_MEMBER(Row, MGSYS_HNDL)},
      {"OBJ_NAME", ZEB_MEMBER(Row, OBJ_NAME)},
      {"OBJ_TYPE", ZEB_MEMBER(Row, objectType)},
      {"ERROR_TYPE", ZEB_MEMBER(Row, errorType)},
      {"MGSYS_NAME", ZEB_MEMBER(Row, MGSYS_NAME)},
      {"RES_TYPE", ZEB_MEMBER(Row, resourceType)},
      {"BACKGRND", ZEB_MEMBER(Row, BACKGRND), ZebColumnUse::kIndex},
      {"SUBST_TEXT", ZEB_MEMBER(Row, SUBST_TEXT)},
      {"OBJ_HNDL", ZEB_MEMBER(Row, OBJ_HNDL)},
      {"ATTR_KEY", ZEB_MEMBER(Row, attributeKey)},
  };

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
  static constexpr ZebColumn kColumns[] = {
      {"HANDLE", ZEB_MEMBER(Row, HANDLE), ZebColumnUse::kIndex},
      {"RESOLV_TYP", ZEB_MEMBER(Row, RESOLV_TYP), ZebColumnUse::kIndex},
      {"MGSYS_NAME", ZEB_MEMBER(Row, MGSYS_NAME), ZebColumnUse::kIndex},
      {"MGSYS_HNDL", ZEB_MEMBER(Row, MGSYS_HNDL)},
      {"OBJ_HNDL", ZEB_MEMBER(Row, OBJ_HNDL)},
      {"OBJ_NAME", ZEB_MEMBER(Row, OBJ_NAME)},
      {"OBJ_TYPE", ZEB_MEMBER(Row, objectType)},
      {"ERROR_TYPE", ZEB_MEMBER(Row, errorType)},
      {"ATTR_NAME", ZEB_MEMBER(Row, ATTR_NAME)},
      {"DEF_VALUE", ZEB_MEMBER(Row, DEF_VALUE)},
      {"ACT_VALUE", ZEB_MEMBER(Row, ACT_VALUE)},
      {"OBJ_VERSION", ZEB_MEMBER(Row, version)},
      {"VERS", ZEB_MEMBER(Row, VERS), ZebColumnUse::kIndex},
      {"NAME_MSG", ZEB_MEMBER(Row, nameMessage)},
      {"DEF_VALUE_MSG", ZEB_MEMBER(Row, definedValueMessage)},
      {"ACT_VALUE_MSG", ZEB_MEMBER(Row, actualValueMessage)},
      {"RES_TYPE", ZEB_MEMBER(Row, resourceType)},
      {"BACKGRND", ZEB_MEMBER(Row, BACKGRND), ZebColumnUse::kIndex},
      {"SUBST_TEXT", ZEB_MEMBER(Row, SUBST_TEXT)},
      {"PROPAPPEND", ZEB_MEMBER(Row, PROPAPPEND), ZebColumnUse::kIndex},
      {"CMP_HNDL", ZEB_MEMBER(Row, CMP_HNDL), ZebColumnUse::kIndex},
  };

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
  static constexpr ZebColumn kColumns[] = {
      {"HANDLE", ZEB_MEMBER(Row, HANDLE), ZebColumnUse::kIndex},
      {"IN_ATTR", ZEB_MEMBER(Row, IN_ATTR), ZebColumnUse::kIndex},
      {"RESULT_HNDL", ZEB_MEMBER(Row, RESULT_HNDL)},
      {"OUT_ATTR", ZEB_MEMBER(Row, OUT_ATTR)},
      {"OBJ_NAME", ZEB_MEMBER(Row, OBJ_NAME)},
      {"RESULT_RC", ZEB_MEMBER(Row, RESULT_RC)},
      {"OBJ_TYPE", ZEB_MEMBER(Row, OBJ_TYPE)},
      {"RES_TYPE", ZEB_MEMBER(Row, RES_TYPE)},
      {"SUBST_TEXT", ZEB_MEMBER(Row, SUBST_TEXT)},
  };

  zebafunc(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebafunc>()) {}

  // Runs the function: 0 with one entry per result; 4 with a status row otherwise.
  int zeb_First(ZebWorkArea* wa) override;
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
