#include "tests/support/test_configuration.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "database/data_base_record.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/config_item_signature.h"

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
  if (it == items_.end()) {
    auto alias = aliasTable_.find(handle);
    if (alias != aliasTable_.end()) it = items_.find(alias->second);
  }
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

void TestConfiguration::addRoot(CMConfigItem* item) {
  const int type = item->getType().getType();
  roots_[type].push_back(item);
  rootLock(type);
  registerItem(item);
}

CMConfigMgrLock* TestConfiguration::rootLock(int type) {
  auto& lock = rootLocks_[type];
  if (!lock) lock = std::make_unique<CMConfigMgrLock>("Config Mgr Item Lock", nullptr, 0);
  return lock.get();
}

CMConfigHandle TestConfiguration::getHandleFromSignature(const CMConfigItemSignature& signature) const {
  auto it = signatures_.find(signature);
  return it == signatures_.end() ? CMConfigHandle() : it->second;
}

void TestConfiguration::rememberPrototypeInheritedSignature(const CMConfigItemSignature& signature,
                                                            const CMConfigHandle& handle) {
  signatures_.emplace(signature, handle);
}

void TestConfiguration::defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) {
  aliasCalls_.emplace_back(alias, existing);
  if (items_.count(alias) == 0) aliasTable_.emplace(alias, existing);
}

CMConfigHandle TestConfiguration::assignNewHandleId(const CMObjectType& type, int temporary) {
  if (handlesExhausted_) return CMConfigHandle();
  unsigned long& next = nextIds_[{type.getType(), temporary ? 1 : 0}];
  ++next;
  return temporary ? CMConfigHandle::createTemporaryHandle(type, next) : CMConfigHandle::createPermanentHandle(type, next);
}

int TestConfiguration::contract(CMConfigItem* item) {
  if (items_.count(item->getHandle()) == 0) return 0;
  if (std::find(contracted_.begin(), contracted_.end(), item) != contracted_.end()) return 0;
  contracted_.push_back(item);
  if (CMConfigItem* parent = item->getParent()) parent->childIsContracted(item);
  return 1;
}

int TestConfiguration::isNameInUse(const std::string& name, const CMObjectType& type,
                                   const CMResourceType& resourceType, const CMConfigItem* exclude) const {
  auto it = roots_.find(type.getType());
  if (it == roots_.end()) return 0;
  for (const CMConfigItem* root : it->second) {
    if (root == exclude) continue;
    if (root->returnObjectMatching(name, type, resourceType, exclude) != nullptr) return 1;
  }
  return 0;
}

int TestConfiguration::lockConfigItems(const CMObjectType& type, _LockRequestType kind, _WaitRequestType wait) {
  auto it = rootLocks_.find(type.getType());
  if (it == rootLocks_.end()) return 1;
  return it->second->get(kind, wait);
}

void TestConfiguration::unlockConfigItems(const CMObjectType& type, _LockRequestType kind) {
  auto it = rootLocks_.find(type.getType());
  if (it != rootLocks_.end()) it->second->release(kind);
}

CMConfigItem* TestConfiguration::getObject(CMObjectType type, int index) {
  auto it = roots_.find(type.getType());
  if (it == roots_.end() || index < 0 || static_cast<std::size_t>(index) >= it->second.size()) return nullptr;
  return it->second[index];
}

int TestConfiguration::forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type,
                               const CMResourceType* types, int count, int recurse, _LockRequestType kind,
                               _WaitRequestType wait, int) {
  for (auto& [rootType, roots] : roots_) {
    if (type.getType() != 0 && rootType != type.getType()) continue;
    for (CMConfigItem* root : roots) {
      const int rc = root->forEach(function, context, type, types, count, recurse, kind, wait);
      if (rc != 0) return rc;
    }
  }
  return 0;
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
