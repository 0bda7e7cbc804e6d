#include "tests/support/real_configuration.h"

namespace zebtest {

std::optional<std::string> TestHostContext::lookupSetting(std::string_view name) const {
  auto it = settings.find(std::string(name));
  if (it == settings.end()) return std::nullopt;
  return it->second;
}

int TestHostContext::getRealNodeName(std::string& name) const {
  if (!realNodeKnown) return 1;
  name = "TESTNODE";
  return 0;
}

RealConfiguration::RealConfiguration()
    : directory_(makeScratchDir("configuration")),
      dataDir_("ZEB_DATA_DIR", directory_),
      noConnectionText_("VRFQJAPL", ""),
      noSource_("ZEB_GRV_NAME", "") {}

RealConfiguration::~RealConfiguration() { stop(); }

CMConfiguration& RealConfiguration::start(CMConfiguration::Options options) {
  configuration_.reset();
  CMSQLPathFactory factory = pathFactory_;
  if (!factory && path_ != Path::kNone) {
    const int open = path_ == Path::kOpen ? 1 : 0;
    factory = [open](const char*, CM_Log*) { return std::make_unique<TestSqlPath>(open); };
  }
  configuration_ = std::make_unique<CMConfiguration>("RZEBAPL", "test server", nullptr, std::move(factory),
                                                     std::move(options));
  return *configuration_;
}

}  // namespace zebtest
