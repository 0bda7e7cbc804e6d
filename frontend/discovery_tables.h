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

struct ZebDiscoveryRow {
  ZebRowHeader header;
  char CSG_HNDL[17];
  char SYS_HNDL[17];
  char SYS_NAME[101];
  char AGENT_NAME[49];
  char STATUS_TEXT[9];
  char SUB_TEXT[257];
};

struct ZebAccessCheckRow {
  ZebRowHeader header;
  char HANDLE[17];
  std::int32_t ACCESS;
  char OBJ_NAME[101];
  char OBJ_HNDL[17];
  std::int32_t OBJ_TYPE;
  std::int32_t RES_TYPE;
  char STATUS_TEXT[9];
  char OBJ_TYPE_TEXT[9];
  char RES_TYPE_TEXT[9];
  char SUB_TEXT[257];
};

class zebdscvy : public ZebTable<ZebDiscoveryRow> {
 public:
  static constexpr const char* kName = "ZEBCVTUL";
  static constexpr ZebColumn kColumns[] = {
      {"CSG_HNDL", ZEB_MEMBER(Row, CSG_HNDL), ZebColumnUse::kIndex},
      {"SYS_HNDL", ZEB_MEMBER(Row, SYS_HNDL)},
      {"SYS_NAME", ZEB_MEMBER(Row, SYS_NAME)},
      {"AGENT_NAME", ZEB_MEMBER(Row, AGENT_NAME)},
      {"STATUS_TEXT", ZEB_MEMBER(Row, STATUS_TEXT)},
      {"SUB_TEXT", ZEB_MEMBER(Row, SUB_TEXT)},
  };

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
  static constexpr ZebColumn kColumns[] = {
      {"HANDLE", ZEB_MEMBER(Row, HANDLE), ZebColumnUse::kIndex},
      {"ACCESS", ZEB_MEMBER(Row, ACCESS), ZebColumnUse::kIndex},
      {"OBJ_NAME", ZEB_MEMBER(Row, OBJ_NAME)},
      {"OBJ_HNDL", ZEB_MEMBER(Row, OBJ_HNDL)},
      {"OBJ_TYPE", ZEB_MEMBER(Row, OBJ_TYPE)},
      {"RES_TYPE", ZEB_MEMBER(Row, RES_TYPE)},
      {"STATUS_TEXT", ZEB_MEMBER(Row, STATUS_TEXT)},
      {"OBJ_TYPE_TEXT", ZEB_MEMBER(Row, OBJ_TYPE_TEXT)},
      {"RES_TYPE_TEXT", ZEB_MEMBER(Row, RES_TYPE_TEXT)},
      {"SUB_TEXT", ZEB_MEMBER(Row, SUB_TEXT)},
  };

  zebauth(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebauth>()) {}

  // Runs the access check and keeps the checks it recorded.
  int zeb_First(ZebWorkArea* wa) override;
  // One access check.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
