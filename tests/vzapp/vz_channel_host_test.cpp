// Channel actions as a client runs them: the real host program with the queue-manager
// plug-in and a simulated agent and queue manager. Through psql a client starts, stops
// and resets a sender channel; each action reaches the real channel, whose status the
// channel's monitoring row then shows. An action on a channel the real queue manager
// lacks fails with the agent's code.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "tests/support/export_file_text.h"
#include "tests/support/vz_host_fixture.h"

namespace vz_channel_host_test {

constexpr int kApplication = 4096;  // the plug-in's keys and resource types: 4096 + the number
constexpr int kQueueManagerType = kApplication;
constexpr int kSenderType = kApplication + 9;
constexpr int kChannelStatus = kApplication + 3317;
constexpr int kChannelMessages = kApplication + 3314;

constexpr const char* kPort = "6557";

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

class ChannelActionsHost : public zebtest::VZHostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        startHost({"vz-channel", kPort, "VZCQJ001", itemImages(), kSimulation}));
    std::vector<std::string> others;
    const std::string manager =
        children(CMObjectType::kManagedSystem, kQueueManagerType, kNullHandle, &others)
            .at("hosta:QM.PAY");
    channels_ = children(CMObjectType::kResource, kSenderType, manager, &others);
    EXPECT_EQ(others, std::vector<std::string>{});
    ASSERT_EQ(channels_.size(), 2u);
  }
  // One channel action on the item: STATUS|RESULT_RC of each result row.
  std::vector<std::string> action(const std::string& handle, int code) {
    return function(handle, "<2735;1;1;" + std::to_string(code) + ";>", "STATUS, RESULT_RC");
  }
  std::string statusOf(const std::string& handle) {
    std::string text;
    const std::map<int, std::string> values = actual(handle, &text);
    const auto found = values.find(kChannelStatus);
    return found != values.end() ? found->second : "(none) " + text;
  }

  std::map<std::string, std::string> channels_;  // handles by name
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
