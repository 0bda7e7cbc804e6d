#pragma once
// CMRealDBKey: a record key bound to the work unit under which the record is read or
// written (the null id when none). CMDataBaseRecord: such a key together with the
// record's data, as the database fills it; assigning one keeps the target's name.
// Both are plain values used by one thread at a time; their key part clones to a
// plain CMDataBaseKey.

#include "objectmodel/data_base_record.h"
#include "database/work_unit_id.h"

class CMRealDBKey : public CMCollectable, public CMDataBaseKey, public CMWorkUnitId {
 public:
  static constexpr ClassID kClassId = 32761;

  CMRealDBKey() = default;
  explicit CMRealDBKey(const CMDataBaseKey& key) : CMDataBaseKey(key) {}
  CMRealDBKey(const CMDataBaseKey& key, const CMWorkUnitId& id) : CMDataBaseKey(key), CMWorkUnitId(id) {}
  CMRealDBKey(const CMRealDBKey&) = default;
  CMRealDBKey& operator=(const CMRealDBKey&) = default;
  ~CMRealDBKey() override = default;

  // Each base brings the framework allocator; they are one and the same.
  using CMCollectable::operator new;
  using CMCollectable::operator delete;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // Another bound key of this class with the same work unit and the same two handles.
  bool isEqual(const CMCollectable* other) const override;

 protected:
  bool sameKeyAndUnit(const CMRealDBKey& other) const;
};

class CMDataBaseRecord : public CMRealDBKey, public CMRecordData {
 public:
  static constexpr ClassID kClassId = 32760;

  CMDataBaseRecord() = default;
  explicit CMDataBaseRecord(const CMRealDBKey& key) : CMRealDBKey(key) {}
  CMDataBaseRecord(const CMRealDBKey& key, const CMRecordData& data) : CMRealDBKey(key), CMRecordData(data) {}
  // Under the null work-unit id.
  explicit CMDataBaseRecord(const CMReturnedDataRecord& record)
      : CMRealDBKey(record.getKey()), CMRecordData(record.getData()) {}
  CMDataBaseRecord(const CMDataBaseRecord&) = default;
  // Work unit, key and data; the target keeps its own name.
  CMDataBaseRecord& operator=(const CMDataBaseRecord& other);
  ~CMDataBaseRecord() override = default;

  using CMCollectable::operator new;
  using CMCollectable::operator delete;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // The same object, or one of this class with the same unit, key and data (attribute
  // texts compared whole; the name does not count).
  bool isEqual(const CMCollectable* other) const override;
};
