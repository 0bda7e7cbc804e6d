#pragma once
// Two tables that run one operation on an item found by its handle and answer one row
// per entry of the collection the operation fills; each row also carries its status as
// signed decimal text.
//
// zebdscvy (ZEBCVTUL): discovery of the managed systems of the group CSG_HNDL through its
// agents, one row per result line (the line's result as the row status). Discovery that
// made no line answers one row: the first definition error's code with its inserts, or
// 0x420000 + 6089 when nothing was reported.
//
// zebauth (ZEBCVTVL): the access the bound session has to the item HANDLE for the access
// kind ACCESS, one row per access check made (each check's own code as the row status);
// none recorded: one row with 0x420000 + 6048.
//
// Made anew for every locator call; what a request keeps lives in the work area's table
// state from the first call to the last. Used by the request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

// ZebDiscoveryRow's columns, in the order clients see them.
// clang-format off
#define ZEB_DISCOVERY_COLUMNS(COLUMN)                             \
  COLUMN(CSG_HNDL, ZebText<17>, "CSG_HNDL", ZebColumnUse::kIndex) \
  COLUMN(SYS_HNDL, ZebText<17>, "SYS_HNDL")                       \
  COLUMN(SYS_NAME, ZebText<101>, "SYS_NAME")                      \
  COLUMN(AGENT_NAME, ZebText<49>, "AGENT_NAME")                   \
  COLUMN(STATUS_TEXT, ZebText<9>, "STATUS_TEXT")                  \
  COLUMN(SUB_TEXT, ZebText<257>, "SUB_TEXT")
// clang-format on

struct ZebDiscoveryRow {
  ZebRowHeader header;
  ZEB_DISCOVERY_COLUMNS(ZEB_ROW_MEMBER)
};

// ZebAccessCheckRow's columns, in the order clients see them.
// clang-format off
#define ZEB_ACCESS_CHECK_COLUMNS(COLUMN)                      \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex) \
  COLUMN(ACCESS, ZebInteger, "ACCESS", ZebColumnUse::kIndex)  \
  COLUMN(OBJ_NAME, ZebText<101>, "OBJ_NAME")                  \
  COLUMN(OBJ_HNDL, ZebText<17>, "OBJ_HNDL")                   \
  COLUMN(OBJ_TYPE, ZebInteger, "OBJ_TYPE")                    \
  COLUMN(RES_TYPE, ZebInteger, "RES_TYPE")                    \
  COLUMN(STATUS_TEXT, ZebText<9>, "STATUS_TEXT")              \
  COLUMN(OBJ_TYPE_TEXT, ZebText<9>, "OBJ_TYPE_TEXT")          \
  COLUMN(RES_TYPE_TEXT, ZebText<9>, "RES_TYPE_TEXT")          \
  COLUMN(SUB_TEXT, ZebText<257>, "SUB_TEXT")
// clang-format on

struct ZebAccessCheckRow {
  ZebRowHeader header;
  ZEB_ACCESS_CHECK_COLUMNS(ZEB_ROW_MEMBER)
};

class zebdscvy : public ZebTable<ZebDiscoveryRow> {
 public:
  static constexpr const char* kName = "ZEBCVTUL";
  static constexpr ZebColumn kColumns[] = {ZEB_DISCOVERY_COLUMNS(ZEB_COLUMN_ENTRY)};

  zebdscvy(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebdscvy>()) {}

  // Runs the discovery and keeps its lines.
  int zeb_First(ZebWorkArea* wa) override;
  // One result line.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};

class zebauth : public ZebTable<ZebAccessCheckRow> {
 public:
  static constexpr const char* kName = "ZEBCVTVL";
  static constexpr ZebColumn kColumns[] = {ZEB_ACCESS_CHECK_COLUMNS(ZEB_COLUMN_ENTRY)};

  zebauth(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebauth>()) {}

  // Runs the access check and keeps the checks it recorded.
  int zeb_First(ZebWorkArea* wa) override;
  // One access check.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
