#pragma once
// The stored records of configuration items as the object model sees them.
//
// CMDataBaseKey: the key of a stored record, the parent's handle first; a null own
// handle matches every record below the parent. A value.
// CMRecordData: the data part of a record (object type, based-on handle, resource type,
// attribute-set text, deleted flag, name). A value.
// CMReturnedDataRecord: one record as written or read back; a record read belongs to the
// caller and is deleted through its virtual destructor.
// CMReturnedRecordSet: the records of one read, handed out one by one; it owns the
// records not yet handed out. Filled and emptied by one thread at a time.
//
// The stores themselves (keyed files, relational store, background reader) live behind
// CMDataBaseServices (objectmodel/data_base_services.h), the store port.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "foundation/memory_manager.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CMDataBaseServices;
class CMReturnedRecordSet;

class CMDataBaseKey : public CMMemoryManager {
 public:
  CMDataBaseKey() = default;
  CMDataBaseKey(const CMConfigHandle& parentHandle, const CMConfigHandle& handle)
      : parentHandle_(parentHandle), handle_(handle) {}

  const CMConfigHandle& getHandle() const { return handle_; }
  const CMConfigHandle& getParentHandle() const { return parentHandle_; }

  // Fills `set` with the stored records that match the key; with direct 1 the read runs
  // on the calling thread. Non-zero on success; 0 without a database.
  int Get(CMDataBaseServices* database, CMReturnedRecordSet& set, int direct) const;

 private:
  CMConfigHandle parentHandle_;
  CMConfigHandle handle_;
};

class CMRecordData : public CMMemoryManager {
 public:
  // The empty data part of a delete.
  CMRecordData() = default;
  // A null attributeText means the record has none.
  CMRecordData(CMObjectType type, const CMConfigHandle& basedOnHandle, CMResourceType resourceType,
               const char* attributeText, int deletedFlag, const char* name);

  // The attribute-set text of the item's defined attributes; null when the record has none.
  const char* getAttributeString() const { return hasAttributes_ ? attributeText_.c_str() : nullptr; }
  CMObjectType getObjectType() const { return type_; }
  CMResourceType getResourceType() const { return resourceType_; }
  const CMConfigHandle& getBasedOnHandle() const { return basedOnHandle_; }
  int getDeletedFlag() const { return deletedFlag_; }
  const std::string& getName() const { return name_; }

 private:
  CMObjectType type_;
  CMConfigHandle basedOnHandle_;
  CMResourceType resourceType_;
  std::string attributeText_;
  bool hasAttributes_ = false;
  int deletedFlag_ = 0;
  std::string name_;
};

class CMReturnedDataRecord : public CMMemoryManager {
 public:
  CMReturnedDataRecord(const CMDataBaseKey& key, const CMRecordData& data) : key_(key), data_(data) {}
  ~CMReturnedDataRecord() override = default;

  const CMDataBaseKey& getKey() const { return key_; }
  const CMRecordData& getData() const { return data_; }

 private:
  CMDataBaseKey key_;
  CMRecordData data_;
};

class CMReturnedRecordSet : public CMMemoryManager {
 public:
  CMReturnedRecordSet() = default;
  CMReturnedRecordSet(const CMReturnedRecordSet&) = delete;
  CMReturnedRecordSet& operator=(const CMReturnedRecordSet&) = delete;
  ~CMReturnedRecordSet() override = default;

  // Appends a record read; the set owns it until it is handed out.
  void add(std::unique_ptr<CMReturnedDataRecord> record) { records_.push_back(std::move(record)); }
  // The next record, now the caller's; null after the last.
  CMReturnedDataRecord* get();
  // Reads are complete when Get returns on this path; nothing to wait for.
  void waitForAllRecords() {}
  void clearAndDestroy() { records_.clear(); }
  std::size_t entries() const { return records_.size(); }

 private:
  std::deque<std::unique_ptr<CMReturnedDataRecord>> records_;
};
