/*
 * Two readers that give a backup its records in one common form, one from the keyed data file and
 * one from the relational store. Each is started, asked for records until a nonzero status, then
 * ended. Ending releases the cursor or browse and may be repeated, so the destructors can call it
 * after an explicit end.
 */
#include "database/backup_record_sources.h"

#include <cstring>

#include "database/keyed_record_layout.h"

namespace {

std::array<unsigned char, 8> bytesOf(const CMConfigHandle& handle) {
  std::array<unsigned char, 8> bytes{};
  std::memcpy(bytes.data(), handle.getChar(), bytes.size());
  return bytes;
}

}  // namespace

// ---- keyed data file ----

CMKeyedBackupSource::~CMKeyedBackupSource() { endBackupRead(); }

int CMKeyedBackupSource::startBackupRead() {
  const std::array<unsigned char, CMDataFileRecord::kKeySize> first{};
  return file_.OpenSecondaryCursor(&cursor_, first.data(), static_cast<int>(first.size()));
}

int CMKeyedBackupSource::nextBackupRecord(CMBackupSourceRecord& record) {
  std::array<unsigned char, CMDataFileRecord::kSize> buffer{};
  int length = 0;
  const int status = file_.BrowseWithSecondaryCursor(cursor_, buffer.data(), static_cast<int>(buffer.size()), &length);
  // End of data and errors both leave here with the file's own status, and the record stays
  // untouched.
  if (status != zebhost::kKeyedOk) return status;
  const CMDataFileRecord read(buffer.data());
  record.parent = bytesOf(read.getParentHandle());
  record.handle = bytesOf(read.getHandle());
  record.basedOn = bytesOf(read.getBasedOnHandle());
  record.sequence = read.getSequence();
  record.objectType = read.getObjectType();
  record.resourceType = read.getResourceType();
  record.deleted = read.getDeletedFlag();
  const auto* text = reinterpret_cast<const char*>(read.getText());
  // A text that fills its chunk has no NUL, so the length is capped at kChunkSize.
  record.text.assign(text, strnlen(text, CMDataFileRecord::kChunkSize));
  return zebhost::kKeyedOk;
}

void CMKeyedBackupSource::endBackupRead() {
  if (cursor_.object == nullptr) return;
  int reason = 0;
  file_.CloseSecondaryCursor(cursor_, &reason);
  // The emptied handle makes a later call return at once instead of closing the cursor twice.
  cursor_ = zebhost::KeyedHandle();
}

// ---- relational store ----

CMRelationalBackupSource::~CMRelationalBackupSource() { endBackupRead(); }

int CMRelationalBackupSource::startBackupRead() {
  // The walk's statements run at its first record.
  browse_ = std::make_unique<CMGRVDatabase::Browse>();
  // Always 0, so a failing store first shows in nextBackupRecord.
  return 0;
}

int CMRelationalBackupSource::nextBackupRecord(CMBackupSourceRecord& record) {
  // Reading before a start or after an end is a failure, not an empty store.
  if (!browse_) return kReadFailed;
  BigData image;
  if (store_.GetNext(*browse_, image).OK()) {
    record.parent = bytesOf(image.parentHandle);
    record.handle = bytesOf(image.handle);
    record.basedOn = bytesOf(image.basedOnHandle);
    record.sequence = image.sequence;
    record.objectType = image.objectType;
    record.resourceType = image.resourceType;
    record.deleted = image.deletedFlag;
    record.text = image.text;
    return 0;
  }
  // GetNext is not OK in both cases; the browse tells a failed walk from a finished one, so that a
  // partial read does not pass for a complete one.
  return browse_->isFailed() ? kReadFailed : kEndOfData;
}

void CMRelationalBackupSource::endBackupRead() {
  if (!browse_) return;
  // The store is still handed the browse here, so it is freed only afterwards.
  store_.GetNext2(*browse_);
  browse_.reset();
}
