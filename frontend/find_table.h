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

struct ZebFindRow {
  ZebRowHeader header;
  char HANDLE[17];  // where the search starts
  std::int32_t GRAPH_ID;
  std::int32_t FUNCTION;
  std::int32_t FIND_SCOP;
  char FIND_NAME[49];  // cleared when it was a single blank
  std::int32_t FIND_OBJT;
  std::int32_t FIND_RSCT;
  char FIND_SDAT[17];
  char FIND_EDAT[17];
  char FIND_USER[49];  // cleared when it was a single blank
  char FIND_FLTR[257];
  std::int32_t searchStatus;  // 2: the search is complete; 1 in the row of FUNCTION 1
  char TRAN_HNDL[17];         // as received; FUNCTION 1: the new search
  char FOUND_HNDL[17];
  char FOUND_NAME[49];
  std::int32_t FOUND_OTYPE;
  std::int32_t FOUND_RTYPE;
  char FOUND_USER[49];
  char FOUND_TIME[17];  // last modification, host timestamp
};

class zebfind : public ZebTable<ZebFindRow> {
 public:
  static constexpr const char* kName = "ZEBCVT2L";
  static constexpr ZebColumn kColumns[] = {
      {"HANDLE", ZEB_MEMBER(Row, HANDLE), ZebColumnUse::kIndex},
      {"GRAPH_ID", ZEB_MEMBER(Row, GRAPH_ID), ZebColumnUse::kIndex},
      {"FUNCTION", ZEB_MEMBER(Row, FUNCTION), ZebColumnUse::kIndex},
      {"FIND_SCOP", ZEB_MEMBER(Row, FIND_SCOP), ZebColumnUse::kIndex},
      {"FIND_NAME", ZEB_MEMBER(Row, FIND_NAME), ZebColumnUse::kIndex},
      {"FIND_OBJT", ZEB_MEMBER(Row, FIND_OBJT), ZebColumnUse::kIndex},
      {"FIND_RSCT", ZEB_MEMBER(Row, FIND_RSCT), ZebColumnUse::kIndex},
      {"FIND_SDAT", ZEB_MEMBER(Row, FIND_SDAT), ZebColumnUse::kIndex},
      {"FIND_EDAT", ZEB_MEMBER(Row, FIND_EDAT), ZebColumnUse::kIndex},
      {"FIND_USER", ZEB_MEMBER(Row, FIND_USER), ZebColumnUse::kIndex},
      {"FIND_FLTR", ZEB_MEMBER(Row, FIND_FLTR), ZebColumnUse::kIndex},
      {"SEARCH_STAT", ZEB_MEMBER(Row, searchStatus)},
      {"TRAN_HNDL", ZEB_MEMBER(Row, TRAN_HNDL), ZebColumnUse::kIndex},
      {"FOUND_HNDL", ZEB_MEMBER(Row, FOUND_HNDL)},
      {"FOUND_NAME", ZEB_MEMBER(Row, FOUND_NAME)},
      {"FOUND_OTYPE", ZEB_MEMBER(Row, FOUND_OTYPE)},
      {"FOUND_RTYPE", ZEB_MEMBER(Row, FOUND_RTYPE)},
      {"FOUND_USER", ZEB_MEMBER(Row, FOUND_USER)},
      {"FOUND_TIME", ZEB_MEMBER(Row, FOUND_TIME)},
  };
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
