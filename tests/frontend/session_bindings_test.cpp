// The session bindings: a handle belongs to the connection that logged on, until it logs
// off or the connection goes.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "frontend/session_bindings.h"
#include "frontend/work_area.h"
#include "objectmodel/config_handle.h"

namespace session_bindings_test {

// Starts from a default-constructed handle and fills it from the text, so the tests can write
// handles as 16 hex digits.
CMConfigHandle handleOf(const char* text) {
  CMConfigHandle handle;
  handle.setFromExternChar(text);
  return handle;
}

TEST(SessionBindingsTest, AHandleIsBoundToOneConnectionUntilForgotten) {
  ZebSessionBindings bindings;
  const CMConfigHandle alice = handleOf("0000002300000001");
  const CMConfigHandle bob = handleOf("0000002300000002");
  EXPECT_FALSE(bindings.isBoundTo(alice, 7));
  bindings.bind(alice, 7, "ALICE");
  bindings.bind(bob, 8, "BOB");
  EXPECT_TRUE(bindings.isBoundTo(alice, 7));
  EXPECT_FALSE(bindings.isBoundTo(alice, 8));
  // Connection 0 was never bound here, and it must not pass as a match for a handle that belongs
  // to 7.
  EXPECT_FALSE(bindings.isBoundTo(alice, 0));
  EXPECT_EQ(bindings.userOf(alice), "ALICE");
  // A new logon with the same handle takes it over.
  bindings.bind(alice, 9, "ALICE");
  EXPECT_FALSE(bindings.isBoundTo(alice, 7));
  EXPECT_TRUE(bindings.isBoundTo(alice, 9));
  bindings.forget(alice);
  EXPECT_FALSE(bindings.isBoundTo(alice, 9));
  // After a forget, the user lookup answers empty text.
  EXPECT_EQ(bindings.userOf(alice), "");
  EXPECT_TRUE(bindings.isBoundTo(bob, 8));
  // Forgetting the same handle twice changes nothing: bob's binding is still the one counted
  // below.
  bindings.forget(alice);
  EXPECT_EQ(bindings.size(), 1u);
}

TEST(SessionBindingsTest, AConnectionThatGoesTakesItsHandlesWithIt) {
  ZebSessionBindings bindings;
  bindings.bind(handleOf("0000002300000001"), 7, "ALICE");
  bindings.bind(handleOf("0000002300000002"), 7, "ALICE");
  bindings.bind(handleOf("0000002300000003"), 8, "BOB");
  // The result is the number of handles dropped: two were bound to 7, and a repeat finds none.
  EXPECT_EQ(bindings.forgetConnection(7), 2);
  EXPECT_EQ(bindings.forgetConnection(7), 0);
  EXPECT_EQ(bindings.size(), 1u);
  EXPECT_TRUE(bindings.isBoundTo(handleOf("0000002300000003"), 8));
}

// What a session keeps is found by the session and the key together, and goes with the
// session alone: neighbouring handles, the null key and another session's same key stay.
TEST(SessionBindingsTest, AnExchangeIsTheSessionsUnderItsKeyAndGoesWithTheSessionOnly) {
  ZebSessionBindings bindings;
  const CMConfigHandle alice = handleOf("0000002300000001");
  const CMConfigHandle bob = handleOf("0000002300000002");
  const CMConfigHandle carol = handleOf("0000002300000010");
  const CMConfigHandle start = handleOf("0000000200000005");
  // A default-constructed handle serves as the null key, which is a key like the others here.
  const CMConfigHandle top;
  bindings.bind(alice, 7, "ALICE");
  bindings.bind(bob, 7, "BOB");
  bindings.bind(carol, 8, "CAROL");
  struct Kept {
    CMConfigHandle session;
    CMConfigHandle key;
    // The initializer runs for each element, so every entry has its own state and comparing
    // pointers shows which exchange was found.
    std::shared_ptr<ZebRequestState> state = std::make_shared<ZebRequestState>();
  };
  std::vector<Kept> kept = {{alice, top}, {alice, start}, {bob, top}, {bob, start}, {carol, start}};
  for (const Kept& k : kept) bindings.keepExchange(k.session, k.key, k.state);
  for (const Kept& k : kept) EXPECT_EQ(bindings.exchange(k.session, k.key), k.state);
  // Carol kept only the start key; alice's and bob's entries under the null key must not answer
  // for her.
  EXPECT_EQ(bindings.exchange(carol, top), nullptr);

  bindings.dropExchange(alice, start);
  EXPECT_EQ(bindings.exchange(alice, start), nullptr);
  EXPECT_EQ(bindings.exchange(alice, top), kept[0].state);
  EXPECT_EQ(bindings.exchange(bob, start), kept[3].state);

  // Alice and bob share connection 7, so this shows that exchanges go by session, not by
  // connection.
  bindings.forget(alice);
  EXPECT_EQ(bindings.exchange(alice, top), nullptr);
  EXPECT_EQ(bindings.exchange(bob, top), kept[2].state);
  EXPECT_EQ(bindings.exchange(bob, start), kept[3].state);

  // Only bob is still bound to 7, since alice was forgotten above; hence 1, not 2.
  EXPECT_EQ(bindings.forgetConnection(7), 1);
  EXPECT_EQ(bindings.exchange(bob, top), nullptr);
  EXPECT_EQ(bindings.exchange(bob, start), nullptr);
  EXPECT_EQ(bindings.exchange(carol, start), kept[4].state);
}

TEST(SessionBindingsTest, ConnectionsBindAndCheckAtOnce) {
  ZebSessionBindings bindings;
  constexpr int kThreads = 4;
  constexpr int kHandles = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it while the
    // threads run.
    threads.emplace_back([&bindings, t] {
      for (int i = 0; i < kHandles; ++i) {
        // Eight prefix characters, eight hex digits and the terminating null make 17.
        char text[17];
        // Each thread gets its own range of 200 numbers: thread 0 uses 1 to 200, thread 1 starts
        // at 201, written 000000C9. No handle is shared, so the check after the bind holds
        // whatever the other threads do.
        std::snprintf(text, sizeof text, "00000023%08X", static_cast<unsigned>(t * kHandles + i + 1));
        const CMConfigHandle handle = handleOf(text);
        bindings.bind(handle, static_cast<std::uint64_t>(t + 1), "USER");
        EXPECT_TRUE(bindings.isBoundTo(handle, static_cast<std::uint64_t>(t + 1)));
        // Even indexes are forgotten, which leaves 100 of each thread's 200 handles.
        if (i % 2 == 0) bindings.forget(handle);
      }
    });
  }
  // All threads must finish before the size is read; 4 * 200 / 2 gives 400.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bindings.size(), static_cast<std::size_t>(kThreads * kHandles / 2));
}

}  // namespace session_bindings_test
