/*
 * Tests the registry that maps a node name to its agent endpoint and merges the endpoints' table
 * descriptions into one list. The first test walks the rules for adding, finding and removing on
 * one thread; the second lets several threads do the same on one shared registry. A stub endpoint
 * supplies the descriptions and fails the test if it is ever asked a statement.
 */
#include "host/sqlfront/agent_endpoint.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace agent_endpoint_test {

using zebhost::AgentEndpoint;
using zebhost::AgentEndpointRegistry;
using zebhost::AgentReply;
using zebhost::AgentStatement;
using zebhost::AgentTable;
namespace sqltype = zebhost::sqltype;

// An endpoint that only describes its tables; the registry never asks it a statement.
class DescribingEndpoint : public AgentEndpoint {
 public:
  explicit DescribingEndpoint(std::vector<AgentTable> tables) : tables_(std::move(tables)) {}
  std::vector<AgentTable> tables() const override { return tables_; }
  AgentReply answer(const AgentStatement&) override {
    ADD_FAILURE() << "the registry asked a statement";
    return AgentReply{};
  }

 private:
  std::vector<AgentTable> tables_;
};

TEST(AgentEndpointRegistry, OneEndpointPerNodeAndTheFirstDescriptionOfATableWins) {
  AgentEndpointRegistry registry;
  auto first = std::make_shared<DescribingEndpoint>(
      std::vector<AgentTable>{{"CFG", "PROPS", {{"RC", sqltype::kInteger, 4}}}});
  // The second endpoint describes CFG.PROPS with another column type, so the merged list shows
  // which description won, and CFG.OTHER, which only it has.
  auto second = std::make_shared<DescribingEndpoint>(std::vector<AgentTable>{
      {"CFG", "PROPS", {{"RC", sqltype::kSmallInteger, 2}}}, {"CFG", "OTHER", {{"X", sqltype::kNulText, 3}}}});
  EXPECT_TRUE(registry.add("A", first));
  EXPECT_FALSE(registry.add("A", second));
  EXPECT_FALSE(registry.add("", second));
  EXPECT_FALSE(registry.add("B", nullptr));
  EXPECT_TRUE(registry.add("B", second));
  EXPECT_EQ(registry.find("A"), first);
  EXPECT_EQ(registry.find("C"), nullptr);
  const std::vector<AgentTable> tables = registry.tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].table, "PROPS");
  EXPECT_EQ(tables[0].columns[0].type, sqltype::kInteger);
  EXPECT_EQ(tables[1].table, "OTHER");
  EXPECT_TRUE(registry.remove("A"));
  EXPECT_FALSE(registry.remove("A"));
  EXPECT_EQ(registry.find("A"), nullptr);
  // With A gone, B's description of PROPS takes over: the type is now the small integer, so the
  // list follows the endpoints still registered.
  EXPECT_EQ(registry.tables()[0].columns[0].type, sqltype::kSmallInteger);
}

// Agents come and go while statements look for them: every thread sees its own endpoint
// while it is registered and none after.
TEST(AgentEndpointRegistry, ConcurrentRegistrationsAndLookupsKeepEachNodesEndpoint) {
  AgentEndpointRegistry registry;
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::latch start(kThreads);
  // Each thread writes only its own element, so the counters need no lock; they are read after the
  // joins.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string node = "NODE" + std::to_string(t);
      auto mine = std::make_shared<DescribingEndpoint>(
          std::vector<AgentTable>{{"APP" + std::to_string(t), "T", {{"C", sqltype::kNulText, 1}}}});
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        if (!registry.add(node, mine) || registry.find(node) != mine) ++mismatches[t];
        // The result is dropped: the call makes the merge run while other threads add and remove.
        registry.tables();
        if (!registry.remove(node) || registry.find(node) != nullptr) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
  EXPECT_TRUE(registry.tables().empty());
}

}  // namespace agent_endpoint_test
