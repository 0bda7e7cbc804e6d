#pragma once
// A configuration for tests of items: the test runtime environment that also offers
// the configuration's services to items, backed by plain tables the test fills
// (registered items, application names and affinities, resource ids) and by an
// in-memory record store that can be told to fail. SQL requests and background errors
// are recorded. Make one per test (it is the process's one environment while it lives).
//
// ScopedItemClock: a settable clock for item attribute sets while it lives.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "database/data_base_record.h"
#include "database/data_base_services.h"
#include "foundation/config_mgr_lock.h"
#include "foundation/time.h"
#include "manager/configuration_services.h"
#include "objectmodel/config_handle.h"
#include "tests/support/test_environment.h"

namespace zebtest {

class TestRecordStore : public CMDataBaseServices {
 public:
  // Stores (replaces) the record of `handle` below `parent` with the attribute text.
  void put(const CMConfigHandle& parent, const CMConfigHandle& handle, const std::string& attributeText);
  // Stores (replaces) a full record of `handle` below `parent`: type, based-on handle,
  // attribute text (null: none) and deleted flag.
  void putRecord(const CMConfigHandle& parent, const CMConfigHandle& handle, const CMRecordData& data);
  // Every read fails while set.
  void setFailReads(bool fail) { failReads_ = fail; }
  int readCount() const { return reads_; }

  int readRecords(const CMDataBaseKey& key, CMReturnedRecordSet& set, int direct) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<CMConfigHandle, CMConfigHandle>, std::string> records_;
  std::map<std::pair<CMConfigHandle, CMConfigHandle>, CMRecordData> fullRecords_;
  bool failReads_ = false;
  int reads_ = 0;
};

class TestConfiguration : public TestEnvironment, public CMConfigurationServices {
 public:
  struct SqlCall {
    int type;
    std::string text1;
    std::string text2;
    int applicationId;
  };

  // What createItem and createItemFromDatabase build an item from.
  struct ItemSpec {
    CMConfigItem* parent;
    CMObjectType type;
    CMResourceType resourceType;
    CMConfigHandle handle;
    const char* attributeText;
    const CMConfigItem* basedOn;
    int modelInherited;
  };
  using ItemFactory = std::function<CMConfigItem*(const ItemSpec&)>;

  TestConfiguration();
  ~TestConfiguration() override;

  void registerItem(CMConfigItem* item);
  void setApplicationName(int id, const char* name) { applicationNames_[id] = name; }
  void setApplicationAffinity(int id, const CMAffinity* affinity) { affinities_[id] = affinity; }
  void setResid(int objectType, int resourceType, int resid) { resids_[{objectType, resourceType}] = resid; }
  // Whether getDataBase answers the store (it does unless told otherwise).
  void setDataBaseAvailable(bool on) { dataBaseAvailable_ = on; }
  TestRecordStore& store() { return store_; }
  const std::vector<SqlCall>& sqlCalls() const { return sqlCalls_; }
  int backgroundErrorCount() const { return backgroundErrors_; }
  // Items are built by the factory (a plain CMConfigItem without one).
  void setItemFactory(ItemFactory factory) { factory_ = std::move(factory); }
  // A root of the configuration's item set of its type (getObject, forEach); registered.
  void addRoot(CMConfigItem* item);
  void setV100MigrationMode(int on) { migrationMode_ = on; }
  // getWorkUnit answers null while set.
  void setNoWorkUnit(bool none) { noWorkUnit_ = none; }
  // No handles are left for new items while set.
  void setHandlesExhausted(bool exhausted) { handlesExhausted_ = exhausted; }
  int workUnitDepth() const { return workUnitDepth_; }
  int workUnitsCommitted() const { return committed_; }
  int workUnitsBackedOut() const { return backedOut_; }
  int crossGroupTakes() const { return crossGroupTakes_; }
  const CMConfigMgrLock& crossGroupLock() const { return crossGroupLock_; }
  // Items handed to remove, in order; deleted with the configuration.
  const std::vector<CMConfigItem*>& removedItems() const { return removed_; }
  int contractionRequests() const { return contractions_; }

  _LockResult getCrossGroupLock(_LockRequestType kind, _WaitRequestType wait) override;
  void releaseCrossGroupLock(_LockRequestType kind) override;
  CMConfigItem* createItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                           const CMConfigHandle& handle, const char* attributeText, const CMConfigItem* basedOn,
                           int keepNullHandle, CMReturnCode* rc, int checkAffinity, int modelInherited) override;
  CMConfigItem* createNewItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                              const CMConfigHandle& handle, const char* attributeText, const CMConfigItem* basedOn,
                              int keepNullHandle, CMReturnCode* rc, int checkAffinity, int modelInherited) override;
  CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord* record, CMConfigItem* parent, int, int) override;
  CMConfigHandle assignNewHandleId(const CMObjectType& type, int temporary) override;
  void defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) override;
  void remove(CMConfigItem* item) override;
  CMConfigItem* getObject(CMObjectType type, int index) override;
  CMConfigHandle getHandleFromSignature(const std::string& signature) const override;
  void rememberPrototypeInheritedSignature(const std::string& signature, const CMConfigHandle& handle) override;
  int forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type,
              const CMResourceType* resourceTypes, int count, int recurse, _LockRequestType kind,
              _WaitRequestType wait, int tree) override;
  int isV100MigrationMode() const override { return migrationMode_; }
  CMConfigWorkUnit* getWorkUnit() override;
  void doneWithWorkUnit(int success) override;
  CMUserSession* getActiveSession() override { return nullptr; }
  CMAuditLog* getAuditLog() override { return nullptr; }
  int requestContraction(CMConfigItem*) override {
    ++contractions_;
    return 0;
  }

  CMConfigItem* find(const CMConfigHandle& handle, int load, int flag) const override;
  const char* getApplicationName(int applicationId) const override;
  const CMAffinity* getApplicationAffinity(int applicationId) const override;
  int getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const override;
  CM_SQL_Request* findSQLRequest(int requestType, const char* text1, const char* text2, int applicationId) override;
  void doneWith(CM_SQL_Request*) override {}
  void postBackgroundError(const CMBackgroundError&, int) override { ++backgroundErrors_; }
  CMDataBaseServices* getDataBase() const override;
  CM_Log* getLog() override { return &CMConfigEnvironment::getLog(); }

 private:
  std::map<CMConfigHandle, CMConfigItem*> items_;
  std::map<int, std::string> applicationNames_;
  std::map<int, const CMAffinity*> affinities_;
  std::map<std::pair<int, int>, int> resids_;
  std::vector<SqlCall> sqlCalls_;
  int backgroundErrors_ = 0;
  bool dataBaseAvailable_ = true;
  mutable TestRecordStore store_;
  ItemFactory factory_;
  std::map<CMConfigHandle, CMConfigHandle> aliases_;
  std::vector<CMConfigItem*> roots_;
  std::vector<CMConfigItem*> removed_;
  std::map<std::string, CMConfigHandle> signatures_;
  std::map<std::pair<int, int>, unsigned long> handleCounters_;
  CMConfigMgrLock crossGroupLock_{"Cross Group Lock", nullptr, -1};
  int crossGroupTakes_ = 0;
  int migrationMode_ = 0;
  bool noWorkUnit_ = false;
  bool handlesExhausted_ = false;
  // The work unit stands for nesting bookkeeping only; its address is a token.
  int workUnitDepth_ = 0;
  bool workUnitFailed_ = false;
  int committed_ = 0;
  int backedOut_ = 0;
  int contractions_ = 0;
};

class ScopedItemClock {
 public:
  explicit ScopedItemClock(CMTime start);
  ~ScopedItemClock();
  ScopedItemClock(const ScopedItemClock&) = delete;
  ScopedItemClock& operator=(const ScopedItemClock&) = delete;

  void advance(CMTime::Seconds seconds);
  CMTime now() const;
};

}  // namespace zebtest
