/*
 * Carries a function's number and its attributes into the framework's audit log and back. On
 * writing, getDetailAttributes puts the number among the details as one more attribute; on
 * reading, the constructor that takes a row separates the two again.
 */
#include "vzapp/core/vz_audit_record.h"

#include "foundation/return_codes.h"
#include "vzapp/core/vz_types.h"

CMVZAuditLogRecord::CMVZAuditLogRecord(const CMConfigItem* item, int recordType,
                                       const CMAttributeSet* details)
    : CMApplicationSpecificAuditLogRecord(kApplicationRecord, item, cmvz::kApplicationId),
      recordType_(recordType) {
  if (details != nullptr) details_ = *details;
}

CMVZAuditLogRecord::CMVZAuditLogRecord(const CMLogData& row, const char* details)
    : CMApplicationSpecificAuditLogRecord(row, details) {
  // A row without details text keeps record type 0 and an empty set.
  if (details == nullptr || *details == '\0') return;
  CMAttributeSet parsed(details, 1);
  CMAttributeSetIterator walk(parsed, kLockShared);
  while (const CMAttribute* attribute = walk.getNext()) {
    if (attribute->getAttrApplType() != cmvz::kApplicationId) continue;
    if (attribute->getApplAttrKey() == kRecordTypeAttribute) {
      int ok = 0;
      const long value = attribute->getValue(ok, 0);
      // A value that cannot be read as a number counts as type 0. The type stays out of details_,
      // because getDetailAttributes adds it from recordType_.
      recordType_ = ok != 0 ? static_cast<int>(value) : 0;
      continue;
    }
    auto* copy = new CMAttribute(*attribute);
    if (details_.insertIfUnique(copy) == 0) delete copy;
  }
}

CMVZAuditLogRecord::CMVZAuditLogRecord(const CMVZAuditLogRecord& other)
    : CMApplicationSpecificAuditLogRecord(other),
      recordType_(other.recordType_),
      details_(other.details_) {}

CMVZAuditLogRecord& CMVZAuditLogRecord::operator=(const CMVZAuditLogRecord& other) {
  if (this == &other) return *this;
  CMApplicationSpecificAuditLogRecord::operator=(other);
  recordType_ = other.recordType_;
  details_ = other.details_;
  return *this;
}

CMVZAuditLogRecord::~CMVZAuditLogRecord() = default;

unsigned CMVZAuditLogRecord::getDetailAttributes(CMAttributeSet& out) const {
  auto* type = new CMAttribute(kRecordTypeAttribute, cmvz::kApplicationId);
  type->setValue(static_cast<long>(recordType_));
  // If the caller's set already has this key, its value stays and the new attribute is freed.
  if (out.insertIfUnique(type) == 0) delete type;
  // The receiver is the target here: details_ is the source and is not changed.
  out.copyInto(details_);
  return cmrc::wideIfBare(CMApplicationSpecificAuditLogRecord::getDetailAttributes(out));
}

CMAuditLogRecord* CMVZAuditLogRecord::clone() const {
  return new CMVZAuditLogRecord(*this);
}
