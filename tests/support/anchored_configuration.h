#pragma once
// AnchoredConfiguration: a real configuration (a fresh data directory) placed in the
// front end's anchor as the start entry would place it, without running the background
// loop, for tests of the tables on a configuration. Whatever serves the tables in the
// test (HostTables) serves this configuration while it lives.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/real_configuration.h"

class CMConfigurationClient;
class ZebSessionBindings;

namespace zebtest {

class AnchoredConfiguration {
 public:
  AnchoredConfiguration();
  // `prepare` is given the data directory before the configuration starts on it (to
  // install an application there, say).
  explicit AnchoredConfiguration(const std::function<void(const std::string& directory)>& prepare);
  ~AnchoredConfiguration();
  AnchoredConfiguration(const AnchoredConfiguration&) = delete;
  AnchoredConfiguration& operator=(const AnchoredConfiguration&) = delete;

  CMConfiguration& operator*() const { return *real_; }
  CMConfiguration* operator->() const { return real_.get(); }
  ZebSessionBindings& sessions() const { return *sessions_; }
  // The configuration as the tables see it: what the anchor holds.
  CMConfigurationClient& client() const { return *client_; }
  // A new session of the user, bound to the connection (0: bound to none), as 16
  // hexadecimal characters.
  std::string logOn(const std::string& user, std::uint64_t connectionId);

 private:
  RealConfiguration real_;
  std::unique_ptr<CMConfigurationClient> client_;
  std::unique_ptr<ZebSessionBindings> sessions_;
};

}  // namespace zebtest
