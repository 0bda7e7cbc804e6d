#pragma once
// An application registry as start-up leaves it when the test plug-in is installed: the
// framework's own application ("QJ", id 0, agents named "...*", no affinity) and the test
// plug-in's ("SA", id 5, agents named "...::SAAGT", affinity "80"), for tests of the
// roles that read the registry without a configuration.

#include <memory>

class CM_Log;
class CMApplicationRegistry;
class CMStorePort;

namespace zebtest {

// The plug-in finds its stored version through the registry's own host, as when its
// installed item registers it.
std::unique_ptr<CMApplicationRegistry> makeSampleRegistry(CMStorePort& store, CM_Log& log);

}  // namespace zebtest
