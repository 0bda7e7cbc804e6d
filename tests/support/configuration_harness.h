#pragma once
// ConfigurationHarness: one face for a suite that runs on the test configuration and on
// the real one (the keyed store in a scratch directory), so the same test body checks
// both. It offers what such a suite needs besides the items' own ports: registering
// test-built items, storing and reading records, the users of the audit records
// written, binding a session to the calling thread and the update sets sent.
// On the test configuration the suite builds the roles its code reaches on TestPorts
// (the harness builds the ones its own calls use); the real one has them all.
// Make one per test; `kinds` names both for INSTANTIATE_TEST_SUITE_P.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "objectmodel/config_handle.h"
#include "objectmodel/configuration_ports.h"
#include "tests/support/test_ports.h"

class CMConfigItem;
class CMDataBase;
class CMSessionItem;

namespace zebtest {

class ConfigurationHarness {
 public:
  enum class Kind { kTest, kReal };
  using SentSets = std::vector<std::vector<FakeActuals::SentRequest>>;
  using BuildRoles = std::function<void(TestPorts&)>;

  virtual ~ConfigurationHarness() = default;
  // `buildRoles` builds the roles the suite's code reaches on the test configuration.
  static std::unique_ptr<ConfigurationHarness> make(Kind kind, const BuildRoles& buildRoles);
  static std::vector<Kind> kinds() { return {Kind::kTest, Kind::kReal}; }
  static std::string nameOf(Kind kind) { return kind == Kind::kTest ? "TestConfiguration" : "RealConfiguration"; }

  virtual CMConfigurationPorts& ports() = 0;
  // The test configuration's ports behind the harness, for the knobs only its role fakes
  // have; null for the real one.
  virtual TestPorts* testPorts() { return nullptr; }
  // Makes an item the test built findable by its handle.
  virtual void registerItem(CMConfigItem* item) = 0;
  // Registers a root item the test built (and still owns) and puts it into the root set
  // of its type when there is one.
  virtual void addRoot(CMConfigItem* item) = 0;
  // Items are built by the factory from now on.
  virtual void setItemFactory(FakeItemFactory::ItemFactory factory) = 0;
  // Stores (replaces) the record of `handle` below `parent` with the attribute text.
  virtual void storeRecord(const CMConfigHandle& parent, const CMConfigHandle& handle, const std::string& text) = 0;
  // The stored attribute text of the record, if one is stored.
  virtual std::optional<std::string> storedText(const CMConfigHandle& parent, const CMConfigHandle& handle) = 0;
  // The user ids of the audit records committed so far, in order.
  virtual std::vector<std::string> auditUserIds() = 0;
  // Batches the store applied, where the store counts them (the test store does).
  virtual std::optional<int> batchCount() = 0;
  virtual void setActiveSession(CMSessionItem* session) = 0;
  virtual const SentSets& executedSets() = 0;
};

// The attribute text of the item's stored record below the parent; nullopt when none.
std::optional<std::string> storedAttributeText(CMDataBase& database, const CMConfigHandle& parent,
                                               const CMConfigHandle& handle);

}  // namespace zebtest
