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

struct ZebScheduleRow {
  ZebRowHeader header;
  char HANDLE[17];
  char TARGETHNDL[17];
  char NAME[49];
  char START_TIME[17];
  std::int32_t schedStatus;
  std::int32_t enabled;
  char DESCRIPTION[65];
  char MARKER[65];
  char ONDEMAND[3];
  std::int32_t last;
  std::int32_t timeZone;
  std::int32_t updateType;
  char SCHEDULER[49];
  std::int32_t lockTargets;
  std::int32_t saveResults;
  char FILE_NAME[255];
  std::int32_t saveLevel;
  std::int32_t saveOnce;
  std::int32_t saveType;
  std::int32_t saveDelete;
};

struct ZebOnDemandRunRow {
  ZebRowHeader header;
  char NAME[49];
  char ORIGINNODE[65];
};

class zebupdt : public ZebTable<ZebScheduleRow> {
 public:
  static constexpr const char* kName = "ZEBCVTQL";
  // The row status is STATUS; the STATUS the query gives comes back in SCHED_STATUS.
  static constexpr ZebColumn kColumns[] = {
      {"HANDLE", ZEB_MEMBER(Row, HANDLE), ZebColumnUse::kIndex},
      {"TARGETHNDL", ZEB_MEMBER(Row, TARGETHNDL), ZebColumnUse::kIndex},
      {"NAME", ZEB_MEMBER(Row, NAME), ZebColumnUse::kIndex},
      {"START_TIME", ZEB_MEMBER(Row, START_TIME)},
      {"SCHED_STATUS", ZEB_MEMBER(Row, schedStatus), ZebColumnUse::kIndex, "STATUS"},
      {"ENABLED", ZEB_MEMBER(Row, enabled)},
      {"DESCRIPTION", ZEB_MEMBER(Row, DESCRIPTION)},
      {"MARKER", ZEB_MEMBER(Row, MARKER)},
      {"ONDEMAND", ZEB_MEMBER(Row, ONDEMAND), ZebColumnUse::kIndex},
      {"LAST", ZEB_MEMBER(Row, last), ZebColumnUse::kIndex},
      {"TIME_ZONE", ZEB_MEMBER(Row, timeZone)},
      {"UPDATE_TYPE", ZEB_MEMBER(Row, updateType)},
      {"SCHEDULER", ZEB_MEMBER(Row, SCHEDULER)},
      {"LOCK_TARGETS", ZEB_MEMBER(Row, lockTargets)},
      {"SAVE_RESULTS", ZEB_MEMBER(Row, saveResults)},
      {"FILE_NAME", ZEB_MEMBER(Row, FILE_NAME)},
      {"SAVE_LEVEL", ZEB_MEMBER(Row, saveLevel)},
      {"SAVE_ONCE", ZEB_MEMBER(Row, saveOnce)},
      {"SAVE_TYPE", ZEB_MEMBER(Row, saveType)},
      {"SAVE_DELETE", ZEB_MEMBER(Row, saveDelete)},
  };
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
  static constexpr ZebColumn kColumns[] = {
      {"NAME", ZEB_MEMBER(Row, NAME), ZebColumnUse::kIndex},
      {"ORIGINNODE", ZEB_MEMBER(Row, ORIGINNODE), ZebColumnUse::kIndex},
  };

  zebuprun(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebuprun>()) {}

  // Runs the named on-demand updates; the one row carries their code.
  int zeb_First(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
