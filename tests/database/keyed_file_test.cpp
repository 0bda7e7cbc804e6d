/*
 * Drives a keyed file through its wrapper object and checks what comes back: return value, status,
 * message 92, the records left in the file and the entries of the internal trace. Most tests share
 * a fixture whose file works behind a service that can be told to fail; they fill its key and
 * record buffers, make a call and read the file back through a secondary cursor, which leaves the
 * object's own cursor and status alone. Messages are caught by a trace sink, and recorded calls by
 * the table of an environment that a test creates when it wants them. A second fixture uses the
 * layout of the data file to check the order of its keys. The last test has no fixture, because
 * one of its rows may have to run again as another user.
 */
#include "database/keyed_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "database/data_base_internal_trace.h"
#include "database/keyed_record_layout.h"
#include "foundation/thread.h"
#include "host/keyed_file_fault.h"
#include "tests/support/capture_trace.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_environment.h"

namespace keyed_file_test {

using zebhost::KeyedCall;
using zebhost::KeyedHandle;
using Records = std::vector<std::array<unsigned char, 16>>;

// Keys are 8 bytes and compare as bytes, so the numbers the tests put in the last key byte sort as
// numbers: record 1 comes before record 3.
constexpr zebhost::KeyedFileLayout kLayout{8, 16, zebhost::KeyOrder::kBytes};
// Holds the fixture's database name, so it does not match messages written for the other objects
// some tests open, such as ABSENT.
constexpr char kMessage92[] = "ZEBCM092I Database WRAPTEST TRB9 Function ";

// Builds the message to its last insert, with two spaces before Reason: ("AddRecord", 8, 0) gives
// "ZEBCM092I Database WRAPTEST TRB9 Function AddRecord. Status = 8  Reason = 0".
std::string message92(const char* function, int status, int reason) {
  return std::string(kMessage92) + function + ". Status = " + std::to_string(status) +
         "  Reason = " + std::to_string(reason);
}

// A configuration stand-in that offers the database's internal trace.
class TracedEnvironment : public zebtest::TestEnvironment, public CMDataBaseTraceServices {
 public:
  int isDataBaseTraceActive() const override { return active; }
  // The table is a member, so its entries end with the environment, and an environment made later
  // starts with an empty table.
  CMDataBase_InternalTraceTable* getDataBaseInternalTrace() override { return &table; }

  // A plain field, so that a test can turn recording off and on between calls, or from inside a
  // scan's visit.
  int active = 1;
  CMDataBase_InternalTraceTable table;
};

// An entry of the internal trace: the call, its status and one text of each argument.
struct TracedCall {
  int kind;
  int status;
  std::vector<std::string> arguments;
  bool operator==(const TracedCall&) const = default;
};

// The entries of `table` from the `from`-th on, each argument given by `text`.
template <typename Text>
std::vector<TracedCall> tracedCalls(CMDataBase_InternalTraceTable& table, std::size_t from, Text text) {
  // Starting at `from` lets a test leave out the entries of its own preparation, such as the adds
  // that fill the file.
  std::vector<TracedCall> calls;
  const auto held = table.snapshot();
  for (std::size_t i = from; i < held.size(); ++i) {
    // The snapshot gives pointers to the base entry type and the cast is unchecked: it relies on
    // this table holding database entries only.
    const auto* entry = static_cast<const CMDataBase_InternalTraceEntry*>(held[i]);
    TracedCall call{entry->getKind(), entry->getStatus(), {}};
    // `text` is a pointer to a member function: getTitle compares calls by the names of their
    // arguments, getValue by their bytes.
    for (int a = 0; a < entry->argumentCount(); ++a) call.arguments.push_back((entry->argument(a).*text)());
    calls.push_back(call);
  }
  return calls;
}

// A recorded call as the tests compare it: its kind, and each argument's title and bytes.
struct SeenCall {
  int kind;
  std::vector<std::pair<std::string, std::string>> arguments;
  bool operator==(const SeenCall&) const = default;
};

// Leaves the status out and keeps title and bytes together, so that an argument left over from an
// earlier use of the entry shows as a difference.
SeenCall seenCall(const CMComponentTraceEntry* recorded) {
  const auto* entry = static_cast<const CMDataBase_InternalTraceEntry*>(recorded);
  SeenCall seen{entry->getKind(), {}};
  for (int i = 0; i < entry->argumentCount(); ++i) {
    seen.arguments.emplace_back(entry->argument(i).getTitle(), entry->argument(i).getValue());
  }
  return seen;
}

// One open wrapper on a fresh file, with its key and record buffers, every service call
// passing through a service that can inject failures.
class KeyedFileWrapperTest : public ::testing::Test {
 protected:
  KeyedFileWrapperTest() {
    // Installed before Open, so that the open and the calls after it pass through `faults`; the
    // service replaced is kept for the destructor to put back.
    previous_ = zebhost::setKeyedFileService(&faults);
    file.setdbname("WRAPTEST");
    // The 1 lets Open create the file. With 0, a name that is not there fails to open with status
    // 5, as FilesThatCannotOpenReportTheirStatus shows.
    file.setFileLayout(kLayout, 1);
    // EXPECT and not ASSERT, because ASSERT returns from the function, which does not compile in a
    // constructor.
    EXPECT_EQ(file.Open(), 1);
    pointAt(key.data(), record.data());
  }
  ~KeyedFileWrapperTest() override {
    // The file closes while `faults` is still installed. The old service must be back before the
    // members are destroyed, or the global setting would point at a service that no longer exists.
    if (file.getOpenMode() != 0) file.Close();
    zebhost::setKeyedFileService(previous_);
  }

  // The object is given addresses, not copies, so a later set() changes what the next call sees
  // without pointing it at the buffers again.
  void pointAt(unsigned char* k, unsigned char* r) {
    file.keyBuffer = k;
    file.keyLength = 8;
    file.recordBuffer = r;
    file.recordLength = 16;
  }
  // Key n in the key buffer; record n (its key, then `version`) in the record buffer.
  void set(unsigned char n, unsigned char version = 0) {
    // For example, set(3, 0x77) leaves the key 00 00 00 00 00 00 00 03 and a record of those 8
    // bytes followed by eight bytes of 0x77.
    key.fill(0);
    key[7] = n;
    record.fill(version);
    // Comes after the fill, so that `version` stays only in bytes 8 to 15 and the record starts
    // with its own key.
    std::memcpy(record.data(), key.data(), 8);
  }
  void addAll(std::initializer_list<unsigned char> numbers) {
    // Needs that no cursor is open, as AddRecord refuses otherwise. Afterwards the buffers hold
    // the last number added. A failing ASSERT leaves this helper only, not the test that called
    // it.
    for (unsigned char n : numbers) {
      set(n);
      ASSERT_EQ(file.AddRecord(), 1);
    }
  }
  // Every record, read through a secondary browse.
  std::vector<std::array<unsigned char, 16>> contents() {
    std::vector<std::array<unsigned char, 16>> out;
    KeyedHandle cursor;
    unsigned char from[8] = {};
    // The secondary calls answer a status, where 0 is success, while the object's own calls answer
    // 1 for success. EXPECT is used because this function returns a value, which ASSERT does not
    // allow.
    EXPECT_EQ(file.OpenSecondaryCursor(&cursor, from, 8), 0);
    std::array<unsigned char, 16> buffer;
    int length = 0, reason = 0;
    while (file.BrowseWithSecondaryCursor(cursor, buffer.data(), 16, &length) == 0) out.push_back(buffer);
    EXPECT_EQ(file.CloseSecondaryCursor(cursor, &reason), 0);
    return out;
  }
  // Gives the bytes that set(n, version) would leave in `record` without touching the fixture's
  // buffers, so expected values can be built while a call's buffers are still being checked.
  std::array<unsigned char, 16> recordOf(unsigned char n, unsigned char version = 0) {
    std::array<unsigned char, 16> r;
    r.fill(version);
    std::memset(r.data(), 0, 8);
    r[7] = n;
    return r;
  }

  // Members are built in this order and destroyed in reverse: the folder is there before the
  // setting that names it, and the settings are in force when the constructor's body opens the
  // file.
  std::string dir = zebtest::makeScratchDir("keyed-wrapper");
  zebtest::ScopedSetting dataDir{"ZEB_DATA_DIR", dir};
  zebtest::ScopedSetting noSync{"ZEB_DB_SYNC", "NO"};
  // Turns the unit's trace classes off by default. Message 92 is still written then, and a test
  // that wants a class sets it in a narrower scope.
  zebtest::ScopedSetting quiet{"ZEB_TRACE_CLASSES", "ZEBCDBK1=0"};
  zebtest::CapturingTraceSink trace;
  // Passes calls on to the LMDB service except where a failure was ordered, so the tests work on a
  // real file.
  zebhost::FaultInjectingKeyedFileService faults{zebhost::lmdbKeyedFileService()};
  Trb9_Class file;
  std::array<unsigned char, 8> key{};
  std::array<unsigned char, 16> record{};

 private:
  zebhost::KeyedFileService* previous_;
};

// The rows share one file and run in order. Each starts from records 1 and 3 with no cursor open,
// a state the loop restores before the row's call.
TEST_F(KeyedFileWrapperTest, EdgeCases) {
  struct Case {
    const char* name;
    std::function<int()> call;
    int result;
    // Compared when it is not 0 or when no message is expected; a row with a message and a 0 here
    // has its status left unchecked.
    int status;
    const char* message;  // the one message 92 expected; null: none at all
    // Runs after the messages have been counted, so it may close cursors or read the file without
    // disturbing the count.
    std::function<void()> check;
  };
  const Case cases[] = {
      {"cursor opened twice",
       [&] {
         set(0);
         EXPECT_EQ(file.OpenCursor(Trb9_Class::kBrowseCursor), 1);
         // Drops what the first open wrote, so that only the second, refused open is judged. That
         // one is refused without a message, and the first cursor stays the recorded one.
         trace.clear();
         return file.OpenCursor(Trb9_Class::kUpdateCursor);
       },
       0, 0, nullptr, [&] { EXPECT_EQ(file.getCursorType(), Trb9_Class::kBrowseCursor); }},
      {"add with a cursor open",
       [&] {
         set(0);
         EXPECT_EQ(file.OpenCursor(Trb9_Class::kBrowseCursor), 1);
         set(9);
         // Key 9 is not in the file, so the open cursor is the only thing left that can make the
         // add fail.
         return file.AddRecord();
       },
       0, 0, "AddRecord Cursor NotOpen", [&] { EXPECT_EQ(file.CloseCursor(), 1); }},
      {"delete of an absent key",
       [&] {
         set(2);
         // Key 2 lies between the two records, so the cursor opened at 2 reads record 3. The keys
         // differ, and the call ends with status 8 without deleting.
         return file.DeleteByKey();
       },
       0, 8, "DeleteByKey OpenCursor",
       [&] {
         // The call reads into a record of its own, so it has to put the caller's pointers and
         // lengths back even when it fails.
         EXPECT_EQ(file.keyBuffer, key.data());
         EXPECT_EQ(file.recordBuffer, record.data());
         EXPECT_EQ(file.keyLength, 8);
         EXPECT_EQ(file.recordLength, 16);
         EXPECT_EQ(file.getCursorType(), Trb9_Class::kNoCursor);
         EXPECT_EQ(file.isRecordHeld(), 0);
         EXPECT_EQ(contents().size(), 2u) << "the record read instead was released, not deleted";
       }},
      {"delete of an absent key past the last",
       [&] {
         set(9);
         // Nothing lies at or after key 9, so here the read itself fails. The extra trace line
         // tells this case from the one where another key's record was read.
         return file.DeleteByKey();
       },
       0, 8, "DeleteByKey OpenCursor", [&] { EXPECT_TRUE(trace.contains("Error attempting to ReadNext")); }},
      {"update in place",
       [&] {
         set(3, 0x77);
         return file.UpdateByKey();
       },
       1, 0, nullptr,
       [&] {
         EXPECT_EQ(contents(), (Records{recordOf(1), recordOf(3, 0x77)}));
         EXPECT_EQ(file.getCursorType(), Trb9_Class::kNoCursor);
         EXPECT_EQ(file.recordBuffer, record.data());
       }},
      {"update of an absent key",
       [&] {
         set(2, 0x77);
         return file.UpdateByKey();
       },
       0, 8, "UpdateByKey CursorOpen",
       [&] {
         EXPECT_TRUE(trace.contains("Couldn't find record to update."));
         EXPECT_EQ(contents(), (Records{recordOf(1), recordOf(3)}));
       }},
      {"delete of a present key",
       [&] {
         set(1);
         return file.DeleteByKey();
       },
       1, 0, nullptr, [&] { EXPECT_EQ(contents(), (Records{recordOf(3)})); }},
      {"failing close",
       [&] {
         // With `true` the service carries out the close and then reports 8. The file is therefore
         // closed: Close answers 1 and keeps the 8 as its status, and a second Close answers 0.
         faults.failNext(KeyedCall::kClose, 8, true);
         return file.Close();
       },
       1, 8, nullptr,
       [&] {
         EXPECT_EQ(file.getOpenMode(), 0);
         EXPECT_EQ(file.Close(), 0) << "closed already";
         EXPECT_TRUE(trace.contains(message92("CloseFile", 8, 0)));
       }},
      {"stale secondary cursor",
       [&] {
         KeyedHandle cursor;
         unsigned char from[8] = {};
         int reason = 0, length = 0;
         EXPECT_EQ(file.OpenSecondaryCursor(&cursor, from, 8), 0);
         // From here `cursor` names a browse that has ended. Both a read through it and another
         // close must answer 2.
         EXPECT_EQ(file.CloseSecondaryCursor(cursor, &reason), 0);
         // A failure waiting for the next read shows whether the read reached the service.
         faults.failNext(KeyedCall::kRead, 99);
         std::array<unsigned char, 16> buffer;
         const int status = file.BrowseWithSecondaryCursor(cursor, buffer.data(), 16, &length);
         EXPECT_EQ(file.CloseSecondaryCursor(cursor, &reason), 2);
         EXPECT_EQ(file.OpenSecondaryCursor(&cursor, from, 8), 0);
         // The waiting 99 comes out here, on a live cursor. The stale read had answered 2 and left
         // it unused, so that read was stopped before the service.
         EXPECT_EQ(file.BrowseWithSecondaryCursor(cursor, buffer.data(), 16, &length), 99);
         EXPECT_EQ(file.CloseSecondaryCursor(cursor, &reason), 0);
         return status;
       },
       2, 0, nullptr, nullptr},
      {"secondary cursor without object",
       [&] {
         std::array<unsigned char, 16> buffer;
         int length = 0, reason = 0;
         // For a handle that was never opened, a close answers 0 but a read answers 5, which
         // differs from the 2 given for a cursor that has been closed.
         EXPECT_EQ(file.CloseSecondaryCursor(KeyedHandle{}, &reason), 0);
         return file.BrowseWithSecondaryCursor(KeyedHandle{}, buffer.data(), 16, &length);
       },
       5, 0, nullptr, nullptr},
      {"read past the end, trace class 0x04 off",
       [&] {
         set(3);
         EXPECT_EQ(file.OpenCursor(Trb9_Class::kBrowseCursor), 1);
         // Record 3 is the last one, so this read succeeds and the next one meets the end with
         // status 5.
         EXPECT_EQ(file.ReadNext(), 1);
         return file.ReadNext();
       },
       0, 5, nullptr,
       [&] {
         EXPECT_FALSE(trace.contains("ReadNext Failed"));
         EXPECT_EQ(file.CloseCursor(), 1);
       }},
      {"read past the end, trace class 0x04 on",
       [&] {
         // Overrides the fixture's quiet setting until the lambda returns. With the class on,
         // reaching the end writes message 92, and the function it names follows the cursor's
         // kind: ReadNextForUpdate for an update cursor.
         zebtest::ScopedSetting detail("ZEB_TRACE_CLASSES", "ZEBCDBK1=0x04");
         set(3);
         EXPECT_EQ(file.OpenCursor(Trb9_Class::kUpdateCursor), 1);
         EXPECT_EQ(file.ReadNext(), 1);
         const int result = file.ReadNext();
         EXPECT_TRUE(trace.contains("ReadNextForUpdate Failed"));
         EXPECT_EQ(file.CloseCursor(), 1);
         return result;
       },
       0, 0, "ReadNextForUpdate", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed after the row with the failing close, which leaves the file closed.
    if (file.getOpenMode() == 0) {
      ASSERT_EQ(file.Open(), 1);
    }
    // Records 1 and 3 and nothing else, no cursor open.
    ASSERT_EQ(file.CloseCursor(), 1);
    // contents() returns a finished copy and has closed its browse, so deleting records inside the
    // loop does not disturb what is being walked.
    for (const auto& r : contents()) {
      std::memcpy(key.data(), r.data(), 8);
      ASSERT_EQ(file.DeleteByKey(), 1);
    }
    addAll({1, 3});
    // The count of messages below must cover the row's call alone, not the deletes and adds that
    // prepared the file.
    trace.clear();
    EXPECT_EQ(c.call(), c.result);
    // Status checks read the field after the call; the read-past-end case with 0x04 on
    // closed its cursor since, so it names the message instead.
    if (c.message == nullptr || c.status != 0) {
      EXPECT_EQ(file.getStatus(), c.status);
    }
    if (c.message != nullptr) {
      EXPECT_TRUE(trace.contains(std::string(kMessage92) + c.message + ". Status"));
      // Exactly one: a call by key opens a cursor, reads and closes, and a failure inside it must
      // not be reported once more by each of those steps.
      EXPECT_EQ(trace.count("ZEBCM092I"), 1);
    } else if (std::string(c.name) != "failing close") {
      // The row with the failing close is left out by name: it lists no message, yet one is
      // written, and its own check looks for it in full.
      EXPECT_EQ(trace.count("ZEBCM092I"), 0);
    }
    if (c.check) c.check();
  }
}

// In these rows a call refused over the state of the cursor reports status 0, while a duplicate
// key or a wrong key length reports 8. The texts are compared to the end, so a changed insert
// fails the row.
TEST_F(KeyedFileWrapperTest, RefusalsWriteMessage92WithTheirInserts) {
  addAll({1});
  struct Case {
    const char* name;
    std::function<int()> call;
    std::string message;
  };
  const Case cases[] = {
      {"read without cursor", [&] { return file.ReadNext(); }, message92("ReadNext Cursor NotOpen", 0, 0)},
      {"scan without cursor",
       [&] {
         // A visit answers true to go on. Without a cursor the scan is refused, so there is no
         // record for it to see.
         zebhost::KeyedRecordVisit all([](const unsigned char*, int) { return true; });
         return file.ScanNext(all);
       },
       message92("ScanNext Cursor NotOpen", 0, 0)},
      {"delete without cursor", [&] { return file.DeleteCurrent(); }, message92("DeleteCurrent Cursor NotOpen", 0, 0)},
      {"update without cursor", [&] { return file.UpdateCurrent(); },
       message92("Update Current Cursor NotOpen", 0, 0)},
      {"cursor of neither kind", [&] { return file.OpenCursor(4); },
       message92("OpenCursor(Write)/No Files Open", 0, 0)},
      {"delete through a browse cursor",
       [&] {
         file.OpenCursor(Trb9_Class::kBrowseCursor);
         // A record has been read, so the refusal can only come from the cursor's kind.
         file.ReadNext();
         return file.DeleteCurrent();
       },
       message92("DeleteCurrent/Cursor NotWrite", 0, 0)},
      {"update holding no record",
       [&] {
         // The cursor is of the right kind, but no record was read through it, and UpdateCurrent
         // needs one to replace.
         file.OpenCursor(Trb9_Class::kUpdateCursor);
         return file.UpdateCurrent();
       },
       message92("UpdateCurrent/Cursor NotWrite", 0, 0)},
      {"delete by key with a cursor open",
       [&] {
         file.OpenCursor(Trb9_Class::kBrowseCursor);
         return file.DeleteByKey();
       },
       message92("DeleteByKey/Cursor NotOpen", 0, 0)},
      {"update by key with a cursor open",
       [&] {
         file.OpenCursor(Trb9_Class::kBrowseCursor);
         return file.UpdateByKey();
       },
       message92("UpdateByKey/Cursor NotOpen", 0, 0)},
      {"duplicate key",
       [&] {
         set(1);
         // Record 1 was added before the loop, so adding it again meets an existing key.
         return file.AddRecord();
       },
       message92("AddRecord", 8, 0)},
      {"key of the wrong length",
       [&] {
         set(5);
         // Key 5 is not in the file, so the length, 7 where the layout has 8, is what gets the add
         // refused. The loop sets it back to 8 for the next row.
         file.keyLength = 7;
         return file.AddRecord();
       },
       message92("AddRecord", 8, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(1);
    trace.clear();
    EXPECT_EQ(c.call(), 0);
    EXPECT_TRUE(trace.contains(c.message));
    // Answers 1 with no cursor open too, so rows that opened one and rows that did not can end the
    // same way.
    EXPECT_EQ(file.CloseCursor(), 1);
    file.keyLength = 8;
  }
  // An object given neither a name nor a layout: Open answers 0 with status 0 and a reason, and
  // Close answers 0 because nothing was opened.
  Trb9_Class unnamed;
  trace.clear();
  EXPECT_EQ(unnamed.Open(), 0);
  EXPECT_TRUE(trace.contains("ZEBCM092I Database  TRB9 Function OpenFile. Status = 0  Reason = 26"));
  EXPECT_EQ(unnamed.Close(), 0);
}

TEST_F(KeyedFileWrapperTest, FilesThatCannotOpenReportTheirStatus) {
  Trb9_Class missing;
  missing.setdbname("ABSENT");
  // The 0 keeps Open from creating the file, so a missing one is reported instead of being made.
  missing.setFileLayout(kLayout, 0);
  EXPECT_EQ(missing.Open(), 0);
  EXPECT_EQ(missing.getStatus(), 5);
  EXPECT_TRUE(trace.contains("ZEBCM092I Database ABSENT TRB9 Function OpenFile. Status = 5"));

  Trb9_Class otherLayout;
  otherLayout.setdbname("WRAPTEST");
  // Names the fixture's own file but asks for records of 17 bytes where it was made with 16. The
  // open is refused with status 8 and does not go on with a wrong record size.
  otherLayout.setFileLayout(zebhost::KeyedFileLayout{8, 17, zebhost::KeyOrder::kBytes}, 0);
  EXPECT_EQ(otherLayout.Open(), 0);
  EXPECT_EQ(otherLayout.getStatus(), 8);
  EXPECT_TRUE(trace.contains("file has another layout"));
}

TEST_F(KeyedFileWrapperTest, UpdateCursorCycleDeletesUpdatesAndReleases) {
  addAll({1, 2, 3, 4});
  set(2);
  // The cursor starts at key 2, so record 1 is passed over and must be unchanged at the end.
  ASSERT_EQ(file.OpenCursor(Trb9_Class::kUpdateCursor), 1);
  ASSERT_EQ(file.ReadNext(), 1);
  EXPECT_EQ(file.getReadLength(), 16);
  EXPECT_EQ(file.isRecordHeld(), 1);
  EXPECT_EQ(file.DeleteCurrent(), 1);
  // Deleting uses up the held record; another one has to be read before the next change through
  // this cursor.
  EXPECT_EQ(file.isRecordHeld(), 0);
  // The cursor keeps its place after the delete and goes on to record 3.
  ASSERT_EQ(file.ReadNext(), 1);
  EXPECT_EQ(record, recordOf(3));
  // Byte 15 lies behind the 8 key bytes, so the record is replaced under the same key.
  record[15] = 0x42;
  EXPECT_EQ(file.UpdateCurrent(), 1);
  ASSERT_EQ(file.ReadNext(), 1);  // record 4, released by the close
  EXPECT_EQ(file.CloseCursor(), 1);
  auto changed = recordOf(3);
  changed[15] = 0x42;
  EXPECT_EQ(contents(), (Records{recordOf(1), changed, recordOf(4)}));
}

TEST_F(KeyedFileWrapperTest, ReadByKeyReadsItsKeyAloneAndSaysWhyNot) {
  addAll({1, 3});
  set(3);
  // Cleared so that the comparison below can only hold if the read filled the buffer.
  record.fill(0);
  ASSERT_EQ(file.ReadByKey(), 1);
  EXPECT_EQ(record, recordOf(3));
  EXPECT_EQ(file.getReadLength(), 16);
  set(2);
  // Record 3 follows key 2, and a cursor opened at 2 would have read it. ReadByKey must answer 0
  // instead of giving the neighbour.
  EXPECT_EQ(file.ReadByKey(), 0);
  EXPECT_EQ(file.getStatus(), zebhost::kKeyedNotFound);
  EXPECT_FALSE(trace.contains(kMessage92)) << "no record is an answer, not a failure";
  // A failure of the service, and a call with a cursor open, each say so.
  faults.failNext(KeyedCall::kRead, zebhost::kKeyedRefused);
  set(3);
  // Answers 0 just as for an absent key; the status and message 92 are what tell the two apart.
  EXPECT_EQ(file.ReadByKey(), 0);
  EXPECT_TRUE(trace.contains(message92("ReadByKey", zebhost::kKeyedRefused, 0)));
  trace.clear();
  ASSERT_EQ(file.OpenCursor(Trb9_Class::kBrowseCursor), 1);
  EXPECT_EQ(file.ReadByKey(), 0);
  EXPECT_TRUE(trace.contains(message92("ReadByKey Cursor Open", 0, 0)));
  EXPECT_EQ(file.CloseCursor(), 1);
}

TEST_F(KeyedFileWrapperTest, SecondaryBrowseLeavesTheObjectsCursorAndFieldsAlone) {
  addAll({1, 2});
  set(1);
  ASSERT_EQ(file.OpenCursor(Trb9_Class::kUpdateCursor), 1);
  ASSERT_EQ(file.ReadNext(), 1);
  // Saved before contents() runs a whole browse of its own on the same object, one that reads
  // records and meets the end.
  const int status = file.getStatus(), readLength = file.getReadLength();
  EXPECT_EQ(contents().size(), 2u);
  EXPECT_EQ(file.getStatus(), status);
  EXPECT_EQ(file.getReadLength(), readLength);
  EXPECT_EQ(file.isRecordHeld(), 1);
  // Shows that the held record is still the right one: the delete works, and one of the two
  // records is left.
  EXPECT_EQ(file.DeleteCurrent(), 1);
  EXPECT_EQ(file.CloseCursor(), 1);
  EXPECT_EQ(contents().size(), 1u);
}

TEST_F(KeyedFileWrapperTest, FailedCursorCloseKeepsACursorTheServiceStillHas) {
  set(0);
  ASSERT_EQ(file.OpenCursor(Trb9_Class::kBrowseCursor), 1);
  // Without the third argument the service does not carry out the end, so its cursor lives on. The
  // object must keep it recorded, or nobody could close it any more; the second CloseCursor does
  // so.
  faults.failNext(KeyedCall::kEnd, 8);
  EXPECT_EQ(file.CloseCursor(), 0);
  EXPECT_TRUE(trace.contains(message92("CloseCursor", 8, 0)));
  EXPECT_EQ(file.getCursorType(), Trb9_Class::kBrowseCursor);
  EXPECT_EQ(file.AddRecord(), 0) << "refused while the cursor is recorded";
  EXPECT_EQ(file.CloseCursor(), 1);
  EXPECT_EQ(file.AddRecord(), 1);
}

TEST_F(KeyedFileWrapperTest, ChangeByKeyWhoseCommitFailsIsNotReportedDone) {
  addAll({1});
  set(1);
  // The end of the update cursor (its commit) runs and then reports a failure.
  faults.failNext(KeyedCall::kEnd, 8, true);
  // The delete step itself worked, but a change by key counts as done only when the end of its
  // cursor reports success, because that end is the commit.
  EXPECT_EQ(file.DeleteByKey(), 0);
  EXPECT_EQ(file.getStatus(), 8);
  EXPECT_TRUE(trace.contains(message92("DeleteByKey OpenCursor", 8, 0)));
  // The service ended that cursor: the object does not keep it recorded.
  EXPECT_EQ(file.getCursorType(), Trb9_Class::kNoCursor);
  set(5);
  // An add is refused while a cursor is recorded, so its success shows that the object really let
  // go of the ended one.
  EXPECT_EQ(file.AddRecord(), 1);
}

TEST_F(KeyedFileWrapperTest, InjectedWriteFailureReachesTheStatus) {
  addAll({1});
  // Ordered after addAll, so that the update's write is the one to fail and not the add's. The 8
  // is the status handed back, and record 1 keeps its old bytes.
  faults.failWrite(1, 8);
  set(1, 0x55);
  EXPECT_EQ(file.UpdateByKey(), 0);
  EXPECT_TRUE(trace.contains(message92("UpdateCurrent", 8, 0)));
  EXPECT_EQ(contents(), (Records{recordOf(1)}));
}

TEST_F(KeyedFileWrapperTest, BatchCommitsTogetherOrNotAtAll) {
  {
    CMKeyedFileBatch batch(file);
    ASSERT_EQ(batch.isOpen(), 1);
    addAll({1, 2});
  }
  // The block above ended without Commit, so both adds are dropped, although each of them had
  // answered 1.
  EXPECT_TRUE(contents().empty());
  {
    CMKeyedFileBatch batch(file);
    addAll({1, 2});
    set(1, 0x33);
    EXPECT_EQ(file.UpdateByKey(), 1) << "an update by key inside the batch sees its adds";
    EXPECT_EQ(batch.Commit(), 1);
  }
  EXPECT_EQ(contents(), (Records{recordOf(1, 0x33), recordOf(2)}));
  // Sync answers 1 here although the fixture sets ZEB_DB_SYNC to NO.
  EXPECT_EQ(file.Sync(), 1);
}

TEST_F(KeyedFileWrapperTest, ServiceCallsAreFramedAtClass0x40) {
  zebtest::ScopedSetting calls("ZEB_TRACE_CLASSES", "ZEBCDBK1=0x40");
  // The fixture has opened the file before the class was on, so it is closed and opened again to
  // catch the framing of an open; the clear drops what the close wrote.
  file.Close();
  trace.clear();
  ASSERT_EQ(file.Open(), 1);
  set(1);
  ASSERT_EQ(file.AddRecord(), 1);
  // The comparison is exact: the trace writes Openfile on the way in and OpenFile on the way out.
  const std::vector<std::string> expected = {"Calling TRB9_Openfile", "Exited TRB9_OpenFile RC=0",
                                             "Calling TRB9_AddRecord", "Exited TRB9_AddRecord RC=0"};
  std::vector<std::string> framing;
  for (const auto& line : trace.lines()) {
    // Keeps only the framing lines of this unit, so that other lines written meanwhile do not
    // matter.
    if (line.unit == "ZEBCDBK1" && (line.text.rfind("Calling", 0) == 0 || line.text.rfind("Exited", 0) == 0))
      framing.push_back(line.text);
  }
  EXPECT_EQ(framing, expected);
}

TEST_F(KeyedFileWrapperTest, CallsAreRecordedInTheDatabasesInternalTrace) {
  // Created after the fixture opened the file, so the table does not hold that open and starts
  // with the add.
  TracedEnvironment environment;
  addAll({1});
  set(0);
  ASSERT_EQ(file.OpenCursor(Trb9_Class::kBrowseCursor), 1);
  ASSERT_EQ(file.ReadNext(), 1);
  // The read that meets the end is recorded as well, with status 5 and no argument, since it
  // brought no record.
  ASSERT_EQ(file.ReadNext(), 0);
  ASSERT_EQ(file.CloseCursor(), 1);
  set(1, 0x21);
  // One update by key makes four entries: start of the update, read, update of the held record,
  // and end.
  ASSERT_EQ(file.UpdateByKey(), 1);
  // The browse that follows must leave no entry, so the expected list ends with the update.
  environment.active = 0;
  ASSERT_EQ(file.OpenCursor(Trb9_Class::kBrowseCursor), 1);
  ASSERT_EQ(file.CloseCursor(), 1);

  const std::vector<TracedCall> seen = tracedCalls(environment.table, 0, &CMComponentTraceEntryArgument::getTitle);
  using E = CMDataBase_InternalTraceEntry;
  const std::vector<TracedCall> expected = {
      {E::kAddRecord, 0, {"Key", "Data"}},  {E::kStartBrowse, 0, {"Key"}},    {E::kRead, 0, {"Data"}},
      {E::kRead, 5, {}},                    {E::kEndBrowse, 0, {}},           {E::kStartUpdate, 0, {"Key"}},
      {E::kReadForUpdate, 0, {"Data"}},     {E::kUpdateHeldRecord, 0, {"Key", "Data"}},
      {E::kEndUpdate, 0, {}},
  };
  EXPECT_EQ(seen, expected);
  // Index 3 is the read that met the end: the add, the start of the browse and the good read come
  // before it.
  const auto* last = static_cast<const CMDataBase_InternalTraceEntry*>(environment.table.snapshot()[3]);
  EXPECT_EQ(last->getTraceEntryType(), "Read Status Error = 5(5)");
  const auto* first = static_cast<const CMDataBase_InternalTraceEntry*>(environment.table.snapshot()[0]);
  EXPECT_EQ(first->getTraceEntryType(), "AddRecord Status Code = 0(0)");
}

// Every record a scan shows is a read in the internal trace, with the record's bytes,
// while the trace is on at that record; the read that meets the end is one too.
TEST_F(KeyedFileWrapperTest, EachRecordAScanShowsIsRecordedAsARead) {
  TracedEnvironment environment;
  addAll({1, 2, 3});
  set(0);
  ASSERT_EQ(file.OpenCursor(Trb9_Class::kBrowseCursor), 1);
  std::vector<int> seen;
  zebhost::KeyedRecordVisit firstTwo([&](const unsigned char* bytes, int length) {
    EXPECT_EQ(length, 16);
    seen.push_back(bytes[7]);
    // The first visit turns the trace off, so record 2 is shown without an entry. Record 1 still
    // has one, which means its entry does not depend on what its own visit does.
    environment.active = 0;
    // True after the first record and false after the second, so the scan stops with record 3
    // still unread.
    return seen.size() < 2;
  });
  // A scan stopped by its visit answers 1; one that runs to the end answers 0 with the not-found
  // status.
  EXPECT_EQ(file.ScanNext(firstTwo), 1);
  environment.active = 1;
  zebhost::KeyedRecordVisit rest([&](const unsigned char* bytes, int) {
    seen.push_back(bytes[7]);
    return true;
  });
  // Goes on behind the last record shown: it shows record 3 and then meets the end, both recorded
  // because the trace is on again.
  EXPECT_EQ(file.ScanNext(rest), 0);
  EXPECT_EQ(file.getStatus(), zebhost::kKeyedNotFound);
  ASSERT_EQ(file.CloseCursor(), 1);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

  // The first three entries are the adds.
  const std::vector<TracedCall> recorded = tracedCalls(environment.table, 3, &CMComponentTraceEntryArgument::getValue);
  // Built from pointer and size, because the keys contain zero bytes and a plain C string would
  // stop at the first of them.
  auto bytes = [](const auto& buffer) { return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()); };
  set(0);
  const std::string start = bytes(key);
  using E = CMDataBase_InternalTraceEntry;
  const std::vector<TracedCall> expected = {
      {E::kStartBrowse, 0, {start}},           {E::kRead, 0, {bytes(recordOf(1))}},
      {E::kRead, 0, {bytes(recordOf(3))}},     {E::kRead, 5, {}},
      {E::kEndBrowse, 0, {}},
  };
  EXPECT_EQ(recorded, expected);
}

// Once the table is full its oldest entries are refilled for new calls: each must show
// only its own call, whatever arguments the entry held before.
TEST_F(KeyedFileWrapperTest, EntriesRecordedIntoAFullTableShowOnlyTheirOwnCall) {
  TracedEnvironment environment;
  const int maximum = environment.table.getMaximum();
  // Fill the table with two-argument entries, then record calls of every shape over them.
  for (int n = 0; n < maximum; ++n) {
    set(static_cast<unsigned char>(n + 1));
    // Uses the keys 1 to `maximum`, each of which must be new. The maximum has to stay below 200,
    // or the later add of key 200 would be a duplicate.
    ASSERT_EQ(file.AddRecord(), 1);
  }
  set(1);
  ASSERT_EQ(file.OpenCursor(Trb9_Class::kBrowseCursor), 1);  // Key
  ASSERT_EQ(file.ReadNext(), 1);                              // Data
  ASSERT_EQ(file.CloseCursor(), 1);                           // none
  set(200, 0x33);
  ASSERT_EQ(file.AddRecord(), 1);  // Key and Data again, into an entry that had none

  // Ordered from oldest to newest, so the four calls just made are the last four entries. They
  // pushed out the adds of 1 to 4.
  const auto held = environment.table.snapshot();
  ASSERT_EQ(static_cast<int>(held.size()), maximum);
  using Seen = SeenCall;
  auto seenAt = [&](std::size_t index) { return seenCall(held[index]); };
  auto bytes = [](const auto& buffer) { return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()); };
  using E = CMDataBase_InternalTraceEntry;
  set(1);
  // Copied now, because the next set() overwrites both buffers with key 200.
  const std::string key1 = bytes(key), record1 = bytes(record);
  set(200, 0x33);
  const std::vector<Seen> expected = {
      {E::kStartBrowse, {{"Key", key1}}},
      {E::kRead, {{"Data", record1}}},
      {E::kEndBrowse, {}},
      {E::kAddRecord, {{"Key", bytes(key)}, {"Data", bytes(record)}}},
  };
  const std::vector<Seen> newest = {seenAt(held.size() - 4), seenAt(held.size() - 3), seenAt(held.size() - 2),
                                    seenAt(held.size() - 1)};
  EXPECT_EQ(newest, expected);
  // The oldest left is the fifth add; the entries are stamped by this thread.
  set(5);
  EXPECT_EQ(seenAt(0), (Seen{E::kAddRecord, {{"Key", bytes(key)}, {"Data", bytes(record)}}}));
  for (const CMComponentTraceEntry* entry : held) EXPECT_EQ(*entry->getThreadId(), CMThread::getCurrentThreadId());
}

// An update or delete by key reads the key's record into a record of its own, kept from
// one call to the next, and writes the caller's record: each call's entries show its own
// key and records, whatever an earlier call read, and the caller's buffers are its own
// again afterwards.
TEST_F(KeyedFileWrapperTest, ChangesByKeyRecordTheirOwnKeyAndRecords) {
  TracedEnvironment environment;
  addAll({1, 2, 3});
  auto bytes = [](const auto& buffer) { return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()); };
  // Goes through set() and so overwrites the key and record buffers; it is used only after the
  // calls under test are over.
  auto keyOf = [&](unsigned char n) {
    set(n);
    return bytes(key);
  };
  auto recordOfBytes = [&](unsigned char n, unsigned char version) { return bytes(recordOf(n, version)); };
  // The three adds are already in the table, so the comparison starts behind them.
  const std::size_t before = environment.table.snapshot().size();

  set(2, 0x21);
  EXPECT_EQ(file.UpdateByKey(), 1);
  EXPECT_EQ(file.keyBuffer, key.data());
  EXPECT_EQ(file.recordBuffer, record.data());
  set(0, 0x55);  // below every key: the cursor stands on record 1
  // Key 0 is not in the file and the cursor reads record 1 instead, so the update is refused and
  // the caller's record must not be written over it.
  EXPECT_EQ(file.UpdateByKey(), 0);
  EXPECT_EQ(file.recordBuffer, record.data());
  set(3, 0x44);
  EXPECT_EQ(file.UpdateByKey(), 1);
  set(1);
  EXPECT_EQ(file.DeleteByKey(), 1);
  EXPECT_EQ(file.keyBuffer, key.data());

  std::vector<SeenCall> seen;
  const auto held = environment.table.snapshot();
  for (std::size_t i = before; i < held.size(); ++i) seen.push_back(seenCall(held[i]));
  using E = CMDataBase_InternalTraceEntry;
  // Each call gives a start, a read, its change and an end; the refused update of key 0 has no
  // change entry. The reads show the records as stored, with version 0, and the updates show the
  // caller's bytes.
  const std::vector<SeenCall> expected = {
      {E::kStartUpdate, {{"Key", keyOf(2)}}},
      {E::kReadForUpdate, {{"Data", recordOfBytes(2, 0)}}},
      {E::kUpdateHeldRecord, {{"Key", keyOf(2)}, {"Data", recordOfBytes(2, 0x21)}}},
      {E::kEndUpdate, {}},
      {E::kStartUpdate, {{"Key", keyOf(0)}}},
      {E::kReadForUpdate, {{"Data", recordOfBytes(1, 0)}}},
      {E::kEndUpdate, {}},
      {E::kStartUpdate, {{"Key", keyOf(3)}}},
      {E::kReadForUpdate, {{"Data", recordOfBytes(3, 0)}}},
      {E::kUpdateHeldRecord, {{"Key", keyOf(3)}, {"Data", recordOfBytes(3, 0x44)}}},
      {E::kEndUpdate, {}},
      {E::kStartUpdate, {{"Key", keyOf(1)}}},
      {E::kReadForUpdate, {{"Data", recordOfBytes(1, 0)}}},
      {E::kDeleteCurrent, {{"Key", keyOf(1)}}},
      {E::kEndUpdate, {}},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(contents(), (Records{recordOf(2, 0x21), recordOf(3, 0x44)}));
}

// Whether the environment offers the trace is remembered between calls; an environment
// made anew in the same place, with or without the role, must be looked at again, or
// calls would go to a table that no longer exists or be lost.
TEST_F(KeyedFileWrapperTest, AnEnvironmentMadeAnewInTheSamePlaceIsAskedAgain) {
  // Storage for either kind of environment: the traced one derives from the plain one, so its size
  // and alignment are enough for both. It lets each new environment have the address of the one
  // before.
  alignas(TracedEnvironment) unsigned char place[sizeof(TracedEnvironment)];
  auto readOnce = [&] {
    set(1);
    ASSERT_EQ(file.OpenCursor(Trb9_Class::kBrowseCursor), 1);
    ASSERT_EQ(file.CloseCursor(), 1);
  };
  addAll({1});
  // Each step makes an environment with or without the role in the same place.
  for (const bool traced : {false, true, true, false, true}) {
    // The steps cover a change from without the role to with it, from one traced environment to
    // another, and from with the role to without it.
    SCOPED_TRACE(traced);
    if (traced) {
      auto* environment = ::new (place) TracedEnvironment;
      readOnce();
      EXPECT_EQ(CMDataBaseTraceServices::current(), environment);
      // The table is new in each step, so a count of 2 also shows that the calls did not go to an
      // earlier one.
      EXPECT_EQ(environment->table.entries(), 2);  // the browse's start and end
      // Placement new has no matching delete; the object is ended by hand so that the next step
      // can reuse its place.
      std::destroy_at(environment);
    } else {
      auto* environment = ::new (place) zebtest::TestEnvironment;
      readOnce();
      EXPECT_EQ(CMDataBaseTraceServices::current(), nullptr);
      std::destroy_at(environment);
    }
  }
}

// Uses the data key order instead of plain bytes, since the sequence number in the key has to sort
// by its value.
constexpr zebhost::KeyedFileLayout kDataFileLayout{CMDataFileRecord::kKeySize, CMDataFileRecord::kSize,
                                                   zebhost::KeyOrder::kDataKey};

// The data file as the database opens it, in a scratch data directory.
class DataFileTest : public ::testing::Test {
 protected:
  DataFileTest() {
    file.setdbname("RZEBAPLD");
    file.setFileLayout(kDataFileLayout, 1);
    EXPECT_EQ(file.Open(), 1);
  }
  ~DataFileTest() override { file.Close(); }

  std::string dir = zebtest::makeScratchDir("keyed-data-file");
  zebtest::ScopedSetting dataDir{"ZEB_DATA_DIR", dir};
  zebtest::ScopedSetting noSync{"ZEB_DB_SYNC", "NO"};
  zebtest::ScopedSetting quiet{"ZEB_TRACE_CLASSES", "ZEBCDBK1=0"};
  zebtest::CapturingTraceSink trace;
  Trb9_Class file;
};

// The chunks of one parent's items, keyed as the database keys them, read back from
// the parent's search key in item and sequence order: chunk 256 after 255, and 65,536
// last, although their little-endian sequence bytes sort them first.
TEST_F(DataFileTest, ChunksOfOneParentReadBackInSequenceOrder) {
  const CMConfigHandle parent = CMConfigHandle::createPermanentHandle(2, 7);
  const CMConfigHandle before = CMConfigHandle::createPermanentHandle(2, 6);
  const CMConfigHandle after = CMConfigHandle::createPermanentHandle(2, 8);
  CMConfigHandle items[] = {CMConfigHandle::createPermanentHandle(4, 21), CMConfigHandle::createPermanentHandle(4, 22)};
  // Fills the record through the same layout function as the database, so the test does not assume
  // where the key's fields lie.
  auto chunk = [](const CMConfigHandle& parentHandle, const CMConfigHandle& handle, int sequence) {
    BigData image;
    image.parentHandle = parentHandle;
    image.handle = handle;
    image.objectType = 4;
    image.text = "chunk";
    CMDataFileRecord record;
    CMKeyedRecordLayout::InitDataFromBigData(record, image, sequence);
    return record;
  };
  std::array<unsigned char, CMDataFileRecord::kSize> buffer{};
  // The key is the front of the record, so one buffer serves as both: copying a record in also
  // sets its key, and each read replaces the search key with the record found.
  file.keyBuffer = buffer.data();
  file.keyLength = CMDataFileRecord::kKeySize;
  file.recordBuffer = buffer.data();
  file.recordLength = CMDataFileRecord::kSize;
  auto add = [&](const CMDataFileRecord& record) {
    buffer = record.bytes();
    ASSERT_EQ(file.AddRecord(), 1);
  };
  // Added out of order on purpose. Taken as four little-endian bytes, 65536 is 00 00 01 00, 256 is
  // 00 01 00 00 and 1 is 01 00 00 00, so a plain byte comparison would give 0, 65536, 256, 1, 255.
  const int sequences[] = {65536, 256, 1, 0, 255};
  for (const CMConfigHandle& item : items) {
    for (int sequence : sequences) add(chunk(parent, item, sequence));
  }
  // Chunks of two neighbouring parents, so that a browse which starts too early or runs on too far
  // shows in the result.
  add(chunk(before, items[0], 65536));
  add(chunk(after, items[0], 0));

  // The items in the order of their key bytes, each with its chunks in number order.
  std::sort(std::begin(items), std::end(items), [&](const CMConfigHandle& a, const CMConfigHandle& b) {
    // Parent and sequence are equal on both sides, so only the bytes of the item handles decide
    // the order.
    return std::memcmp(chunk(parent, a, 0).bytes().data(), chunk(parent, b, 0).bytes().data(),
                       CMDataFileRecord::kKeySize) < 0;
  });
  std::vector<std::pair<CMConfigHandle, int>> expected;
  for (const CMConfigHandle& item : items) {
    for (int sequence : {0, 1, 255, 256, 65536}) expected.emplace_back(item, sequence);
  }

  // The search key of a parent's children: the parent, a null handle, sequence 0.
  CMDataFileRecord search;
  search.setParentHandle(parent);
  buffer = search.bytes();
  ASSERT_EQ(file.OpenCursor(Trb9_Class::kBrowseCursor), 1);
  std::vector<std::pair<CMConfigHandle, int>> read;
  while (file.ReadNext() == 1) {
    const CMDataFileRecord record(buffer.data());
    // The browse runs on to the end of the file by itself, so the loop has to leave at the first
    // record of another parent.
    if (record.getParentHandle() != parent) break;
    read.emplace_back(record.getHandle(), record.getSequence());
  }
  EXPECT_EQ(file.CloseCursor(), 1);
  EXPECT_EQ(read, expected);
}

// Bad input handed to the keyed files through the channel: each is refused with status
// 8, message 92 (where the channel writes one) and the service's trace line saying
// what was wrong, and nothing crashes or changes the file. Root may write into any
// folder, so as root the unwritable data directory is tried by "nobody", in a run of
// this test that does only that row.
constexpr char kLockedDataDir[] = "ZEB_TEST_LOCKED_DATA_DIR";

TEST(KeyedFileBadInput, EachIsRefusedWithAStatusAndATraceLine) {
  // Set only for the run that this test starts as "nobody"; its value is the locked folder made by
  // the first run.
  const char* given = std::getenv(kLockedDataDir);
  const bool nobodyRun = given != nullptr;
  std::string folder;
  std::string locked = nobodyRun ? given : "";
  if (!nobodyRun) {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char made[] = "/tmp/zebtest-keyed-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    folder = made;
    // mkdtemp gives the folder to its owner alone; "nobody" has to be able to pass through it to
    // reach the data directory inside.
    ASSERT_EQ(chmod(made, 0755), 0);
    locked = folder + "/data";
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    // The mode given to mkdir is cut down by the process's umask, so it is set again to be exactly
    // 0555: readable and enterable, but not writable.
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  }
  zebtest::ScopedSetting quiet{"ZEB_TRACE_CLASSES", "ZEBCDBK1=0"};
  zebtest::ScopedSetting noSync{"ZEB_DB_SYNC", "NO"};
  zebtest::CapturingTraceSink trace;

  // The good file and its buffers; the run as "nobody" makes none.
  const std::string dir = nobodyRun ? locked : zebtest::makeScratchDir("keyed-bad-input");
  zebtest::ScopedSetting dataDir{"ZEB_DATA_DIR", dir};
  Trb9_Class good;
  // One byte longer than a record, so that the rows passing a length that is one too many still
  // point into the array.
  std::array<unsigned char, CMDataFileRecord::kSize + 1> buffer{};
  auto point = [&](int keyLength, int recordLength) {
    good.keyBuffer = buffer.data();
    good.keyLength = keyLength;
    good.recordBuffer = buffer.data();
    good.recordLength = recordLength;
  };
  const std::array<unsigned char, CMDataFileRecord::kSize> stored = [] {
    std::array<unsigned char, CMDataFileRecord::kSize> bytes{};
    bytes.fill(0x5A);
    return bytes;
  }();
  if (!nobodyRun) {
    good.setdbname("BADINPUT");
    good.setFileLayout(kDataFileLayout, 1);
    ASSERT_EQ(good.Open(), 1);
    std::copy(stored.begin(), stored.end(), buffer.begin());
    point(CMDataFileRecord::kKeySize, CMDataFileRecord::kSize);
    ASSERT_EQ(good.AddRecord(), 1);
  }

  int status = -1;
  // Fills the buffer and sets pointers and lengths anew for each row, so one row's short length or
  // null key does not reach the next.
  auto onGood = [&](int keyLength, int recordLength, const std::function<int()>& call) {
    std::copy(stored.begin(), stored.end(), buffer.begin());
    point(keyLength, recordLength);
    const int result = call();
    // Read before CloseCursor, which sets the status again and would hide the result of the call.
    status = good.getStatus();
    good.CloseCursor();
    return result;
  };
  constexpr int kKey = CMDataFileRecord::kKeySize;
  constexpr int kRecord = CMDataFileRecord::kSize;
  struct Case {
    const char* name;
    bool asNobody;
    std::function<int()> call;
    const char* message;  // the message 92 expected; null: none (a read failure is silent)
    const char* traced;
  };
  const Case cases[] = {
      {"unwritable data directory", true,
       [&] {
         Trb9_Class file;
         file.setdbname("LOCKED");
         file.setFileLayout(kDataFileLayout, 1);
         const int result = file.Open();
         status = file.getStatus();
         return result;
       },
       "ZEBCM092I Database LOCKED TRB9 Function OpenFile. Status = 8  Reason = 13",
       "LOCKED TRB9 Function OpenFile. Reason 13: Permission denied"},
      {"key a byte short on add", false, [&] { return onGood(kKey - 1, kRecord, [&] { return good.AddRecord(); }); },
       "BADINPUT TRB9 Function AddRecord. Status = 8  Reason = 0", "wrong key or record length"},
      {"key a byte long on add", false, [&] { return onGood(kKey + 1, kRecord, [&] { return good.AddRecord(); }); },
       "BADINPUT TRB9 Function AddRecord. Status = 8  Reason = 0", "wrong key or record length"},
      {"record a byte short on add", false,
       [&] { return onGood(kKey, kRecord - 1, [&] { return good.AddRecord(); }); },
       "BADINPUT TRB9 Function AddRecord. Status = 8  Reason = 0", "wrong key or record length"},
      {"record a byte long on update by key", false,
       [&] { return onGood(kKey, kRecord + 1, [&] { return good.UpdateByKey(); }); },
       "BADINPUT TRB9 Function UpdateByKey CursorOpen. Status = 8  Reason = 0", "wrong record length"},
      {"no key on add", false,
       [&] {
         return onGood(kKey, kRecord, [&] {
           // Done inside the call, after onGood has set the pointers, or it would be overwritten.
           good.keyBuffer = nullptr;
           return good.AddRecord();
         });
       },
       "BADINPUT TRB9 Function AddRecord. Status = 8  Reason = 0", "wrong key or record length"},
      {"key too long for a cursor", false,
       [&] { return onGood(kKey + 1, kRecord, [&] { return good.OpenCursor(Trb9_Class::kBrowseCursor); }); },
       "BADINPUT TRB9 Function OpenCursor(Read). Status = 8  Reason = 0", "wrong key length"},
      {"read into a record too short", false,
       [&] {
         return onGood(kKey, kRecord - 1, [&] {
           // The key length is right, so the cursor opens and it is the read that is refused. A
           // failed read writes no message 92, only the service's trace line.
           good.OpenCursor(Trb9_Class::kBrowseCursor);
           return good.ReadNext();
         });
       },
       nullptr, "buffer shorter than a record"},
  };
  for (const Case& c : cases) {
    // The run as "nobody" has made no good file, so the other rows cannot run there.
    if (nobodyRun && !c.asNobody) continue;
    SCOPED_TRACE(c.name);
    if (c.asNobody && !nobodyRun && zebtest::runningAsRoot()) {
      // Starts this same test in another process that tries only this row, with the locked folder
      // passed in the environment.
      const zebtest::OtherUserRun run =
          zebtest::runTestAsNobody("KeyedFileBadInput.EachIsRefusedWithAStatusAndATraceLine", {{kLockedDataDir, locked}});
      EXPECT_EQ(run.status, 0) << run.output;
      // An exit status of 0 alone is not enough: a run whose filter matches no test ends with 0
      // too.
      EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
      continue;
    }
    // The directory is switched for the one row that opens a file in the locked folder; the
    // setting is put back at the end of each turn.
    zebtest::ScopedSetting where{"ZEB_DATA_DIR", c.asNobody ? locked : dir};
    trace.clear();
    // A value other than the refused status, so a row that never stores its status cannot pass on
    // the result of the row before.
    status = -1;
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(status, zebhost::kKeyedRefused);
    if (c.message != nullptr) {
      EXPECT_TRUE(trace.contains(c.message));
    }
    EXPECT_TRUE(trace.contains(c.traced));
  }
  if (!nobodyRun) {
    std::array<unsigned char, kRecord> read{};
    zebhost::KeyedHandle cursor;
    int length = 0, reason = 0;
    EXPECT_EQ(good.OpenSecondaryCursor(&cursor, read.data(), kKey), 0);
    EXPECT_EQ(good.BrowseWithSecondaryCursor(cursor, read.data(), kRecord, &length), 0);
    EXPECT_EQ(read, stored) << "no bad call changed the file";
    // A second read must find nothing: the refused adds left no record beside the one stored at
    // the start.
    EXPECT_EQ(good.BrowseWithSecondaryCursor(cursor, read.data(), kRecord, &length), zebhost::kKeyedNotFound);
    good.CloseSecondaryCursor(cursor, &reason);
    good.Close();
    EXPECT_FALSE(std::filesystem::exists(locked + "/LOCKED"));
    // The locked folder can be removed although it is not writable, because it is empty and the
    // folder around it is writable.
    std::filesystem::remove_all(folder);
  }
}

}  // namespace keyed_file_test
