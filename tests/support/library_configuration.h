#pragma once
// LibraryConfiguration: the configuration of a test process on a host program's data
// directory, started and quiesced as the host does, for the tests that prepare or change
// what the real program then runs on. The host program must not run on the directory at
// the same time.

#include <memory>
#include <string>

#include "manager/configuration.h"
#include "tests/support/scoped_setting.h"

namespace zebtest {

class LibraryConfiguration {
 public:
  // On the keyed files of the directory, or on the relational store `connectionText`
  // names.
  explicit LibraryConfiguration(const std::string& dataDir, const std::string& connectionText = "");
  ~LibraryConfiguration();
  LibraryConfiguration(const LibraryConfiguration&) = delete;
  LibraryConfiguration& operator=(const LibraryConfiguration&) = delete;

  CMConfiguration& operator*() const { return *configuration_; }
  CMConfiguration* operator->() const { return configuration_.get(); }

 private:
  ScopedSetting dataDir_;
  ScopedSetting noConnectionText_;
  ScopedSetting noSource_;
  std::unique_ptr<CMConfiguration> configuration_;
};

// Stores an installed-application record (product code, stored version, library name)
// in the data directory, with its plug-in taken from `pluginDir`; the application is
// registered in the test process as well. False when the record could not be stored.
// A connection text stores it in that relational store instead.
bool installApplication(const std::string& dataDir, const std::string& pluginDir, const std::string& code,
                        const std::string& version, const std::string& library,
                        const std::string& connectionText = "");

// The test plug-in folder, and the test plug-in's application ("SA", stored version
// "03.10.00", library "SAMPLEAPP") installed in the data directory: a host run with the
// folder as its plug-in folder then has an application besides the framework's own.
std::string samplePluginDir();
bool installSampleApplication(const std::string& dataDir, const std::string& connectionText = "");

}  // namespace zebtest
