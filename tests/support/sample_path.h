#pragma once
// A managed-system group, a managed system and a queue of the test plug-in "SA" (affinity
// 80), stored in a host program's data directory the way an operator stores items: an
// export file of them imported with `zebhost import`. The import gives the items handles
// of their own; they are read back as the host will load them. The data directory must
// have the sample application installed (installSampleApplication), and the including
// target defines ZEB_HOST_PROGRAM.

#include <fstream>
#include <string>

#include "objectmodel/config_handle.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/object_type.h"
#include "tests/support/export_file_text.h"
#include "tests/support/host_process.h"
#include "tests/support/library_configuration.h"
#include "tests/support/scoped_setting.h"

namespace zebtest {

struct SamplePath {
  std::string group;  // handles as clients see them; empty when the items are not there
  std::string system;
  std::string queue;
  std::string error;  // what went wrong, when something did
};

inline SamplePath storeSamplePath(const std::string& scratch, const std::string& data) {
  constexpr int kSampleResourceType = 5 * 4096 + 1;
  SamplePath path;
  const CMConfigHandle group = CMConfigHandle::createPermanentHandle(CMObjectType::kManagedSystemGroup, 1);
  const CMConfigHandle system = CMConfigHandle::createPermanentHandle(CMObjectType::kManagedSystem, 1);
  const CMConfigHandle queue = CMConfigHandle::createPermanentHandle(CMObjectType::kResource, 1);
  const std::string file = scratch + "/SAMPLEPATH.cdi";
  std::ofstream(file, std::ios::binary)
      << "$EXPORT$\n"
      << imageLine(group, CMConfigHandle(), CMObjectType::kManagedSystemGroup, "<8;0;1;NORTH;>", kSampleResourceType)
      << imageLine(system, group, CMObjectType::kManagedSystem, "<8;0;1;ALPHA;>", kSampleResourceType)
      << imageLine(queue, system, CMObjectType::kResource, "<8;0;1;ORDERS.IN;>", kSampleResourceType);
  HostProcess imported({"import", file}, data, {{"ZEB_PLUGIN_DIR", samplePluginDir()}});
  if (imported.wait() != 0) {
    path.error = imported.output() + imported.errors();
    return path;
  }
  ScopedSetting plugins("ZEB_PLUGIN_DIR", samplePluginDir());
  LibraryConfiguration stored(data);
  const auto firstChild = [](CMConfigItem* item) -> CMConfigItem* {
    CMConfigItemSet* children = item != nullptr ? item->getChildren(1, nullptr) : nullptr;
    if (children == nullptr) return nullptr;
    for (CMConfigItem* child : *children) return child;
    return nullptr;
  };
  CMConfigItem* g = stored->directory().getObject(CMObjectType(CMObjectType::kManagedSystemGroup), 0);
  CMConfigItem* s = firstChild(g);
  CMConfigItem* q = firstChild(s);
  if (q == nullptr) {
    path.error = "the imported items were not loaded: " + imported.output();
    return path;
  }
  path.group = g->getHandle().externText().c_str();
  path.system = s->getHandle().externText().c_str();
  path.queue = q->getHandle().externText().c_str();
  return path;
}

}  // namespace zebtest
