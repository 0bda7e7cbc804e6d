#pragma once
// The audit tables: read-only views of the configuration's audit log (database/
// audit_log.h). Every request binds the client's session (USER_HNDL), so the log's access
// check and its time conversions are the session's.
//
// zebaudit (ZEBCVTWL): the records that match FILTER (an attribute set in its text form;
// the log applies its time range, attributes 160 and 161, in the client's clock), one row
// per record, times shown in the session's clock. A filter that matches no record gives
// one row with status 0 and empty record columns; a failure gives one row with its
// status (0x420000 + 6700 without an audit log).
//
// zebadac (ZEBCVTXL): the detail of one settings-change record, one row per changed
// attribute with its display name, old and new value. zebaddd (ZEBCVTYL): the detail of
// one copy or move record in one row. Both find the record by TIME (the record's time in
// the client's clock) and HANDLE (the record's own handle, as the list shows it); a
// record of the other kind gives one row with 0x420000 + 6702.
//
// Made anew for every locator call; what a request keeps lives in the work area's table
// state. Used by the request's thread only.

#include <cstdint>

#include "frontend/zebtables.h"

struct ZebAuditRow {
  ZebRowHeader header;
  char FILTER[257];
  char RECORD_HNDL[17];
  char RECORD_TIME[17];
  char APPL[3];
  char OBJ_NAME[101];
  char OBJ_HNDL[17];
  std::int32_t objectType;
  std::int32_t resourceType;
  char CFGSYS_NAME[101];
  std::int32_t action;
  char USER_ID[49];
  char STATUS_TEXT[9];
  char OBJ_TYPE_TEXT[9];
  char RES_TYPE_TEXT[9];
  char ACTION_TEXT[9];
};

struct ZebAuditChangeRow {
  ZebRowHeader header;
  char TIME[17];
  char HANDLE[17];
  char OBJ_NAME[101];
  std::int32_t action;
  char ATTR_NAME[65];
  char OLD_VALUE[65];  // empty when the attribute had no value before
  char NEW_VALUE[65];
  char STATUS_TEXT[9];
  char ACTION_TEXT[9];
  std::int32_t nameMessage;
  std::int32_t oldValueMessage;
  std::int32_t newValueMessage;
};

struct ZebAuditCopyRow {
  ZebRowHeader header;
  char TIME[17];
  char HANDLE[17];
  char OBJ_NAME[101];
  std::int32_t action;
  char ORIG_CFGSYS[101];
  char ORIG_PARENT[101];
  char NEW_PARENT[101];
  char STATUS_TEXT[9];
  char ACTION_TEXT[9];
};

class zebaudit : public ZebTable<ZebAuditRow> {
 public:
  static constexpr const char* kName = "ZEBCVTWL";
  static constexpr ZebColumn kColumns[] = {
      {"FILTER", ZEB_MEMBER(Row, FILTER), ZebColumnUse::kIndex},
      {"RECORD_HNDL", ZEB_MEMBER(Row, RECORD_HNDL)},
      {"RECORD_TIME", ZEB_MEMBER(Row, RECORD_TIME)},
      {"APPL", ZEB_MEMBER(Row, APPL)},
      {"OBJ_NAME", ZEB_MEMBER(Row, OBJ_NAME)},
      {"OBJ_HNDL", ZEB_MEMBER(Row, OBJ_HNDL)},
      {"OBJ_TYPE", ZEB_MEMBER(Row, objectType)},
      {"RES_TYPE", ZEB_MEMBER(Row, resourceType)},
      {"CFGSYS_NAME", ZEB_MEMBER(Row, CFGSYS_NAME)},
      {"ACTION", ZEB_MEMBER(Row, action)},
      {"USER_ID", ZEB_MEMBER(Row, USER_ID)},
      {"STATUS_TEXT", ZEB_MEMBER(Row, STATUS_TEXT)},
      {"OBJ_TYPE_TEXT", ZEB_MEMBER(Row, OBJ_TYPE_TEXT)},
      {"RES_TYPE_TEXT", ZEB_MEMBER(Row, RES_TYPE_TEXT)},
      {"ACTION_TEXT", ZEB_MEMBER(Row, ACTION_TEXT)},
  };

  zebaudit(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebaudit>()) {}

  // Reads the matching records: the row total is their number, at least 1.
  int zeb_First(ZebWorkArea* wa) override;
  // The record at the row counter (from 1), when there is one.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};

class zebadac : public ZebTable<ZebAuditChangeRow> {
 public:
  static constexpr const char* kName = "ZEBCVTXL";
  static constexpr ZebColumn kColumns[] = {
      {"TIME", ZEB_MEMBER(Row, TIME), ZebColumnUse::kIndex},
      {"HANDLE", ZEB_MEMBER(Row, HANDLE), ZebColumnUse::kIndex},
      {"OBJ_NAME", ZEB_MEMBER(Row, OBJ_NAME)},
      {"ACTION", ZEB_MEMBER(Row, action)},
      {"ATTR_NAME", ZEB_MEMBER(Row, ATTR_NAME)},
      {"OLD_VALUE", ZEB_MEMBER(Row, OLD_VALUE)},
      {"NEW_VALUE", ZEB_MEMBER(Row, NEW_VALUE)},
      {"STATUS_TEXT", ZEB_MEMBER(Row, STATUS_TEXT)},
      {"ACTION_TEXT", ZEB_MEMBER(Row, ACTION_TEXT)},
      {"NAME_MSG", ZEB_MEMBER(Row, nameMessage)},
      {"OLD_VALUE_MSG", ZEB_MEMBER(Row, oldValueMessage)},
      {"NEW_VALUE_MSG", ZEB_MEMBER(Row, newValueMessage)},
  };

  zebadac(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebadac>()) {}

  // Finds the record: the row total is its number of changed attributes, or 1.
  int zeb_First(ZebWorkArea* wa) override;
  // The next changed attribute.
  int zeb_Select(ZebWorkArea* wa) override;
  void zeb_Last(ZebWorkArea* wa) override;
};

class zebaddd : public ZebTable<ZebAuditCopyRow> {
 public:
  static constexpr const char* kName = "ZEBCVTYL";
  static constexpr ZebColumn kColumns[] = {
      {"TIME", ZEB_MEMBER(Row, TIME), ZebColumnUse::kIndex},
      {"HANDLE", ZEB_MEMBER(Row, HANDLE), ZebColumnUse::kIndex},
      {"OBJ_NAME", ZEB_MEMBER(Row, OBJ_NAME)},
      {"ACTION", ZEB_MEMBER(Row, action)},
      {"ORIG_CFGSYS", ZEB_MEMBER(Row, ORIG_CFGSYS)},
      {"ORIG_PARENT", ZEB_MEMBER(Row, ORIG_PARENT)},
      {"NEW_PARENT", ZEB_MEMBER(Row, NEW_PARENT)},
      {"STATUS_TEXT", ZEB_MEMBER(Row, STATUS_TEXT)},
      {"ACTION_TEXT", ZEB_MEMBER(Row, ACTION_TEXT)},
  };

  zebaddd(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebaddd>()) {}

  // Finds the record and builds the one row.
  int zeb_First(ZebWorkArea* wa) override;
};
