#include "objectmodel/data_base_record.h"

#include "objectmodel/data_base_services.h"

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

CMReturnedDataRecord* CMReturnedRecordSet::get() {
  if (records_.empty()) return nullptr;
  CMReturnedDataRecord* record = records_.front().release();
  records_.pop_front();
  return record;
}
