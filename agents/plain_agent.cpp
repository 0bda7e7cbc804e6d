#include "agents/plain_agent.h"

#include <algorithm>

#include "objectmodel/attribute.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/framework_attributes.h"

namespace {

// The sizes of the cached texts (at most size - 1 characters).
constexpr int kAltHostSize = 100;
constexpr int kAffinitySize = 43;

}  // namespace

CMVantorAgent::CMVantorAgent(const CMConfigHandle& handle, int applicationId, const char* attributeText,
                             CMConfigurationPorts* configuration, int)
    : CMAgentItemBase(CMObjectType(kObjectType), handle, applicationId, attributeText, configuration, kAltHostSize,
                      kAffinitySize) {}

CMVantorAgent::~CMVantorAgent() = default;

int CMVantorAgent::getNumPossibleAttributes() const {
  return 18;
}

void CMVantorAgent::getPossibleAttibutes(int* keys) const {
  const int possible[] = {cmagent::kName,          cmagent::kTimeDifference,   cmattr::kAgentOnline,
                          cmagent::kUserId,        cmagent::kIpAddress,        cmagent::kIpName,
                          cmagent::kPlatform,      cmagent::kAltHost,          cmattr::kAgentVersion,
                          cmattr::kAgentType,      cmattr::kAgentProduct,      cmattr::kAgentHost,
                          cmattr::kAgentOriginNode, cmattr::kAgentStatus,      cmattr::kAgentAffinities,
                          cmagent::kVariables,     cmattr::kTimeLastModified, cmattr::kUserLastModified};
  std::copy(std::begin(possible), std::end(possible), keys);
}

unsigned CMVantorAgent::isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired, int, CMCollection*,
                                             CMAuthorizationRequest::_Granularity, int, CMSubstitutionText*) {
  return 0;
}

void CMVantorAgent::bringOnline(int online, const char* version, const char* thruNode) {
  if (!beginBringOnline(thruNode)) return;
  const bool requested = online != 0;
  const bool wasOnline = onlineFlag();
  if (requested == wasOnline) {
    endBringOnline();
    return;
  }
  markContactOperation();
  setOnlineFlag(requested);
  if (requested) {
    CMAttribute stamp(cmattr::kAgentOnline, 0);
    CMConfigItemAttributeSet::now().getAttr(stamp);
    setAttribute(stamp, 0, 0, nullptr);
    setTextAttribute(cmattr::kAgentVersion, version != nullptr ? version : "");
    if (!isAgentVersionSupported(version)) {
      setOnlineFlag(false);
      endBringOnline();
      return;
    }
    updateDataBase(0);
  }
  if (onlineFlag() != wasOnline) logOnlineChange(onlineFlag());
  endBringOnline();
}
