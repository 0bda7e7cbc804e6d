// Replicating, copying, moving, deleting and making items through psql against a real
// `zebhost run`: the replicate, copy-and-move and topology tables over the sample
// application's items, a user's profile refusing a creation, a move backed out whole, a
// delete scheduled in the background and a handle list with a hole; and against
// simulated agents, definitions deleted with real objects of which one is not there,
// and a resource sought by system name and a host given with a port.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "tests/frontend/tables_host_fixture.h"

namespace selection_copy_host_test {

using namespace zebtest::tableshost;

constexpr int kSampleResourceType = 5 * 4096 + 1;
constexpr const char* kMissing = "0000000400FFFFFF";

std::vector<std::string> lines(const std::string& output) {
  std::vector<std::string> all;
  for (std::string::size_type at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
    all.push_back(output.substr(at, end - at));
  return all;
}

// The named parameter `name` set to `text` in a WHERE clause.
std::string parameter(const std::string& name, const std::string& text) {
  return " AND SYSTEM.PARMA(\"" + name + "\", '" + text + "', " + std::to_string(text.size()) + ")";
}

const std::string kSession = " WHERE PRB_ACT = %ACT% AND USER_HNDL = :'USER_HNDL'";

std::string where(int action) {
  std::string text = kSession;
  text.replace(text.find("%ACT%"), 5, std::to_string(action));
  return text;
}

class SelectionCopyHostTest : public TablesHostTest {
 protected:
  // Logged on and in update mode.
  std::string start() const { return logon(me) + lock(6); }

  std::string me = zebtest::pgwire::userName();
};

TEST_F(SelectionCopyHostTest, ItemsAreReplicatedCopiedMovedDeletedAndMadeThroughPsql) {
  // The user may not make the system group EAST; everything else is allowed.
  const auto run = startHost("AFFINITY.SA 0 " + me + " 1\nCSG.EAST 4 " + me + " 0\n* 4\n");
  ASSERT_NE(run, nullptr);
  const std::string ok = "0 03.70.01 " + me + " 1 1\n0\n";

  // A second system BETA; a resource group QUEUES in ALPHA and three copies of it; a
  // group the profile refuses.
  const std::string create = "SELECT STATUS, TO_HNDL, TO_NAME FROM ZEBCVTAL" + where(3) + " AND RES_TYPE = " +
                             std::to_string(kSampleResourceType) + parameter("ACTION", "DEFINE_NEW");
  auto [status, output] = psql(
      start() + create + " AND TO_TYPE = 2 AND FROM_HNDL = '" + groupHandle + "'" + parameter("NEWNAME", "BETA") +
      ";\n" + "SELECT TO_HNDL FROM ZEBCVTAL" + where(3) + " AND RES_TYPE = " + std::to_string(kSampleResourceType) +
      parameter("ACTION", "DEFINE_NEW") + " AND TO_TYPE = 3 AND FROM_HNDL = '" + systemHandle + "'" +
      parameter("NEWNAME", "QUEUES") + " \\gset\n\\echo :TO_HNDL\n" + "SELECT STATUS, NEW_HANDLE FROM ZEBCVT1L" +
      where(3) + " AND HANDLE = :'TO_HNDL' AND REP_COUNT = 3;\n" + create +
      " AND TO_TYPE = 1 AND FROM_HNDL = '0000000000000000'" + parameter("NEWNAME", "EAST") + ";\n");
  ASSERT_EQ(status, 0) << output;
  ASSERT_EQ(output.substr(0, ok.size()), ok) << output;
  std::vector<std::string> rows = lines(output.substr(ok.size()));
  ASSERT_EQ(rows.size(), 6u) << output;
  ASSERT_EQ(rows[0].substr(0, 2), "0|") << output;
  const std::string beta = rows[0].substr(2, 16);
  EXPECT_EQ(rows[0].substr(18), "|BETA");
  EXPECT_EQ(rows[1].size(), 16u) << output;
  std::vector<std::string> copies;
  for (std::size_t i = 2; i <= 4; ++i) {
    ASSERT_EQ(rows[i].substr(0, 2), "0|") << output;
    copies.push_back(rows[i].substr(2));
    EXPECT_EQ(copies.back().size(), 16u);
  }
  EXPECT_NE(copies[0], copies[1]);
  EXPECT_NE(copies[1], copies[2]);
  EXPECT_NE(copies[0], copies[2]);
  EXPECT_EQ(rows[5], wide(6605) + "||") << "the profile refuses the group: " << output;

  // A handle list with a hole; a connection; a copy into a target that is not there; a
  // move whose second member (a queue, which no system takes as a copy) fails, backed out
  // whole; then the move of the two copies.
  const std::string copyMove = "SELECT STATUS, FROM_HNDL, NEW_HNDL, RESULT FROM ZEBCVTCL" + where(3);
  std::tie(status, output) = psql(
      start() + "SELECT STATUS, TO_HNDL, TO_NAME FROM ZEBCVTAL" + where(3) +
      parameter("FROM_HNDLS", copies[0] + "," + kMissing + "," + copies[1]) + ";\n" + copyMove +
      " AND FROM_HNDL = '" + copies[0] + "' AND TO_HNDL = '" + beta + "' AND COPY_TYPE = 2;\n" + copyMove +
      " AND FROM_HNDL = '" + copies[0] + "' AND TO_HNDL = '" + kMissing + "' AND COPY_TYPE = 1;\n" + copyMove +
      " AND TO_HNDL = '" + beta + "' AND COPY_TYPE = 2" +
      parameter("DEFINE_GROUP", copies[0] + "," + queueHandle + "," + copies[1]) + ";\n" +
      "SELECT STATUS, TO_HNDL FROM ZEBCVTAL" + where(3) + " AND FROM_HNDL = '" + beta + "';\n" + copyMove +
      " AND TO_HNDL = '" + beta + "' AND COPY_TYPE = 2" + parameter("DEFINE_GROUP", copies[0] + "," + copies[1]) +
      ";\n" + "SELECT STATUS, TO_HNDL FROM ZEBCVTAL" + where(3) + " AND FROM_HNDL = '" + beta + "';\n");
  ASSERT_EQ(status, 0) << output;
  ASSERT_EQ(output.substr(0, ok.size()), ok) << output;
  rows = lines(output.substr(ok.size()));
  ASSERT_EQ(rows.size(), 13u) << output;
  EXPECT_EQ(rows[0].substr(0, 19), "0|" + copies[0] + "|") << output;
  EXPECT_EQ(rows[1], wide(6048) + "|" + kMissing + "|") << output;
  EXPECT_EQ(rows[2].substr(0, 19), "0|" + copies[1] + "|") << output;
  EXPECT_EQ(rows[3], "0|" + copies[0] + "||0") << "a connection makes no item";
  EXPECT_EQ(rows[4], wide(6048) + "|" + copies[0] + "||1") << "the target is not there";
  EXPECT_EQ(rows[5], wide(6033) + "|" + copies[0] + "||4") << output;
  EXPECT_EQ(rows[6], wide(6010) + "|" + queueHandle + "||4") << output;
  EXPECT_EQ(rows[7], wide(6051) + "|" + copies[1] + "||4") << output;
  EXPECT_EQ(rows[8], wide(6048) + "|") << "nothing was moved below BETA: " << output;
  EXPECT_EQ(rows[9].substr(0, 19), "0|" + copies[0] + "|") << output;
  EXPECT_EQ(rows[10].substr(0, 19), "0|" + copies[1] + "|") << output;
  EXPECT_EQ(rows[11].substr(0, 2), "0|") << output;
  EXPECT_EQ(rows[12].substr(0, 2), "0|") << output;
  const std::string moved = rows[11].substr(2);

  // Deletes: a scheduled one in the background leaves the item; the definitions and
  // actual objects of the third copy go (the sample application's items have no actual
  // side to ask).
  const std::string selectionDelete = "SELECT STATUS, SUB_TEXT FROM ZEBCVTAL";
  std::tie(status, output) =
      psql(start() + selectionDelete + where(3) + " AND BACKGRND = 1" + parameter("DEFINE_GROUP", moved) + ";\n" +
           "SELECT STATUS, TO_NAME FROM ZEBCVTAL" + where(3) + " AND TO_HNDL = '" + moved + "';\n" +
           selectionDelete + where(6) + parameter("DEFINE_GROUP", copies[2]) + ";\n" +
           "SELECT STATUS FROM ZEBCVTAL" + where(3) + " AND TO_HNDL = '" + copies[2] + "';\n");
  ASSERT_EQ(status, 0) << output;
  ASSERT_EQ(output.substr(0, ok.size()), ok) << output;
  rows = lines(output.substr(ok.size()));
  ASSERT_EQ(rows.size(), 4u) << output;
  EXPECT_EQ(rows[0].substr(0, wide(6625).size() + 12), wide(6625) + "|$BACKGROUND") << output;
  EXPECT_EQ(rows[1].substr(0, 2), "0|") << "scheduled, not deleted: " << output;
  EXPECT_EQ(rows[2], "0|") << output;
  EXPECT_EQ(rows[3], wide(6048)) << output;

  run->signal(SIGTERM);
  EXPECT_EQ(run->wait(), 0) << run->errors();
}

// The stored group NORTH gets UPD.SYS on host HOSTU (served by a simulated agent that has
// the queue Q.REAL only) with the queues Q.REAL and Q.GONE; a group SOUTH gets another
// UPD.SYS, on host HOSTV, with its own Q.REAL.
TEST_F(SelectionCopyHostTest, DefinitionsGoWhenARealObjectIsNotThereAndAResourceIsSoughtOnAHostWithAPort) {
  CMConfigHandle north;
  north.setFromExternChar(groupHandle.c_str());
  const CMConfigHandle hostU = CMConfigHandle::createPermanentHandle(CMObjectType::kManagedSystem, 70);
  const CMConfigHandle south = CMConfigHandle::createPermanentHandle(CMObjectType::kManagedSystemGroup, 71);
  const CMConfigHandle hostV = CMConfigHandle::createPermanentHandle(CMObjectType::kManagedSystem, 72);
  const auto queue = [](int id, const CMConfigHandle& system, const std::string& name) {
    return zebtest::imageLine(CMConfigHandle::createPermanentHandle(CMObjectType::kResource, id), system,
                              CMObjectType::kResource, "<8;0;1;" + name + ";>", kAgentQueueType);
  };
  ASSERT_EQ(importImages(zebtest::imageLine(hostU, north, CMObjectType::kManagedSystem,
                                            "<3;0;1;UPD.SYS;><11;0;1;HOSTU;><88;0;1;HOSTU;>", kAgentSystemType) +
                         queue(73, hostU, "Q.REAL") + queue(74, hostU, "Q.GONE") +
                         zebtest::imageLine(south, CMConfigHandle(), CMObjectType::kManagedSystemGroup,
                                            "<8;0;1;SOUTH;>", kSampleResourceType) +
                         zebtest::imageLine(hostV, south, CMObjectType::kManagedSystem,
                                            "<3;0;1;UPD.SYS;><11;0;1;HOSTV;><88;0;1;HOSTV;>", kAgentSystemType) +
                         queue(75, hostV, "Q.REAL")),
            "");
  const std::string agents = scratch + "/agents.sim";
  std::ofstream(agents) << sampleAgentLines("HOSTU", "UPD.SYS") << "resource HOSTU:UPD.SYS Q.REAL type="
                        << kAgentQueueType << " attributes=<8;0;1;Q.REAL;>\n";
  HostProcess run(std::vector<std::string>{"run", "--agents", agents}, data,
                  hostEnvironment(everyoneMayDoEverything(me)));
  const HostWatchdog watchdog(run, std::chrono::minutes(3));
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
  ASSERT_TRUE(run.waitForOutput("ZEBCM035I Configuration Agent HOSTU::SAAGT is now online"))
      << run.output() << run.errors();
  const std::string ok = "0 03.70.01 " + me + " 1 1\n0\n";
  const auto children = [](const std::string& parent) {
    return "SELECT STATUS, TO_HNDL, TO_NAME FROM ZEBCVTAL" + where(3) + " AND FROM_HNDL = '" + parent + "';\n";
  };
  // The handle of the child named `name` among the rows "0|handle|name".
  const auto handleOf = [](const std::vector<std::string>& rows, const std::string& name) {
    for (const std::string& row : rows)
      if (row.size() == 19 + name.size() && row.substr(19) == name) return row.substr(2, 16);
    return std::string();
  };

  auto [status, output] = psql(start() + children(groupHandle));
  ASSERT_EQ(status, 0) << output;
  ASSERT_EQ(output.substr(0, ok.size()), ok) << output;
  const std::string systemU = handleOf(lines(output.substr(ok.size())), "HOSTU:UPD.SYS");
  ASSERT_EQ(systemU.size(), 16u) << output;
  std::tie(status, output) = psql(start() + children(systemU));
  ASSERT_EQ(status, 0) << output;
  ASSERT_EQ(output.substr(0, ok.size()), ok) << output;
  std::vector<std::string> rows = lines(output.substr(ok.size()));
  const std::string real = handleOf(rows, "Q.REAL");
  const std::string gone = handleOf(rows, "Q.GONE");
  ASSERT_EQ(real.size(), 16u) << output;
  ASSERT_EQ(gone.size(), 16u) << output;

  // Only the host part of HOST:PORT names the host; a system of another host, or of none
  // that is known, is not searched.
  const auto seek = [](const std::string& host) {
    return "SELECT STATUS, TO_HNDL, RES_NAME, FOUND_NAME FROM ZEBCVTAL" + where(7) +
           " AND MGSYS_NAME = 'UPD.SYS' AND ALT_HOST = '" + host + "' AND TO_NAME = 'Q.REAL' AND RES_TYPE = " +
           std::to_string(kAgentQueueType) + ";\n";
  };
  std::tie(status, output) = psql(start() + seek("HOSTU:1414") + seek("HOSTV") + seek("HOSTW:1414"));
  ASSERT_EQ(status, 0) << output;
  ASSERT_EQ(output.substr(0, ok.size()), ok) << output;
  rows = lines(output.substr(ok.size()));
  ASSERT_EQ(rows.size(), 2u) << output;
  EXPECT_EQ(rows[0], "0|" + real + "|HOSTU:UPD.SYS|Q.REAL") << output;
  ASSERT_EQ(rows[1].size(), 2u + 16u + 21u) << output;
  EXPECT_EQ(rows[1].substr(18), "|HOSTV:UPD.SYS|Q.REAL") << output;
  EXPECT_NE(rows[1].substr(2, 16), real) << output;

  // The definitions and real objects of both queues: the agent deletes Q.REAL and answers
  // that it has no Q.GONE, which counts as deleted, so both definitions go. The real
  // Q.REAL is gone too: defining it from the real system makes no definition (the
  // system's default group is all that is made).
  std::tie(status, output) =
      psql(start() + "SELECT STATUS FROM ZEBCVTAL" + where(6) + parameter("DEFINE_GROUP", real + "," + gone) +
           ";\n" + children(systemU) + "SELECT STATUS FROM ZEBCVTGL" + where(3) + " AND HANDLE = '" + systemU +
           "' AND ACT_NAME = 'Q.REAL' AND ACT_TYPE = " + std::to_string(kAgentQueueType) + " AND ACT_ACT = 1;\n" +
           seek("HOSTU:1414"));
  ASSERT_EQ(status, 0) << output;
  ASSERT_EQ(output.substr(0, ok.size()), ok) << output;
  rows = lines(output.substr(ok.size()));
  ASSERT_EQ(rows.size(), 4u) << output;
  EXPECT_EQ(rows[0], "0") << output;
  EXPECT_EQ(rows[1], wide(6048) + "||") << "no queue left below UPD.SYS: " << output;
  EXPECT_EQ(rows[2], "0") << output;
  EXPECT_EQ(rows[3], wide(6048) + "|||") << "no Q.REAL defined: " << output;

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
}

}  // namespace selection_copy_host_test
