#pragma once
// CMVZAuditLogRecord: the queue-manager application's audit record of an application-
// specific function it carried out for an item (the command a take action sent, for
// one): the function's number as the record type and an owned copy of the attributes
// that describe it. Written through the framework's audit log, which asks it for its
// details, and rebuilt from the log when records are read; built, written and freed on
// one thread.

#include "objectmodel/attribute_set.h"
#include "objectmodel/audit_log_record.h"

class CMVZAuditLogRecord : public CMApplicationSpecificAuditLogRecord {
 public:
  // The record type travels as this application attribute.
  static constexpr short kRecordTypeAttribute = 2735;

  // About `item`, with a copy of `details` (none: an empty set).
  CMVZAuditLogRecord(const CMConfigItem* item, int recordType, const CMAttributeSet* details);
  // A record read back from the framework's audit log: the row's fields, and from the
  // details text this application's attributes, the record type (0 without it) apart
  // from the rest; other applications' attributes are dropped.
  CMVZAuditLogRecord(const CMLogData& row, const char* details);
  CMVZAuditLogRecord(const CMVZAuditLogRecord& other);
  CMVZAuditLogRecord& operator=(const CMVZAuditLogRecord& other);
  ~CMVZAuditLogRecord() override;

  int getRecordType() const { return recordType_; }
  const CMAttributeSet& getDetails() const { return details_; }

  // Adds the record type, then each detail whose key `out` does not hold yet, then the
  // base's application id; the base's code, widened into the framework package.
  unsigned getDetailAttributes(CMAttributeSet& out) const override;
  CMAuditLogRecord* clone() const override;

 private:
  int recordType_ = 0;
  CMAttributeSet details_;
};
