/*
 * Casts the runtime environment; null when it is no CMConfigurationServices.
 */
#include "manager/configuration_services.h"

#include "foundation/config_environment.h"

CMConfigurationServices* CMConfigurationServices::current() {
  return dynamic_cast<CMConfigurationServices*>(CMConfigEnvironment::getConfigEnvironment());
}
