// The plug-in's one export: the framework calls it once when it registers the installed
// application whose library this is.

#include <cstring>
#include <memory>
#include <string>

#include "foundation/trace_line.h"
#include "manager/application_entry.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_audit_log.h"

namespace define_application {

constexpr const char* kTraceUnit = "VORCAPPL";
// The framework itself answers under this product code with its own version.
constexpr const char* kFrameworkProduct = "XN";

bool inWindow(const char* version) {
  return std::strcmp(version, CMVZApplication::kLowestFrameworkVersion) >= 0 &&
         std::strcmp(version, CMVZApplication::kHighestFrameworkVersion) <= 0;
}

}  // namespace define_application

extern "C" __attribute__((visibility("default"))) void DefineApplication(CMApplication** out,
                                                                         CMApplicationHost* configuration) {
  using namespace define_application;
  CMTraceLine(kTraceUnit, std::string("VORCM000I Configuration Plug-In Starting up, Application=XN: Build date/time = ") +
                              __DATE__ + " " + __TIME__);
  if (out == nullptr || configuration == nullptr) return;
  char version[20] = {};
  const int known = configuration->getProductVersion(kFrameworkProduct, version, sizeof version);
  if (known == 0 || !inWindow(version)) {
    CMTraceLine(kTraceUnit, std::string("Configuration framework not at proper version (") + version +
                                ") to support Version " + CMVZApplication::kVersion + " of VZ Configuration");
    CMTraceLine(kTraceUnit, std::string("Minimum version = '") + CMVZApplication::kLowestFrameworkVersion +
                                "', Maximum Version='" + CMVZApplication::kHighestFrameworkVersion + "'");
    return;
  }
  auto* application = new CMVZApplication(configuration);
  // The application writes its plain-text audit file whenever the framework runs it:
  // VOR_VZ_LOG_NAME names the file, else the default name does.
  application->setAuditLog(std::make_unique<CMVZAuditLog>());
  *out = application;
}
