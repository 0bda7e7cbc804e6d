// Channel actions as a client runs them: the real host program with the queue-manager
// plug-in and a simulated agent and queue manager. Through psql a client starts, stops
// and resets a sender channel; each action reaches the real channel, whose status the
// channel's monitoring row then shows. An action on a channel the real queue manager
// lacks fails with the agent's code.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "tests/frontend/tables_host_fixture.h"
#include "tests/support/export_file_text.h"
#include "tests/support/first_start_files.h"
#include "tests/support/host_process.h"
#include "tests/support/vz_host_queries.h"

namespace vz_channel_host_test {

using zebtest::HostProcess;
using zebtest::tableshost::logon;
using zebtest::tableshost::outputLines;

constexpr int kApplication = 4096;  // the plug-in's keys and resource types: 4096 + the number
constexpr int kQueueManagerType = kApplication;
constexpr int kSenderType = kApplication + 9;
constexpr int kChannelStatus = kApplication + 3317;
constexpr int kChannelMessages = kApplication + 3314;

constexpr const char* kPort = "6557";
const std::string kNull(16, '0');
// The queue-manager application's affinity: a session acts on its items only with it.
const std::string kAffinity = "0000000000000200000000000000000000000000000";

// The items: a group holding QM.PAY on host hosta with two sender channels, TO.TWO, which
// the real queue manager has, and TO.NOWHERE, which it lacks.
std::string itemImages() {
  const auto handle = [](int type, unsigned long id) { return CMConfigHandle::createPermanentHandle(type, id); };
  const CMConfigHandle group = handle(CMObjectType::kManagedSystemGroup, 1);
  const CMConfigHandle manager = handle(CMObjectType::kManagedSystem, 1);
  return "$EXPORT$\n" +
         zebtest::imageLine(group, CMConfigHandle(), CMObjectType::kManagedSystemGroup, "<2;0;1;PAYMENTS;>") +
         zebtest::imageLine(manager, group, CMObjectType::kManagedSystem, "<11;0;1;hosta;><2015;1;1;QM.PAY;>",
                            kQueueManagerType) +
         zebtest::imageLine(handle(CMObjectType::kResource, 1), manager, CMObjectType::kResource,
                            "<3501;1;1;TO.TWO;>", kSenderType) +
         zebtest::imageLine(handle(CMObjectType::kResource, 2), manager, CMObjectType::kResource,
                            "<3501;1;1;TO.NOWHERE;>", kSenderType);
}

// The agent of hosta serving QM.PAY, the node that monitors it, and the real channel
// TO.TWO with its transmission queue.
const std::string kSimulation =
    "tables VOR PROPERTIES=VORPRCA CONNECTION=VORCONN SYSCOMMAND=VORSRCA GETRESOURCE=VORGRCAC "
    "UPDATERESOURCE=VORURCAC REQUESTACTION=VORACT\n"
    "node hosta::RCACFG product=XN version=03.70.00 affinities=00000000000002000000000000000000\n"
    "node QM.PAY:HOSTA affinities=00040000000000000000000000000000\n"
    "qmgr QM.PAY node=hosta::RCACFG platform=3 level=0x20 agent-platform=6 monitor=QM.PAY:HOSTA "
    "started=2026-12-01-08.00.00\n"
    "object QM.PAY QLOCAL QM.TWO attributes=<8;0;1;QM.TWO;><12;1;1;1;>\n"
    "object QM.PAY SDR TO.TWO attributes=<3505;1;1;QM.TWO;>\n";

class ChannelActionsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = zebtest::makeScratchDir("vz-channel");
    data_ = scratch_ + "/data";
    ASSERT_NO_FATAL_FAILURE(zebtest::placeFirstStartFiles(scratch_, data_));
    std::ofstream(data_ + "/import/VZCQJ001.cdi", std::ios::binary) << itemImages();
    std::ofstream(scratch_ + "/agents.sim") << kSimulation;
    run_ = std::make_unique<HostProcess>(
        std::vector<std::string>{"run", "--agents", scratch_ + "/agents.sim"}, data_,
        std::vector<std::pair<std::string, std::string>>{
            {"ZEB_FRONTEND_LIBRARY", ZEB_FRONT_END_LIBRARY}, {"ZEB_SQL_DIR", scratch_}, {"ZEB_SQL_PORT", kPort}});
    ASSERT_TRUE(run_->waitForOutput("configuration running")) << run_->output() << run_->errors();
    ASSERT_NE(run_->output().find("ZEBCM042I Auto Import successful for file VZCQJ001"), std::string::npos)
        << run_->output();
    const std::string manager = handlesOf(CMObjectType::kManagedSystem, kQueueManagerType, "'" + kNull + "'").at(
        "hosta:QM.PAY");
    channels_ = handlesOf(CMObjectType::kResource, kSenderType, "'" + manager + "'");
    ASSERT_EQ(channels_.size(), 2u);
  }
  void TearDown() override {
    if (run_ == nullptr) return;
    run_->signal(SIGTERM);
    EXPECT_EQ(run_->wait(), 0) << run_->errors();
  }

  std::pair<int, std::string> psql(const std::string& statements) {
    return zebtest::runPsqlScript(scratch_, kPort, statements, scripts_);
  }
  // The handles of the items of the type below the parent, by name.
  std::map<std::string, std::string> handlesOf(int type, int resourceType, const std::string& parent) {
    auto [status, output] = psql(logon(me_) + zebtest::objectListQuery(type, resourceType, parent));
    EXPECT_EQ(status, 0) << output;
    std::map<std::string, std::string> handles;
    const std::vector<std::string> lines = outputLines(output);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].substr(0, 2), "0|") << output;
      if (lines[i].size() > 19) handles[lines[i].substr(19)] = lines[i].substr(2, 16);
    }
    return handles;
  }
  // The item's actual values by attribute key. The session has the application's
  // affinity: the first read brings the agent of the host online.
  std::map<int, std::string> actual(const std::string& handle, std::string* text = nullptr) {
    const auto [status, output] = psql(logon(me_, " AND AFFINITY = '" + kAffinity + "'") +
                                       "SELECT STATUS, PROP_NAME, PROP_VAL, SUBST_TEXT FROM ZEBCVTBL WHERE PRB_ACT = 3 "
                                       "AND USER_HNDL = :'USER_HNDL' AND HANDLE = '" +
                                       handle + "' AND DATA_SRC = 2;\n");
    EXPECT_EQ(status, 0) << output;
    if (text != nullptr) *text = output;
    std::map<int, std::string> values;
    const std::vector<std::string> lines = outputLines(output);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::vector<std::string> columns;
      std::istringstream in(lines[i]);
      for (std::string column; std::getline(in, column, '|');) columns.push_back(column);
      columns.resize(3);
      if (columns[0] != "0" || columns[1].empty()) continue;
      values[std::stoi(columns[1])] = columns[2];
    }
    return values;
  }
  // One channel action on the item: STATUS|RESULT_RC of each result row.
  std::vector<std::string> action(const std::string& handle, int code) {
    const auto [status, output] = psql(logon(me_, " AND AFFINITY = '" + kAffinity + "'") +
                                       "SELECT STATUS, RESULT_RC FROM ZEBCVTML WHERE PRB_ACT = 3 AND USER_HNDL = "
                                       ":'USER_HNDL' AND HANDLE = '" +
                                       handle + "' AND IN_ATTR = '<2735;1;1;" + std::to_string(code) + ";>';\n");
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> lines = outputLines(output);
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }
  std::string statusOf(const std::string& handle) {
    std::string text;
    const std::map<int, std::string> values = actual(handle, &text);
    const auto found = values.find(kChannelStatus);
    return found != values.end() ? found->second : "(none) " + text;
  }

  const std::string me_ = zebtest::pgwire::userName();
  std::string scratch_;
  std::string data_;
  std::unique_ptr<HostProcess> run_;
  std::map<std::string, std::string> channels_;  // handles by name
  int scripts_ = 0;
};

// Start, stop and reset reach the real channel: its status follows start and stop
// (running 3, stopped 6); a reset leaves it stopped with its message count at 0.
TEST_F(ChannelActionsHost, StartStopAndResetChangeTheRealChannel) {
  const std::string channel = channels_.at("TO.TWO");
  EXPECT_EQ(statusOf(channel), "0") << "inactive before any action";

  EXPECT_EQ(action(channel, 1), std::vector<std::string>{"0|0"});
  EXPECT_EQ(statusOf(channel), "3");

  EXPECT_EQ(action(channel, 2), std::vector<std::string>{"0|0"});
  EXPECT_EQ(statusOf(channel), "6");

  EXPECT_EQ(action(channel, 3), std::vector<std::string>{"0|0"});
  const std::map<int, std::string> reset = actual(channel);
  EXPECT_EQ(reset.count(kChannelStatus) != 0 ? reset.at(kChannelStatus) : "", "6");
  EXPECT_EQ(reset.count(kChannelMessages) != 0 ? reset.at(kChannelMessages) : "", "0");
}

// A channel the real queue manager lacks: the action fails with the agent's code for a
// missing object, and the other channel is untouched.
TEST_F(ChannelActionsHost, AnActionOnAMissingRealChannelFails) {
  const std::vector<std::string> rows = action(channels_.at("TO.NOWHERE"), 1);
  ASSERT_EQ(rows.size(), 1u);
  // The agent's failure for an object the real queue manager does not have.
  const std::string failed = std::to_string(0x841770);
  EXPECT_EQ(rows[0], failed + "|" + failed);
  EXPECT_EQ(statusOf(channels_.at("TO.TWO")), "0");
}

}  // namespace vz_channel_host_test
