// Import into the real configuration: an exported configuration rebuilt elsewhere under
// new handles, known installed applications, files that are no export refused whole,
// and the automatic import of the import folder across restarts.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agents/config_agent.h"
#include "database/data_base.h"
#include "database/export.h"
#include "database/import.h"
#include "database/name_service.h"
#include "foundation/exception.h"
#include "host/sequential_file.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/next_handle_table.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute.h"
#include "objectmodel/background_error.h"
#include "objectmodel/item_hold.h"
#include "tests/support/capture_trace.h"
#include "tests/support/export_file_text.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/spec_item.h"

namespace configuration_import_test {

using zebtest::exportForm;
using zebtest::imageLine;
using zebtest::RealConfiguration;

constexpr unsigned k6036 = 0x421794;
constexpr unsigned k6037 = 0x421795;
constexpr unsigned k6053 = 0x4217A5;
constexpr short kHandleAttribute = 135;

// Managed-system groups and systems, which no framework class builds; the other types
// are left to the framework's classes.
CMConfiguration::Options siteItems() {
  CMConfiguration::Options options;
  options.itemMaker = [](const CMConfiguration::ItemSpec& spec) -> CMConfigItem* {
    const int type = spec.type.getType();
    if (type != CMObjectType::kManagedSystemGroup && type != CMObjectType::kManagedSystem) return nullptr;
    return new zebtest::SpecItem(spec);
  };
  return options;
}

std::string nameOf(const CMConfigItem* item) {
  if (item == nullptr) return "-";
  char text[201] = {};
  item->getName(text, sizeof text);
  return std::to_string(item->getType().getType()) + ":" + text;
}

struct Walk {
  CMConfiguration* configuration;
  std::vector<std::string> lines;
  std::vector<CMConfigHandle> handles;
};

// One line per item: what it is, where it hangs, what it is based on and what its
// handle attribute points to, all by name, so two configurations compare whatever their
// handles.
int describe(CMConfigItem* item, void* context) {
  auto* walk = static_cast<Walk*>(context);
  std::string line = nameOf(item) + " in " + nameOf(item->getParent()) + " from " + nameOf(item->getBasedOn(1));
  CMAttribute reference(CMAttributeKey(kHandleAttribute, 0));
  if (item->getResolvedAttribute(reference, CMAttributeKey(kHandleAttribute, 0)) && reference.getCount() > 0) {
    line += " refers to " + nameOf(walk->configuration->directory().find(reference.getHandleValue(0)));
  }
  walk->lines.push_back(line);
  walk->handles.push_back(item->getHandle());
  return 0;
}

Walk walkOf(CMConfiguration& configuration) {
  Walk walk{&configuration, {}, {}};
  configuration.directory().forEach(describe, &walk, CMObjectType(0), nullptr, 0, 1, kLockShared, kLockWait,
                                    CMConfiguration::kAllConfig);
  std::sort(walk.lines.begin(), walk.lines.end());
  return walk;
}

using zebtest::makeStoredItem;

void refer(CMConfiguration& configuration, CMConfigItem& item, const CMConfigItem& target) {
  CMAttribute reference(CMAttributeKey(kHandleAttribute, 0));
  reference.setHandleValue(target.getHandle());
  CMWorkUnitScope work(&configuration);
  EXPECT_EQ(item.setAttribute(reference, 0, 0, nullptr), 0u);
  EXPECT_EQ(item.updateDataBase(0), 1);
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file of `count` top-level managed-system groups named <prefix><n>.
std::string groupsFile(const std::string& prefix, int count, unsigned long firstId = 1) {
  std::string text = "$EXPORT$\n";
  for (int i = 0; i < count; ++i) {
    text += imageLine(CMConfigHandle::createPermanentHandle(CMObjectType(CMObjectType::kManagedSystemGroup),
                                                            firstId + static_cast<unsigned long>(i)),
                      CMConfigHandle(), CMObjectType::kManagedSystemGroup,
                      "<8;0;1;" + prefix + std::to_string(i) + ";>");
  }
  return text;
}

class ConfigurationImportTest : public ::testing::Test {
 protected:
  zebtest::CapturingTraceSink trace;
};

TEST_F(ConfigurationImportTest, AnExportImportedElsewhereRebuildsEveryItemUnderNewHandles) {
  std::filesystem::path exported;
  Walk before;
  {
    RealConfiguration source;
    CMConfiguration& a = source.start(siteItems());
    ASSERT_EQ(a.isConfigOK(), 1);
    CMConfigItem* groupRoot = a.directory().getObject(CMObjectType(CMObjectType::kGroupModelRoot), 0);
    ASSERT_NE(groupRoot, nullptr);
    CMConfigItem* prototype = makeStoredItem(a, groupRoot, CMObjectType::kResourceGroupModel, "");
    CMConfigItem* group = makeStoredItem(a, nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;NORTH;>");
    CMConfigItem* system = makeStoredItem(a, group, CMObjectType::kManagedSystem, "<8;0;1;ALPHA;>");
    CMConfigItem* other = makeStoredItem(a, group, CMObjectType::kManagedSystem, "<8;0;1;BETA;>");
    CMConfigItem* web = makeStoredItem(a, system, CMObjectType::kResourceGroup, "", prototype);
    ASSERT_TRUE(prototype && group && system && other && web);
    refer(a, *system, *other);
    refer(a, *other, *prototype);
    CMSymParmSet site;
    site.insert(new CMSymParm("SITE", "north", CMSymParm::kUserParm, 0, nullptr));
    a.getGlobalVariables().mergeNewSymParms(site);

    CMSymParmSet globals;
    a.applications().getSymParms(globals, nullptr);
    CMFileExport file(a.store().getDataBase(), globals, "whole");
    ASSERT_EQ(file.exportFromConfiguration(), 0u);
    before = walkOf(a);
    // New prototypes and resource groups take the names the framework gives them.
    for (const char* line : {"2:ALPHA in 1:NORTH from - refers to 2:BETA",
                             "2:BETA in 1:NORTH from - refers to 11:NEW_RESOURCE_GROUP_PROTOTYPE",
                             "3:NEW_RESOURCE_GROUP in 2:ALPHA from 11:NEW_RESOURCE_GROUP_PROTOTYPE",
                             "11:NEW_RESOURCE_GROUP_PROTOTYPE in 27:Resource Group Prototypes from -"}) {
      EXPECT_EQ(std::count(before.lines.begin(), before.lines.end(), line), 1) << line;
    }
    exported = std::filesystem::path(zebtest::makeScratchDir("exported")) / "whole.cdi";
    std::filesystem::copy_file(CMFileExport::directory() / "whole", exported);
  }

  RealConfiguration target;
  CMConfiguration& b = target.start(siteItems());
  ASSERT_EQ(b.isConfigOK(), 1);
  // Counters moved on, so a handle kept from the file would show.
  for (int type : {CMObjectType::kManagedSystemGroup, CMObjectType::kManagedSystem, CMObjectType::kResourceGroup,
                   CMObjectType::kResourceGroupModel}) {
    for (int i = 0; i < 5; ++i) b.directory().assignNewHandleId(CMObjectType(type), 0);
  }
  const Walk start = walkOf(b);
  const std::set<CMConfigHandle> own(start.handles.begin(), start.handles.end());
  std::array<CMConfigHandle, 3> roots;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    roots[i] =
        b.directory().getObject(CMObjectType(CMObjectType::kResourceModelRoot - static_cast<int>(i)), 0)->getHandle();
  }

  std::size_t imported = 0;
  ASSERT_EQ(b.imports().importFile(exported.string(), &imported), 0u);
  // Five items made; the framework application known already takes the file's record.
  EXPECT_EQ(imported, 6u);

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "after the import" : "after a restart");
    CMConfiguration& now = *target;
    const Walk after = walkOf(now);
    EXPECT_EQ(after.lines, before.lines);
    for (const CMConfigHandle& handle : after.handles) {
      if (own.count(handle) != 0) continue;
      EXPECT_EQ(std::count(before.handles.begin(), before.handles.end(), handle), 0)
          << "kept the file's handle " << exportForm(handle);
    }
    for (std::size_t i = 0; i < roots.size(); ++i) {
      const CMObjectType type(CMObjectType::kResourceModelRoot - static_cast<int>(i));
      EXPECT_EQ(now.directory().getObject(type, 0)->getHandle(), roots[i]);
      EXPECT_EQ(now.directory().getObject(type, 1), nullptr);
    }
    std::string value;
    EXPECT_TRUE(now.getGlobalVariables().getGlobalVariable("SITE", value));
    EXPECT_EQ(value, "north");
    for (const char* builtIn : {"CFGSYSNM", "HOSTNAME", "APPLNAME"}) {
      SCOPED_TRACE(builtIn);
      EXPECT_FALSE(now.getGlobalVariables().getGlobalVariable(builtIn, value));
    }
    target.stop();
    target.start(siteItems());
  }
}

// A new one is made and stored: its library is looked for in the plug-in folder, and one
// that is not there registers nothing (message 3) but leaves the item.
TEST_F(ConfigurationImportTest, AKnownInstalledApplicationTakesTheFileAttributesButKeepsItsLibraryANewOneIsMade) {
  RealConfiguration real;
  CMConfiguration& configuration = real.start();
  const std::string dir = zebtest::makeScratchDir("apps") + "/";
  const CMConfigHandle app = CMConfigHandle::createPermanentHandle(CMObjectType(CMObjectType::kInstalledApplication), 7);
  const CMConfigHandle unknown =
      CMConfigHandle::createPermanentHandle(CMObjectType(CMObjectType::kInstalledApplication), 8);
  writeFile(dir + "apps.cdi", "$EXPORT$\n" +
                                  imageLine(app, CMConfigHandle(), CMObjectType::kInstalledApplication,
                                            "<100;0;1;QJ;><102;0;1;ELSEWHERE;><103;0;1;Imported text;>") +
                                  imageLine(unknown, CMConfigHandle(), CMObjectType::kInstalledApplication,
                                            "<100;0;1;ZZ;><102;0;1;ZZLIB;>"));
  std::size_t imported = 0;
  ASSERT_EQ(configuration.imports().importFile(dir + "apps.cdi", &imported), 0u);
  EXPECT_EQ(imported, 2u);

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "after the import" : "after a restart");
    EXPECT_EQ(trace.count("ZEBCM003E Unable to load DLL for ZZLIB"), 1);
    CMConfigItem* framework = real->directory().getObject(CMObjectType(CMObjectType::kInstalledApplication), 0);
    ASSERT_NE(framework, nullptr);
    EXPECT_EQ(nameOf(framework), "36:QJ");
    EXPECT_EQ(framework->getAttributeSet().getAttributeValue(CMAttributeKey(103, 0)), "Imported text");
    EXPECT_EQ(framework->getAttributeSet().getAttributeValue(CMAttributeKey(102, 0)), "");
    CMConfigItem* made = real->directory().getObject(CMObjectType(CMObjectType::kInstalledApplication), 1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(nameOf(made), "36:ZZ");
    EXPECT_NE(made->getHandle(), unknown);
    EXPECT_EQ(made->getAttributeSet().getAttributeValue(CMAttributeKey(102, 0)), "ZZLIB");
    EXPECT_EQ(real->directory().getObject(CMObjectType(CMObjectType::kInstalledApplication), 2), nullptr);
    EXPECT_EQ(real->applications().getApplicationId("ZZ"), 0);
    trace.clear();
    real.stop();
    real.start();
  }
}

// An agent stands for a node: an imported agent of a node the configuration knows is
// that node's agent, whatever application the record names, never a second item of the
// same name (which no scan would ever bring online); an agent of a new node is made.
TEST_F(ConfigurationImportTest, AnImportedAgentOfAKnownNodeIsTheKnownAgentANewNodeGetsOne) {
  RealConfiguration real;
  CMConfiguration& configuration = real.start();
  const CMObjectType agentType(CMObjectType::kConfigAgent);
  CMConfigItem* known = CMConfigAgent::findItem(configuration, agentType, "hosta::RCACFG", 0, 1, 1, 0);
  ASSERT_NE(known, nullptr);
  {
    CMWorkUnitScope work(&configuration);
    ASSERT_EQ(known->updateDataBase(0), 1);
  }
  const CMConfigHandle knownHandle = known->getHandle();
  const std::string dir = zebtest::makeScratchDir("agents") + "/";
  const auto handle = [](unsigned long id) { return CMConfigHandle::createPermanentHandle(CMObjectType(CMObjectType::kConfigAgent), id); };
  writeFile(dir + "agents.cdi",
            "$EXPORT$\n" +
                imageLine(handle(1), CMConfigHandle(), CMObjectType::kConfigAgent, "<20;0;1;hosta::RCACFG;>", 4096) +
                imageLine(handle(2), CMConfigHandle(), CMObjectType::kConfigAgent, "<20;0;1;hostc::RCACFG;>"));
  std::size_t imported = 0;
  ASSERT_EQ(configuration.imports().importFile(dir + "agents.cdi", &imported), 0u);

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "after the import" : "after a restart");
    std::vector<std::string> names;
    for (int i = 0;; ++i) {
      CMConfigItem* agent = real->directory().getObject(agentType, i);
      if (agent == nullptr) break;
      names.push_back(nameOf(agent));
      if (nameOf(agent) == "34:hosta::RCACFG") {
        EXPECT_EQ(agent->getHandle(), knownHandle);
      }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"34:hosta::RCACFG", "34:hostc::RCACFG"}));
    real.stop();
    real.start();
  }
}

// An imported item keeps the name its record gives; only a client names new items.
TEST_F(ConfigurationImportTest, AnImportedPrototypeKeepsTheNameOfItsRecord) {
  RealConfiguration real;
  CMConfiguration& configuration = real.start();
  const std::string dir = zebtest::makeScratchDir("names") + "/";
  const CMConfigHandle root = CMConfigHandle::createPermanentHandle(CMObjectType(CMObjectType::kGroupModelRoot), 1);
  const CMConfigHandle prototype =
      CMConfigHandle::createPermanentHandle(CMObjectType(CMObjectType::kResourceGroupModel), 1);
  writeFile(dir + "named.cdi", "$EXPORT$\n" + imageLine(root, CMConfigHandle(), CMObjectType::kGroupModelRoot, "") +
                                   imageLine(prototype, root, CMObjectType::kResourceGroupModel,
                                             "<4;0;1;QUEUES;><5;0;1;STANDARD.GROUP;>"));
  std::size_t imported = 0;
  ASSERT_EQ(configuration.imports().importFile(dir + "named.cdi", &imported), 0u);
  const std::vector<std::string> lines = walkOf(configuration).lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "11:STANDARD.GROUP in 27:Resource Group Prototypes from -"), 1)
      << ::testing::PrintToString(lines);
}

// A scheduled update runs with its scheduler's rights: one imported with its status, as
// another system stored it, is the importing client's (none for background work), not
// the writing system's user's. Its other values, the status among them, come with it.
TEST_F(ConfigurationImportTest, AnImportedScheduledUpdateIsTheImportingClientsNotItsWriters) {
  RealConfiguration real;
  CMConfiguration& configuration = real.start();
  const std::string dir = zebtest::makeScratchDir("scheduler") + "/";
  CMConfigHandle annHandle;
  ASSERT_EQ(configuration.sessions().manager().defineNewSession("ann", annHandle, nullptr, 0), 0u);
  CMUserSession* ann = configuration.sessions().manager().findSession(annHandle);
  ASSERT_NE(ann, nullptr);
  struct Unbind {
    CMConfiguration& configuration;
    ~Unbind() { configuration.sessions().setActiveSession(static_cast<CMSessionItem*>(nullptr)); }
  } unbind{configuration};
  struct Case {
    const char* name;
    CMUserSession* session;
    const char* scheduler;
  } cases[] = {
      {"BY.ANN", ann, "ann"},
      {"BY.NOBODY", nullptr, ""},
  };
  unsigned long id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CMConfigHandle handle =
        CMConfigHandle::createPermanentHandle(CMObjectType(CMObjectType::kScheduledUpdate), id++);
    const std::string file = dir + c.name + ".cdi";
    writeFile(file, "$EXPORT$\n" + imageLine(handle, CMConfigHandle(), CMObjectType::kScheduledUpdate,
                                             std::string("<45;0;1;") + c.name + ";><47;0;1;writer;><59;0;1;1;>"));
    configuration.sessions().setActiveSession(c.session);
    std::size_t imported = 0;
    ASSERT_EQ(configuration.imports().importFile(file, &imported), 0u);
    configuration.sessions().setActiveSession(static_cast<CMSessionItem*>(nullptr));
    CMConfigItem* update = nullptr;
    const CMObjectType type(CMObjectType::kScheduledUpdate);
    for (int i = 0; CMConfigItem* item = configuration.directory().getObject(type, i); ++i) {
      if (item->getNameText(100) == c.name) update = item;
    }
    ASSERT_NE(update, nullptr);
    const CMConfigItemAttributeSet& attributes = update->getAttributeSet();
    EXPECT_EQ(attributes.getAttributeValue(CMAttributeKey(47, 0)), c.scheduler);
    EXPECT_EQ(attributes.getAttributeValue(CMAttributeKey(59, 0)), "1");
  }
}

TEST_F(ConfigurationImportTest, AFileThatIsNoExportIsRefusedWholeAndLeavesNothing) {
  RealConfiguration real;
  CMConfiguration& configuration = real.start(siteItems());
  const std::string dir = zebtest::makeScratchDir("bad") + "/";
  std::string binary = "$EXPORT$\n";
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131 + 7) % 256));
  const std::string good = groupsFile("G", 3);
  struct Case {
    const char* name;
    std::string text;
    unsigned code;
  };
  const std::vector<Case> cases{
      {"binary bytes from the start", std::string("\x7f\x45\x4c\x46\x02\x01\x01\x00", 8) + binary, k6053},
      {"binary bytes after the header", good + binary.substr(9), k6053},
      {"a huge line", good + " " + std::string(1 << 20, 'A') + "\n", k6053},
      {"a record cut off", good + imageLine(CMConfigHandle::createPermanentHandle(CMObjectType(1), 99),
                                            CMConfigHandle(), 1, "<8;0;1;CUT")
                                      .substr(0, 60) + "\n", k6053},
      {"a cut-off record after 100,000 images", groupsFile("H", 100000) + " <1;2;3\n", k6053},
      {"no header", good.substr(9), k6053},
      {"an empty file", "", k6053},
  };
  const Walk before = walkOf(configuration);
  const auto counters = configuration.getNextHandleTable().getPermanentCounters();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir + "bad.cdi", c.text);
    std::size_t imported = 99;
    EXPECT_EQ(configuration.imports().importFile(dir + "bad.cdi", &imported), c.code);
    EXPECT_EQ(imported, 0u);
    EXPECT_EQ(walkOf(configuration).lines, before.lines);
    EXPECT_EQ(configuration.getNextHandleTable().getPermanentCounters(), counters);
  }
  EXPECT_EQ(configuration.imports().importFile(dir + "missing", nullptr), k6037);
  EXPECT_TRUE(trace.contains("ZEBCM044E Unable to open import file"));
  real.stop();
  EXPECT_EQ(walkOf(real.start(siteItems())).lines, before.lines);
}

// A name longer than items take refuses the file with the stores' code for a name too
// long, wherever in the file the item stands, naming the record; nothing of the file
// stays.
TEST_F(ConfigurationImportTest, AnItemNameLongerThanTheLimitRefusesTheWholeFile) {
  RealConfiguration real;
  real.start(siteItems());
  const std::string dir = zebtest::makeScratchDir("longname") + "/";
  constexpr unsigned kNameTooLong = 0x421A55;  // 6741
  const CMConfigHandle group = CMConfigHandle::createPermanentHandle(CMObjectType(1), 700);
  struct Case {
    std::size_t length;
    unsigned code;
    std::size_t imported;
  };
  const Walk before = walkOf(*real);
  for (const Case& c : {Case{300, kNameTooLong, 0}, Case{49, kNameTooLong, 0}, Case{48, 0, 2}}) {
    SCOPED_TRACE("a name of " + std::to_string(c.length) + " characters");
    const std::string name(c.length, 'N');
    writeFile(dir + "long.cdi", "$EXPORT$\n" + imageLine(CMConfigHandle(), CMConfigHandle(), 0, "<1;0;1;LONG=yes;>") +
                                    imageLine(group, CMConfigHandle(), 1, "<8;0;1;FIRST;>") +
                                    imageLine(CMConfigHandle::createPermanentHandle(CMObjectType(2), 701), group, 2,
                                              "<8;0;1;" + name + ";>"));
    std::size_t imported = 99;
    EXPECT_EQ(real->imports().importFile(dir + "long.cdi", &imported), c.code);
    EXPECT_EQ(imported, c.imported);
    // The refusal names the record and why, in the words the import command prints.
    EXPECT_EQ(real->imports().refusal(),
              c.code == 0 ? std::string()
                          : "record 3 of the file (object type 2) names an item \"" + std::string(48, 'N') +
                                "...\", longer than the 48 characters a name may have");
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "after the import" : "after a restart");
      std::string value;
      const bool variable = real->getGlobalVariables().getGlobalVariable("LONG", value) != 0;
      if (c.code != 0) {
        EXPECT_EQ(walkOf(*real).lines, before.lines);
        EXPECT_FALSE(variable);
      } else {
        const std::vector<std::string> lines = walkOf(*real).lines;
        EXPECT_NE(std::find(lines.begin(), lines.end(), "2:" + name + " in 1:FIRST from -"), lines.end());
        EXPECT_TRUE(variable);
      }
      real.stop();
      real.start(siteItems());
    }
  }
}

// A file of global variables alone is a unit of its own: stored, and kept over a restart.
TEST_F(ConfigurationImportTest, AFileOfVariablesAloneIsStored) {
  RealConfiguration real;
  CMConfiguration& configuration = real.start(siteItems());
  const std::string dir = zebtest::makeScratchDir("variables") + "/";
  writeFile(dir + "vars.cdi",
            "$EXPORT$\n" + imageLine(CMConfigHandle(), CMConfigHandle(), 0, "<1;0;1;SITE=north,ZONE=blue;>"));
  std::size_t imported = 99;
  ASSERT_EQ(configuration.imports().importFile(dir + "vars.cdi", &imported), 0u);
  EXPECT_EQ(imported, 0u);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "after the import" : "after a restart");
    std::string site;
    std::string zone;
    EXPECT_TRUE(real->getGlobalVariables().getGlobalVariable("SITE", site));
    EXPECT_TRUE(real->getGlobalVariables().getGlobalVariable("ZONE", zone));
    EXPECT_EQ(site + "," + zone, "north,blue");
    real.stop();
    real.start(siteItems());
  }
}

// A record whose item has no place refuses the whole file, in words naming the record,
// its type and why: an item whose parent is in neither the file nor the configuration,
// one that names no parent while its type lives under one (an application's managed
// cluster among them) or one based on a prototype that is nowhere. Made at the top, an
// orphan would stand outside every tree, never walked, exported or freed; left out, the
// import would say it took a file it did not. A deletion mark is due no item and
// refuses nothing.
TEST_F(ConfigurationImportTest, ARecordWhoseItemHasNoPlaceRefusesTheWholeFile) {
  RealConfiguration real;
  real.start(siteItems());
  const std::string dir = zebtest::makeScratchDir("orphan") + "/";
  const auto handle = [](int type, unsigned long id) {
    return CMConfigHandle::createPermanentHandle(CMObjectType(type), id);
  };
  const CMConfigHandle group = handle(1, 700);
  const CMConfigHandle elsewhere = handle(1, 701);
  const CMConfigHandle top;
  constexpr unsigned kNotAtTop = 0x421A4B;    // 6731
  constexpr unsigned kNotCreated = 0x421A78;  // 6776
  constexpr int kManagedCluster = 4113;
  const std::string atTop = " has no parent, and an item of its type cannot stand at the top of the configuration";
  std::string deletionMark = imageLine(handle(2, 708), group, 2, "<8;0;1;GONE;>");
  deletionMark.replace(deletionMark.find("?0?<"), 4, "?1?<");
  struct Case {
    const char* name;
    std::string image;
    unsigned code;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"a parent nowhere", imageLine(handle(2, 702), elsewhere, 2, "<8;0;1;LOST;>"), kNotCreated,
       "(object type 2, resource type 0) names a parent " + exportForm(elsewhere) +
           " that neither the file before it nor the configuration holds"},
      {"a managed system without a parent", imageLine(handle(2, 704), top, 2, "<8;0;1;TOPLESS;>"), kNotAtTop,
       "(object type 2, resource type 0)" + atTop},
      {"a resource without a parent", imageLine(handle(3, 705), top, 3, "<8;0;1;ROOTLESS;>"), kNotAtTop,
       "(object type 3, resource type 0)" + atTop},
      {"a managed cluster without a parent",
       imageLine(handle(CMObjectType::kVirtualObject, 706), top, CMObjectType::kVirtualObject, "<8;0;1;CLUSTER;>",
                 kManagedCluster),
       kNotAtTop, "(object type 7, resource type 4113)" + atTop},
      {"a prototype nowhere", imageLine(handle(2, 709), group, 2, "<8;0;1;COPY;>", 0, handle(2, 710)), kNotCreated,
       "(object type 2, resource type 0) is based on a prototype " + exportForm(handle(2, 710)) +
           " that neither the file before it nor the configuration holds"},
      // Last: the file is taken, and its items stay.
      {"a deletion mark", deletionMark, 0, ""},
  };
  const Walk before = walkOf(*real);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir + "orphan.cdi", "$EXPORT$\n" + imageLine(group, top, 1, "<8;0;1;KEPT;>") +
                                      imageLine(handle(2, 703), group, 2, "<8;0;1;HOME;>") + c.image);
    std::size_t imported = 99;
    EXPECT_EQ(real->imports().importFile(dir + "orphan.cdi", &imported), c.code);
    EXPECT_EQ(imported, c.code == 0 ? 2u : 0u);
    EXPECT_EQ(real->imports().refusal(), c.code == 0 ? std::string() : "record 3 of the file " + c.refusal);
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "after the import" : "after a restart");
      const std::vector<std::string> lines = walkOf(*real).lines;
      if (c.code != 0) {
        EXPECT_EQ(lines, before.lines);
      } else {
        std::vector<std::string> systems;
        for (const std::string& line : lines) {
          if (line.rfind("2:", 0) == 0) systems.push_back(line);
        }
        EXPECT_EQ(systems, std::vector<std::string>{"2:HOME in 1:KEPT from -"});
      }
      real.stop();
      real.start(siteItems());
    }
  }
}

// ---- a file whose unit backs out ----

// The site's items, with a group named BOOM that cannot be made while `failing` is set:
// its class throws, as a plug-in's constructor may.
CMConfiguration::Options sitesFailingAt(const bool* failing) {
  CMConfiguration::Options options = siteItems();
  options.itemMaker = [failing, make = options.itemMaker](const CMConfiguration::ItemSpec& spec) -> CMConfigItem* {
    if (*failing && spec.attributeText != nullptr && std::string(spec.attributeText).find(";BOOM;") != std::string::npos) {
      throw CMException(CMReturnCode::kProgramException, 1);
    }
    return make(spec);
  };
  return options;
}

// A file with a global variable, three new groups with a system each, a system under
// the configuration's own group HOME, and the group BOOM in the middle of it all.
std::string failingFile(const CMConfigHandle& home) {
  auto handle = [](int type, unsigned long id) { return CMConfigHandle::createPermanentHandle(CMObjectType(type), id); };
  std::string text = "$EXPORT$\n" + imageLine(CMConfigHandle(), CMConfigHandle(), 0, "<1;0;1;SITE=north;>");
  for (unsigned long i = 0; i < 3; ++i) {
    text += imageLine(handle(1, 800 + i), CMConfigHandle(), 1, "<8;0;1;F" + std::to_string(i) + ";>");
    text += imageLine(handle(2, 900 + i), handle(1, 800 + i), 2, "<8;0;1;S" + std::to_string(i) + ";>");
    if (i == 1) {
      text += imageLine(handle(2, 950), home, 2, "<8;0;1;VISITOR;>");
      text += imageLine(handle(1, 850), CMConfigHandle(), 1, "<8;0;1;BOOM;>");
    }
  }
  return text;
}

class BackedOutImportTest : public ConfigurationImportTest {
 protected:
  CMConfiguration& start() { return real_.start(sitesFailingAt(&failing_)); }
  // What of the file is in memory: groups and systems in the root set and the child
  // lists (HOME's too), the file's variable, and, while the configuration runs (a
  // stopping one finds nothing by name), the groups registered by name.
  std::vector<std::string> fileInMemory() {
    std::vector<std::string> found;
    if (real_->isQuiescing() == 0) {
      for (const char* name : {"F0", "F1", "F2", "BOOM"}) {
        if (real_->directory().find(name, CMObjectType(CMObjectType::kManagedSystemGroup), CMResourceType(0)) !=
            nullptr) {
          found.push_back(name);
        }
      }
    }
    for (const std::string& line : walkOf(*real_).lines) {
      if (line.rfind("1:F", 0) == 0 || line.rfind("1:BOOM", 0) == 0 || line.rfind("2:S", 0) == 0 ||
          line.rfind("2:VISITOR", 0) == 0) {
        found.push_back(line);
      }
    }
    std::string value;
    if (real_->getGlobalVariables().getGlobalVariable("SITE", value)) found.push_back("SITE=" + value);
    return found;
  }
  // The file's groups the name service answers for, once it has taken up every name the
  // import queued while it held the service.
  std::vector<std::string> groupsNamed() {
    std::vector<std::string> named;
    CMNameService* names = real_->getNameServiceObject();
    EXPECT_EQ(names->waitForUpdates(), 0u);
    for (const char* name : {"F0", "F1", "F2", "BOOM"}) {
      std::vector<CMConfigItemSignature> found;
      EXPECT_EQ(names->findSignatures(found, name, "", CMObjectType(CMObjectType::kManagedSystemGroup), nullptr, 0),
                0u);
      if (!found.empty()) named.push_back(name);
    }
    return named;
  }
  void placeFile() {
    CMConfigItem* home = makeStoredItem(*real_, nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;HOME;>");
    ASSERT_NE(home, nullptr);
    writeFile(dir_ + "site.cdi", failingFile(home->getPermanentHandle(1)));
  }
  // The file goes in whole once nothing fails; also after a restart.
  void expectRetrySucceeds() {
    failing_ = false;
    std::size_t imported = 0;
    ASSERT_EQ(real_->imports().importFile(dir_ + "site.cdi", &imported), 0u);
    EXPECT_EQ(imported, 8u);
    EXPECT_EQ(groupsNamed(), (std::vector<std::string>{"F0", "F1", "F2", "BOOM"}));
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "after the retry" : "after a restart");
      const std::vector<std::string> found = fileInMemory();
      EXPECT_EQ(fileInMemory(),
                (std::vector<std::string>{"F0", "F1", "F2", "BOOM", "1:BOOM in - from -", "1:F0 in - from -",
                                          "1:F1 in - from -", "1:F2 in - from -", "2:S0 in 1:F0 from -",
                                          "2:S1 in 1:F1 from -", "2:S2 in 1:F2 from -",
                                          "2:VISITOR in 1:HOME from -", "SITE=north"}));
      real_.stop();
      start();
    }
  }

  bool failing_ = false;
  RealConfiguration real_;
  std::string dir_ = zebtest::makeScratchDir("backout") + "/";
};

TEST_F(BackedOutImportTest, AnExceptionInTheMiddleLeavesNothingOfTheFileAndARetrySucceeds) {
  CMConfiguration& configuration = start();
  placeFile();
  const Walk before = walkOf(configuration);
  failing_ = true;
  std::size_t imported = 99;
  EXPECT_EQ(configuration.imports().importFile(dir_ + "site.cdi", &imported), CMReturnCode(CMReturnCode::kProgramException).code());
  EXPECT_EQ(imported, 0u);
  EXPECT_EQ(fileInMemory(), std::vector<std::string>{});
  // The names the file's groups registered are taken back with them.
  EXPECT_EQ(groupsNamed(), std::vector<std::string>{});
  EXPECT_EQ(walkOf(configuration).lines, before.lines);
  EXPECT_EQ(configuration.isConfigOK(), 1);
  real_.stop();
  start();
  EXPECT_EQ(fileInMemory(), std::vector<std::string>{});
  expectRetrySucceeds();
}

TEST_F(BackedOutImportTest, ACommitTheDatabaseRefusesLeavesNothingOfTheFileAndARetrySucceeds) {
  CMConfiguration& configuration = start();
  placeFile();
  const Walk before = walkOf(configuration);
  // The database log cannot take the unit's records: the commit fails and the
  // configuration stops for the database error.
  zebhost::SequentialFile::failNextWrites(1000, ENOSPC);
  std::size_t imported = 99;
  const unsigned rc = configuration.imports().importFile(dir_ + "site.cdi", &imported);
  zebhost::SequentialFile::failNextWrites(0, 0);
  EXPECT_EQ(rc, CMReturnCode(CMReturnCode::kNotStored).code());
  EXPECT_EQ(imported, 0u);
  EXPECT_EQ(fileInMemory(), std::vector<std::string>{});
  EXPECT_EQ(walkOf(configuration).lines, before.lines);
  real_.stop();
  start();
  EXPECT_EQ(fileInMemory(), std::vector<std::string>{});
  expectRetrySucceeds();
}

// ---- the automatic import ----

class AutoImportOnConfigurationTest : public ConfigurationImportTest {
 protected:
  void SetUp() override { folder_ = zebtest::makeScratchDir("autoimport") + "/"; }
  void place(const std::string& name, const std::string& text) { writeFile(folder_ + name, text); }
  CMConfiguration& restart() {
    real_.stop();
    return real_.start(siteItems());
  }
  std::vector<std::string> recordNames() {
    std::vector<std::string> names;
    for (int i = 0; CMConfigItem* item = real_->directory().getObject(CMObjectType(CMObjectType::kAutoImportedData), i);
         ++i) {
      names.push_back(nameOf(item).substr(3));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The import runs as the background loop runs it, on a thread of its own (working for
  // `session` when one is given): it marks its thread as background for good, which must
  // not be the test's thread.
  static int autoImport(CMConfiguration& configuration, CMUserSession* session = nullptr) {
    int rc = -1;
    std::thread([&] {
      if (session != nullptr) configuration.sessions().setActiveSession(session);
      rc = configuration.imports().autoImport();
      if (session != nullptr) configuration.sessions().setActiveSession(nullptr);
    }).join();
    return rc;
  }
  std::size_t groups() {
    std::size_t count = 0;
    for (const std::string& line : walkOf(*real_).lines) count += line.rfind("1:", 0) == 0 ? 1 : 0;
    return count;
  }

  std::string folder_;
  RealConfiguration real_;
  zebtest::ScopedSetting importDir_{"ZEB_IMPORT_DIR", ""};
};

TEST_F(AutoImportOnConfigurationTest, EachFileOnceAcrossRestartsWhateverTheCaseOfItsRecord) {
  zebtest::ScopedSetting folder("ZEB_IMPORT_DIR", folder_);
  place("abcQJb.cdi", groupsFile("B", 2));
  place("ABCqja.CDI", groupsFile("A", 1));
  place("ABCXXc.cdi", groupsFile("X", 1));
  CMConfiguration& configuration = real_.start(siteItems());
  EXPECT_EQ(autoImport(configuration), 0);
  EXPECT_EQ(recordNames(), (std::vector<std::string>{"ABCQJA", "ABCQJB"}));
  EXPECT_EQ(groups(), 3u);
  EXPECT_TRUE(trace.contains("ZEBCM042I Auto Import successful for file ABCqja"));
  const std::vector<std::string> lines = trace.texts();
  auto at = [&lines](const std::string& text) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_LT(at("successful for file ABCqja"), at("successful for file abcQJb"));

  // The next start finds both recorded, also a file renamed to another case.
  std::filesystem::rename(folder_ + "abcQJb.cdi", folder_ + "ABCQJB.cdi");
  EXPECT_EQ(autoImport(restart()), 0);
  EXPECT_EQ(groups(), 3u);
  EXPECT_EQ(recordNames(), (std::vector<std::string>{"ABCQJA", "ABCQJB"}));

  // Deleting a record imports its file again.
  CMConfigItem* record =
      real_->directory().find("ABCQJA", CMObjectType(CMObjectType::kAutoImportedData), CMResourceType(0));
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->deleteFromConfig(0, nullptr, 0, nullptr), 0u);
  CMConfiguration& again = restart();
  EXPECT_EQ(recordNames(), (std::vector<std::string>{"ABCQJB"}));
  EXPECT_EQ(autoImport(again), 0);
  EXPECT_EQ(recordNames(), (std::vector<std::string>{"ABCQJA", "ABCQJB"}));
  EXPECT_EQ(groups(), 4u);
}

TEST_F(AutoImportOnConfigurationTest, AFailingFileIsNotRecordedAndIsTriedAgainAtTheNextStart) {
  zebtest::ScopedSetting folder("ZEB_IMPORT_DIR", folder_);
  place("ABCQJbad.cdi", groupsFile("P", 2) + " <1;2;3\n");
  place("ABCQJok.cdi", groupsFile("K", 1));
  CMConfiguration& configuration = real_.start(siteItems());
  // The loop's thread works for the background session, which is told of failures.
  CMUserSession background(CMConfigHandle(), "$Background", CMAffinity(), 0, 1);
  EXPECT_EQ(autoImport(configuration, &background), 0);
  EXPECT_EQ(recordNames(), (std::vector<std::string>{"ABCQJOK"}));
  EXPECT_EQ(groups(), 1u);
  EXPECT_FALSE(trace.contains("successful for file ABCQJbad"));
  auto error = configuration.backgroundErrors().getNextBackgroundError(0, nullptr, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->getReturnCode().code(), k6053);
  EXPECT_EQ(error->getOperation(), CMBackgroundError::kAutoImport);

  // Mended, the file goes in at the next start.
  place("ABCQJbad.cdi", groupsFile("P", 2));
  EXPECT_EQ(autoImport(restart()), 0);
  EXPECT_EQ(recordNames(), (std::vector<std::string>{"ABCQJBAD", "ABCQJOK"}));
  EXPECT_EQ(groups(), 3u);
}

// A file with a record whose item has no place (a managed cluster at the top) is refused
// whole, and the console says which record and why.
TEST_F(AutoImportOnConfigurationTest, AFileWithARecordWhoseItemHasNoPlaceIsRefusedInWords) {
  zebtest::ScopedSetting folder("ZEB_IMPORT_DIR", folder_);
  place("ABCQJtop.cdi", groupsFile("T", 2) +
                            imageLine(CMConfigHandle::createPermanentHandle(CMObjectType(7), 990), CMConfigHandle(),
                                      CMObjectType::kVirtualObject, "<8;0;1;CLUSTER;>", 4113));
  CMConfiguration& configuration = real_.start(siteItems());
  CMUserSession background(CMConfigHandle(), "$Background", CMAffinity(), 0, 1);
  EXPECT_EQ(autoImport(configuration, &background), 0);
  EXPECT_TRUE(recordNames().empty());
  EXPECT_EQ(groups(), 0u);
  EXPECT_TRUE(trace.contains("ZEBCM102E Auto Import of file ABCQJtop refused - RC = 421A4B (record 3 of the file "
                             "(object type 7, resource type 4113) has no parent, and an item of its type cannot "
                             "stand at the top of the configuration); it is tried again"));
  auto error = configuration.backgroundErrors().getNextBackgroundError(0, nullptr, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->getReturnCode().code(), 0x421A4Bu);
}

// The file's record is part of the unit: a commit the database refuses leaves neither
// the items nor the record in memory, and the next start imports the file.
TEST_F(AutoImportOnConfigurationTest, ARefusedCommitLeavesNeitherItemsNorRecordInMemory) {
  zebtest::ScopedSetting folder("ZEB_IMPORT_DIR", folder_);
  place("ABCQJcommit.cdi", "$EXPORT$\n" + imageLine(CMConfigHandle(), CMConfigHandle(), 0, "<1;0;1;SITE=north;>") +
                               groupsFile("C", 2).substr(9));
  CMConfiguration& configuration = real_.start(siteItems());
  zebhost::SequentialFile::failNextWrites(1000, ENOSPC);
  EXPECT_EQ(autoImport(configuration), 0);
  zebhost::SequentialFile::failNextWrites(0, 0);
  EXPECT_TRUE(recordNames().empty());
  // The stopping configuration names no record by type: the trees must not hold it.
  for (const std::string& line : walkOf(configuration).lines) EXPECT_EQ(line.find("ABCQJCOMMIT"), std::string::npos) << line;
  EXPECT_EQ(groups(), 0u);
  std::string value;
  EXPECT_FALSE(configuration.getGlobalVariables().getGlobalVariable("SITE", value));
  EXPECT_FALSE(trace.contains("successful for file ABCQJcommit"));

  EXPECT_EQ(autoImport(restart()), 0);
  EXPECT_EQ(recordNames(), (std::vector<std::string>{"ABCQJCOMMIT"}));
  EXPECT_EQ(groups(), 2u);
  EXPECT_TRUE(real_->getGlobalVariables().getGlobalVariable("SITE", value));
  restart();
  EXPECT_EQ(recordNames(), (std::vector<std::string>{"ABCQJCOMMIT"}));
  EXPECT_EQ(groups(), 2u);
  EXPECT_TRUE(real_->getGlobalVariables().getGlobalVariable("SITE", value));
}

// A plug-in's own import file installs it: the installed application the file holds is
// made by the import and registers its application on the running configuration, and the
// next start loads it from its record without importing the file again.
TEST_F(AutoImportOnConfigurationTest, AnImportedInstalledApplicationIsRegistered) {
  zebtest::ScopedSetting folder("ZEB_IMPORT_DIR", folder_);
  zebtest::ScopedSetting plugins("ZEB_PLUGIN_DIR", ZEB_TEST_PLUGIN_DIR);
  const CMConfigHandle app = CMConfigHandle::createPermanentHandle(CMObjectType(CMObjectType::kInstalledApplication), 1);
  place("SAMQJ001.cdi", "$EXPORT$\n" + imageLine(app, CMConfigHandle(), CMObjectType::kInstalledApplication,
                                                 "<100;0;1;SA;><101;0;1;03.10.00;><102;0;1;SAMPLEAPP;>"));
  CMConfiguration& configuration = real_.start(siteItems());
  ASSERT_EQ(configuration.applications().getApplicationId("SA"), 0);
  EXPECT_EQ(autoImport(configuration), 0);
  EXPECT_NE(configuration.applications().getApplicationId("SA"), 0);
  EXPECT_EQ(trace.count("ZEBCM040I Sucessfully loaded application library SAMPLEAPP for SA"), 1);
  EXPECT_TRUE(trace.contains("ZEBCM042I Auto Import successful for file SAMQJ001"));
  EXPECT_EQ(recordNames(), (std::vector<std::string>{"SAMQJ001"}));

  trace.clear();
  CMConfiguration& again = restart();
  EXPECT_NE(again.applications().getApplicationId("SA"), 0);
  EXPECT_EQ(trace.count("ZEBCM040I Sucessfully loaded application library SAMPLEAPP for SA"), 1);
  EXPECT_EQ(autoImport(again), 0);
  EXPECT_FALSE(trace.contains("Auto Import successful"));
  std::vector<std::string> installed;
  for (int i = 0; CMConfigItem* item = again.directory().getObject(CMObjectType(CMObjectType::kInstalledApplication), i);
       ++i) {
    installed.push_back(nameOf(item));
  }
  std::sort(installed.begin(), installed.end());
  EXPECT_EQ(installed, (std::vector<std::string>{"36:QJ", "36:SA"}));
}

// The background loop imports at its start, under its own background session; with no
// application but the framework's it then stops the configuration (message 63).
TEST_F(AutoImportOnConfigurationTest, TheBackgroundLoopImportsAtItsStart) {
  zebtest::ScopedSetting folder("ZEB_IMPORT_DIR", folder_);
  place("ABCQJloop.cdi", groupsFile("L", 2));
  CMConfiguration& configuration = real_.start(siteItems());
  // On a thread of its own, as the host runs it: the loop marks its thread as background.
  std::thread([&] { configuration.runBackground(); }).join();
  EXPECT_TRUE(trace.contains("ZEBCM042I Auto Import successful for file ABCQJloop"));
  EXPECT_TRUE(trace.contains("ZEBCM063E"));
  EXPECT_TRUE(configuration.isQuiesceComplete());
  EXPECT_EQ(CMConfiguration::getTerminationReturnCode().code(), CMReturnCode(6715u).code());
  restart();
  EXPECT_EQ(recordNames(), (std::vector<std::string>{"ABCQJLOOP"}));
  EXPECT_EQ(groups(), 2u);
}

TEST_F(AutoImportOnConfigurationTest, AnEmptyFolderImportsNothing) {
  zebtest::ScopedSetting folder("ZEB_IMPORT_DIR", folder_);
  CMConfiguration& configuration = real_.start(siteItems());
  EXPECT_EQ(autoImport(configuration), static_cast<int>(k6036));
  EXPECT_TRUE(trace.contains("ZEBCM043E Error 2 locating import files"));
  EXPECT_TRUE(recordNames().empty());
}

}  // namespace configuration_import_test
