#include "tests/support/sample_registry.h"

#include <cstring>

#include "foundation/text_utils.h"
#include "manager/application_registry.h"
#include "tests/support/library_configuration.h"

namespace zebtest {

namespace {

// Answers the stored version of the plug-in's product only.
class SampleVersion : public CMApplicationHost {
 public:
  int getProductVersion(const char* productCode, char* buffer, int size) const override {
    if (productCode == nullptr || std::strcmp(productCode, "SA") != 0) return 0;
    CMCopyText(buffer, size, "03.10.00");
    return 1;
  }
};

}  // namespace

std::unique_ptr<CMApplicationRegistry> makeSampleRegistry(CMStorePort& store, CM_Log& log) {
  // Stateless, so one serves every registry of the process.
  static SampleVersion versions;
  auto registry = std::make_unique<CMApplicationRegistry>(versions, store, log, samplePluginDir());
  if (registry->defineNewApplication("QJ", nullptr, nullptr) == nullptr) return nullptr;
  if (registry->defineNewApplication("SA", "sampleapp", nullptr) == nullptr) return nullptr;
  return registry;
}

}  // namespace zebtest
