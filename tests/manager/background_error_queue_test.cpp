/*
 * Checks a bounded queue through which background work reports errors to a reader. Posting fills
 * in details from the posting thread and then wakes a waiting reader or calls a registered
 * callback; a reader takes the oldest error first, with or without waiting. A save pass writes
 * unsaved errors to a store in one work unit, and after a restart the stored ones are posted again
 * with a link to their stored item. Whoever holds an error with such a link deletes the stored
 * item along with it, so much of the testing is about where that link goes.
 */
#include "manager/background_error_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/event.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "tests/support/capture_trace.h"
#include "tests/support/framework_thread.h"
#include "tests/support/handles.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_item.h"

namespace background_error_queue_test {

using zebtest::handleOf;

// The calling thread's state as the configuration would answer it; set before threads start.
class ContextDouble : public CMBackgroundErrorContext {
 public:
  int loading = 0;
  int quiescing = 0;
  CMSessionItem* session = nullptr;
  // With no record the operation below is not passed on, so an unknown operation stays unknown.
  bool hasThreadRecord = false;
  int threadOperation = CMBackgroundError::kUnknown;
  const CMConfigItem* secondary = nullptr;

  int isLoadingFromDatabase() const override { return loading; }
  int isQuiescing() const override { return quiescing; }
  CMSessionItem* getActiveSession() const override { return session; }
  // Writes to `operation` only when there is a record; otherwise the caller's value is left as it
  // was.
  bool findThreadOperation(int& operation) const override {
    if (hasThreadRecord) operation = threadOperation;
    return hasThreadRecord;
  }
  const CMConfigItem* getBackgroundSecondaryObject() const override { return secondary; }
};

// The two doubles need each other: a saved item calls back into its store, and the store creates
// saved items.
class StoreDouble;

// A stored item of a saved error; the store owns it as the configuration would.
class SavedItem : public CMSavedErrorItem {
 public:
  SavedItem(StoreDouble& store, int id) : store_(store), id_(id) {}
  void deleteSavedError() override;
  int id() const { return id_; }

 private:
  StoreDouble& store_;
  int id_;
};

// The configuration's items of object type 38 and the records written for them.
class StoreDouble : public CMBackgroundErrorStore {
 public:
  // Records written: item id -> the error code of its error.
  std::map<int, int> records;
  std::map<int, std::unique_ptr<SavedItem>> items;
  // The order of deletion matters to the tests, so this is a list and not a set.
  std::vector<int> deleted;
  std::vector<std::string> calls;
  // These two make the write or the commit fail, so each way a save pass can end is reachable on
  // its own.
  bool failWrites = false;
  bool failCommit = false;

  CMSavedErrorItem* createSavedError(const CMBackgroundError& error) override {
    const int id = nextId_++;
    // The code is only set aside here. It reaches `records` when the write succeeds, so an item
    // can exist without a record, as after a failed write.
    pendingCodes_[id] = error.getAgentReturnCode();
    return adopt(id);
  }
  void beginSaving() override { calls.push_back("begin"); }
  int writeSavedError(CMSavedErrorItem* item) override {
    const int id = static_cast<SavedItem*>(item)->id();
    // Logged before the failure check, so a failed write still shows up in the calls.
    calls.push_back("write " + std::to_string(id));
    if (failWrites) return 0;
    records[id] = pendingCodes_[id];
    return 1;
  }
  // Returns nonzero only for a successful pass whose commit works. A pass that is backed out
  // therefore returns 0 too.
  int endSaving(int success) override {
    calls.push_back(success ? "commit" : "back out");
    return success && !failCommit;
  }

  // An item as the load makes it from a record.
  SavedItem* adopt(int id) {
    auto& slot = items[id];
    slot = std::make_unique<SavedItem>(*this, id);
    // Keeps new ids above the adopted ones: after adopt(7) the next created item gets 8 and cannot
    // replace it.
    if (id >= nextId_) nextId_ = id + 1;
    return slot.get();
  }
  void remove(int id) {
    deleted.push_back(id);
    records.erase(id);
    // Destroys the item, since the map owns it.
    items.erase(id);
  }

 private:
  int nextId_ = 1;
  std::map<int, int> pendingCodes_;
};

// Defined here because it needs the complete StoreDouble. The call destroys this very object, so
// nothing may use its members afterwards.
void SavedItem::deleteSavedError() { store_.remove(id_); }

// An error told apart by its error code.
CMBackgroundError errorNumbered(int n, CMBackgroundError::_BackgroundOperation operation =
                                           CMBackgroundError::kApplicationSpecific) {
  // The return code is the same for all errors; only the agent code differs, and that is what
  // tests read back to identify an error.
  return CMBackgroundError(CMReturnCode(CMReturnCode::kUpdateFailed), nullptr,
                           {.agentReturnCode = n, .operation = operation});
}

class BackgroundErrorQueueTest : public ::testing::Test {
 protected:
  zebtest::TestPorts configuration_;
  ContextDouble context_;
  CMUserSession client_{handleOf(35, 1), "client", CMAffinity(), 1, 0};
  // The last argument marks this session as background work; for `client_` it is 0.
  CMUserSession background_{handleOf(35, 2), "$Background", CMAffinity(), 0, 1};
};

TEST_F(BackgroundErrorQueueTest, AFullQueueKeepsTheOldestInPostingOrder) {
  CMBackgroundErrorQueue queue(context_, 20);
  // With 25 posts and a bound of 20, the errors 21 to 25 are dropped and those already queued
  // stay.
  for (int n = 1; n <= 25; ++n) queue.postBackgroundError(errorNumbered(n), 0);
  for (int n = 1; n <= 20; ++n) {
    auto error = queue.getNextBackgroundError(0, nullptr, nullptr);
    ASSERT_NE(error, nullptr) << n;
    EXPECT_EQ(error->getAgentReturnCode(), n);
  }
  // The first argument 0 means do not wait, so an empty queue answers null at once.
  EXPECT_EQ(queue.getNextBackgroundError(0, nullptr, nullptr), nullptr);
}

// The bound is a whole decimal number; 0 means no limit. Anything else (no number, a
// number with more after it, a negative one, one beyond an int) must not pass as 0 or as
// some other number unnoticed: the default, said on standard error.
TEST_F(BackgroundErrorQueueTest, TheBoundIsAWholeNumberElseTheDefaultIsSaid) {
  struct Case {
    const char* text;  // null: not set
    int bound;
    bool said;
  };
  // The last two values test the range: 2147483648 is one more than a 32-bit int holds, and
  // 4294967301 is 2^32 + 5, which would turn into a believable 5 if its upper bits were cut off.
  // Blanks around a number are accepted.
  const Case cases[] = {{nullptr, 20, false}, {"5", 5, false},     {" 6 ", 6, false},   {"0", 0, false},
                        {"", 20, false},      {"7x", 20, true},    {"none", 20, true},  {"-3", 20, true},
                        {"2147483648", 20, true}, {"4294967301", 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    // Held by a pointer because one case has no setting at all; the setting lasts until the end of
    // the pass.
    std::unique_ptr<zebtest::ScopedSetting> setting;
    if (c.text) setting = std::make_unique<zebtest::ScopedSetting>("ZEB_MAX_ERROR", c.text);
    else zebhost::clearSetting("ZEB_MAX_ERROR");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CMBackgroundErrorSet::maxEntriesFromSettings(), c.bound);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The message is built only for cases that expect one, so the null text of the unset case is
    // not turned into a string.
    EXPECT_EQ(said, c.said ? "zebhost: setting ZEB_MAX_ERROR=" + std::string(c.text) + " not understood; using 20\n"
                           : "");
  }
}

TEST_F(BackgroundErrorQueueTest, AnUnparsableBoundKeepsTheDefaultLimit) {
  zebtest::ScopedSetting setting("ZEB_MAX_ERROR", "many");
  CMBackgroundErrorQueue queue(context_, CMBackgroundErrorSet::maxEntriesFromSettings());
  // With a bound taken as 0 all 100 errors would be kept; a size of 20 shows that the default
  // applies.
  for (int n = 1; n <= 100; ++n) queue.postBackgroundError(errorNumbered(n), 0);
  EXPECT_EQ(queue.set().size(), 20);
}

TEST_F(BackgroundErrorQueueTest, BackgroundOnlyErrorsAreQueuedOnlyForBackgroundWorkOrWhileLoading) {
  struct Case {
    const char* name;
    CMSessionItem* session;
    int loading;
    int backgroundOnly;
    int queued;
  };
  // An error marked background only gets in if the active session is a background one or the
  // configuration is loading; loading admits it even during a client's request. Without the mark
  // the session does not matter.
  const Case cases[] = {
      {"client request, background only", &client_, 0, 1, 0},
      {"no session, background only", nullptr, 0, 1, 0},
      {"background session", &background_, 0, 1, 1},
      {"client request while loading", &client_, 1, 1, 1},
      {"client request, for everybody", &client_, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_.session = c.session;
    context_.loading = c.loading;
    CMBackgroundErrorQueue queue(context_, 20);
    queue.postBackgroundError(errorNumbered(1), c.backgroundOnly);
    EXPECT_EQ(queue.set().size(), c.queued);
  }
}

TEST_F(BackgroundErrorQueueTest, AnUnknownOperationAndAMissingSecondaryItemComeFromThePostingThread) {
  zebtest::TestItem update(CMObjectType(6), handleOf(6, 9), nullptr, "nightly");
  const CMConfigHandle given = handleOf(7, 3);
  struct Case {
    const char* name;
    bool record;
    CMBackgroundError::_BackgroundOperation posted;
    bool secondaryGiven;
    int operation;
    CMConfigHandle secondary;
  };
  // The operation and the secondary item are filled in separately. A thread without a record
  // leaves the operation unknown but still supplies the secondary item, and values given by the
  // caller win over both.
  const Case cases[] = {
      {"thread with a record", true, CMBackgroundError::kUnknown, false, CMBackgroundError::kAutoImport,
       update.getHandle()},
      {"thread without a record", false, CMBackgroundError::kUnknown, false, CMBackgroundError::kUnknown,
       update.getHandle()},
      {"operation and secondary given", true, CMBackgroundError::kContactAgent, true,
       CMBackgroundError::kContactAgent, given},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_.hasThreadRecord = c.record;
    context_.threadOperation = CMBackgroundError::kAutoImport;
    context_.secondary = &update;
    CMBackgroundErrorQueue queue(context_, 20);
    CMBackgroundError error = errorNumbered(1, c.posted);
    if (c.secondaryGiven) error.setSecondaryHandle(given);
    queue.postBackgroundError(error, 0);
    auto queued = queue.getNextBackgroundError(0, nullptr, nullptr);
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->getOperation(), c.operation);
    EXPECT_EQ(queued->getSecondaryHandle(), c.secondary);
    // The queue fills in its own copy, so a caller can post the same error object again unchanged.
    EXPECT_EQ(error.getOperation(), c.posted);  // the caller's error is not touched
  }
}

struct CallbackLog {
  std::vector<void*> calls;
};
// The callback is a plain function that cannot capture anything, so it reaches the test's log
// through this pointer. A test must set it before posting and clear it before its log goes out of
// scope.
CallbackLog* callbackLog = nullptr;
void recordCallback(void* data) noexcept { callbackLog->calls.push_back(data); }

TEST_F(BackgroundErrorQueueTest, OnlyTheLastRegisteredCallbackIsCalledAndOnlyOnce) {
  CallbackLog log;
  callbackLog = &log;
  CMBackgroundErrorQueue queue(context_, 20);
  int first = 0;
  int second = 0;
  EXPECT_EQ(queue.getNextBackgroundError(0, recordCallback, &first), nullptr);
  // Replaces the first registration; the first callback is not called to tell it so.
  EXPECT_EQ(queue.getNextBackgroundError(0, recordCallback, &second), nullptr);
  queue.postBackgroundError(errorNumbered(1), 0);
  queue.postBackgroundError(errorNumbered(2), 0);
  // The first post used the registration up, so the second one called nobody although both errors
  // were queued.
  EXPECT_EQ(log.calls, std::vector<void*>{&second});
  // With errors queued, a call hands one out and leaves no callback behind.
  auto error = queue.getNextBackgroundError(0, recordCallback, &first);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->getAgentReturnCode(), 1);
  callbackLog = nullptr;
}

// The front end's side of a scan of the background-error table: a block of its own
// that the callback gets, wakes the pending request with and frees.
struct PendingScan {
  CMEvent* request;
};
void wakePendingScan(void* data) noexcept {
  auto* scan = static_cast<PendingScan*>(data);
  // The event is posted while the block still exists, as its address is read from there. Only the
  // block is freed; the event belongs to the waiting side.
  scan->request->post();
  delete scan;
}

TEST_F(BackgroundErrorQueueTest, TheFrontEndsCallbackWakesItsPendingRequestFromThePostingThread) {
  CMBackgroundErrorQueue queue(context_, 20);
  CMEvent request;
  // Must come from the heap, because the callback deletes it.
  auto* scan = new PendingScan{&request};
  ASSERT_EQ(queue.getNextBackgroundError(0, wakePendingScan, scan), nullptr);  // the block now is the callback's
  std::thread poster([&] { queue.postBackgroundError(errorNumbered(1), 0); });
  // Waits for the callback's signal; the join then makes sure the posting thread has finished
  // before the event goes out of scope.
  request.wait();
  poster.join();
  auto error = queue.getNextBackgroundError(0, nullptr, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->getAgentReturnCode(), 1);

  // An error already queued comes back at once; the front end keeps and frees its block.
  queue.postBackgroundError(errorNumbered(2), 0);
  // Owned by the test this time. If the queue kept the registration despite returning an error,
  // the next post would free the block and this pointer would free it again.
  auto kept = std::make_unique<PendingScan>(PendingScan{&request});
  EXPECT_NE(queue.getNextBackgroundError(0, wakePendingScan, kept.get()), nullptr);
  queue.postBackgroundError(errorNumbered(3), 0);  // nothing registered: the block is not touched
}

TEST_F(BackgroundErrorQueueTest, ANullCallbackClearsTheRegistration) {
  CallbackLog log;
  callbackLog = &log;
  CMBackgroundErrorQueue queue(context_, 20);
  int data = 0;
  queue.getNextBackgroundError(0, recordCallback, &data);
  // Finds the queue empty like the call before it, but passes no callback, which removes the
  // earlier one. The post that follows therefore reaches nobody.
  queue.getNextBackgroundError(0, nullptr, nullptr);
  queue.postBackgroundError(errorNumbered(1), 0);
  EXPECT_TRUE(log.calls.empty());
  callbackLog = nullptr;
}

TEST_F(BackgroundErrorQueueTest, EachInsertWakesTheLongestWaitingReader) {
  CMBackgroundErrorQueue queue(context_, 20);
  int firstGot = 0;
  int secondGot = 0;
  std::thread first([&] { firstGot = queue.getNextBackgroundError(1, nullptr, nullptr)->getAgentReturnCode(); });
  // The second reader starts only once the first is known to be waiting; otherwise the order of
  // the two would be left to the scheduler.
  ASSERT_TRUE(zebtest::waitUntil([&] { return queue.set().waitingReaders() == 1; }));
  std::thread second([&] { secondGot = queue.getNextBackgroundError(1, nullptr, nullptr)->getAgentReturnCode(); });
  ASSERT_TRUE(zebtest::waitUntil([&] { return queue.set().waitingReaders() == 2; }));
  queue.postBackgroundError(errorNumbered(1), 0);
  first.join();
  EXPECT_EQ(firstGot, 1);
  // One insert releases one reader, so the second is still waiting when the first has its error.
  EXPECT_EQ(queue.set().waitingReaders(), 1);
  queue.postBackgroundError(errorNumbered(2), 0);
  second.join();
  EXPECT_EQ(secondGot, 2);
}

TEST_F(BackgroundErrorQueueTest, QuiesceReleasesWaitingReadersWithNullAndGivesNothingOutAfterwards) {
  CMBackgroundErrorQueue queue(context_, 20);
  // Starts at -1, so a reader that did not finish can be told from one that got an error (0) or
  // null (1).
  std::vector<int> released(2, -1);
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&, i] { released[i] = queue.set().getNextError(1, nullptr, nullptr) == nullptr ? 1 : 0; });
  }
  ASSERT_TRUE(zebtest::waitUntil([&] { return queue.set().waitingReaders() == 2; }));
  queue.quiesce();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(released, (std::vector<int>{1, 1}));

  queue.postBackgroundError(errorNumbered(1), 0);
  // Posting still works after the quiesce; only handing out has stopped, so the error stays in the
  // set.
  EXPECT_EQ(queue.set().size(), 1);
  EXPECT_EQ(queue.set().getNextError(0, nullptr, nullptr), nullptr);
  EXPECT_EQ(queue.set().getNextError(1, nullptr, nullptr), nullptr);  // does not wait
}

TEST_F(BackgroundErrorQueueTest, NoErrorIsHandedOutOnceTheConfigurationQuiesces) {
  CMBackgroundErrorQueue queue(context_, 20);
  queue.postBackgroundError(errorNumbered(1), 0);
  // Set on the context alone, without calling quiesce(): the queue has to ask the configuration at
  // each request. The error stays queued.
  context_.quiescing = 1;
  EXPECT_EQ(queue.getNextBackgroundError(0, nullptr, nullptr), nullptr);
  EXPECT_EQ(queue.set().size(), 1);
}

TEST_F(BackgroundErrorQueueTest, ASavePassStoresEachUnsavedErrorOnceInOneWorkUnit) {
  StoreDouble store;
  CMBackgroundErrorQueue queue(context_, 20);
  queue.postBackgroundError(errorNumbered(1), 0);
  queue.postBackgroundError(errorNumbered(2), 0);
  EXPECT_EQ(queue.saveBackgroundErrors(store).code(), 0u);
  // All new errors share one begin and one commit, and are written in the order they were posted.
  EXPECT_EQ(store.calls, (std::vector<std::string>{"begin", "write 1", "write 2", "commit"}));
  EXPECT_EQ(store.records, (std::map<int, int>{{1, 1}, {2, 2}}));

  store.calls.clear();
  queue.postBackgroundError(errorNumbered(3), 0);
  EXPECT_EQ(queue.saveBackgroundErrors(store).code(), 0u);
  // Errors 1 and 2 are still queued but already linked to stored items, so only the third is
  // written.
  EXPECT_EQ(store.calls, (std::vector<std::string>{"begin", "write 3", "commit"}));

  store.calls.clear();
  EXPECT_EQ(queue.saveBackgroundErrors(store).code(), 0u);
  EXPECT_TRUE(store.calls.empty());  // nothing new: no work unit taken
}

TEST_F(BackgroundErrorQueueTest, AFailedWriteBacksThePassOutAndKeepsTheItemLinked) {
  StoreDouble store;
  store.failWrites = true;
  CMBackgroundErrorQueue queue(context_, 20);
  queue.postBackgroundError(errorNumbered(1), 0);
  // The failed write turns the end of the pass into a back-out, and the caller learns of it from
  // the returned code.
  EXPECT_EQ(queue.saveBackgroundErrors(store).code(), 0x421777u);
  EXPECT_EQ(store.calls, (std::vector<std::string>{"begin", "write 1", "back out"}));
  EXPECT_TRUE(store.records.empty());
  auto error = queue.getNextBackgroundError(0, nullptr, nullptr);
  ASSERT_NE(error, nullptr);
  // The link stays although no record was written, so the stored item still goes when the error is
  // deleted.
  EXPECT_NE(error->getSavedError(), nullptr);
}

TEST_F(BackgroundErrorQueueTest, AFailedCommitMakesThePassFail) {
  StoreDouble store;
  store.failCommit = true;
  CMBackgroundErrorQueue queue(context_, 20);
  queue.postBackgroundError(errorNumbered(1), 0);
  // The write succeeded, so the failure can come only from the result of endSaving, which the pass
  // must not ignore.
  EXPECT_EQ(queue.saveBackgroundErrors(store).code(), 0x421777u);
  EXPECT_EQ(store.calls, (std::vector<std::string>{"begin", "write 1", "commit"}));
}

TEST_F(BackgroundErrorQueueTest, SavedErrorsArePostedAgainAfterARestartAndThoseBeyondTheBoundDeleted) {
  // Declared before both queues so that it outlives them, as the errors they hold may point to its
  // items.
  StoreDouble store;
  {
    CMBackgroundErrorQueue before(context_, 20);
    for (int n = 1; n <= 3; ++n) before.postBackgroundError(errorNumbered(n), 1);  // dropped: no background session
    // With a background session active, the same three errors are now accepted.
    context_.session = &background_;
    for (int n = 1; n <= 3; ++n) before.postBackgroundError(errorNumbered(n), 1);
    ASSERT_EQ(before.saveBackgroundErrors(store).code(), 0u);
  }  // shutdown: the unread errors go, their stored items stay
  ASSERT_EQ(store.records.size(), 3u);
  EXPECT_TRUE(store.deleted.empty());

  // The restart loads each stored item, which posts its error again while loading and
  // gives its own link up (CMSavedBackgroundError::finishedLoadingFromDatabase).
  context_.session = nullptr;
  context_.loading = 1;
  // A copy is needed: posting the third error below deletes its record, which would remove an
  // entry from the map being walked.
  const std::map<int, int> stored = store.records;
  CMBackgroundErrorQueue after(context_, 2);
  for (const auto& [id, code] : stored) {
    CMBackgroundError loaded = errorNumbered(code);
    // The link goes in before the post, so the queue knows the error is already stored and can
    // delete the item if there is no room.
    loaded.setSavedError(store.adopt(id));
    after.postBackgroundError(loaded, 1);
    // The local error gives up its link before it is destroyed; otherwise its end would delete the
    // stored item that the queued error now refers to.
    loaded.setSavedError(nullptr);
  }
  context_.loading = 0;
  // With a bound of 2, errors 1 and 2 fill the queue. The third finds no room, and its stored item
  // goes too, so it does not return at the next start.
  EXPECT_EQ(store.deleted, std::vector<int>{3});  // beyond the bound
  EXPECT_EQ(store.records.size(), 2u);

  // A second save pass stores nothing again: the reposted errors keep their links.
  store.calls.clear();
  EXPECT_EQ(after.saveBackgroundErrors(store).code(), 0u);
  EXPECT_TRUE(store.calls.empty());

  // A taken error deleted by its reader deletes its stored item; the other stays.
  auto taken = after.getNextBackgroundError(0, nullptr, nullptr);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->getAgentReturnCode(), 1);
  // Destroying the error that was handed out is the reader's way of settling it, and that is what
  // deletes stored item 1.
  taken.reset();
  EXPECT_EQ(store.deleted, (std::vector<int>{3, 1}));
  EXPECT_EQ(store.records, (std::map<int, int>{{2, 2}}));
}

TEST_F(BackgroundErrorQueueTest, DetailTracingShowsEachPostedCode) {
  zebtest::CapturingTraceSink trace;
  zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "ZEBCCMBE=0x10");
  CMBackgroundErrorQueue queue(context_, 20);
  queue.postBackgroundError(errorNumbered(1), 0);
  // The number traced is the return code shared by all errors of errorNumbered, not the agent code
  // 1 that was posted.
  EXPECT_EQ(trace.count("Posting background error - return code 4331484"), 1);  // 0x4217DC
}

TEST(BackgroundErrorTest, OperationNamesForDumps) {
  // 10 is a gap between two known operations and 14 lies beyond the last one tested here; both
  // must fall back to the same name.
  const std::pair<int, const char*> cases[] = {{1, "Schedule Update"},
                                               {9, "Data Base Background"},
                                               {10, "Unknown"},
                                               {11, "Notify virtual object changed"},
                                               {13, "Name Service"},
                                               {14, "Unknown"}};
  for (const auto& [value, name] : cases) {
    SCOPED_TRACE(value);
    EXPECT_STREQ(CMBackgroundError::operationName(value), name);
  }
}

TEST(BackgroundErrorTest, AMovedErrorTakesTheLinkAlong) {
  StoreDouble store;
  {
    CMBackgroundError linked = errorNumbered(1);
    linked.setSavedError(store.adopt(7));
    std::vector<CMBackgroundError> errors;
    errors.push_back(std::move(linked));
    // Asks for more room than one element needs, so the vector moves its error to new storage and
    // destroys the old one.
    errors.reserve(16);  // moves again
    EXPECT_TRUE(store.deleted.empty());
    // The moved-from error must have lost its link, or its destructor would delete the same stored
    // item a second time.
    EXPECT_EQ(linked.getSavedError(), nullptr);
  }
  // Exactly one deletion after two moves, made when the vector and the error in it were destroyed.
  EXPECT_EQ(store.deleted, std::vector<int>{7});
}

}  // namespace background_error_queue_test
