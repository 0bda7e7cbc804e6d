#pragma once
// zeblock: the lock and ownership table ZEBCVTHL. A client's session takes and gives back
// ownership of single items or of a whole configuration type, sends heartbeats, switches
// its user mode, lists who owns an item, gives up everything it owns and logs off; the
// operation is chosen by the index column ACTION (PRB_ACT is only echoed). One row per
// request, except the owner list (ACTION 4): one row per owning session, the list living
// in the work area from the first call to the last. Made anew for every locator call;
// used by the request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

// ZebLockRow's columns, in the order clients see them.
// clang-format off
#define ZEB_LOCK_COLUMNS(COLUMN)                                                      \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex)                         \
  COLUMN(ACTION, ZebInteger, "ACTION", ZebColumnUse::kIndex)                          \
  COLUMN(TYPE, ZebInteger, "TYPE", ZebColumnUse::kIndex)                              \
  COLUMN(OWNER, ZebText<49>, "OWNER")  /* ACTION 4: the name of one owning session */
// clang-format on

struct ZebLockRow {
  ZebRowHeader header;
  ZEB_LOCK_COLUMNS(ZEB_ROW_MEMBER)
};

class zeblock : public ZebTable<ZebLockRow> {
 public:
  static constexpr const char* kName = "ZEBCVTHL";
  static constexpr ZebColumn kColumns[] = {ZEB_LOCK_COLUMNS(ZEB_COLUMN_ENTRY)};
  // The actions by ACTION.
  enum Action {
    kOwn = 1,
    kRelease = 2,
    kHeartbeat = 3,
    kListOwners = 4,
    kLogOff = 5,
    kUpdateMode = 6,
    kBrowseMode = 7,
    kReleaseAll = 8,
  };
  // The row status of an ACTION outside 1 to 8: this bare number, not widened.
  static constexpr std::int32_t kUnknownActionStatus = 2;

  zeblock(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zeblock>()) {}

  // The owner list for ACTION 4 (no row when HANDLE names no item), one row otherwise.
  int zeb_First(ZebWorkArea* wa) override;
  // Carries the action out, or gives the owner at the row counter; raises the counter.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;

 private:
  // HANDLE was received and is not the null handle.
  bool namesItem(const ZebWorkArea& wa) const;
  // The code of the action (0, or a return code as the session operation gave it).
  unsigned act(ZebWorkArea* wa);
};
