#pragma once
// CMAuditLog: the audit trail of the configuration, the file "ZEBAUDIT" of fixed 604-byte
// rows in the data folder, with its column description "ZEBAUDIT.hdr" beside it. Each
// audit record becomes one or more rows (its details text cut into 256-byte pieces);
// readers rebuild records from rows by handle and time or by a time range.
// One per process, owned by the configuration. Writers are serialised by the log's
// recursive mutex (the list form holds it across the list); readers take no lock and
// read through their own stream. No file stays open between calls.
//
// A failed write is never the audited change's failure: the first failed record after a
// good state posts one background error, and the next good write reports how many
// records were lost (message 61).

#include <cstdint>
#include <memory>
#include <vector>

#include "objectmodel/audit_log_record.h"
#include "objectmodel/audit_row.h"
#include "database/log_file.h"
#include "foundation/mutex.h"
#include "foundation/time.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_handle.h"

class CMAuditLog : public CMMemoryManager {
 public:
  // Codes, widened into the framework package; a file that is not available answers
  // cmrc::kLogFileNotOpen, a row that cannot be written cmrc::kLogFileNotWritten (both
  // widened too).
  static constexpr std::uint32_t kAccessRefused = 0x4219D0;        // 6608
  static constexpr std::uint32_t kNoRecordForHandle = 0x421A2D;    // 6701
  static constexpr std::uint32_t kNoRecordInRange = 0x421A2F;      // 6703
  // The background operation of a failed audit write ("Audit Logging").
  static constexpr int kAuditLoggingOperation = 8;

  static constexpr const char* kFileName = "ZEBAUDIT";
  // The header file's one line: the column descriptors, tab-separated, CR LF.
  static const char kHeaderText[];

  using Records = std::vector<std::unique_ptr<CMAuditLogRecord>>;

  // Fixes the time-zone difference and reads "ZEB_AUDIT" (default "YES").
  CMAuditLog();
  CMAuditLog(const CMAuditLog&) = delete;
  CMAuditLog& operator=(const CMAuditLog&) = delete;
  ~CMAuditLog() override;

  // 1 when "ZEB_AUDIT" is "YES" in any case, else 0.
  int IsLogAvailable() const { return enabled_; }
  // Seconds local time is ahead of UTC, as written into every row.
  std::int32_t getTimeZoneDifference() const { return timeZoneDifference_; }
  // Records lost since the last good write.
  int getFailureCount() const { return failureCount_; }

  // Writes one record. Without a file: stores the handle counters first, then writes
  // under the mutex, through a file of its own. With a file: through it, without a lock
  // (the caller holds the mutex) and without storing the counters (the records are
  // those of committed units, which stored them). 0, cmrc::kLogFileNotOpen
  // or cmrc::kLogFileNotWritten (widened).
  unsigned writeToAuditLog(const CMAuditLogRecord& record, CMLogFile* file);
  // Writes every record in order through one file under the mutex; each is attempted
  // after a failure too. The result of the last record, 0 for none.
  unsigned writeToAuditLog(const std::vector<const CMAuditLogRecord*>& records);

  // 0 when access checking is off or the active session may have the access to
  // "ADMIN.AUDIT" (a missing profile allows it); kAccessRefused otherwise, also for a
  // thread without a session.
  unsigned okToAccessAuditLog(CMAuthorizationRequest::_TypeOfAccessRequired access) const;
  // A client's read: the range is attributes 160 and 161 of the filter (host time
  // texts in the client's clock, converted with the active session); a missing one
  // leaves that end open. Nothing else of the filter applies.
  unsigned getRecordsMatching(const CMAttributeSet& filter, Records& out) const;
  // Appends every record whose time lies in the range (either end may be null), in file
  // order: 0, kNoRecordInRange when none, cmrc::kLogFileNotOpen (widened).
  unsigned getRecordsMatching(const CMAttributeSet& filter, const CMTime* start, const CMTime* end,
                              Records& out) const;
  // The first record with that own handle and time: 0, kNoRecordForHandle,
  // cmrc::kLogFileNotOpen (widened).
  unsigned getRecordMatching(const CMConfigHandle& handle, const CMTime& time,
                             std::unique_ptr<CMAuditLogRecord>& record) const;

  // The rows of a record exactly as this log writes them. A committing work unit keeps
  // them with its logged writes, so that recovery can write the record as it was built.
  std::vector<CMLogData> buildRows(const CMAuditLogRecord& record) const;
  // Recovery's writer: appends rows built by buildRows, skipping every record whose
  // handle and time are already in the file (a unit may have written them before the
  // failure). Failures are handled as for any record. 0 or the last failure's code.
  unsigned writeRecoveredRows(const std::vector<CMLogData>& rows);

 protected:
  // Reads on to the next record that matches every given criterion (handle and exact
  // time, start, end; null when not given) into `record`: 0, or 1 at the end of the
  // file or at the first row past `end`.
  static int getNextRecord(CMLogFile& file, const CMConfigHandle* handle, const CMTime* time, const CMTime* start,
                           const CMTime* end, std::unique_ptr<CMAuditLogRecord>& record);

 private:
  // Appends the rows of one record; stops at the first failure and handles it.
  unsigned writeRows(const CMLogData* rows, std::size_t count, CMLogFile& file);
  int reportErrorsFlag() const { return failureCount_ == 0 ? 1 : 0; }

  mutable CMMutex mutex_;
  std::int32_t timeZoneDifference_;
  int enabled_;
  int failureCount_ = 0;
};
