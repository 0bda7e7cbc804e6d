#include "objectmodel/data_base_record.h"

#include <cstring>
#include <utility>

#include "objectmodel/data_base_services.h"
#include "foundation/text_utils.h"
#include "host/trace.h"

namespace {

constexpr const char* kKeyUnit = "ZEBCDBKE";
constexpr const char* kDataUnit = "ZEBCDBRE";
constexpr const char* kRecordUnit = "ZEBCDBUR";

void printHeading(const char* unit, const char* title, const char* className, const void* object) {
  if (title != nullptr) {
    zebhost::tracePrintf(unit, "%s @ %p", title, object);
  } else {
    zebhost::tracePrintf(unit, "Print of %s @ %p", className, object);
  }
}

// The bytes a dump shows: the values as the keyed files hold them, which say more than
// the object's memory with its table pointers.
void appendWord(std::string& bytes, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void appendHandle(std::string& bytes, const CMConfigHandle& handle) {
  bytes.append(static_cast<const char*>(handle), CMConfigHandle::kSize);
}

void dumpBytes(const std::string& bytes, const char* heading) {
  SnapHex(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), heading, nullptr,
          nullptr, 0);
}

std::string keyBytes(const CMDataBaseKey& key) {
  std::string bytes;
  appendHandle(bytes, key.getParentHandle());
  appendHandle(bytes, key.getHandle());
  return bytes;
}

std::string dataBytes(const CMRecordData& data) {
  std::string bytes;
  appendWord(bytes, data.getObjectType().getType());
  appendHandle(bytes, data.getBasedOnHandle());
  appendWord(bytes, data.getResourceType().getType());
  appendWord(bytes, data.getDeletedFlag());
  return bytes;
}

}  // namespace

CMDataBaseKey* CMDataBaseKey::clone() const { return new CMDataBaseKey(parentHandle_, handle_); }

void CMDataBaseKey::print(const char* title) const {
  printHeading(kKeyUnit, title, "CMDataBaseKey", this);
  dumpBytes(keyBytes(*this), "CMDataBaseKey Hex Print");
  printFields(kKeyUnit);
}

void CMDataBaseKey::printFields(const char* unit) const {
  zebhost::tracePrintf(unit, "Handle       = '%s'", handle_.externText().c_str());
  zebhost::tracePrintf(unit, "ParentHandle = '%s'", parentHandle_.externText().c_str());
}

int CMDataBaseKey::Get(CMDataBaseServices* database, CMReturnedRecordSet& set, int direct) const {
  if (database == nullptr) return 0;
  return database->readRecords(*this, set, direct);
}

CMRecordData::CMRecordData(CMObjectType type, const CMConfigHandle& basedOnHandle, CMResourceType resourceType,
                           const char* attributeText, int deletedFlag, const char* name)
    : type_(type),
      basedOnHandle_(basedOnHandle),
      resourceType_(resourceType),
      attributeText_(attributeText ? attributeText : ""),
      hasAttributes_(attributeText != nullptr),
      deletedFlag_(deletedFlag),
      name_(name ? name : "") {}

void CMRecordData::setAttributeString(const char* attributeText) {
  hasAttributes_ = attributeText != nullptr;
  attributeText_ = hasAttributes_ ? attributeText : "";
}

const char* CMRecordData::setObjectName(const char* name) {
  if (name == nullptr) {
    name_ = " ";
    return nullptr;
  }
  name_ = name;
  return name + std::strlen(name) + 1;
}

bool CMRecordData::sameData(const CMRecordData& other) const {
  return type_.getType() == other.type_.getType() && basedOnHandle_ == other.basedOnHandle_ &&
         resourceType_.getType() == other.resourceType_.getType() && deletedFlag_ == other.deletedFlag_ &&
         hasAttributes_ == other.hasAttributes_ && attributeText_ == other.attributeText_;
}

void CMRecordData::print(const char* title) const {
  printHeading(kDataUnit, title, "CMRecordData", this);
  dumpBytes(dataBytes(*this), "CMRecordData Hex Print");
  printFields(kDataUnit);
}

void CMRecordData::printFields(const char* unit) const {
  zebhost::tracePrintf(unit, "Type          = %d", type_.getType());
  zebhost::tracePrintf(unit, "ResourceType  = %d", resourceType_.getType());
  zebhost::tracePrintf(unit, "ObjectName    = '%s'", name_.c_str());
  zebhost::tracePrintf(unit, "BasedOnHandle = '%s'", basedOnHandle_.externText().c_str());
  zebhost::tracePrintf(unit, "DeletedFlag   = %s", deletedFlag_ ? "True" : "False");
  zebhost::tracePrintf(unit, "CharAttrLen   = %d", getAttributeLength());
  zebhost::traceText(unit, "Attributes    = " + attributeText_);
}

template <class Record>
void CMReturnedDataRecord::assignKeepingName(Record&& other) {
  const std::string name = data_.getName();
  key_ = other.key_;
  data_ = std::forward<Record>(other).data_;
  data_.setObjectName(name.c_str());
  nothingStoredBelow_ = other.nothingStoredBelow_;
}

CMReturnedDataRecord& CMReturnedDataRecord::operator=(const CMReturnedDataRecord& other) {
  if (this != &other) assignKeepingName(other);
  return *this;
}

CMReturnedDataRecord& CMReturnedDataRecord::operator=(CMReturnedDataRecord&& other) {
  if (this != &other) assignKeepingName(std::move(other));
  return *this;
}

bool CMReturnedDataRecord::isEqual(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return false;
  const auto* record = static_cast<const CMReturnedDataRecord*>(other);
  return data_.getObjectType().getType() == record->data_.getObjectType().getType() &&
         key_.getHandle() == record->key_.getHandle() && key_.getParentHandle() == record->key_.getParentHandle();
}

void CMReturnedDataRecord::print(const char* title) const {
  printHeading(kRecordUnit, title, "CMReturnedDataRecord", this);
  dumpBytes(keyBytes(key_) + dataBytes(data_), "CMReturnedDataRecord Hex Print");
  key_.printFields(kRecordUnit);
  data_.printFields(kRecordUnit);
}

CMReturnedDataRecord* CMReturnedRecordSet::get() {
  if (next_ == records_.size()) return nullptr;
  auto* record = new CMReturnedDataRecord(std::move(records_[next_++]));
  if (next_ == records_.size()) clearAndDestroy();
  return record;
}
