/*
 * Builds the tail of an item's symbol set in a fixed order: copies of the global variables first,
 * then three parameters derived from the item's place in the configuration, then whatever the item
 * adds itself. The managed system is looked up from the item's parent, and both the system name
 * and the host name come from that one lookup. The caller's set is extended in place and its
 * earlier entries are left alone.
 */
#include "manager/configuration_symbols.h"

#include <vector>

#include "host/trace.h"
#include "objectmodel/config_item.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/sym_parm.h"

namespace {

constexpr zebhost::TraceUnit kTrace("ZEBCCMSY");
constexpr int kHostNameSize = 100;
constexpr int kDescriptionSystemName = 1;
constexpr int kDescriptionApplicationName = 2;
constexpr int kDescriptionHostName = 4;

void append(CMSymParmSet& parms, const char* name, const std::string& value, int description) {
  parms.insert(new CMSymParm(name, value.c_str(), CMSymParm::kSystemParm, description, nullptr));
}

}  // namespace

void CMAppendConfigurationSymParms(CMSymParmSet& parms, const CMSymParmSet& globals, const CMConfigItem* item,
                                   const char* applicationName) {
  // Marks where this call's entries start, so the trace at the end lists what was appended here
  // and not what the caller had already collected.
  const std::size_t first = parms.entries();
  for (const CMSymParm* parm : globals) parms.insert(new CMSymParm(*parm));
  if (item != nullptr) {
    std::string systemName;
    std::string hostName;
    // The item itself does not count: a managed system has no owning system.
    const CMConfigItem* parent = item->getParent();
    if (const CMConfigItem* system = parent ? parent->findManagedSystemItem() : nullptr) {
      // One char more than the reported length leaves room for the terminating zero; a name of 8
      // characters gets a buffer of 9, and an empty name still gets 1.
      std::vector<char> buffer(static_cast<std::size_t>(system->getResourceNameLength()) + 1, '\0');
      system->getResourceName(buffer.data(), static_cast<int>(buffer.size()));
      systemName = buffer.data();
      CMUnresolvedAttribute host(CMAttributeKey(cmattr::kHostName, 0));
      if (system->getUnresolvedAttribute(host, host.getFullAttrKey())) {
        char value[kHostNameSize];
        host.getValue(value, sizeof value, 0);
        hostName = value;
      }
    }
    // All three names are appended for every non-null item, with an empty value where no managed
    // system, host name or application was found.
    append(parms, "CFGSYSNM", systemName, kDescriptionSystemName);
    append(parms, "HOSTNAME", hostName, kDescriptionHostName);
    append(parms, "APPLNAME", applicationName ? applicationName : "", kDescriptionApplicationName);
    item->getGlobalSymParms(parms);
  }
  if (kTrace.on(zebhost::kTraceDetail)) {
    for (std::size_t i = first; i < parms.entries(); ++i) {
      zebhost::tracePrintf(kTrace.name(), "Symbolic parameter '%s' has value '%s'", parms[i]->getName(),
                           parms[i]->getValue());
    }
  }
}
