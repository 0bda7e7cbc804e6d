#pragma once
// zebptpgy: the group topology table ZEBCVTJL. Lists, one row each, the connections that
// the item GRP_HNDL (typically a group of managed systems) reports: the two items of the
// connection with their names, the connection's type and its text. Read-only. The
// connections live in the work area from the first call to the last; the rows count
// down. An item that is not found, or that reports no connection, answers one row with
// 6048. Made anew for every locator call; used by the request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

// ZebGroupTopologyRow's columns, in the order clients see them.
// clang-format off
#define ZEB_GROUP_TOPOLOGY_COLUMNS(COLUMN)                                        \
  COLUMN(GRP_HNDL, ZebText<17>, "GRP_HNDL", ZebColumnUse::kIndex)                 \
  COLUMN(FIRST_HNDL, ZebText<17>, "FIRST_HNDL")                                   \
  COLUMN(FIRST_NAME, ZebText<49>, "FIRST_NAME")                                   \
  COLUMN(SECOND_HNDL, ZebText<17>, "SECOND_HNDL")                                 \
  COLUMN(SECOND_NAME, ZebText<49>, "SECOND_NAME")                                 \
  COLUMN(CONN_TYPE, ZebInteger, "CONN_TYPE")  /* CMConnection::_ConnectionType */ \
  COLUMN(CONN_TEXT, ZebText<49>, "CONN_TEXT")
// clang-format on

struct ZebGroupTopologyRow {
  ZebRowHeader header;
  ZEB_GROUP_TOPOLOGY_COLUMNS(ZEB_ROW_MEMBER)
};

class zebptpgy : public ZebTable<ZebGroupTopologyRow> {
 public:
  static constexpr const char* kName = "ZEBCVTJL";
  static constexpr ZebColumn kColumns[] = {ZEB_GROUP_TOPOLOGY_COLUMNS(ZEB_COLUMN_ENTRY)};

  zebptpgy(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebptpgy>()) {}

  // Gathers the item's connections; 4 with one status row when there are none.
  int zeb_First(ZebWorkArea* wa) override;
  // The next connection; lowers the counter.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
