/*
 * Exercises the hub's node table through its public calls alone, with a fresh table in each test.
 * A registration goes in through insertNode, whose result says whether it was new, renewed or
 * refused, and find then shows the stored row. Online state and address are set separately on an
 * existing row. The accepting flag and the listener are further state of the table, so the tests
 * switch them midway and insert again. Selection is checked last, first on rows and then on the
 * bare pattern matcher.
 */
#include "host/node_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace node_table_test {

using zebhost::NodeRegistration;
using zebhost::NodeTable;

const std::string kConfigAffinity = "00000000000000000G0000000000000000000000041";

// The braces fill NodeRegistration by position, so reordering its fields would silently shift
// these values. Tests count on HOST1 landing in realNode.
NodeRegistration registration(const std::string& node, const std::string& affinities = kConfigAffinity) {
  return NodeRegistration{node, "HOST1", "Y", "V", "QJ", "03.70.01", affinities, "20"};
}

TEST(NodeTable, RegistersOnceThenRenewsKeepingTheOnlineState) {
  NodeTable table;
  EXPECT_EQ(table.insertNode(registration("SRV1::CONFIG")), NodeTable::kInserted);
  ASSERT_TRUE(table.find("SRV1::CONFIG"));
  EXPECT_FALSE(table.find("SRV1::CONFIG")->online);
  EXPECT_TRUE(table.setOnline("SRV1::CONFIG", true));

  // The renewal differs from the first registration only in its version, so the row must show new
  // registration data beside the online flag set before it.
  NodeRegistration renewed = registration("SRV1::CONFIG");
  renewed.version = "03.70.02";
  EXPECT_EQ(table.insertNode(renewed), NodeTable::kAlreadyRegistered);
  const auto row = table.find("SRV1::CONFIG");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->online);
  EXPECT_EQ(row->registrations, 2);
  EXPECT_EQ(row->registration.version, "03.70.02");
  EXPECT_EQ(row->registration.realNode, "HOST1");
}

TEST(NodeTable, RefusesRegistrationsWithoutNamesOrWhileTheHubIsAway) {
  NodeTable table;
  NodeRegistration noReal = registration("SRV1::CONFIG");
  noReal.realNode.clear();
  EXPECT_EQ(table.insertNode(registration("")), NodeTable::kMissingName);
  EXPECT_EQ(table.insertNode(noReal), NodeTable::kMissingName);
  table.setAccepting(false);
  EXPECT_EQ(table.insertNode(registration("SRV1::CONFIG")), NodeTable::kHubUnavailable);
  // A refused insert leaves no row behind, and so setting the online state or the address reports
  // false instead of creating one.
  EXPECT_FALSE(table.find("SRV1::CONFIG"));
  EXPECT_FALSE(table.setOnline("SRV1::CONFIG", true));
  EXPECT_FALSE(table.setAddress("SRV1::CONFIG", "/run/agents"));
  table.setAccepting(true);
  EXPECT_EQ(table.insertNode(registration("SRV1::CONFIG")), NodeTable::kInserted);
  // The address of a process of agents stays over a renewed registration.
  EXPECT_TRUE(table.setAddress("SRV1::CONFIG", "/run/agents"));
  EXPECT_EQ(table.insertNode(registration("SRV1::CONFIG")), NodeTable::kAlreadyRegistered);
  EXPECT_EQ(table.find("SRV1::CONFIG")->address, "/run/agents");
}

// The listener hears each registration the hub took, none it refused, and may use the
// table itself (the host marks its own node online from there).
TEST(NodeTable, TheListenerHearsTakenRegistrationsAndMayUseTheTable) {
  NodeTable table;
  std::vector<std::string> heard;
  // The listener runs inside insertNode. Its setOnline succeeds only if the row is already stored
  // by then, and a non-recursive lock held across the call would hang here.
  table.setRegistrationListener([&](const NodeRegistration& taken) {
    heard.push_back(taken.node);
    EXPECT_TRUE(table.setOnline(taken.node, true));
  });
  EXPECT_EQ(table.insertNode(registration("SRV1::CONFIG")), NodeTable::kInserted);
  EXPECT_EQ(table.insertNode(registration("SRV1::CONFIG")), NodeTable::kAlreadyRegistered);
  EXPECT_EQ(table.insertNode(registration("")), NodeTable::kMissingName);
  table.setAccepting(false);
  EXPECT_EQ(table.insertNode(registration("SRV2::CONFIG")), NodeTable::kHubUnavailable);
  // The same name appears twice because a renewal is reported like a first registration.
  EXPECT_EQ(heard, (std::vector<std::string>{"SRV1::CONFIG", "SRV1::CONFIG"}));
  ASSERT_TRUE(table.find("SRV1::CONFIG"));
  EXPECT_TRUE(table.find("SRV1::CONFIG")->online);

  table.setAccepting(true);
  table.setRegistrationListener(nullptr);
  EXPECT_EQ(table.insertNode(registration("SRV2::CONFIG")), NodeTable::kInserted);
  EXPECT_EQ(heard.size(), 2u);
}

TEST(NodeTable, SelectsByAffinityPatternAndNode) {
  NodeTable table;
  table.insertNode(registration("SRV1::CONFIG"));
  table.insertNode(registration("SRV2::CONFIG"));
  table.insertNode(registration("AGENT1", "0000000000000000010000000000000000000000000"));
  table.setOnline("SRV2::CONFIG", true);
  // This is kConfigAffinity up to its closing 41, then a star, so both SRV rows match while
  // AGENT1, which has no G, does not.
  const std::string pattern = "00000000000000000G00000000000000000000000*";
  EXPECT_EQ(table.select(pattern, nullptr).size(), 2u);
  const std::string node = "SRV2::CONFIG";
  const auto rows = table.select(pattern, &node);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].online);
  const std::string agent = "AGENT1";
  // The node narrows the pattern's result and does not replace it: AGENT1 exists, yet its
  // affinities fail the pattern.
  EXPECT_TRUE(table.select(pattern, &agent).empty());
  EXPECT_EQ(table.select("*", nullptr).size(), 3u);
}

TEST(NodeTable, AffinityPatterns) {
  struct Case {
    const char* pattern;
    const char* affinities;
    bool matches;
  };
  // A closing star accepts any rest, even none: ABC* takes ABC but not AB. Without a star the
  // whole text must be equal, so ABC refuses ABCD.
  const Case cases[] = {
      {"ABC*", "ABCDEF", true}, {"ABC*", "ABC", true},   {"ABC*", "AB", false},  {"ABC*", "ABX", false},
      {"ABC", "ABC", true},     {"ABC", "ABCD", false},  {"*", "", true},        {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.affinities);
    EXPECT_EQ(zebhost::affinityMatches(c.pattern, c.affinities), c.matches);
  }
}

}  // namespace node_table_test
