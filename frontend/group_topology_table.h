#pragma once
// zebptpgy: the group topology table ZEBCVTJL. Lists, one row each, the connections that
// the item GRP_HNDL (typically a group of managed systems) reports: the two items of the
// connection with their names, the connection's type and its text. Read-only. The
// connections live in the work area from the first call to the last; the rows count
// down. An item that is not found, or that reports no connection, answers one row with
// 6048. Made anew for every locator call; used by the request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

struct ZebGroupTopologyRow {
  ZebRowHeader header;
  char GRP_HNDL[17];
  char FIRST_HNDL[17];
  char FIRST_NAME[49];
  char SECOND_HNDL[17];
  char SECOND_NAME[49];
  std::int32_t CONN_TYPE;  // CMConnection::_ConnectionType
  char CONN_TEXT[49];
};

class zebptpgy : public ZebTable<ZebGroupTopologyRow> {
 public:
  static constexpr const char* kName = "ZEBCVTJL";
  static constexpr ZebColumn kColumns[] = {
      {"GRP_HNDL", ZEB_MEMBER(Row, GRP_HNDL), ZebColumnUse::kIndex},
      {"FIRST_HNDL", ZEB_MEMBER(Row, FIRST_HNDL)},
      {"FIRST_NAME", ZEB_MEMBER(Row, FIRST_NAME)},
      {"SECOND_HNDL", ZEB_MEMBER(Row, SECOND_HNDL)},
      {"SECOND_NAME", ZEB_MEMBER(Row, SECOND_NAME)},
      {"CONN_TYPE", ZEB_MEMBER(Row, CONN_TYPE)},
      {"CONN_TEXT", ZEB_MEMBER(Row, CONN_TEXT)},
  };

  zebptpgy(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebptpgy>()) {}

  // Gathers the item's connections; 4 with one status row when there are none.
  int zeb_First(ZebWorkArea* wa) override;
  // The next connection; lowers the counter.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};
