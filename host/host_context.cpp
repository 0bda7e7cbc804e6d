#include "host/host_context.h"

#include "host/host_info.h"
#include "host/settings.h"

namespace zebhost {

HostContext& HostContext::process() {
  static HostContext context;
  return context;
}

std::optional<std::string> HostContext::lookupSetting(std::string_view name) const { return findSetting(name); }

int HostContext::getRealNodeName(std::string& name) const {
  // The server is known to its hub by this name; a server without one set is known by
  // its machine's name.
  name = getSetting("ZEB_REAL_NODE", hostName());
  return 0;
}

}  // namespace zebhost
