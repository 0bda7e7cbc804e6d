/*
 * Builds and tears down the configuration a test runs against, and puts items into it.
 * RealConfiguration fixes the directory and settings once; each start then builds a configuration
 * over them, and makeStoredItem creates, names and writes an item through the one it is given.
 */
#include "tests/support/real_configuration.h"

#include <gtest/gtest.h>

#include "objectmodel/config_item.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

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

// The configuration goes while the settings it was started under still hold.
RealConfiguration::~RealConfiguration() {
  stop();
}

CMConfiguration& RealConfiguration::start(CMConfiguration::Options options) {
  // The old configuration must be gone before the next one opens the same directory; references
  // from an earlier start dangle from here.
  configuration_.reset();
  // Copied, so a test's factory serves later starts too. Without one, kOpen gives a path reporting
  // 1, kClosed one reporting 0, and kNone leaves the factory empty.
  CMSQLPathFactory factory = pathFactory_;
  if (!factory && path_ != Path::kNone) {
    const int open = path_ == Path::kOpen ? 1 : 0;
    factory = [open](const char*, CM_Log*) { return std::make_unique<TestSqlPath>(open); };
  }
  configuration_ = std::make_unique<CMConfiguration>("RZEBAPL", "test server", nullptr,
                                                     std::move(factory), std::move(options));
  return *configuration_;
}

CMConfigItem* makeStoredItem(CMConfiguration& configuration, CMConfigItem* parent, int type,
                             const std::string& attributes, const CMConfigItem* basedOn, int resourceType) {
  const CMItemMade made = configuration.items().createNewItem({.parent = parent,
                                                               .type = CMObjectType(type),
                                                               .resourceType = CMResourceType(resourceType),
                                                               .attributeText = attributes.c_str(),
                                                               .basedOn = basedOn});
  CMConfigItem* item = made.item;
  EXPECT_NE(item, nullptr) << "type " << type << " rc " << static_cast<unsigned>(made.code);
  if (item == nullptr) return nullptr;
  if (attributes.empty()) item->nameNewObject();
  CMWorkUnitScope work(&configuration);
  // A failed write only fails the check; the item is still returned.
  EXPECT_EQ(item->updateDataBase(0), 1);
  return item;
}

}  // namespace zebtest
