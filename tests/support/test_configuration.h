#pragma once
// A configuration for tests of items: the test runtime environment that also offers
// the configuration's services to items, backed by plain tables the test fills
// (registered items, application names and affinities, resource ids) and by an
// in-memory record store that can be told to fail. SQL requests and background errors
// are recorded. Make one per test (it is the process's one environment while it lives).
//
// ScopedItemClock: a settable clock for item attribute sets while it lives.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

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
  // Every read fails while set.
  void setFailReads(bool fail) { failReads_ = fail; }
  int readCount() const { return reads_; }

  int readRecords(const CMDataBaseKey& key, CMReturnedRecordSet& set, int direct) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<CMConfigHandle, CMConfigHandle>, std::string> records_;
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

  TestConfiguration() = default;

  void registerItem(CMConfigItem* item);
  void setApplicationName(int id, const char* name) { applicationNames_[id] = name; }
  void setApplicationAffinity(int id, const CMAffinity* affinity) { affinities_[id] = affinity; }
  void setResid(int objectType, int resourceType, int resid) { resids_[{objectType, resourceType}] = resid; }
  // Whether getDataBase answers the store (it does unless told otherwise).
  void setDataBaseAvailable(bool on) { dataBaseAvailable_ = on; }
  TestRecordStore& store() { return store_; }
  const std::vector<SqlCall>& sqlCalls() const { return sqlCalls_; }
  int backgroundErrorCount() const { return backgroundErrors_; }

  CMConfigItem* find(const CMConfigHandle& handle, int load, int flag) const override;
  const char* getApplicationName(int applicationId) const override;
  const CMAffinity* getApplicationAffinity(int applicationId) const override;
  int getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const override;
  CM_SQL_Request* findSQLRequest(int requestType, const char* text1, const char* text2, int applicationId) override;
  void doneWith(CM_SQL_Request*) override {}
  void postBackgroundError(const CMBackgroundError&, int) override { ++backgroundErrors_; }
  CMDataBaseServices* getDataBase() const override;
  CM_Log* getLog() override { return &CMConfigEnvironment::getLog(); }

  // The tree, handles, names and signatures. Root items are the test's (not owned);
  // each root type gets a lock of its own.
  void addRoot(CMConfigItem* item);
  void setNameService(CMNameService* service) { nameService_ = service; }
  void setGlobalParmVersionCount(int count) { globalParmVersion_ = count; }
  // The code isAuthorizedToCreate answers from now on.
  void setCreateRefusal(unsigned code) { createRefusal_ = code; }
  // assignNewHandleId answers the null handle while set.
  void setHandlesExhausted(bool on) { handlesExhausted_ = on; }
  const std::vector<std::pair<CMConfigHandle, CMConfigHandle>>& aliases() const { return aliasCalls_; }
  const std::vector<CMConfigItem*>& contracted() const { return contracted_; }
  CMConfigMgrLock* rootLock(int type);

  using CMConfigurationServices::find;
  CMConfigHandle getHandleFromSignature(const CMConfigItemSignature& signature) const override;
  void rememberPrototypeInheritedSignature(const CMConfigItemSignature& signature,
                                           const CMConfigHandle& handle) override;
  void defineHandleAlias(const CMConfigHandle& alias, const CMConfigHandle& existing) override;
  CMConfigHandle assignNewHandleId(const CMObjectType& type, int temporary) override;
  int contract(CMConfigItem* item) override;
  int isNameInUse(const std::string& name, const CMObjectType& type, const CMResourceType& resourceType,
                  const CMConfigItem* exclude) const override;
  int lockConfigItems(const CMObjectType& type, _LockRequestType kind, _WaitRequestType wait) override;
  void unlockConfigItems(const CMObjectType& type, _LockRequestType kind) override;
  CMConfigItem* getObject(CMObjectType type, int index) override;
  int forEach(int (*function)(CMConfigItem*, void*), void* context, CMObjectType type, const CMResourceType* types,
              int count, int recurse, _LockRequestType kind, _WaitRequestType wait, int tree) override;
  CMNameService* getNameService() const override { return nameService_; }
  int getGlobalParmVersionCount() const override { return globalParmVersion_; }
  unsigned isAuthorizedToCreate(const char*, const CMObjectType&, const CMResourceType&, CMConfigItem*) override {
    return createRefusal_;
  }

 private:
  std::map<CMConfigHandle, CMConfigItem*> items_;
  std::map<int, std::string> applicationNames_;
  std::map<int, const CMAffinity*> affinities_;
  std::map<std::pair<int, int>, int> resids_;
  std::vector<SqlCall> sqlCalls_;
  int backgroundErrors_ = 0;
  bool dataBaseAvailable_ = true;
  mutable TestRecordStore store_;
  std::map<CMConfigHandle, CMConfigHandle> aliasTable_;
  std::vector<std::pair<CMConfigHandle, CMConfigHandle>> aliasCalls_;
  std::map<std::string, CMConfigHandle> signatures_;
  std::map<std::pair<int, int>, unsigned long> nextIds_;
  std::map<int, std::vector<CMConfigItem*>> roots_;
  std::map<int, std::unique_ptr<CMConfigMgrLock>> rootLocks_;
  std::vector<CMConfigItem*> contracted_;
  CMNameService* nameService_ = nullptr;
  int globalParmVersion_ = 0;
  unsigned createRefusal_ = 0;
  bool handlesExhausted_ = false;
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
