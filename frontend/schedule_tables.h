#pragma once
// The tables that define, change, run and list scheduled updates.
//
// zebupdt (ZEBCVTQL), by what the query gives, in this order:
//   ONDEMAND: runs the scheduled update named NAME now (row status 0 whatever the run
//     answered; 6048 when there is none of that name; nothing without NAME).
//   MULT: one part of a target list; LAST 0 says more parts follow, and the session
//     collects them under HANDLE. On the last part a null HANDLE defines a new update
//     (its handle comes back in HANDLE) and any other HANDLE changes that update's name
//     and targets. The update is then verified for the session's user: a new one that
//     fails is deleted, a changed one that fails gets back its name and targets as they
//     were. The row carries the verification's code.
//   HANDLE: with PRB_ACT 1 deletes the update; otherwise one row describing it per
//     target (none without targets).
//   TARGETHNDL: one row per scheduled update that concerns the item.
//   none of these: one row with 0x420000 + 6047.
// Run now, change and delete first check that the session may act on the update (the
// scheduler always may). Unknown items and items that are no scheduled updates give
// 0x420000 + 6048.
//
// zebuprun (ZEBCVTTL): runs every enabled on-demand scheduled update named NAME, waits
// for them and answers one row with the runs' code; without NAME nothing runs.
//
// Made anew for every locator call; what a query keeps lives in the work area's table
// state. Used by the request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

// ZebScheduleRow's columns, in the order clients see them.
// clang-format off
#define ZEB_SCHEDULE_COLUMNS(COLUMN)                                              \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex)                     \
  COLUMN(TARGETHNDL, ZebText<17>, "TARGETHNDL", ZebColumnUse::kIndex)             \
  COLUMN(NAME, ZebText<49>, "NAME", ZebColumnUse::kIndex)                         \
  COLUMN(START_TIME, ZebText<17>, "START_TIME")                                   \
  COLUMN(schedStatus, ZebInteger, "SCHED_STATUS", ZebColumnUse::kIndex, "STATUS") \
  COLUMN(enabled, ZebInteger, "ENABLED")                                          \
  COLUMN(DESCRIPTION, ZebText<65>, "DESCRIPTION")                                 \
  COLUMN(MARKER, ZebText<65>, "MARKER")                                           \
  COLUMN(ONDEMAND, ZebText<3>, "ONDEMAND", ZebColumnUse::kIndex)                  \
  COLUMN(last, ZebInteger, "LAST", ZebColumnUse::kIndex)                          \
  COLUMN(timeZone, ZebInteger, "TIME_ZONE")                                       \
  COLUMN(updateType, ZebInteger, "UPDATE_TYPE")                                   \
  COLUMN(SCHEDULER, ZebText<49>, "SCHEDULER")                                     \
  COLUMN(lockTargets, ZebInteger, "LOCK_TARGETS")                                 \
  COLUMN(saveResults, ZebInteger, "SAVE_RESULTS")                                 \
  COLUMN(FILE_NAME, ZebText<255>, "FILE_NAME")                                    \
  COLUMN(saveLevel, ZebInteger, "SAVE_LEVEL")                                     \
  COLUMN(saveOnce, ZebInteger, "SAVE_ONCE")                                       \
  COLUMN(saveType, ZebInteger, "SAVE_TYPE")                                       \
  COLUMN(saveDelete, ZebInteger, "SAVE_DELETE")
// clang-format on

struct ZebScheduleRow {
  ZebRowHeader header;
  ZEB_SCHEDULE_COLUMNS(ZEB_ROW_MEMBER)
};

// ZebOnDemandRunRow's columns, in the order clients see them.
// clang-format off
#define ZEB_ON_DEMAND_RUN_COLUMNS(COLUMN)                             \
  COLUMN(NAME, ZebText<49>, "NAME", ZebColumnUse::kIndex)             \
  COLUMN(ORIGINNODE, ZebText<65>, "ORIGINNODE", ZebColumnUse::kIndex)
// clang-format on

struct ZebOnDemandRunRow {
  ZebRowHeader header;
  ZEB_ON_DEMAND_RUN_COLUMNS(ZEB_ROW_MEMBER)
};

class zebupdt : public ZebTable<ZebScheduleRow> {
 public:
  static constexpr const char* kName = "ZEBCVTQL";
  // The row status is STATUS; the STATUS the query gives comes back in SCHED_STATUS.
  static constexpr ZebColumn kColumns[] = {ZEB_SCHEDULE_COLUMNS(ZEB_COLUMN_ENTRY)};
  // Column 11 of a list row.
  static constexpr const char* kMarker = "SCH";
  // The work area's modes.
  enum Mode : std::int32_t { kNone = 0, kChange = 1, kDefine = 2, kDelete = 4, kList = 5, kRunNow = 10 };

  zebupdt(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebupdt>()) {}

  void setIndexValues(ZebWorkArea* wa) override;
  // Chooses the mode and its rows: 0 with the row total set, 4 with the status row.
  int zeb_First(ZebWorkArea* wa) override;
  // One list row describing an update.
  int zeb_Select(ZebWorkArea* wa) override;
  int zeb_Delete(ZebWorkArea* wa) override;
  // Verifies a defined or changed update, or runs one now.
  int zeb_ModeOperation(ZebWorkArea* wa, std::int32_t mode) override;
  void zeb_Last(ZebWorkArea* wa) override;

 private:
  int ProcessOnDemand(ZebWorkArea* wa);
  int ProcessTargetList(ZebWorkArea* wa, const char* part);
  int ProcessHandle(ZebWorkArea* wa);
  int ProcessTargetHandle(ZebWorkArea* wa);
};

class zebuprun : public ZebTable<ZebOnDemandRunRow> {
 public:
  static constexpr const char* kName = "ZEBCVTTL";
  static constexpr ZebColumn kColumns[] = {ZEB_ON_DEMAND_RUN_COLUMNS(ZEB_COLUMN_ENTRY)};

  zebuprun(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebuprun>()) {}

  // Runs the named on-demand updates; the one row carries their code.
  int zeb_First(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
