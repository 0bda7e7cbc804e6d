#include "objectmodel/configuration_ports.h"

#include "foundation/config_environment.h"

CMConfigurationPorts* CMConfigurationPorts::current() {
  return dynamic_cast<CMConfigurationPorts*>(CMConfigEnvironment::getConfigEnvironment());
}
