#include "tests/support/test_configuration.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "database/data_base_record.h"
#include "foundation/return_code.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_attribute_set.h"

namespace zebtest {

void TestRecordStore::put(const CMConfigHandle& parent, const CMConfigHandle& handle,
                          const std::string& attributeText) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_[{parent, handle}] = attributeText;
}

void TestRecordStore::putRecord(const CMConfigHandle& parent, const CMConfigHandle& handle, const CMRecordData& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  fullRecords_.insert_or_assign({parent, handle}, data);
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
  for (const auto& [where, data] : fullRecords_) {
    if (where.first != key.getParentHandle()) continue;
    if (!key.getHandle().isNull() && where.second != key.getHandle()) continue;
    set.add(std::make_unique<CMReturnedDataRecord>(CMDataBaseKey(where.first, where.second), data));
  }
  return 1;
}

void TestConfiguration::registerItem(CMConfigItem* item) { items_[item->getHandle()] = item; }

TestConfiguration::TestConfiguration() = default;

TestConfiguration::~TestConfiguration() {
  for (CMConfigItem* item : removed_) delete item;
}

CMConfigItem* TestConfiguration::find(const CMConfigHandle& handle, int, int) const {
  auto alias = aliases_.find(handle);
  auto it = items_.find(alias == aliases_.end() ? handle : alias->second);
  return it == items_.end() ? nullptr : it->second;
}

void TestConfiguration::addRoot(CMConfigItem* item) {
  roots_.push_back(item);
  registerItem(item);
}

_LockResult TestConfiguration::getCrossGroupLock(_LockRequestType kind, _WaitRequestType wait) {
  const int result = crossGroupLock_.get(kind, wait);
  if (result == 0) ++crossGroupTakes_;
  return static_cast<_LockResult>(result);
}

void TestConfiguration::releaseCrossGroupLock(_LockRequestType kind) { crossGroupLock_.release(kind); }

CMConfigItem* TestConfiguration::createItem(CMConfigItem* parent, CMObjectType type,
                                            const CMResourceType& resourceType, const CMConfigHandle& handle,
                                            const char* attributeText, const CMConfigItem* basedOn,
                                            int keepNullHandle, CMReturnCode* rc, int, int modelInherited) {
  CMConfigHandle itemHandle = handle;
  if (itemHandle.isNull() && !keepNullHandle) {
    itemHandle = assignNewHandleId(type, 0);
    if (itemHandle.isNull()) {
      if (rc != nullptr) *rc = CMReturnCode::_ReturnCode(6150);
      return nullptr;
    }
  }
  const ItemSpec spec{parent, type, resourceType, itemHandle, attributeText, basedOn, modelInherited};
  CMConfigItem* item = factory_ ? factory_(spec)
                                : new CMConfigItem(type, itemHandle, parent, basedOn, attributeText, this,
                                                   modelInherited);
  if (item != nullptr) registerItem(item);
  return item;
}

CMConfigItem* TestConfiguration::createNewItem(CMConfigItem* parent, CMObjectType type,
                                               const CMResourceType& resourceType, const CMConfigHandle& handle,
                                               const char* attributeText, const CMConfigItem* basedOn,
                                               int keepNullHandle, CMReturnCode* rc, int checkAffinity,
                                               int modelInherited) {
  CMConfigItem* item = createItem(parent, type, resourceType, handle, attributeText, nullptr, keepNullHandle, rc,
                                  checkAffinity, modelInherited);
  if (item == nullptr) return nullptr;
  if (basedOn != nullptr) {
    const unsigned code = item->setBasedOn(basedOn);
    if (code != 0 && rc != nullptr) *rc = CMReturnCode(code);
  }
  if (parent != nullptr) parent->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  item->setAttributesChanged(1);
  return item;
}

CMConfigItem* TestConfiguration::createItemFromDatabase(const CMReturnedDataRecord* record, CMConfigItem* parent,
                                                        int, int) {
  const CMRecordData& data = record->getData();
  CMConfigItem* inherited = nullptr;
  if (!data.getBasedOnHandle().isNull()) {
    for (CMConfigItem* child : parent->childItems()) {
      const CMConfigItem* prototype = child->getBasedOn(1);
      if (child->isModelInherited() && prototype != nullptr && prototype->getHandle() == data.getBasedOnHandle()) {
        inherited = child;
        break;
      }
    }
  }
  if (data.getDeletedFlag() == 1) {
    // A deletion mark removes the inherited child it stands for from memory.
    if (inherited != nullptr) inherited->deleteForReExpansion();
    return nullptr;
  }
  if (inherited != nullptr) {
    if (data.getAttributeString() != nullptr) inherited->getAttributeSet() = data.getAttributeString();
    inherited->setInDatabase(1);
    return inherited;
  }
  const CMConfigItem* basedOn = data.getBasedOnHandle().isNull() ? nullptr : find(data.getBasedOnHandle(), 1, 1);
  CMConfigItem* item = createItem(parent, data.getObjectType(), data.getResourceType(), record->getKey().getHandle(),
                                  data.getAttributeString(), basedOn, 1, nullptr, 0, 0);
  if (item != nullptr) item->setInDatabase(1);
  return item;
}

CMConfigHandle TestConfiguration::assignNewHandleId(const CMObjectType& type, int temporary) {
  if (handlesExhausted_) return CMConfigHandle();
  const unsigned long id = ++handleCounters_[{type.getType(), temporary ? 1 : 0}];
  return temporary ? CMConfigHandle::createTemporaryHandle(type, id) : CMConfigHandle::createPermanentHandle(type, id);
}

void TestConfiguration::defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) {
  if (items_.count(alias) == 0) aliases_.emplace(alias, existing);
}

void TestConfiguration::remove(CMConfigItem* item) {
  for (auto it = items_.begin(); it != items_.end();) {
    it = it->second == item ? items_.erase(it) : std::next(it);
  }
  for (auto it = aliases_.begin(); it != aliases_.end();) {
    it = it->second == item->getHandle() ? aliases_.erase(it) : std::next(it);
  }
  roots_.erase(std::remove(roots_.begin(), roots_.end(), item), roots_.end());
  removed_.push_back(item);
}

CMConfigItem* TestConfiguration::getObject(CMObjectType type, int index) {
  int seen = 0;
  for (CMConfigItem* root : roots_) {
    if (root->getType().getType() == type.getType() && seen++ == index) return root;
  }
  return nullptr;
}

CMConfigHandle TestConfiguration::getHandleFromSignature(const std::string& signature) const {
  auto it = signatures_.find(signature);
  return it == signatures_.end() ? CMConfigHandle() : it->second;
}

void TestConfiguration::rememberPrototypeInheritedSignature(const std::string& signature,
                                                            const CMConfigHandle& handle) {
  signatures_.emplace(signature, handle);
}

namespace {

struct Walk {
  int (*function)(CMConfigItem*, void*);
  void* context;
  int type;
  int recurse;
};

int walkItem(const Walk& walk, CMConfigItem* item) {
  if (walk.type == 0 || item->getType().getType() == walk.type) {
    const int rc = walk.function(item, walk.context);
    if (rc != 0) return rc;
  }
  if (!walk.recurse) return 0;
  for (CMConfigItem* child : item->childItems()) {
    const int rc = walkItem(walk, child);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int TestConfiguration::forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type,
                               const CMResourceType*, int, int recurse, _LockRequestType, _WaitRequestType, int) {
  const Walk walk{function, context, type.getType(), recurse};
  const std::vector<CMConfigItem*> roots = roots_;
  for (CMConfigItem* root : roots) {
    if (!recurse && type.getType() != 0 && root->getType().getType() != type.getType()) continue;
    const int rc = walkItem(walk, root);
    if (rc != 0) return rc;
  }
  return 0;
}

CMConfigWorkUnit* TestConfiguration::getWorkUnit() {
  if (noWorkUnit_) return nullptr;
  if (workUnitDepth_++ == 0) workUnitFailed_ = false;
  return reinterpret_cast<CMConfigWorkUnit*>(&workUnitDepth_);
}

void TestConfiguration::doneWithWorkUnit(int success) {
  if (!success) workUnitFailed_ = true;
  if (--workUnitDepth_ > 0) return;
  if (workUnitFailed_) {
    ++backedOut_;
  } else {
    ++committed_;
  }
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
