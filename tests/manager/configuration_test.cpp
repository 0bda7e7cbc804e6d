// The configuration on the keyed store in a scratch directory: its settings, each way
// start-up ends, the product stamp, and the registry's lookups.

#include "manager/configuration.h"
#include "manager/next_handle_table.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <latch>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "database/data_base.h"
#include "database/name_service.h"
#include "manager/configuration_settings.h"
#include "manager/global_variables.h"
#include "manager/user_session.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/background_error.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "tests/support/capture_trace.h"
#include "tests/support/framework_thread.h"
#include "tests/support/handles.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_environment.h"

namespace configuration_test {

using zebtest::handleOf;

// A copy of the configuration's global variables (with the built-in parameters).
CMSymParmSet globalsOf(const CMConfiguration& configuration) {
  // The set is returned by value and does not follow later changes. Callers keep it in a local for
  // as long as they read parameters found in it.
  CMSymParmSet parms;
  configuration.getGlobalVariables().getSymParms(parms, nullptr);
  return parms;
}
using zebtest::RealConfiguration;

// ---- settings ----

struct SettingsCase {
  const char* name;
  // What the host answers when a setting is read; a name not in the map counts as not set.
  std::map<std::string, std::string> settings;
  std::function<void(const CMConfigurationSettings&)> check;
};

// Pins how each setting's text is read. Recovery and cold start compare exactly, so "no" and
// "cold" change nothing, while the others ignore case. The background interval takes whole numbers
// from 1 to 3600, with blanks around them allowed: " 1 " gives 1 and 3600 stays, but 0, 3601 and
// "5s" all fall back to 30.
TEST(ConfigurationSettings, EachSettingWithItsDefaultAndComparisonRule) {
  // The trace classes nest, each adding one bit to the narrower one: PUBLIC is 0x200, RESTRICTED
  // adds 0x400 for 0x600, PRIVATE adds 0x800 for 0xE00, and MINOR or YES adds 0x1000 for 0x1E00.
  // Any other text gives 0, and then the size setting is not looked at either.
  const std::vector<SettingsCase> cases = {
      {"no settings at all",
       {},
       [](const CMConfigurationSettings& s) {
         EXPECT_EQ(s.errorRecovery, 1);
         EXPECT_EQ(s.internalTraceLevel, 0);
         EXPECT_EQ(s.internalTraceSize, 500);
         // The three component traces and the name service are on unless switched off, so a
         // missing setting gives 1.
         EXPECT_EQ(s.probeTrace, 1);
         EXPECT_EQ(s.dataBaseTrace, 1);
         EXPECT_EQ(s.sqlTrace, 1);
         EXPECT_EQ(s.coldStart, 0);
         EXPECT_EQ(s.nameService, 1);
         EXPECT_EQ(s.repair, 0);
         EXPECT_EQ(s.backgroundInterval, 30);
       }},
      {"recovery off only for exactly NO", {{"ZEB_RECOVERY", "no"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.errorRecovery, 1); }},
      {"recovery NO", {{"ZEB_RECOVERY", "NO"}}, [](const CMConfigurationSettings& s) { EXPECT_EQ(s.errorRecovery, 0); }},
      {"cold start only for exactly COLD", {{"ZEB_START", "cold"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.coldStart, 0); }},
      {"cold start", {{"ZEB_START", "COLD"}}, [](const CMConfigurationSettings& s) { EXPECT_EQ(s.coldStart, 1); }},
      {"trace yes in any case", {{"ZEB_INTERNAL_TRACE", "yes"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.internalTraceLevel, 0x1E00); }},
      {"trace minor", {{"ZEB_INTERNAL_TRACE", "Minor"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.internalTraceLevel, 0x1E00); }},
      {"trace private", {{"ZEB_INTERNAL_TRACE", "PRIVATE"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.internalTraceLevel, 0xE00); }},
      {"trace restricted", {{"ZEB_INTERNAL_TRACE", "restricted"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.internalTraceLevel, 0x600); }},
      {"trace public", {{"ZEB_INTERNAL_TRACE", "PUBLIC"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.internalTraceLevel, 0x200); }},
      {"trace other text", {{"ZEB_INTERNAL_TRACE", "ALL"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.internalTraceLevel, 0); }},
      {"trace size read with a trace class", {{"ZEB_INTERNAL_TRACE", "PUBLIC"}, {"ZEB_INTERNAL_TRACE_SIZE", "64"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.internalTraceSize, 64); }},
      {"trace size 0 gives 500", {{"ZEB_INTERNAL_TRACE", "PUBLIC"}, {"ZEB_INTERNAL_TRACE_SIZE", "0"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.internalTraceSize, 500); }},
      {"trace size no number gives 500", {{"ZEB_INTERNAL_TRACE", "PUBLIC"}, {"ZEB_INTERNAL_TRACE_SIZE", "abc"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.internalTraceSize, 500); }},
      {"trace size ignored without a trace class", {{"ZEB_INTERNAL_TRACE_SIZE", "64"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.internalTraceSize, 500); }},
      {"component traces off for NO in any case",
       {{"ZEB_PROBE_TRACE", "no"}, {"ZEB_DATABASE_TRACE", "No"}, {"ZEB_SQL_TRACE", "NO"}},
       [](const CMConfigurationSettings& s) {
         EXPECT_EQ(s.probeTrace, 0);
         EXPECT_EQ(s.dataBaseTrace, 0);
         EXPECT_EQ(s.sqlTrace, 0);
       }},
      {"component traces on for any other text", {{"ZEB_PROBE_TRACE", "OFF"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.probeTrace, 1); }},
      {"name service off", {{"ZEB_NAME_SERVICE", "NO"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.nameService, 0); }},
      {"name service on in any case", {{"ZEB_NAME_SERVICE", "yes"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.nameService, 1); }},
      {"repair in any case", {{"ZEB_REPAIR", "Yes"}}, [](const CMConfigurationSettings& s) { EXPECT_EQ(s.repair, 1); }},
      {"background interval", {{"ZEB_BACKGROUND_INTERVAL", " 1 "}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.backgroundInterval, 1); }},
      {"background interval at its top", {{"ZEB_BACKGROUND_INTERVAL", "3600"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.backgroundInterval, 3600); }},
      {"background interval of 0 gives 30", {{"ZEB_BACKGROUND_INTERVAL", "0"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.backgroundInterval, 30); }},
      {"background interval past an hour gives 30", {{"ZEB_BACKGROUND_INTERVAL", "3601"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.backgroundInterval, 30); }},
      {"background interval not wholly a number gives 30", {{"ZEB_BACKGROUND_INTERVAL", "5s"}},
       [](const CMConfigurationSettings& s) { EXPECT_EQ(s.backgroundInterval, 30); }},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case, so no setting of the previous case is left to be read.
    zebtest::TestHostContext host;
    host.settings = c.settings;
    c.check(CMConfigurationSettings::read(host));
  }
}

// ---- start-up ----

class ConfigurationTest : public ::testing::Test {
 protected:
  // A stored global attribute set, written before the configuration starts.
  void storeGlobals(const char* text) {
    // The database is opened here without a configuration, so the environment it runs in has to be
    // made first; being declared first, it also goes last. No configuration may be running on the
    // folder meanwhile.
    zebtest::TestEnvironment environment;
    CM_Log log;
    CMDataBase database("RZEBAPL", &log);
    ASSERT_EQ(database.isOpen(), 1);
    CMAttributeSet set(text, 0);
    database.saveGlobalAttributes(set);
    // Ends the database's work before it is closed, so that the configuration started next reads
    // the attributes just saved.
    database.quiesce();
  }
  std::string globalValue(const char* name) {
    // The marker text keeps a variable that does not exist apart from one whose value is empty.
    std::string value;
    return real->getGlobalVariables().getGlobalVariable(name, value) ? value : "<absent>";
  }

  zebtest::CapturingTraceSink trace;
  RealConfiguration real;
};

TEST_F(ConfigurationTest, StartsHealthyOnAnEmptyDirectory) {
  CMConfiguration& configuration = real.start();
  EXPECT_EQ(configuration.isConfigOK(), 1);
  // The start step records how far start-up came. Here it is the final one; a failed start leaves
  // the step that failed.
  EXPECT_EQ(configuration.getStartStep(), CMConfiguration::kStarted);
  EXPECT_EQ(configuration.isQuiescing(), 0);
  // Both ways to the running configuration, its own and the one through its ports, lead to the
  // same object. After stop() the first answers null.
  EXPECT_EQ(CMConfiguration::getConfiguration(), &configuration);
  EXPECT_EQ(CMConfigurationPorts::current(), &configuration);
  // "::CONFIG" has 8 characters, so a longer name is one with a node name in front of it, and the
  // last 8 characters are the suffix checked next.
  EXPECT_EQ(configuration.getOriginNodeName().size() > std::strlen("::CONFIG"), true);
  EXPECT_EQ(configuration.getOriginNodeName().substr(configuration.getOriginNodeName().size() - 8), "::CONFIG");
  ASSERT_NE(configuration.getSQLManager(), nullptr);
  EXPECT_EQ(configuration.getSQLManager()->isPathOpen(), 1);
  EXPECT_NE(configuration.getNameServiceObject(), nullptr);
  EXPECT_TRUE(trace.contains("ZEBCM062I"));
  real.stop();
  EXPECT_EQ(CMConfiguration::getConfiguration(), nullptr);
  EXPECT_TRUE(trace.contains("ZEBCM033I"));
}

TEST_F(ConfigurationTest, EachFailingStepEndsStartUpQuiescedAndNotHealthy) {
  struct Case {
    const char* name;
    // Runs after the host is put into the options and before start(), so a case can change the
    // host, the SQL path or the folder.
    std::function<void(CMConfiguration::Options&, zebtest::TestHostContext&)> arrange;
    CMConfiguration::_StartStep step;
    const char* message;
  };
  // One case for each place where start-up gives up. A missing and a closed SQL path end in the
  // same step with the same message.
  const std::vector<Case> cases = {
      {"database not open",
       [&](CMConfiguration::Options&, zebtest::TestHostContext&) {
         // A data directory below a plain file cannot be made.
         std::ofstream(real.directory() + "/plain") << "x";
       },
       CMConfiguration::kDataBaseNotOpen, "Error creating Data Base"},
      {"SQL path closed",
       [&](CMConfiguration::Options&, zebtest::TestHostContext&) { real.setSqlPath(RealConfiguration::Path::kClosed); },
       CMConfiguration::kSqlPathClosed, "Error creating SQL Manager"},
      {"no SQL path",
       [&](CMConfiguration::Options&, zebtest::TestHostContext&) { real.setSqlPath(RealConfiguration::Path::kNone); },
       CMConfiguration::kSqlPathClosed, "Error creating SQL Manager"},
      {"real node name missing",
       [](CMConfiguration::Options&, zebtest::TestHostContext& host) { host.realNodeKnown = false; },
       CMConfiguration::kRealNodeMissing,
       "ZEBCM004E Internal Error 23:(CANT_FIND_REALNODE)- Function CMConfiguration::Constructor - RC 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zebtest::ScopedSetting errorTrace("ZEB_TRACE_ZEBCCONF", "ERROR");
    // Only the first case moves the data folder below the plain file that its arrange() writes;
    // the others use the normal folder and get past the database step.
    zebtest::ScopedSetting dataDir("ZEB_DATA_DIR", std::string(c.step == CMConfiguration::kDataBaseNotOpen
                                                                   ? real.directory() + "/plain/data"
                                                                   : real.directory()));
    trace.clear();
    // An earlier case may have left the path closed or missing. This has to come before arrange(),
    // which may change it again.
    real.setSqlPath(RealConfiguration::Path::kOpen);
    zebtest::TestHostContext host;
    CMConfiguration::Options options;
    options.host = &host;
    c.arrange(options, host);
    CMConfiguration& configuration = real.start(std::move(options));
    EXPECT_EQ(configuration.isConfigOK(), 0);
    EXPECT_EQ(configuration.getStartStep(), c.step);
    // start() answers a configuration even when a step fails, and by then it has finished its own
    // quiesce. Callers have to ask isConfigOK() and cannot rely on getting a reference back.
    EXPECT_EQ(configuration.isQuiesceComplete(), 1);
    EXPECT_EQ(configuration.isQuiescing(), 1);
    EXPECT_TRUE(trace.contains(c.message));
    EXPECT_TRUE(trace.contains("ZEBCM034I"));
    // Nothing is found and nothing can be made on a configuration that did not start.
    EXPECT_EQ(configuration.directory().getConfigItemSet(CMObjectType(CMObjectType::kManagedSystemGroup)), nullptr);
    EXPECT_TRUE(configuration.directory().assignNewHandleId(CMObjectType(CMObjectType::kResource), 0).isNull());
    EXPECT_EQ(configuration.directory().find(handleOf(1, 1)), nullptr);
    // The configuration was given the address of this case's host, so it has to be gone before the
    // host leaves scope at the end of the pass.
    real.stop();
  }
}

// ---- product stamp ----

TEST_F(ConfigurationTest, AnEmptyDatabaseIsStampedAndKeepsTheDefaultCopySemantics) {
  real.start();
  EXPECT_EQ(globalValue("PRODVER"), "03.70.01");
  EXPECT_EQ(globalValue("PRODNAME"), "QJ");
  // The stamping of an empty database does not write this variable. It appears when an older
  // release of the same product is brought up to date, as the next test shows.
  EXPECT_EQ(globalValue("ZEB_COPY_PROTO_SEMANTICS"), "<absent>");
  EXPECT_EQ(real->store().isV100MigrationMode(), 0);
  EXPECT_EQ(real->applications().prototypeCopyBuildsReference(), 0);
  const CMSymParmSet globals = globalsOf(*real);
  const CMSymParm* version = globals.findSymbolName("PRODVER");
  ASSERT_NE(version, nullptr);
  // The stamped values are system parameters, not user variables, and each has its own description
  // number: 3 for the version and 5 for the product name.
  EXPECT_EQ(version->getType(), CMSymParm::kSystemParm);
  EXPECT_EQ(version->getDescription(), 3);
  EXPECT_EQ(globals.findSymbolName("PRODNAME")->getDescription(), 5);
  // The stamp is stored: the next start finds a current database.
  real.stop();
  real.start();
  EXPECT_EQ(real->isConfigOK(), 1);
  EXPECT_EQ(globalValue("PRODVER"), "03.70.01");
  EXPECT_EQ(globalValue("ZEB_COPY_PROTO_SEMANTICS"), "<absent>");
}

// The stored PRODVER and PRODNAME decide how start-up goes on. A database with no product name is
// taken for an earlier product's and turns migration mode on. With the name QJ, the version has to
// be there and not be too old, or start-up ends at the version check.
TEST_F(ConfigurationTest, StoredProductDecidesVersionCheckAndCopySemantics) {
  struct Case {
    const char* name;
    // The text of the global attribute set: attribute 1 holds the variables as name=value pairs
    // parted by commas.
    const char* globals;
    int healthy;
    int migration;
    // Null for the cases that do not start; the loop leaves them before this is turned into a
    // string.
    const char* semantics;
  };
  // REF is expected for 03.60.00 alone. A database already at 03.70.01 and one of the earlier
  // product both stay without the variable, so copying keeps its default meaning there.
  const std::vector<Case> cases = {
      {"older release of this product", "<1;0;1;PRODVER=03.60.00,PRODNAME=QJ;>", 1, 0, "REF"},
      {"current release", "<1;0;1;PRODVER=03.70.01,PRODNAME=QJ;>", 1, 0, "<absent>"},
      {"too old", "<1;0;1;PRODVER=02.05.00,PRODNAME=QJ;>", 0, 0, nullptr},
      {"this product without a version", "<1;0;1;PRODNAME=QJ;>", 0, 0, nullptr},
      {"an earlier product's database", "<1;0;1;PRODVER=01.00.00;>", 1, 1, "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own holder, so nothing that an earlier case's start-up stored is found by
    // this one.
    RealConfiguration fresh;
    trace.clear();
    storeGlobals(c.globals);
    CMConfiguration& configuration = fresh.start();
    EXPECT_EQ(configuration.isConfigOK(), c.healthy);
    if (!c.healthy) {
      EXPECT_EQ(configuration.getStartStep(), CMConfiguration::kIncompatibleVersion);
      EXPECT_TRUE(trace.contains("ZEBCM008E database version"));
      // The full text is asked of the case "too old" alone, as the other failing case has no
      // version to print. For any other name the left side is already true and the trace is not
      // searched.
      EXPECT_EQ(c.name != std::string("too old") || trace.contains("ZEBCM008E database version 02.05.00 incompatible"),
                true);
      continue;
    }
    EXPECT_EQ(configuration.store().isV100MigrationMode(), c.migration);
    const CMSymParmSet globals = globalsOf(configuration);
    const CMSymParm* semantics = globals.findSymbolName("ZEB_COPY_PROTO_SEMANTICS");
    EXPECT_EQ(semantics != nullptr ? semantics->getValue() : "<absent>", std::string(c.semantics));
    // A successful start brings the stamp up to date: 03.60.00 and 01.00.00 both read 03.70.01
    // afterwards, and the earlier product's database gains the name QJ.
    EXPECT_STREQ(globals.findSymbolName("PRODVER")->getValue(), "03.70.01");
    EXPECT_STREQ(globals.findSymbolName("PRODNAME")->getValue(), "QJ");
  }
}

TEST_F(ConfigurationTest, ProductVersionOfTheFrameworkAndOfUnknownProducts) {
  real.start();
  // Room for three characters and the terminator, so "03.70.01" would be cut to "03." and still be
  // terminated. The marks show that the buffer really was written.
  char small[4] = "###";
  EXPECT_EQ(real->applications().getProductVersion("XN", small, sizeof small), 1);
  EXPECT_STREQ(small, "03.");
  char buffer[16] = "untouched";
  // An unknown product answers 0 and leaves the caller's buffer as it was, so the caller has to
  // look at the answer before using the text.
  EXPECT_EQ(real->applications().getProductVersion("ZZ", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(real->applications().getProductVersion("QJ", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "03.70.01");
}

TEST_F(ConfigurationTest, StoredHandleCountersUseAtMostTwentySixValues) {
  // Builds "<9;0;27;100;101;...;126;>": attribute 9 with 27 values, one more than there are
  // counters. Value i lands in counter i, so counter 3 gets 103 and counter 25 gets 125, and the
  // last value, 126, is dropped.
  std::string counters = "<9;0;27";
  for (int i = 0; i < 27; ++i) counters += ";" + std::to_string(100 + i);
  counters += ";>";
  storeGlobals(counters.c_str());
  real.start();
  const auto next = real->getNextHandleTable().getPermanentCounters();
  EXPECT_EQ(next[0], 100);
  EXPECT_EQ(next[3], 103);
  EXPECT_EQ(next[25], 125);
  // Remote request sets, selection groups, sessions and transactions restart at 1.
  EXPECT_EQ(next[6], 1);
  EXPECT_EQ(next[13], 1);
  EXPECT_EQ(next[16], 1);
  EXPECT_EQ(next[24], 1);
  // Counters are indexed by type less one: a resource is type 4, so it draws on counter 3 and gets
  // the id 103.
  const CMConfigHandle handle = real->directory().assignNewHandleId(CMObjectType(CMObjectType::kResource), 0);
  EXPECT_EQ(handle, handleOf(4, 103));
}

// ---- registry ----

// A stored item named by attribute 8 (its name and its resource name), of the resource
// type it was made with.
class StoredItem : public CMConfigItem {
 public:
  explicit StoredItem(const CMConfiguration::ItemSpec& spec)
      : CMConfigItem(spec.type, spec.handle, spec.parent, spec.basedOn, spec.attributeText, nullptr,
                     spec.modelInherited),
        resourceType_(spec.resourceType) {}
  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(8, 0); }
  // Children come back on demand only, so loading on demand can be watched.
  int expandChildrenWhenCreated() const override { return 0; }
  // Answers the resource type the item was made with, since a lookup by name compares it too: a
  // group made with 0 is not found when 1 is asked for.
  CMResourceType getResourceType() const override { return resourceType_; }
  void getResourceName(char* buffer, int size) const override { getName(buffer, size); }

 private:
  CMResourceType resourceType_;
};

CMConfiguration::Options storedItems() {
  CMConfiguration::Options options;
  // Builds a StoredItem whatever type the spec names, so tests can make systems and resources with
  // no application class behind them.
  options.itemMaker = [](const CMConfiguration::ItemSpec& spec) { return new StoredItem(spec); };
  return options;
}

class RegistryTest : public ConfigurationTest {
 protected:
  // Starts the configuration for every test of this fixture. A test that restarts it has to pass
  // storedItems() again, because the maker belongs to the options of one start.
  void SetUp() override { real.start(storedItems()); }

  // A new item stored through a work unit.
  CMConfigItem* make(CMConfigItem* parent, int type, const char* attributes, int resourceType = 0) {
    // Creates and registers the item first and writes it afterwards. The handle comes from the
    // registry, so callers read it from the item.
    CMConfigItem* item = real->items()
                             .createNewItem({.parent = parent,
                                             .type = CMObjectType(type),
                                             .resourceType = CMResourceType(resourceType),
                                             .attributeText = attributes})
                             .item;
    EXPECT_NE(item, nullptr);
    // The write needs an open work unit. The scope ends on return, so each item is stored in a
    // unit of its own and a later restart can find it.
    CMWorkUnitScope work(real.get());
    EXPECT_EQ(item->updateDataBase(0), 1);
    return item;
  }
  // Uses the number of entries in the database's own trace as a count of calls to the store. That
  // works only while the trace has room, as a full one has a fixed number of entries.
  int keyedCalls() { return real->getDataBaseInternalTrace()->entries(); }
};

// A maker replaced while another thread makes items: each item comes whole from the
// old maker or the new one, and once the replacing call has returned every item comes
// from the new one, on either thread.
TEST_F(RegistryTest, AMakerReplacedWhileItemsAreMadeIsTakenWhole) {
  class MarkedItem : public StoredItem {
   public:
    // Carries the number of the maker that built it, so an item shows which maker it came from.
    MarkedItem(const CMConfiguration::ItemSpec& spec, int maker) : StoredItem(spec), maker(maker) {}
    const int maker;
  };
  auto makerOf = [](int mark) {
    return [mark](const CMConfiguration::ItemSpec& spec) -> CMConfigItem* { return new MarkedItem(spec, mark); };
  };
  auto makeOne = [&] {
    CMConfigItem* item = real->items().createNewItem({.type = CMObjectType(CMObjectType::kManagedSystemGroup)}).item;
    const auto* marked = dynamic_cast<MarkedItem*>(item);
    // 0 stands for an item that neither maker built, or for none at all; the checks below accept
    // only 1 and 2.
    return marked != nullptr ? marked->maker : 0;
  };
  real->items().setItemMaker(makerOf(1));
  std::latch madeSome(1);
  std::atomic<bool> replaced{false};
  // Written by the maker thread and read by the test after the join, so neither vector needs a
  // lock.
  std::vector<int> marks;
  std::vector<bool> afterReplace;
  zebtest::FrameworkThread maker(
      [&] {
        for (int i = 0; i < 200; ++i) {
          // Read before the item is made. If it is already true, the whole creation lies after the
          // replacement and the mark has to be 2. Read afterwards, it could be true for an item
          // rightly built by the old maker.
          const bool after = replaced.load();
          marks.push_back(makeOne());
          afterReplace.push_back(after);
          // By now 21 items have been made with the first maker, so the first mark is certain to
          // be 1, and up to 179 are left to run against the replacement.
          if (i == 20) madeSome.count_down();
        }
      },
      zebtest::FrameworkThread::Kind::kConfigMgr);
  madeSome.wait();
  real->items().setItemMaker(makerOf(2));
  // Set only once setItemMaker() has returned, because the promise about new items starts at its
  // return and not at its call.
  replaced = true;
  EXPECT_EQ(makeOne(), 2);
  maker.join();
  ASSERT_EQ(marks.size(), 200u);
  for (std::size_t i = 0; i < marks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(marks[i] == 1 || marks[i] == 2);
    if (afterReplace[i]) {
      EXPECT_EQ(marks[i], 2);
    }
    // The change happens once and in one direction: after the first 2, no 1 may follow, even for
    // items made while the replacement was under way.
    if (i > 0 && marks[i - 1] == 2) {
      EXPECT_EQ(marks[i], 2);
    }
  }
  EXPECT_EQ(marks.front(), 1);
}

TEST_F(RegistryTest, RootSetsFollowTheTypeTable) {
  // The order is part of what is checked: position i of the type table has to hold this type, and
  // the 13 types have to lead to 13 different sets.
  const int order[] = {35, 1, 28, 27, 26, 32, 34, 33, 36, 37, 38, 66, 40};
  std::set<const CMConfigMgrItemSet*> sets;
  for (std::size_t i = 0; i < std::size(order); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(CMConfiguration::kRootTypes[i], order[i]);
    const CMConfigMgrItemSet* set = real->directory().getConfigItemSet(CMObjectType(order[i]));
    ASSERT_NE(set, nullptr);
    sets.insert(set);
  }
  EXPECT_EQ(sets.size(), 13u);
  for (int type : {2, 4, 39, 65}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(real->directory().getConfigItemSet(CMObjectType(type)), nullptr);
    // A type without a root set answers 1 and nothing is locked, so no unlock belongs to it. Type
    // 33 answers 0 and has to be unlocked in the same mode.
    EXPECT_EQ(real->directory().lockConfigItems(CMObjectType(type), kLockShared, kLockWait), 1);
  }
  EXPECT_EQ(real->directory().lockConfigItems(CMObjectType(33), kLockShared, kLockWait), 0);
  real->directory().unlockConfigItems(CMObjectType(33), kLockShared);
}

TEST_F(RegistryTest, FindByHandleNameAndPositionAndAlias) {
  CMConfigItem* group = make(nullptr, 1, "<8;0;1;GROUP1;>");
  CMConfigItem* second = make(nullptr, 1, "<8;0;1;GROUP2;>");
  CMConfigItem* system = make(group, 2, "<8;0;1;SYS1;>");
  EXPECT_EQ(real->directory().find(group->getHandle(), {.load = false, .verify = false}), group);
  EXPECT_EQ(real->directory().find(system->getHandle(), {.load = false, .verify = false}), system);
  EXPECT_EQ(real->directory().find(CMConfigItemSignature(*system), {.load = false, .verify = false}), system);
  EXPECT_EQ(real->directory().find("SYS1", CMObjectType(2), CMResourceType(0)), nullptr);  // no set of type 2
  EXPECT_EQ(real->directory().find("GROUP2", CMObjectType(1), CMResourceType(0)), second);
  // Names are compared with their case, and the resource type has to match as well: the next line
  // asks for the right name with type 1 and finds nothing.
  EXPECT_EQ(real->directory().find("group2", CMObjectType(1), CMResourceType(0)), nullptr);
  EXPECT_EQ(real->directory().find("GROUP2", CMObjectType(1), CMResourceType(1)), nullptr);
  // Positions count from 0 in the order the items were made. The first position past the end
  // answers null, which is how callers walk a set.
  EXPECT_EQ(real->directory().getObject(CMObjectType(1), 0), group);
  EXPECT_EQ(real->directory().getObject(CMObjectType(1), 1), second);
  EXPECT_EQ(real->directory().getObject(CMObjectType(1), 2), nullptr);
  EXPECT_EQ(real->directory().getObject(CMObjectType(39), 0), nullptr);
  EXPECT_EQ(real->directory().isNameInUse("GROUP1", CMObjectType(1), CMResourceType(0), nullptr), 1);
  // The last argument is an item to leave out of the search, so an item does not count its own
  // name as taken by another.
  EXPECT_EQ(real->directory().isNameInUse("GROUP1", CMObjectType(1), CMResourceType(0), group), 0);
  EXPECT_EQ(real->directory().isNameInUse("GROUP9", CMObjectType(1), CMResourceType(0), nullptr), 0);

  const CMConfigHandle alias = handleOf(2, 999);
  // After this the made-up id 999 leads to the system. The alias holds only while its target is
  // registered, and is dead once the system is removed below.
  real->directory().defineHandleAlias(alias, system->getHandle());
  EXPECT_EQ(real->directory().find(alias, {.load = false, .verify = false}), system);
  // Deleting an item takes it out of its parent and then out of the registry.
  group->getChildren(0, nullptr)->remove(system);
  real->items().remove(system);
  EXPECT_EQ(real->directory().find(system->getHandle(), {.load = false, .verify = false}), nullptr);
  EXPECT_EQ(real->directory().find(alias, {.load = false, .verify = false}), nullptr);
  // Removal can leave the deletion to the configuration, which then keeps the item among its
  // removed ones; deleting it here as well would free it twice. Without that flag the caller still
  // owns the item.
  if (system->isDeferDelete()) {
    EXPECT_EQ(real->items().removedItemCount(), 1u);
  } else {
    delete system;
  }
}

TEST_F(RegistryTest, HandlesThatAreNeverStoredDoNotTouchTheStore) {
  // What start-up wrote is applied first, and the names it registered are written by
  // the name service's thread, so only the finds below count.
  real->getRealDataBase()->waitForQueuedWrites();
  ASSERT_EQ(real->getNameServiceObject()->waitForUpdates(), 0u);
  // Leaves room for at least ten more entries, so that the count can still grow when the last
  // lookup goes to the store.
  ASSERT_LT(keyedCalls(), real->getDataBaseInternalTrace()->getMaximum() - 10);
  const int before = keyedCalls();
  // Three kinds of handle that have no stored record: the null handle, a temporary one, and a
  // permanent one of a type that is not kept in the store. Each has to be answered from memory.
  for (const CMConfigHandle& handle :
       {CMConfigHandle(), CMConfigHandle::createTemporaryHandle(CMObjectType(4), 7),
        CMConfigHandle::createPermanentHandle(CMObjectType(CMObjectType::kRemoteRequestSet), 7)}) {
    SCOPED_TRACE(testing::Message() << handle.getType().getType());
    EXPECT_EQ(real->directory().find(handle), nullptr);
  }
  EXPECT_EQ(keyedCalls(), before);
  // A persistent handle that is not in memory is looked for in the store.
  EXPECT_EQ(real->directory().find(handleOf(4, 4242)), nullptr);
  EXPECT_GT(keyedCalls(), before);
}

TEST_F(RegistryTest, LoadOnDemandClimbsOneAncestorLevelAtATime) {
  CMConfigItem* group = make(nullptr, 1, "<8;0;1;GROUP1;>");
  CMConfigItem* system = make(group, 2, "<8;0;1;SYS1;>");
  CMConfigItem* resource = make(system, 4, "<8;0;1;QUEUE1;>");
  // The handles are copied because stop() destroys the items; afterwards the three pointers above
  // must not be used.
  const CMConfigHandle groupHandle = group->getHandle();
  const CMConfigHandle systemHandle = system->getHandle();
  const CMConfigHandle resourceHandle = resource->getHandle();
  real.stop();
  real.start(storedItems());
  ASSERT_EQ(real->isConfigOK(), 1);
  // Only the root came back at start-up.
  CMConfigItem* loadedGroup = real->directory().find(groupHandle, {.load = false, .verify = false});
  ASSERT_NE(loadedGroup, nullptr);
  EXPECT_EQ(real->directory().find(systemHandle, {.load = false, .verify = false}), nullptr);
  EXPECT_EQ(real->directory().find(resourceHandle, {.load = false, .verify = false}), nullptr);
  // With loading, the missing system is read first, then the resource below it.
  CMConfigItem* loaded = real->directory().find(resourceHandle, {.verify = false});
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->getHandle(), resourceHandle);
  CMConfigItem* loadedSystem = real->directory().find(systemHandle, {.load = false, .verify = false});
  ASSERT_NE(loadedSystem, nullptr);
  EXPECT_EQ(loaded->getParent(), loadedSystem);
  EXPECT_EQ(loadedSystem->getParent(), loadedGroup);
}

TEST_F(RegistryTest, ContractedEntriesAreFoundOnlyWithLoading) {
  CMConfigItem* group = make(nullptr, 1, "<8;0;1;GROUP1;>");
  CMConfigItem* system = make(group, 2, "<8;0;1;SYS1;>");
  const CMConfigHandle handle = system->getHandle();
  // Contracting takes the item out of memory but not out of the store. The second call answers 0
  // because nothing is left to contract.
  EXPECT_EQ(real->directory().contract(system), 1);
  EXPECT_EQ(real->directory().contract(system), 0);
  trace.clear();
  EXPECT_EQ(real->directory().find(handle, {.load = false, .verify = false}), nullptr);
  // A lookup without loading that meets a contracted entry simply answers null; it is not reported
  // as an internal error.
  EXPECT_FALSE(trace.contains("ZEBCM004E"));
  // The contracted item waits for the end of the last request; loading makes a new one
  // from its stored record.
  EXPECT_EQ(real->items().removedItemCount(), 1u);
  CMConfigItem* again = real->directory().find(handle, {.verify = false});
  ASSERT_NE(again, nullptr);
  // The old item has not been deleted yet, so its address cannot have been used again, and a
  // different pointer does prove a new object.
  EXPECT_NE(again, system);
  EXPECT_EQ(again->getHandle(), handle);
  EXPECT_EQ(again->getParent(), group);
  EXPECT_EQ(real->directory().find(handle, {.load = false, .verify = false}), again);
}

TEST_F(RegistryTest, ADuplicateLiveHandleKeepsTheFirstItem) {
  CMConfigItem* group = make(nullptr, 1, "<8;0;1;GROUP1;>");
  // Built directly, because createNewItem() would give it a handle of its own. The registry does
  // not take the twin, so the test stays its owner and frees it.
  auto twin = std::make_unique<CMConfigItem>(CMObjectType(1), group->getHandle(), nullptr, nullptr, "<8;0;1;TWIN;>",
                                             nullptr, 0);
  trace.clear();
  real->directory().addToConfig(*twin);
  EXPECT_TRUE(trace.contains("ZEBCM004E Internal Error 26:(DUPLICATE_HANDLE)- Function CMConfiguration::addToConfig"));
  EXPECT_EQ(real->directory().find(group->getHandle(), {.load = false, .verify = false}), group);
}

TEST_F(RegistryTest, NothingIsFoundOnceAQuiesceIsRequested) {
  CMConfigItem* group = make(nullptr, 1, "<8;0;1;GROUP1;>");
  // Shows that the lookup works before the quiesce, so the nulls below come from the quiesce and
  // not from a missing item.
  ASSERT_EQ(real->directory().find(group->getHandle()), group);
  real->startQuiesce(CMReturnCode(cmrc::kQuiesceStop));
  // The low half, 0x1A36, is 6710, the code of an ordinary stop.
  EXPECT_EQ(CMConfiguration::getTerminationReturnCode().code(), 0x421A36u);
  // Lookups by handle, name and position all answer null although the item is still in memory, and
  // no handle is given out. Callers have to expect null as soon as a stop is asked for, not only
  // after it is complete.
  EXPECT_EQ(real->directory().find(group->getHandle()), nullptr);
  EXPECT_EQ(real->directory().find("GROUP1", CMObjectType(1), CMResourceType(0)), nullptr);
  EXPECT_EQ(real->directory().getObject(CMObjectType(1), 0), nullptr);
  EXPECT_TRUE(real->directory().assignNewHandleId(CMObjectType(4), 0).isNull());
}

TEST_F(RegistryTest, ManagedSystemsByNameApplicationAndHostName) {
  // The systems belong to the test plug-in's application (id 5), which must be installed.
  real.stop();
  zebtest::ScopedSetting pluginDir("ZEB_PLUGIN_DIR", ZEB_TEST_PLUGIN_DIR);
  real.start(storedItems());
  // The application has to be there before its systems are made, since their resource type names
  // it.
  make(nullptr, CMObjectType::kInstalledApplication, "<100;0;1;SA;><101;0;1;03.10.00;><102;0;1;SAMPLEAPP;>");
  // The sample application's systems answer to their bare names only with unique
  // system names.
  ASSERT_EQ(real->getGlobalVariables().updateGlobalVariable("UNIQSYS", "YES", "test"), 0u);
  // A resource type holds its application's id times 4096, so 20480 belongs to application 5.
  constexpr int kSystemType = 5 * 4096;
  CMConfigItem* first = make(nullptr, 1, "<8;0;1;GROUP1;>");
  CMConfigItem* second = make(nullptr, 1, "<8;0;1;GROUP2;>");
  // Both systems share the name in attribute 3 and the host in attribute 11. The second also has
  // attribute 88 with the same host, and that is what sets them apart below.
  CMConfigItem* plain = make(first, 2, "<3;0;1;SYS1;><11;0;1;HOSTA;>", kSystemType);
  CMConfigItem* exact = make(second, 2, "<3;0;1;SYS1;><11;0;1;HOSTA;><88;0;1;HOSTA;>", kSystemType);
  // With an application id and no host, the first match in group order is answered. The same name
  // under application 2 finds nothing.
  EXPECT_EQ(real->directory().findManagedSystem("SYS1", 5), plain);
  EXPECT_EQ(real->directory().findManagedSystem("SYS1", 2), nullptr);
  auto chosen = real->directory().findManagedSystem("SYS1", "HOSTA", 0, kLockShared, kLockWait);
  ASSERT_TRUE(chosen.has_value());
  // A system whose attribute 88 matches the host wins alone, although the other one matches by
  // attribute 11.
  EXPECT_EQ(*chosen, std::vector<CMConfigItem*>{exact});
  {
    // The attributes are changed under an exclusive hold, and the braces end it before the next
    // search asks for its shared locks.
    CMItemHold hold(*exact, kLockExclusive);
    exact->getAttributeSet().removeAndDestroy(CMAttributeKey(88, 0));
    exact->invalidateAttributes();
  }
  chosen = real->directory().findManagedSystem("SYS1", "HOSTA", 0, kLockShared, kLockWait);
  ASSERT_TRUE(chosen.has_value());
  // With attribute 88 gone there is no closer match, so both systems that match by attribute 11
  // come back, in group order.
  EXPECT_EQ(*chosen, (std::vector<CMConfigItem*>{plain, exact}));
}

TEST_F(RegistryTest, WalksFollowTheTreeSelector) {
  // The callback returns 0 so that the walk goes on to the next item.
  auto count = [](CMConfigItem*, void* context) {
    ++*static_cast<int*>(context);
    return 0;
  };
  // Start-up made the installed application (defined tree) and the three prototype roots.
  std::array<int, 4> atStart{};
  for (int tree = 0; tree < 4; ++tree) {
    real->directory().forEach(count, &atStart[tree], CMObjectType(0), nullptr, 0, 0, kLockShared, kLockWait, tree);
  }
  // Selector 0 walks everything, selector 1 the defined tree and selector 2 the prototype tree, so
  // 4 is 1 + 3. Selector 3 matches nothing.
  EXPECT_EQ(atStart, (std::array<int, 4>{4, 1, 3, 0}));
  make(nullptr, 1, "<8;0;1;GROUP1;>");
  make(nullptr, 33, "<8;0;1;SCHED1;>");
  make(nullptr, 28, "<8;0;1;PROTOTYPES;>");
  struct Case {
    int tree;
    int expected;
  };
  // The prototype root lives in the prototype tree, the others in the defined tree.
  for (const Case& c : {Case{0, 3}, Case{1, 2}, Case{2, 1}, Case{3, 0}}) {
    SCOPED_TRACE(c.tree);
    int visited = 0;
    real->directory().forEach(count, &visited, CMObjectType(0), nullptr, 0, 0, kLockShared, kLockWait, c.tree);
    // Counted from what start-up had made: for selector 0 that is 4 + 3 = 7 visits, for selector 2
    // it is 3 + 1 = 4.
    EXPECT_EQ(visited, atStart[c.tree] + c.expected);
  }
  int scheduled = 0;
  EXPECT_EQ(real->directory().forEachScheduledUpdate(count, &scheduled), 0);
  // The three items added were a group, a scheduled update and a prototype root, and this walk
  // visits just the one of type 33.
  EXPECT_EQ(scheduled, 1);
  CMCollection handles;
  real->directory().getObjects(handles, nullptr, nullptr, nullptr);
  EXPECT_EQ(handles.size(), 3u + atStart[0]);
  // The collection was filled with handle objects that belong to the caller, and it does not free
  // them itself.
  for (CMCollectable* handle : handles) delete handle;
  EXPECT_EQ(real->directory().getNumberReferences(*real->directory().getObject(CMObjectType(1), 0)), 0);
}

TEST_F(RegistryTest, BackgroundErrorsKeepTheOldestUpToTheLimit) {
  // The limit is taken at start-up, and SetUp() has already started once, so the configuration is
  // started again with the setting in place.
  zebtest::ScopedSetting limit("ZEB_MAX_ERROR", "2");
  real.start(storedItems());
  CMUserSession background(handleOf(35, 2), "$Background", CMAffinity(), 0, 1);
  real->sessions().setActiveSession(&background);
  // With a limit of 2, the codes 6001 and 6002 fill the queue and 6003 finds it full.
  for (unsigned code : {6001u, 6002u, 6003u}) {
    real->background().postBackgroundError(
        CMBackgroundError(CMReturnCode(code), nullptr), 1);
  }
  real->sessions().setActiveSession(nullptr);
  // A full queue refuses the newest: the oldest stay, in order.
  for (unsigned code : {6001u, 6002u}) {
    std::unique_ptr<CMBackgroundError> next = real->backgroundErrors().getNextBackgroundError(0, nullptr, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->getReturnCode(), CMReturnCode(code));
  }
  EXPECT_EQ(real->backgroundErrors().getNextBackgroundError(0, nullptr, nullptr), nullptr);
}

// ---- loading the stored configuration ----

std::string nameOf(const CMConfigItem* item) {
  char name[64] = "";
  // A null item gives the empty string, so a failed lookup shows up as a wrong name and not as a
  // crash.
  if (item != nullptr) item->getName(name, sizeof name);
  return name;
}

std::vector<std::string> namesOfType(CMConfiguration& configuration, int type) {
  std::vector<std::string> names;
  // Positions have no gaps, so the first null ends the list. The names come in the order of the
  // set, which the comparisons rely on.
  for (int i = 0; CMConfigItem* item = configuration.directory().getObject(CMObjectType(type), i); ++i) {
    names.push_back(nameOf(item));
  }
  return names;
}


TEST_F(ConfigurationTest, AnEmptyDatabaseGetsTheFrameworkApplicationAndThePrototypeRootsOnce) {
  CMConfiguration& configuration = real.start();
  ASSERT_EQ(configuration.isConfigOK(), 1);
  EXPECT_TRUE(trace.contains("ZEBCM009I"));
  EXPECT_EQ(namesOfType(configuration, CMObjectType::kInstalledApplication), std::vector<std::string>{"QJ"});
  // Keeps handles and not items, because the items go with stop() while a handle can be compared
  // after the restart.
  std::map<int, CMConfigHandle> roots;
  for (int type : {CMObjectType::kResourceModelRoot, CMObjectType::kGroupModelRoot, CMObjectType::kSystemModelRoot}) {
    SCOPED_TRACE(type);
    CMConfigItem* root = configuration.directory().getObject(CMObjectType(type), 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(configuration.directory().getObject(CMObjectType(type), 1), nullptr);
    roots[type] = root->getHandle();
  }
  EXPECT_EQ(configuration.background().isLoadingFromDatabase(), 0);
  real.stop();

  // The second start reads what the first stored: nothing is made again.
  CMConfiguration& again = real.start();
  ASSERT_EQ(again.isConfigOK(), 1);
  EXPECT_EQ(namesOfType(again, CMObjectType::kInstalledApplication), std::vector<std::string>{"QJ"});
  for (const auto& [type, handle] : roots) {
    SCOPED_TRACE(type);
    CMConfigItem* root = again.directory().getObject(CMObjectType(type), 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getHandle(), handle);
    EXPECT_EQ(again.directory().getObject(CMObjectType(type), 1), nullptr);
  }
  // The set of import records stays empty here; the next test shows a database that gets one.
  EXPECT_EQ(namesOfType(again, CMObjectType::kAutoImportedData), std::vector<std::string>{});
}

TEST_F(ConfigurationTest, AnEarlierProductsDatabaseAlsoGetsThePluginApplicationAndItsImportRecord) {
  // A version with no product name is how the database of an earlier product is told, and it is
  // what sends start-up into migration mode.
  storeGlobals("<1;0;1;PRODVER=01.00.00;>");
  CMConfiguration& configuration = real.start();
  ASSERT_EQ(configuration.isConfigOK(), 1);
  EXPECT_EQ(configuration.store().isV100MigrationMode(), 1);
  EXPECT_EQ(namesOfType(configuration, CMObjectType::kInstalledApplication),
            (std::vector<std::string>{"QJ", "VZ"}));
  // The prototype roots have no children yet, so only the first import file counts as done.
  EXPECT_EQ(namesOfType(configuration, CMObjectType::kAutoImportedData), std::vector<std::string>{"VORQJ001"});
}

TEST_F(ConfigurationTest, CreateItemRefusesWhatNoClassBuilds) {
  // Items of a plug-in's resource types need its application: the test plug-in (id 5).
  zebtest::ScopedSetting pluginDir("ZEB_PLUGIN_DIR", ZEB_TEST_PLUGIN_DIR);
  CMConfiguration& configuration = real.start();
  ASSERT_NE(configuration.items()
                .createNewItem({.type = CMObjectType(CMObjectType::kInstalledApplication),
                                .attributeText = "<100;0;1;SA;><101;0;1;03.10.00;><102;0;1;SAMPLEAPP;>"})
                .item,
            nullptr);
  struct Case {
    const char* name;
    int type;
    int resourceType;
    std::uint32_t code;
  };
  // In the first case the resource type names application 2, which is not installed, and the code
  // is 6086. The other three have resource type 0, the framework's own, for which no class builds
  // these types: 6151.
  const Case cases[] = {
      {"unknown application", CMObjectType::kResourceGroup, 2 * 4096 + 1, 6086},
      {"managed system of the framework", CMObjectType::kManagedSystem, 0, 6151},
      {"resource of the framework", CMObjectType::kResource, 0, 6151},
      {"placeholder", CMObjectType::kPlaceholderObject, 0, 6151},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handle is given by the test, so that it can be looked up afterwards to show that the
    // refused item left nothing in the registry.
    const CMConfigHandle handle = CMConfigHandle::createPermanentHandle(CMObjectType(c.type), 9999);
    const CMItemMade refused = configuration.items().createItem(
        {.type = CMObjectType(c.type), .resourceType = CMResourceType(c.resourceType), .handle = handle});
    EXPECT_EQ(refused.item, nullptr);
    EXPECT_EQ(refused.code, CMReturnCode(CMReturnCode::_ReturnCode(c.code)));
    EXPECT_EQ(configuration.directory().find(handle, {.load = false, .verify = false}), nullptr);
  }
  // The framework's own classes: a scheduled update of a known application is made and
  // registered at the top level.
  CMConfigItem* update = configuration.items()
                            .createItem({.type = CMObjectType(CMObjectType::kScheduledUpdate),
                                         .resourceType = CMResourceType(5 * 4096),
                                         .attributeText = "<8;0;1;NIGHTLY;>"})
                            .item;
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(configuration.directory().find(update->getHandle(), {.load = false, .verify = false}), update);
  EXPECT_EQ(configuration.directory().getObject(CMObjectType(CMObjectType::kScheduledUpdate), 0), update);
  // A system group is the framework's when its application builds none; a managed
  // system never is (its application must build it, and builds none of this type).
  CMConfigItem* systemGroup = configuration.items()
                                 .createNewItem({.type = CMObjectType(CMObjectType::kManagedSystemGroup),
                                                 .resourceType = CMResourceType(5 * 4096)})
                                 .item;
  ASSERT_NE(systemGroup, nullptr);
  EXPECT_EQ(systemGroup->getType().getType(), CMObjectType::kManagedSystemGroup);
  const CMItemMade system = configuration.items().createNewItem({.parent = systemGroup,
                                                                 .type = CMObjectType(CMObjectType::kManagedSystem),
                                                                 .resourceType = CMResourceType(5 * 4096 + 7)});
  EXPECT_EQ(system.item, nullptr);
  // The application is installed this time, so the refusal is 6151 and not 6086: application 5 is
  // known but builds no class for type 20487.
  EXPECT_EQ(system.code, CMReturnCode(CMReturnCode::_ReturnCode(6151)));
  // Agents are the framework's when their application builds none, and also when it is
  // not loaded here: an agent stands for a node, known whatever runs in this process.
  struct AgentCase {
    const char* name;
    int type;
    int resourceType;
  };
  // The plug-in is application 5 and builds no agent itself. Application 1 is not loaded, which
  // would refuse a resource group but does not refuse an agent.
  for (const AgentCase& c : {AgentCase{"configuration agent of the plug-in", CMObjectType::kConfigAgent, 5 * 4096},
                             AgentCase{"configuration agent of no loaded application", CMObjectType::kConfigAgent,
                                       1 * 4096},
                             AgentCase{"plain agent", CMObjectType::kVantorAgent, 1 * 4096}}) {
    SCOPED_TRACE(c.name);
    CMConfigItem* agent =
        configuration.items()
            .createItem({.type = CMObjectType(c.type), .resourceType = CMResourceType(c.resourceType)})
            .item;
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->getType().getType(), c.type);
    EXPECT_EQ(static_cast<long>(agent->getResourceType()), c.resourceType);
    // The id is read back from the resource type, as in 20480 / 4096 = 5.
    EXPECT_EQ(agent->getApplicationId(), c.resourceType / 4096);
    EXPECT_EQ(agent->asConfigAgent() != nullptr, c.type == CMObjectType::kConfigAgent);
  }
  // A selection group is the framework's too; it lives for one request, so its new
  // handle is a temporary one.
  CMConfigItem* group = configuration.items().createItem({.type = CMObjectType(CMObjectType::kSelectionGroup)}).item;
  ASSERT_NE(group, nullptr);
  EXPECT_NE(group->asSelectionGroup(), nullptr);
  EXPECT_NE(group->getHandle().isTemporary(), 0);
  EXPECT_EQ(configuration.directory().find(group->getHandle(), {.load = false, .verify = false}), group);
  EXPECT_EQ(configuration.directory().getObject(CMObjectType(CMObjectType::kSelectionGroup), 0), group);
}

TEST_F(ConfigurationTest, ARecordWhosePrototypeIsMissingLeavesTheDatabase) {
  // The first record refers to a prototype that is never stored; the second has none and shows
  // that a record without a prototype is left alone.
  const CMConfigHandle orphan = CMConfigHandle::createPermanentHandle(CMObjectType(CMObjectType::kScheduledUpdate), 77);
  const CMConfigHandle keeper = CMConfigHandle::createPermanentHandle(CMObjectType(CMObjectType::kScheduledUpdate), 78);
  const CMConfigHandle gone = CMConfigHandle::createPermanentHandle(CMObjectType(CMObjectType::kResourceGroupModel), 5);
  {
    zebtest::TestEnvironment environment;
    CM_Log log;
    CMDataBase database("RZEBAPL", &log);
    ASSERT_EQ(database.isOpen(), 1);
    for (const auto& [handle, prototype] : {std::pair{orphan, gone}, std::pair{keeper, CMConfigHandle()}}) {
      // Written straight to the database, because the configuration would not make an item with a
      // missing prototype. The null parent in the key puts both records at the top level, where
      // start-up reads them.
      database.Put(CMReturnedDataRecord(CMDataBaseKey(CMConfigHandle(), handle),
                                        CMRecordData(handle.getType(), prototype, CMResourceType(), "<8;0;1;G;>", 0, "")),
                   database.registerWorkUnit());
    }
    database.quiesce();
  }
  CMConfiguration& configuration = real.start();
  ASSERT_EQ(configuration.isConfigOK(), 1);
  EXPECT_EQ(configuration.directory().find(orphan, {.load = false, .verify = false}), nullptr);
  EXPECT_NE(configuration.directory().find(keeper, {.load = false, .verify = false}), nullptr);
  // Start-up only queues the deletion of the orphan's record. Without this wait the query below
  // could still find it.
  configuration.getRealDataBase()->waitForQueuedWrites();
  CMConfigHandle parent;
  // A bad answer means that the database has no such record, so the orphan is gone from the store
  // and not just passed over in memory.
  EXPECT_TRUE(configuration.getRealDataBase()->getParentHandle(orphan, parent).bad());
  EXPECT_FALSE(configuration.getRealDataBase()->getParentHandle(keeper, parent).bad());
}

}  // namespace configuration_test
