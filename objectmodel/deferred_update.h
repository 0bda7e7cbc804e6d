#pragma once
// CMDeferredUpdate: one write of an item's record queued in a work unit until the unit
// commits: the kind (update 0, insert 1, delete 2, as the work unit numbers them) and a
// copy of the record (a delete carries the key and an empty data part). A value; it
// belongs to the work unit or the batch that holds it. Copies and replacements carry
// the whole record, its name included, unlike a record's own assignment: the write
// that is kept must store the latest name.

#include <utility>

#include "objectmodel/data_base_record.h"

class CMDeferredUpdate {
 public:
  enum _Kind { kUpdate = 0, kInsert = 1, kDelete = 2 };

  CMDeferredUpdate(_Kind kind, const CMReturnedDataRecord& record) : kind_(kind), record_(record) {}
  CMDeferredUpdate(_Kind kind, CMReturnedDataRecord&& record) : kind_(kind), record_(std::move(record)) {}
  CMDeferredUpdate(const CMDeferredUpdate& other) = default;
  CMDeferredUpdate(CMDeferredUpdate&& other) noexcept = default;
  CMDeferredUpdate& operator=(const CMDeferredUpdate& other) {
    replace(other.kind_, other.record_);
    return *this;
  }

  _Kind getKind() const { return kind_; }
  const CMReturnedDataRecord& getRecord() const { return record_; }
  // Two writes concern the same record when parent and own handle are the same.
  bool sameRecord(const CMReturnedDataRecord& other) const {
    return record_.getKey().getParentHandle() == other.getKey().getParentHandle() &&
           record_.getKey().getHandle() == other.getKey().getHandle();
  }
  void replace(_Kind kind, const CMReturnedDataRecord& record) {
    kind_ = kind;
    record_ = record;
    record_.getData().setObjectName(record.getData().getObjectName());
  }
  // The same, taking the record's text and name instead of copying them.
  void replace(_Kind kind, CMReturnedDataRecord&& record) {
    kind_ = kind;
    record_.getKey() = record.getKey();
    record_.getData() = std::move(record.getData());
  }

 private:
  _Kind kind_;
  CMReturnedDataRecord record_;
};
