/*
 * Keeps a plain agent's item on the shared agent base and follows its node: an accepted change to
 * online stores the time and version first and then writes the item, while going offline only
 * switches the flag and logs.
 */
#include "agents/plain_agent.h"

#include "objectmodel/attribute.h"
#include "objectmodel/config_item_attribute_set.h"
#include "objectmodel/framework_attributes.h"

namespace {

// The sizes of the cached texts (at most size - 1 characters).
constexpr int kAltHostSize = 100;
constexpr int kAffinitySize = 43;

}  // namespace

CMVantorAgent::CMVantorAgent(const CMConfigHandle& handle, int applicationId,
                             const char* attributeText, CMConfigurationPorts* configuration, int)
    : CMAgentItemBase(CMObjectType(kObjectType), handle, applicationId, attributeText,
                      configuration, kAltHostSize, kAffinitySize, true) {}

CMVantorAgent::~CMVantorAgent() = default;

void CMVantorAgent::bringOnline(int online, const char* version, const char* thruNode) {
  if (!beginBringOnline(thruNode)) return;
  const bool requested = online != 0;
  if (!switchOnlineFlag(requested)) return;
  if (requested) {
    CMAttribute stamp(cmattr::kAgentOnline, 0);
    CMConfigItemAttributeSet::now().getAttr(stamp);
    (void)changeAttribute(stamp);
    setTextAttribute(cmattr::kAgentVersion, version != nullptr ? version : "");
    // The time and version are already set when an unsupported version takes the flag back, so the
    // item keeps them in memory, but this path neither writes the item nor logs an online change.
    if (!isAgentVersionSupported(version)) {
      setOnlineFlag(false);
      endBringOnline();
      return;
    }
    updateDataBase(0);
  }
  if (onlineFlag() == requested) logOnlineChange(onlineFlag());
  endBringOnline();
}
