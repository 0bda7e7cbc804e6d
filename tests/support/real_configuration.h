#pragma once
// The real configuration for tests: a fresh data directory with the keyed store
// selected, a host SQL path that tests can open or close, and the settings and host
// context a test gives. `start` constructs the configuration (the process's one
// environment while it lives), `stop` deletes it; a second start reopens the same
// directory, as a restart does.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/host_context.h"
#include "manager/configuration.h"
#include "objectmodel/sql_path_port.h"
#include "tests/support/scoped_setting.h"

namespace zebtest {

// A host SQL path that is open or not and hands out no requests.
class TestSqlPath : public CMSQLPathPort {
 public:
  explicit TestSqlPath(int open) : open_(open) {}
  int isPathOpen() const override { return open_; }
  void* getPathHandle() const override { return open_ ? const_cast<TestSqlPath*>(this) : nullptr; }
  CM_SQL_Request* getRequest(int, const char*, const char*) override { return nullptr; }
  void doneWith(CM_SQL_Request*) override {}
  std::string diagDump() const override { return "test SQL path"; }

 private:
  int open_;
};

// A host context answering settings from a table (unknown names: not set) and the real
// node name unless told that the host cannot tell it.
class TestHostContext : public zebhost::HostContext {
 public:
  std::map<std::string, std::string> settings;
  bool realNodeKnown = true;
  std::optional<std::string> lookupSetting(std::string_view name) const override;
  int getRealNodeName(std::string& name) const override;
};

class RealConfiguration {
 public:
  RealConfiguration();
  ~RealConfiguration();
  RealConfiguration(const RealConfiguration&) = delete;
  RealConfiguration& operator=(const RealConfiguration&) = delete;

  CMConfiguration& start(CMConfiguration::Options options = CMConfiguration::Options());
  void stop() { configuration_.reset(); }
  CMConfiguration& operator*() const { return *configuration_; }
  CMConfiguration* operator->() const { return configuration_.get(); }
  CMConfiguration* get() const { return configuration_.get(); }

  const std::string& directory() const { return directory_; }
  // The SQL path the next start opens: open, closed, or none at all.
  enum class Path { kOpen, kClosed, kNone };
  void setSqlPath(Path path) { path_ = path; }
  // The SQL path the next start opens, made by the test's own factory.
  void setSqlPathFactory(CMSQLPathFactory factory) { pathFactory_ = std::move(factory); }

 private:
  std::string directory_;
  ScopedSetting dataDir_;
  ScopedSetting noConnectionText_;
  ScopedSetting noSource_;
  Path path_ = Path::kOpen;
  CMSQLPathFactory pathFactory_;
  std::unique_ptr<CMConfiguration> configuration_;
};

// A stored item of the type (and resource type) below `parent`, based on `basedOn`, made
// as a client makes it (an item made without a name takes the one its class gives); null
// (and a failed check) when it cannot be made.
CMConfigItem* makeStoredItem(CMConfiguration& configuration, CMConfigItem* parent, int type,
                             const std::string& attributes, const CMConfigItem* basedOn = nullptr,
                             int resourceType = 0);

}  // namespace zebtest
