#pragma once
// The stored records of configuration items as the object model sees them.
//
// CMDataBaseKey: the key of a stored record, the parent's handle first; a null own
// handle matches every record below the parent. A value.
// CMRecordData: the data part of a record (object type, based-on handle, resource type,
// attribute-set text, deleted flag, name). A value.
// CMReturnedDataRecord: one record as written or read back; a record read belongs to the
// caller and is deleted through its virtual destructor. Assigning one record to another
// keeps the target's name (a stored version takes a queued write's data, not its name).
// CMReturnedRecordSet: the records of one read, handed out one by one; it owns the
// records not yet handed out, and those lent with next. Filled, then emptied, by one
// thread at a time.
//
// The stores themselves (keyed files, relational store, background reader) live behind
// CMDataBaseServices (objectmodel/data_base_services.h), the store port.

#include <cstddef>
#include <cstdint>
#include <vector>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/collectable.h"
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
  void setHandle(const CMConfigHandle& handle) { handle_ = handle; }
  void setParentHandle(const CMConfigHandle& parentHandle) { parentHandle_ = parentHandle; }

  // A plain key with both handles, the caller's; subclasses give their own kind, so a
  // background read runs the Get of the key it was asked with.
  virtual CMDataBaseKey* clone() const;
  // Fills `set` with the stored records that match the key; with direct 1 the read runs
  // on the calling thread. Non-zero on success; 0 without a database.
  virtual int Get(CMDataBaseServices* database, CMReturnedRecordSet& set, int direct) const;
  // Writes the key to the trace of unit "ZEBCDBKE" under `title` (a default when null).
  virtual void print(const char* title) const;
  // The key lines of a print, to `unit`.
  void printFields(const char* unit) const;

 private:
  CMConfigHandle parentHandle_;
  CMConfigHandle handle_;
};

class CMRecordData : public CMMemoryManager {
 public:
  // The longest name an item gives and the relational store's name column holds.
  static constexpr std::size_t kMaxObjectName = 64;

  // The empty data part of a delete.
  CMRecordData() = default;
  // A null attributeText means the record has none; a null name is the empty name. A
  // name is kept whole: the stores refuse one longer than kMaxObjectName (nameFits)
  // rather than store a cut name that lookups would never find.
  CMRecordData(CMObjectType type, const CMConfigHandle& basedOnHandle, CMResourceType resourceType,
               const char* attributeText, int deletedFlag, const char* name);

  void setType(CMObjectType type) { type_ = type; }
  void setBasedOnHandle(const CMConfigHandle& basedOnHandle) { basedOnHandle_ = basedOnHandle; }
  void setResourceType(CMResourceType resourceType) { resourceType_ = resourceType; }
  // A copy of the text, or none for null.
  void setAttributeString(const char* attributeText);
  // Takes the text (without its NUL) as the record's attribute text.
  void adoptAttributeString(std::string&& attributeText) {
    attributeText_ = std::move(attributeText);
    hasAttributes_ = true;
  }
  void setDeletedFlag(int deletedFlag) { deletedFlag_ = deletedFlag; }
  // Keeps the name (whole) and answers the position just
  // behind the NUL of `name`, so that packed names can be walked; a null name is stored
  // as one blank and answers null.
  const char* setObjectName(const char* name);
  // Length of the attribute text with its NUL; 0 when there is none.
  int getAttributeLength() const { return hasAttributes_ ? static_cast<int>(attributeText_.size()) + 1 : 0; }
  const char* getObjectName() const { return name_.c_str(); }
  // Type, based-on handle, resource type, deleted flag and the whole attribute texts
  // (both absent or both equal); the name does not count.
  bool sameData(const CMRecordData& other) const;
  // Writes the data to the trace of unit "ZEBCDBRE" under `title` (a default when null).
  virtual void print(const char* title) const;
  // The data lines of a print, to `unit`.
  void printFields(const char* unit) const;

  // The attribute-set text of the item's defined attributes; null when the record has none.
  const char* getAttributeString() const { return hasAttributes_ ? attributeText_.c_str() : nullptr; }
  // The same text with its length known, empty when there is none; it may hold a NUL,
  // where getAttributeString's text ends.
  std::string_view getAttributeText() const {
    return hasAttributes_ ? std::string_view(attributeText_) : std::string_view();
  }
  CMObjectType getObjectType() const { return type_; }
  CMResourceType getResourceType() const { return resourceType_; }
  const CMConfigHandle& getBasedOnHandle() const { return basedOnHandle_; }
  int getDeletedFlag() const { return deletedFlag_; }
  const std::string& getName() const { return name_; }
  // True when the name is at most kMaxObjectName characters long.
  bool nameFits() const { return name_.size() <= kMaxObjectName; }

 private:
  CMObjectType type_;
  CMConfigHandle basedOnHandle_;
  CMResourceType resourceType_;
  std::string attributeText_;
  bool hasAttributes_ = false;
  int deletedFlag_ = 0;
  std::string name_;
};

class CMReturnedDataRecord : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32759;

  CMReturnedDataRecord() = default;
  CMReturnedDataRecord(const CMDataBaseKey& key, const CMRecordData& data) : key_(key), data_(data) {}
  CMReturnedDataRecord(const CMDataBaseKey& key, CMRecordData&& data) : key_(key), data_(std::move(data)) {}
  // Key and all data, the name included.
  CMReturnedDataRecord(const CMReturnedDataRecord& other) = default;
  // Moved whole as well: a work unit's growing list of writes moves its records instead
  // of copying every attribute text again.
  CMReturnedDataRecord(CMReturnedDataRecord&& other) noexcept = default;
  // Key and data, but the target keeps its own name.
  CMReturnedDataRecord& operator=(const CMReturnedDataRecord& other);
  // The same, the other's attribute text taken over instead of copied; the other is
  // left valid but unspecified.
  CMReturnedDataRecord& operator=(CMReturnedDataRecord&& other);
  ~CMReturnedDataRecord() override = default;

  const CMDataBaseKey& getKey() const { return key_; }
  const CMRecordData& getData() const { return data_; }
  CMDataBaseKey& getKey() { return key_; }
  CMRecordData& getData() { return data_; }

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  // Another record of this class for the same item under the same parent, of the same
  // object type; the rest of the data is not compared, so a queued write finds the
  // stored version it replaces.
  bool isEqual(const CMCollectable* other) const override;
  // Writes the key and data lines to the trace of unit "ZEBCDBUR".
  void print(const char* title) const;
  // Set by a read of a parent's children when the store then held nothing below this
  // record's item, neither stored nor queued: the item's own children need not be read
  // when it is expanded at once. False whenever the reader could not tell.
  bool nothingStoredBelow() const { return nothingStoredBelow_; }
  void setNothingStoredBelow(bool nothing) { nothingStoredBelow_ = nothing; }

 private:
  CMDataBaseKey key_;
  CMRecordData data_;
  bool nothingStoredBelow_ = false;

  template <class Record>
  void assignKeepingName(Record&& other);
};

class CMReturnedRecordSet : public CMMemoryManager {
 public:
  CMReturnedRecordSet() = default;
  CMReturnedRecordSet(const CMReturnedRecordSet&) = delete;
  CMReturnedRecordSet& operator=(const CMReturnedRecordSet&) = delete;
  ~CMReturnedRecordSet() override = default;

  // Appends a record read; the set owns it until it is handed out.
  void add(std::unique_ptr<CMReturnedDataRecord> record) { records_.push_back(std::move(*record)); }
  void add(CMReturnedDataRecord&& record) { records_.push_back(std::move(record)); }
  // Appends an empty record for the reader to fill in place.
  CMReturnedDataRecord& addEmpty() { return records_.emplace_back(); }
  // The next record, now the caller's; null after the last.
  CMReturnedDataRecord* get();
  // The next record, lent: it stays the set's until the set is cleared or destroyed (a
  // get of the last record clears it), and no record may be added meanwhile. Null after
  // the last.
  CMReturnedDataRecord* next() { return next_ == records_.size() ? nullptr : &records_[next_++]; }
  // Reads are complete when Get returns on this path; nothing to wait for.
  void waitForAllRecords() {}
  void clearAndDestroy() {
    records_.clear();
    next_ = 0;
  }
  std::size_t entries() const { return records_.size() - next_; }

 private:
  // The records themselves and the place of the next to hand out: a start-up reads every
  // stored item through a set, and a record lent by next costs no allocation of its own.
  std::vector<CMReturnedDataRecord> records_;
  std::size_t next_ = 0;
};
