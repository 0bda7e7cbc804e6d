// A running manager's full XML document round trips through the real programs: exported
// through the exchange table with `zebhost sql`, imported into a manager on a fresh data
// directory with the queue-manager plug-in alone, and exported again, the two documents
// are the same but for the date, the change stamps and the handles the import gives. A
// queue manager keeps its host name on the way, so the system read back can still reach
// its agent; so does a system of the agent layer, whose class does not list it.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "tests/frontend/tables_host_fixture.h"
#include "tests/support/first_start_files.h"

namespace xml_round_trip_host_test {

using zebtest::HostProcess;

constexpr const char* kPort = "6561";
constexpr int kQueueManagerType = 4096;  // the plug-in's first resource type
const std::string kAffinity = "0000000000000200000000000000000000000000000";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The document with its date and time, the items' change stamps (when and by whom), and
// every item handle replaced by the order in which the handle first appears, so two
// documents of one configuration compare equal whatever handles and stamps their stores
// gave.
std::string withoutDatesAndHandles(const std::string& document) {
  std::string text = std::regex_replace(document, std::regex(" (Date|Time)=\"[^\"]*\""), " $1=\"\"");
  text = std::regex_replace(text, std::regex("<(TIMELSTMOD|UIDILSTMOD)>[^<]*</"), "<$1></");
  static const std::regex handle("<(HANDLE|PARENT)>([0-9A-F]{16})</(HANDLE|PARENT)>");
  std::map<std::string, int> seen{{"0000000000000000", 0}};
  std::string out;
  auto at = text.cbegin();
  for (std::sregex_iterator it(text.cbegin(), text.cend(), handle), end; it != end; ++it) {
    out.append(at, (*it)[0].first);
    const auto [entry, added] = seen.emplace((*it)[2].str(), static_cast<int>(seen.size()));
    out += "<" + (*it)[1].str() + ">#" + std::to_string(entry->second) + "</" + (*it)[3].str() + ">";
    at = (*it)[0].second;
  }
  out.append(at, text.cend());
  return out;
}

class XmlRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override { scratch_ = zebtest::makeScratchDir("xml-round-trip"); }

  // A data folder of a first start with the plug-in's own import file and `more` beside
  // it (none: the plug-in alone), without the example configuration.
  void prepare(const std::string& data, const std::string& more) {
    ASSERT_NO_FATAL_FAILURE(zebtest::placeFirstStartFiles(scratch_, data));
    std::filesystem::remove(data + "/import/VZEQJEXAMPLE.cdi");
    if (!more.empty()) std::ofstream(data + "/import/VZTQJ001.cdi", std::ios::binary) << more;
  }
  std::unique_ptr<HostProcess> start(const std::string& data) {
    auto run = std::make_unique<HostProcess>(
        std::vector<std::string>{"run"}, data,
        std::vector<std::pair<std::string, std::string>>{
            {"ZEB_FRONTEND_LIBRARY", ZEB_FRONT_END_LIBRARY}, {"ZEB_SQL_DIR", scratch_}, {"ZEB_SQL_PORT", kPort}});
    if (!run->waitForOutput("configuration running")) {
      ADD_FAILURE() << run->output() << run->errors();
      return nullptr;
    }
    return run;
  }
  // Runs the script with `zebhost sql` against the manager on `data`.
  std::pair<int, std::string> zebSql(const std::string& data, const std::string& statements) {
    const std::string script = scratch_ + "/sql-" + std::to_string(++scripts_) + ".sql";
    std::ofstream(script) << statements;
    return zebtest::runCommand("ZEB_DATA_DIR=" + data + " ZEB_SQL_DIR=" + scratch_ + " ZEB_SQL_PORT=" + kPort + " " +
                               ZEB_HOST_PROGRAM + " sql " + script + " 2>&1");
  }
  // Logs on with the plug-in's affinity, then runs `statements`.
  std::pair<int, std::string> asClient(const std::string& data, const std::string& statements) {
    return zebSql(data, "SELECT USER_HNDL, STATUS FROM ZEBCVTLL WHERE PRB_ACT = 3 AND USER_HNDL = "
                        "'0000000000000000' AND APPLID = 'QJ' AND USER_ID = '" + me_ + "' AND AFFINITY = '" +
                            kAffinity + "';\n" + statements);
  }
  static std::string exportTo(const std::string& file) {
    return "\\export " + file +
           "\nSELECT STATUS, LAST_LINE, XML_BLOCK FROM ZEBCVTZL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' "
           "AND RUN_TYPE = 1;\n";
  }

  const std::string me_ = zebtest::pgwire::userName();
  std::string scratch_;
  int scripts_ = 0;
};

// A group holding two queue managers on their hosts.
std::string itemImages() {
  const auto handle = [](int type, unsigned long id) { return CMConfigHandle::createPermanentHandle(type, id); };
  const CMConfigHandle group = handle(CMObjectType::kManagedSystemGroup, 1);
  return "$EXPORT$\n" +
         zebtest::imageLine(group, CMConfigHandle(), CMObjectType::kManagedSystemGroup, "<2;0;1;TRIPS;>") +
         zebtest::imageLine(handle(CMObjectType::kManagedSystem, 1), group, CMObjectType::kManagedSystem,
                            "<2015;1;1;QM.TRIP;><11;0;1;triphost;><32;1;1;3;>", kQueueManagerType) +
         zebtest::imageLine(handle(CMObjectType::kManagedSystem, 2), group, CMObjectType::kManagedSystem,
                            "<2015;1;1;QM.OTHER;><11;0;1;otherhost;><32;1;1;3;>", kQueueManagerType);
}

TEST_F(XmlRoundTripTest, AFullDocumentRoundTripsIntoAFreshDataDirectoryWithTheQueueManagersHostNames) {
  const std::string first = scratch_ + "/first.xml";
  const std::string original = scratch_ + "/original";
  ASSERT_NO_FATAL_FAILURE(prepare(original, itemImages()));
  {
    const std::unique_ptr<HostProcess> run = start(original);
    ASSERT_NE(run, nullptr);
    ASSERT_NE(run->output().find("ZEBCM042I Auto Import successful for file VZTQJ001"), std::string::npos)
        << run->output();
    const auto [status, output] = asClient(original, exportTo(first));
    ASSERT_EQ(status, 0) << output << run->errors();
    run->signal(SIGTERM);
    ASSERT_EQ(run->wait(), 0) << run->errors();
  }
  const std::string exported = readFile(first);
  // Each queue manager's element carries its host name.
  for (const char* host : {"triphost", "otherhost"}) {
    EXPECT_NE(exported.find(std::string("<HOSTNAME>") + host + "</HOSTNAME>\n"), std::string::npos)
        << host << "\n" << exported;
  }

  // A fresh data directory with the plug-in alone takes the document and gives it back.
  const std::string fresh = scratch_ + "/fresh";
  ASSERT_NO_FATAL_FAILURE(prepare(fresh, ""));
  const std::string second = scratch_ + "/second.xml";
  {
    const std::unique_ptr<HostProcess> run = start(fresh);
    ASSERT_NE(run, nullptr);
    const auto [status, output] = asClient(fresh, "\\import " + first + " 0000000000000000\n" + exportTo(second));
    ASSERT_EQ(status, 0) << output << run->errors() << exported;
    run->signal(SIGTERM);
    ASSERT_EQ(run->wait(), 0) << run->errors();
  }
  const std::string again = readFile(second);
  EXPECT_EQ(withoutDatesAndHandles(again), withoutDatesAndHandles(exported));
  EXPECT_NE(again.find("<HOSTNAME>triphost</HOSTNAME>\n"), std::string::npos) << again;
  // The import is the importing user's change.
  EXPECT_NE(again.find("<UIDILSTMOD>" + me_ + "</UIDILSTMOD>\n"), std::string::npos) << again;
}

// A managed system whose class does not list the host name among its attributes (a
// system of the agent layer) is exported with it all the same.
using zebtest::tableshost::TablesHostTest;

TEST_F(TablesHostTest, AnAgentLayerSystemIsExportedWithItsHostName) {
  const std::string me = zebtest::pgwire::userName();
  std::string error;
  const std::map<std::string, std::string> systems =
      zebtest::tableshost::storeAgentSystems(scratch, data, groupHandle, {{"AGT.SYS", "agthost", {"Q.ONE"}}}, error);
  ASSERT_FALSE(systems.empty()) << error;
  const std::unique_ptr<HostProcess> run = startHost(everyoneMayDoEverything(me));
  ASSERT_NE(run, nullptr);
  const std::string file = scratch + "/agent.xml";
  const auto [status, output] =
      zebSql(data, "SELECT USER_HNDL, STATUS FROM ZEBCVTLL WHERE PRB_ACT = 3 AND USER_HNDL = '0000000000000000' "
                   "AND APPLID = 'QJ' AND USER_ID = '" + me + "';\n\\export " + file +
                       "\nSELECT STATUS, LAST_LINE, XML_BLOCK FROM ZEBCVTZL WHERE PRB_ACT = 3 AND USER_HNDL = "
                       ":'USER_HNDL' AND RUN_TYPE = 1;\n");
  ASSERT_EQ(status, 0) << output << run->errors();
  const std::string document = readFile(file);
  EXPECT_NE(document.find("<CSNAME>AGT.SYS</CSNAME>\n      <HOSTNAME>agthost</HOSTNAME>\n"), std::string::npos)
      << document;
  run->signal(SIGTERM);
  EXPECT_EQ(run->wait(), 0) << run->errors();
}

}  // namespace xml_round_trip_host_test
