// The export and import table over the role fakes, queried as a client queries it
// through the host's table request: the full, partial and extended XML exports byte for
// byte, the blocks of the rows, the status rows of refused exports, and the hand-over of
// import lines to the import kept per session and start handle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frontend/exchange_table.h"
#include "frontend/script_export.h"
#include "frontend/session_bindings.h"
#include "manager/application.h"
#include "manager/application_entry.h"
#include "manager/application_registry.h"
#include "manager/global_variables.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/def_error.h"
#include "objectmodel/object_type.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/capture_trace.h"
#include "tests/support/fake_client.h"
#include "tests/support/fake_tree.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/spec_item.h"
#include "tests/support/table_answers.h"
#include "tests/support/test_ports.h"

using zebtest::HostTables;

namespace exchange_table_test {

constexpr const char* kTable = "ZEBCVTZL";
// Used for the log-on as well as for each request, so that requests arrive on the connection of
// the session they name.
constexpr std::uint64_t kConnection = 31;
// The null handle in the form a client sends and receives: sixteen zeros.
constexpr const char* kNull = "0000000000000000";
// The application of the resource groups, which a script export is given.
constexpr int kScriptApplication = 7;
// 2026-12-15 09:05:07 UTC.
std::time_t fixedClock() { return 1797325507; }
// What fixedClock() looks like in the exports, month first. It holds while the fixture keeps the
// time zone at UTC.
const std::string kDateTime = R"(Date="12/15/26" Time="09:05:07")";

// The items of these tests: their possible attributes are RESNAME (8), HOSTNAME (11),
// CSGDESC (13) and 3000, which has no name; resources belong to application 9, which is
// not registered (so no partial export leaves them out); an item named CLOSED... carries
// an affinity the test sessions lack.
class ExportItem : public zebtest::SpecItem {
 public:
  explicit ExportItem(const CMItemSpec& spec) : SpecItem(spec), closed_("02") {}
  // Must equal the length of the array in the next method, which copies all of its keys into the
  // caller's buffer.
  int getNumPossibleAttributes() const override { return 5; }
  void getPossibleAttibutes(int* keys) const override {
    // The last key is attribute 13 of application 7: 7 * 4096 + 13 = 28685. It is what the texts
    // "<13;7;1;...>" of the resource groups set.
    const int possible[] = {8, 11, 13, 3000, kScriptApplication * 4096 + 13};
    std::copy(std::begin(possible), std::end(possible), keys);
  }
  int getApplicationId() const override {
    // Three owners come out of this: 7 for resource groups, 9 for resources and 0, the framework,
    // for the rest. Partial and script exports choose what they write by it.
    if (getType() == CMObjectType(CMObjectType::kResourceGroup)) return kScriptApplication;
    return getType() == CMObjectType(CMObjectType::kResource) ? 9 : 0;
  }
  // Resource groups are of the framework's resource type 1: the script export validates
  // them, and one named INVALID... fails.
  CMResourceType getResourceType() const override {
    // For a resource group this is 7 * 4096 + 1 = 28673, which combines the application with its
    // type 1. Other items have 0.
    return CMResourceType(getType() == CMObjectType(CMObjectType::kResourceGroup) ? kScriptApplication * 4096 + 1 : 0);
  }
  // The script application's attributes are named S and their number.
  void getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value, int valueSize,
                        CMReturnCode*, CMReturnCode*) const override {
    const std::string shortName = "S" + std::to_string(attribute.getAttrKey().getApplAttrKey());
    // snprintf cuts a text that is too long for the caller's buffer and still ends it with a NUL,
    // so the sizes passed in must be those of the real buffers.
    std::snprintf(name, static_cast<std::size_t>(nameSize), "%s", shortName.c_str());
    std::string text;
    attribute.getValue(text, 0);
    std::snprintf(value, static_cast<std::size_t>(valueSize), "%s", text.c_str());
  }
  void validate(CMDefErrorSet& errors, const CMAttributeSet*, CMDefError::_Severity) override {
    // The name alone decides, so a test makes an item fail validation by how it is called. The
    // code 6600 is not what the export reports; that is 6168.
    if (getNameText(49).rfind("INVALID", 0) == 0) {
      errors.insert(new CMDefError(getHandle(), 6600, 0, nullptr, CMDefError::kSeverityDefault, getResourceType(),
                                   getType(), 0));
    }
  }
  const CMAffinity* getAffinity() const override {
    // The pointer goes to a member, so it is valid as long as the item. Items with other names
    // keep the affinity of the base class.
    return getNameText(49).rfind("CLOSED", 0) == 0 ? &closed_ : SpecItem::getAffinity();
  }

 private:
  CMAffinity closed_;
};

// An import that records what it is handed; a line "FAIL" refuses.
struct Handed {
  // The number of the import that got the lines, which shows whether two requests reached the same
  // object.
  int import;
  std::string lines;
  bool last;
};
// Global because the import factory is a plain function and cannot carry a test's state. A test
// that uses it empties it and resets the counter first.
std::vector<Handed> handed;
int importsMade = 0;
class RecordingImport : public ZebXmlImport {
 public:
  // Numbers the imports from 1 in the order they are made, so a new number in the record means a
  // new object.
  RecordingImport() : id_(++importsMade) {}
  unsigned readLines(const char* lines, bool lastLine, ZebWorkArea&, CMSubstitutionText&) override {
    // Recorded before the result is chosen, so a refused line appears in the list too.
    handed.push_back({id_, lines, lastLine});
    return std::string(lines) == "FAIL\n" ? 6728u : 0u;
  }

 private:
  int id_;
};
// Makes a new import on each call. Keeping one for the next request is left to the caller, and
// that is what the import test observes.
std::unique_ptr<ZebXmlImport> makeRecordingImport(const CMConfigHandle&) { return std::make_unique<RecordingImport>(); }

// No product is installed beside the framework's.
class NoProducts : public CMApplicationHost {
 public:
  int getProductVersion(const char*, char*, int) const override { return 0; }
};

using TableRow = HostTables::Row;

// The client's parts: the session of the tests' connection, the framework's application
// registered as start-up registers it, and no groups yet.
class ExchangeFakes : public ::testing::Test {
 protected:
  // Builds the ports first, then registers the framework's application and gives the registry to
  // the client, and logs on last. No items are made here, so a test can use this fixture for a
  // configuration without groups.
  ExchangeFakes() {
    ports.buildStore();
    ports.buildBackground();
    ports.buildApplications();
    // Makes the tree create ExportItem objects. Without it the names, owners and affinities the
    // tests rely on would not apply.
    ports.buildItems().setItemFactory([](const CMItemSpec& spec) -> CMConfigItem* { return new ExportItem(spec); });
    EXPECT_NE(registry.defineNewApplication(CMApplication::kFrameworkCode, nullptr, nullptr), nullptr);
    fakes.client().setApplicationRegistry(&registry);
    session = fakes.logOn("alice", kConnection);
  }

  // An empty `start` leaves START_HNDL out of the query, which is a different request from one
  // that names the null handle. The refusal test sends both.
  std::string exportQuery(std::int32_t runType, const std::string& start = "") const {
    std::string sql = "SELECT * FROM ZEBCVTZL WHERE PRB_ACT = 3 AND USER_HNDL = '" + session +
                      "' AND RUN_TYPE = " + std::to_string(runType);
    if (!start.empty()) sql += " AND START_HNDL = '" + start + "'";
    return sql;
  }
  // An import request: `lines` for the import of the session under `start`, the last one
  // when `last` is not 0.
  std::string importQuery(const std::string& start, const std::string& lines, int last) const {
    // Imports use action 2 where exports use 3. LAST_LINE is an input here, while in the rows of
    // an export it is a result.
    return "SELECT * FROM ZEBCVTZL WHERE PRB_ACT = 2 AND USER_HNDL = '" + session +
           "' AND RUN_TYPE = 0 AND START_HNDL = '" + start + "' AND LAST_LINE = " + std::to_string(last) +
           zebtest::namedParameter("XML_LINE", lines);
  }
  static std::string members(const std::string& list) { return zebtest::namedParameter("DEFINE_GROUP", list); }
  // Passed even when it is 0, so a test can compare an explicit "off" with "on".
  static std::string withNullParms(int on) { return " AND NULL_PARMS = " + std::to_string(on); }
  // The rows of a request that must end after them.
  std::vector<TableRow> rows(const std::string& sql) { return answers.rows(sql, {"alice", kConnection}); }
  // Dereferences the lookup unchecked; it relies on the log-on in the constructor having
  // succeeded.
  CMUserSession& sessionObject() { return *fakes.client().findSession(zebtest::handleOfText(session)); }

  // Declared first, so the zone is in force before anything else is built and is restored after
  // everything else is gone.
  zebtest::ScopedTimeZone utc{"UTC"};
  zebtest::TestPorts ports;
  NoProducts products;
  // Takes `products` and the store, so both have to be declared above it.
  CMApplicationRegistry registry{products, ports.buildStore(), ports.getLog(), ""};
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  zebtest::TableAnswers answers{tables};
  std::string session;
};

// Two groups; the first holds a system with two queues. The prototype roots are there as
// start-up makes them.
class ExchangeTableTest : public ExchangeFakes {
 protected:
  void SetUp() override {
    // The clock comes first and affects the process, not just this object; TearDown() puts the
    // normal one back.
    zebexim::setClock(&fixedClock);
    // The description holds each of the five characters XML must escape: <, &, >, double and
    // single quote. The order of the items made here is also the order in which the exports must
    // write them.
    north = item(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;NORTH;><13;0;1;a<b & c>>d \"q\" 'x';>");
    alpha = item(north, CMObjectType::kManagedSystem, "<8;0;1;ALPHA;><11;0;1;host.example;>");
    q1 = item(alpha, CMObjectType::kResource, "<8;0;1;Q1;><3000;0;1;x<y & \"z\";>");
    q2 = item(alpha, CMObjectType::kResource, "<8;0;1;Q2;>");
    south = item(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;SOUTH;>");
    // The roots get no attributes, so in an export they consist of their tags, HANDLE and PARENT.
    for (const auto& [type, tag] : kRoots) item(nullptr, type, "");
  }
  void TearDown() override {
    zebexim::setClock(nullptr);
    // Done after each test, whether it changed the factory or not, because a recording or missing
    // factory would otherwise stay for the tests that follow.
    zebexim::setImportFactory(&zeb_MakeXmlImport);
  }
  // A failure is reported here but does not stop the test, so callers that go on to use the item
  // assert on it themselves.
  CMConfigItem* item(CMConfigItem* parent, int type, const std::string& attributes) {
    CMConfigItem* made = tree.makeStored(parent, type, attributes);
    EXPECT_NE(made, nullptr);
    return made;
  }

  // The document an export's rows carry, checking what every row of a good export keeps:
  // status 0, at most 4000 characters, LAST_LINE on the last row only.
  std::string document(const std::string& sql) {
    // Joins the blocks without adding anything between them. A document that compares equal
    // therefore also shows that no character was lost or doubled where one row ends and the next
    // begins.
    std::string joined;
    const std::vector<TableRow> all = rows(sql);
    for (std::size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(all[i].status(), 0) << all[i].text("SUBST_TEXT");
      const std::string block = all[i].text("XML_BLOCK");
      EXPECT_LE(block.size(), 4000u);
      EXPECT_EQ(all[i].integer("LAST_LINE"), i + 1 == all.size() ? 1 : 0);
      joined += block;
    }
    return joined;
  }
  // A null item gives the null handle, which is the PARENT expected for an item that has none.
  static std::string h(const CMConfigItem* item) { return item != nullptr ? zebtest::handleText(*item) : kNull; }
  // The start tag of an item element with its HANDLE and PARENT, at `open` elements.
  static std::string opened(int open, const char* tag, const CMConfigItem& item) {
    // Two blanks a level: with 0 open elements the tag stands at 2 and its lines at 4, with 2 open
    // elements at 6 and 8. The upper limit on the indentation is not applied here, so this suits
    // shallow items.
    const std::string in(2 * open + 4, ' ');
    return std::string(2 * open + 2, ' ') + "<" + tag + ">\n" + in + "<HANDLE>" + h(&item) + "</HANDLE>\n" + in +
           "<PARENT>" + h(item.getParent()) + "</PARENT>\n";
  }
  // `level` is what the export must announce: 0 for a full export or a list, 1 for a start at a
  // group, 2 at a system and 4 at a resource.
  static std::string head(const char* type, int level) {
    return std::string("<?xml version=\"1.0\" standalone=\"no\" ?>\n<!DOCTYPE CNFG SYSTEM \"zebcfg.dtd\">\n\n") +
           "<CNFG Ver=\"03.70.01\" Appl=\"VZ\" Type=\"" + type + "\" Level=\"" + std::to_string(level) + "\" " +
           kDateTime + ">\n";
  }
  // Attribute 3000 has no name, so it is expected as an ATTR element with its number, whereas the
  // named ones are elements of their own. Children stand inside their parent, after its
  // attributes.
  std::string northSubtree() const {
    return opened(0, "MGSYSGROUP", *north) + "    <RESNAME>NORTH</RESNAME>\n" +
           "    <CSGDESC>a&lt;b &amp; c&gt;d &quot;q&quot; &apos;x&apos;</CSGDESC>\n" + opened(1, "MGSYS", *alpha) +
           "      <RESNAME>ALPHA</RESNAME>\n      <HOSTNAME>host.example</HOSTNAME>\n" + opened(2, "RESOURCE", *q1) +
           "        <RESNAME>Q1</RESNAME>\n" +
           "        <ATTR ActEnum=\"3000\" AppEnum=\"3000\" Value=\"x&lt;y &amp; &quot;z&quot;\"/>\n" +
           "      </RESOURCE>\n" + opened(2, "RESOURCE", *q2) + "        <RESNAME>Q2</RESNAME>\n" +
           "      </RESOURCE>\n    </MGSYS>\n  </MGSYSGROUP>\n";
  }

  // Used to create the roots and to build the expected text, so both follow the same order.
  static constexpr std::pair<int, const char*> kRoots[] = {{CMObjectType::kSystemModelRoot, "MGSYSMDLROOT"},
                                                           {CMObjectType::kGroupModelRoot, "GRPMDLROOT"},
                                                           {CMObjectType::kResourceModelRoot, "RESMDLROOT"}};
  zebtest::FakeTree tree{ports};
  CMConfigItem* north = nullptr;
  CMConfigItem* alpha = nullptr;
  CMConfigItem* q1 = nullptr;
  CMConfigItem* q2 = nullptr;
  CMConfigItem* south = nullptr;
};

TEST_F(ExchangeTableTest, AFullExportWritesTheGlobalVariablesTheGroupsAndThePrototypeRoots) {
  CMSymParmSet variables;
  // This value and description need escaping, so the expected text below differs from what is
  // stored.
  variables.insert(new CMSymParm("SITE", "a<b", CMSymParm::kUserParm, 0, "Lab & \"north\""));
  for (const CMSymParm* parm : variables) ports.buildApplications().addGlobalVariable(*parm);

  const std::string doc = document(exportQuery(1));
  const std::string groupsEnd = "  </GLOBALVARS>\n";
  const std::size_t items = doc.find(groupsEnd);
  // A missing end tag would make the cuts below meaningless, so the test stops here and shows the
  // document.
  ASSERT_NE(items, std::string::npos) << doc;
  const std::string globals = doc.substr(0, items + groupsEnd.size());
  // 15 is the length of the line "  <GLOBALVARS>" with its line feed: the head must be followed
  // directly by it.
  EXPECT_EQ(globals.substr(0, head("FULL", 0).size() + 15), head("FULL", 0) + "  <GLOBALVARS>\n");
  const std::string site =
      "  <GVAR>\n  <GVNAME>SITE</GVNAME>\n  <GVVALUE>a&lt;b</GVVALUE>\n  <GVTYPE>User</GVTYPE>\n"
      "  <GVDESC>Lab &amp; &quot;north&quot;</GVDESC>\n  </GVAR>\n";
  // A system variable's description is written as a number. It is read from an object made with
  // the same description, so the test does not fix the number itself.
  const CMSymParm systemName("CFGSYSNM", "", CMSymParm::kSystemParm, CMGlobalVariables::kDescriptionSystemName,
                             nullptr);
  const std::string context = "  <GVAR>\n  <GVNAME>CFGSYSNM</GVNAME>\n  <GVVALUE></GVVALUE>\n  <GVTYPE>Context</GVTYPE>\n"
                              "  <GVDESC>" + std::to_string(systemName.getDescriptionResid()) + "</GVDESC>\n  </GVAR>\n";
  ASSERT_NE(globals.find(site), std::string::npos) << globals;
  ASSERT_NE(globals.find(context), std::string::npos) << globals;
  // User variables have to come before the context ones.
  EXPECT_LT(globals.find(site), globals.find(context));

  std::string expected = northSubtree() + opened(0, "MGSYSGROUP", *south) + "    <RESNAME>SOUTH</RESNAME>\n" +
                         "  </MGSYSGROUP>\n";
  for (const auto& [type, tag] : kRoots) {
    CMConfigItem* root = ports.directory().getObject(CMObjectType(type), 0);
    ASSERT_NE(root, nullptr) << tag;
    expected += opened(0, tag, *root) + "  </" + tag + ">\n";
  }
  // Compares the whole rest of the document, so an extra item or one in another order fails, not
  // just a missing one.
  EXPECT_EQ(doc.substr(items + groupsEnd.size()), expected + "</CNFG>\n");
}

// A full export traces the end of each of its four stages (global variables, groups,
// prototype roots, closing tags) once, in order, with the detail class on; the other
// kinds have no stages.
TEST_F(ExchangeTableTest, AFullExportTracesTheEndOfEachStage) {
  zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "ZEBCVT=0x10");
  // Keeps the phase lines of the unit ZEBCVT in the order traced, so other messages, which are not
  // the subject here, cannot disturb the comparison.
  auto phaseLines = [](const zebtest::CapturingTraceSink& trace) {
    std::vector<std::string> found;
    for (const zebtest::TraceLine& line : trace.lines()) {
      if (line.unit == "ZEBCVT" && line.text.starts_with("End of Phase")) found.push_back(line.text);
    }
    return found;
  };
  struct Case {
    std::int32_t runType;
    std::vector<std::string> phases;
  } cases[] = {
      {1, {"End of Phase 1", "End of Phase 2", "End of Phase 3", "End of Phase 4"}},
      {2, {}},
      {3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runType);
    zebtest::CapturingTraceSink trace;
    // The full export takes no start item; run types 2 and 3 are refused without one and get the
    // first group.
    const std::string doc = document(exportQuery(c.runType, c.runType == 1 ? "" : h(north)));
    // A refused export would trace no phases either, so the complete document is checked before
    // the empty list is accepted.
    ASSERT_TRUE(doc.ends_with("</CNFG>\n")) << doc;
    EXPECT_EQ(phaseLines(trace), c.phases);
  }
  // Without the detail class nothing is traced.
  zebtest::ScopedSetting off("ZEB_TRACE_CLASSES", "ZEBCVT=0x80");
  // A new sink, made after the setting has changed, so it holds nothing from the loop above.
  zebtest::CapturingTraceSink quiet;
  document(exportQuery(1));
  EXPECT_TRUE(phaseLines(quiet).empty());
}

TEST_F(ExchangeTableTest, ProductOptionsAreWrittenAsTheClientVersionUnderstandsThem) {
  CMSymParmSet variables;
  variables.insert(new CMSymParm("OPTX", "1", CMSymParm::kProductOption, 0, "my option"));
  for (const CMSymParm* parm : variables) ports.buildApplications().addGlobalVariable(*parm);
  // Each text begins directly after <GVTYPE>. A session without a version is treated like
  // 03.49.99: type Explicit with the words of the description. From 03.50.00 on it is type
  // Product, with the description as a number, here 0.
  const char* cases[][2] = {{"", "Explicit</GVTYPE>\n  <GVDESC>my option<"},
                            {"03.49.99", "Explicit</GVTYPE>\n  <GVDESC>my option<"},
                            {"03.50.00", "Product</GVTYPE>\n  <GVDESC>0<"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    sessionObject().setClientVersion(c[0]);
    const std::string doc = document(exportQuery(1));
    EXPECT_NE(doc.find(std::string("<GVNAME>OPTX</GVNAME>\n  <GVVALUE>1</GVVALUE>\n  <GVTYPE>") + c[1]),
              std::string::npos)
        << doc;
  }
}

TEST_F(ExchangeTableTest, AnExtendedExportWritesTheSubtreeWithItsOwnValuesAndHandles) {
  EXPECT_EQ(document(exportQuery(3, h(north))), head("EXTENDED", 1) + northSubtree() + "</CNFG>\n");
}

TEST_F(ExchangeTableTest, EmptyValuesAreWrittenOnlyWithNullParms) {
  // The third field of "<13;0;0;>" is 0 and no value follows, unlike the 1 in "<8;0;1;Q3;>". This
  // gives one empty attribute with a name and one without.
  CMConfigItem* bare = item(alpha, CMObjectType::kResource, "<8;0;1;Q3;><13;0;0;><3000;0;0;>");
  ASSERT_NE(bare, nullptr);
  // Written with the eight blanks of a resource two levels down. Here the resource is the start
  // item, so the expected text drops four of them with substr(4).
  const std::string named = "        <CSGDESC></CSGDESC>\n";
  const std::string unnamed = "        <ATTR ActEnum=\"3000\" AppEnum=\"3000\" Value=\"\"/>\n";
  for (const int nullParms : {0, 1}) {
    SCOPED_TRACE(nullParms);
    const std::string doc = document(exportQuery(3, h(bare)) + withNullParms(nullParms));
    const std::string item = opened(0, "RESOURCE", *bare) + "    <RESNAME>Q3</RESNAME>\n" +
                             (nullParms != 0 ? named.substr(4) + unnamed.substr(4) : "") + "  </RESOURCE>\n";
    EXPECT_EQ(doc, head("EXTENDED", 4) + item + "</CNFG>\n");
  }
}

TEST_F(ExchangeTableTest, APartialExportWritesTheChildrenOfAnItemItLeavesOut) {
  // The managed system is the framework's, which leaves its items out of partial
  // exports; its resources are written one level deeper than the system's own tags
  // would be, without handles.
  EXPECT_EQ(document(exportQuery(2, h(alpha))), head("PARTIAL", 2) +
                                                    "    <RESOURCE>\n    </RESOURCE>\n"
                                                    "    <RESOURCE>\n    </RESOURCE>\n</CNFG>\n");
}

TEST_F(ExchangeTableTest, DefineGroupExportsEachListedSubtreeInOrder) {
  // Entries of 17 characters, the last one without its separator.
  const std::string doc =
      document(exportQuery(3, h(north)) + members(h(south) + "," + h(q2) + "x" + h(q1)));
  // Each listed item starts again at the outermost indentation, whatever its place in the tree,
  // but PARENT still names its real parent. The x between the last two handles shows that the
  // separator is skipped by position, not by its value.
  const std::string expected = head("EXTENDED", 0) + opened(0, "MGSYSGROUP", *south) +
                               "    <RESNAME>SOUTH</RESNAME>\n  </MGSYSGROUP>\n" + opened(0, "RESOURCE", *q2) +
                               "    <RESNAME>Q2</RESNAME>\n  </RESOURCE>\n" + opened(0, "RESOURCE", *q1) +
                               "    <RESNAME>Q1</RESNAME>\n" +
                               "    <ATTR ActEnum=\"3000\" AppEnum=\"3000\" Value=\"x&lt;y &amp; &quot;z&quot;\"/>\n" +
                               "  </RESOURCE>\n</CNFG>\n";
  EXPECT_EQ(doc, expected);
}

TEST_F(ExchangeTableTest, DeepItemsAreIndentedTwoBlanksALevelUpToThirtyTwo) {
  // Seventeen resources, each the child of the one before.
  std::vector<CMConfigItem*> chain{item(q1, CMObjectType::kResource, "<8;0;1;D0;>")};
  // Each new item hangs below the last, so D16 is the seventeenth and lies 16 levels below the
  // start item.
  for (int d = 1; d < 17; ++d) {
    chain.push_back(item(chain.back(), CMObjectType::kResource, "<8;0;1;D" + std::to_string(d) + ";>"));
    ASSERT_NE(chain.back(), nullptr);
  }
  const std::string doc = document(exportQuery(3, h(chain[0])));
  // Depth d (0 the start item): its tags after min(2d + 2, 32) blanks, its lines after
  // min(2d + 4, 32).
  const int cases[][3] = {{0, 2, 4}, {13, 28, 30}, {14, 30, 32}, {15, 32, 32}, {16, 32, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    const std::string tag = "\n" + std::string(c[1], ' ') + "<RESOURCE>\n" + std::string(c[2], ' ') + "<HANDLE>" +
                            h(chain[static_cast<std::size_t>(c[0])]) + "</HANDLE>\n";
    EXPECT_NE(doc.find(tag), std::string::npos) << doc;
    EXPECT_NE(doc.find("\n" + std::string(c[2], ' ') + "<RESNAME>D" + std::to_string(c[0]) + "</RESNAME>\n"),
              std::string::npos);
  }
  // The end tags close from the deepest out, the last at two blanks.
  EXPECT_NE(doc.find(std::string(32, ' ') + "</RESOURCE>\n" + std::string(32, ' ') + "</RESOURCE>\n" +
                     std::string(30, ' ') + "</RESOURCE>\n"),
            std::string::npos);
  // The last 22 characters are the end tag with two blanks and its line feed, 14, and "</CNFG>"
  // with its line feed, 8.
  EXPECT_EQ(doc.substr(doc.size() - 22), "  </RESOURCE>\n</CNFG>\n");
}

TEST_F(ExchangeTableTest, RowsAreFilledToTheMarkAndKeepEveryLineWhole) {
  // Enough resources for more than three rows, so that there are rows in the middle and not just a
  // first and a last one.
  for (int i = 0; i < 300; ++i) ASSERT_NE(item(south, CMObjectType::kResource, "<8;0;1;R" + std::to_string(i) + ";>"), nullptr);
  const std::vector<TableRow> all = rows(exportQuery(3, h(south)));
  ASSERT_GT(all.size(), 3u);
  std::string joined;
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string block = all[i].text("XML_BLOCK");
    EXPECT_LE(block.size(), 4000u);
    if (i + 1 < all.size()) {
      // The last row may be short, since it holds what is left. The others must reach this length,
      // otherwise the export would send more rows than needed.
      EXPECT_GE(block.size(), 3488u);
    }
    // Each row ends with a line feed, so a client can treat a row as complete lines. Here no line
    // is longer than a block, so none has to be divided.
    EXPECT_EQ(block.back(), '\n');
    EXPECT_EQ(all[i].integer("LAST_LINE"), i + 1 == all.size() ? 1 : 0);
    joined += block;
  }
  EXPECT_EQ(joined.substr(joined.size() - 8), "</CNFG>\n");
  // The first, a middle and the last resource, to notice lines lost at a row change.
  for (int i : {0, 150, 299}) {
    EXPECT_NE(joined.find("    <RESNAME>R" + std::to_string(i) + "</RESNAME>\n"), std::string::npos) << i;
  }
}

TEST_F(ExchangeTableTest, AnElementLongerThanABlockIsCarriedOverTwoRows) {
  // The two tags take 9 and 10 characters, so the value has 4981 and the element cannot fit into
  // one block.
  const std::string value(5000 - 19, 'd');  // <CSGDESC>...</CSGDESC>: 5000 characters
  CMConfigItem* wide = item(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;WIDE;><13;0;1;" + value + ";>");
  ASSERT_NE(wide, nullptr);
  const std::vector<TableRow> all = rows(exportQuery(3, h(wide)));
  ASSERT_EQ(all.size(), 3u);
  // Row 0 holds the head and the lines before the description. The long element does not fill up
  // that row but begins a new one.
  const std::string first = all[1].text("XML_BLOCK");
  ASSERT_EQ(first.size(), 3999u);  // the piece fills the block to 3998 and a line feed
  EXPECT_EQ(first.substr(0, 13), "    <CSGDESC>");
  const std::string second = all[2].text("XML_BLOCK");
  // The first piece is four blanks, 3994 characters of the element and a line feed, 3999 in all.
  // Of the 3994 the start tag takes 9, so 3985 characters of the value are gone and 996 remain.
  // The remainder is indented again.
  EXPECT_EQ(second, "    " + value.substr(3994 - 9) + "</CSGDESC>\n  </MGSYSGROUP>\n</CNFG>\n");
  EXPECT_EQ(all[2].integer("LAST_LINE"), 1);
}

TEST_F(ExchangeTableTest, RefusedExportsAnswerOneStatusRow) {
  // Without a factory no import can be made, which the last case needs; TearDown() restores it.
  zebexim::setImportFactory(nullptr);
  struct Case {
    const char* what;
    std::string query;
    std::int32_t status;
  };
  // One digit away from the handle of Q1, so it is well formed but names none of the items made
  // here.
  const std::string unknown = h(q1).substr(0, 15) + (h(q1).back() == 'E' ? "F" : "E");
  const Case cases[] = {
      {"unknown run type", exportQuery(7, h(north)), zebtest::wideStatus(6047)},
      {"partial without start", exportQuery(2), zebtest::wideStatus(6048)},
      {"partial with the null start", exportQuery(2, kNull), zebtest::wideStatus(6048)},
      {"start not found", exportQuery(3, unknown), zebtest::wideStatus(6048)},
      {"listed item not found", exportQuery(2) + members(h(north) + "," + unknown),
       zebtest::wideStatus(6048)},
      {"import without a reader", importQuery(kNull, "<CNFG>\n", 0), zebtest::wideStatus(6047)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TableRow> all = rows(c.query);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].status(), c.status);
    EXPECT_EQ(all[0].text("XML_BLOCK"), "");
    // A refusal is a single row, yet it does not set LAST_LINE; a client has to look at the status
    // first.
    EXPECT_EQ(all[0].integer("LAST_LINE"), 0);
  }
}

TEST_F(ExchangeTableTest, AStartItemTheSessionMayNotReadRefusesTheWholeExport) {
  CMConfigItem* closed = item(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;CLOSED;>");
  ASSERT_NE(closed, nullptr);
  // The session gets "01" and the closed group has "02". Until this is set, the session's affinity
  // is not the one the cases are about.
  sessionObject().setAffinity(CMAffinity("01"));
  struct Case {
    const char* what;
    std::string query;
  };
  const Case cases[] = {
      {"full export over every group", exportQuery(1)},
      {"listed groups", exportQuery(2) + members(h(north) + "," + h(closed))},
      {"start item", exportQuery(3, h(closed))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TableRow> all = rows(c.query);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].status(), zebtest::wideStatus(6072));
    // The row names the item that caused the refusal. In the first two cases readable groups come
    // before it, and still none of their text is sent.
    EXPECT_EQ(all[0].text("SUBST_TEXT"), "CLOSED");
    EXPECT_EQ(all[0].text("XML_BLOCK"), "");
  }
  // The readable group alone goes.
  EXPECT_NE(document(exportQuery(2) + members(h(north))).find("</CNFG>\n"), std::string::npos);
}

TEST_F(ExchangeTableTest, ImportLinesGoToTheImportOfTheirSessionAndStartHandle) {
  zebexim::setImportFactory(&makeRecordingImport);
  // Both globals are reset so that the numbers 1 to 4 in the steps hold whatever ran before.
  handed.clear();
  importsMade = 0;
  struct Step {
    std::string start;
    const char* lines;
    int last;
    Handed expected;
    std::int32_t status;
  };
  // Import 1 belongs to the null start and 2 to the first group, and the two alternate without
  // mixing. After its last line the null start gets import 3. After the refusal the group gets 4,
  // because 2 is not used again.
  const Step steps[] = {
      {kNull, "<a>\n", 0, {1, "<a>\n", false}, 0},
      {h(north), "<b>\n<c>\n", 0, {2, "<b>\n<c>\n", false}, 0},
      {kNull, "<d>\n", 1, {1, "<d>\n", true}, 0},         // the last line: the import is released
      {kNull, "<e>\n", 0, {3, "<e>\n", false}, 0},        // so the pair starts afresh
      {h(north), "FAIL\n", 0, {2, "FAIL\n", false}, zebtest::wideStatus(6728)},
      {h(north), "<f>\n", 0, {4, "<f>\n", false}, 0},     // a refusal released it too
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    const std::vector<TableRow> all = rows(importQuery(s.start, s.lines, s.last));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].status(), s.status);
    EXPECT_EQ(all[0].text("START_HNDL"), s.start);
    // One more record for each step: the lines of a request are handed over in one call, even when
    // there are two of them.
    ASSERT_EQ(handed.size(), i + 1);
    EXPECT_EQ(handed[i].import, s.expected.import);
    EXPECT_EQ(handed[i].lines, s.expected.lines);
    EXPECT_EQ(handed[i].last, s.expected.last);
  }
  // The imports in progress go with the session.
  const CMConfigHandle self = zebtest::handleOfText(session);
  // Import 3 is still kept here, since its step was not marked as the last line. Forgetting the
  // session must drop it together with import 4, which was kept under the group's handle.
  EXPECT_NE(fakes.bindings().exchange(self, CMConfigHandle()), nullptr);
  fakes.bindings().forget(self);
  EXPECT_EQ(fakes.bindings().exchange(self, CMConfigHandle()), nullptr);
  EXPECT_EQ(fakes.bindings().exchange(self, north->getHandle()), nullptr);
}

TEST(ScriptFoldingTest, CommandsAreFoldedInto72Columns) {
  const std::string a71(71, 'a');
  const std::string b71(71, 'b');
  struct Case {
    std::size_t length;
    std::string folded;  // of a command of that many characters: 71 a, 71 b, then c
  };
  // A line has 72 columns. A command of 72 characters fits as it is; one of 73 is cut after 71,
  // with a hyphen in column 72 and two characters on the next line. At 143 the second line is
  // exactly full, and at 144 it has to be divided as well.
  const Case cases[] = {
      {0, ""},
      {72, a71 + "b"},
      {73, a71 + "-\n" + "bb"},
      {143, a71 + "-\n" + b71 + "c"},
      {144, a71 + "-\n" + b71 + "-\n" + "cc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // The source has 242 characters, more than the longest case, so substr really gives the wanted
    // length.
    const std::string command = (a71 + b71 + std::string(100, 'c')).substr(0, c.length);
    EXPECT_EQ(zeb_FoldScriptCommand(command), c.folded);
  }
}

// An application whose resource groups go into scripts: its command names the item and
// carries its description, so a test chooses the command's length.
class ScriptApplication : public CMApplication {
 public:
  ScriptApplication() : CMApplication(kScriptApplication, "TS") {}
  // Accepts every item it is asked about, so what appears in the script depends on which items
  // have this application.
  int belongsInExport(const CMConfigItem&, int) const override { return 1; }
  std::string* CMAttributeSetToVZSC(const CMResourceType&, const char* name, long,
                                    const CMAttributeSet& attributes) const override {
    // An item without a description yields a command that ends in a blank after the name, not a
    // null dereference.
    const CMAttribute* description = attributes.findAttrKey(CMAttributeKey(13));
    std::string value;
    if (description != nullptr) description->getValue(value, 0);
    return new std::string("DEFINE " + std::string(name) + " " + value);
  }
};

TEST_F(ExchangeTableTest, AScriptExportFoldsEachCommandAndEndsAtAnItemThatFailsValidation) {
  const ScriptApplication scripts;
  const CMApplication* framework = registry.findApplication(0);
  // Stands in for the registry: 7 gives the script application, 0 the framework's. Other numbers,
  // such as the 9 of the resources, give null, and those items add no command.
  auto applications = [&](int id) -> const CMApplication* {
    return id == kScriptApplication ? &scripts : id == 0 ? framework : nullptr;
  };
  // Commands of 73 and 5,000 characters: "DEFINE G1 " and the description.
  CMConfigItem* g1 = item(alpha, CMObjectType::kResourceGroup, "<8;0;1;G1;><13;7;1;" + std::string(63, 'x') + ";>");
  CMConfigItem* g2 = item(alpha, CMObjectType::kResourceGroup, "<8;0;1;G2;><13;7;1;" + std::string(4990, 'y') + ";>");
  ASSERT_TRUE(g1 != nullptr && g2 != nullptr);
  // Makes a new export on each call, because one that has run is used up. The subtree is added
  // before the head is written, and then blocks are taken until the last one or a refusal.
  auto script = [&](std::vector<std::string>& blocks) {
    ZebScriptExport exported(fakes.client(), fixedClock(), "VZ", applications);
    exported.addSubtree(*alpha);
    exported.writeHead(2);
    // The bound keeps a faulty export that never reports its last block from looping for ever.
    for (int row = 0; row < 10; ++row) {
      const bool last = exported.fillBlock();
      // Taken before the refusal is tested, so `blocks` also holds what was in the block when the
      // export stopped.
      blocks.push_back(exported.block());
      if (last || exported.refused() != 0) break;
    }
    return std::pair{exported.refused(), exported.refusedName()};
  };
  std::vector<std::string> blocks;
  EXPECT_EQ(script(blocks), std::pair(0u, std::string()));
  std::string joined;
  for (const std::string& block : blocks) {
    EXPECT_LE(block.size(), 3999u);
    joined += block;
  }
  // Folded with the function tested on its own above, since the expected text of 5000 characters
  // would be unreadable here.
  std::string second = zeb_FoldScriptCommand("DEFINE G2 " + std::string(4990, 'y'));
  // The first command shows the fold written out: 10 characters and 61 x fill 71 columns, and the
  // other two x follow the hyphen. The closing line counts commands, not lines, so the folded ones
  // count as 2.
  EXPECT_EQ(joined, "* <CNFG Ver=\"03.70.01\" Appl=\"VZ\" Type=\"VZSC\" Level=\"2\" " + kDateTime + ">\n\n" +
                        "DEFINE G1 " + std::string(61, 'x') + "-\nxx\n\n" + second + "\n\n" +
                        "\n* <Total VZSC commands exported=2, " + kDateTime + ">\n\n");
  // The long command goes out over rows of 3,999 characters.
  ASSERT_GE(blocks.size(), 3u);
  EXPECT_EQ(blocks[1].size(), 3999u);

  // Through the table, where no registered application writes commands: the frame alone
  // in one row, which does not set LAST_LINE.
  const std::vector<TableRow> tableRows = rows(exportQuery(4, h(alpha)));
  // The table uses the registry, where the framework's application is the one registered. The two
  // groups therefore add nothing, and the total is 0.
  ASSERT_EQ(tableRows.size(), 1u);
  EXPECT_EQ(tableRows[0].status(), 0);
  EXPECT_EQ(tableRows[0].integer("LAST_LINE"), 0);
  EXPECT_EQ(tableRows[0].text("XML_BLOCK"),
            "* <CNFG Ver=\"03.70.01\" Appl=\"VZ\" Type=\"VZSC\" Level=\"2\" " + kDateTime + ">\n\n" +
                "\n* <Total VZSC commands exported=0, " + kDateTime + ">\n\n");

  CMConfigItem* invalid = item(alpha, CMObjectType::kResourceGroup, "<8;0;1;INVALID.ONE;><13;7;1;x;>");
  ASSERT_NE(invalid, nullptr);
  blocks.clear();
  // The item's own error was 6600, but the export refuses with 6168 and gives the item's name. G1
  // and G2 are valid and come earlier, which does not prevent the refusal.
  EXPECT_EQ(script(blocks), std::pair(6168u, std::string("INVALID.ONE")));
}

using ExchangeTableWithoutGroupsTest = ExchangeFakes;

// Uses the fixture that makes no items. Even a full export, which needs no start handle, has
// nothing to begin with and answers the status of an item not found.
TEST_F(ExchangeTableWithoutGroupsTest, AFullExportWithoutAGroupAnswers6048) {
  const std::vector<TableRow> all = rows(exportQuery(1));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status(), zebtest::wideStatus(6048));
}

}  // namespace exchange_table_test
