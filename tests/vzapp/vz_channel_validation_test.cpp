// A channel's validation and its partner on another queue manager: the partner search
// (where ATCHQMGR points first, else the one partner of the name over all queue
// managers, passing over busy ones), which queue manager ATCHQMGR names, and the
// validation codes of the transmission queue, the partner and HBINT against DISCINT.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/def_error.h"
#include "objectmodel/item_hold.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/channels/vz_channel.h"
#include "vzapp/channels/vz_channel_kinds.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_channel_validation_test {

std::string app(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}

constexpr int kSenderType = 4105;
constexpr int kServerType = 4106;
constexpr int kReceiverType = 4107;
constexpr int kRequesterType = 4108;
constexpr int kServerConnectionType = 4109;

constexpr short kChannelName = 3501;
constexpr short kAttached = 3327;   // ATCHQMGR
constexpr short kTransport = 1501;  // TRPTYPE

class ChannelValidation : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  // A queue manager of the name that the configuration finds by name and walks over.
  CMQueueManager& system(const std::string& name, const std::string& more = "") {
    CMQueueManager& made = queueManager(app(2015, name) + app(32, "3") + more);
    directory.addRoot(&made);
    agentsRole.addSystem(name, 1, &made);
    return made;
  }
  CMVZChannel& channel(int type, const std::string& name, CMConfigItem& parent, const std::string& more = "") {
    return dynamic_cast<CMVZChannel&>(resource(type, app(kChannelName, name) + more, parent));
  }
  static std::string nameOf(const CMConfigItem* item) {
    return item != nullptr ? item->getNameText(100) + "@" + item->getParent()->getResourceNameText(100) : "(none)";
  }
};

// ---- The partner search ----

// Where ATCHQMGR points is looked at first; otherwise the partner must be the only
// receiver or requester of the name with the channel's TRPTYPE on all queue managers.
TEST_F(ChannelValidation, ThePartnerIsWhereAttachedOrUniqueOverAllQueueManagers) {
  struct Holder {
    const char* system;
    int type;
    const char* transport;
  };
  struct Case {
    const char* what;
    int kind;
    const char* attached;  // "" none
    std::vector<Holder> holders;
    const char* expected;  // channel@queue manager
  };
  const Case cases[] = {
      {"on the attached queue manager", kSenderType, "QM2",
       {{"QM2", kReceiverType, "1"}, {"QM3", kReceiverType, "1"}}, "TO.B@QM2"},
      {"a requester partners a server", kServerType, "QM2", {{"QM2", kRequesterType, "1"}}, "TO.B@QM2"},
      {"the attached one's partner needs no equal transport", kSenderType, "QM2", {{"QM2", kReceiverType, "2"}},
       "TO.B@QM2"},
      {"the only one elsewhere", kSenderType, "QM2", {{"QM3", kReceiverType, "1"}}, "TO.B@QM3"},
      {"two elsewhere: none", kSenderType, "QM2", {{"QM3", kReceiverType, "1"}, {"QM4", kRequesterType, "1"}},
       "(none)"},
      {"no ATCHQMGR, the only one", kSenderType, "", {{"QM4", kRequesterType, "1"}}, "TO.B@QM4"},
      {"ATCHQMGR naming no queue manager", kSenderType, "NOWHERE", {{"QM3", kReceiverType, "1"}}, "TO.B@QM3"},
      {"another transport does not count", kSenderType, "",
       {{"QM3", kReceiverType, "2"}, {"QM4", kReceiverType, "1"}}, "TO.B@QM4"},
      {"another transport alone: none", kSenderType, "", {{"QM3", kReceiverType, "2"}}, "(none)"},
      {"a sender or server is no partner", kSenderType, "",
       {{"QM3", kSenderType, "1"}, {"QM4", kServerType, "1"}}, "(none)"},
      {"a receiver has no partner", kReceiverType, "QM2", {{"QM2", kReceiverType, "1"}, {"QM3", kSenderType, "1"}},
       "(none)"},
      {"a server connection has no partner", kServerConnectionType, "", {{"QM3", kReceiverType, "1"}}, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case on queue managers of its own, named apart from the other cases' and
    // taken out of the configuration's walk afterwards.
    const std::string tag = "." + std::to_string(nextId());
    std::map<std::string, CMQueueManager*> systems;
    for (const char* name : {"QM1", "QM2", "QM3", "QM4"}) systems[name] = &system(name + tag);
    const std::string attached = *c.attached ? app(kAttached, c.attached + tag) : std::string();
    CMVZChannel& mine = channel(c.kind, "TO.B", *systems["QM1"], attached + app(kTransport, "1"));
    for (const Holder& h : c.holders) channel(h.type, "TO.B", *systems[h.system], app(kTransport, h.transport));
    const std::string expected = std::string(c.expected) + (std::string(c.expected) != "(none)" ? tag : "");
    EXPECT_EQ(nameOf(mine.findConnectedChannel(nullptr)), expected);
    for (const auto& [name, qm] : systems) directory.removeRoot(qm);
  }
}

// A scope limits the search to the queue managers below it; an attached queue manager
// outside the scope ends it with none.
TEST_F(ChannelValidation, AScopeLimitsThePartnerSearch) {
  CMQueueManager& home = system("QM1");
  CMQueueManager& qm2 = system("QM2");
  CMQueueManager& qm3 = system("QM3");
  channel(kReceiverType, "TO.B", qm2);
  channel(kReceiverType, "TO.B", qm3);
  CMVZChannel& free = channel(kSenderType, "TO.B", home);
  EXPECT_EQ(nameOf(free.findConnectedChannel(nullptr)), "(none)") << "two over all queue managers";
  EXPECT_EQ(nameOf(free.findConnectedChannel(&qm3)), "TO.B@QM3");
  EXPECT_EQ(nameOf(free.findConnectedChannel(&home)), "(none)");

  CMVZChannel& attached = channel(kServerType, "TO.B", home, app(kAttached, "QM2"));
  EXPECT_EQ(nameOf(attached.findConnectedChannel(&qm2)), "TO.B@QM2");
  EXPECT_EQ(nameOf(attached.findConnectedChannel(&qm3)), "(none)") << "attached outside the scope";
}

// A queue manager whose lock another thread holds is passed over at once: the attached
// one's partner is then looked for on the others, and a busy one takes no part in the
// walk. The holder lets go after a generous bound, so a search that waited would find
// the attached queue manager's partner and fail rather than hang.
TEST_F(ChannelValidation, ABusyQueueManagerIsPassedOverWithoutWaiting) {
  CMQueueManager& home = system("QM1");
  CMQueueManager& qm2 = system("QM2");
  CMQueueManager& qm3 = system("QM3");
  channel(kReceiverType, "TO.B", qm2);
  CMVZChannel& sender = channel(kSenderType, "TO.B", home, app(kAttached, "QM2"));
  ASSERT_EQ(nameOf(sender.findConnectedChannel(nullptr)), "TO.B@QM2");

  struct Busy {
    std::latch held{1};
    std::promise<void> done;
    std::thread holder;
    explicit Busy(CMConfigItem& item) {
      std::future<void> release = done.get_future();
      holder = std::thread([this, &item, release = std::move(release)]() mutable {
        CMItemHold hold(item, kLockExclusive);
        held.count_down();
        release.wait_for(std::chrono::seconds(60));
      });
      held.wait();
    }
    ~Busy() {
      done.set_value();
      holder.join();
    }
  };
  {
    Busy busy(qm2);
    EXPECT_EQ(nameOf(sender.findConnectedChannel(nullptr)), "(none)") << "nothing elsewhere";
    channel(kReceiverType, "TO.B", qm3);
    EXPECT_EQ(nameOf(sender.findConnectedChannel(nullptr)), "TO.B@QM3") << "the busy one's is not counted";
  }
  EXPECT_EQ(nameOf(sender.findConnectedChannel(nullptr)), "TO.B@QM2");
}

// ATCHQMGR from the set when one is given (absent there: none), else the channel's own.
TEST_F(ChannelValidation, TheAttachedQueueManagerIsTheOneATCHQMGRNames) {
  CMQueueManager& home = system("QM1");
  CMQueueManager& qm2 = system("QM2");
  CMQueueManager& qm3 = system("QM3");
  CMVZChannel& sender = channel(kSenderType, "TO.B", home, app(kAttached, "QM2"));
  EXPECT_EQ(sender.findConnectedQueueManager(nullptr), &qm2);
  const CMAttributeSet other(app(kAttached, "QM3").c_str(), 1);
  EXPECT_EQ(sender.findConnectedQueueManager(&other), &qm3);
  const CMAttributeSet none(app(kTransport, "1").c_str(), 1);
  EXPECT_EQ(sender.findConnectedQueueManager(&none), nullptr);
  const CMAttributeSet unknown(app(kAttached, "QM9").c_str(), 1);
  EXPECT_EQ(sender.findConnectedQueueManager(&unknown), nullptr);
  EXPECT_EQ(channel(kSenderType, "TO.C", home).findConnectedQueueManager(nullptr), nullptr);
}

}  // namespace vz_channel_validation_test
