#pragma once
// zebfind: the find table ZEBCVT2L. Searches the configuration for items by name, types,
// change time, last user and attribute filter through a background search transaction,
// which runs on a thread of its own. FUNCTION chooses the operation: 1 starts a search
// and answers its handle at once; 2 collects what the search TRAN_HNDL names has found
// so far; 3 stops it and collects; 4 runs a search to its end and collects everything;
// 5 waits for the end of the search TRAN_HNDL and collects. Column SEARCH_STAT tells
// whether the search is complete (2); the collect that sees it complete deletes it.
//
// A search started with FUNCTION 1 is kept by the starting session
// (CMUserSession::keepClientTransaction): no other session can collect, stop or wait
// for it (it answers 6048 to them), and one the client never finished with is stopped
// and deleted when the session ends. The results of one request live in the work area
// from the first call to the last. Made anew for every locator call; used by the
// request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

// ZebFindRow's columns, in the order clients see them.
// clang-format off
#define ZEB_FIND_COLUMNS(COLUMN)                                                                                                 \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex)        /* where the search starts */                               \
  COLUMN(GRAPH_ID, ZebInteger, "GRAPH_ID", ZebColumnUse::kIndex)                                                                 \
  COLUMN(FUNCTION, ZebInteger, "FUNCTION", ZebColumnUse::kIndex)                                                                 \
  COLUMN(FIND_SCOP, ZebInteger, "FIND_SCOP", ZebColumnUse::kIndex)                                                               \
  COLUMN(FIND_NAME, ZebText<49>, "FIND_NAME", ZebColumnUse::kIndex)  /* cleared when it was a single blank */                    \
  COLUMN(FIND_OBJT, ZebInteger, "FIND_OBJT", ZebColumnUse::kIndex)                                                               \
  COLUMN(FIND_RSCT, ZebInteger, "FIND_RSCT", ZebColumnUse::kIndex)                                                               \
  COLUMN(FIND_SDAT, ZebText<17>, "FIND_SDAT", ZebColumnUse::kIndex)                                                              \
  COLUMN(FIND_EDAT, ZebText<17>, "FIND_EDAT", ZebColumnUse::kIndex)                                                              \
  COLUMN(FIND_USER, ZebText<49>, "FIND_USER", ZebColumnUse::kIndex)  /* cleared when it was a single blank */                    \
  COLUMN(FIND_FLTR, ZebText<257>, "FIND_FLTR", ZebColumnUse::kIndex)                                                             \
  COLUMN(searchStatus, ZebInteger, "SEARCH_STAT")                    /* 2: the search is complete; 1 in the row of FUNCTION 1 */ \
  COLUMN(TRAN_HNDL, ZebText<17>, "TRAN_HNDL", ZebColumnUse::kIndex)  /* as received; FUNCTION 1: the new search */               \
  COLUMN(FOUND_HNDL, ZebText<17>, "FOUND_HNDL")                                                                                  \
  COLUMN(FOUND_NAME, ZebText<49>, "FOUND_NAME")                                                                                  \
  COLUMN(FOUND_OTYPE, ZebInteger, "FOUND_OTYPE")                                                                                 \
  COLUMN(FOUND_RTYPE, ZebInteger, "FOUND_RTYPE")                                                                                 \
  COLUMN(FOUND_USER, ZebText<49>, "FOUND_USER")                                                                                  \
  COLUMN(FOUND_TIME, ZebText<17>, "FOUND_TIME")                      /* last modification, host timestamp */
// clang-format on

struct ZebFindRow {
  ZebRowHeader header;
  ZEB_FIND_COLUMNS(ZEB_ROW_MEMBER)
};

class zebfind : public ZebTable<ZebFindRow> {
 public:
  static constexpr const char* kName = "ZEBCVT2L";
  static constexpr ZebColumn kColumns[] = {ZEB_FIND_COLUMNS(ZEB_COLUMN_ENTRY)};
  enum Function {
    kStart = 1,
    kCollect = 2,
    kStopAndCollect = 3,
    kRunToEnd = 4,
    kWaitAndCollect = 5
  };

  zebfind(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebfind>()) {}

  void setIndexValues(ZebWorkArea* wa) override;
  // Carries FUNCTION out: 0 with one row per result (FUNCTION 1: its one row; outside 1
  // to 5: none); 4 with a status row (launch failure, no such search, nothing found, a
  // search that ended with an error).
  int zeb_First(ZebWorkArea* wa) override;
  // The row of the result at the row counter (FUNCTION 1: the new search's handle);
  // raises the counter.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;

 private:
  int startSearch(ZebWorkArea* wa);
  int collect(ZebWorkArea* wa);
};
