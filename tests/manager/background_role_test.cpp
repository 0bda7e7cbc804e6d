/*
 * Checks how a CMBackgroundRole built from test parts passes work on to its collaborators. The
 * tests change a part directly or call the role, then look at the result on the other side:
 * exported files, queued errors, the quiescing flag or the loading flag. Requests are opened and
 * closed in pairs that use the address of a local int as token, and a pending export waits for the
 * last of them to close.
 */
#include "manager/background_role.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "manager/background_error_queue.h"
#include "manager/configuration.h"
#include "objectmodel/background_error.h"
#include "tests/support/role_parts.h"

namespace background_role_test {

using Files = std::vector<std::string>;

class BackgroundRoleTest : public ::testing::Test {
 protected:
  zebtest::TestPorts ports;
  zebtest::RoleParts parts{ports};
  // The queue and the role refer to each other, so errors is handed background before that member
  // is constructed. Members are built in declaration order, and swapping these two would give the
  // role an unbuilt queue instead.
  CMBackgroundErrorQueue errors{background, 100};
  CMBackgroundRole background{{parts.tracker, errors, parts.globalVariables, parts.quiesce, ports.buildSessions(),
                               ports.getThreadTable(), parts.threadOwner, parts.loadingFromDatabase, ports}};
};

TEST_F(BackgroundRoleTest, AnExportARequestAskedForRunsThroughTheTrackerWhenTheLastRequestEnds) {
  int outer = 0;
  int inner = 0;
  background.startRequest(&outer);
  background.startRequest(&inner);
  ASSERT_EQ(parts.globalVariables.updateGlobalVariable(CMGlobalVariables::kExportVariable, "/exports/a.cdi", ""), 0u);
  background.endRequest(&inner);
  EXPECT_EQ(parts.exports.files(), Files()) << "another request is still active";
  background.endRequest(&outer);
  EXPECT_EQ(parts.exports.files(), Files({"/exports/a.cdi"}));

  // Asked for once, run once.
  background.startRequest(&outer);
  background.endRequest(&outer);
  EXPECT_EQ(parts.exports.files(), Files({"/exports/a.cdi"}));
}

TEST_F(BackgroundRoleTest, ErrorsGoToTheQueueAndNoThreadStartsOnceTheQuiesceIsAsked) {
  background.postBackgroundError(CMBackgroundError(CMReturnCode(0x4217A2), nullptr), 0);
  EXPECT_EQ(errors.set().size(), 1);

  EXPECT_EQ(background.isQuiescing(), 0);
  parts.quiesce.startQuiesce(CMReturnCode(CMReturnCode::kQuiesceDataBaseError));
  EXPECT_EQ(background.isQuiescing(), 1);
  std::atomic<int> ran{0};
  // The thread argument goes over as an address and a size, here those of the pointer itself, so
  // entry has to dereference twice to reach ran.
  std::atomic<int>* where = &ran;
  auto entry = [](void* argument, CMThread*) {
    (*static_cast<std::atomic<int>**>(argument))->store(1);
    return 0;
  };
  EXPECT_EQ(background.startBackgroundThread(entry, &where, sizeof where), 0);
  EXPECT_EQ(ran.load(), 0);
}

TEST_F(BackgroundRoleTest, LoadingIsWhatStartUpSays) {
  EXPECT_EQ(background.isLoadingFromDatabase(), 0);
  parts.loadingFromDatabase.store(1);
  EXPECT_EQ(background.isLoadingFromDatabase(), 1);
}

}  // namespace background_role_test
