#include "database/index_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "database/keyed_file.h"
#include "objectmodel/handle_bits.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_environment.h"

namespace index_writer_test {

constexpr zebhost::KeyedFileLayout kLayout{8, 16, zebhost::KeyOrder::kBytes};

// A writer over a fresh keyed file whose changes add a record keyed by the change's
// handle. It notes the order and the thread of every change it makes, and fails the
// change of handle `failAt` (0: none).
class IndexWriterTest : public ::testing::Test {
 protected:
  IndexWriterTest() {
    file.setdbname("INDEXWRT");
    file.setFileLayout(kLayout, 1);
    EXPECT_EQ(file.Open(), 1);
    file.keyBuffer = key.data();
    file.keyLength = 8;
    file.recordBuffer = record.data();
    file.recordLength = 16;
  }
  ~IndexWriterTest() override {
    writer.stop();
    file.Close();
  }

  CMReturnCode apply(const CMIndexWriter::Change& change) {
    const std::uint64_t bits = handleBits(change.handle);
    made.push_back(bits);
    if (std::this_thread::get_id() == callerThread) ++madeOnCaller;
    if (bits == failAt) return CMReturnCode(CMReturnCode::kNotStored);
    std::memcpy(key.data(), &bits, 8);
    record.fill(0);
    std::memcpy(record.data(), &bits, 8);
    return file.AddRecord() == 1 ? CMReturnCode() : CMReturnCode(CMReturnCode::kNotStored);
  }

  static CMIndexWriter::Change add(std::uint64_t n) {
    CMIndexWriter::Change change;
    change.handle = handleOfBits(n);
    return change;
  }

  // The file opened again: the next batch makes its changes and stores them.
  void reopenedFileTakesABatch() {
    ASSERT_EQ(file.Open(), 1);
    {
      CMIndexWriter::Batch batch(writer);
      for (std::uint64_t n = 5; n <= 7; ++n) ASSERT_TRUE(writer.post(add(n)));
      ASSERT_EQ(batch.Commit(), 1);
    }
    EXPECT_EQ(made, (std::vector<std::uint64_t>{5, 6, 7}));
    EXPECT_EQ(stored(), (std::vector<std::uint64_t>{5, 6, 7}));
  }

  // The records of the file, as their handles' numbers, in increasing order.
  std::vector<std::uint64_t> stored() {
    std::vector<std::uint64_t> out;
    zebhost::KeyedHandle cursor;
    unsigned char from[8] = {};
    EXPECT_EQ(file.OpenSecondaryCursor(&cursor, from, 8), 0);
    std::array<unsigned char, 16> buffer;
    int length = 0;
    int reason = 0;
    while (file.BrowseWithSecondaryCursor(cursor, buffer.data(), 16, &length) == 0) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, buffer.data(), 8);
      out.push_back(bits);
    }
    EXPECT_EQ(file.CloseSecondaryCursor(cursor, &reason), 0);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir = zebtest::makeScratchDir("index-writer");
  zebtest::ScopedSetting dataDir{"ZEB_DATA_DIR", dir};
  zebtest::ScopedSetting noSync{"ZEB_DB_SYNC", "NO"};
  Trb9_Class file;
  std::array<unsigned char, 8> key{};
  std::array<unsigned char, 16> record{};
  std::vector<std::uint64_t> made;
  int madeOnCaller = 0;
  std::uint64_t failAt = 0;
  const std::thread::id callerThread = std::this_thread::get_id();
  CMIndexWriter writer{file, [this](const CMIndexWriter::Change& change) { return apply(change); }};
};

// Runs of every length around the handover sizes, several batches on one writer: each
// change posted is made on the writer's thread, in order, before Commit returns, and a
// batch commits what it posted.
TEST_F(IndexWriterTest, CommitMakesEveryChangePostedInOrder) {
  ASSERT_TRUE(writer.start());
  const std::size_t runs[] = {0, 1, 63, 64, 65, 255, 256, 257, 1000, 4097};
  std::uint64_t next = 1;
  std::vector<std::uint64_t> expected;
  for (std::size_t run : runs) {
    SCOPED_TRACE(run);
    made.clear();
    std::vector<std::uint64_t> posted;
    CMIndexWriter::Batch batch(writer);
    ASSERT_EQ(batch.isOpen(), 1);
    EXPECT_TRUE(writer.isDeferring());
    for (std::size_t i = 0; i < run; ++i, ++next) {
      ASSERT_TRUE(writer.post(add(next)));
      posted.push_back(next);
    }
    ASSERT_EQ(batch.Commit(), 1);
    EXPECT_FALSE(writer.isDeferring());
    EXPECT_EQ(made, posted);
    expected.insert(expected.end(), posted.begin(), posted.end());
  }
  EXPECT_EQ(madeOnCaller, 0);
  EXPECT_EQ(stored(), expected);
}

// A failed change fails the batch: later posts are refused, the commit answers 0 and
// nothing of the batch is in the file; an abandoned batch leaves nothing either, and
// the next batch commits as usual.
TEST_F(IndexWriterTest, FailedOrAbandonedBatchLeavesNothing) {
  ASSERT_TRUE(writer.start());
  failAt = 70;
  {
    CMIndexWriter::Batch batch(writer);
    ASSERT_EQ(batch.isOpen(), 1);
    bool refused = false;
    for (std::uint64_t n = 1; n <= 3000 && !refused; ++n) refused = !writer.post(add(n));
    EXPECT_EQ(batch.Commit(), 0);
    // The writer gave up at the failure: nothing past it was tried.
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.back(), 70u);
  }
  EXPECT_TRUE(stored().empty());
  failAt = 0;
  {
    CMIndexWriter::Batch batch(writer);
    ASSERT_EQ(batch.isOpen(), 1);
    for (std::uint64_t n = 1; n <= 300; ++n) ASSERT_TRUE(writer.post(add(n)));
  }
  EXPECT_TRUE(stored().empty());
  {
    CMIndexWriter::Batch batch(writer);
    for (std::uint64_t n = 5; n <= 7; ++n) ASSERT_TRUE(writer.post(add(n)));
    ASSERT_EQ(batch.Commit(), 1);
  }
  EXPECT_EQ(stored(), (std::vector<std::uint64_t>{5, 6, 7}));
}

// A batch whose begin fails takes the changes posted to it (no change is to blame) but
// makes none of them, not even one by one outside a batch: the commit answers 0 with
// nothing tried, and once the file is back the next batch commits as usual.
TEST_F(IndexWriterTest, BatchThatCannotBeginMakesNoChange) {
  ASSERT_TRUE(writer.start());
  file.Close();
  {
    CMIndexWriter::Batch batch(writer);
    for (std::uint64_t n = 1; n <= 300; ++n) ASSERT_TRUE(writer.post(add(n)));
    EXPECT_EQ(batch.Commit(), 0);
  }
  EXPECT_TRUE(made.empty());
  ASSERT_NO_FATAL_FAILURE(reopenedFileTakesABatch());
}

// A batch that gets no change never begins: with the file closed its commit still
// answers 1 and an abandoned one has nothing to abort, so a pass whose writes keep their
// keys does not wait for the thread; the first change of a later batch begins that one.
TEST_F(IndexWriterTest, BatchWithoutChangeNeverBegins) {
  ASSERT_TRUE(writer.start());
  file.Close();
  {
    CMIndexWriter::Batch batch(writer);
    ASSERT_EQ(batch.isOpen(), 1);
    EXPECT_EQ(batch.Commit(), 1);
    EXPECT_FALSE(writer.isDeferring());
  }
  { CMIndexWriter::Batch abandoned(writer); }
  EXPECT_FALSE(writer.isDeferring());
  {
    CMIndexWriter::Batch batch(writer);
    ASSERT_TRUE(writer.post(add(9)));
    EXPECT_EQ(batch.Commit(), 0);
  }
  ASSERT_NO_FATAL_FAILURE(reopenedFileTakesABatch());
}

}  // namespace index_writer_test
