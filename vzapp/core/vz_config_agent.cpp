#include "vzapp/core/vz_config_agent.h"

#include "vzapp/core/vz_types.h"

CMVZConfigAgent::CMVZConfigAgent(const CMConfigHandle& handle, const char* attributeText,
                                 CMConfigurationPorts* configuration)
    : CMConfigAgent(handle, cmvz::kApplicationId, attributeText, configuration, 0) {}

CMVZConfigAgent::~CMVZConfigAgent() = default;
