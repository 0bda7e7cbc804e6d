#pragma once
// CMVZConfigAgent: the configuration agent (object type 34) of the queue-manager
// application; for now it behaves as the framework's agent. Ownership and locking as
// CMConfigAgent. Safe from several threads.

#include "agents/config_agent.h"

class CMVZConfigAgent : public CMConfigAgent {
 public:
  CMVZConfigAgent(const CMConfigHandle& handle, const char* attributeText, CMConfigurationPorts* configuration);
  ~CMVZConfigAgent() override;
};
