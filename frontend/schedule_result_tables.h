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

// ZebScheduleTargetRow's columns, in the order clients see them.
// clang-format off
#define ZEB_SCHEDULE_TARGET_COLUMNS(COLUMN)                   \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex) \
  COLUMN(TARGET_NAME, ZebText<49>, "TARGET_NAME")             \
  COLUMN(TARGET_HNDL, ZebText<17>, "TARGET_HNDL")             \
  COLUMN(START_TIME, ZebText<17>, "START_TIME")               \
  COLUMN(END_TIME, ZebText<17>, "END_TIME")                   \
  COLUMN(result, ZebInteger, "RESULT")                        \
  COLUMN(MGSYS_NAME, ZebText<49>, "MGSYS_NAME")               \
  COLUMN(ANCESTORS, ZebText<151>, "ANCESTORS")
// clang-format on

struct ZebScheduleTargetRow {
  ZebRowHeader header;
  ZEB_SCHEDULE_TARGET_COLUMNS(ZEB_ROW_MEMBER)
};

// ZebScheduleErrorRow's columns, in the order clients see them.
// clang-format off
#define ZEB_SCHEDULE_ERROR_COLUMNS(COLUMN)                            \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex)         \
  COLUMN(TARGETHNDL, ZebText<17>, "TARGETHNDL", ZebColumnUse::kIndex) \
  COLUMN(MGSYS_NAME, ZebText<49>, "MGSYS_NAME")                       \
  COLUMN(OBJ_NAME, ZebText<49>, "OBJ_NAME")                           \
  COLUMN(resourceType, ZebInteger, "RES_TYPE")                        \
  COLUMN(errorType, ZebInteger, "ERROR_TYPE")                         \
  COLUMN(ATTR_NAME, ZebText<65>, "ATTR_NAME")                         \
  COLUMN(DEF_VALUE, ZebText<65>, "DEF_VALUE")                         \
  COLUMN(ACT_VALUE, ZebText<65>, "ACT_VALUE")                         \
  COLUMN(nameMessage, ZebInteger, "NAME_MSG")                         \
  COLUMN(definedValueMessage, ZebInteger, "DEF_VALUE_MSG")            \
  COLUMN(actualValueMessage, ZebInteger, "ACT_VALUE_MSG")             \
  COLUMN(SUBST_TEXT, ZebText<257>, "SUBST_TEXT")
// clang-format on

struct ZebScheduleErrorRow {
  ZebRowHeader header;
  ZEB_SCHEDULE_ERROR_COLUMNS(ZEB_ROW_MEMBER)
};

class zebsutgt : public ZebTable<ZebScheduleTargetRow> {
 public:
  static constexpr const char* kName = "ZEBCVTRL";
  static constexpr ZebColumn kColumns[] = {ZEB_SCHEDULE_TARGET_COLUMNS(ZEB_COLUMN_ENTRY)};

  zebsutgt(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebsutgt>()) {}

  // Finds the update: 0 with one row per target; 4 with its status row otherwise.
  int zeb_First(ZebWorkArea* wa) override;
  // The row of the target at (total - counter): the last target first.
  int zeb_Select(ZebWorkArea* wa) override;
};

class zebsust : public ZebTable<ZebScheduleErrorRow> {
 public:
  static constexpr const char* kName = "ZEBCVTSL";
  static constexpr ZebColumn kColumns[] = {ZEB_SCHEDULE_ERROR_COLUMNS(ZEB_COLUMN_ENTRY)};

  zebsust(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebsust>()) {}

  // Reads the target's errors into the request's state: 0 with one entry per error; 4
  // with the status row otherwise.
  int zeb_First(ZebWorkArea* wa) override;
  void zeb_MakeEntryCurrent(ZebWorkArea* wa, std::int32_t index) override;
  // The current error's next attribute difference.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
