#pragma once
// The tables that show what a scheduled update did. Both are read-only: PRB_ACT is
// echoed and not looked at; HANDLE names the scheduled update.
//
// zebsutgt (ZEBCVTRL): one row per target of the update, from the last target to the
// first, with the target's name and handle (empty and the null handle for a target that
// no longer exists), when its part of the last run started and ended (the scheduled
// start when it has not run), its result, its managed system's name and the names of the
// ancestors of the targets.
//
// zebsust (ZEBCVTSL): the errors recorded for the target TARGETHNDL in the last run, one
// row per attribute difference of each error (one row for an error without any): the
// error's item, managed system and resource type, its error type and text inserts, and
// the differing attribute's display name with its defined and actual value.
//
// For both, a null or unknown handle gives one row with 0x420000 + 6048, and a handle of
// an item that is not a scheduled update one row with status 0. Made anew for every
// locator call; what a request keeps lives in the work area's table state. Used by the
// request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

struct ZebScheduleTargetRow {
  ZebRowHeader header;
  char HANDLE[17];
  char TARGET_NAME[49];
  char TARGET_HNDL[17];
  char START_TIME[17];
  char END_TIME[17];
  std::int32_t result;
  char MGSYS_NAME[49];
  char ANCESTORS[151];
};

struct ZebScheduleErrorRow {
  ZebRowHeader header;
  char HANDLE[17];
  char TARGETHNDL[17];
  char MGSYS_NAME[49];
  char OBJ_NAME[49];
  std::int32_t resourceType;
  std::int32_t errorType;
  char ATTR_NAME[65];
  char DEF_VALUE[65];
  char ACT_VALUE[65];
  std::int32_t nameMessage;
  std::int32_t definedValueMessage;
  std::int32_t actualValueMessage;
  char SUBST_TEXT[257];
};

class zebsutgt : public ZebTable<ZebScheduleTargetRow> {
 public:
  static constexpr const char* kName = "ZEBCVTRL";
  static constexpr ZebColumn kColumns[] = {
      {"HANDLE", ZEB_MEMBER(Row, HANDLE), ZebColumnUse::kIndex},
      {"TARGET_NAME", ZEB_MEMBER(Row, TARGET_NAME)},
      {"TARGET_HNDL", ZEB_MEMBER(Row, TARGET_HNDL)},
      {"START_TIME", ZEB_MEMBER(Row, START_TIME)},
      {"END_TIME", ZEB_MEMBER(Row, END_TIME)},
      {"RESULT", ZEB_MEMBER(Row, result)},
      {"MGSYS_NAME", ZEB_MEMBER(Row, MGSYS_NAME)},
      {"ANCESTORS", ZEB_MEMBER(Row, ANCESTORS)},
  };

  zebsutgt(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebsutgt>()) {}

  // Finds the update: 0 with one row per target; 4 with its status row otherwise.
  int zeb_First(ZebWorkArea* wa) override;
  // The row of the target at (total - counter): the last target first.
  int zeb_Select(ZebWorkArea* wa) override;
};

class zebsust : public ZebTable<ZebScheduleErrorRow> {
 public:
  static constexpr const char* kName = "ZEBCVTSL";
  static constexpr ZebColumn kColumns[] = {
      {"HANDLE", ZEB_MEMBER(Row, HANDLE), ZebColumnUse::kIndex},
      {"TARGETHNDL", ZEB_MEMBER(Row, TARGETHNDL), ZebColumnUse::kIndex},
      {"MGSYS_NAME", ZEB_MEMBER(Row, MGSYS_NAME)},
      {"OBJ_NAME", ZEB_MEMBER(Row, OBJ_NAME)},
      {"RES_TYPE", ZEB_MEMBER(Row, resourceType)},
      {"ERROR_TYPE", ZEB_MEMBER(Row, errorType)},
      {"ATTR_NAME", ZEB_MEMBER(Row, ATTR_NAME)},
      {"DEF_VALUE", ZEB_MEMBER(Row, DEF_VALUE)},
      {"ACT_VALUE", ZEB_MEMBER(Row, ACT_VALUE)},
      {"NAME_MSG", ZEB_MEMBER(Row, nameMessage)},
      {"DEF_VALUE_MSG", ZEB_MEMBER(Row, definedValueMessage)},
      {"ACT_VALUE_MSG", ZEB_MEMBER(Row, actualValueMessage)},
      {"SUBST_TEXT", ZEB_MEMBER(Row, SUBST_TEXT)},
  };

  zebsust(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebsust>()) {}

  // Reads the target's errors into the request's state: 0 with one entry per error; 4
  // with the status row otherwise.
  int zeb_First(ZebWorkArea* wa) override;
  void zeb_MakeEntryCurrent(ZebWorkArea* wa, std::int32_t index) override;
  // The current error's next attribute difference.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
