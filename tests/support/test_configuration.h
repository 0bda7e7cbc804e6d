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

#include "database/data_base_services.h"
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
  // One request of an update set as it was sent: update type, item and parent handles,
  // resource name, attribute text ("" without attributes) and qualifier.
  struct SentRequest {
    int updateType;
    CMConfigHandle item;
    CMConfigHandle parent;
    std::string resourceName;
    std::string attributeText;
    std::string qualifier;
  };
  // Answers createNewItem; without one createNewItem makes nothing.
  using ItemFactory = std::function<CMConfigItem*(CMConfigItem* parent, const char* attributeText)>;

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
  // Update sets: how many were made and sent, and the requests of every sent set in order.
  int updateSetsCreated() const { return updateSetsCreated_; }
  int updateSetsExecuted() const { return static_cast<int>(executedSets_.size()); }
  const std::vector<std::vector<SentRequest>>& executedSets() const { return executedSets_; }
  // The next sends each add a definition error of this code to the set's error set.
  void failExecuteWith(unsigned errorType) { executeFailure_ = errorType; }
  void setAutoValidate(int on) { autoValidate_ = on; }
  void setTimeVarsUpdated(CMTime time) { timeVarsUpdated_ = std::make_unique<CMTime>(time); }
  void setItemFactory(ItemFactory factory) { itemFactory_ = std::move(factory); }
  int contractCount() const { return contracts_; }
  // Snapshot of a set's requests in the form executeUpdate records them.
  static std::vector<SentRequest> describe(const CMRCRequestSet& set);

  CMConfigItem* find(const CMConfigHandle& handle, int load, int flag) const override;
  const char* getApplicationName(int applicationId) const override;
  const CMAffinity* getApplicationAffinity(int applicationId) const override;
  int getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const override;
  CM_SQL_Request* findSQLRequest(int requestType, const char* text1, const char* text2, int applicationId) override;
  void doneWith(CM_SQL_Request*) override {}
  void postBackgroundError(const CMBackgroundError&, int) override { ++backgroundErrors_; }
  CMDataBaseServices* getDataBase() const override;
  CM_Log* getLog() override { return &CMConfigEnvironment::getLog(); }
  CMRCUpdateSet* createUpdateSet(int applicationId, CMManagedSystem* system, CMDefErrorSet* errors,
                                 int type) override;
  CMRCResourceUpdate* createResourceUpdate(int updateType, const CMConfigHandle& itemHandle,
                                           const CMResourceType& resourceType, const CMConfigHandle& parentHandle,
                                           const CMAttributeSet* attributes, const char* resourceName,
                                           CMAuditLogRecord* auditRecord, const char* qualifier) override;
  void executeUpdate(CMRCRequestSet* set) override;
  int isAutoValidate() const override { return autoValidate_; }
  const CMTime* getTimeVarsUpdated() const override { return timeVarsUpdated_.get(); }
  int contract(CMConfigItem*) override { return ++contracts_; }
  CMConfigItem* createNewItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                              const CMConfigHandle& handle, const char* attributeText, const CMConfigItem* basedOn,
                              int keepNullHandle, CMReturnCode* rc, int checkAffinity, int modelInherited) override;

 private:
  std::map<CMConfigHandle, CMConfigItem*> items_;
  std::map<int, std::string> applicationNames_;
  std::map<int, const CMAffinity*> affinities_;
  std::map<std::pair<int, int>, int> resids_;
  std::vector<SqlCall> sqlCalls_;
  int backgroundErrors_ = 0;
  bool dataBaseAvailable_ = true;
  mutable TestRecordStore store_;
  int updateSetsCreated_ = 0;
  std::vector<std::vector<SentRequest>> executedSets_;
  unsigned executeFailure_ = 0;
  int autoValidate_ = 0;
  std::unique_ptr<CMTime> timeVarsUpdated_;
  ItemFactory itemFactory_;
  int contracts_ = 0;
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
