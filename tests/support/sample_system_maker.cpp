#include "tests/support/sample_system_maker.h"

#include <dlfcn.h>

#include "tests/support/library_configuration.h"

namespace zebtest {

bool SampleSystemMaker::install(Maker maker) {
  // Looked up at every call: the plug-in may have been unloaded and loaded again since.
  void* plugin = ::dlopen((samplePluginDir() + "/libsampleapp.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (plugin == nullptr) return false;
  const auto setter = reinterpret_cast<void (*)(Maker)>(::dlsym(plugin, "zeb_sample_set_discovered_system_maker"));
  if (setter != nullptr) setter(maker);
  ::dlclose(plugin);
  return setter != nullptr;
}

}  // namespace zebtest
