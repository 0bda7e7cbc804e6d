#pragma once
// CMVantorAgent: the item of a plain agent (object type 40): a monitoring agent of
// another product that the agent scan finds in the host's node-status table. It never
// talks to its agent: it keeps what the node table says and follows the node's online
// flag, so clients can list every agent of the environment beside the configuration
// agents. It takes no part in discovery, the access limit or the remote-configuration
// exchanges.
//
// Ownership and locking: as every agent item (agents/agent_item_base.h). Safe from any
// thread.

#include "agents/agent_item_base.h"

class CMVantorAgent : public CMAgentItemBase<CMConfigItem> {
 public:
  static constexpr int kObjectType = 40;

  // `ignored` stands where a configuration agent takes its user limit.
  CMVantorAgent(const CMConfigHandle& handle, int applicationId, const char* attributeText,
                CMConfigurationPorts* configuration, int ignored = 0);
  ~CMVantorAgent() override;

  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  // Every access is allowed: 0.
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired access, int flag,
                                CMCollection* refused, CMAuthorizationRequest::_Granularity granularity,
                                int auditDenial, CMSubstitutionText* text) override;

  // Follows the node: a given thru node replaces the stored one; coming online stamps
  // attribute 23, records the version as attribute 28 and writes the item (message 35);
  // going offline leaves both as they were (message 36). A call while another is at
  // work, or with the state the agent already has, does nothing.
  void bringOnline(int online, const char* version, const char* thruNode);
};
