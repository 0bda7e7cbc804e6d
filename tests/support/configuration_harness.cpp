/*
 * Puts one harness interface over two configurations, chosen in make: one goes to the role fakes
 * of TestPorts, the other starts a real configuration and works through its directory, database
 * and sessions. Both take the same item factory and report sent update sets in the same form, so
 * one test body can check either. The real variant also swaps the test's roots into the root sets
 * and, on destruction, puts the earlier ones back.
 */
#include "tests/support/configuration_harness.h"

#include <algorithm>

#include "database/audit_log.h"
#include "database/data_base.h"
#include "database/real_db_key.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/data_base_record.h"
#include "tests/support/real_configuration.h"

namespace zebtest {

namespace {

class OnTestConfiguration : public ConfigurationHarness {
 public:
  explicit OnTestConfiguration(const BuildRoles& buildRoles) {
    // An empty std::function would throw when called, so a suite that needs no extra roles may
    // pass none.
    if (buildRoles) buildRoles(ports_);
  }
  CMConfigurationPorts& ports() override { return ports_; }
  TestPorts* testPorts() override { return &ports_; }
  void registerItem(CMConfigItem* item) override { ports_.buildDirectory().registerItem(item); }
  void addRoot(CMConfigItem* item) override { ports_.buildDirectory().addRoot(item); }
  void setItemFactory(FakeItemFactory::ItemFactory factory) override {
    ports_.buildItems().setItemFactory(std::move(factory));
  }
  void storeRecord(const CMConfigHandle& parent, const CMConfigHandle& handle, const std::string& text) override {
    ports_.buildStore().records().put(parent, handle, text);
  }
  std::optional<std::string> storedText(const CMConfigHandle& parent, const CMConfigHandle& handle) override {
    auto record = ports_.buildStore().records().record(parent, handle);
    if (!record) return std::nullopt;
    // A record without text gives an empty string, leaving nullopt to mean that no record exists.
    return record->getAttributeString() != nullptr ? record->getAttributeString() : "";
  }
  std::vector<std::string> auditUserIds() override {
    std::vector<std::string> users;
    for (const auto& record : ports_.buildStore().records().auditRecords()) users.push_back(record->getUserId());
    return users;
  }
  std::optional<int> batchCount() override { return ports_.buildStore().records().batchCount(); }
  void setActiveSession(CMSessionItem* session) override { ports_.buildSessions().setActiveSession(session); }
  const SentSets& executedSets() override { return ports_.buildActuals().executedSets(); }

 private:
  TestPorts ports_;
};

class OnRealConfiguration : public ConfigurationHarness {
 public:
  OnRealConfiguration() {
    CMConfiguration::Options options;
    // The set is turned into a description at once, so the set pointer itself is not kept after
    // the callback returns.
    options.sendUpdateSet = [this](CMRCRequestSet* set) { sent_.push_back(FakeActuals::describe(*set)); };
    real_.start(std::move(options));
  }
  // The test owns its roots: they leave the root sets before the configuration frees
  // what the sets hold (by address only, since the test may have freed them already).
  // The roots start-up made for the types the test brings go back for the same freeing.
  ~OnRealConfiguration() override {
    // Members are destroyed after this body, so the real configuration and its root sets are still
    // there to be edited.
    for (const auto& [type, item] : roots_) {
      if (CMConfigMgrItemSet* set = real_->directory().getConfigItemSet(CMObjectType(type))) set->remove(item);
    }
    for (const auto& [type, item] : startUpRoots_) {
      if (CMConfigMgrItemSet* set = real_->directory().getConfigItemSet(CMObjectType(type))) set->insert(item);
    }
  }
  CMConfigurationPorts& ports() override { return *real_; }
  void registerItem(CMConfigItem* item) override { real_->directory().addToConfig(*item); }
  void addRoot(CMConfigItem* item) override {
    real_->directory().addToConfig(*item);
    if (CMConfigMgrItemSet* set = real_->directory().getConfigItemSet(item->getType())) {
      // The test's root stands for its type alone, so a lookup by type finds it.
      if (roots_.end() == std::find_if(roots_.begin(), roots_.end(), [item](const auto& root) {
            return root.first == item->getType().getType();
          })) {
        // Only the first test root of a type empties the set. Doing it again for a second one
        // would move the first test root into startUpRoots_, and the destructor would hand an item
        // the test owns back to the configuration for freeing.
        while (!set->isEmpty()) {
          // The item taken out is what remove returns, and as the set shrinks at(0) is the next
          // one.
          startUpRoots_.emplace_back(item->getType().getType(), set->remove(set->at(0)));
        }
      }
      set->insert(item);
      roots_.emplace_back(item->getType().getType(), item);
    }
  }
  void setItemFactory(FakeItemFactory::ItemFactory factory) override {
    real_->items().setItemMaker([factory = std::move(factory)](const CMConfiguration::ItemSpec& spec) {
      // The fields are passed by position, so their order has to follow FakeItemFactory::ItemSpec.
      return factory({spec.parent, spec.type, spec.resourceType, spec.handle, spec.attributeText, spec.basedOn,
                      spec.modelInherited});
    });
  }
  void storeRecord(const CMConfigHandle& parent, const CMConfigHandle& handle, const std::string& text) override {
    CMDataBase& database = *real_->getRealDataBase();
    const CMReturnedDataRecord record(
        CMDataBaseKey(parent, handle),
        CMRecordData(handle.getType(), CMConfigHandle(), CMResourceType(), text.c_str(), 0, ""));
    database.Put(record, database.registerWorkUnit());
  }
  std::optional<std::string> storedText(const CMConfigHandle& parent, const CMConfigHandle& handle) override {
    return storedAttributeText(*real_->getRealDataBase(), parent, handle);
  }
  std::vector<std::string> auditUserIds() override {
    std::vector<std::string> users;
    CMAuditLog::Records records;
    // A unit's audit rows are written when the database thread has applied it.
    if (CMDataBase* database = real_->getRealDataBase()) database->waitForQueuedWrites();
    if (CMAuditLog* log = real_->store().getAuditLog())
      log->getRecordsMatching(CMAttributeSet(), nullptr, nullptr, records);
    for (const auto& record : records) users.push_back(record->getUserId());
    return users;
  }
  // Nothing is counted here, so a suite must test for a value before comparing.
  std::optional<int> batchCount() override { return std::nullopt; }
  void setActiveSession(CMSessionItem* session) override { real_->sessions().setActiveSession(session); }
  const SentSets& executedSets() override { return sent_; }

 private:
  // Has to stay declared before real_: the send callback writes into it, and members are destroyed
  // in reverse order, so it outlives the configuration that holds the callback.
  SentSets sent_;
  RealConfiguration real_;
  std::vector<std::pair<int, CMConfigItem*>> roots_;
  std::vector<std::pair<int, CMConfigItem*>> startUpRoots_;
};

}  // namespace

std::unique_ptr<ConfigurationHarness> ConfigurationHarness::make(Kind kind, const BuildRoles& buildRoles) {
  if (kind == Kind::kTest) return std::make_unique<OnTestConfiguration>(buildRoles);
  // buildRoles has no use here, as the real configuration brings its own roles.
  return std::make_unique<OnRealConfiguration>();
}

std::optional<std::string> storedAttributeText(CMDataBase& database, const CMConfigHandle& parent,
                                               const CMConfigHandle& handle) {
  CMReturnedRecordSet set;
  database.Get(set, CMRealDBKey(CMDataBaseKey(parent, handle)));
  std::optional<std::string> text;
  // Each record taken from the set belongs to this loop, which deletes it after copying the text.
  // Were there several, the last one's text would be returned; with none, text stays nullopt.
  while (CMReturnedDataRecord* record = set.get()) {
    const char* attributes = record->getData().getAttributeString();
    text = attributes != nullptr ? attributes : "";
    delete record;
  }
  return text;
}

}  // namespace zebtest
