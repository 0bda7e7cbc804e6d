// Commands the plug-in's writer makes, replayed through the simulated queue manager's own
// command processor: the two are written apart from the command grammar, so a keyword or
// value one side spells differently shows here as a refusal or a changed attribute.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/vz_local_queues.h"
#include "host/agentsim/attribute_text.h"
#include "host/agentsim/command_processor.h"
#include "host/agentsim/simulation_file.h"
#include "manager/application_entry.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_command_words.h"
#include "vzapp/core/vz_translate.h"
#include "vzapp/core/vz_types.h"

namespace vz_script_replay_test {

namespace cr = zebhost::agentsim::commandreason;
using Attributes = std::map<int, std::string>;

class NoHost : public CMApplicationHost {
 public:
  int getProductVersion(const char*, char*, int) const override { return 0; }
};

zebhost::agentsim::SimulatedSystem freshQueueManager() {
  zebhost::agentsim::Simulation simulation;
  std::string error;
  EXPECT_TRUE(zebhost::agentsim::parseSimulation("node N::RCACFG\nqmgr QM.ONE node=N::RCACFG platform=3 level=0x20\n",
                                                 &simulation, &error))
      << error;
  return simulation.systems.at(0);
}

// The application attributes of an attribute text by number, the values of a list joined
// by commas as the writer takes them.
Attributes applicationAttributes(const std::string& text) {
  Attributes found;
  for (const auto& attribute : zebhost::agentsim::readAttributes(text).value_or(
           std::vector<zebhost::agentsim::AttributeText>{})) {
    const std::size_t semicolon = attribute.key.find(';');
    if (attribute.key.substr(semicolon + 1) != "1") continue;
    std::string joined;
    for (std::size_t i = 0; i < attribute.values.size(); ++i) joined += (i ? "," : "") + attribute.values[i];
    found[std::stoi(attribute.key.substr(0, semicolon))] = joined;
  }
  return found;
}

// The object's application attributes by number.
std::map<int, std::string> attributesOf(const zebhost::agentsim::SimulatedSystem& qm, const std::string& name,
                                        int resourceType) {
  std::map<int, std::string> found;
  for (const auto& object : qm.resources) {
    if (object.name != name || object.type != resourceType) continue;
    for (auto& [number, value] : applicationAttributes(object.attributes)) found[number] = value;
  }
  return found;
}

// What the queue manager holds of an object of `type` named `name`: the queue manager's
// own attributes for type 0; of another object its attributes less the kind attribute,
// which the command's head gives.
Attributes heldOf(const zebhost::agentsim::SimulatedSystem& qm, int type, const std::string& name) {
  if (type == cmvz::kQueueManager) return applicationAttributes(qm.qmgr->attributes);
  Attributes held = attributesOf(qm, name, 4096 + type);
  held.erase(cmvz::kTypeAttribute);
  held.erase(cmvz::kChannelTypeAttribute);
  return held;
}

CMAttributeSet* setOf(const Attributes& attributes) {
  auto* set = new CMAttributeSet;
  for (const auto& [number, value] : attributes) {
    auto* attribute = new CMAttribute(static_cast<short>(number), 0);
    attribute->setValue(value);
    set->insert(attribute);
  }
  return set;
}

// The plug-in's command for the object (update kind 1 DEFINE, 2 ALTER, 3 DELETE) replayed
// into the queue manager; the outcomes' reasons, and the command for the failure report.
std::vector<int> replay(zebhost::agentsim::SimulatedSystem& qm, int type, const std::string& name, int updateKind,
                        const Attributes& attributes, std::string* command) {
  NoHost host;
  CMVZApplication application(&host);
  const std::unique_ptr<CMAttributeSet> set(setOf(attributes));
  const std::unique_ptr<std::string> written(
      application.CMAttributeSetToVZSC(CMResourceType(4096 + type), name.c_str(), updateKind, *set));
  EXPECT_NE(written, nullptr);
  if (written == nullptr) return {};
  *command = *written;
  std::vector<int> reasons;
  for (const auto& outcome : zebhost::agentsim::runScript(qm, *written)) {
    EXPECT_EQ(outcome.reason, cr::kDone) << outcome.message << "\n" << *written;
    reasons.push_back(outcome.reason);
  }
  return reasons;
}

// One kind of object the simulator holds, and the attributes its items may carry.
struct Kind {
  int type;
  int (*count)();
  const std::int16_t* (*possible)();
};

const Kind kKinds[] = {
    {cmvz::kQueueManager, &CMVZAttributes::getNumQueueManagerAttributes, &CMVZAttributes::getQueueManagerAttributes},
    {cmvz::kProcess, &CMVZAttributes::getNumProcessAttributes, &CMVZAttributes::getProcessAttributes},
    {cmvz::kNamelist, &CMVZAttributes::getNumNamelistAttributes, &CMVZAttributes::getNamelistAttributes},
    {cmvz::kLocalQueue, &CMVZAttributes::getNumQueueAttributes, &CMVZAttributes::getQueueAttributes},
    {cmvz::kRemoteQueue, &CMVZAttributes::getNumRemoteQueueAttributes, &CMVZAttributes::getRemoteQueueAttributes},
    {cmvz::kAliasQueue, &CMVZAttributes::getNumAliasQueueAttributes, &CMVZAttributes::getAliasQueueAttributes},
    {cmvz::kModelQueue, &CMVZAttributes::getNumModelQueueAttributes, &CMVZAttributes::getModelQueueAttributes},
    {cmvz::kSenderChannel, &CMVZAttributes::getNumChannelAttributes, &CMVZAttributes::getChannelAttributes},
    {cmvz::kServerChannel, &CMVZAttributes::getNumChannelAttributes, &CMVZAttributes::getChannelAttributes},
    {cmvz::kReceiverChannel, &CMVZAttributes::getNumRcvrChannelAttributes, &CMVZAttributes::getRcvrChannelAttributes},
    {cmvz::kRequesterChannel, &CMVZAttributes::getNumRqstrChannelAttributes,
     &CMVZAttributes::getRqstrChannelAttributes},
    {cmvz::kServerConnectionChannel, &CMVZAttributes::getNumSvrConnChannelAttributes,
     &CMVZAttributes::getSvrConnChannelAttributes},
    {cmvz::kStorageClass, &CMVZAttributes::getNumStgClassAttributes, &CMVZAttributes::getStgClassAttributes},
    {cmvz::kClusterSenderChannel, &CMVZAttributes::getNumClusSdrChannelAttributes,
     &CMVZAttributes::getClusSdrChannelAttributes},
    {cmvz::kClusterReceiverChannel, &CMVZAttributes::getNumClusRcvrChannelAttributes,
     &CMVZAttributes::getClusRcvrChannelAttributes},
    {cmvz::kClientConnectionChannel, &CMVZAttributes::getNumClntConnChannelAttributes,
     &CMVZAttributes::getClntConnChannelAttributes},
    {cmvz::kAuthInfo, &CMVZAttributes::getNumAuthInfoAttributes, &CMVZAttributes::getAuthInfoAttributes},
    {cmvz::kCFStruct, &CMVZAttributes::getNumCFStructAttributes, &CMVZAttributes::getCFStructAttributes},
    {cmvz::kListener, &CMVZAttributes::getNumListenerAttributes, &CMVZAttributes::getListenerAttributes},
    {cmvz::kService, &CMVZAttributes::getNumServiceAttributes, &CMVZAttributes::getServiceAttributes},
};

// A value for every number a command writes, of the form its keyword takes: words by
// their values (not the first of a list where there is another), texts with an
// apostrophe, parentheses and commas, lists of exits and names.
const Attributes& sampleValues() {
  static const Attributes values = {
  {1, "6"}, {2, "819"}, {4, "2"}, {5, "1"}, {6, "8"}, {7, "2"}, {8, "1"}, {9, "1"}, {10, "1"}, {11, "13"},
  {12, "1"}, {13, "4194304"}, {15, "17"}, {16, "1"}, {21, "23"}, {22, "24"}, {23, "0"}, {24, "1"}, {25, "27"},
  {26, "28"}, {28, "1"}, {29, "31"}, {33, "35"}, {34, "1"}, {39, "30"}, {40, "42"}, {41, "43"}, {42, "1"},
  {43, "1"}, {44, "1"}, {45, "2"}, {46, "1"}, {47, "1"}, {48, "1"}, {49, "1"}, {50, "1"}, {51, "1"}, {52, "1"},
  {53, "1"}, {54, "56"}, {55, "1"}, {56, "1"}, {57, "1"}, {58, "60"}, {61, "1"}, {64, "1"}, {65, "1"},
  {66, "1"}, {69, "71"}, {70, "72"}, {71, "2"}, {72, "1"}, {73, "1"}, {74, "1"}, {75, "1"}, {76, "78"},
  {77, "1"}, {78, "10"}, {92, "1"}, {93, "1"}, {94, "1"}, {95, "3"}, {96, "4"}, {97, "10"}, {98, "0"},
  {99, "1"}, {100, "13"}, {101, "14"}, {102, "0"}, {103, "5"}, {105, "18"}, {106, "1"}, {107, "20"},
  {108, "21"}, {109, "22"}, {110, "23"}, {111, "24"}, {112, "1"}, {113, "26"}, {114, "27"}, {115, "1"},
  {116, "1"}, {117, "1"}, {118, "31"}, {119, "2"}, {120, "2"}, {121, "1"}, {122, "1"}, {123, "1"}, {124, "1"},
  {127, "1"}, {128, "1"}, {129, "1"}, {130, "1"}, {131, "44"}, {133, "1"}, {134, "0"}, {135, "48"}, {136, "1"},
  {137, "1"}, {138, "1"}, {139, "1"}, {140, "53"}, {1501, "2"}, {1502, "80"}, {1503, "81"}, {1504, "82"},
  {1505, "83"}, {1506, "84"}, {1507, "85"}, {1508, "2"}, {1509, "87"}, {1510, "4194304"}, {1513, "2"},
  {1515, "1"}, {1517, "2"}, {1518, "7"}, {1519, "8"}, {1520, "9"}, {1521, "10"}, {1522, "1414"}, {1544, "33"},
  {1545, "34"}, {1546, "1"}, {1562, "2"}, {1563, "52"}, {1564, "53"}, {1565, "54"}, {1566, "360"},
  {1567, "56"}, {1568, "1"}, {1577, "5"}, {1578, "6"}, {1579, "68"}, {1601, "1"}, {1602, "2"},
  {2001, "/opt/pay/run it"}, {2002, "Val.2002"}, {2006, "Val.2006"}, {2007, "Val.2007"}, {2008, "Val.2008"},
  {2011, "Payroll run, it's (all) of it"}, {2012, "Val.2012"}, {2013, "Payroll input, it's (all) of it"},
  {2014, "Payroll manager, it's (all) of it"}, {2015, "Val.2015"}, {2017, "Val.2017"}, {2018, "Val.2018"},
  {2019, "Val.2019"}, {2021, "Val.2021"}, {2023, "trigger's data"}, {2024, "Val.2024"}, {2025, "Val.2025"},
  {2026, "Val.2026"}, {2029, "Val.2029"}, {2030, "Val.2030"}, {2033, "Val.2033"}, {2034, "Val.2034"},
  {2035, "Val.2035"}, {2036, "Val.2036"}, {2041, "Val.2041"}, {2046, "Directory, it's (all) of it"},
  {2047, "Val.2047"}, {2048, "Val.2048"}, {2049, "Val.2049"}, {2050, "Val.2050"}, {2051, "Val.2051"},
  {2052, "Structure, it's (all) of it"}, {2053, "dir.one(389)"}, {2071, "Val.2071"}, {2072, "Val.2072"},
  {2073, "Val.2073"}, {2074, "Val.2074"}, {2078, "Service, it's (all) of it"}, {2079, "Val.2079"},
  {2080, "Val.2080"}, {2081, "Val.2081"}, {2082, "Val.2082"}, {2083, "Val.2083"}, {2084, "Val.2084"},
  {3502, "Channel, it's (all) of it"}, {3503, "Val.3503"}, {3504, "Val.3504"}, {3505, "Val.3505"},
  {3506, "host.one(1414)"}, {3507, "Val.3507"}, {3508, "Val.3508"}, {3509, "Msg.ExitA,Msg.ExitB"},
  {3510, "Send.ExitA,Send.ExitB"}, {3511, "Rcv.ExitA,Rcv.ExitB"}, {3513, "Val.3513"}, {3514, "msg a,msg b"},
  {3515, "send a,send b"}, {3516, "rcv a,rcv b"}, {3517, "Val.3517"}, {3518, "Val.3518"}, {3520, "Val.3520"},
  {3521, "Val.3521"}, {3527, "Val.3527"}, {3534, "Val.3534"}, {3535, "Val.3535"}, {3544, "Val.3544"},
  {3545, "Val.3545"}, {3552, "Val.3552"}, {3555, "Listener, it's (all) of it"}, {3568, "2"}, {3569, "APP1"},
  {3570, "1"}, {3583, "SYSTEM"}, {3787, "Val.3787"}, {3788, "2"}, {3789, "Val.3789"}, {3834, "Val.3834"},
  {3836, "2"}, {3839, "2"}, {4075, "Val.4075"}, {4076, "Val.4076"}, {4077, "74"},
  {4078, "Class, it's (all) of it"}, {4093, "Pay.A,Pay.B"}, {4094, "Names, it's (all) of it"},
  };
  return values;
}

// The numbers the writer writes for the kind: its output order, less what the kind's
// items cannot carry, the name the head writes instead and the number without a keyword.
std::vector<int> writtenNumbers(const Kind& kind) {
  const std::int16_t* possible = kind.possible();
  const std::int16_t* end = possible + kind.count();
  std::vector<int> numbers;
  for (const std::int16_t number : cmvz::outputOrder(kind.type).numbers) {
    if (std::find(possible, end, number) == end) continue;
    if ((kind.type == cmvz::kAuthInfo && number == 2045) || (kind.type == cmvz::kCFStruct && number == 2039) ||
        number == 2085) {
      continue;
    }
    // A script never holds a secret.
    if (CMVZAttributes::isSecretAttribute(CMAttributeKey(static_cast<short>(number), 1))) continue;
    numbers.push_back(number);
  }
  return numbers;
}

// The secrets among the kind's attributes, which its script leaves out.
std::vector<int> secretNumbers(const Kind& kind) {
  std::vector<int> numbers;
  for (int i = 0; i < kind.count(); ++i) {
    const std::int16_t number = kind.possible()[i];
    if (CMVZAttributes::isSecretAttribute(CMAttributeKey(number, 1))) numbers.push_back(number);
  }
  return numbers;
}

// The queue manager's own attributes are written by ALTER QMGR; every other object by
// DEFINE.
int definingKind(int type) { return type == cmvz::kQueueManager ? CMVZTranslate::kAlter : CMVZTranslate::kDefine; }

TEST(ScriptReplay, AFullLocalQueueWrittenByThePlugInIsRebuiltByTheSimulator) {
  NoHost host;
  CMVZApplication application(&host);
  CMAttributeSet set;
  zebbench::fillVZLocalQueue(set, 7);
  const std::unique_ptr<std::string> command(
      application.CMAttributeSetToVZSC(CMResourceType(4096 + 5), "PAY.Q", 1, set));
  ASSERT_NE(command, nullptr);
  ASSERT_FALSE(command->empty());
  zebhost::agentsim::SimulatedSystem qm = freshQueueManager();
  for (const auto& outcome : zebhost::agentsim::runScript(qm, *command)) {
    EXPECT_EQ(outcome.reason, 0) << outcome.message << "\n" << *command;
  }
  const std::map<int, std::string> rebuilt = attributesOf(qm, "PAY.Q", 4096 + 5);
  for (const auto& [number, value] : zebbench::vzFullLocalQueue()) {
    SCOPED_TRACE(number);
    const auto found = rebuilt.find(number);
    ASSERT_NE(found, rebuilt.end()) << *command;
    const std::string expected = number == 2013 ? value + " 7" : value;
    EXPECT_EQ(found->second, expected) << *command;
  }
}

// Every kind with every attribute its command writes: the simulator rebuilds exactly
// those attributes with the same values, none missing, none added, none under another
// number.
TEST(ScriptReplay, EveryKindWithEveryAttributeItsCommandWritesIsRebuiltAsWritten) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.type);
    Attributes attributes;
    for (const int number : writtenNumbers(kind)) {
      const auto value = sampleValues().find(number);
      ASSERT_NE(value, sampleValues().end()) << "no sample value for " << number;
      attributes[number] = value->second;
    }
    ASSERT_GE(attributes.size(), 3u);
    zebhost::agentsim::SimulatedSystem qm = freshQueueManager();
    Attributes expected = heldOf(qm, kind.type, "PAY.OBJECT");
    for (const auto& [number, value] : attributes) expected[number] = value;
    // The kind's secrets go in too, and never come out in the script.
    for (const int secret : secretNumbers(kind)) attributes[secret] = sampleValues().at(secret);
    std::string command;
    const std::vector<int> reasons = replay(qm, kind.type, "PAY.OBJECT", definingKind(kind.type), attributes, &command);
    EXPECT_EQ(reasons, std::vector<int>{cr::kDone}) << command;
    EXPECT_EQ(heldOf(qm, kind.type, "PAY.OBJECT"), expected) << command;
    for (const int secret : secretNumbers(kind)) {
      EXPECT_EQ(command.find(sampleValues().at(secret)), std::string::npos) << command;
    }
  }
}

// Every word the writer has for an enumerated attribute a kind's command writes, alone in
// a command: the simulator reads it as the same value. The dispositions past PRIVATE are
// written as words no command takes, and are refused.
TEST(ScriptReplay, EveryWordTheWriterWritesReadsAsItsValue) {
  int words = 0;
  for (const Kind& kind : kKinds) {
    for (const int number : writtenNumbers(kind)) {
      const cmvz::WordList* list = cmvz::wordsOf(number);
      if (list == nullptr) continue;
      for (const cmvz::ValueWord& word : list->words) {
        SCOPED_TRACE(std::to_string(kind.type) + ": " + std::to_string(number) + " " + std::string(word.word));
        zebhost::agentsim::SimulatedSystem qm = freshQueueManager();
        Attributes expected = heldOf(qm, kind.type, "PAY.OBJECT");
        expected[number] = std::to_string(word.value);
        NoHost host;
        CMVZApplication application(&host);
        const std::unique_ptr<CMAttributeSet> set(setOf({{number, std::to_string(word.value)}}));
        const std::unique_ptr<std::string> command(application.CMAttributeSetToVZSC(
            CMResourceType(4096 + kind.type), "PAY.OBJECT", definingKind(kind.type), *set));
        ASSERT_NE(command, nullptr);
        const auto outcomes = zebhost::agentsim::runScript(qm, *command);
        ASSERT_EQ(outcomes.size(), 1u) << *command;
        if (number == 3570 && word.value > 5) {
          EXPECT_EQ(outcomes[0].reason, cr::kBadValue) << *command;
          continue;
        }
        EXPECT_EQ(outcomes[0].reason, cr::kDone) << outcomes[0].message << "\n" << *command;
        EXPECT_EQ(heldOf(qm, kind.type, "PAY.OBJECT"), expected) << *command;
        ++words;
      }
    }
  }
  EXPECT_GT(words, 300);
}

// Values that are neither a word nor a plain number of their keyword: the application
// type past the type words, expiry and keep-alive intervals as numbers.
TEST(ScriptReplay, NumbersBesideTheWordsReadAsWritten) {
  const struct {
    int type;
    int number;
    const char* value;
  } cases[] = {
      {cmvz::kProcess, 1, "65536"},
      {cmvz::kProcess, 1, "999999999"},
      {cmvz::kQueueManager, 39, "99999999"},
      {cmvz::kQueueManager, 39, "0"},
      {cmvz::kSenderChannel, 1566, "0"},
      {cmvz::kSenderChannel, 1566, "99999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + "=" + c.value);
    zebhost::agentsim::SimulatedSystem qm = freshQueueManager();
    std::string command;
    replay(qm, c.type, "PAY.OBJECT", definingKind(c.type), {{c.number, c.value}}, &command);
    Attributes held = heldOf(qm, c.type, "PAY.OBJECT");
    EXPECT_EQ(held[c.number], c.value) << command;
  }
}

// An ALTER written by the plug-in changes what its set names and keeps the rest: a local
// queue and a sender channel, each defined in full first.
TEST(ScriptReplay, AnAlterChangesWhatItNamesAndKeepsTheRest) {
  const struct {
    int type;
    Attributes changes;
  } cases[] = {
      {cmvz::kLocalQueue, {{15, "900"}, {2013, "Changed, it's (new)"}, {9, "0"}, {23, "1"}, {8, "0"}, {123, "65"}}},
      {cmvz::kSenderChannel, {{3506, "host.two(1415)"}, {1501, "1"}, {3505, "XMIT.TWO"}, {1566, "-1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds) {
      if (k.type == c.type) kind = &k;
    }
    ASSERT_NE(kind, nullptr);
    Attributes full;
    for (const int number : writtenNumbers(*kind)) full[number] = sampleValues().at(number);
    zebhost::agentsim::SimulatedSystem qm = freshQueueManager();
    std::string command;
    replay(qm, c.type, "PAY.OBJECT", CMVZTranslate::kDefine, full, &command);
    Attributes expected = heldOf(qm, c.type, "PAY.OBJECT");
    ASSERT_EQ(expected, full) << command;
    for (const auto& [number, value] : c.changes) expected[number] = value;
    replay(qm, c.type, "PAY.OBJECT", CMVZTranslate::kAlter, c.changes, &command);
    EXPECT_EQ(heldOf(qm, c.type, "PAY.OBJECT"), expected) << command;
  }
}

// A DELETE written by the plug-in from what names the object removes that object alone:
// the copy of the disposition it names, and a client channel by its name.
TEST(ScriptReplay, ADeleteRemovesTheObjectItNames) {
  zebhost::agentsim::SimulatedSystem qm = freshQueueManager();
  std::string command;
  replay(qm, cmvz::kLocalQueue, "PAY.OBJECT", CMVZTranslate::kDefine, {{3570, "1"}, {15, "10"}}, &command);
  replay(qm, cmvz::kLocalQueue, "PAY.OBJECT", CMVZTranslate::kDefine, {{3570, "2"}, {15, "20"}}, &command);
  replay(qm, cmvz::kClientConnectionChannel, "PAY.CLIENT", CMVZTranslate::kDefine, {{3506, "host.one"}}, &command);
  const std::size_t defined = qm.resources.size();

  replay(qm, cmvz::kLocalQueue, "PAY.OBJECT", CMVZTranslate::kDelete, {{3570, "2"}}, &command);
  EXPECT_EQ(command, "DELETE QLOCAL  ('PAY.OBJECT') PURGE QSGDISP( GROUP ) ");
  ASSERT_EQ(qm.resources.size(), defined - 1);
  EXPECT_EQ(heldOf(qm, cmvz::kLocalQueue, "PAY.OBJECT"), (Attributes{{15, "10"}, {3570, "1"}}));

  replay(qm, cmvz::kClientConnectionChannel, "PAY.CLIENT", CMVZTranslate::kDelete, {}, &command);
  EXPECT_EQ(command, "DELETE CHANNEL ('PAY.CLIENT') CHLTABLE(CLNTTBL) ");
  EXPECT_EQ(qm.resources.size(), defined - 2);
  EXPECT_TRUE(heldOf(qm, cmvz::kClientConnectionChannel, "PAY.CLIENT").empty());
}

}  // namespace vz_script_replay_test
