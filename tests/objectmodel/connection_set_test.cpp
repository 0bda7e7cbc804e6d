/*
 * Checks that a connection is an unordered pair of item addresses with a direction that merges,
 * and that a connection set finds, copies, walks and removes such pairs. The fixture supplies
 * items at addresses of known order, so a test can say which end is stored first. The set test
 * builds on the pair rules: its lookups and its removal pass the ends in either order.
 */
#include "objectmodel/connection_set.h"

#include <gtest/gtest.h>

#include <set>

#include "objectmodel/config_item.h"

namespace connection_set_test {

// Only addresses matter to connections; two items in an array give a known order.
class ConnectionTest : public ::testing::Test {
 protected:
  CMConfigItem items[3];
  const CMConfigItem* a = &items[0];  // the lower address
  const CMConfigItem* b = &items[1];
  const CMConfigItem* c = &items[2];
};

TEST_F(ConnectionTest, PairIsUnorderedWithTheLowerAddressFirst) {
  const CMConnection ab(a, b, CMConnection::kFromFirst);
  // The constructor reorders the ends but not the type, so a caller must give the type in terms of
  // address order, not argument order: kFromSecond here means from b.
  const CMConnection ba(b, a, CMConnection::kFromSecond);
  EXPECT_EQ(ba.getFirst(), a);
  EXPECT_EQ(ba.getSecond(), b);
  EXPECT_EQ(ba.getConnectionType(), CMConnection::kFromSecond);  // stored unchanged
  EXPECT_TRUE(ab == ba);  // the type is not compared
  EXPECT_TRUE(ab.isEqual(&ba));
  EXPECT_EQ(ab.hash(), ba.hash());
  EXPECT_FALSE(ab == CMConnection(a, c, CMConnection::kFromFirst));
  EXPECT_FALSE(ab.isEqual(a));  // another class
  EXPECT_EQ(ab.isA(), 32746);
  EXPECT_EQ(ab.getCharAttrSize(), 0);
}

TEST_F(ConnectionTest, TypesMergeToBothWays) {
  struct Case {
    CMConnection::_ConnectionType first;
    CMConnection::_ConnectionType second;
    CMConnection::_ConnectionType expected;
  };
  // A repeated direction changes nothing, kNone contributes nothing, and opposite directions give
  // kBothWays, which a further direction leaves as it is.
  const Case cases[] = {
      {CMConnection::kFromFirst, CMConnection::kFromSecond, CMConnection::kBothWays},
      {CMConnection::kFromSecond, CMConnection::kFromSecond, CMConnection::kFromSecond},
      {CMConnection::kNone, CMConnection::kFromSecond, CMConnection::kFromSecond},
      {CMConnection::kFromSecond, CMConnection::kFromFirst, CMConnection::kBothWays},
      {CMConnection::kBothWays, CMConnection::kFromFirst, CMConnection::kBothWays},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    CMConnection connection(a, b, c.first);
    connection.setConnectionType(c.second);
    EXPECT_EQ(connection.getConnectionType(), c.expected);
  }
}

TEST_F(ConnectionTest, DirectionFromAnItemFollowsTheStoredOrder) {
  CMConnection connection(b, a, CMConnection::kNone);  // b passed first, stored second
  connection.setConnectionType(b);
  EXPECT_EQ(connection.getConnectionType(), CMConnection::kFromSecond);
  connection.setConnectionType(a);
  EXPECT_EQ(connection.getConnectionType(), CMConnection::kBothWays);
}

TEST_F(ConnectionTest, SetFindsEitherOrderAndOwnsItsConnections) {
  CMConnectionSet set;
  // insert returns the stored connection. The set owns it, so these pointers serve only for
  // comparing identity.
  CMConnection* ab = set.insert(new CMConnection(a, b, CMConnection::kFromFirst));
  CMConnection* bc = set.insert(new CMConnection(b, c, CMConnection::kFromFirst));
  EXPECT_EQ(set.entries(), 2u);
  EXPECT_EQ(set.findConnection(b, a), ab);
  EXPECT_EQ(set.findConnection(a, b), ab);
  EXPECT_EQ(set.findConnection(c, b), bc);
  EXPECT_EQ(set.findConnection(a, c), nullptr);

  // A copy holds copies: destroying both frees each connection once (ASan checks).
  CMConnectionSet copy(set);
  ASSERT_NE(copy.findConnection(a, b), nullptr);
  EXPECT_NE(copy.findConnection(a, b), ab);
  EXPECT_EQ(copy.findConnection(a, b)->getConnectionType(), CMConnection::kFromFirst);
  copy = copy;
  EXPECT_EQ(copy.entries(), 2u);

  // Collected into a std::set because the order of the walk is not part of the check.
  std::set<CMConnection*> walked;
  CMConnectionSetIterator it(set);
  while (CMConnection* connection = it.getNext()) walked.insert(connection);
  EXPECT_EQ(walked, (std::set<CMConnection*>{ab, bc}));

  // The argument is only a key: its ends are reversed and its type differs from that of bc, yet it
  // matches. Removal hands ownership back, hence the delete below.
  CMConnection* removed = set.remove(CMConnection(c, b, CMConnection::kNone));
  EXPECT_EQ(removed, bc);
  EXPECT_EQ(set.entries(), 1u);
  delete removed;
}

}  // namespace connection_set_test
