#include "objectmodel/configuration_ports.h"

#include <atomic>
#include <cstdint>

#include "foundation/config_environment.h"

namespace {

// Moves whenever a configuration is made or goes away, so that no thread keeps a view
// of one that is gone, even when a new environment takes the same address.
std::atomic<std::uint64_t> gPortsGeneration{1};

// The calling thread's last answer: the cast across the configuration's bases compares
// type names at every level, and items ask for their configuration on every read.
struct FoundPorts {
  const CMConfigEnvironment* environment = nullptr;
  std::uint64_t generation = 0;
  CMConfigurationPorts* ports = nullptr;
};
constinit thread_local FoundPorts tFound;

}  // namespace

CMConfigurationPorts::CMConfigurationPorts() { gPortsGeneration.fetch_add(1, std::memory_order_acq_rel); }

CMConfigurationPorts::~CMConfigurationPorts() { gPortsGeneration.fetch_add(1, std::memory_order_acq_rel); }

CMConfigurationPorts* CMConfigurationPorts::current() {
  CMConfigEnvironment* environment = CMConfigEnvironment::getConfigEnvironment();
  if (environment == nullptr) return nullptr;
  const std::uint64_t generation = gPortsGeneration.load(std::memory_order_acquire);
  if (tFound.environment == environment && tFound.generation == generation) return tFound.ports;
  // Only a configuration found is kept: while one is still being built the cast finds
  // none, and a later call must look again.
  CMConfigurationPorts* ports = dynamic_cast<CMConfigurationPorts*>(environment);
  if (ports != nullptr) tFound = {environment, generation, ports};
  return ports;
}
