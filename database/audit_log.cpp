#include "database/audit_log.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "host/settings.h"
#include "host/trace.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/application_port.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/runtime_state_port.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/store_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMAL";
constinit const zebhost::TraceUnit kTrace(kUnit);

constexpr int kResumedMessage = 61;
constexpr std::size_t kPiece = CMLogData::kDetailsLength;

// ---- What the audit log asks of the configuration, all in one place ----

CMConfigurationPorts* configuration() { return CMConfigurationPorts::current(); }

// The handle counters go to the store before a record that uses one of their handles
// reaches the file: after a restart no later record can get the same handle.
void saveHandleCounters() {
  if (CMConfigurationPorts* config = configuration()) config->store().saveGlobalAttributes(0);
}

void reportResumed(int missed) {
  CMConfigurationPorts* config = configuration();
  if (config == nullptr) return;
  if (CM_Log* log = config->runtime().getLog()) log->LogMessage(kResumedMessage, missed);
}

void postWriteFailure() {
  CMConfigurationPorts* config = configuration();
  if (config == nullptr) return;
  const CMBackgroundError error(CMReturnCode(cmrc::kLogFileNotWritten), nullptr,
                                {.operation = static_cast<CMBackgroundError::_BackgroundOperation>(
                                     CMAuditLog::kAuditLoggingOperation)});
  config->background().postBackgroundError(error, 0);
}

CMAuditLogRecord* applicationRecord(int applicationId, const CMLogData& row, const char* details) {
  CMConfigurationPorts* config = configuration();
  return config != nullptr ? config->applications().createApplicationAuditRecord(applicationId, row, details) : nullptr;
}

// ---- Rows ----

// The 16 characters of a time or handle column for a value (NUL bytes when it has no
// text), so that the comparisons below see exactly what the writer stored.
struct Column {
  char bytes[CMLogData::kTimeLength] = {};
  explicit Column(const CMTime& time) {
    char text[CMLogData::kTimeLength + 1] = {};
    time.getVTTime(text, sizeof text);
    std::memcpy(bytes, text, sizeof bytes);
  }
  explicit Column(const CMConfigHandle& handle) {
    char text[CMConfigHandle::kExternCharSize] = {};
    handle.getExternChar(text, sizeof text);
    std::memcpy(bytes, text, sizeof bytes);
  }
  // memcmp compares as unsigned characters.
  int compare(const char (&field)[CMLogData::kTimeLength]) const { return std::memcmp(field, bytes, sizeof bytes); }
};

// Whether a row may start a record the reader returns.
bool rowMatches(const CMLogData& row, const Column* handle, const Column* time, const Column* start) {
  if (handle != nullptr && handle->compare(row.handle) != 0) return false;
  if (time != nullptr && time->compare(row.time) != 0) return false;
  if (start != nullptr && start->compare(row.time) < 0) return false;
  return true;
}

std::unique_ptr<CMAuditLogRecord> recordOf(const CMLogData& row, const std::string& details) {
  switch (row.action) {
    case CMAuditLogRecord::kAttributesChanged:
    case CMAuditLogRecord::kActualUpdatedFromDefined:
    case CMAuditLogRecord::kDefinedUpdatedFromActual:
    case CMAuditLogRecord::kGeneratedObjectUpdated:
    case CMAuditLogRecord::kGeneratedObjectAttributesChanged:
      return std::make_unique<CMSettingsChangeAuditLogRecord>(row, details.c_str());
    case CMAuditLogRecord::kCopied:
    case CMAuditLogRecord::kCopyByReplication:
    case CMAuditLogRecord::kMove:
      return std::make_unique<CMCopiedObjectAuditLogRecord>(row, details.c_str());
    case CMAuditLogRecord::kApplicationRecord: {
      const CMAttributeSet parsed = details.empty() ? CMAttributeSet() : CMAttributeSet(details.c_str(), 1);
      const CMAttributeKey key(cmattr::kAuditApplicationId);
      if (parsed.findAttrKey(key) == nullptr) {
        zebhost::tracePrintf(kUnit, "Cant find application id attribute in application-specific log record");
        return nullptr;
      }
      const int applicationId = parsed.getNumericAttributeValue(key);
      std::unique_ptr<CMAuditLogRecord> record(applicationRecord(applicationId, row, details.c_str()));
      if (!record) zebhost::tracePrintf(kUnit, "Unable to find application for log record with applid %i", applicationId);
      return record;
    }
    default:
      return std::make_unique<CMAuditLogRecord>(row);
  }
}

bool isYes(const std::string& value) {
  std::string upper(value);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper == "YES";
}

}  // namespace

const char CMAuditLog::kHeaderText[] =
    "TMZDIFF(int,0,4)\tWRITETIME(char,4,16)\tZEBAUDIT.time(char,20,16)\tZEBAUDIT.handle(char,36,16)\t"
    "ZEBAUDIT.sequence(long,52,4)\tZEBAUDIT.hisequence(long,56,4)\tZEBAUDIT.applname(char,60,2)\t"
    "ZEBAUDIT.obj_name(char,62,100)\tZEBAUDIT.obj_hndl(char,162,16)\tZEBAUDIT.obj_type(long,180,4)\t"
    "ZEBAUDIT.rsc_type(long,184,4)\tZEBAUDIT.cfgsys(char,188,100)\tZEBAUDIT.action(long,288,4)\t"
    "ZEBAUDIT.userid(char,292,48)\tZEBAUDIT.details(char,340,256)\tSAMPLES(int,596,4)\tINTERVAL(int,600,4)\r\n";

CMAuditLog::CMAuditLog()
    // The zone's offset at today's midnight UTC, taken as it is: zones more than 12 hours
    // east of UTC must not come out as a day's worth of seconds behind it.
    : timeZoneDifference_(static_cast<std::int32_t>(CMTime(0, 0, 0, CMTime::Zone::kUtc).localOffset())),
      enabled_(isYes(zebhost::getSetting("ZEB_AUDIT", "YES")) ? 1 : 0) {
  CMTraceScope trace(kTrace, "CMAuditLog::CMAuditLog", kTraceLevelPublic);
}

CMAuditLog::~CMAuditLog() = default;

std::vector<CMLogData> CMAuditLog::buildRows(const CMAuditLogRecord& record) const {
  CMLogData row{};
  row.tmzDiff = timeZoneDifference_;
  const Column time(record.getTime());
  std::memcpy(row.time, time.bytes, sizeof row.time);
  std::memcpy(row.writeTime, time.bytes, sizeof row.writeTime);
  const Column handle(record.getHandle());
  std::memcpy(row.handle, handle.bytes, sizeof row.handle);
  CMLogData::put(row.applName, record.getApplName());
  CMLogData::put(row.objName, record.getObjName(), CMLogData::kNameLength - 1);
  const Column objHandle(record.getObjHandle());
  std::memcpy(row.objHandle, objHandle.bytes, sizeof row.objHandle);
  row.objType = record.getTargetObjType().getType();
  row.rscType = record.getTargetResourceType().getType();
  CMLogData::put(row.cfgSys, record.getConfigSysName(), CMLogData::kNameLength - 1);
  row.action = record.getAction();
  CMLogData::put(row.userId, record.getUserId(), CMLogData::kUserIdLength - 1);
  row.samples = 1;
  row.interval = 0;

  // The details text keeps its terminating NUL, so a text that fills its last piece
  // exactly takes one more row of NUL bytes.
  CMAttributeSet details;
  std::vector<char> text(1, '\0');
  if (record.getDetailAttributes(details) == 0) {
    text.assign(static_cast<std::size_t>(details.getCharAttributeSize()), '\0');
    details.getCharAttribute(text.data(), static_cast<int>(text.size()));
  }
  const std::size_t pieces = (text.size() + kPiece - 1) / kPiece;
  row.hiSequence = static_cast<std::int32_t>(pieces);
  std::vector<CMLogData> rows(pieces, row);
  for (std::size_t i = 0; i < pieces; ++i) {
    rows[i].sequence = static_cast<std::int32_t>(i + 1);
    const std::size_t offset = i * kPiece;
    std::memcpy(rows[i].details, text.data() + offset, std::min(kPiece, text.size() - offset));
  }
  return rows;
}

unsigned CMAuditLog::writeRows(const CMLogData* rows, std::size_t count, CMLogFile& file) {
  std::uint32_t rc = cmrc::wide(cmrc::kLogFileNotOpen);
  if (file.IsReadyForAccess()) {
    rc = 0;
    for (std::size_t i = 0; i < count && rc == 0; ++i) rc = cmrc::wideIfBare(file.PutRow(&rows[i]));
  }
  if (rc == 0) {
    if (failureCount_ > 0) reportResumed(failureCount_);
    failureCount_ = 0;
    file.ReportErrors(1);
  } else {
    // Only the first loss after a good state is posted; message 61 tells the rest.
    if (failureCount_++ == 0) postWriteFailure();
    file.ReportErrors(0);
  }
  return rc;
}

unsigned CMAuditLog::writeToAuditLog(const CMAuditLogRecord& record, CMLogFile* file) {
  CMTraceScope trace(kTrace, "CMAuditLog::writeToAuditLog", kTraceLevelPublic);
  const std::vector<CMLogData> rows = buildRows(record);
  // A caller's file comes with records of committing units, written by the database
  // thread under the database lock: their units stored the handle counters before they
  // committed, and a save here would take the counters' save lock after the database
  // lock, the other order from every committing thread's.
  if (file != nullptr) return writeRows(rows.data(), rows.size(), *file);
  saveHandleCounters();
  CMMutexLock lock(mutex_);
  CMLogFile own(kFileName, CMLogData::kRowLength, CMLogFile::kAppend, kHeaderText, reportErrorsFlag());
  return writeRows(rows.data(), rows.size(), own);
}

unsigned CMAuditLog::writeToAuditLog(const std::vector<const CMAuditLogRecord*>& records) {
  CMTraceScope trace(kTrace, "CMAuditLog::writeToAuditLog(list)", kTraceLevelPublic);
  CMMutexLock lock(mutex_);
  CMLogFile file(kFileName, CMLogData::kRowLength, CMLogFile::kAppend, kHeaderText, reportErrorsFlag());
  unsigned rc = 0;
  for (const CMAuditLogRecord* record : records) rc = writeToAuditLog(*record, &file);
  return rc;
}

unsigned CMAuditLog::writeRecoveredRows(const std::vector<CMLogData>& rows) {
  CMTraceScope trace(kTrace, "CMAuditLog::writeRecoveredRows", kTraceLevelPublic);
  CMMutexLock lock(mutex_);
  // Records already in the file, by own handle and time: a handle names one record.
  std::set<std::pair<std::string, std::string>> present;
  {
    CMLogFile reader(kFileName, CMLogData::kRowLength, CMLogFile::kRead, kHeaderText, 0);
    CMLogData row;
    while (reader.IsReadyForAccess() && reader.GetNextRow(&row) == 0) {
      if (row.sequence == 1) present.emplace(std::string(row.handle, sizeof row.handle), std::string(row.time, sizeof row.time));
    }
  }
  saveHandleCounters();
  CMLogFile file(kFileName, CMLogData::kRowLength, CMLogFile::kAppend, kHeaderText, reportErrorsFlag());
  unsigned rc = 0;
  std::size_t first = 0;
  while (first < rows.size()) {
    // One record: its first row and the rows that continue it.
    std::size_t end = first + 1;
    while (end < rows.size() && rows[end].sequence == rows[end - 1].sequence + 1) ++end;
    const CMLogData& head = rows[first];
    if (!present.count({std::string(head.handle, sizeof head.handle), std::string(head.time, sizeof head.time)})) {
      rc = writeRows(&rows[first], end - first, file);
    }
    first = end;
  }
  return rc;
}

unsigned CMAuditLog::okToAccessAuditLog(CMAuthorizationRequest::_TypeOfAccessRequired access) const {
  CMConfigurationPorts* config = configuration();
  if (config == nullptr || !config->sessions().isAccessCheckingEnabled()) return 0;
  // Without a session there is nobody whose profile could allow the access.
  CMSessionItem* session = config->sessions().getActiveSession();
  if (session == nullptr) return kAccessRefused;
  const CMAuthorizationRequest::_AccessCheckResult result =
      config->sessions().checkSecurityProfile(*session, "ADMIN.AUDIT", access);
  return result == CMAuthorizationRequest::kCheckAllowed || result == CMAuthorizationRequest::kCheckMissingProfile
             ? 0
             : kAccessRefused;
}

unsigned CMAuditLog::getRecordsMatching(const CMAttributeSet& filter, Records& out) const {
  CMTraceScope trace(kTrace, "CMAuditLog::getRecordsMatching", kTraceLevelPublic);
  CMConfigurationPorts* config = configuration();
  const CMSessionItem* session = config != nullptr ? config->sessions().getActiveSession() : nullptr;
  auto rangeEnd = [&](int key) -> std::unique_ptr<CMTime> {
    if (filter.findAttrKey(CMAttributeKey(key)) == nullptr) return nullptr;
    auto time = std::make_unique<CMTime>(CMTime::Seconds{0});
    time->convertFromVTTime(filter.getAttributeValue(CMAttributeKey(key)).c_str());
    if (session != nullptr) *time = session->convertToLocalTime(*time);
    return time;
  };
  const std::unique_ptr<CMTime> start = rangeEnd(cmattr::kAuditRangeStart);
  const std::unique_ptr<CMTime> end = rangeEnd(cmattr::kAuditRangeEnd);
  return cmrc::wideIfBare(getRecordsMatching(filter, start.get(), end.get(), out));
}

unsigned CMAuditLog::getRecordsMatching(const CMAttributeSet&, const CMTime* start, const CMTime* end,
                                        Records& out) const {
  CMLogFile file(kFileName, CMLogData::kRowLength, CMLogFile::kRead, kHeaderText, 1);
  if (!file.IsReadyForAccess()) return cmrc::wide(cmrc::kLogFileNotOpen);
  std::unique_ptr<CMAuditLogRecord> record;
  bool found = false;
  while (getNextRecord(file, nullptr, nullptr, start, end, record) == 0) {
    out.push_back(std::move(record));
    found = true;
  }
  return found ? 0 : kNoRecordInRange;
}

unsigned CMAuditLog::getRecordMatching(const CMConfigHandle& handle, const CMTime& time,
                                       std::unique_ptr<CMAuditLogRecord>& record) const {
  CMTraceScope trace(kTrace, "CMAuditLog::getRecordMatching", kTraceLevelPublic);
  CMLogFile file(kFileName, CMLogData::kRowLength, CMLogFile::kRead, kHeaderText, 1);
  if (!file.IsReadyForAccess()) return cmrc::wide(cmrc::kLogFileNotOpen);
  return getNextRecord(file, &handle, &time, nullptr, nullptr, record) == 0 ? 0 : kNoRecordForHandle;
}

int CMAuditLog::getNextRecord(CMLogFile& file, const CMConfigHandle* handle, const CMTime* time,
                              const CMTime* start, const CMTime* end, std::unique_ptr<CMAuditLogRecord>& record) {
  const std::unique_ptr<Column> handleColumn = handle ? std::make_unique<Column>(*handle) : nullptr;
  const std::unique_ptr<Column> timeColumn = time ? std::make_unique<Column>(*time) : nullptr;
  const std::unique_ptr<Column> startColumn = start ? std::make_unique<Column>(*start) : nullptr;
  const std::unique_ptr<Column> endColumn = end ? std::make_unique<Column>(*end) : nullptr;

  // Every pass reads one row, so a damaged file ends the scan at its end.
  CMLogData row;
  bool haveRow = file.GetNextRow(&row) == 0;
  while (haveRow) {
    if (endColumn && endColumn->compare(row.time) > 0) return 1;
    if (row.sequence != 1 || !rowMatches(row, handleColumn.get(), timeColumn.get(), startColumn.get())) {
      haveRow = file.GetNextRow(&row) == 0;
      continue;
    }
    // Rows must follow each other 1, 2, 3 ...; a break drops the partial record. A break
    // by the first row of another record starts that record rather than losing it too.
    std::string details(row.details, kPiece);
    std::int32_t last = 1;
    bool broken = false;
    while (last != row.hiSequence) {
      if (file.GetNextRow(&row) != 0) return 1;
      if (row.sequence != last + 1) {
        broken = true;
        break;
      }
      details.append(row.details, kPiece);
      last = row.sequence;
    }
    if (broken) continue;
    details.resize(std::strlen(details.c_str()));
    record = recordOf(row, details);
    if (record) return 0;
    haveRow = file.GetNextRow(&row) == 0;
  }
  return 1;
}
