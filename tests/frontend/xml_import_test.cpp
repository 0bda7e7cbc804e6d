// The XML import through the export and import table, each request a client's statement
// run as the host's own table request, over a real configuration: the import makes its
// items through the configuration's own import, and the round trips compare whole
// exports of it. A document exported, imported line by line into an empty configuration
// and exported again reads the same (hostile values, long values carried over several
// lines, unnamed attributes of an application numbered like the framework's); refused
// documents answer one status row each and leave nothing half made; two imports of one
// session under different start handles go side by side.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agents/managed_system.h"
#include "database/name_service.h"
#include "foundation/return_codes.h"
#include "frontend/exchange_table.h"
#include "frontend/xml_import.h"
#include "host/sequential_file.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/data_base_services.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/anchored_configuration.h"
#include "tests/support/capture_trace.h"
#include "tests/support/client_handles.h"
#include "tests/support/example_items.h"
#include "tests/support/external_security.h"
#include "tests/support/framework_thread.h"
#include "tests/support/host_tables.h"
#include "tests/support/import_items.h"
#include "tests/support/library_configuration.h"
#include "tests/support/real_configuration.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/table_answers.h"
#include "tests/support/table_sql.h"

namespace xml_import_test {

using Row = zebtest::HostTables::Row;

constexpr const char* kTable = "ZEBCVTZL";
constexpr std::uint64_t kConnection = 41;
constexpr const char* kNull = "0000000000000000";
constexpr int kSampleKey = zebtest::kSampleAttributeBase;
std::time_t fixedClock() { return 1797325507; }

using zebtest::makeImportItem;

// A real configuration in the front end's anchor, with the sample application
// registered and the import's items (tests/support/import_items.h).
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zebexim::setClock(&fixedClock);
    zebexim::setImportFactory(&zeb_MakeXmlImport);
    fresh();
  }
  void TearDown() override {
    configuration.reset();
    zebexim::setClock(nullptr);
  }
  // Starts an empty configuration in place of the one there was.
  void fresh() {
    configuration.reset();
    configuration = std::make_unique<zebtest::AnchoredConfiguration>(
        [](const std::string& directory) { ASSERT_TRUE(zebtest::installSampleApplication(directory)); });
    (*configuration)->items().setItemMaker(&makeImportItem);
    session = configuration->logOn("alice", kConnection);
  }
  CMConfiguration& config() { return **configuration; }
  CMConfigItem* item(CMConfigItem* parent, int type, const std::string& attributes) {
    CMConfigItem* made = zebtest::makeStoredItem(config(), parent, type, attributes);
    EXPECT_NE(made, nullptr);
    return made;
  }
  // An import request: `lines` for the import of the session under `start`, the last
  // one when `last` is not 0.
  std::string importQuery(const std::string& start, const std::string& lines, int last) const {
    return zebtest::TableSql(kTable, 2, session)
        .integer("RUN_TYPE", 0)
        .text("START_HNDL", start)
        .integer("LAST_LINE", last)
        .parameter("XML_LINE", lines);
  }
  // The rows of a request of alice's connection, which must end after them.
  std::vector<Row> rows(const std::string& sql) { return requests.rows(sql, {"alice", kConnection}); }
  // The extended export of the item's subtree, the blocks joined.
  std::string exportOf(const CMConfigItem& start) {
    return joined(
        zebtest::TableSql(kTable, 3, session).integer("RUN_TYPE", 3).text("START_HNDL", zebtest::handleText(start)));
  }
  // The full export of the whole configuration, the blocks joined.
  std::string fullExport() { return joined(zebtest::TableSql(kTable, 3, session).integer("RUN_TYPE", 1)); }
  // The blocks of an export's rows, joined; every row answers 0.
  std::string joined(const std::string& exportSql) {
    std::string document;
    for (const Row& row : rows(exportSql)) {
      EXPECT_EQ(row.status(), 0) << row.text("SUBST_TEXT");
      document += row.text("XML_BLOCK");
    }
    return document;
  }
  // Every change stamps its time: one fixed clock, so that two exports compare.
  static CMTime fixedTime() {
    return CMTime(std::chrono::year_month_day(std::chrono::year(2026), std::chrono::June, std::chrono::day(1)), 12, 0,
                  0, CMTime::Zone::kUtc);
  }
  // Sends the document `perRequest` lines a request, the last request marked; the
  // status and inserts of the first request that refuses (0 when none does).
  std::pair<std::int32_t, std::string> import(const std::string& document, const std::string& start = kNull,
                                              std::size_t perRequest = 1) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < document.size();) {
      const std::size_t end = document.find('\n', at);
      lines.push_back(document.substr(at, end - at + 1));
      at = end + 1;
    }
    for (std::size_t i = 0; i < lines.size(); i += perRequest) {
      std::string text;
      for (std::size_t j = i; j < std::min(lines.size(), i + perRequest); ++j) text += lines[j];
      const bool last = i + perRequest >= lines.size();
      const std::vector<Row> all = rows(importQuery(start, text, last ? 1 : 0));
      EXPECT_EQ(all.size(), 1u);
      if (all.empty()) return {-1, ""};
      if (all[0].status() != 0) return {all[0].status(), all[0].text("SUBST_TEXT")};
    }
    return {0, ""};
  }
  // The managed-system groups at the top, by name.
  std::map<std::string, CMConfigItem*> groups() {
    std::map<std::string, CMConfigItem*> found;
    for (int i = 0;; ++i) {
      CMConfigItem* group = config().directory().getObject(CMObjectType(CMObjectType::kManagedSystemGroup), i);
      if (group == nullptr) break;
      found[group->getNameText(49)] = group;
    }
    return found;
  }
  std::size_t itemCount() {
    std::size_t count = 0;
    std::function<void(CMConfigItem&)> walk = [&](CMConfigItem& item) {
      ++count;
      if (item.getNumberChildren() == 0) return;
      item.getChildren(1, nullptr);
      for (CMConfigItem* child : item.childItems()) walk(*child);
    };
    for (const auto& [name, group] : groups()) walk(*group);
    return count;
  }

  zebtest::ScopedTimeZone utc{"UTC"};
  zebtest::ScopedSetting plugins{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()};
  // Every item is a unit of its own: no wait for the disk at each.
  zebtest::ScopedSetting noSync{"ZEB_DB_SYNC", "NO"};
  // The host's table requests, on whatever configuration the anchor holds.
  zebtest::HostTables tables;
  zebtest::TableAnswers requests{tables};
  std::unique_ptr<zebtest::AnchoredConfiguration> configuration;
  std::string session;
};

// Each handle of the document replaced by the order of its first appearance, so that
// two exports of the same tree under different handles read the same.
std::string withoutHandles(const std::string& document) {
  std::map<std::string, int> seen;
  std::string out;
  std::size_t at = 0;
  for (;;) {
    std::size_t next = std::string::npos;
    std::size_t tagLength = 0;
    for (const char* tag : {"<HANDLE>", "<PARENT>"}) {
      const std::size_t found = document.find(tag, at);
      if (found < next) {
        next = found;
        tagLength = std::char_traits<char>::length(tag);
      }
    }
    if (next == std::string::npos) break;
    out += document.substr(at, next + tagLength - at);
    const std::string handle = document.substr(next + tagLength, 16);
    const auto [entry, added] = seen.emplace(handle, static_cast<int>(seen.size()));
    out += handle == kNull ? std::string(kNull) : "#" + std::to_string(entry->second);
    at = next + tagLength + 16;
  }
  return out + document.substr(at);
}

// A value with every character the document escapes, quotes of both kinds, blanks at
// both ends and characters of several bytes.
std::string hostile(int i) {
  const std::string pieces[] = {"a&b", "<tag>", "\"q\"", "'x'", "&amp;", "]]>", " lead", "trail ", "ünï", "&lt;"};
  std::string value;
  for (int k = 0; k < 3; ++k) value += pieces[(i + k) % 10];
  return value + std::to_string(i);
}

// Items of the generated round trip: ZEB_TEST_IMPORT_ITEMS (the release check runs
// 1,000), else a slice that keeps the test quick.
int roundTripItems() {
  const char* set = std::getenv("ZEB_TEST_IMPORT_ITEMS");
  return set != nullptr && std::atoi(set) > 1 ? std::atoi(set) : 200;
}

TEST_F(ImportTest, AnExportImportedIntoAnEmptyConfigurationExportsTheSame) {
  // A group of items: systems, resource groups and resources, hostile values in every
  // attribute, every 50th value 5,000 characters long.
  const int count = roundTripItems();
  CMConfigItem* top = item(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;TOP;>");
  ASSERT_NE(top, nullptr);
  CMConfigItem* system = nullptr;
  CMConfigItem* group = nullptr;
  for (int i = 0; i < count - 1; ++i) {
    const std::string name = "N" + std::to_string(i);
    std::string value = hostile(i);
    if (i % 50 == 7) value = std::string(4990, 'v') + "&<> \"' " + std::to_string(i);
    int type = CMObjectType::kResource;
    CMConfigItem* parent = group != nullptr ? group : system;
    if (i % 100 == 0) {
      type = CMObjectType::kManagedSystem;
      parent = top;
    } else if (i % 10 == 1) {
      type = CMObjectType::kResourceGroup;
      parent = system;
    }
    CMConfigItem* made = item(parent, type, "<8;0;1;" + name + ";>");
    ASSERT_NE(made, nullptr) << i;
    for (const auto& [key, text] : std::vector<std::pair<int, std::string>>{
             {13, value}, {3000, hostile(i + 1)}, {kSampleKey + 8, hostile(i + 2)}, {kSampleKey + 13, value}}) {
      CMAttribute attribute{CMAttributeKey(key)};
      attribute.setValue(std::string_view(text));
      ASSERT_EQ(made->setAttribute(attribute, 1, 0, nullptr), 0u);
    }
    CMWorkUnitScope work(&config());
    ASSERT_EQ(made->updateDataBase(0), 1);
    if (type == CMObjectType::kManagedSystem) {
      system = made;
      group = nullptr;
    } else if (type == CMObjectType::kResourceGroup) {
      group = made;
    }
  }
  const std::string first = exportOf(*top);
  ASSERT_NE(first.find("<ATTR ActEnum=\"" + std::to_string(kSampleKey + 8) + "\" AppEnum=\"8\""),
            std::string::npos);

  // One line a request, as a client sends the document.
  fresh();
  const auto [status, inserts] = import(first);
  ASSERT_EQ(status, 0) << inserts;
  const auto imported = groups();
  ASSERT_EQ(imported.count("TOP"), 1u);
  EXPECT_EQ(itemCount(), static_cast<std::size_t>(count));
  const std::string second = exportOf(*imported.at("TOP"));
  EXPECT_EQ(withoutHandles(second), withoutHandles(first));
}

TEST_F(ImportTest, TheExampleConfigurationExportedAndImportedExportsTheSame) {
  // Every change stamps its time and user: one fixed clock, and the file read in by the
  // same user the document is then imported by.
  const zebtest::ScopedItemClock clock(fixedTime());
  config().items().setItemMaker(&zebtest::makeExampleItem);
  ASSERT_EQ(config().sessions().setActiveSession(zebtest::handleOfText(session)), 1);
  std::size_t imported = 0;
  ASSERT_EQ(config().imports().importFile(std::string(ZEB_SOURCE_DIR) + "/tests/data/CFGQJEXAMPLE.cdi", &imported), 0u);
  config().sessions().setActiveSession(nullptr);
  const std::string first = fullExport();
  ASSERT_NE(first.find("<BASEDON>STANDARD.QUEUE</BASEDON>"), std::string::npos) << first;

  fresh();
  config().items().setItemMaker(&zebtest::makeExampleItem);
  const auto [status, inserts] = import(first);
  ASSERT_EQ(status, 0) << inserts;
  EXPECT_EQ(withoutHandles(fullExport()), withoutHandles(first));
}

// A resource group based on a prototype keeps the children of its own: the import makes
// them before it bases the group on its prototype, at the document's end. A resource group
// the product made keeps the product's mark, though its class does not list the attribute:
// without it the group would count as the user's.
TEST_F(ImportTest, ABasedGroupKeepsItsOwnChildrenAndAProductGroupItsMark) {
  const zebtest::ScopedItemClock clock(fixedTime());
  // Resource groups of the framework's own class, which carries its prototype's name.
  const auto frameworkGroups = [](const CMItemSpec& spec) -> CMConfigItem* {
    return spec.type.getType() == CMObjectType::kResourceGroup ? nullptr : makeImportItem(spec);
  };
  config().items().setItemMaker(frameworkGroups);
  // Made by the user the document is then imported by: each item's last change names it.
  ASSERT_EQ(config().sessions().setActiveSession(zebtest::handleOfText(session)), 1);
  CMConfigItem* root = config().directory().getObject(CMObjectType(CMObjectType::kGroupModelRoot), 0);
  if (root == nullptr) root = item(nullptr, CMObjectType::kGroupModelRoot, "");
  ASSERT_NE(root, nullptr);
  CMConfigItem* prototype = item(root, CMObjectType::kResourceGroupModel, "<5;0;1;GROUP.PROTO;>");
  CMConfigItem* top = item(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;TOP;>");
  ASSERT_NE(prototype, nullptr);
  ASSERT_NE(top, nullptr);
  CMConfigItem* system = item(top, CMObjectType::kManagedSystem, "<8;0;1;SYS;>");
  ASSERT_NE(system, nullptr);
  CMConfigItem* based =
      zebtest::makeStoredItem(config(), system, CMObjectType::kResourceGroup, "<4;0;1;BASED;>", prototype);
  ASSERT_NE(based, nullptr);
  CMConfigItem* made = item(based, CMObjectType::kResourceGroup, "<4;0;1;MADE.BY.PRODUCT;><99;0;1;1;>");
  ASSERT_NE(made, nullptr);
  ASSERT_NE(item(made, CMObjectType::kResource, "<8;0;1;OWN.QUEUE;>"), nullptr);
  ASSERT_EQ(made->isProductDefinedObject(), 1);
  config().sessions().setActiveSession(nullptr);
  const std::string first = fullExport();
  ASSERT_NE(first.find("<BASEDON>GROUP.PROTO</BASEDON>"), std::string::npos) << first;

  fresh();
  config().items().setItemMaker(frameworkGroups);
  // The whole document in one request, as `zebhost import` sends a small one: its items
  // are stored only as the request ends.
  const auto [status, inserts] = import(first, kNull, 1000);
  ASSERT_EQ(status, 0) << inserts;
  // The only child of each item on the way down, or null.
  const auto onlyChild = [](CMConfigItem* parent) -> CMConfigItem* {
    if (parent == nullptr || parent->getChildren(1, nullptr) == nullptr) return nullptr;
    const std::vector<CMConfigItem*> children = parent->childItems();
    return children.size() == 1 ? children.front() : nullptr;
  };
  const auto imported = groups();
  ASSERT_EQ(imported.count("TOP"), 1u);
  CMConfigItem* basedAgain = onlyChild(onlyChild(imported.at("TOP")));
  ASSERT_NE(basedAgain, nullptr);
  EXPECT_NE(basedAgain->getBasedOnPrototype(1), nullptr);
  CMConfigItem* madeAgain = onlyChild(basedAgain);
  ASSERT_NE(madeAgain, nullptr);
  EXPECT_EQ(madeAgain->getNameText(49), "MADE.BY.PRODUCT");
  EXPECT_EQ(madeAgain->isProductDefinedObject(), 1);
  CMConfigItem* queue = onlyChild(madeAgain);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->getNameText(49), "OWN.QUEUE");
  EXPECT_EQ(withoutHandles(fullExport()), withoutHandles(first));
}

// A system of the agent layer is written with the attributes its class may carry, and its
// name is one of them, so the document remakes it under the same name. The host name is
// not among them: the document carries none. The document names no resource type for the
// sample application's systems, so the importing side makes its systems of the framework's
// resource type with the agent layer's class.
TEST_F(ImportTest, AnAgentLayerSystemIsRemadeUnderItsOwnName) {
  CMConfigItem* top = item(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;TOP;>");
  ASSERT_NE(top, nullptr);
  CMConfigItem* system = zebtest::makeStoredItem(config(), top, CMObjectType::kManagedSystem,
                                                 "<3;0;1;QM.ONE;><11;0;1;hosta;>", nullptr, kSampleKey + 2);
  ASSERT_NE(dynamic_cast<CMManagedSystem*>(system), nullptr);
  ASSERT_EQ(system->getResourceNameText(100), "QM.ONE");
  const std::string document = exportOf(*top);
  EXPECT_NE(document.find("<CSNAME>QM.ONE</CSNAME>\n      <HOSTNAME>hosta</HOSTNAME>\n"), std::string::npos)
      << document;

  fresh();
  config().items().setItemMaker([](const CMItemSpec& spec) -> CMConfigItem* {
    if (spec.type.getType() != CMObjectType::kManagedSystem) return makeImportItem(spec);
    return new CMManagedSystem(spec.handle, spec.parent, spec.basedOn, spec.attributeText, spec.type, nullptr,
                               spec.resourceType.getApplId(), spec.modelInherited);
  });
  const auto [status, inserts] = import(document);
  ASSERT_EQ(status, 0) << inserts;
  const auto imported = groups();
  ASSERT_EQ(imported.count("TOP"), 1u);
  CMConfigItem& group = *imported.at("TOP");
  group.getChildren(1, nullptr);
  ASSERT_EQ(group.childItems().size(), 1u);
  CMConfigItem* remade = group.childItems().front();
  ASSERT_NE(dynamic_cast<CMManagedSystem*>(remade), nullptr);
  EXPECT_EQ(remade->getResourceNameText(100), "QM.ONE");
  // With its host name the system is named by its host and its resource name again, and
  // by the resource name alone once system names are unique.
  EXPECT_EQ(remade->getNameText(100), "hosta:QM.ONE");
  ASSERT_EQ(config().getGlobalVariables().updateGlobalVariable("UNIQSYS", "YES", "test"), 0u);
  EXPECT_EQ(remade->getNameText(100), "QM.ONE");
  EXPECT_EQ(config().directory().findManagedSystem("QM.ONE", 0), remade);
}

TEST_F(ImportTest, AValueCarriedOverManyLinesKeepsItsBlanksAtEveryCut) {
  // Escaped, the value is a line of 18,000 characters: the export hands it out in five
  // pieces, each after the indentation; blanks of the value fall on the cuts.
  std::string value;
  while (value.size() < 7990) value += "&  ";
  value += "!";
  CMConfigItem* top = item(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;WIDE;>");
  CMAttribute attribute{CMAttributeKey(13)};
  attribute.setValue(std::string_view(value));
  ASSERT_EQ(top->setAttribute(attribute, 1, 0, nullptr), 0u);
  {
    CMWorkUnitScope work(&config());
    ASSERT_EQ(top->updateDataBase(0), 1);
  }
  const std::string document = exportOf(*top);
  // A piece that starts with a blank of the value, after the indentation.
  ASSERT_NE(document.find("\n     "), std::string::npos);
  fresh();
  ASSERT_EQ(import(document).first, 0);
  const auto imported = groups();
  ASSERT_EQ(imported.count("WIDE"), 1u);
  CMUnresolvedAttribute read{CMAttributeKey(13)};
  ASSERT_NE(imported.at("WIDE")->getUnresolvedAttribute(read, CMAttributeKey(13)), 0);
  std::string text;
  read.getValue(text, 0);
  EXPECT_EQ(text.size(), value.size());
  EXPECT_TRUE(text == value) << "differs from " << std::mismatch(text.begin(), text.end(), value.begin(), value.end()).first - text.begin();
}

TEST_F(ImportTest, RefusedDocumentsAnswerAStatusAndLeaveNothingHalfMade) {
  const std::string head = "<?xml version=\"1.0\" standalone=\"no\" ?>\n<CNFG Ver=\"03.70.01\" Appl=\"VZ\">\n";
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<GVAR>";
  struct Case {
    const char* what;
    std::string body;
    std::int32_t status;
    const char* inserts;  // null: not checked
  };
  const Case cases[] = {
      {"a line of 10 MB", "  <CSGDESC>" + std::string(10 * 1024 * 1024, 'x') + "</CSGDESC>\n",
       zebtest::wideStatus(6777), nullptr},
      {"a NUL by reference", "  <CSGDESC>a&#0;b</CSGDESC>\n", zebtest::wideStatus(6777), nullptr},
      {"a NUL of two bytes", "  <CSGDESC>a\xC0\x80" "b</CSGDESC>\n", zebtest::wideStatus(6777), nullptr},
      {"invalid UTF-8", "  <CSGDESC>a\xFF\xFE</CSGDESC>\n", zebtest::wideStatus(6777), nullptr},
      {"a control character", "  <CSGDESC>a\x01</CSGDESC>\n", zebtest::wideStatus(6777), nullptr},
      {"10,000 nested elements", deep + "\n", zebtest::wideStatus(6777), nullptr},
      {"an entity expansion", "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n"
                              "  <CSGDESC>&b;&b;&b;</CSGDESC>\n",
       zebtest::wideStatus(6777), nullptr},
      {"an external entity", "  <CSGDESC>&ext;</CSGDESC>\n", zebtest::wideStatus(6777), nullptr},
      {"an unknown element", "  <NOSUCHNAME>x</NOSUCHNAME>\n", zebtest::wideStatus(6781), "Start;NOSUCHNAME"},
      {"an unknown end tag", "  </RESNAME>\n", zebtest::wideStatus(6777), nullptr},
      {"attributes on an item element", "  <MGSYS Name=\"x\">\n", zebtest::wideStatus(6778), "Name;x"},
      {"an ATTR attribute it does not know", "  <ATTR ActEnum=\"8\" Colour=\"red\" Value=\"v\"/>\n",
       zebtest::wideStatus(6778), "Colour;red"},
      {"a managed system at the top",
       "  </MGSYSGROUP>\n  <MGSYS>\n    <RESNAME>SYS</RESNAME>\n  </MGSYS>\n  <MGSYSGROUP>\n",
       zebtest::wideStatus(6731), nullptr},
      {"a prototype at the top level of its own", "  </MGSYSGROUP>\n  <MODEL>\n    <RESNAME>M</RESNAME>\n  </MODEL>\n  <MGSYSGROUP>\n",
       zebtest::wideStatus(6779), "8;1"},
      {"a long line never continued", "  <CSGDESC>" + std::string(4000, 'y') + "\n", zebtest::wideStatus(6777),
       nullptr},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::size_t before = itemCount();
    // Each case follows a good group, which is made when the next item element starts
    // or at the last line; nothing of the refused part is made.
    const std::string good = "  <MGSYSGROUP>\n    <RESNAME>GOOD" + std::to_string(i) + "</RESNAME>\n";
    const auto [status, inserts] = import(head + good + c.body + "  </MGSYSGROUP>\n</CNFG>\n", kNull, 100);
    EXPECT_EQ(status, c.status) << inserts;
    if (c.inserts != nullptr) {
      EXPECT_EQ(inserts, c.inserts);
    }
    EXPECT_LE(itemCount(), before + 1) << "something besides the good group was made";
    // The refusal ended the import: the pair starts afresh.
    const std::string again = "AGAIN" + std::to_string(i);
    EXPECT_EQ(import(head + "  <MGSYSGROUP>\n    <RESNAME>" + again + "</RESNAME>\n  </MGSYSGROUP>\n</CNFG>\n").first,
              0);
    EXPECT_EQ(groups().count(again), 1u);
  }
}

// The last line may leave elements open: they end with the text, so the item pending is
// made and a value read up to the end of the text is kept. A tag or a comment cut short
// refuses the document at its last line, and nothing of it is made. Whatever the lines
// per request.
TEST_F(ImportTest, ADocumentEndsWithItsLastLine) {
  const std::string group = "<CNFG Appl=\"VZ\">\n  <MGSYSGROUP>\n    <RESNAME>CUT</RESNAME>\n";
  const std::string closed = group + "  </MGSYSGROUP>\n</CNFG>";
  struct Case {
    const char* what;
    std::string document;
    std::string inserts;      // empty: imported
    std::string description;  // of the group made
  };
  const Case cases[] = {
      {"the end tags missing", group, "", ""},
      {"a value open at the end", group + "    <CSGDESC>read to the end\n", "", "read to the end"},
      {"a value cut in its end tag", group + "    <CSGDESC>desc</CSG\n", "not well-formed (invalid token);4", ""},
      {"a start tag cut after the last element", closed + "\n<MGSYS\n", "not well-formed (invalid token);6", ""},
      {"a comment never closed", closed + "<!-- never closed\n", "unclosed token;5", ""},
  };
  for (const Case& c : cases) {
    for (const std::size_t perRequest : {std::size_t{1}, std::size_t{1000}}) {
      SCOPED_TRACE(std::string(c.what) + ", lines a request: " + std::to_string(perRequest));
      fresh();
      const auto [status, inserts] = import(c.document, kNull, perRequest);
      if (!c.inserts.empty()) {
        EXPECT_EQ(status, zebtest::wideStatus(6777));
        EXPECT_EQ(inserts, c.inserts);
        EXPECT_EQ(groups().count("CUT"), 0u);
        continue;
      }
      ASSERT_EQ(status, 0) << inserts;
      ASSERT_EQ(groups().count("CUT"), 1u);
      CMUnresolvedAttribute description{CMAttributeKey(13)};
      std::string value;
      if (groups().at("CUT")->getUnresolvedAttribute(description, CMAttributeKey(13)) != 0) {
        description.getValue(value, 0);
      }
      EXPECT_EQ(value, c.description);
    }
  }
}

// The reader takes a request's lines together; a refusal still names the line at fault,
// however many lines come before and after it in its request.
TEST_F(ImportTest, ARefusalNamesTheLineAtFaultWhateverTheLinesPerRequest) {
  const std::string head = "<CNFG Appl=\"VZ\">\n  <MGSYSGROUP>\n    <RESNAME>G</RESNAME>\n";
  const std::string tail = "    <CSGDESC>after</CSGDESC>\n  </MGSYSGROUP>\n</CNFG>\n";
  std::string nested;
  for (int i = 0; i < 70; ++i) nested += "  <GVAR>\n";
  struct Case {
    const char* what;
    std::string body;  // follows the head's three lines
    std::string inserts;
  };
  const Case cases[] = {
      {"an end tag of no open element", "    <CSGDESC>x</CSGDESC>\n    </RESNAME>\n", "mismatched tag;5"},
      {"a value past the bound", "    <CSGDESC>ok</CSGDESC>\n    <CSGDESC>" + std::string(8000, 'v') + "</CSGDESC>\n",
       "value longer than 7999 characters;5"},
      {"an ATTR value past the bound",
       "    <CSGDESC>ok</CSGDESC>\n    <ATTR ActEnum=\"13\" AppEnum=\"13\" Value=\"" + std::string(8000, 'v') +
           "\"/>\n",
       "value longer than 7999 characters;5"},
      // CNFG and MGSYSGROUP are open: the 63rd GVAR is the 65th element.
      {"too many nested elements", nested, "more than 64 nested elements;66"},
  };
  for (const Case& c : cases) {
    for (const std::size_t perRequest : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      SCOPED_TRACE(std::string(c.what) + ", lines a request: " + std::to_string(perRequest));
      fresh();
      const auto [status, inserts] = import(head + c.body + tail, kNull, perRequest);
      EXPECT_EQ(status, zebtest::wideStatus(6777));
      EXPECT_EQ(inserts, c.inserts);
    }
  }
}

// Lines that are not read (text without a tag, declarations, comments) leave nothing in
// the values of the lines around them, whether or not they share a request.
TEST_F(ImportTest, LinesPassedOverLeaveNothingInTheValuesAround) {
  const std::string document =
      "<?xml version=\"1.0\" ?>\n<CNFG Appl=\"VZ\">\n  <MGSYSGROUP>\n    <RESNAME>G</RESNAME>\n"
      "    <CSGDESC>first\n    part two\n  <!-- a comment -->\n<?pi x?>\n  \n    </CSGDESC>\n"
      "  </MGSYSGROUP>\n</CNFG>\n";
  for (const std::size_t perRequest : {std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
    SCOPED_TRACE(perRequest);
    fresh();
    const auto [status, inserts] = import(document, kNull, perRequest);
    ASSERT_EQ(status, 0) << inserts;
    ASSERT_EQ(groups().count("G"), 1u);
    CMAttribute description{CMAttributeKey(13)};
    ASSERT_NE(groups().at("G")->getResolvedAttribute(description, CMAttributeKey(13)), 0);
    std::string value;
    description.getValue(value, 0);
    EXPECT_EQ(value, "first");
  }
}

// A system written with none of its application's attributes (a bare queue-manager
// prototype is one) names no resource type: it is made of the document application's
// bare type, a system of that application, as discovery makes one. A document of an
// application that is not installed leaves the framework's type.
TEST_F(ImportTest, ASystemWithoutApplicationAttributesIsTheDocumentApplicationsSystem) {
  struct Case {
    const char* appl;
    const char* nameTag;  // the name attribute the system's class takes
    int resourceType;
  };
  const Case cases[] = {{"SA", "CSNAME", zebtest::kSampleApplication * 4096}, {"NOSUCH", "RESNAME", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appl);
    fresh();
    // Only sessions with the sample application's affinity may make its items.
    config().sessions().manager().findSession(zebtest::handleOfText(session))->setAffinity(CMAffinity("80"));
    const std::string name = std::string("<") + c.nameTag + ">S</" + c.nameTag + ">";
    const std::string document = std::string("<CNFG Appl=\"") + c.appl +
                                 "\">\n  <MGSYSGROUP>\n    <RESNAME>G</RESNAME>\n    <MGSYS>\n      " + name +
                                 "\n    </MGSYS>\n  </MGSYSGROUP>\n</CNFG>\n";
    const auto [status, inserts] = import(document);
    ASSERT_EQ(status, 0) << inserts;
    ASSERT_EQ(groups().count("G"), 1u);
    CMConfigItem* group = groups().at("G");
    group->getChildren(1, nullptr);
    ASSERT_EQ(group->childItems().size(), 1u);
    EXPECT_EQ(group->childItems().front()->getResourceType().getType(), c.resourceType);
  }
}

TEST_F(ImportTest, ItemsAreMadeAtTheirDepthAndNeverUnderAStaleParent) {
  // The description's quotes are doubled in the client's statement and read as written.
  const std::string document =
      "<CNFG Appl=\"VZ\">\n"
      "  <GLOBALVARS>\n  <GVAR>\n  <GVNAME>SITE</GVNAME>\n  <GVVALUE>a&lt;b</GVVALUE>\n"
      "  <GVTYPE>User</GVTYPE>\n  <GVDESC>Lab &amp; \"north\" 'n'</GVDESC>\n  </GVAR>\n"
      "  <GVAR>\n  <GVNAME>CFGSYSNM</GVNAME>\n  <GVVALUE></GVVALUE>\n  <GVTYPE>Context</GVTYPE>\n"
      "  <GVDESC>1</GVDESC>\n  </GVAR>\n  </GLOBALVARS>\n"
      "  <MGSYSGROUP>\n    <HANDLE>0300000000000101</HANDLE>\n    <RESNAME>G</RESNAME>\n"
      "    <MGSYS>\n      <RESNAME>S</RESNAME>\n"
      "      <RESOURCE>\n        <RESNAME>R1</RESNAME>\n      </RESOURCE>\n"
      "    </MGSYS>\n"
      // A system without attributes makes nothing; its resource has no parent.
      "    <MGSYS>\n"
      "      <RESOURCE>\n        <RESNAME>R2</RESNAME>\n      </RESOURCE>\n"
      "    </MGSYS>\n  </MGSYSGROUP>\n</CNFG>\n";
  const auto [status, inserts] = import(document);
  EXPECT_EQ(status, zebtest::wideStatus(6048)) << inserts;
  ASSERT_EQ(groups().count("G"), 1u);
  CMConfigItem* group = groups().at("G");
  ASSERT_EQ(group->getNumberChildren(), 1);
  group->getChildren(1, nullptr);
  CMConfigItem* system = group->childItems().front();
  EXPECT_EQ(system->getNameText(49), "S");
  ASSERT_EQ(system->getNumberChildren(), 1);
  system->getChildren(1, nullptr);
  EXPECT_EQ(system->childItems().front()->getNameText(49), "R1");
  EXPECT_EQ(itemCount(), 3u);
  // The user variable is defined, the built-in context one is left as it is.
  CMSymParmSet parms;
  config().applications().getSymParms(parms, nullptr);
  int site = 0;
  for (const CMSymParm* parm : parms) {
    if (std::string(parm->getName()) == "SITE") {
      ++site;
      EXPECT_STREQ(parm->getValue(), "a<b");
      EXPECT_STREQ(parm->getUserParmDescription(), "Lab & \"north\" 'n'");
      EXPECT_EQ(parm->getType(), CMSymParm::kUserParm);
    }
    if (std::string(parm->getName()) == "CFGSYSNM") {
      EXPECT_EQ(parm->getType(), CMSymParm::kSystemParm);
    }
  }
  EXPECT_EQ(site, 1);
}

// A variable whose text the stored form could not carry back is refused by the import as
// by the table: it would come back from the store as other variables. Nothing of it is
// defined, and what the store holds reads back as it was.
TEST_F(ImportTest, VariablesTheStoredFormCannotCarryBackAreRefused) {
  struct Case {
    const char* name;
    const char* value;
    const char* description;
  };
  const Case cases[] = {{"SITE", "x,EVIL=1", "d"}, {"SITE", "a=b", "d"}, {"A,EVIL", "v", "d"},
                        {"SITE", "v", "one,EVIL=1"}};
  const auto names = [&] {
    CMSymParmSet parms;
    config().applications().getSymParms(parms, nullptr);
    std::set<std::string> found;
    for (const CMSymParm* parm : parms) found.insert(parm->getName());
    return found;
  };
  const std::set<std::string> before = names();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value + " " + c.description);
    const std::string document = std::string("<CNFG Appl=\"VZ\">\n  <GLOBALVARS>\n  <GVAR>\n  <GVNAME>") + c.name +
                                 "</GVNAME>\n  <GVVALUE>" + c.value + "</GVVALUE>\n  <GVTYPE>User</GVTYPE>\n"
                                 "  <GVDESC>" + c.description + "</GVDESC>\n  </GVAR>\n  </GLOBALVARS>\n</CNFG>\n";
    const auto [status, inserts] = import(document);
    EXPECT_EQ(status, zebtest::wideStatus(cmrc::kValueNotValid)) << inserts;
    EXPECT_EQ(names(), before);
  }
}

// The items of one request share a unit; an item refused after it was made is taken
// back alone: whatever the lines per request, the items read before it are made and
// stored, it and the items after it are not, and the client sees the same status.
TEST_F(ImportTest, AnItemRefusedAfterItWasMadeLeavesTheItemsBeforeItStored) {
  // Attribute 3001 is none of the items' attributes: the second system is made, then
  // refused when the attribute is set.
  const std::string document =
      "<CNFG Appl=\"VZ\">\n"
      "  <MGSYSGROUP>\n    <RESNAME>G</RESNAME>\n"
      "    <MGSYS>\n      <RESNAME>S1</RESNAME>\n"
      "      <RESOURCE>\n        <RESNAME>R1</RESNAME>\n      </RESOURCE>\n    </MGSYS>\n"
      "    <MGSYS>\n      <RESNAME>S2</RESNAME>\n"
      "      <ATTR ActEnum=\"3001\" AppEnum=\"3001\" Value=\"x\"/>\n"
      "      <RESOURCE>\n        <RESNAME>R2</RESNAME>\n      </RESOURCE>\n    </MGSYS>\n"
      "    <MGSYS>\n      <RESNAME>S3</RESNAME>\n    </MGSYS>\n"
      "  </MGSYSGROUP>\n</CNFG>\n";
  for (const std::size_t perRequest : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
    SCOPED_TRACE(perRequest);
    fresh();
    const auto [status, inserts] = import(document, kNull, perRequest);
    EXPECT_EQ(status, zebtest::wideStatus(6730)) << inserts;
    ASSERT_EQ(groups().count("G"), 1u);
    CMConfigItem* group = groups().at("G");
    ASSERT_EQ(group->getNumberChildren(), 1);
    group->getChildren(1, nullptr);
    CMConfigItem* system = group->childItems().front();
    EXPECT_EQ(system->getNameText(49), "S1");
    EXPECT_EQ(itemCount(), 3u);
    // Committed (a read sees the writes the store has not applied yet): the group, the
    // first system and its resource, and nothing else.
    CMDataBaseServices* database = config().store().getDataBase();
    ASSERT_NE(database, nullptr);
    auto storedUnder = [&](const CMConfigHandle& parent, const CMConfigHandle& handle) {
      CMReturnedRecordSet stored;
      EXPECT_NE(database->readRecords(CMDataBaseKey(parent, handle), stored, 1), 0);
      return stored.entries();
    };
    EXPECT_EQ(storedUnder(CMConfigHandle(), group->getHandle()), 1u);
    EXPECT_EQ(storedUnder(group->getHandle(), CMConfigHandle()), 1u);
    EXPECT_EQ(storedUnder(system->getHandle(), CMConfigHandle()), 1u);
  }
}

// Each item is made only with the user's right to create it: a user who may only read
// is refused the first item and nothing is made; with full access the same document
// makes its group.
TEST_F(ImportTest, AnItemIsMadeOnlyWithTheUsersRightToCreateIt) {
  const std::string document = "<CNFG Appl=\"VZ\">\n  <MGSYSGROUP>\n    <RESNAME>RIGHTS</RESNAME>\n  </MGSYSGROUP>\n</CNFG>\n";
  struct Case {
    const char* what;
    const char* profiles;
    bool made;
  };
  for (const Case& c : {Case{"read only", "* 0 alice 1\n", false}, Case{"full access", "* 0 alice 4\n", true}}) {
    SCOPED_TRACE(c.what);
    zebtest::ExternalSecurity security(c.profiles);
    fresh();
    const std::size_t before = itemCount();
    const auto [status, inserts] = import(document);
    if (c.made) {
      EXPECT_EQ(status, 0) << inserts;
      EXPECT_EQ(groups().count("RIGHTS"), 1u);
    } else {
      EXPECT_EQ(status, zebtest::wideStatus(static_cast<std::int32_t>(cmrc::kCreateRefused)));
      EXPECT_EQ(inserts, "RIGHTS");
      EXPECT_EQ(itemCount(), before);
      EXPECT_EQ(groups().count("RIGHTS"), 0u);
    }
  }
}

// A group refused after it was made at the top leaves the top-level list as well: no
// listing of the groups finds it once it is gone.
TEST_F(ImportTest, AGroupRefusedAfterItWasMadeAtTheTopIsListedNoMore) {
  const std::size_t before = groups().size();
  const auto [status, inserts] = import(
      "<CNFG Appl=\"VZ\">\n  <MGSYSGROUP>\n    <RESNAME>G</RESNAME>\n"
      "    <ATTR ActEnum=\"3001\" AppEnum=\"3001\" Value=\"x\"/>\n  </MGSYSGROUP>\n</CNFG>\n");
  EXPECT_EQ(status, zebtest::wideStatus(6730)) << inserts;
  EXPECT_EQ(groups().size(), before);
}

// Every item in memory, by type and name, with its parent's; found by walking the trees,
// which answer also while the configuration stops.
std::vector<std::string> itemsInMemory(CMConfiguration& configuration) {
  std::vector<std::string> lines;
  const auto describe = [](CMConfigItem* item, void* context) {
    const CMConfigItem* parent = item->getParent();
    static_cast<std::vector<std::string>*>(context)->push_back(
        std::to_string(item->getType().getType()) + ":" + item->getNameText(49) + " in " +
        (parent != nullptr ? parent->getNameText(49) : "-"));
    return 0;
  };
  configuration.directory().forEach(describe, &lines, CMObjectType(0), nullptr, 0, 1, kLockShared, kLockWait,
                                    CMConfiguration::kAllConfig);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A commit the store refuses (the database log cannot take the request's records) stops
// the configuration, and the request's items leave memory all the same: no tree, top-level
// list or handle registry holds them, whether they went at the top or under a start item.
TEST_F(ImportTest, ACommitTheStoreRefusesLeavesNothingOfTheRequestInMemory) {
  struct Case {
    const char* what;
    bool underStart;
    std::string document;
  };
  const Case cases[] = {
      {"at the top", false,
       "<CNFG Appl=\"VZ\">\n  <MGSYSGROUP>\n    <RESNAME>G</RESNAME>\n"
       "    <MGSYS>\n      <RESNAME>S1</RESNAME>\n"
       "      <RESOURCE>\n        <RESNAME>R1</RESNAME>\n      </RESOURCE>\n    </MGSYS>\n"
       "    <MGSYS>\n      <RESNAME>S2</RESNAME>\n    </MGSYS>\n  </MGSYSGROUP>\n</CNFG>\n"},
      {"under a start item", true,
       "<CNFG>\n  <MGSYS>\n    <RESNAME>S1</RESNAME>\n"
       "    <RESOURCE>\n      <RESNAME>R1</RESNAME>\n    </RESOURCE>\n  </MGSYS>\n"
       "  <MGSYS>\n    <RESNAME>S2</RESNAME>\n  </MGSYS>\n</CNFG>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    CMConfigItem* top = item(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;TOP;>");
    ASSERT_NE(top, nullptr);
    const std::vector<std::string> before = itemsInMemory(config());
    ASSERT_NE(std::find(before.begin(), before.end(), "1:TOP in -"), before.end());
    const std::size_t registered = config().directory().registeredCount();
    zebhost::SequentialFile::failNextWrites(1000, ENOSPC);
    const auto [status, inserts] = import(c.document, c.underStart ? zebtest::handleText(*top) : kNull, 1000);
    zebhost::SequentialFile::failNextWrites(0, 0);
    EXPECT_EQ(status, zebtest::wideStatus(static_cast<std::int32_t>(cmrc::kNotStored))) << inserts;
    // The stop has begun: a lookup by handle answers nothing now.
    ASSERT_NE(config().isQuiescing(), 0);
    EXPECT_EQ(itemsInMemory(config()), before);
    EXPECT_EQ(top->getNumberChildren(), 0);
    EXPECT_EQ(config().directory().registeredCount(), registered);
  }
}

// A line per item made is detail: by default an import of many items writes no line
// per item, with the front end's detail class on it names each.
TEST_F(ImportTest, TheLinePerItemMadeIsDetailTrace) {
  const std::string document =
      "<CNFG Appl=\"VZ\">\n  <MGSYSGROUP>\n    <RESNAME>G</RESNAME>\n"
      "    <MGSYS>\n      <RESNAME>S1</RESNAME>\n    </MGSYS>\n  </MGSYSGROUP>\n</CNFG>\n";
  struct Case {
    const char* classes;
    int lines;
  };
  for (const Case& c : {Case{"*=0x80", 0}, Case{"ZEBCVT=0x90", 2}}) {
    SCOPED_TRACE(c.classes);
    fresh();
    zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", c.classes);
    zebtest::CapturingTraceSink trace;
    ASSERT_EQ(import(document, kNull, 100).first, 0);
    EXPECT_EQ(trace.count("Created Object Name="), c.lines);
    EXPECT_EQ(trace.count("Created Object Name=S1, ObjType=2"), c.lines / 2);
  }
}

// A document sent a line a request leaves the names of the items it makes queued for the
// name service until the import ends, by its last line or by a refusal; the service then
// takes them up without anyone asking for them.
TEST_F(ImportTest, TheNamesOfALineByLineImportAreTakenUpWhenTheImportEnds) {
  struct Case {
    const char* label;
    const char* closing;
    std::int32_t status;
  };
  const Case cases[] = {
      {"the last line", "  </MGSYSGROUP>\n</CNFG>\n", 0},
      {"a refusal", "    <NOSUCHNAME>x</NOSUCHNAME>\n", zebtest::wideStatus(6781)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fresh();
    CMNameService* names = config().getNameServiceObject();
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->waitForUpdates(), 0u);
    // The second group's element makes the first group.
    for (const char* line : {"<CNFG Appl=\"VZ\">\n", "  <MGSYSGROUP>\n", "    <RESNAME>G1</RESNAME>\n",
                             "  </MGSYSGROUP>\n", "  <MGSYSGROUP>\n", "    <RESNAME>G2</RESNAME>\n"}) {
      const std::vector<Row> all = rows(importQuery(kNull, line, 0));
      ASSERT_EQ(all.size(), 1u);
      ASSERT_EQ(all[0].status(), 0) << all[0].text("SUBST_TEXT");
    }
    ASSERT_EQ(groups().count("G1"), 1u);
    EXPECT_GT(names->queuedRequests(), 0);
    const std::vector<Row> last = rows(importQuery(kNull, c.closing, 1));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].status(), c.status) << last[0].text("SUBST_TEXT");
    EXPECT_TRUE(zebtest::waitUntil([&] { return names->queuedRequests() == 0; }));
  }
}

// The parent of the items being made is owned by the importing session from the first
// of them on; every request gives back all it owned, whether its items share a parent,
// change parents or stop at a refusal, so nothing stays owned between two requests.
TEST_F(ImportTest, EveryRequestGivesBackTheParentsItOwned) {
  const std::string made =
      "<CNFG Appl=\"VZ\">\n  <MGSYSGROUP>\n    <RESNAME>G</RESNAME>\n"
      "    <MGSYS>\n      <RESNAME>S1</RESNAME>\n"
      "      <RESOURCE>\n        <RESNAME>R1</RESNAME>\n      </RESOURCE>\n"
      "      <RESOURCE>\n        <RESNAME>R2</RESNAME>\n      </RESOURCE>\n    </MGSYS>\n"
      "    <MGSYS>\n      <RESNAME>S2</RESNAME>\n"
      "      <RESOURCE>\n        <RESNAME>R3</RESNAME>\n      </RESOURCE>\n    </MGSYS>\n";
  struct Case {
    const char* what;
    std::string rest;
    std::int32_t status;
  };
  const Case cases[] = {
      {"made", "  </MGSYSGROUP>\n</CNFG>\n", 0},
      {"refused after it was made",
       "    <MGSYS>\n      <RESNAME>S3</RESNAME>\n"
       "      <RESOURCE>\n        <RESNAME>R4</RESNAME>\n"
       "        <ATTR ActEnum=\"3001\" AppEnum=\"3001\" Value=\"x\"/>\n      </RESOURCE>\n"
       "    </MGSYS>\n  </MGSYSGROUP>\n</CNFG>\n",
       zebtest::wideStatus(6730)},
  };
  for (const Case& c : cases) {
    for (const std::size_t perRequest : {std::size_t{1}, std::size_t{4}, std::size_t{1000}}) {
      SCOPED_TRACE(std::string(c.what) + ", lines a request: " + std::to_string(perRequest));
      fresh();
      CMUserSession* alice = zebtest::sessionOfText(config(), session);
      ASSERT_NE(alice, nullptr);
      const std::string document = made + c.rest;
      std::int32_t status = 0;
      std::size_t lines = 0;
      std::string text;
      for (std::size_t at = 0; at < document.size() && status == 0;) {
        const std::size_t end = document.find('\n', at) + 1;
        text += document.substr(at, end - at);
        at = end;
        if (++lines % perRequest != 0 && at < document.size()) continue;
        const std::vector<Row> all = rows(importQuery(kNull, text, at < document.size() ? 0 : 1));
        text.clear();
        ASSERT_EQ(all.size(), 1u);
        status = all[0].status();
        EXPECT_EQ(alice->ownedObjectCount(), 0) << "after line " << lines;
      }
      EXPECT_EQ(status, c.status);
      EXPECT_GE(itemCount(), 6u);
    }
  }
}

// An item is made only under a parent its session may own: while another session owns
// the start item, the import under it is refused and makes nothing; given back, the same
// document makes its items.
TEST_F(ImportTest, NoItemIsMadeUnderAParentAnotherSessionOwns) {
  CMConfigItem* top = item(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;TOP;>");
  ASSERT_NE(top, nullptr);
  const std::string bob = configuration->logOn("bob", kConnection + 1);
  CMUserSession* other = zebtest::sessionOfText(config(), bob);
  ASSERT_NE(other, nullptr);
  other->setMode(1);
  ASSERT_EQ(other->acquireOwnership(top, CMConfigItem::kOwnExclusive, nullptr, CMAuthorizationRequest::kAccessNone,
                                    nullptr),
            0u);
  const std::string document =
      "<CNFG>\n  <MGSYS>\n    <RESNAME>S1</RESNAME>\n  </MGSYS>\n  <MGSYS>\n    <RESNAME>S2</RESNAME>\n"
      "  </MGSYS>\n</CNFG>\n";
  const auto [status, inserts] = import(document, zebtest::handleText(*top), 1000);
  EXPECT_NE(status, 0) << inserts;
  EXPECT_EQ(top->getNumberChildren(), 0);
  other->releaseOwnership(top, CMConfigItem::kOwnExclusive);
  EXPECT_EQ(import(document, zebtest::handleText(*top), 1000).first, 0);
  EXPECT_EQ(top->getNumberChildren(), 2);
}

TEST_F(ImportTest, TwoImportsOfOneSessionUnderDifferentStartsGoSideBySide) {
  CMConfigItem* left = item(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;LEFT;>");
  CMConfigItem* right = item(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;RIGHT;>");
  ASSERT_TRUE(left != nullptr && right != nullptr);
  const std::string l = zebtest::handleText(*left);
  const std::string r = zebtest::handleText(*right);
  struct Step {
    std::string start;
    const char* line;
    int last;
  };
  const Step steps[] = {
      {l, "<CNFG>\n", 0},
      {r, "<CNFG>\n", 0},
      {l, "  <MGSYS>\n", 0},
      {r, "  <MGSYS>\n", 0},
      {l, "    <RESNAME>ON.LEFT</RESNAME>\n", 0},
      {r, "    <RESNAME>ON.RIGHT</RESNAME>\n", 0},
      {r, "  </MGSYS>\n</CNFG>\n", 1},
      {l, "  </MGSYS>\n</CNFG>\n", 1},
  };
  for (const Step& s : steps) {
    const std::vector<Row> all = rows(importQuery(s.start, s.line, s.last));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].status(), 0) << all[0].text("SUBST_TEXT");
  }
  for (const auto& [parent, name] : {std::pair{left, "ON.LEFT"}, std::pair{right, "ON.RIGHT"}}) {
    ASSERT_EQ(parent->getNumberChildren(), 1) << name;
    parent->getChildren(1, nullptr);
    EXPECT_EQ(parent->childItems().front()->getNameText(49), name);
  }
}

}  // namespace xml_import_test
