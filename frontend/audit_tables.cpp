#include "frontend/audit_tables.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "database/audit_log.h"
#include "foundation/return_code.h"
#include "frontend/attribute_namer.h"
#include "frontend/column_values.h"
#include "frontend/request_wrapper.h"
#include "frontend/table_catalogue.h"
#include "host/sqlfront/table_probe.h"
#include "manager/application.h"
#include "manager/application_registry.h"
#include "manager/client_port.h"
#include "manager/user_session.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/audit_log_record.h"

namespace {

namespace probe = zebhost::sqlfront::probe;

enum ListIndex { kFilter = 2 };
enum DetailIndex { kTime = 2, kHandle = 3 };

// The status of a configuration without an audit log, and of a record that is not of
// the kind a detail table shows.
constexpr std::uint32_t kNoAuditLog = cmrc::wide(cmrc::kLogFileNotOpen);
constexpr std::uint32_t kOtherKindOfRecord = cmrc::wide(6702);

template <std::size_t N>
void putText(char (&column)[N], const char* text) {
  std::memset(column, 0, N);
  if (text != nullptr) std::strncpy(column, text, N - 1);
}

template <std::size_t N>
void putNumber(char (&column)[N], std::int32_t value) {
  std::snprintf(column, N, "%i", static_cast<int>(value));
}

// The record's action as clients are shown it: a message number widened.
std::int32_t externalAction(const CMAuditLogRecord& record) {
  const unsigned action = record.getExternalAction();
  return static_cast<std::int32_t>(action >= 1 && action <= 0xFFFF ? cmrc::wide(action) : action);
}

// A server time as the request's session reads it.
CMTime sessionTime(const ZebWorkArea& wa, const CMTime& time) {
  return wa.session != nullptr ? wa.session->convertToSessionTime(time) : time;
}

CMAuditLog* auditLogOf(const ZebWorkArea& wa) { return wa.configuration->auditLog(); }

// What a request keeps from its first call: the status of every row (the work area's
// request status starts at 0 with every call).
struct AuditState : ZebRequestState {
  std::uint32_t status = 0;
};

// Every row's status: the kept one, unless this call's session binding failed.
void keptStatus(ZebWorkArea& wa) {
  const auto* state = dynamic_cast<const AuditState*>(wa.tableState.get());
  if (state != nullptr && wa.requestStatus.code() == 0) wa.requestStatus = CMReturnCode(state->status);
}

// The records of the list, from the first call to the last.
struct RecordList : AuditState {
  CMAuditLog::Records records;
};

// The record of the detail tables' TIME and HANDLE, and the status it leaves (0 when
// found).
std::uint32_t findRecord(const ZebWorkArea& wa, std::unique_ptr<CMAuditLogRecord>& record) {
  CMConfigHandle handle;
  handle.setFromExternChar(wa.indexText(kHandle));
  CMTime time;
  time.convertFromVTTime(wa.indexText(kTime));
  if (wa.session != nullptr) time = wa.session->convertToLocalTime(time);
  CMAuditLog* log = auditLogOf(wa);
  if (log == nullptr) return kNoAuditLog;
  return cmrc::wideIfBare(log->getRecordMatching(handle, time, record));
}

// The settings-change record of a detail request and its two attribute sets; the walk
// over the new values goes on from row to row.
struct ChangeDetail : AuditState {
  std::unique_ptr<CMAuditLogRecord> record;
  CMAttributeSet newValues;
  CMAttributeSet oldValues;
  std::unique_ptr<CMAttributeSetIterator> walk;
};

}  // namespace

// ---- ZEBCVTWL ----

const ZebTableBinding& zebaudit::tableBinding() {
  static const ZebTableBinding binding = ZebTableBinding::withCommonColumns(
      {{"FILTER", probe::kTextType, 256}},
      {{offsetof(ZebAuditRow, FILTER), 257, probe::kTextType},
       {offsetof(ZebAuditRow, RECORD_HNDL), 17, probe::kTextType},
       {offsetof(ZebAuditRow, RECORD_TIME), 17, probe::kTextType},
       {offsetof(ZebAuditRow, APPL), 3, probe::kTextType},
       {offsetof(ZebAuditRow, OBJ_NAME), 101, probe::kTextType},
       {offsetof(ZebAuditRow, OBJ_HNDL), 17, probe::kTextType},
       {offsetof(ZebAuditRow, objectType), 4, probe::kIntegerType},
       {offsetof(ZebAuditRow, resourceType), 4, probe::kIntegerType},
       {offsetof(ZebAuditRow, CFGSYS_NAME), 101, probe::kTextType},
       {offsetof(ZebAuditRow, action), 4, probe::kIntegerType},
       {offsetof(ZebAuditRow, USER_ID), 49, probe::kTextType},
       {offsetof(ZebAuditRow, STATUS_TEXT), 9, probe::kTextType},
       {offsetof(ZebAuditRow, OBJ_TYPE_TEXT), 9, probe::kTextType},
       {offsetof(ZebAuditRow, RES_TYPE_TEXT), 9, probe::kTextType},
       {offsetof(ZebAuditRow, ACTION_TEXT), 9, probe::kTextType}},
      sizeof(ZebAuditRow));
  return binding;
}

zebhost::sqlfront::CatalogTable zebaudit::catalogue() {
  return zeb_CatalogueOf(kName, tableBinding(),
                         {"PRB_ACT", "USER_HNDL", "STATUS", "FILTER", "RECORD_HNDL", "RECORD_TIME", "APPL", "OBJ_NAME",
                          "OBJ_HNDL", "OBJ_TYPE", "RES_TYPE", "CFGSYS_NAME", "ACTION", "USER_ID", "STATUS_TEXT",
                          "OBJ_TYPE_TEXT", "RES_TYPE_TEXT", "ACTION_TEXT"});
}

void zebaudit::setIndexValues(ZebWorkArea* wa) {
  zeb_CopyIndexText(row_.FILTER, *wa, kFilter);
  zebtables::setIndexValues(wa);
}

int zebaudit::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) {
    putNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
    return 4;
  }
  const CMAttributeSet filter(row_.FILTER, 1);
  auto list = std::make_unique<RecordList>();
  std::uint32_t status = kNoAuditLog;
  if (const CMAuditLog* log = auditLogOf(*wa)) {
    status = cmrc::wideIfBare(log->okToAccessAuditLog(CMAuthorizationRequest::kAccessRead));
    if (status == 0) status = cmrc::wideIfBare(log->getRecordsMatching(filter, list->records));
    // A filter that matches nothing is an empty list, not a failure.
    if (status == CMAuditLog::kNoRecordInRange) status = 0;
  }
  wa->requestStatus = CMReturnCode(status);
  list->status = wa->requestStatus.code();
  wa->rowCounter = 0;
  wa->rowTotal = std::max<std::int32_t>(1, static_cast<std::int32_t>(list->records.size()));
  wa->tableState = std::move(list);
  return 0;
}

int zebaudit::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  keptStatus(*wa);
  putNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
  const auto* list = wa->stateAs<RecordList>();
  const std::size_t n = static_cast<std::size_t>(wa->rowCounter - 1);
  if (list == nullptr || wa->rowCounter < 1 || n >= list->records.size()) return 0;
  const CMAuditLogRecord& record = *list->records[n];
  zeb_PutHandle(row_.RECORD_HNDL, record.getHandle());
  putText(row_.RECORD_TIME, ZEB_FormatDateTime(sessionTime(*wa, record.getTime())));
  putText(row_.APPL, record.getApplName());
  putText(row_.OBJ_NAME, record.getObjName());
  zeb_PutHandle(row_.OBJ_HNDL, record.getObjHandle());
  row_.objectType = record.getTargetObjType().getType();
  row_.resourceType = record.getTargetResourceType().getType();
  putText(row_.CFGSYS_NAME, record.getConfigSysName());
  row_.action = externalAction(record);
  putText(row_.USER_ID, record.getUserId());
  putNumber(row_.OBJ_TYPE_TEXT, row_.objectType);
  putNumber(row_.RES_TYPE_TEXT, row_.resourceType);
  putNumber(row_.ACTION_TEXT, row_.action);
  return 0;
}

void zebaudit::zeb_Last(ZebWorkArea* wa) { wa->tableState.reset(); }

// ---- ZEBCVTXL ----

const ZebTableBinding& zebadac::tableBinding() {
  static const ZebTableBinding binding = ZebTableBinding::withCommonColumns(
      {{"TIME", probe::kTextType, 16}, {"HANDLE", probe::kTextType, 16}},
      {{offsetof(ZebAuditChangeRow, TIME), 17, probe::kTextType},
       {offsetof(ZebAuditChangeRow, HANDLE), 17, probe::kTextType},
       {offsetof(ZebAuditChangeRow, OBJ_NAME), 101, probe::kTextType},
       {offsetof(ZebAuditChangeRow, action), 4, probe::kIntegerType},
       {offsetof(ZebAuditChangeRow, ATTR_NAME), 65, probe::kTextType},
       {offsetof(ZebAuditChangeRow, OLD_VALUE), 65, probe::kTextType},
       {offsetof(ZebAuditChangeRow, NEW_VALUE), 65, probe::kTextType},
       {offsetof(ZebAuditChangeRow, STATUS_TEXT), 9, probe::kTextType},
       {offsetof(ZebAuditChangeRow, ACTION_TEXT), 9, probe::kTextType},
       {offsetof(ZebAuditChangeRow, nameMessage), 4, probe::kIntegerType},
       {offsetof(ZebAuditChangeRow, oldValueMessage), 4, probe::kIntegerType},
       {offsetof(ZebAuditChangeRow, newValueMessage), 4, probe::kIntegerType}},
      sizeof(ZebAuditChangeRow));
  return binding;
}

zebhost::sqlfront::CatalogTable zebadac::catalogue() {
  return zeb_CatalogueOf(kName, tableBinding(),
                         {"PRB_ACT", "USER_HNDL", "STATUS", "TIME", "HANDLE", "OBJ_NAME", "ACTION", "ATTR_NAME",
                          "OLD_VALUE", "NEW_VALUE", "STATUS_TEXT", "ACTION_TEXT", "NAME_MSG", "OLD_VALUE_MSG",
                          "NEW_VALUE_MSG"});
}

void zebadac::setIndexValues(ZebWorkArea* wa) {
  zeb_CopyIndexText(row_.TIME, *wa, kTime);
  zeb_CopyIndexText(row_.HANDLE, *wa, kHandle);
  zebtables::setIndexValues(wa);
}

int zebadac::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  putNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
  if (wa->requestStatus.code() != 0) return 4;
  auto detail = std::make_unique<ChangeDetail>();
  std::uint32_t status = findRecord(*wa, detail->record);
  wa->rowCounter = 0;
  wa->rowTotal = 1;
  if (status == 0) {
    if (const auto* change = dynamic_cast<const CMSettingsChangeAuditLogRecord*>(detail->record.get())) {
      change->getNewAttributes(detail->newValues);
      change->getOrigAttributes(detail->oldValues);
      detail->walk = std::make_unique<CMAttributeSetIterator>(detail->newValues, kLockShared);
      wa->rowTotal = std::max<std::int32_t>(1, static_cast<std::int32_t>(detail->newValues.entries()));
    } else {
      status = kOtherKindOfRecord;
    }
  }
  wa->requestStatus = CMReturnCode(status);
  detail->status = wa->requestStatus.code();
  wa->tableState = std::move(detail);
  return 0;
}

int zebadac::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  keptStatus(*wa);
  putNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
  auto* detail = wa->stateAs<ChangeDetail>();
  if (detail == nullptr || detail->record == nullptr) return 0;
  // Only a row of a changed attribute shows the record.
  const CMAttribute* changed = detail->walk != nullptr ? detail->walk->getNext() : nullptr;
  if (changed == nullptr) return 0;
  const CMAuditLogRecord& record = *detail->record;
  putText(row_.OBJ_NAME, record.getObjName());
  row_.action = externalAction(record);
  putNumber(row_.ACTION_TEXT, row_.action);
  const ZebAttributeNamer namer(*wa->configuration, *changed);
  namer.describe(*changed, row_.ATTR_NAME, row_.NEW_VALUE, &row_.nameMessage, &row_.newValueMessage);
  if (const CMAttribute* old = detail->oldValues.findAttrKey(changed->getFullAttrKey())) {
    namer.describe(*old, row_.ATTR_NAME, row_.OLD_VALUE, nullptr, &row_.oldValueMessage);
  }
  return 0;
}

void zebadac::zeb_Last(ZebWorkArea* wa) { wa->tableState.reset(); }

// ---- ZEBCVTYL ----

const ZebTableBinding& zebaddd::tableBinding() {
  static const ZebTableBinding binding = ZebTableBinding::withCommonColumns(
      {{"TIME", probe::kTextType, 16}, {"HANDLE", probe::kTextType, 16}},
      {{offsetof(ZebAuditCopyRow, TIME), 17, probe::kTextType},
       {offsetof(ZebAuditCopyRow, HANDLE), 17, probe::kTextType},
       {offsetof(ZebAuditCopyRow, OBJ_NAME), 101, probe::kTextType},
       {offsetof(ZebAuditCopyRow, action), 4, probe::kIntegerType},
       {offsetof(ZebAuditCopyRow, ORIG_CFGSYS), 101, probe::kTextType},
       {offsetof(ZebAuditCopyRow, ORIG_PARENT), 101, probe::kTextType},
       {offsetof(ZebAuditCopyRow, NEW_PARENT), 101, probe::kTextType},
       {offsetof(ZebAuditCopyRow, STATUS_TEXT), 9, probe::kTextType},
       {offsetof(ZebAuditCopyRow, ACTION_TEXT), 9, probe::kTextType}},
      sizeof(ZebAuditCopyRow));
  return binding;
}

zebhost::sqlfront::CatalogTable zebaddd::catalogue() {
  return zeb_CatalogueOf(kName, tableBinding(),
                         {"PRB_ACT", "USER_HNDL", "STATUS", "TIME", "HANDLE", "OBJ_NAME", "ACTION", "ORIG_CFGSYS",
                          "ORIG_PARENT", "NEW_PARENT", "STATUS_TEXT", "ACTION_TEXT"});
}

void zebaddd::setIndexValues(ZebWorkArea* wa) {
  zeb_CopyIndexText(row_.TIME, *wa, kTime);
  zeb_CopyIndexText(row_.HANDLE, *wa, kHandle);
  zebtables::setIndexValues(wa);
}

int zebaddd::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  // One row, built here: the countdown hands it over.
  wa->rowCounter = 1;
  if (wa->requestStatus.code() == 0) {
    std::unique_ptr<CMAuditLogRecord> record;
    std::uint32_t status = findRecord(*wa, record);
    if (status == 0) {
      if (const auto* copy = dynamic_cast<const CMCopiedObjectAuditLogRecord*>(record.get())) {
        putText(row_.OBJ_NAME, copy->getObjName());
        row_.action = externalAction(*copy);
        putNumber(row_.ACTION_TEXT, row_.action);
        putText(row_.ORIG_CFGSYS, copy->getOrigConfigSys());
        putText(row_.ORIG_PARENT, copy->getOrigParent());
        putText(row_.NEW_PARENT, copy->getNewParent());
      } else {
        status = kOtherKindOfRecord;
      }
    }
    wa->requestStatus = CMReturnCode(status);
  }
  putNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
  return 0;
}
