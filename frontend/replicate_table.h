#pragma once
// zebrep: the replicate table ZEBCVT1L. Replicates the items of a selection (the named
// parameter DEFINE_GROUP, or the one item HANDLE without it; VERSION their version list)
// REP_COUNT times through a temporary selection group, deleted again in the first call;
// one row per new copy with its handle, or one row with the status of a refusal. The
// copies' handles live in the work area from the first call to the last. Made anew for
// every locator call; used by the request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

// ZebReplicateRow's columns, in the order clients see them.
// clang-format off
#define ZEB_REPLICATE_COLUMNS(COLUMN)                                             \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex)                     \
  COLUMN(NEW_HANDLE, ZebText<17>, "NEW_HANDLE")  /* the handle of one new copy */ \
  COLUMN(REP_COUNT, ZebInteger, "REP_COUNT", ZebColumnUse::kIndex)                \
  COLUMN(REP_VAR, ZebText<65>, "REP_VAR", ZebColumnUse::kIndex)
// clang-format on

struct ZebReplicateRow {
  ZebRowHeader header;
  ZEB_REPLICATE_COLUMNS(ZEB_ROW_MEMBER)
};

class zebrep : public ZebTable<ZebReplicateRow> {
 public:
  static constexpr const char* kName = "ZEBCVT1L";
  static constexpr ZebColumn kColumns[] = {ZEB_REPLICATE_COLUMNS(ZEB_COLUMN_ENTRY)};

  zebrep(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebrep>()) {}

  // Checks the read right on the selection and replicates it; 4 with one status row
  // when that is refused or nothing was copied.
  int zeb_First(ZebWorkArea* wa) override;
  // The copy at the row counter, or the replication's failure.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
