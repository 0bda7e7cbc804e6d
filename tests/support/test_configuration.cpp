#include "tests/support/test_configuration.h"

#include <atomic>
#include <memory>

#include "agents/rc_update_set.h"
#include "database/data_base_record.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_attribute_set.h"

namespace zebtest {

void TestRecordStore::put(const CMConfigHandle& parent, const CMConfigHandle& handle,
                          const std::string& attributeText) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_[{parent, handle}] = attributeText;
}

int TestRecordStore::readRecords(const CMDataBaseKey& key, CMReturnedRecordSet& set, int) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++reads_;
  if (failReads_) return 0;
  for (const auto& [where, text] : records_) {
    if (where.first != key.getParentHandle()) continue;
    if (!key.getHandle().isNull() && where.second != key.getHandle()) continue;
    set.add(std::make_unique<CMReturnedDataRecord>(CMDataBaseKey(where.first, where.second),
                                                   CMRecordData(CMObjectType(), CMConfigHandle(), CMResourceType(),
                                                                text.c_str(), 0, "")));
  }
  return 1;
}

void TestConfiguration::registerItem(CMConfigItem* item) { items_[item->getHandle()] = item; }

CMConfigItem* TestConfiguration::find(const CMConfigHandle& handle, int, int) const {
  auto it = items_.find(handle);
  return it == items_.end() ? nullptr : it->second;
}

const char* TestConfiguration::getApplicationName(int applicationId) const {
  auto it = applicationNames_.find(applicationId);
  return it == applicationNames_.end() ? nullptr : it->second.c_str();
}

const CMAffinity* TestConfiguration::getApplicationAffinity(int applicationId) const {
  auto it = affinities_.find(applicationId);
  return it == affinities_.end() ? nullptr : it->second;
}

int TestConfiguration::getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const {
  auto it = resids_.find({type.getType(), resourceType.getType()});
  return it == resids_.end() ? 0 : it->second;
}

CM_SQL_Request* TestConfiguration::findSQLRequest(int requestType, const char* text1, const char* text2,
                                                  int applicationId) {
  sqlCalls_.push_back({requestType, text1 ? text1 : "", text2 ? text2 : "", applicationId});
  return nullptr;
}

CMDataBaseServices* TestConfiguration::getDataBase() const { return dataBaseAvailable_ ? &store_ : nullptr; }

CMRCUpdateSet* TestConfiguration::createUpdateSet(int applicationId, CMManagedSystem* system, CMDefErrorSet* errors,
                                                  int) {
  ++updateSetsCreated_;
  return new CMRCUpdateSet(applicationId,
                           CMConfigHandle::createTemporaryHandle(CMObjectType::kRemoteRequestSet,
                                                                 static_cast<unsigned long>(updateSetsCreated_)),
                           system, errors);
}

CMRCResourceUpdate* TestConfiguration::createResourceUpdate(int updateType, const CMConfigHandle& itemHandle,
                                                            const CMResourceType& resourceType,
                                                            const CMConfigHandle& parentHandle,
                                                            const CMAttributeSet* attributes,
                                                            const char* resourceName, CMAuditLogRecord* auditRecord,
                                                            const char* qualifier) {
  return new CMRCResourceUpdate(static_cast<CMRCResourceUpdate::_UpdateType>(updateType), itemHandle, resourceType,
                                parentHandle, attributes, resourceName, auditRecord, qualifier);
}

std::vector<TestConfiguration::SentRequest> TestConfiguration::describe(const CMRCRequestSet& set) {
  std::vector<SentRequest> requests;
  for (std::size_t i = 0; i < set.entries(); ++i) {
    const auto* update = dynamic_cast<const CMRCResourceUpdate*>(set.at(i));
    if (update == nullptr) continue;
    std::string text;
    if (const CMAttributeSet* attributes = update->getAttributes()) {
      text.resize(static_cast<std::size_t>(attributes->getCharAttributeSize()));
      attributes->getCharAttribute(text.data(), static_cast<int>(text.size()));
      text.resize(text.size() - 1);
    }
    requests.push_back({update->getUpdateType(), update->getItemHandle(), update->getParentHandle(),
                        update->getResourceName(), text, update->getQualifier()});
  }
  return requests;
}

void TestConfiguration::executeUpdate(CMRCRequestSet* set) {
  if (set == nullptr || !set->isReadyToExecute()) return;
  executedSets_.push_back(describe(*set));
  if (executeFailure_ != 0 && set->getErrorSet() != nullptr) {
    set->getErrorSet()->insert(new CMDefError(CMConfigHandle(), static_cast<int>(executeFailure_), 0, nullptr,
                                              CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 0));
  }
}

CMConfigItem* TestConfiguration::createNewItem(CMConfigItem* parent, CMObjectType, const CMResourceType&,
                                               const CMConfigHandle&, const char* attributeText,
                                               const CMConfigItem*, int, CMReturnCode*, int, int) {
  return itemFactory_ ? itemFactory_(parent, attributeText) : nullptr;
}

namespace {
std::atomic<CMTime::Seconds> clockSeconds{0};
CMTime testClock() { return CMTime(clockSeconds.load()); }
}  // namespace

ScopedItemClock::ScopedItemClock(CMTime start) {
  clockSeconds.store(start.seconds());
  CMConfigItemAttributeSet::setClock(testClock);
}

ScopedItemClock::~ScopedItemClock() { CMConfigItemAttributeSet::setClock(nullptr); }

void ScopedItemClock::advance(CMTime::Seconds seconds) { clockSeconds.fetch_add(seconds); }

CMTime ScopedItemClock::now() const { return CMTime(clockSeconds.load()); }

}  // namespace zebtest
