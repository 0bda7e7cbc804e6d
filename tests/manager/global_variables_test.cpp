/*
 * Checks the rules of CMGlobalVariables: who may change a variable, which kinds may change, what a
 * change writes and how saves behave when they overlap. A change or save writes one root record
 * holding the variables together with the handle counters of CMNextHandleTable; MemoryRootRecord
 * keeps those texts and parseRoot() reads them back. The fixture shares one shutdown switch
 * between the table and the variables, and doubles for sessions and ownership decide whether a
 * change is allowed. Write hooks let a test act in the middle of a root write, which the tests of
 * overlapping work depend on.
 */
#include "manager/global_variables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/config_mgr_event.h"
#include "foundation/config_mgr_lock.h"
#include "manager/next_handle_table.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/resolved_cache.h"
#include "tests/support/global_attribute_doubles.h"
#include "tests/support/named_test_item.h"
#include "tests/support/test_ports.h"

namespace global_variables_test {

using Access = CMAuthorizationRequest::_TypeOfAccessRequired;

// The refusals, compared as whole codes: a shutdown was asked for; the kind of the variable
// forbids the change, or there is none to delete; the access check did not allow it.
constexpr unsigned kShutdownCode = 0x421791;
constexpr unsigned kFixedCode = 0x421792;
constexpr unsigned kAccessCode = 0x4219CF;

// A managed system or a resource with a resource name, an application and a parameter
// of its own.
class SystemItem : public zebtest::NamedItem {
 public:
  // The base is initialised first and receives the name before it is moved into resourceName_, so
  // the two uses must stay in this order.
  SystemItem(int type, unsigned long id, CMConfigItem* parent, const char* text, std::string resourceName,
             int applicationId)
      : NamedItem(type, id, parent, nullptr, text, resourceName), resourceName_(std::move(resourceName)),
        applicationId_(applicationId) {}
  // Counts the terminating zero, so "NORTH01" gives 8, the buffer size getResourceName() needs to
  // return it whole.
  int getResourceNameLength() const override { return static_cast<int>(resourceName_.size()) + 1; }
  void getResourceName(char* buffer, int size) const override {
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", resourceName_.c_str());
  }
  int getApplicationId() const override { return applicationId_; }
  void getGlobalSymParms(CMSymParmSet& parms) const override {
    // The value is the item's own name, so a test can tell whose parameter reached the set.
    parms.insert(new CMSymParm("OWNPARM", resourceName_.c_str(), CMSymParm::kSystemParm, 0, nullptr));
  }

 private:
  std::string resourceName_;
  int applicationId_;
};

// The two flags tell an attribute missing from the record apart from one that is there but empty.
struct RootImage {
  std::vector<long> counters;
  CMSymParmSet variables;
  bool hasCounters = false;
  bool hasVariables = false;
};

// Reads one written root record. The attribute set ends with this function, so the image takes the
// values over instead of pointing into it.
RootImage parseRoot(const std::string& text) {
  RootImage image;
  CMAttributeSet set(text.c_str(), 1);
  if (const CMAttribute* counters = set.findAttrKey(cmattr::kNextHandleId, 0)) {
    image.hasCounters = true;
    for (int i = 0; i < counters->getCount(); ++i) {
      int ok = 0;
      image.counters.push_back(counters->getValue(ok, i));
    }
  }
  if (const CMAttribute* variables = set.findAttrKey(cmattr::kSymParms, 0)) {
    image.hasVariables = true;
    image.variables = *variables;
  }
  return image;
}

class GlobalVariables : public ::testing::Test {
 protected:
  GlobalVariables() {
    // Starting from an empty record leaves the counters at 1. Taking them once, with the result
    // dropped, settles the change this makes, so a test begins with nothing to save.
    table.loadCounters(CMAttributeSet());
    table.takeCountersForSave(1);
  }
  // alice is declared last and therefore destroyed before sessions, which must not be left
  // pointing at her.
  ~GlobalVariables() override { sessions.setActiveSession(nullptr); }

  // The marker keeps a missing variable apart from one whose value is empty.
  std::string value(const char* name) {
    std::string text;
    return globals.getGlobalVariable(name, text) ? text : "<absent>";
  }
  // Looks the kind up through getSymParms() with no item; -1 means that the name is absent.
  int kindOf(const char* name) {
    CMSymParmSet parms;
    globals.getSymParms(parms, nullptr);
    const CMSymParm* parm = parms.findSymbolName(name);
    return parm != nullptr ? parm->getType() : -1;
  }
  // The start-up's stamping of a system or product-option variable.
  void stamp(const char* name, const char* text, int kind) {
    // replaceGlobalVariable() takes the kind as given, which updateGlobalVariable() does not: that
    // one makes user variables and refuses to touch system ones.
    globals.replaceGlobalVariable(CMSymParm(name, text, kind, 0, nullptr));
  }
  RootImage lastWrite() {
    // With no write yet this is an empty image with both flags false, so a test that expects a
    // write fails on the flags.
    const std::vector<std::string> writes = root.writes();
    return writes.empty() ? RootImage() : parseRoot(writes.back());
  }

  zebtest::TestPorts configuration;
  zebtest::FakeStore& storeRole = configuration.buildStore();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  zebtest::ShutdownSwitch shutdown;
  zebtest::MemoryRootRecord root;
  zebtest::KindOwnership ownership;
  CMConfigMgrLock handleIdLock;
  CMConfigMgrLock globalVariableLock;
  // table and globals are built from the members above, and globals also from table, so this order
  // of declaration has to stay.
  CMNextHandleTable table{handleIdLock, storeRole, shutdown, configuration.getLog()};
  CMGlobalVariables globals{globalVariableLock, table, root, sessions, ownership, applications, shutdown};
  CMUserSession alice{CMConfigHandle::createPermanentHandle(35, 1), "alice", CMAffinity(), 1, 0};
};

TEST_F(GlobalVariables, AChangeIsOneRootWriteOfTheVariablesTogetherWithTheCounters) {
  // A counter holds the next id to hand out. It starts at 1, so after these two ids the resource
  // counter, at index 3, must be written as 3.
  table.assignNewHandleId(CMObjectType::kResource, 0);
  table.assignNewHandleId(CMObjectType::kResource, 0);
  const int version = globals.getGlobalParmVersionCount();
  const std::uint64_t generation = CMResolvedCache::generation();
  ASSERT_EQ(globals.updateGlobalVariable("SITE", "north", "where it runs"), 0u);
  // Resolved caches that used the variables are checked again at their next read.
  EXPECT_GT(CMResolvedCache::generation(), generation);
  ASSERT_EQ(root.writeCount(), 1u);
  RootImage image = lastWrite();
  // Writing the variables alone would drop the counters from the root record, and a
  // restart would hand out stored ids again.
  ASSERT_TRUE(image.hasCounters);
  ASSERT_TRUE(image.hasVariables);
  // The counters are written as one list for all types, not just the one that moved.
  ASSERT_EQ(image.counters.size(), 26u);
  EXPECT_EQ(image.counters[3], 3);
  ASSERT_NE(image.variables.findSymbolName("SITE"), nullptr);
  EXPECT_STREQ(image.variables.findSymbolName("SITE")->getValue(), "north");
  EXPECT_EQ(globals.getGlobalParmVersionCount(), version + 1);
  EXPECT_EQ(kindOf("SITE"), CMSymParm::kUserParm);

  // Replacing and deleting cost one write and one version step apiece, which with the first update
  // makes three of both.
  ASSERT_EQ(globals.updateGlobalVariable("SITE", "south", nullptr), 0u);
  ASSERT_EQ(globals.deleteGlobalVariable("SITE"), 0u);
  EXPECT_EQ(root.writeCount(), 3u);
  image = lastWrite();
  EXPECT_TRUE(image.hasCounters);
  EXPECT_EQ(image.variables.findSymbolName("SITE"), nullptr);
  EXPECT_EQ(globals.getGlobalParmVersionCount(), version + 3);
  EXPECT_EQ(value("SITE"), "<absent>");
}

TEST_F(GlobalVariables, TextsTheStoredFormCannotCarryBackAreRefusedAndNothingIsWritten) {
  // Each row would be read back as something else. The value "x,EVIL=1" would return as SITE with
  // "x" and a second variable EVIL, and the value "a=b" as "a" with the description "b".
  struct Case {
    const char* name;
    const char* value;
    const char* description;
  };
  // The stored form joins "NAME=value=description" texts with ",".
  const Case refused[] = {{"", "v", nullptr},       {"A,B", "v", nullptr}, {"A=B", "v", nullptr},
                          {"SITE", "x,EVIL=1", nullptr}, {"SITE", "a=b", nullptr}, {"SITE", "v", "one, two"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    EXPECT_EQ(globals.updateGlobalVariable(c.name, c.value, c.description),
              static_cast<unsigned>(CMReturnCode(cmrc::kValueNotValid)));
  }
  // The refusal comes before the variables are touched and before anything is written.
  EXPECT_EQ(root.writeCount(), 0u);
  EXPECT_EQ(value("SITE"), "<absent>");
  // A description may hold "=": it is the last part of its text.
  EXPECT_EQ(globals.updateGlobalVariable("SITE", "north", "a=b"), 0u);
}

TEST_F(GlobalVariables, KindRulesOfUpdateAndDelete) {
  // These kinds cannot be made through updateGlobalVariable(), so they are stamped the way
  // start-up does it.
  stamp("PRODVER", "03.70.01", CMSymParm::kSystemParm);
  stamp("PRODNAME", "QJ", CMSymParm::kSystemParm);
  stamp("ZEB_COPY_PROTO_SEMANTICS", "REF", CMSymParm::kProductOption);
  stamp("NAMEONLY", "x", CMSymParm::kPlain);
  stamp("LIVE", "x", CMSymParm::kDynamicParm);
  stamp("UNIQSYS", "YES", CMSymParm::kProductOption);
  ASSERT_EQ(kindOf("ZEB_COPY_PROTO_SEMANTICS"), CMSymParm::kProductOption);

  // Deleting a missing name gives the same code as deleting a fixed one, while updating a missing
  // name creates it. Only a product option differs between the two calls: it may be replaced but
  // not deleted.
  const struct {
    const char* label;
    bool isDelete;
    const char* name;
    unsigned expected;
    const char* valueAfter;
  } cases[] = {
      {"a system variable is not replaced", false, "PRODVER", kFixedCode, "03.70.01"},
      {"nor deleted", true, "PRODNAME", kFixedCode, "QJ"},
      {"a name-only parameter is neither", false, "NAMEONLY", kFixedCode, "x"},
      {"a dynamic parameter is neither", true, "LIVE", kFixedCode, "x"},
      {"a product option is not deleted", true, "ZEB_COPY_PROTO_SEMANTICS", kFixedCode, "REF"},
      {"a missing variable is not deleted", true, "NOSUCH", kFixedCode, "<absent>"},
      {"a product option is replaced", false, "UNIQSYS", 0u, "changed"},
      {"a new variable is made", false, "FRESH", 0u, "changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Both numbers are taken anew for each case, so a success must add exactly one write and one
    // version, and a refusal none.
    const std::size_t writes = root.writeCount();
    const int version = globals.getGlobalParmVersionCount();
    const unsigned rc =
        c.isDelete ? globals.deleteGlobalVariable(c.name) : globals.updateGlobalVariable(c.name, "changed", nullptr);
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(value(c.name), c.valueAfter);
    EXPECT_EQ(root.writeCount(), writes + (rc == 0 ? 1 : 0));
    EXPECT_EQ(globals.getGlobalParmVersionCount(), version + (rc == 0 ? 1 : 0));
  }

  // Replacing the product option makes it the client's: now it can be deleted.
  ASSERT_EQ(globals.updateGlobalVariable("ZEB_COPY_PROTO_SEMANTICS", "COPY", nullptr), 0u);
  // The update turned the product option into a user variable, and that change of kind is what
  // permits the delete.
  EXPECT_EQ(kindOf("ZEB_COPY_PROTO_SEMANTICS"), CMSymParm::kUserParm);
  EXPECT_EQ(globals.deleteGlobalVariable("ZEB_COPY_PROTO_SEMANTICS"), 0u);
}

TEST_F(GlobalVariables, NoChangeOnceAShutdownWasAskedForButTheExportRequestIsKept) {
  ASSERT_EQ(globals.updateGlobalVariable("SITE", "north", nullptr), 0u);
  const std::size_t writes = root.writeCount();
  shutdown.request();
  EXPECT_EQ(globals.updateGlobalVariable("SITE", "south", nullptr), kShutdownCode);
  EXPECT_EQ(globals.deleteGlobalVariable("SITE"), kShutdownCode);
  // The caller gets the shutdown code, yet the file name is kept as a pending export, since an
  // export can still be carried out while everything stops.
  EXPECT_EQ(globals.updateGlobalVariable("$$EXPORT", "late.cdi", nullptr), kShutdownCode);
  EXPECT_EQ(value("SITE"), "north");
  EXPECT_EQ(root.writeCount(), writes);
  std::string file;
  EXPECT_EQ(globals.getPendingExport(file), 1);
  EXPECT_EQ(file, "late.cdi");
}

TEST_F(GlobalVariables, AnExportAskedForTwiceKeepsTheFirstFile) {
  std::string file;
  // With nothing pending the answer is 0.
  EXPECT_EQ(globals.takePendingExport(file), 0);
  ASSERT_EQ(globals.updateGlobalVariable("$$EXPORT", "first.cdi", nullptr), 0u);
  ASSERT_EQ(globals.updateGlobalVariable("$$EXPORT", "second.cdi", nullptr), 0u);
  // The variable itself follows the latest update, while the pending request keeps the first file
  // until it is taken.
  EXPECT_EQ(value("$$EXPORT"), "second.cdi");
  EXPECT_EQ(globals.takePendingExport(file), 1);
  EXPECT_EQ(file, "first.cdi");
  // Taking the request clears it, so the next update can set a new file; getPendingExport() only
  // looks.
  EXPECT_EQ(globals.getPendingExport(file), 0);
  ASSERT_EQ(globals.updateGlobalVariable("$$EXPORT", "third.cdi", nullptr), 0u);
  EXPECT_EQ(globals.takePendingExport(file), 1);
  EXPECT_EQ(file, "third.cdi");
}

TEST_F(GlobalVariables, AccessToADMINGLVARWhenCheckingIsOn) {
  std::vector<std::string> asked;
  // The rule refers to this variable, so changing it later changes the answer without installing a
  // new rule.
  CMAuthorizationRequest::_AccessCheckResult answer = CMAuthorizationRequest::kCheckNotAllowed;
  sessions.setProfileRule([&](const CMSessionItem&, const std::string& name, Access access) {
    asked.push_back(name + "/" + std::to_string(access));
    return answer;
  });
  sessions.setActiveSession(&alice);

  // Checking off: the profiles are not asked.
  EXPECT_EQ(globals.updateGlobalVariable("SITE", "north", nullptr), 0u);
  EXPECT_TRUE(asked.empty());

  sessions.setAccessChecking(true);
  const std::size_t writes = root.writeCount();
  EXPECT_EQ(globals.updateGlobalVariable("SITE", "south", nullptr), kAccessCode);
  EXPECT_EQ(globals.deleteGlobalVariable("SITE"), kAccessCode);
  EXPECT_EQ(value("SITE"), "north");
  EXPECT_EQ(root.writeCount(), writes);
  // The one entry comes from the update made while checking was off. The access check therefore
  // has to come before the request for ownership.
  EXPECT_EQ(ownership.kinds().size(), 1u) << "a refused access asks for no ownership";
  ASSERT_EQ(asked.size(), 2u);
  // The part after the slash is the number of the access asked for, so the profile is asked about
  // modifying, not just reading.
  EXPECT_EQ(asked[0], "ADMIN.GLVAR/2");

  // A missing profile permits the change, just as an explicit permission does.
  answer = CMAuthorizationRequest::kCheckMissingProfile;
  EXPECT_EQ(globals.updateGlobalVariable("SITE", "south", nullptr), 0u);
  answer = CMAuthorizationRequest::kCheckAllowed;
  EXPECT_EQ(globals.deleteGlobalVariable("SITE"), 0u);

  // Without a session there is nobody a profile could allow.
  sessions.setActiveSession(nullptr);
  EXPECT_EQ(globals.okToAccessGlobalVariables(CMAuthorizationRequest::kAccessModify), kAccessCode);
}

TEST_F(GlobalVariables, TheSessionOwnsTheGlobalVariablesForEachChange) {
  sessions.setActiveSession(&alice);
  ASSERT_EQ(globals.updateGlobalVariable("SITE", "north", nullptr), 0u);
  ASSERT_EQ(globals.deleteGlobalVariable("SITE"), 0u);
  // Updating and deleting ask for the same kind of ownership, and both give it back before they
  // return.
  EXPECT_EQ(ownership.kinds(), (std::vector<int>{3, 3}));
  EXPECT_EQ(ownership.acquired(), 2);
  EXPECT_EQ(ownership.released(), 2);

  // Another session owns them: its code, nothing changed, nothing to give back.
  ownership.setRefusal(0x42178B);
  const std::size_t writes = root.writeCount();
  // The refusal code is passed to the caller unchanged.
  EXPECT_EQ(globals.updateGlobalVariable("SITE", "south", nullptr), 0x42178Bu);
  EXPECT_EQ(globals.deleteGlobalVariable("SITE"), 0x42178Bu);
  EXPECT_EQ(value("SITE"), "<absent>");
  EXPECT_EQ(root.writeCount(), writes);
  // Still 2: an ownership that was refused must not be released.
  EXPECT_EQ(ownership.released(), 2);

  // Background work has no session and asks for no ownership.
  ownership.setRefusal(0);
  sessions.setActiveSession(nullptr);
  EXPECT_EQ(globals.updateGlobalVariable("SITE", "east", nullptr), 0u);
  // Refused requests are listed too, so two granted and two refused make four, and the update
  // without a session added none.
  EXPECT_EQ(ownership.kinds().size(), 4u);
}

TEST_F(GlobalVariables, OptionGettersCompareExactlyAndFallBackToTheirDefaults) {
  using Getter = int (CMGlobalVariables::*)() const;
  // Option texts must match exactly, case included, and the accepted word differs by option:
  // DISCLITE wants "YES", SEPARATE_RG_BY_PREFIX wants "Y". For the retries, text that is no
  // number, zero and a number too large for int fall back to 20, while a negative number becomes
  // 1, even one below the int range. Trailing characters spoil a number, so "25x" gives the
  // default 0 and not 25.
  const struct {
    const char* name;
    const char* value;  // null: absent
    Getter getter;
    int expected;
  } cases[] = {
      {"UNIQSYS", nullptr, &CMGlobalVariables::uniqueManagedSystemNames, 0},
      {"UNIQSYS", "YES", &CMGlobalVariables::uniqueManagedSystemNames, 1},
      {"UNIQSYS", "yes", &CMGlobalVariables::uniqueManagedSystemNames, 0},
      {"LOGOPT", nullptr, &CMGlobalVariables::getLogOption, 3},
      {"LOGOPT", "BEFORE", &CMGlobalVariables::getLogOption, 1},
      {"LOGOPT", "AFTER", &CMGlobalVariables::getLogOption, 2},
      {"LOGOPT", "after", &CMGlobalVariables::getLogOption, 3},
      {"DISCLITE", "YES", &CMGlobalVariables::isDiscoverLite, 1},
      {"DISCLITE", "Y", &CMGlobalVariables::isDiscoverLite, 0},
      {"AutoDiscover", nullptr, &CMGlobalVariables::getAutoDiscover, 0},
      {"AutoDiscover", "EVERY", &CMGlobalVariables::getAutoDiscover, 2},
      {"AutoDiscover", "FIRST", &CMGlobalVariables::getAutoDiscover, 1},
      {"AutoDiscover", "first", &CMGlobalVariables::getAutoDiscover, 0},
      {"ZEB_AGENT_RETRY", nullptr, &CMGlobalVariables::getNumAgentRetries, 20},
      {"ZEB_AGENT_RETRY", "5", &CMGlobalVariables::getNumAgentRetries, 5},
      {"ZEB_AGENT_RETRY", "", &CMGlobalVariables::getNumAgentRetries, 20},
      {"ZEB_AGENT_RETRY", "0", &CMGlobalVariables::getNumAgentRetries, 20},
      {"ZEB_AGENT_RETRY", "abc", &CMGlobalVariables::getNumAgentRetries, 20},
      {"ZEB_AGENT_RETRY", "-3", &CMGlobalVariables::getNumAgentRetries, 1},
      {"ZEB_AGENT_RETRY", "-1", &CMGlobalVariables::getNumAgentRetries, 1},
      {"ZEB_AGENT_RETRY", "1", &CMGlobalVariables::getNumAgentRetries, 1},
      {"ZEB_AGENT_RETRY", "-2147483649", &CMGlobalVariables::getNumAgentRetries, 1},
      {"ZEB_AGENT_RETRY", "2147483648", &CMGlobalVariables::getNumAgentRetries, 20},
      {"LIMIT_RG_SIZE", nullptr, &CMGlobalVariables::getDynamicResourceGroupLimit, 0},
      {"LIMIT_RG_SIZE", "250", &CMGlobalVariables::getDynamicResourceGroupLimit, 250},
      {"LIMIT_RG_SIZE", "25x", &CMGlobalVariables::getDynamicResourceGroupLimit, 0},
      {"SEPARATE_RG_BY_PREFIX", nullptr, &CMGlobalVariables::separateRGByPrefix, 0},
      {"SEPARATE_RG_BY_PREFIX", "Y", &CMGlobalVariables::separateRGByPrefix, 1},
      {"SEPARATE_RG_BY_PREFIX", "YES", &CMGlobalVariables::separateRGByPrefix, 0},
      {"ZEB_COPY_PROTO_SEMANTICS", nullptr, &CMGlobalVariables::prototypeCopyBuildsReference, 0},
      {"ZEB_COPY_PROTO_SEMANTICS", "REF", &CMGlobalVariables::prototypeCopyBuildsReference, 1},
      {"ZEB_COPY_PROTO_SEMANTICS", "ref", &CMGlobalVariables::prototypeCopyBuildsReference, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << "=" << (c.value ? c.value : "(absent)"));
    // Removes the value left by the previous case. The result is ignored because the name is often
    // absent; the delete works because updateGlobalVariable() made it a user variable.
    globals.deleteGlobalVariable(c.name);
    if (c.value != nullptr) {
      ASSERT_EQ(globals.updateGlobalVariable(c.name, c.value, nullptr), 0u);
    }
    EXPECT_EQ((globals.*c.getter)(), c.expected);
  }
  EXPECT_EQ(globals.isAutoValidate(), 1);
  EXPECT_EQ(CMGlobalVariables::supportsDuplicateObjectNames(CMObjectType::kManagedSystemGroup), 0);
  EXPECT_EQ(CMGlobalVariables::supportsDuplicateObjectNames(CMObjectType::kScheduledUpdate), 0);
  EXPECT_EQ(CMGlobalVariables::supportsDuplicateObjectNames(CMObjectType::kResource), 1);
}

TEST_F(GlobalVariables, SymbolicParametersOfAManagedSystemAndOfAResourceBelowIt) {
  // Only application 3 has a name, so application 0 of the resource must give an empty APPLNAME.
  applications.setApplicationName(3, "Queues");
  ASSERT_EQ(globals.updateGlobalVariable("SITE", "north", nullptr), 0u);
  SystemItem system(CMObjectType::kManagedSystem, 1, nullptr, "<11;0;1;host.example;>", "NORTH01", 3);
  auto* resource = new SystemItem(CMObjectType::kResource, 2, &system, nullptr, "Q1", 0);

  // The order is part of the expectation: global variables, then the three system parameters, then
  // the item's own. CFGSYSNM is filled only for an item below a managed system, HOSTNAME comes
  // from that system in both cases, and APPLNAME follows the application of the item itself.
  const struct {
    const char* label;
    const CMConfigItem* item;
    std::vector<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"no item", nullptr, {{"SITE", "north"}, {"CFGSYSNM", ""}, {"HOSTNAME", ""}, {"APPLNAME", ""}}},
      {"the system itself",
       &system,
       {{"SITE", "north"}, {"CFGSYSNM", ""}, {"HOSTNAME", "host.example"}, {"APPLNAME", "Queues"},
        {"OWNPARM", "NORTH01"}}},
      {"a resource below it (application 0 has no name)",
       resource,
       {{"SITE", "north"}, {"CFGSYSNM", "NORTH01"}, {"HOSTNAME", "host.example"}, {"APPLNAME", ""},
        {"OWNPARM", "Q1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CMSymParmSet parms;
    // An entry already in the set must survive at the front, which shows that getSymParms()
    // appends and does not clear.
    parms.insert(new CMSymParm("KEPT", "k", CMSymParm::kUserParm, 0, nullptr));
    globals.getSymParms(parms, c.item);
    ASSERT_EQ(parms.entries(), c.expected.size() + 1);
    EXPECT_STREQ(parms[0]->getName(), "KEPT");
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      SCOPED_TRACE(c.expected[i].first);
      EXPECT_EQ(parms[i + 1]->getName(), c.expected[i].first);
      EXPECT_EQ(parms[i + 1]->getValue(), c.expected[i].second);
    }
    // KEPT is at 0 and SITE at 1, so the system parameters stand at 2, 3 and 4. Their descriptions
    // are numbers, in the order of CFGSYSNM, HOSTNAME and APPLNAME.
    const int descriptions[] = {1, 4, 2};
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(parms[2 + static_cast<std::size_t>(k)]->getType(), CMSymParm::kSystemParm);
      EXPECT_EQ(parms[2 + static_cast<std::size_t>(k)]->getDescription(), descriptions[k]);
    }
  }

  // Names beyond 100 characters are cut; during shutdown nothing is added.
  SystemItem longSystem(CMObjectType::kManagedSystem, 3, nullptr, nullptr, std::string(120, 'S'), 0);
  auto* below = new SystemItem(CMObjectType::kResource, 4, &longSystem, nullptr, "Q2", 0);
  CMSymParmSet parms;
  globals.getSymParms(parms, below);
  ASSERT_NE(parms.findSymbolName("CFGSYSNM"), nullptr);
  // The 120 characters of the system's name arrive as the first 100.
  EXPECT_EQ(std::string(parms.findSymbolName("CFGSYSNM")->getValue()), std::string(100, 'S'));
  // The same resource gave five parameters above; after the request the set stays empty, without
  // even the global variables.
  shutdown.request();
  CMSymParmSet none;
  globals.getSymParms(none, resource);
  EXPECT_TRUE(none.isEmpty());
}

TEST_F(GlobalVariables, SaveWritesOnlyWhenChangedOrForced) {
  // The argument 0 saves only what changed, 1 writes in any case.
  globals.saveGlobalAttributes(0);
  EXPECT_EQ(root.writeCount(), 0u) << "nothing changed";
  globals.saveGlobalAttributes(1);
  ASSERT_EQ(root.writeCount(), 1u);
  RootImage image = lastWrite();
  EXPECT_TRUE(image.hasCounters);
  EXPECT_TRUE(image.hasVariables);

  // Handing out an id is a change of its own: the managed system counter, at index 1, moves from 1
  // to 2 and makes the next unforced save write.
  table.assignNewHandleId(CMObjectType::kManagedSystem, 0);
  globals.saveGlobalAttributes(0);
  ASSERT_EQ(root.writeCount(), 2u);
  EXPECT_EQ(lastWrite().counters[1], 2);
  // The save before took the change with it, so there is nothing left to write.
  globals.saveGlobalAttributes(0);
  EXPECT_EQ(root.writeCount(), 2u);

  shutdown.request();
  globals.saveGlobalAttributes(1);
  EXPECT_EQ(root.writeCount(), 2u) << "no write once a shutdown was asked for";
}

TEST_F(GlobalVariables, ARefusedRootWriteIsWrittenByTheNextSave) {
  // The next root write fails. The update still answers 0, because the variable is changed in
  // memory and its write remains due.
  root.refuseWrites(1);
  ASSERT_EQ(globals.updateGlobalVariable("SITE", "north", nullptr), 0u);
  EXPECT_EQ(root.writeCount(), 0u);
  // Even an unforced save has to pick up the write that was refused.
  globals.saveGlobalAttributes(0);
  ASSERT_EQ(root.writeCount(), 1u);
  ASSERT_NE(lastWrite().variables.findSymbolName("SITE"), nullptr);
}

TEST_F(GlobalVariables, AnAllocationDuringASaveIsSavedByTheNext) {
  root.setWriteHook([this] {
    // The hook takes itself off first, or the second save would hand out yet another id.
    root.setWriteHook(nullptr);
    table.assignNewHandleId(CMObjectType::kResource, 0);
  });
  table.assignNewHandleId(CMObjectType::kResource, 0);
  globals.saveGlobalAttributes(0);
  ASSERT_EQ(root.writeCount(), 1u);
  // The record was put together before the hook ran, so it holds 2 although the counter is at 3 by
  // now.
  EXPECT_EQ(lastWrite().counters[3], 2);
  // This works only if the change mark is cleared when the counters are taken. Clearing it after
  // the write would wipe out the change made by the hook, and a restart would hand out id 2 again.
  globals.saveGlobalAttributes(0);
  ASSERT_EQ(root.writeCount(), 2u) << "the id handed out during the write was not saved";
  EXPECT_EQ(lastWrite().counters[3], 3);
}

TEST_F(GlobalVariables, ASlowSaveNeverOverwritesANewerOne) {
  // inWrite reports that the slow save has reached its root write, and release holds it there
  // until the fast save has had its chance to overtake.
  CMConfigMgrEvent inWrite;
  CMConfigMgrEvent release;
  root.setWriteHook([&] {
    root.setWriteHook(nullptr);
    inWrite.post();
    release.wait();
  });
  table.assignNewHandleId(CMObjectType::kResource, 0);
  std::thread slow([&] { globals.saveGlobalAttributes(0); });
  inWrite.wait();
  // The slow save copied the counters at 2; these ids must not be handed out again.
  table.assignNewHandleId(CMObjectType::kResource, 0);
  table.assignNewHandleId(CMObjectType::kResource, 0);
  // Atomic because this thread polls it while the other one sets it.
  std::atomic<int> fastDone{0};
  std::thread fast([&] {
    globals.saveGlobalAttributes(0);
    fastDone.store(1);
  });
  // The second save either waits for the first or (if saves were not serialised)
  // finishes first; either way the first is released only then.
  while (globals.getSaveLock().getWaiterCount() == 0 && fastDone.load() == 0) std::this_thread::yield();
  release.post();
  slow.join();
  fast.join();
  ASSERT_EQ(root.writeCount(), 2u);
  // The counter went from 2 to 4 while the first write was held. Whatever the order of the
  // threads, the last record must hold 4; ending with 2 would let a restart give out ids 2 and 3
  // again.
  EXPECT_EQ(lastWrite().counters[3], 4);
}

TEST_F(GlobalVariables, ReadersOfTheVariablesDoNotWaitForARootWrite) {
  // A reader on another thread finishes while the write is under way (items resolve
  // their attributes through getSymParms while holding their own locks, and a save may
  // run while a thread holds an item lock: waiting here would deadlock them).
  int seen = -1;
  // The reader is joined inside the write, so if getSymParms() needed a lock held during the
  // write, this test would hang instead of failing. The join also makes seen readable afterwards
  // without an atomic.
  root.setWriteHook([&] {
    std::thread reader([&] {
      CMSymParmSet parms;
      globals.getSymParms(parms, nullptr);
      seen = static_cast<int>(parms.entries());
    });
    reader.join();
  });
  ASSERT_EQ(globals.updateGlobalVariable("SITE", "north", nullptr), 0u);
  // SITE and the three system parameters: the new variable is already visible while its record is
  // being written.
  EXPECT_EQ(seen, 4);
}

TEST_F(GlobalVariables, MergeAddsOnlyNewNamesAndSaves) {
  ASSERT_EQ(globals.updateGlobalVariable("SITE", "north", nullptr), 0u);
  const int version = globals.getGlobalParmVersionCount();
  CMSymParmSet imported;
  imported.insert(new CMSymParm("SITE", "imported", CMSymParm::kUserParm, 0, nullptr));
  imported.insert(new CMSymParm("ZONE", "z1", CMSymParm::kUserParm, 0, nullptr));
  // A name that exists keeps its own value, and the merge as a whole counts as one change, however
  // many names it brings.
  globals.mergeNewSymParms(imported);
  EXPECT_EQ(value("SITE"), "north");
  EXPECT_EQ(value("ZONE"), "z1");
  EXPECT_EQ(globals.getGlobalParmVersionCount(), version + 1);
  ASSERT_NE(lastWrite().variables.findSymbolName("ZONE"), nullptr);
}

// Variables a work unit carries are stored by the unit's commit: the save that follows
// the unit writes the root record again only for what else changed, and a refused
// commit adds nothing.
TEST_F(GlobalVariables, VariablesStoredByAUnitAreNotWrittenAgain) {
  const struct {
    const char* name;
    bool committed;
    bool unsavedBefore;  // a change whose root write was refused is still due
    std::size_t writesAfterSave;
  } cases[] = {
      {"committed", true, false, 0},
      {"committed with a change due", true, true, 1},
      {"refused", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own record, table, lock and variables, so counts and pending changes
    // cannot carry over from the case before.
    zebtest::MemoryRootRecord store;
    CMNextHandleTable handles{handleIdLock, storeRole, shutdown, configuration.getLog()};
    handles.loadCounters(CMAttributeSet());
    handles.takeCountersForSave(1);
    CMConfigMgrLock lock;
    CMGlobalVariables variables{lock, handles, store, sessions, ownership, applications, shutdown};
    if (c.unsavedBefore) {
      store.refuseWrites(1);
      ASSERT_EQ(variables.updateGlobalVariable("SITE", "north", nullptr), 0u);
      ASSERT_EQ(store.writeCount(), 0u);
    }
    const int version = variables.getGlobalParmVersionCount();
    CMSymParmSet carried;
    carried.insert(new CMSymParm("ZONE", "z1", CMSymParm::kUserParm, 0, nullptr));
    int commits = 0;
    // The commit must run exactly once and its answer is passed back. The variables are added, and
    // the version raised, only when it answers 1.
    const int answered = variables.mergeCommitted(carried, [&] {
      ++commits;
      return c.committed ? 1 : 0;
    });
    EXPECT_EQ(answered, c.committed ? 1 : 0);
    EXPECT_EQ(commits, 1);
    std::string zone;
    EXPECT_EQ(variables.getGlobalVariable("ZONE", zone), c.committed ? 1 : 0);
    EXPECT_EQ(variables.getGlobalParmVersionCount(), version + (c.committed ? 1 : 0));
    // A committed ZONE is already stored and leaves nothing to write. With SITE still due, one
    // write follows, and since the record holds all variables it has to contain both.
    variables.saveGlobalAttributes(0);
    ASSERT_EQ(store.writeCount(), c.writesAfterSave);
    if (c.writesAfterSave != 0) {
      const RootImage image = parseRoot(store.writes().back());
      EXPECT_NE(image.variables.findSymbolName("SITE"), nullptr);
      EXPECT_NE(image.variables.findSymbolName("ZONE"), nullptr);
    }
  }
}

TEST_F(GlobalVariables, LoadedVariablesAreUserVariablesExceptProductOptions) {
  CMSymParmSet stored;
  // The kinds are stored the wrong way round on purpose: loading goes by the name, so SITE becomes
  // a user variable and UNIQSYS a product option, whatever the stored kind says.
  stored.insert(new CMSymParm("SITE", "north", CMSymParm::kSystemParm, 0, nullptr));
  stored.insert(new CMSymParm("UNIQSYS", "YES", CMSymParm::kUserParm, 0, nullptr));
  CMAttributeSet attributes;
  attributes.insert(new CMAttribute(stored));
  globals.loadGlobalVariables(attributes);
  EXPECT_EQ(kindOf("SITE"), CMSymParm::kUserParm);
  EXPECT_EQ(kindOf("UNIQSYS"), CMSymParm::kProductOption);
  EXPECT_EQ(globals.uniqueManagedSystemNames(), 1);
  // The kind given at loading takes effect at once, so this delete is refused like that of a
  // stamped product option.
  EXPECT_EQ(globals.deleteGlobalVariable("UNIQSYS"), kFixedCode);
}

}  // namespace global_variables_test
