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

// ZebAuditRow's columns, in the order clients see them.
// clang-format off
#define ZEB_AUDIT_COLUMNS(COLUMN)                              \
  COLUMN(FILTER, ZebText<257>, "FILTER", ZebColumnUse::kIndex) \
  COLUMN(RECORD_HNDL, ZebText<17>, "RECORD_HNDL")              \
  COLUMN(RECORD_TIME, ZebText<17>, "RECORD_TIME")              \
  COLUMN(APPL, ZebText<3>, "APPL")                             \
  COLUMN(OBJ_NAME, ZebText<101>, "OBJ_NAME")                   \
  COLUMN(OBJ_HNDL, ZebText<17>, "OBJ_HNDL")                    \
  COLUMN(objectType, ZebInteger, "OBJ_TYPE")                   \
  COLUMN(resourceType, ZebInteger, "RES_TYPE")                 \
  COLUMN(CFGSYS_NAME, ZebText<101>, "CFGSYS_NAME")             \
  COLUMN(action, ZebInteger, "ACTION")                         \
  COLUMN(USER_ID, ZebText<49>, "USER_ID")                      \
  COLUMN(STATUS_TEXT, ZebText<9>, "STATUS_TEXT")               \
  COLUMN(OBJ_TYPE_TEXT, ZebText<9>, "OBJ_TYPE_TEXT")           \
  COLUMN(RES_TYPE_TEXT, ZebText<9>, "RES_TYPE_TEXT")           \
  COLUMN(ACTION_TEXT, ZebText<9>, "ACTION_TEXT")
// clang-format on

struct ZebAuditRow {
  ZebRowHeader header;
  ZEB_AUDIT_COLUMNS(ZEB_ROW_MEMBER)
};

// ZebAuditChangeRow's columns, in the order clients see them.
// clang-format off
#define ZEB_AUDIT_CHANGE_COLUMNS(COLUMN)                                                          \
  COLUMN(TIME, ZebText<17>, "TIME", ZebColumnUse::kIndex)                                         \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex)                                     \
  COLUMN(OBJ_NAME, ZebText<101>, "OBJ_NAME")                                                      \
  COLUMN(action, ZebInteger, "ACTION")                                                            \
  COLUMN(ATTR_NAME, ZebText<65>, "ATTR_NAME")                                                     \
  COLUMN(OLD_VALUE, ZebText<65>, "OLD_VALUE")  /* empty when the attribute had no value before */ \
  COLUMN(NEW_VALUE, ZebText<65>, "NEW_VALUE")                                                     \
  COLUMN(STATUS_TEXT, ZebText<9>, "STATUS_TEXT")                                                  \
  COLUMN(ACTION_TEXT, ZebText<9>, "ACTION_TEXT")                                                  \
  COLUMN(nameMessage, ZebInteger, "NAME_MSG")                                                     \
  COLUMN(oldValueMessage, ZebInteger, "OLD_VALUE_MSG")                                            \
  COLUMN(newValueMessage, ZebInteger, "NEW_VALUE_MSG")
// clang-format on

struct ZebAuditChangeRow {
  ZebRowHeader header;
  ZEB_AUDIT_CHANGE_COLUMNS(ZEB_ROW_MEMBER)
};

// ZebAuditCopyRow's columns, in the order clients see them.
// clang-format off
#define ZEB_AUDIT_COPY_COLUMNS(COLUMN)                        \
  COLUMN(TIME, ZebText<17>, "TIME", ZebColumnUse::kIndex)     \
  COLUMN(HANDLE, ZebText<17>, "HANDLE", ZebColumnUse::kIndex) \
  COLUMN(OBJ_NAME, ZebText<101>, "OBJ_NAME")                  \
  COLUMN(action, ZebInteger, "ACTION")                        \
  COLUMN(ORIG_CFGSYS, ZebText<101>, "ORIG_CFGSYS")            \
  COLUMN(ORIG_PARENT, ZebText<101>, "ORIG_PARENT")            \
  COLUMN(NEW_PARENT, ZebText<101>, "NEW_PARENT")              \
  COLUMN(STATUS_TEXT, ZebText<9>, "STATUS_TEXT")              \
  COLUMN(ACTION_TEXT, ZebText<9>, "ACTION_TEXT")
// clang-format on

struct ZebAuditCopyRow {
  ZebRowHeader header;
  ZEB_AUDIT_COPY_COLUMNS(ZEB_ROW_MEMBER)
};

class zebaudit : public ZebTable<ZebAuditRow> {
 public:
  static constexpr const char* kName = "ZEBCVTWL";
  static constexpr ZebColumn kColumns[] = {ZEB_AUDIT_COLUMNS(ZEB_COLUMN_ENTRY)};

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
  static constexpr ZebColumn kColumns[] = {ZEB_AUDIT_CHANGE_COLUMNS(ZEB_COLUMN_ENTRY)};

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
  static constexpr ZebColumn kColumns[] = {ZEB_AUDIT_COPY_COLUMNS(ZEB_COLUMN_ENTRY)};

  zebaddd(ZebWorkArea* wa, int bind) : ZebTable(wa, bind, zeb_BindingOf<zebaddd>()) {}

  // Finds the record and builds the one row.
  int zeb_First(ZebWorkArea* wa) override;
};
