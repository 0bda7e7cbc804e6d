/*
 * Checks which symbol parameters the configuration gathers for an item, and in what order. A small
 * tree, a managed system with one item below it, supplies the host name, the resource name and a
 * parameter of its own, while the test configuration holds a global variable and an application
 * name. Collecting for the item has to give all five in a fixed order. The second test follows the
 * version count of the global variables.
 */
#include <gtest/gtest.h>

#include <string>

#include "manager/configuration_symbols.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/named_test_item.h"
#include "tests/support/test_configuration.h"

namespace {

// A managed system with a resource name and application parameters of its own.
class SystemItem : public zebtest::NamedItem {
 public:
  using NamedItem::NamedItem;
  int getResourceNameLength() const override { return 8; }
  void getResourceName(char* buffer, int size) const override { std::snprintf(buffer, size, "NORTH01"); }
  void getGlobalSymParms(CMSymParmSet& parms) const override {
    parms.insert(new CMSymParm("APPPARM", "app", CMSymParm::kSystemParm, 0, nullptr));
  }
};

TEST(ConfigurationSymbols, GlobalsThenSystemHostApplicationAndTheItemsOwn) {
  zebtest::TestConfiguration configuration;
  configuration.setGlobalVariable("SITE", "north");
  configuration.setApplicationName(0, "Queues");
  // Attribute 11 holds the host name that comes back as HOSTNAME for the item below.
  SystemItem system(2, 1, nullptr, nullptr, "<11;0;1;host.example;>", "SYS");
  auto* item = new SystemItem(4, 2, &system, nullptr, nullptr, "Q");

  CMSymParmSet parms;
  configuration.getSymParms(parms, item);
  const struct {
    const char* name;
    const char* value;
    int kind;
    int description;
  } expected[] = {
      {"SITE", "north", CMSymParm::kUserParm, 0},       {"CFGSYSNM", "NORTH01", CMSymParm::kSystemParm, 1},
      {"HOSTNAME", "host.example", CMSymParm::kSystemParm, 4}, {"APPLNAME", "Queues", CMSymParm::kSystemParm, 2},
      {"APPPARM", "app", CMSymParm::kSystemParm, 0},
  };
  // The item and its system both supply APPPARM, yet it is in the set once.
  ASSERT_EQ(parms.entries(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(parms[i]->getName(), expected[i].name);
    EXPECT_STREQ(parms[i]->getValue(), expected[i].value);
    EXPECT_EQ(parms[i]->getType(), expected[i].kind);
    EXPECT_EQ(parms[i]->getDescription(), expected[i].description);
  }

  // A managed system itself has no configured system of its own.
  CMSymParmSet own;
  configuration.getSymParms(own, &system);
  ASSERT_NE(own.findSymbolName("CFGSYSNM"), nullptr);
  // The symbol is still defined, with an empty value, so text that uses it does not meet an
  // unknown name.
  EXPECT_STREQ(own.findSymbolName("CFGSYSNM")->getValue(), "");
  EXPECT_STREQ(own.findSymbolName("HOSTNAME")->getValue(), "");
}

TEST(ConfigurationSymbols, VersionCountGrowsWithEveryGlobalChange) {
  zebtest::TestConfiguration configuration;
  const int start = configuration.getGlobalParmVersionCount();
  configuration.setGlobalVariable("A", "1");
  configuration.setGlobalVariable("A", "2");
  // Setting A a second time replaces its value and still counts, so two calls add 2.
  EXPECT_EQ(configuration.getGlobalParmVersionCount(), start + 2);
  CMSymParmSet parms;
  CMAppendConfigurationSymParms(parms, CMSymParmSet(), nullptr, nullptr);
  EXPECT_TRUE(parms.isEmpty());
}

}  // namespace
