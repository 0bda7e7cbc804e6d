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
#include "manager/application.h"
#include "manager/application_registry.h"
#include "manager/client_port.h"
#include "manager/user_session.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/audit_log_record.h"

namespace {

constexpr int kTime = zeb_IndexPosition(zebadac::kColumns, "TIME");
constexpr int kHandle = zeb_IndexPosition(zebadac::kColumns, "HANDLE");
// Both detail tables read their filters from these places.
static_assert(kTime == zeb_IndexPosition(zebaddd::kColumns, "TIME"));
static_assert(kHandle == zeb_IndexPosition(zebaddd::kColumns, "HANDLE"));

// The status of a configuration without an audit log, and of a record that is not of
// the kind a detail table shows.
constexpr std::uint32_t kNoAuditLog = cmrc::wide(cmrc::kLogFileNotOpen);
constexpr std::uint32_t kOtherKindOfRecord = cmrc::wide(6702);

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

int zebaudit::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  if (wa->requestStatus.code() != 0) {
    zeb_PutNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
    return kZebStatusRow;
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
  zeb_PutNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
  const auto* list = wa->stateAs<RecordList>();
  const std::size_t n = static_cast<std::size_t>(wa->rowCounter - 1);
  if (list == nullptr || wa->rowCounter < 1 || n >= list->records.size()) return 0;
  const CMAuditLogRecord& record = *list->records[n];
  zeb_PutHandle(row_.RECORD_HNDL, record.getHandle());
  zeb_PutText(row_.RECORD_TIME, ZEB_FormatDateTime(sessionTime(*wa, record.getTime())));
  zeb_PutText(row_.APPL, record.getApplName());
  zeb_PutText(row_.OBJ_NAME, record.getObjName());
  zeb_PutHandle(row_.OBJ_HNDL, record.getObjHandle());
  row_.objectType = record.getTargetObjType().getType();
  row_.resourceType = record.getTargetResourceType().getType();
  zeb_PutText(row_.CFGSYS_NAME, record.getConfigSysName());
  row_.action = externalAction(record);
  zeb_PutText(row_.USER_ID, record.getUserId());
  zeb_PutNumber(row_.OBJ_TYPE_TEXT, row_.objectType);
  zeb_PutNumber(row_.RES_TYPE_TEXT, row_.resourceType);
  zeb_PutNumber(row_.ACTION_TEXT, row_.action);
  return 0;
}

void zebaudit::zeb_Last(ZebWorkArea* wa) { wa->tableState.reset(); }

// ---- ZEBCVTXL ----

int zebadac::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  zeb_PutNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
  if (wa->requestStatus.code() != 0) return kZebStatusRow;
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
  zeb_PutNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
  auto* detail = wa->stateAs<ChangeDetail>();
  if (detail == nullptr || detail->record == nullptr) return 0;
  // Only a row of a changed attribute shows the record.
  const CMAttribute* changed = detail->walk != nullptr ? detail->walk->getNext() : nullptr;
  if (changed == nullptr) return 0;
  const CMAuditLogRecord& record = *detail->record;
  zeb_PutText(row_.OBJ_NAME, record.getObjName());
  row_.action = externalAction(record);
  zeb_PutNumber(row_.ACTION_TEXT, row_.action);
  const ZebAttributeNamer namer(*wa->configuration, *changed);
  namer.describe(*changed, row_.ATTR_NAME, row_.NEW_VALUE, &row_.nameMessage, &row_.newValueMessage);
  if (const CMAttribute* old = detail->oldValues.findAttrKey(changed->getFullAttrKey())) {
    namer.describe(*old, row_.ATTR_NAME, row_.OLD_VALUE, nullptr, &row_.oldValueMessage);
  }
  return 0;
}

void zebadac::zeb_Last(ZebWorkArea* wa) { wa->tableState.reset(); }

// ---- ZEBCVTYL ----

int zebaddd::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  // One row, built here: the countdown hands it over.
  wa->rowCounter = 1;
  if (wa->requestStatus.code() == 0) {
    std::unique_ptr<CMAuditLogRecord> record;
    std::uint32_t status = findRecord(*wa, record);
    if (status == 0) {
      if (const auto* copy = dynamic_cast<const CMCopiedObjectAuditLogRecord*>(record.get())) {
        zeb_PutText(row_.OBJ_NAME, copy->getObjName());
        row_.action = externalAction(*copy);
        zeb_PutNumber(row_.ACTION_TEXT, row_.action);
        zeb_PutText(row_.ORIG_CFGSYS, copy->getOrigConfigSys());
        zeb_PutText(row_.ORIG_PARENT, copy->getOrigParent());
        zeb_PutText(row_.NEW_PARENT, copy->getNewParent());
      } else {
        status = kOtherKindOfRecord;
      }
    }
    wa->requestStatus = CMReturnCode(status);
  }
  zeb_PutNumber(row_.STATUS_TEXT, static_cast<std::int32_t>(wa->requestStatus.code()));
  return 0;
}
