// The four queue kinds: the kind that never changes, the one name space they share,
// which attributes a real queue carries and takes by platform, level and kind, the
// middleware's own defaults beneath the queue manager's default object, the page-set
// difference a view does not show, and validation: the queue rules, each kind's own
// checks and the transmission-queue check that looks at the channels.

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/substitution_text.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/cached_resource.h"
#include "objectmodel/def_error.h"
#include "objectmodel/item_hold.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/channels/cluster_items.h"
#include "vzapp/objects/queue_manager.h"
#include "vzapp/objects/vz_queue.h"

namespace vz_queue_test {

std::string app(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}
std::string level(int bits) { return app(2814, std::to_string(bits)); }
std::string platform(int code) { return app(32, std::to_string(code)); }

CMAttribute attribute(int number, const std::string& value, short application = 1) {
  CMAttribute made(static_cast<short>(number), application);
  made.setValue(value);
  return made;
}

std::string valueOf(const CMAttribute& attribute) {
  if (attribute.getCount() == 0) return "(none)";
  std::string value;
  attribute.getValue(value, 0);
  return value;
}

constexpr int kQueueType = 4097;
constexpr int kProcessType = 4099;
constexpr int kNamelistType = 4100;
constexpr int kLocalType = 4101;
constexpr int kRemoteType = 4102;
constexpr int kAliasType = 4103;
constexpr int kModelType = 4104;
constexpr int kSenderType = 4105;
constexpr int kServerType = 4106;
constexpr int kReceiverType = 4107;
constexpr int kStorageClassType = 4110;

constexpr short kType = 20;
constexpr short kQueueName = 2016;
constexpr short kDisposition = 3570;

const CMDefError::_Severity kOthersToo = static_cast<CMDefError::_Severity>(0);
const CMDefError::_Severity kOwnOnly = CMDefError::kSeverityDefault;

class Queues : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  CMVZQueue& queue(int type, const std::string& text, CMConfigItem& parent) {
    return dynamic_cast<CMVZQueue&>(resource(type, text, parent));
  }
  // A queue manager of the platform and level (0: none reported) and nothing else.
  CMQueueManager& system(int platformCode, int levelBits, const std::string& more = "") {
    return queueManager(app(2015, "QM" + std::to_string(nextId())) + platform(platformCode) +
                        (levelBits != 0 ? level(levelBits) : std::string()) + more);
  }
  // A queue made from a prototype, with only the attributes of its own in `text`.
  CMVZQueue& inherited(int type, const std::string& text, CMConfigItem& parent) {
    CMConfigItem* item = application.createNewItem(&ports, &parent, CMObjectType(CMObjectType::kResource),
                                                   CMResourceType(type), zebtest::handleOf(CMObjectType::kResource,
                                                                                          nextId()),
                                                   text.c_str(), nullptr, 0, 1);
    EXPECT_NE(item, nullptr);
    directory.registerItem(item);
    return dynamic_cast<CMVZQueue&>(*item);
  }
  static std::vector<unsigned> codesOf(const CMDefErrorSet& errors) {
    std::vector<unsigned> codes;
    for (const CMResultObject* error : errors) codes.push_back(dynamic_cast<const CMDefError&>(*error).getErrorType());
    return codes;
  }
};

// ---- The kind ----

// Each kind's constructor presets TYPE; it is never altered in place, kept on a revert,
// and sent with every update so that the agent addresses the right kind. A queue that a
// prototype describes but for its kind counts as having no attributes of its own, so the
// framework keeps no record of it.
TEST_F(Queues, TheKindIsPresetKeptAndSentWithEveryUpdate) {
  CMQueueManager& qm = system(11, 0xFFFF);
  struct Case {
    int type;
    const char* kind;
  };
  const Case cases[] = {{kLocalType, "1"}, {kModelType, "2"}, {kAliasType, "3"}, {kRemoteType, "6"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CMVZQueue& bare = inherited(c.type, "", qm);
    EXPECT_EQ(zebtest::attributeText(bare.getAttributeSet()), app(kType, c.kind));
    EXPECT_EQ(bare.attributesAreNull(), 1);
    EXPECT_FALSE(store.records().record(qm.getHandle(), bare.getHandle()).has_value());
    CMVZQueue& described = inherited(c.type, app(2013, "text"), qm);
    EXPECT_EQ(described.attributesAreNull(), 0);
    EXPECT_TRUE(store.records().record(qm.getHandle(), described.getHandle()).has_value());

    CMVZQueue& q = queue(c.type, app(kQueueName, "Q"), qm);
    EXPECT_EQ(q.getAttributeSet().getAttributeValue(CMAttributeKey(kType, 1)), c.kind);
    EXPECT_EQ(q.canAlter(attribute(kType, "1")), 0);
    EXPECT_EQ(q.canAlter(attribute(15, "10")), 1);
    CMAttributeSet withKind((app(15, "10") + app(kType, "3")).c_str(), 1);
    CMAttributeSet withoutKind((app(15, "10") + app(2013, "text")).c_str(), 1);
    CMAttributeSet otherApplication(zebtest::attributeText(kType, 2, {"3"}).c_str(), 1);
    EXPECT_EQ(q.canAlter(withKind), 0);
    EXPECT_EQ(q.canAlter(withoutKind), 1);
    EXPECT_EQ(q.canAlter(otherApplication), 1);

    EXPECT_EQ(q.isAttributeRevertable(attribute(kType, c.kind)), 0);
    EXPECT_EQ(q.isAttributeRevertable(attribute(kType, c.kind, 2)), 1);
    EXPECT_EQ(q.isAttributeRevertable(attribute(15, "10")), 1);

    CMAttributeSet identifier;
    q.getRCAUpdateIdentifierAttributes(identifier);
    EXPECT_EQ(zebtest::attributeText(identifier), app(kType, c.kind));
    EXPECT_EQ(q.getRCAResourceType(), CMResourceType(c.type));
  }
  // A queue of no known kind has no TYPE: nothing to send, and only an empty set of its
  // own counts as none.
  CMVZQueue& plain = inherited(kQueueType, "", qm);
  EXPECT_EQ(plain.getAttributeSet().entries(), 0u);
  EXPECT_EQ(plain.attributesAreNull(), 1);
  CMAttributeSet identifier;
  plain.getRCAUpdateIdentifierAttributes(identifier);
  EXPECT_EQ(identifier.entries(), 0u);
  EXPECT_EQ(inherited(kQueueType, app(2013, "text"), qm).attributesAreNull(), 0);
}

// A real queue as its agent reported it is an item without a handle: it keeps the kind it
// reported, gets its class's kind when it reported none, and is never stored.
TEST_F(Queues, ARealQueueKeepsItsReportedKindAndIsNeverStored) {
  struct Case {
    int type;
    std::string text;
    const char* kind;
  };
  const Case cases[] = {
      {kLocalType, app(kQueueName, "Q.A"), "1"},
      {kAliasType, app(kQueueName, "Q.B") + app(kType, "3"), "3"},
      {kLocalType, app(kQueueName, "Q.C") + app(kType, "7"), "7"},
  };
  const std::size_t stored = store.records().recordCount();
  const int batches = store.records().batchCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<CMConfigItem> real(application.createNewItem(&ports, nullptr, CMObjectType(CMObjectType::kResource),
                                                                 CMResourceType(c.type), CMConfigHandle(),
                                                                 c.text.c_str(), nullptr, 0, 1));
    ASSERT_NE(real, nullptr);
    ASSERT_TRUE(real->getHandle().isNull());
    EXPECT_EQ(real->getAttributeSet().getAttributeValue(CMAttributeKey(kType, 1)), c.kind);
  }
  EXPECT_EQ(store.records().recordCount(), stored);
  EXPECT_EQ(store.records().batchCount(), batches);
}

// ---- One name space ----

TEST_F(Queues, TheFourKindsShareTheirDuplicateTypes) {
  CMQueueManager& qm = system(11, 0xFFFF);
  const std::vector<int> expected = {4101, 4102, 4103, 4104};
  for (int type : {kQueueType, kLocalType, kRemoteType, kAliasType, kModelType}) {
    SCOPED_TRACE(type);
    CMVZQueue& q = queue(type, app(kQueueName, "Q"), qm);
    ASSERT_EQ(q.getNumDupResourceTypes(), 4);
    CMResourceType types[5] = {1, 1, 1, 1, 1};
    q.getDupResourceTypes(types, 4);
    EXPECT_EQ(std::vector<int>(types, types + 4), expected);
    EXPECT_EQ(types[4].getType(), 1) << "nothing past the count";
  }
  EXPECT_EQ(CMVZQueue::staticGetNumDupResourceTypes(), 4);
  CMResourceType types[3] = {1, 1, 1};
  CMVZQueue::staticGetDupResourceTypes(2, types, 2);
  EXPECT_EQ(types[0].getType(), 2 * 4096 + 5);
  EXPECT_EQ(types[1].getType(), 2 * 4096 + 6);
  EXPECT_EQ(types[2].getType(), 1);
  CMVZQueue::staticGetDupResourceTypes(1, nullptr, 4);
}

// Any two queues of the four kinds share a name space, but a GROUP queue and a COPY queue
// do not; a queue of no known kind or another object type is another name space.
TEST_F(Queues, NameSpaceAcrossKindsAndDispositions) {
  CMQueueManager& qm = system(1, 0xFFFF);
  struct Case {
    int mineType;
    const char* mine;  // disposition; "" none
    int theirType;
    const char* theirs;
    int same;
    int duplicate;  // of the same name
  };
  const Case cases[] = {
      {kLocalType, "", kAliasType, "", 1, 1},   {kAliasType, "", kRemoteType, "", 1, 1},
      {kModelType, "1", kLocalType, "4", 1, 1}, {kRemoteType, "", kModelType, "", 1, 1},
      {kLocalType, "2", kAliasType, "3", 0, 0}, {kAliasType, "3", kLocalType, "2", 0, 0},
      {kLocalType, "2", kLocalType, "2", 1, 1}, {kLocalType, "1", kRemoteType, "2", 1, 0},
      {kLocalType, "", kQueueType, "", 0, 0},   {kQueueType, "", kLocalType, "", 1, 1},
      {kLocalType, "", kProcessType, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mineType << "/" << c.mine << " " << c.theirType << "/" << c.theirs);
    auto disposition = [](const char* value) { return *value ? app(kDisposition, value) : std::string(); };
    CMVZQueue& mine = queue(c.mineType, app(kQueueName, "Q") + disposition(c.mine), qm);
    const short nameNumber = c.theirType == kProcessType ? 2012 : kQueueName;
    CMConfigItem& theirs = resource(c.theirType, app(nameNumber, "Q") + disposition(c.theirs), qm);
    EXPECT_EQ(mine.isSameNameSpace(theirs), c.same);
    EXPECT_EQ(mine.isDuplicateObject(theirs, nullptr), c.duplicate);
  }
  // A prototype of a queue is a queue of the name space, whatever the dispositions.
  CMVZQueue& group = queue(kLocalType, app(kQueueName, "P") + app(kDisposition, "2"), qm);
  std::unique_ptr<CMConfigItem> prototype = makeOwned(CMObjectType::kResourceModel, kAliasType);
  ASSERT_NE(prototype, nullptr);
  EXPECT_EQ(group.isSameNameSpace(*prototype), 1);
}

// The framework finds an alias queue where a local queue of the same name is looked for,
// and a client cannot rename a queue onto another kind's name.
TEST_F(Queues, TheFrameworkSeesOneNameSpace) {
  CMQueueManager& qm = system(11, 0xFFFF);
  CMVZQueue& local = queue(kLocalType, app(kQueueName, "SAME"), qm);
  CMVZQueue& alias = queue(kAliasType, app(kQueueName, "SAME"), qm);
  CMConfigItem& process = resource(kProcessType, app(2012, "SAME"), qm);
  const CMCachedResource localEntry(&local);
  const CMCachedResource aliasEntry(&alias);
  const CMCachedResource processEntry(&process);
  EXPECT_TRUE(localEntry.isEqual(&aliasEntry));
  EXPECT_FALSE(localEntry.isEqual(&processEntry));

  CMVZQueue& renamed = queue(kRemoteType, app(kQueueName, "OTHER"), qm);
  renamed.markClientEdited();
  CMSubstitutionText text;
  EXPECT_EQ(renamed.setAttribute(attribute(kQueueName, "SAME"), 1, 0, &text), 0x4217EEu);
  EXPECT_EQ(std::string(text), "QUEUE;SAME");
  EXPECT_EQ(renamed.getResourceNameText(100), "OTHER");
}

// ---- The real queue ----

TEST_F(Queues, AttributesOfTheRealQueueByPlatformAndLevel) {
  struct Profile {
    int platform;
    int level;  // 0: none reported
  };
  const Profile profiles[] = {
      {11, 0},        // 0: unknown level
      {1, 0x1FFF},    // 1: the mainframe platform
      {4, 0x1},       // 2
      {4, 0x1802},    // 3
      {13, 0x1800},   // 4
      {3, 0x1000},    // 5
      {11, 0x25},     // 6
      {11, 0x800},    // 7
  };
  struct Row {
    int number;
    int exists[8];
  };
  const Row rows[] = {
      {8, {1, 1, 0, 1, 1, 1, 1, 1}},     // HARDENBO: on platform 4 only with bit 0x2
      {22, {1, 1, 0, 1, 1, 1, 1, 1}},    // BOTHRESH
      {2019, {1, 1, 0, 1, 1, 1, 1, 1}},  // BOQNAME
      {34, {0, 1, 0, 0, 0, 0, 1, 0}},    // DISTL: a known level with 0x4
      {45, {1, 0, 0, 0, 1, 1, 1, 1}},    // SCOPE: not on platforms 1 and 4
      {57, {0, 1, 1, 0, 0, 0, 1, 0}},    // INDXTYPE: a known level with 0x1
      {61, {0, 1, 0, 0, 0, 0, 1, 0}},    // DEFBIND: a known level with 0x20
      {78, {0, 0, 0, 0, 0, 1, 0, 1}},    // NPMCLASS
      {128, {1, 0, 0, 1, 0, 1, 0, 0}},   // STATQ: 0x1000 on platforms 3, 4, 11
      {134, {1, 1, 0, 1, 1, 1, 0, 0}},   // ACCTQ: 0x1000
      {3583, {0, 1, 0, 0, 0, 0, 0, 0}},  // STGCLASS: the mainframe platform
      {2029, {0, 1, 0, 0, 0, 0, 1, 0}},  // CLUSTER: the resource base's rule first
      {2799, {0, 0, 0, 0, 0, 0, 0, 0}},  // a validation switch: never
      {15, {1, 1, 1, 1, 1, 1, 1, 1}},    // MAXDEPTH
  };
  for (int p = 0; p < 8; ++p) {
    SCOPED_TRACE(testing::Message() << "platform " << profiles[p].platform << " level " << profiles[p].level);
    CMQueueManager& qm = system(profiles[p].platform, profiles[p].level);
    CMVZQueue& q = queue(kLocalType, app(kQueueName, "Q"), qm);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.number);
      EXPECT_EQ(q.canExistInActual(4096 + row.number), row.exists[p]);
      // The application part of the key plays no part.
      EXPECT_EQ(q.canExistInActual(2 * 4096 + row.number), row.exists[p]);
    }
  }
}

// The cluster workload and monitoring queue attributes depend on the kind too.
TEST_F(Queues, AttributesOfTheRealQueueByKind) {
  struct Row {
    int number;
    int local, remote, alias, model;
  };
  const Row rows[] = {
      {95, 1, 1, 1, 0},   // CLWLRANK
      {96, 1, 1, 1, 0},   // CLWLPRTY
      {98, 1, 0, 0, 0},   // CLWLUSEQ
      {123, 1, 0, 0, 1},  // MONQ
  };
  struct Profile {
    int level;
    bool has;
  };
  for (const Profile& profile : {Profile{0x1000, true}, Profile{0, true}, Profile{0xFFF, false}}) {
    SCOPED_TRACE(profile.level);
    CMQueueManager& qm = system(3, profile.level);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.number);
      const int expected[] = {row.local, row.remote, row.alias, row.model};
      const int types[] = {kLocalType, kRemoteType, kAliasType, kModelType};
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(queue(types[i], "", qm).canExistInActual(4096 + row.number), profile.has ? expected[i] : 0)
            << types[i];
      }
    }
  }
}

TEST_F(Queues, WhatAnUpdateOfTheRealQueueMaySet) {
  struct Case {
    const char* name;
    int platform;
    int type;
    std::string text;
    int number;
    int settable;
  };
  const Case cases[] = {
      {"DEFTYPE of a model queue", 11, kModelType, "", 7, 1},
      {"DEFTYPE of a local queue", 11, kLocalType, "", 7, 0},
      {"DEFTYPE of an alias queue", 11, kAliasType, "", 7, 0},
      {"TYPE", 11, kLocalType, "", kType, 0},
      {"the name", 11, kRemoteType, "", kQueueName, 0},
      {"STGCLASS named on the mainframe", 1, kLocalType, app(3583, "SC1"), 3583, 1},
      {"STGCLASS with a leading blank", 1, kLocalType, app(3583, " SC1"), 3583, 0},
      {"STGCLASS empty", 1, kLocalType, app(3583, ""), 3583, 0},
      {"STGCLASS only by default", 1, kLocalType, "", 3583, 0},
      {"STGCLASS elsewhere", 11, kLocalType, app(3583, "SC1"), 3583, 0},
      {"a date the real system stamps", 11, kLocalType, "", 2027, 0},
      {"MAXDEPTH", 11, kLocalType, "", 15, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMVZQueue& q = queue(c.type, app(kQueueName, "Q") + c.text, system(c.platform, 0xFFFF));
    EXPECT_EQ(q.canBeSetInActual(4096 + c.number), c.settable);
  }
}

// ---- Defaults ----

// The middleware's own defaults, by platform and level, for what the default object does
// not give.
TEST_F(Queues, FixedDefaultsByPlatformAndLevel) {
  struct Profile {
    int platform;
    int level;  // 0: none reported
  };
  const Profile profiles[] = {{1, 0x1000}, {1, 0x1}, {11, 0x1000}, {13, 0x1}, {3, 0}};
  struct Row {
    int number;
    const char* values[5];
  };
  const char* const none = "(none)";
  const Row rows[] = {
      {4, {"4", "4", "2", "2", "2"}},  // DEFSOPT
      {5, {"0", "0", "0", "0", "0"}},  // DEFPSIST
      {6, {"0", "0", "0", "0", "0"}},
      {8, {"0", "0", "0", "0", "0"}},
      {9, {"0", "0", "0", "0", "0"}},
      {10, {"0", "0", "0", "0", "0"}},
      {12, {"0", "0", "0", "0", "0"}},  // USAGE
      {16, {"0", "0", "0", "0", "0"}},
      {22, {"0", "0", "0", "0", "0"}},
      {24, {"0", "0", "0", "0", "0"}},  // TRIGGER
      {26, {"0", "0", "0", "0", "0"}},
      {34, {"0", "0", "0", "0", "0"}},
      {43, {"0", "0", "0", "0", "0"}},
      {44, {"0", "0", "0", "0", "0"}},
      {46, {"0", "0", "0", "0", "0"}},
      {57, {"0", "0", "0", "0", "0"}},
      {61, {"0", "0", "0", "0", "0"}},
      {78, {"0", "0", "0", "0", "0"}},
      {13, {"4194304", "4194304", "4194304", "4194304", "4194304"}},  // MAXMSGL
      {15, {"5000", "5000", "5000", "5000", "5000"}},                 // MAXDEPTH
      {21, {"999999999", "999999999", "999999999", "999999999", "999999999"}},
      {54, {"999999999", "999999999", "999999999", "999999999", "999999999"}},
      {28, {"1", "1", "1", "1", "1"}},
      {29, {"1", "1", "1", "1", "1"}},
      {42, {"1", "1", "1", "1", "1"}},
      {45, {"1", "1", "1", "1", "1"}},
      {40, {"80", "80", "80", "80", "80"}},  // QDEPTHHI
      {41, {"40", "40", "40", "40", "40"}},  // QDEPTHLO
      {95, {"0", none, "0", none, "0"}},     // CLWLRANK: bit 0x1000, which an unknown level has
      {96, {"0", none, "0", none, "0"}},
      {98, {"-3", none, "-3", none, "-3"}},   // CLWLUSEQ
      {128, {"-3", none, "-3", none, "-3"}},  // STATQ
      {134, {"-3", none, none, none, none}},  // ACCTQ: the mainframe platform only
      {123, {none, none, none, none, none}},  // MONQ: none
      {2784, {"3", "3", "3", "3", "3"}},      // the validation switches inherit
      {2785, {"3", "3", "3", "3", "3"}},
      {2787, {"3", "3", "3", "3", "3"}},
      {2788, {"3", "3", "3", "3", "3"}},
      {2789, {"3", "3", "3", "3", "3"}},
      {2790, {"3", "3", "3", "3", "3"}},
      {2791, {"3", "3", "3", "3", "3"}},
      {2799, {"3", "3", "3", "3", "3"}},
      {2786, {none, none, none, none, none}},  // IGNPREFX: the queue manager's only
      {2813, {"vzm,G,1967102", "vzm,G,1967102", "vzm,G,1967102", "VZM,G,1967102", "vzm,G,1967102"}},
      {3583, {"DEFAULT", "DEFAULT", none, none, none}},  // STGCLASS
      {2013, {none, none, none, none, none}},            // DESCR
  };
  for (int p = 0; p < 5; ++p) {
    SCOPED_TRACE(testing::Message() << "platform " << profiles[p].platform << " level " << profiles[p].level);
    CMQueueManager& qm = system(profiles[p].platform, profiles[p].level);
    for (int type : {kLocalType, kAliasType, kQueueType}) {
      CMVZQueue& q = queue(type, app(kQueueName, "Q"), qm);
      for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << type << " " << row.number);
        CMAttribute value{CMAttributeKey(static_cast<short>(row.number), 1)};
        q.getDefaultAttribute(value);
        EXPECT_EQ(valueOf(value), row.values[p]);
        // Another application's key of the same number has none.
        CMAttribute foreign{CMAttributeKey(static_cast<short>(row.number), 2)};
        q.getDefaultAttribute(foreign);
        EXPECT_EQ(valueOf(foreign), none);
      }
    }
  }
}

// The queue manager's default object wins where it gives a value; the fixed default
// fills in outside a hold and where it gives none.
TEST_F(Queues, TheDefaultObjectComesFirst) {
  CMQueueManager& qm = system(11, 0x1000);
  queue(kLocalType, app(kQueueName, "SYSTEM.DEFAULT.LOCAL.QUEUE") + app(15, "900") + app(123, "-3"), qm);
  CMVZQueue& q = queue(kLocalType, app(kQueueName, "APP.Q"), qm);
  auto read = [&q](short number) {
    CMAttribute out{CMAttributeKey(number, 1)};
    q.getResolvedAttributeOrDefault(out, CMAttributeKey(number, 1));
    return valueOf(out);
  };
  EXPECT_EQ(read(15), "5000");
  EXPECT_EQ(read(123), "(none)");
  {
    const CMDefaultAttributesHold hold(q);
    ASSERT_TRUE(hold.held());
    EXPECT_EQ(read(15), "900");
    EXPECT_EQ(read(123), "-3");
    EXPECT_EQ(read(41), "40") << "not on the default object";
  }
  EXPECT_EQ(read(15), "5000");
}

// ---- Discrepancies and dynamic queues ----

TEST_F(Queues, APageSetDifferenceIsNotViewedButUpdated) {
  CMVZQueue& q = queue(kLocalType, app(kQueueName, "Q"), system(1, 0xFFFF));
  struct Case {
    int number;
    short application;
    int kind;
    int differs;
  };
  const Case cases[] = {
      {4077, 1, 3, 0}, {4077, 1, 2, 1}, {4077, 1, 10, 1}, {4077, 1, 1, 1}, {4077, 2, 3, 1}, {15, 1, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number << " kind " << c.kind);
    CMAttribute defined = attribute(c.number, "1", c.application);
    const CMAttribute actual = attribute(c.number, "2", c.application);
    EXPECT_EQ(q.shouldBeTreatedAsDiscrepancy(CMAttributeKey(static_cast<short>(c.number), c.application), &defined,
                                             &actual, c.kind),
              c.differs);
  }
}

TEST_F(Queues, ALocalQueueWithPermanentDynamicDefinitionIsDynamic) {
  CMQueueManager& qm = system(11, 0xFFFF);
  struct Case {
    int type;
    std::string text;
    int dynamic;
  };
  const Case cases[] = {
      {kLocalType, app(7, "2"), 1},
      {kLocalType, app(7, "3"), 0},
      {kLocalType, app(7, "1"), 0},
      {kLocalType, "", 0},
      {kModelType, app(7, "2"), 0},  // the template, not a dynamic queue
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(queue(c.type, app(kQueueName, "Q") + c.text, qm).isDynamic(), c.dynamic);
  }
}

// ---- Validation ----

// A sender or server channel whose XMITQ is exactly the queue's name serves it.
TEST_F(Queues, TheSenderChannelSearch) {
  CMQueueManager& qm = system(11, 0xFFFF);
  struct Case {
    int type;
    const char* xmitq;
    int application;
    int stops;
  };
  const Case cases[] = {
      {kSenderType, "TO.B.XMIT", 1, 1},  {kServerType, "TO.B.XMIT", 1, 1}, {kReceiverType, "TO.B.XMIT", 1, 0},
      {kSenderType, "TO.B.XMITX", 1, 0}, {kSenderType, "to.b.xmit", 1, 0}, {kSenderType, "TO.B.XMIT", 2, 0},
      {kLocalType, "TO.B.XMIT", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.xmitq << " " << c.application);
    const short nameNumber = c.type == kLocalType ? kQueueName : 3501;
    CMConfigItem& item = resource(c.type, app(nameNumber, "CH") + app(3505, c.xmitq), qm);
    CMVZLocalQueue::SenderSearch search{"TO.B.XMIT", nullptr, c.application};
    EXPECT_EQ(CMVZLocalQueue::findSenderChannel(&item, &search), c.stops);
    EXPECT_EQ(search.found, c.stops ? &item : nullptr);
  }
}

// One queue manager with the objects the rules look for, on a platform and level where
// every rule runs.
class QueueValidation : public Queues {
 protected:
  // Every level bit but 0x10, on which a queue cannot trigger.
  static constexpr int kEveryRule = 0xFFEF;
  CMQueueManager& populated(int platformCode, int levelBits) {
    CMQueueManager& qm =
        system(platformCode, levelBits, app(13, "10000000") + app(2025, "DEF.XMITQ"));
    queue(kLocalType, app(kQueueName, "XMIT.Q") + app(12, "1"), qm);
    queue(kLocalType, app(kQueueName, "NORMAL.Q"), qm);
    queue(kLocalType, app(kQueueName, "QMC") + app(12, "0"), qm);
    queue(kLocalType, app(kQueueName, "QMX") + app(12, "1"), qm);
    queue(kRemoteType, app(kQueueName, "REMOTE.Q") + app(2017, "QMX"), qm);
    queue(kAliasType, app(kQueueName, "ALIAS.Q") + app(2002, "NORMAL.Q"), qm);
    resource(kProcessType, app(2012, "PROC"), qm);
    resource(kNamelistType, app(4095, "NL1"), qm);
    resource(kStorageClassType, app(4079, "SC1"), qm);
    resource(kStorageClassType, app(4079, "DEFAULT"), qm);  // every queue's by default there
    resource(kSenderType, app(3501, "TO.B") + app(3505, "SERVED.XMIT"), qm);
    resource(kServerType, app(3501, "TO.C") + app(3505, "SERVED.BY.SERVER"), qm);
    resource(kReceiverType, app(3501, "FROM.B") + app(3505, "RECEIVED.XMIT"), qm);
    return qm;
  }
};

// The disposition SHARED and the structure (none: absent).
std::string shared(const char* structure) {
  return app(kDisposition, "4") + (structure != nullptr ? app(3569, structure) : std::string());
}

TEST_F(QueueValidation, EachRuleFindsItsFault) {
  CMQueueManager& qm = populated(11, kEveryRule);
  CMQueueManager& mainframe = populated(1, kEveryRule);
  const std::string qmName = qm.getResourceNameText(100);
  struct Case {
    const char* name;
    CMQueueManager* system;
    int type;
    std::string text;  // besides QUEUE
    const char* queueName;
    CMDefError::_Severity severity;
    std::vector<unsigned> codes;
    int named;            // the attribute the only error names; 0: none
    const char* insert;   // of the only error; null: none
  };
  const Case cases[] = {
      {"clean local", &qm, kLocalType, "", "APP.Q", kOthersToo, {}, 0, nullptr},
      {"clean model", &qm, kModelType, "", "APP.MODEL", kOthersToo, {}, 0, nullptr},
      {"clean alias", &qm, kAliasType, app(2002, "NORMAL.Q"), "APP.ALIAS", kOthersToo, {}, 0, nullptr},
      {"clean remote", &qm, kRemoteType, app(2017, "QMB") + app(2024, "XMIT.Q"), "APP.REMOTE", kOthersToo, {}, 0,
       nullptr},
      // Depth thresholds and message length of local and model queues.
      {"QDEPTHHI below QDEPTHLO", &qm, kLocalType, app(40, "10") + app(41, "20"), "Q", kOwnOnly, {0x8419AC}, 40,
       "10"},
      {"QDEPTHLO above the default QDEPTHHI", &qm, kModelType, app(41, "90"), "Q", kOwnOnly, {0x8419AC}, 40, "80"},
      {"depths of an alias are not compared", &qm, kAliasType, app(2002, "NORMAL.Q") + app(40, "10") + app(41, "20"),
       "Q", kOwnOnly, {}, 0, nullptr},
      {"depths not checked", &qm, kLocalType, app(40, "10") + app(41, "20") + app(2799, "2"), "Q", kOwnOnly, {}, 0,
       nullptr},
      {"MAXMSGL above the queue manager's", &qm, kLocalType, app(13, "10000001"), "Q", kOwnOnly, {0x841997}, 13,
       "10000001"},
      {"MAXMSGL at the queue manager's", &qm, kModelType, app(13, "10000000"), "Q", kOwnOnly, {}, 0, nullptr},
      // Triggering.
      {"PROCESS names no process", &qm, kLocalType, app(24, "1") + app(2012, "NOPROC"), "Q", kOwnOnly, {0x841991},
       2012, "NOPROC"},
      {"PROCESS names a process", &qm, kLocalType, app(24, "1") + app(2012, "PROC"), "Q", kOwnOnly, {}, 0, nullptr},
      {"triggering off", &qm, kLocalType, app(24, "0") + app(2012, "NOPROC") + app(2008, "NOQ"), "Q", kOwnOnly, {}, 0,
       nullptr},
      {"triggering not checked", &qm, kLocalType, app(24, "1") + app(2012, "NOPROC") + app(2787, "2"), "Q", kOwnOnly,
       {}, 0, nullptr},
      {"TRIGDATA names no channel", &qm, kLocalType, app(24, "1") + app(12, "1") + app(2023, "NOCHL"), "T.XMIT",
       kOwnOnly, {0x841A05}, 2023, "NOCHL"},
      {"TRIGDATA names a receiver", &qm, kLocalType, app(24, "1") + app(12, "1") + app(2023, "FROM.B"), "T.XMIT",
       kOwnOnly, {}, 0, nullptr},
      {"TRIGDATA of a normal queue", &qm, kLocalType, app(24, "1") + app(2023, "NOCHL"), "Q", kOwnOnly, {}, 0,
       nullptr},
      {"TRIGDATA with a process", &qm, kLocalType, app(24, "1") + app(12, "1") + app(2012, "PROC") +
       app(2023, "NOCHL"), "T.XMIT", kOwnOnly, {}, 0, nullptr},
      {"INITQ names the queue itself", &qm, kLocalType, app(24, "1") + app(2008, "SELF.Q"), "SELF.Q", kOwnOnly,
       {0x841993}, 2008, "SELF.Q"},
      {"INITQ names no local queue", &qm, kLocalType, app(24, "1") + app(2008, "REMOTE.Q"), "Q", kOwnOnly,
       {0x8419A9}, 2008, "REMOTE.Q"},
      {"INITQ names a transmission queue", &qm, kModelType, app(24, "1") + app(2008, "XMIT.Q"), "Q", kOwnOnly,
       {0x8419AA}, 2008, "XMIT.Q"},
      {"INITQ names a normal queue", &qm, kLocalType, app(24, "1") + app(2008, "NORMAL.Q"), "Q", kOwnOnly, {}, 0,
       nullptr},
      // Storage classes on the mainframe platform.
      {"STGCLASS names no class", &mainframe, kLocalType, app(3583, "NOSC"), "Q", kOwnOnly, {0x8419E9}, 3583, "NOSC"},
      {"STGCLASS names a class", &mainframe, kLocalType, app(3583, "SC1"), "Q", kOwnOnly, {}, 0, nullptr},
      {"STGCLASS not checked", &mainframe, kLocalType, app(3583, "NOSC") + app(2785, "2"), "Q", kOwnOnly, {}, 0,
       nullptr},
      // Transmission queues: channels are looked at only when others are validated too.
      {"a transmission queue no channel serves", &qm, kLocalType, app(12, "1"), "LONELY.XMIT", kOthersToo,
       {0x841994}, kQueueName, nullptr},
      {"the same, own checks only", &qm, kLocalType, app(12, "1"), "LONELY.XMIT", kOwnOnly, {}, 0, nullptr},
      {"served by a sender", &qm, kLocalType, app(12, "1"), "SERVED.XMIT", kOthersToo, {}, 0, nullptr},
      {"served by a server", &qm, kLocalType, app(12, "1"), "SERVED.BY.SERVER", kOthersToo, {}, 0, nullptr},
      {"a receiver serves nothing", &qm, kLocalType, app(12, "1"), "RECEIVED.XMIT", kOthersToo, {0x841994},
       kQueueName, nullptr},
      {"the default transmission queue", &qm, kLocalType, app(12, "1"), "DEF.XMITQ", kOthersToo, {}, 0, nullptr},
      {"channels not checked", &qm, kLocalType, app(12, "1") + app(2791, "2"), "LONELY.XMIT", kOthersToo, {}, 0,
       nullptr},
      {"a transmission queue in a cluster", &qm, kLocalType, app(12, "1") + app(2029, "C1"), "SERVED.XMIT",
       kOthersToo, {0x841A07}, 2029, nullptr},
      {"a transmission queue in a namelist's clusters", &qm, kLocalType, app(12, "1") + app(2030, "NL1"),
       "SERVED.XMIT", kOthersToo, {0x841A07}, 2030, nullptr},
      {"a normal queue in a cluster", &qm, kLocalType, app(2029, "C1"), "Q", kOthersToo, {}, 0, nullptr},
      // Shared queues: MAXMSGL is given, the default being too long for them.
      {"a shared queue", &mainframe, kLocalType, shared("CF1") + app(13, "64512"), "Q", kOwnOnly, {}, 0, nullptr},
      {"a shared queue with a MSGTOKEN index", &mainframe, kLocalType, shared("CF1") + app(13, "100") + app(57, "4"),
       "Q", kOwnOnly, {0x841A1D}, 57, nullptr},
      {"a shared queue without a structure", &mainframe, kLocalType, shared(nullptr) + app(13, "100"), "Q", kOwnOnly,
       {0x841940}, 0, nullptr},
      {"a shared queue with an empty structure", &mainframe, kLocalType, shared("") + app(13, "100"), "Q", kOwnOnly,
       {0x841940}, 3569, nullptr},
      {"a shared queue with long messages", &mainframe, kLocalType, shared("CF1") + app(13, "64513"), "Q", kOwnOnly,
       {0x841A1E}, 13, nullptr},
      {"a shared queue with the default length", &mainframe, kLocalType, shared("CF1"), "Q", kOwnOnly, {0x841A1E},
       13, nullptr},
      {"a queue-manager queue with long messages", &mainframe, kLocalType, app(13, "64513"), "Q", kOwnOnly, {}, 0,
       nullptr},
      // Alias queues.
      {"TARGQ names no queue", &qm, kAliasType, app(2002, "NOQ"), "Q", kOwnOnly, {0x84199B}, 0, nullptr},
      {"TARGQ names a remote queue", &qm, kAliasType, app(2002, "REMOTE.Q"), "Q", kOwnOnly, {}, 0, nullptr},
      {"TARGQ names an alias", &qm, kAliasType, app(2002, "ALIAS.Q"), "Q", kOwnOnly, {0x84199B}, 0, nullptr},
      {"TARGQ not checked", &qm, kAliasType, app(2002, "NOQ") + app(2790, "2"), "Q", kOwnOnly, {}, 0, nullptr},
      // Remote queues.
      {"RQMNAME missing", &qm, kRemoteType, app(2024, "XMIT.Q"), "Q", kOwnOnly, {0x841998}, 0, nullptr},
      {"RQMNAME missing, not checked", &qm, kRemoteType, app(2789, "2"), "Q", kOwnOnly, {}, 0, nullptr},
      {"XMITQ names no local queue", &qm, kRemoteType, app(2017, "QMB") + app(2024, "NOQ"), "Q", kOwnOnly,
       {0x841995}, 2024, "NOQ"},
      {"XMITQ names a normal queue", &qm, kRemoteType, app(2017, "QMB") + app(2024, "NORMAL.Q"), "Q", kOwnOnly,
       {0x841996}, 2024, "NORMAL.Q"},
      {"XMITQ not checked", &qm, kRemoteType, app(2017, "QMB") + app(2024, "NOQ") + app(2788, "2"), "Q", kOwnOnly, {},
       0, nullptr},
      {"no queue named like RQMNAME", &qm, kRemoteType, app(2017, "QMB"), "Q", kOwnOnly, {0x841999}, 2017, "QMB"},
      {"the queue named like RQMNAME is normal", &qm, kRemoteType, app(2017, "QMC"), "Q", kOwnOnly, {0x84199A}, 2017,
       "QMC"},
      {"a transmission queue named like RQMNAME", &qm, kRemoteType, app(2017, "QMX") + app(2018, "R"), "Q", kOwnOnly,
       {}, 0, nullptr},
      {"RQMNAME not checked", &qm, kRemoteType, app(2017, "QMB") + app(2789, "2"), "Q", kOwnOnly, {}, 0, nullptr},
      {"an alias of the own queue manager", &qm, kRemoteType, app(2017, qmName), "Q", kOwnOnly, {}, 0, nullptr},
      {"a queue on the own queue manager's name", &qm, kRemoteType, app(2017, qmName) + app(2018, "R"), "Q",
       kOwnOnly, {0x841999}, 2017, qmName.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMVZQueue& q = queue(c.type, app(kQueueName, c.queueName) + c.text, *c.system);
    CMDefErrorSet errors;
    q.validate(errors, nullptr, c.severity);
    EXPECT_EQ(codesOf(errors), c.codes);
    EXPECT_EQ(q.isValidatedOK(), c.codes.empty() ? 1 : 0);
    if (c.codes.size() != 1 || errors.entries() != 1) continue;
    const auto& error = dynamic_cast<const CMDefError&>(*errors.at(0));
    EXPECT_EQ(error.getHandle(), q.getHandle());
    EXPECT_EQ(error.getReasonCode(), 0);
    EXPECT_EQ(error.getResourceType(), CMResourceType(0));
    EXPECT_EQ(error.getSeverity(), c.codes[0] == 0x841994u ? kOthersToo : kOwnOnly);
    const CMAttributeErrorSet& named = *error.getAttributeErrorSet();
    if (c.named == 0) {
      EXPECT_EQ(named.entries(), 0u);
    } else {
      ASSERT_EQ(named.entries(), 1u);
      EXPECT_EQ(named.at(0)->getDefinedAttribute()->getAttrKey(), CMAttributeKey(static_cast<short>(c.named), 1));
    }
    EXPECT_EQ(std::string(*error.getSubText()), c.insert != nullptr ? c.insert : "");
  }
}

// A set given by the caller is checked as it stands: no defaults fill it in.
TEST_F(QueueValidation, AGivenSetIsCheckedAsItStands) {
  CMQueueManager& qm = populated(11, kEveryRule);
  CMVZQueue& q = queue(kLocalType, app(kQueueName, "Q") + app(40, "90"), qm);
  CMAttributeSet set((app(kQueueName, "Q") + app(41, "5")).c_str(), 1);
  CMDefErrorSet errors;
  q.validate(errors, &set, kOwnOnly);
  ASSERT_EQ(codesOf(errors), std::vector<unsigned>{0x8419ACu});
  EXPECT_EQ(std::string(*errors.at(0)->getSubText()), "0") << "an absent QDEPTHHI counts as 0";
  const auto& error = dynamic_cast<const CMDefError&>(*errors.at(0));
  ASSERT_EQ(error.getAttributeErrorSet()->entries(), 1u);
  EXPECT_EQ(error.getAttributeErrorSet()->at(0)->getDefinedAttribute()->getAttrKey(), CMAttributeKey(40, 1));
}

// Every fault is found in one run; checks that need a queue manager are left out
// without one.
TEST_F(QueueValidation, FaultsTogetherAndWithoutAQueueManager) {
  CMQueueManager& qm = populated(11, kEveryRule);
  CMVZQueue& many = queue(kLocalType,
                          app(kQueueName, "MANY") + app(40, "1") + app(41, "2") + app(13, "20000000") + app(24, "1") +
                              app(2012, "NOPROC") + app(2008, "NOQ") + app(12, "1") + app(2029, "C1"),
                          qm);
  CMDefErrorSet errors;
  many.validate(errors, nullptr, kOthersToo);
  EXPECT_EQ(codesOf(errors), (std::vector<unsigned>{0x8419AC, 0x841997, 0x841991, 0x8419A9, 0x841994, 0x841A07}));

  struct Case {
    int type;
    std::string text;
    std::vector<unsigned> codes;
  };
  const Case alone[] = {
      {kLocalType, app(24, "1") + app(2012, "NOPROC") + app(2008, "NOQ") + app(12, "1") + app(13, "200000"), {}},
      {kAliasType, app(2002, "NOQ"), {}},
      {kRemoteType, app(2017, "QMB") + app(2024, "NOQ"), {}},
      {kRemoteType, "", {0x841998}},
  };
  for (const Case& c : alone) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<CMConfigItem> orphan =
        makeOwned(CMObjectType::kResource, c.type, (app(kQueueName, "ALONE") + c.text).c_str());
    CMDefErrorSet found;
    orphan->validate(found, nullptr, kOthersToo);
    EXPECT_EQ(codesOf(found), c.codes);
  }
}

// An alias whose target is a cluster queue on another queue manager: the target need not
// be on the alias's own queue manager when a cluster that queue manager belongs to has a
// cluster queue of that name residing on a queue manager that holds the queue.
TEST_F(QueueValidation, AnAliasWhoseTargetIsAClusterQueueOnAnotherQueueManager) {
  // Joining a cluster makes a membership and tells the members on a thread of their own.
  zebtest::FakeBackground& background = ports.buildBackground();
  ports.buildItems().setItemFactory([this](const CMItemSpec& spec) {
    return application.createNewItem(&ports, spec.parent, spec.type, spec.resourceType, spec.handle,
                                     spec.attributeText, spec.basedOn, 0, spec.modelInherited);
  });
  CMQueueManager& qm1 = system(11, kEveryRule);
  CMQueueManager& qm2 = system(11, kEveryRule);
  CMQueueManager& outsider = system(11, kEveryRule);
  queue(kLocalType, app(kQueueName, "APP.Q"), qm2);
  queue(kLocalType, app(kQueueName, "ONLY.NAMED.Q"), qm2);
  auto& cluster = dynamic_cast<CMManagedCluster&>(make(CMObjectType::kVirtualObject, 4113, app(2029, "C1")));
  for (CMQueueManager* member : {&qm1, &qm2}) {
    CMReturnCode rc;
    cluster.copyAsChild(*member, CMConfigItem::CopyAsChildOptions{.rc = &rc});
    ASSERT_EQ(static_cast<unsigned>(rc), 0u);
  }
  const std::string qm2Name = qm2.getResourceNameText(100);
  auto clusterQueue = [&](const std::string& name, const std::string& residence) {
    // The members' regeneration after the last change runs on threads of their own and
    // holds the cluster's items while it runs: each change waits for the one before.
    background.joinThreads();
    CMConfigItem& made = make(CMObjectType::kVirtualObject, 4114, app(kQueueName, name), &cluster);
    background.joinThreads();
    EXPECT_EQ(made.changeAttribute(attribute(3263, residence), {.last = true}).code(), 0u);
  };
  clusterQueue("APP.Q", qm2Name);
  // Residing on qm1, the members' regeneration defines it there as a local queue.
  clusterQueue("ELSEWHERE.Q", qm1.getResourceNameText(100));
  clusterQueue("NOWHERE.Q", "");
  background.joinThreads();
  struct Case {
    const char* name;
    CMQueueManager* system;
    const char* target;
    std::vector<unsigned> codes;
  };
  const Case cases[] = {
      {"a cluster queue residing on a member that holds it", &qm1, "APP.Q", {}},
      {"a cluster queue residing on the alias's own queue manager, local there", &qm1, "ELSEWHERE.Q", {}},
      {"a cluster queue residing nowhere", &qm1, "NOWHERE.Q", {0x84199B}},
      {"a queue of another member that is no cluster queue", &qm1, "ONLY.NAMED.Q", {0x84199B}},
      {"a queue manager outside the cluster", &outsider, "APP.Q", {0x84199B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMVZQueue& alias = queue(kAliasType, app(kQueueName, "ALIAS.Q") + app(2002, c.target), *c.system);
    CMDefErrorSet errors;
    alias.validate(errors, nullptr, kOwnOnly);
    EXPECT_EQ(codesOf(errors), c.codes);
  }
  background.joinThreads();
}

}  // namespace vz_queue_test
