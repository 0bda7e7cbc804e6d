#include "host/keyed_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/keyed_file_fault.h"
#include "tests/support/capture_trace.h"
#include "tests/support/forwarding_keyed_file_service.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/small_keyed_map.h"

namespace keyed_file_test {

using zebhost::KeyedFileLayout;
using zebhost::KeyedHandle;
using zebhost::KeyOrder;
using zebhost::kKeyedNotFound;
using zebhost::kKeyedOk;
using zebhost::kKeyedRefused;
using zebhost::kKeyedStale;

constexpr KeyedFileLayout kSmall{4, 8, KeyOrder::kBytes};
constexpr KeyedFileLayout kData{20, 296, KeyOrder::kDataKey};

using Bytes = std::vector<unsigned char>;

Bytes smallKey(std::uint32_t n) {
  // Big-endian, so byte order is number order.
  return Bytes{static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
               static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
}

// The record begins with its key; the rest tells versions apart.
Bytes smallRecord(std::uint32_t n, unsigned char version = 0) {
  Bytes r = smallKey(n);
  r.insert(r.end(), {version, 0xA5, 0x5A, version});
  return r;
}

// A data-file key: 16 bytes of handle and parent, then the little-endian sequence.
Bytes dataKey(unsigned char parent, std::uint32_t sequence) {
  Bytes k(20, 0);
  std::fill(k.begin(), k.begin() + 8, 0x11);
  std::fill(k.begin() + 8, k.begin() + 16, parent);
  for (int i = 0; i < 4; ++i) k[16 + i] = static_cast<unsigned char>(sequence >> (8 * i));
  return k;
}

std::uint32_t sequenceOf(const unsigned char* key) {
  return key[16] | key[17] << 8 | key[18] << 16 | static_cast<std::uint32_t>(key[19]) << 24;
}

// A record of the data layout: its key (parent 0x22, sequence n), then the version.
Bytes dataRecord(std::uint32_t n, unsigned char version = 0) {
  Bytes record(296, version);
  const Bytes key = dataKey(0x22, n);
  std::copy(key.begin(), key.end(), record.begin());
  return record;
}

using DataModel = std::map<std::uint32_t, Bytes>;

std::vector<Bytes> valuesOf(const DataModel& model) {
  std::vector<Bytes> values;
  for (const auto& [n, record] : model) values.push_back(record);
  return values;
}

class KeyedFileTest : public ::testing::Test {
 protected:
  zebhost::KeyedFileService& service = zebhost::lmdbKeyedFileService();
  std::string dir = zebtest::makeScratchDir("keyed");
  zebtest::ScopedSetting dataDir{"ZEB_DATA_DIR", dir};
  zebtest::ScopedSetting noSync{"ZEB_DB_SYNC", "NO"};
  zebtest::CapturingTraceSink trace;

  int open(const char* name, const KeyedFileLayout& layout, bool create, KeyedHandle* file) {
    int reason = -1;
    return service.openFile(name, static_cast<int>(std::strlen(name)), layout, create, file, &reason);
  }
  KeyedHandle openOrFail(const char* name, const KeyedFileLayout& layout = kSmall) {
    KeyedHandle file;
    EXPECT_EQ(open(name, layout, true, &file), kKeyedOk);
    return file;
  }
  void close(KeyedHandle file) {
    int reason = -1;
    EXPECT_EQ(service.closeFile(file, &reason), kKeyedOk);
  }
  int add(KeyedHandle file, const Bytes& key, const Bytes& record) {
    return service.addRecord(file, key.data(), static_cast<int>(key.size()), record.data(),
                             static_cast<int>(record.size()));
  }
  // Every record from `from` on, in the order the browse gives them.
  std::vector<Bytes> browse(KeyedHandle file, const Bytes& from, int recordLength) {
    KeyedHandle cursor;
    std::vector<Bytes> records;
    EXPECT_EQ(service.startBrowse(file, from.data(), static_cast<int>(from.size()), &cursor), kKeyedOk);
    Bytes buffer(static_cast<std::size_t>(recordLength));
    int length = 0;
    int status;
    while ((status = service.readNext(cursor, buffer.data(), recordLength, &length)) == kKeyedOk) {
      records.emplace_back(buffer.begin(), buffer.begin() + length);
    }
    EXPECT_EQ(status, kKeyedNotFound);
    int reason;
    EXPECT_EQ(service.endBrowse(cursor, &reason), kKeyedOk);
    return records;
  }
  std::vector<Bytes> all(KeyedHandle file) { return browse(file, smallKey(0), kSmall.recordLength); }
  std::vector<Bytes> allData(KeyedHandle file) { return browse(file, dataKey(0x22, 0), kData.recordLength); }
  // The data file holds the model, and holds it again once closed and opened.
  void expectHeldAndReopened(KeyedHandle file, const char* name, const DataModel& model) {
    EXPECT_EQ(allData(file), valuesOf(model));
    close(file);
    file = openOrFail(name, kData);
    EXPECT_EQ(allData(file), valuesOf(model));
    close(file);
  }
  // Adds the data records of `sequences` one by one: each is refused when `model` holds
  // its key already, and added to the model otherwise.
  void addAllData(KeyedHandle file, DataModel& model, const std::vector<std::uint32_t>& sequences,
                  unsigned char version) {
    for (std::uint32_t s : sequences) {
      SCOPED_TRACE(s);
      const int expected = model.count(s) != 0 ? kKeyedRefused : kKeyedOk;
      ASSERT_EQ(add(file, dataKey(0x22, s), dataRecord(s, version)), expected);
      model.emplace(s, dataRecord(s, version));
    }
  }
};

TEST_F(KeyedFileTest, MissingFileIsCreatedOnlyWhenAsked) {
  KeyedHandle file;
  EXPECT_EQ(open("NOFILE", kSmall, false, &file), kKeyedNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir + "/NOFILE"));
  ASSERT_EQ(open("NOFILE", kSmall, true, &file), kKeyedOk);
  ASSERT_EQ(add(file, smallKey(7), smallRecord(7)), kKeyedOk);
  close(file);
  ASSERT_EQ(open("NOFILE", kSmall, false, &file), kKeyedOk);
  EXPECT_EQ(all(file), std::vector<Bytes>{smallRecord(7)});
  close(file);
}

TEST_F(KeyedFileTest, DataDirectoryIsMadeWhenMissing) {
  zebtest::ScopedSetting nested("ZEB_DATA_DIR", dir + "/one/two");
  KeyedHandle file = openOrFail("MADE");
  EXPECT_TRUE(std::filesystem::exists(dir + "/one/two/MADE"));
  close(file);
}

TEST_F(KeyedFileTest, BrowseStartsAtFirstKeyNotLessAndStaysAtTheEnd) {
  KeyedHandle file = openOrFail("BROWSE");
  for (std::uint32_t n : {30u, 10u, 20u}) ASSERT_EQ(add(file, smallKey(n), smallRecord(n)), kKeyedOk);
  EXPECT_EQ(browse(file, smallKey(11), 8), (std::vector<Bytes>{smallRecord(20), smallRecord(30)}));
  EXPECT_EQ(browse(file, smallKey(20), 8), (std::vector<Bytes>{smallRecord(20), smallRecord(30)}));
  EXPECT_TRUE(browse(file, smallKey(31), 8).empty());
  // A shorter key is padded with zero bytes: {0,0,0} starts at the very first record.
  EXPECT_EQ(browse(file, Bytes{0, 0, 0}, 8).size(), 3u);

  KeyedHandle cursor;
  Bytes key = smallKey(30);
  ASSERT_EQ(service.startBrowse(file, key.data(), 4, &cursor), kKeyedOk);
  Bytes buffer(8);
  int length = 0;
  EXPECT_EQ(service.readNext(cursor, buffer.data(), 8, &length), kKeyedOk);
  // Past the end the cursor stays there instead of starting again at the first record.
  EXPECT_EQ(service.readNext(cursor, buffer.data(), 8, &length), kKeyedNotFound);
  EXPECT_EQ(service.readNext(cursor, buffer.data(), 8, &length), kKeyedNotFound);
  int reason;
  EXPECT_EQ(service.endBrowse(cursor, &reason), kKeyedOk);
  EXPECT_FALSE(trace.contains("readNext")) << "the end of a browse is no failure";
  close(file);
}

TEST_F(KeyedFileTest, AddingAnExistingKeyIsRefusedAndKeepsTheRecord) {
  KeyedHandle file = openOrFail("DUPS");
  ASSERT_EQ(add(file, smallKey(5), smallRecord(5, 1)), kKeyedOk);
  EXPECT_EQ(add(file, smallKey(5), smallRecord(5, 2)), kKeyedRefused);
  EXPECT_TRUE(trace.contains("key exists"));
  EXPECT_EQ(all(file), std::vector<Bytes>{smallRecord(5, 1)});
  close(file);
}

// A read by key answers that key's record only, never the next one; the thread that holds
// the write transaction sees its own uncommitted writes, another thread what is committed.
TEST_F(KeyedFileTest, ReadByKeyAnswersExactlyItsKeyAsItsThreadSeesTheFile) {
  KeyedHandle file = openOrFail("POINT");
  ASSERT_EQ(add(file, smallKey(1), smallRecord(1)), kKeyedOk);
  ASSERT_EQ(add(file, smallKey(3), smallRecord(3)), kKeyedOk);
  const auto read = [&](std::uint32_t n, Bytes* out = nullptr) {
    const Bytes key = smallKey(n);
    Bytes buffer(8, 0xEE);
    int length = -1;
    const int status = service.readRecord(file, key.data(), 4, buffer.data(), 8, &length);
    EXPECT_EQ(length, status == kKeyedOk ? 8 : 0);
    if (out != nullptr) *out = buffer;
    return status;
  };
  Bytes found;
  EXPECT_EQ(read(3, &found), kKeyedOk);
  EXPECT_EQ(found, smallRecord(3));
  EXPECT_EQ(read(2), kKeyedNotFound) << "the next key's record is not the key's";
  EXPECT_EQ(read(4), kKeyedNotFound);
  EXPECT_FALSE(trace.contains("readRecord")) << "a key without a record is no failure";
  {
    zebhost::KeyedBatch batch(service, file);
    ASSERT_EQ(add(file, smallKey(2), smallRecord(2, 7)), kKeyedOk);
    EXPECT_EQ(read(2, &found), kKeyedOk);
    EXPECT_EQ(found, smallRecord(2, 7));
    int elsewhere = -1;
    std::thread other([&] { elsewhere = read(2); });
    other.join();
    EXPECT_EQ(elsewhere, kKeyedNotFound) << "another thread sees only what is committed";
  }  // aborted
  EXPECT_EQ(read(2), kKeyedNotFound);

  struct Refusal {
    const char* what;
    int keyLength;
    int bufferLength;
  };
  for (const Refusal& r : {Refusal{"a key shorter than the file's", 3, 8}, Refusal{"a short buffer", 4, 7}}) {
    SCOPED_TRACE(r.what);
    trace.clear();
    const Bytes key = smallKey(3);
    Bytes buffer(8);
    int length = -1;
    EXPECT_EQ(service.readRecord(file, key.data(), r.keyLength, buffer.data(), r.bufferLength, &length),
              kKeyedRefused);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(trace.contains("readRecord"));
  }
  close(file);
  const Bytes key = smallKey(3);
  Bytes buffer(8);
  int length = -1;
  EXPECT_EQ(service.readRecord(file, key.data(), 4, buffer.data(), 8, &length), kKeyedStale);
}

TEST_F(KeyedFileTest, UpdateCursorUpdatesDeletesAndReleasesHeldRecords) {
  KeyedHandle file = openOrFail("UPDATE");
  for (std::uint32_t n = 1; n <= 5; ++n) ASSERT_EQ(add(file, smallKey(n), smallRecord(n)), kKeyedOk);
  KeyedHandle cursor, held;
  Bytes key = smallKey(2), buffer(8);
  int length = 0, reason = 0;
  ASSERT_EQ(service.startUpdate(file, key.data(), 4, &cursor), kKeyedOk);
  // 2: updated in place; 3: deleted; 4: released; 5: deleted.
  ASSERT_EQ(service.readNextForUpdate(cursor, buffer.data(), 8, &length, &held), kKeyedOk);
  EXPECT_EQ(buffer, smallRecord(2));
  Bytes changed = smallRecord(2, 9);
  EXPECT_EQ(service.updateHeldRecord(held, changed.data(), 8), kKeyedOk);
  EXPECT_EQ(service.deleteHeldRecord(held), kKeyedStale) << "an updated record is no longer held";
  ASSERT_EQ(service.readNextForUpdate(cursor, buffer.data(), 8, &length, &held), kKeyedOk);
  EXPECT_EQ(buffer, smallRecord(3));
  EXPECT_EQ(service.deleteHeldRecord(held), kKeyedOk);
  // After a delete the next read gives the record that followed, none skipped.
  ASSERT_EQ(service.readNextForUpdate(cursor, buffer.data(), 8, &length, &held), kKeyedOk);
  EXPECT_EQ(buffer, smallRecord(4));
  EXPECT_EQ(service.releaseHeldRecord(held), kKeyedOk);
  EXPECT_EQ(service.updateHeldRecord(held, changed.data(), 8), kKeyedStale);
  ASSERT_EQ(service.readNextForUpdate(cursor, buffer.data(), 8, &length, &held), kKeyedOk);
  EXPECT_EQ(service.deleteHeldRecord(held), kKeyedOk);
  EXPECT_EQ(service.readNextForUpdate(cursor, buffer.data(), 8, &length, &held), kKeyedNotFound);
  // The cursor's writes commit when it ends.
  EXPECT_EQ(all(file).size(), 5u);
  EXPECT_EQ(service.endUpdate(cursor, &reason), kKeyedOk);
  EXPECT_EQ(all(file), (std::vector<Bytes>{smallRecord(1), smallRecord(2, 9), smallRecord(4)}));
  close(file);
}

TEST_F(KeyedFileTest, WritesOfTheCursorThreadJoinItsTransaction) {
  KeyedHandle file = openOrFail("JOIN");
  ASSERT_EQ(add(file, smallKey(1), smallRecord(1)), kKeyedOk);
  KeyedHandle cursor;
  Bytes key = smallKey(0);
  int reason = 0;
  ASSERT_EQ(service.startUpdate(file, key.data(), 4, &cursor), kKeyedOk);
  // Would wait for itself forever if it began a transaction of its own.
  ASSERT_EQ(add(file, smallKey(2), smallRecord(2)), kKeyedOk);
  EXPECT_EQ(all(file).size(), 1u);
  ASSERT_EQ(service.endUpdate(cursor, &reason), kKeyedOk);
  EXPECT_EQ(all(file).size(), 2u);
  close(file);
}

TEST_F(KeyedFileTest, SecondaryBrowseCursorsMoveIndependently) {
  KeyedHandle file = openOrFail("SECOND");
  for (std::uint32_t n = 1; n <= 3; ++n) ASSERT_EQ(add(file, smallKey(n), smallRecord(n)), kKeyedOk);
  KeyedHandle a, b;
  Bytes from1 = smallKey(1), from2 = smallKey(2), buffer(8);
  int length = 0, reason = 0;
  ASSERT_EQ(service.startBrowse(file, from1.data(), 4, &a), kKeyedOk);
  ASSERT_EQ(service.startBrowse(file, from2.data(), 4, &b), kKeyedOk);
  ASSERT_EQ(service.readNext(a, buffer.data(), 8, &length), kKeyedOk);
  EXPECT_EQ(buffer, smallRecord(1));
  ASSERT_EQ(service.readNext(b, buffer.data(), 8, &length), kKeyedOk);
  EXPECT_EQ(buffer, smallRecord(2));
  ASSERT_EQ(service.readNext(a, buffer.data(), 8, &length), kKeyedOk);
  EXPECT_EQ(buffer, smallRecord(2));
  EXPECT_EQ(service.endBrowse(a, &reason), kKeyedOk);
  ASSERT_EQ(service.readNext(b, buffer.data(), 8, &length), kKeyedOk);
  EXPECT_EQ(buffer, smallRecord(3));
  EXPECT_EQ(service.endBrowse(b, &reason), kKeyedOk);
  close(file);
}

TEST_F(KeyedFileTest, StaleHandlesAreAnsweredWithoutTouchingTheFile) {
  KeyedHandle file = openOrFail("STALE");
  ASSERT_EQ(add(file, smallKey(1), smallRecord(1)), kKeyedOk);
  KeyedHandle cursor, held;
  Bytes key = smallKey(0), buffer(8);
  int length = 0, reason = 0;
  ASSERT_EQ(service.startUpdate(file, key.data(), 4, &cursor), kKeyedOk);
  ASSERT_EQ(service.readNextForUpdate(cursor, buffer.data(), 8, &length, &held), kKeyedOk);
  ASSERT_EQ(service.endUpdate(cursor, &reason), kKeyedOk);
  EXPECT_FALSE(zebhost::isCurrent(cursor));
  EXPECT_FALSE(zebhost::isCurrent(held));
  EXPECT_EQ(service.readNext(cursor, buffer.data(), 8, &length), kKeyedStale);
  EXPECT_EQ(service.deleteHeldRecord(held), kKeyedStale);
  EXPECT_EQ(service.endUpdate(cursor, &reason), kKeyedStale);
  close(file);
  EXPECT_EQ(add(file, smallKey(2), smallRecord(2)), kKeyedStale);
  EXPECT_EQ(service.closeFile(file, &reason), kKeyedStale);
  // A new file may get the pooled object again, under a new generation.
  KeyedHandle again = openOrFail("STALE");
  EXPECT_EQ(service.startBrowse(file, key.data(), 4, &cursor), kKeyedStale);
  EXPECT_EQ(all(again), std::vector<Bytes>{smallRecord(1)});
  close(again);
}

TEST_F(KeyedFileTest, DataKeysOrderTheirFirstSixteenBytesAsUnsignedBytes) {
  // Keys alike but for one byte, at every place of either half of the sixteen, with
  // values on both sides of the sign bit, each at sequences whose low bytes disagree
  // with their number order.
  std::vector<Bytes> keys;
  for (int at = 0; at < 16; ++at) {
    for (unsigned char value : {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}) {
      for (std::uint32_t sequence : {0u, 1u, 256u}) {
        Bytes key = dataKey(0x11, sequence);
        key[static_cast<std::size_t>(at)] = value;
        keys.push_back(key);
      }
    }
  }
  std::mt19937 random(7);
  std::shuffle(keys.begin(), keys.end(), random);
  KeyedHandle file = openOrFail("DATABYTES", kData);
  for (const Bytes& key : keys) {
    Bytes record(296, 0x5A);
    std::copy(key.begin(), key.end(), record.begin());
    ASSERT_EQ(add(file, key, record), kKeyedOk);
  }
  std::sort(keys.begin(), keys.end(), [](const Bytes& a, const Bytes& b) {
    if (const int c = std::memcmp(a.data(), b.data(), 16)) return c < 0;
    return sequenceOf(a.data()) < sequenceOf(b.data());
  });
  std::vector<Bytes> read;
  for (const Bytes& record : browse(file, Bytes(20, 0), kData.recordLength)) {
    read.emplace_back(record.begin(), record.begin() + 20);
  }
  EXPECT_EQ(read, keys);
  // Each key is found again exactly, whatever its place.
  Bytes buffer(296);
  int length = 0;
  for (const Bytes& key : keys) {
    ASSERT_EQ(service.readRecord(file, key.data(), 20, buffer.data(), 296, &length), kKeyedOk);
    EXPECT_TRUE(std::equal(key.begin(), key.end(), buffer.begin()));
  }
  close(file);
}

TEST_F(KeyedFileTest, DataKeysKeepChunkSequencesInNumberOrder) {
  const std::vector<std::uint32_t> sequences = {65536, 1, 256, 0, 255, 2};
  struct Case {
    const char* name;
    KeyOrder order;
    std::vector<std::uint32_t> expected;
  };
  // Plain byte order reads the little-endian sequence from its low byte: 256 and 65,536
  // (low byte 0) come before 1, and 255 last.
  const Case cases[] = {
      {"DATAORD", KeyOrder::kDataKey, {0, 1, 2, 255, 256, 65536}},
      {"BYTEORD", KeyOrder::kBytes, {0, 65536, 256, 1, 2, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyedHandle file = openOrFail(c.name, KeyedFileLayout{20, 296, c.order});
    for (std::uint32_t s : sequences) {
      Bytes record(296, static_cast<unsigned char>(s));
      Bytes key = dataKey(0x22, s);
      std::copy(key.begin(), key.end(), record.begin());
      ASSERT_EQ(add(file, key, record), kKeyedOk);
    }
    // Another parent on either side, to show one parent's chunks lie together.
    for (unsigned char parent : {0x21, 0x23}) {
      Bytes record(296, 0), key = dataKey(parent, 0);
      std::copy(key.begin(), key.end(), record.begin());
      ASSERT_EQ(add(file, key, record), kKeyedOk);
    }
    std::vector<std::uint32_t> read;
    for (const Bytes& r : browse(file, dataKey(0x22, 0), 296)) {
      if (r[8] != 0x22) break;
      read.push_back(sequenceOf(r.data()));
    }
    EXPECT_EQ(read, c.expected);
    close(file);
  }
}

// Adds in rising key order go to the end of the file; whatever comes out of order (below
// the last key, equal to a key held, after the last key was deleted or a batch was
// dropped) still lands in its place or is refused, in one batch and across batches.
TEST_F(KeyedFileTest, AddsInAndOutOfKeyOrderAllLandInOrder) {
  KeyedHandle file = openOrFail("ADDORDER", kData);
  DataModel model;
  auto addAll = [&](const std::vector<std::uint32_t>& sequences, unsigned char version) {
    addAllData(file, model, sequences, version);
  };
  // 255 and 256 differ in order from their bytes: the file's own order decides.
  {
    zebhost::KeyedBatch batch(service, file);
    addAll({1, 2, 256, 255, 300, 300, 100, 301, 0, 302, 256, 65536}, 1);
    ASSERT_EQ(batch.commit(), kKeyedOk);
  }
  EXPECT_EQ(allData(file), valuesOf(model));
  // Unbatched adds, each its own transaction, below and above the last key.
  addAll({70000, 3, 65536, 70001}, 2);
  EXPECT_EQ(allData(file), valuesOf(model));
  // A dropped batch leaves nothing, and the keys it appended can be added after it.
  {
    zebhost::KeyedBatch batch(service, file);
    addAll({80000, 80001}, 3);
  }
  model.erase(80000);
  model.erase(80001);
  EXPECT_EQ(allData(file), valuesOf(model));
  // The last key deleted within a batch: adds below and above where it was.
  {
    zebhost::KeyedBatch batch(service, file);
    addAll({80001, 80002}, 4);
    KeyedHandle cursor, held;
    Bytes key = dataKey(0x22, 80002), buffer(kData.recordLength);
    int length = 0, reason = 0;
    ASSERT_EQ(service.startUpdate(file, key.data(), kData.keyLength, &cursor), kKeyedOk);
    ASSERT_EQ(service.readNextForUpdate(cursor, buffer.data(), kData.recordLength, &length, &held), kKeyedOk);
    ASSERT_EQ(service.deleteHeldRecord(held), kKeyedOk);
    ASSERT_EQ(service.endUpdate(cursor, &reason), kKeyedOk);
    model.erase(80002);
    addAll({80000, 80002, 80001, 80003}, 5);
    ASSERT_EQ(batch.commit(), kKeyedOk);
  }
  expectHeldAndReopened(file, "ADDORDER", model);
}

// An add below the last key puts the next adds in place without comparing, more of
// them after each such add in a row, so the last key the writer knows falls behind the
// file's: adds in and after those stretches (above it, between it and the file's last,
// equal to a key put) still land in order or are refused, in one batch and after it.
TEST_F(KeyedFileTest, AddsPutInPlaceAfterOneBelowTheLastKeyLandInOrder) {
  KeyedHandle file = openOrFail("STRETCHES", kData);
  DataModel model;
  std::vector<std::uint32_t> sequences = {10, 5, 20, 15, 30, 20, 25, 40, 35, 30, 45, 50, 60};
  // Adds below the last key in a row, until the stretches are at their longest, then
  // rising adds, the first of them put in place.
  sequences.push_back(1000);
  for (std::uint32_t s = 200; s < 350; ++s) sequences.push_back(s);
  for (std::uint32_t s = 1001; s < 1200; ++s) sequences.push_back(s);
  sequences.insert(sequences.end(), {1999, 2300, 2250, 2200, 2400, 2199});
  {
    zebhost::KeyedBatch batch(service, file);
    addAllData(file, model, sequences, 1);
    ASSERT_EQ(batch.commit(), kKeyedOk);
  }
  EXPECT_EQ(allData(file), valuesOf(model));
  // A new transaction starts without a stretch, whatever the last one left.
  addAllData(file, model, {2500, 2450, 2600, 2600, 2550, 2700}, 2);
  EXPECT_EQ(allData(file), valuesOf(model));
  close(file);
  file = openOrFail("STRETCHES", kData);
  EXPECT_EQ(allData(file), valuesOf(model));
  close(file);
}

TEST_F(KeyedFileTest, BatchWritesAllOrNothing) {
  KeyedHandle file = openOrFail("BATCH");
  {
    zebhost::KeyedBatch batch(service, file);
    ASSERT_EQ(batch.status(), kKeyedOk);
    ASSERT_EQ(add(file, smallKey(1), smallRecord(1)), kKeyedOk);
    ASSERT_EQ(add(file, smallKey(2), smallRecord(2)), kKeyedOk);
    EXPECT_TRUE(all(file).empty()) << "nothing is visible before the commit";
  }  // not committed: aborted
  EXPECT_TRUE(all(file).empty());
  {
    zebhost::KeyedBatch batch(service, file);
    ASSERT_EQ(add(file, smallKey(1), smallRecord(1)), kKeyedOk);
    {
      zebhost::KeyedBatch inner(service, file);
      ASSERT_EQ(add(file, smallKey(2), smallRecord(2)), kKeyedOk);
      ASSERT_EQ(inner.commit(), kKeyedOk);
    }
    EXPECT_TRUE(all(file).empty()) << "an inner commit commits nothing yet";
    // An update cursor inside the batch sees the batch's writes.
    KeyedHandle cursor, held;
    Bytes key = smallKey(2), buffer(8);
    int length = 0, reason = 0;
    ASSERT_EQ(service.startUpdate(file, key.data(), 4, &cursor), kKeyedOk);
    ASSERT_EQ(service.readNextForUpdate(cursor, buffer.data(), 8, &length, &held), kKeyedOk);
    EXPECT_EQ(buffer, smallRecord(2));
    ASSERT_EQ(service.deleteHeldRecord(held), kKeyedOk);
    ASSERT_EQ(service.endUpdate(cursor, &reason), kKeyedOk);
    ASSERT_EQ(batch.commit(), kKeyedOk);
  }
  EXPECT_EQ(all(file), std::vector<Bytes>{smallRecord(1)});
  close(file);
}

// The count a caller sizes its tables by is that of the committed records: an open
// batch and an update cursor's writes are not in it until they commit.
TEST_F(KeyedFileTest, CountRecordsCountsWhatIsCommitted) {
  KeyedHandle file = openOrFail("COUNT");
  auto count = [&] {
    std::uint64_t records = 99;
    EXPECT_EQ(service.countRecords(file, &records), kKeyedOk);
    return records;
  };
  EXPECT_EQ(count(), 0u);
  for (std::uint32_t n = 1; n <= 5; ++n) ASSERT_EQ(add(file, smallKey(n), smallRecord(n)), kKeyedOk);
  EXPECT_EQ(count(), 5u);
  {
    zebhost::KeyedBatch batch(service, file);
    ASSERT_EQ(add(file, smallKey(6), smallRecord(6)), kKeyedOk);
    EXPECT_EQ(count(), 5u);
    ASSERT_EQ(batch.commit(), kKeyedOk);
  }
  EXPECT_EQ(count(), 6u);
  KeyedHandle cursor, held;
  Bytes key = smallKey(1), buffer(8);
  int length = 0, reason = 0;
  ASSERT_EQ(service.startUpdate(file, key.data(), 4, &cursor), kKeyedOk);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(service.readNextForUpdate(cursor, buffer.data(), 8, &length, &held), kKeyedOk);
    ASSERT_EQ(service.deleteHeldRecord(held), kKeyedOk);
  }
  EXPECT_EQ(count(), 6u);
  ASSERT_EQ(service.endUpdate(cursor, &reason), kKeyedOk);
  EXPECT_EQ(count(), 4u);
  EXPECT_EQ(count(), all(file).size());
  close(file);
  std::uint64_t records = 99;
  EXPECT_EQ(service.countRecords(file, &records), kKeyedStale);
  EXPECT_EQ(records, 0u);
}

TEST_F(KeyedFileTest, CommitWithAnUpdateCursorOpenWritesNothing) {
  KeyedHandle file = openOrFail("OPENCUR");
  ASSERT_EQ(service.beginBatch(file), kKeyedOk);
  ASSERT_EQ(add(file, smallKey(1), smallRecord(1)), kKeyedOk);
  KeyedHandle cursor;
  Bytes key = smallKey(0), buffer(8);
  int length = 0, reason = 0;
  ASSERT_EQ(service.startUpdate(file, key.data(), 4, &cursor), kKeyedOk);
  EXPECT_EQ(service.commitBatch(file), kKeyedRefused);
  EXPECT_TRUE(trace.contains("update cursor still open"));
  EXPECT_EQ(service.readNext(cursor, buffer.data(), 8, &length), kKeyedRefused) << "the cursor broke with its batch";
  EXPECT_EQ(service.endUpdate(cursor, &reason), kKeyedOk);
  EXPECT_TRUE(all(file).empty());
  // The file is usable again at once.
  ASSERT_EQ(add(file, smallKey(3), smallRecord(3)), kKeyedOk);
  EXPECT_EQ(all(file).size(), 1u);
  close(file);
}

TEST_F(KeyedFileTest, CloseDiscardsAnOpenBatch) {
  KeyedHandle file = openOrFail("CLOSEB");
  ASSERT_EQ(service.beginBatch(file), kKeyedOk);
  ASSERT_EQ(add(file, smallKey(1), smallRecord(1)), kKeyedOk);
  int reason = 0;
  EXPECT_EQ(service.closeFile(file, &reason), kKeyedRefused);
  EXPECT_TRUE(trace.contains("uncommitted writes discarded"));
  file = openOrFail("CLOSEB");
  EXPECT_TRUE(all(file).empty());
  close(file);
}

TEST_F(KeyedFileTest, BadInputGivesAStatusAndATraceLine) {
  // Prepared files: one of garbage shorter than a page, one longer than a page, and a
  // good file made with another layout.
  {
    std::ofstream(dir + "/SHORTJUNK") << "this is not a keyed file";
    std::ofstream longJunk(dir + "/LONGJUNK");
    for (int i = 0; i < 3000; ++i) longJunk << "junk";
  }
  KeyedHandle file = openOrFail("SIXTEEN", KeyedFileLayout{8, 16, KeyOrder::kBytes});
  close(file);
  file = openOrFail("BYTES20", KeyedFileLayout{20, 296, KeyOrder::kBytes});
  close(file);
  const std::string blocker = dir + "/blocker";
  std::ofstream(blocker) << "a file where a folder should be";

  KeyedHandle good = openOrFail("GOOD");
  Bytes longKey(5, 1), shortRecord(7, 1), key = smallKey(1), record = smallRecord(1);
  struct Case {
    const char* name;
    std::function<int()> call;
    const char* traced;
  };
  const Case cases[] = {
      {"data directory unusable",
       [&] {
         zebtest::ScopedSetting unusable("ZEB_DATA_DIR", blocker + "/data");
         KeyedHandle f;
         return open("ANY", kSmall, true, &f);
       },
       "data directory"},
      {"short garbage", [&] { KeyedHandle f; return open("SHORTJUNK", kSmall, false, &f); }, "SHORTJUNK"},
      {"long garbage", [&] { KeyedHandle f; return open("LONGJUNK", kSmall, true, &f); }, "LONGJUNK"},
      {"other layout", [&] { KeyedHandle f; return open("SIXTEEN", kSmall, false, &f); }, "another layout"},
      {"other order", [&] { KeyedHandle f; return open("BYTES20", kData, false, &f); }, "another layout"},
      {"data order of short keys",
       [&] {
         KeyedHandle f;
         return open("SIXTEEN", KeyedFileLayout{8, 16, KeyOrder::kDataKey}, false, &f);
       },
       "not possible"},
      {"path in the name", [&] { KeyedHandle f; return open("../GOOD", kSmall, true, &f); }, "bare file name"},
      {"long key on add", [&] { return add(good, longKey, record); }, "wrong key or record length"},
      {"short record on add", [&] { return add(good, key, shortRecord); }, "wrong key or record length"},
      {"long key on browse",
       [&] {
         KeyedHandle c;
         return service.startBrowse(good, longKey.data(), 5, &c);
       },
       "wrong key length"},
      {"short read buffer",
       [&] {
         KeyedHandle c;
         int length, reason;
         service.startBrowse(good, key.data(), 4, &c);
         int status = service.readNext(c, shortRecord.data(), 7, &length);
         service.endBrowse(c, &reason);
         return status;
       },
       "buffer shorter"},
      {"short record on update",
       [&] {
         KeyedHandle c, h;
         Bytes buffer(8);
         int length, reason;
         service.startUpdate(good, key.data(), 4, &c);
         service.readNextForUpdate(c, buffer.data(), 8, &length, &h);
         int status = service.updateHeldRecord(h, shortRecord.data(), 7);
         service.endUpdate(c, &reason);
         return status;
       },
       "wrong record length"},
  };
  ASSERT_EQ(add(good, key, record), kKeyedOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace.clear();
    EXPECT_EQ(c.call(), kKeyedRefused);
    EXPECT_TRUE(trace.contains(c.traced));
  }
  EXPECT_EQ(all(good), std::vector<Bytes>{record}) << "no bad call changed the good file";
  close(good);
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every page of a file overwritten in turn, with garbage and with zeros, and the file cut
// short and emptied: an open refuses what is not whole with its reason, writes nothing to
// it (also an open with create), and whatever opens reads without a fault.
TEST_F(KeyedFileTest, AFileThatIsNotWholeIsRefusedBeforeItIsMappedAndNeverWritten) {
  // Records of the data file's shape under a branch page, and records too large for a
  // page, kept on runs of overflow pages.
  struct Shape {
    const char* name;
    KeyedFileLayout layout;
    std::uint32_t count;
  };
  const Shape shapes[] = {{"WHOLE", kData, 120}, {"LARGE", KeyedFileLayout{4, 5000, KeyOrder::kBytes}, 8}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const KeyedFileLayout layout = shape.layout;
    KeyedHandle file = openOrFail(shape.name, layout);
    std::vector<Bytes> records;
    for (std::uint32_t i = 0; i < shape.count; ++i) {
      const Bytes key = layout.keyLength == 20 ? dataKey(1, i) : smallKey(i);
      Bytes record = key;
      record.resize(static_cast<std::size_t>(layout.recordLength), static_cast<unsigned char>(i));
      records.push_back(record);
      ASSERT_EQ(add(file, key, record), kKeyedOk);
    }
    close(file);
    const std::string whole = fileBytes(dir + "/" + shape.name);
    const std::size_t pageSize = 4096;
    ASSERT_EQ(whole.size() % pageSize, 0u);
    const std::size_t pages = whole.size() / pageSize;
    ASSERT_GT(pages, 10u);

    int copies = 0;
    int refusedPages = 0;
    // Opens a damaged copy both ways; answers the status of the open without create.
    const auto tryCopy = [&](const std::string& bytes, int expectedReason) {
      const std::string name = shape.name + std::to_string(copies++);
      std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
      int status = kKeyedOk;
      for (bool create : {false, true}) {
        KeyedHandle f;
        int reason = 0;
        status = service.openFile(name.c_str(), static_cast<int>(name.size()), layout, create, &f, &reason);
        if (status == kKeyedOk) {
          // A damaged page the trees do not use (a free one): the records read without a
          // fault, under their keys, and whole. (The inside of a large record's run of
          // pages carries no structure, but its checksum: it is refused.)
          const std::vector<Bytes> read =
              browse(f, Bytes(static_cast<std::size_t>(layout.keyLength), 0), layout.recordLength);
          EXPECT_EQ(read.size(), records.size());
          for (std::size_t i = 0; i < read.size() && i < records.size(); ++i) {
            EXPECT_TRUE(std::equal(records[i].begin(), records[i].begin() + layout.keyLength, read[i].begin()));
          }
          if (layout.recordLength < 1000) {
            EXPECT_TRUE(read == records);
          }
          close(f);
          break;
        }
        EXPECT_EQ(status, kKeyedRefused);
        // A page of a record's bytes that reads as a page may still change the record:
        // its checksum refuses it.
        if (expectedReason != 0) {
          EXPECT_TRUE(reason == expectedReason ||
                      (expectedReason == zebhost::kKeyedFileBadPage && reason == zebhost::kKeyedFileBadRecord))
              << reason;
        }
        EXPECT_TRUE(reason == zebhost::kKeyedFileBadPage || reason == zebhost::kKeyedFileBadHeader ||
                    reason == zebhost::kKeyedFileCutShort || reason == zebhost::kKeyedFileBadRecord)
            << reason;
        EXPECT_EQ(fileBytes(dir + "/" + name), bytes) << "a refused file was written";
      }
      return status;
    };
    for (std::size_t page = 2; page < pages; ++page) {
      for (const char fill : {'\0', '\x5A'}) {
        SCOPED_TRACE("page " + std::to_string(page) + (fill == 0 ? " zeros" : " garbage"));
        std::string bytes = whole;
        for (std::size_t i = 0; i < pageSize; ++i) bytes[page * pageSize + i] = static_cast<char>(fill ^ (i * 7));
        if (tryCopy(bytes, zebhost::kKeyedFileBadPage) == kKeyedRefused) ++refusedPages;
      }
    }
    // Most pages hold records: their damage is found, the insides of the large records'
    // runs of pages too.
    EXPECT_GT(refusedPages, static_cast<int>(pages));
    for (std::size_t meta : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE("header page " + std::to_string(meta));
      std::string bytes = whole;
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(meta * pageSize), pageSize, '\x33');
      EXPECT_EQ(tryCopy(bytes, zebhost::kKeyedFileBadHeader), kKeyedRefused);
    }
    EXPECT_EQ(tryCopy(whole.substr(0, whole.size() / 2), zebhost::kKeyedFileCutShort), kKeyedRefused);
    EXPECT_EQ(tryCopy(whole.substr(0, 100), zebhost::kKeyedFileBadHeader), kKeyedRefused);
  }

  // An empty file holds nothing: only an open with create makes it a keyed file.
  std::ofstream(dir + "/EMPTY", std::ios::binary).flush();
  KeyedHandle file;
  int reason = 0;
  EXPECT_EQ(service.openFile("EMPTY", 5, kData, false, &file, &reason), kKeyedNotFound);
  EXPECT_EQ(reason, zebhost::kKeyedFileEmpty);
  EXPECT_EQ(std::filesystem::file_size(dir + "/EMPTY"), 0u);
  close(openOrFail("EMPTY", kData));
  // A keyed file of another layout opened with create is refused, not given trees of its own.
  const std::string before = fileBytes(dir + "/WHOLE");
  EXPECT_EQ(service.openFile("WHOLE", 5, kSmall, true, &file, &reason), kKeyedRefused);
  EXPECT_EQ(reason, zebhost::kKeyedFileOtherLayout);
  EXPECT_EQ(fileBytes(dir + "/WHOLE"), before);
}

TEST_F(KeyedFileTest, SyncedAndUnsyncedCommitsBothPersist) {
  for (const char* sync : {"YES", "NO"}) {
    SCOPED_TRACE(sync);
    zebtest::ScopedSetting setting("ZEB_DB_SYNC", sync);
    const std::string name = std::string("SYNC") + sync;
    KeyedHandle file = openOrFail(name.c_str());
    ASSERT_EQ(add(file, smallKey(1), smallRecord(1)), kKeyedOk);
    EXPECT_EQ(service.syncFile(file), kKeyedOk);
    close(file);
    file = openOrFail(name.c_str());
    EXPECT_EQ(all(file).size(), 1u);
    close(file);
  }
}

// A batch whose commit defers its sync is read at once, by its own thread and through
// another handle, and after a reopen, between synced commits; one that fails writes
// nothing, as any failing commit.
TEST_F(KeyedFileTest, ACommitDeferringItsSyncIsSeenAtOnceAndAfterAReopen) {
  for (const char* sync : {"YES", "NO"}) {
    SCOPED_TRACE(sync);
    zebtest::ScopedSetting setting("ZEB_DB_SYNC", sync);
    const std::string name = std::string("DEFER") + sync;
    zebhost::FaultInjectingKeyedFileService faulty(service);
    KeyedHandle file = openOrFail(name.c_str());
    KeyedHandle other = openOrFail(name.c_str());
    ASSERT_EQ(add(file, smallKey(1), smallRecord(1)), kKeyedOk);
    ASSERT_EQ(service.beginBatch(file), kKeyedOk);
    ASSERT_EQ(add(file, smallKey(2), smallRecord(2)), kKeyedOk);
    ASSERT_EQ(add(file, smallKey(3), smallRecord(3)), kKeyedOk);
    ASSERT_EQ(faulty.commitBatchDeferringSync(file), kKeyedOk);
    EXPECT_EQ(all(other), (std::vector<Bytes>{smallRecord(1), smallRecord(2), smallRecord(3)}));

    ASSERT_EQ(service.beginBatch(file), kKeyedOk);
    ASSERT_EQ(add(file, smallKey(4), smallRecord(4)), kKeyedOk);
    faulty.failWrite(1);
    EXPECT_EQ(faulty.commitBatchDeferringSync(file), kKeyedRefused);
    EXPECT_EQ(faulty.failedWrites(), 1);
    ASSERT_EQ(add(file, smallKey(5), smallRecord(5)), kKeyedOk);
    close(other);
    close(file);

    file = openOrFail(name.c_str());
    EXPECT_EQ(all(file), (std::vector<Bytes>{smallRecord(1), smallRecord(2), smallRecord(3), smallRecord(5)}));
    close(file);
  }
}

TEST_F(KeyedFileTest, InjectedWriteFailuresReachNoFile) {
  zebhost::FaultInjectingKeyedFileService faulty(service);
  KeyedHandle file = openOrFail("FAULTS");
  auto addThrough = [&](std::uint32_t n) {
    Bytes key = smallKey(n), record = smallRecord(n);
    return faulty.addRecord(file, key.data(), 4, record.data(), 8);
  };
  faulty.failWrite(2, 9);
  EXPECT_EQ(addThrough(1), kKeyedOk);
  EXPECT_EQ(addThrough(2), 9);
  EXPECT_EQ(addThrough(3), kKeyedOk);
  EXPECT_EQ(faulty.failedWrites(), 1);
  EXPECT_TRUE(trace.contains("injected failure of write 2"));

  // A failing commit discards its batch; every write from the next one on fails.
  ASSERT_EQ(faulty.beginBatch(file), kKeyedOk);
  EXPECT_EQ(addThrough(4), kKeyedOk);
  faulty.failWrite(1, kKeyedRefused, 0);
  EXPECT_EQ(faulty.commitBatch(file), kKeyedRefused);
  EXPECT_EQ(addThrough(5), kKeyedRefused);
  faulty.clearFaults();
  EXPECT_EQ(addThrough(6), kKeyedOk);
  EXPECT_EQ(all(file), (std::vector<Bytes>{smallRecord(1), smallRecord(3), smallRecord(6)}));
  close(file);
}

// Threads, each with its own handle of one file, write in batches and through update
// cursors at the same time: every write lands, and no thread waits for itself.
TEST_F(KeyedFileTest, ConcurrentWritersOfOneFileAllLand) {
  constexpr int kThreads = 4, kBatches = 20, kPerBatch = 5;
  KeyedHandle reader = openOrFail("SHARED");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      KeyedHandle file;
      ASSERT_EQ(open("SHARED", kSmall, true, &file), kKeyedOk);
      for (int b = 0; b < kBatches; ++b) {
        zebhost::KeyedBatch batch(service, file);
        ASSERT_EQ(batch.status(), kKeyedOk);
        for (int i = 0; i < kPerBatch; ++i) {
          const auto n = static_cast<std::uint32_t>((t * kBatches + b) * kPerBatch + i);
          ASSERT_EQ(add(file, smallKey(n), smallRecord(n)), kKeyedOk);
        }
        // Mark the batch's first record through an update cursor of the same batch.
        const Bytes first = smallKey(static_cast<std::uint32_t>((t * kBatches + b) * kPerBatch));
        KeyedHandle cursor, held;
        Bytes buffer(8);
        int length = 0, reason = 0;
        ASSERT_EQ(service.startUpdate(file, first.data(), 4, &cursor), kKeyedOk);
        ASSERT_EQ(service.readNextForUpdate(cursor, buffer.data(), 8, &length, &held), kKeyedOk);
        buffer[4] = 1;
        ASSERT_EQ(service.updateHeldRecord(held, buffer.data(), 8), kKeyedOk);
        ASSERT_EQ(service.endUpdate(cursor, &reason), kKeyedOk);
        ASSERT_EQ(batch.commit(), kKeyedOk);
      }
      int reason = 0;
      EXPECT_EQ(service.closeFile(file, &reason), kKeyedOk);
    });
  }
  for (auto& thread : threads) thread.join();
  const std::vector<Bytes> records = all(reader);
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kBatches * kPerBatch));
  for (std::uint32_t n = 0; n < records.size(); ++n) {
    Bytes expected = smallRecord(n);
    if (n % kPerBatch == 0) expected[4] = 1;
    EXPECT_EQ(records[n], expected) << n;
  }
  close(reader);
}

// A file grows past its initial map by standalone writes, by a batch, and under an
// update cursor in a batch: the map grows right after the cursor deleted its record,
// after it updated one, and while it holds one. A browse cursor begun before keeps
// reading its records, a reader on another thread browses throughout, and the file,
// far larger than the initial map, opens again whole. Records of 3,000 bytes take a
// page each, so a few hundred fill the map.
TEST_F(KeyedFileTest, FilesGrowPastTheirInitialMapAndOpenAgainWhole) {
  constexpr KeyedFileLayout kLarge{20, 3000, KeyOrder::kDataKey};
  constexpr std::size_t kInitialMap = 64 * 1024;
  zebtest::SmallKeyedMap small(kInitialMap);
  KeyedHandle file = openOrFail("GROW", kLarge);
  DataModel model;
  auto large = [](std::uint32_t n, unsigned char version = 0) {
    Bytes record = dataRecord(n, version);
    record.resize(3000, version);
    return record;
  };
  auto addLarge = [&](std::uint32_t n) {
    const Bytes record = large(n);
    const int status = add(file, dataKey(0x22, n), record);
    if (status == kKeyedOk) model[n] = record;
    return status;
  };
  std::uint32_t filler = 1000;
  auto addUntilTheMapGrows = [&] {
    const int grown = trace.count("map grown");
    while (trace.count("map grown") == grown) ASSERT_EQ(addLarge(filler++), kKeyedOk);
  };
  auto allLarge = [&](KeyedHandle f) { return browse(f, dataKey(0x22, 0), 3000); };

  addUntilTheMapGrows();
  KeyedHandle early;
  const Bytes from = dataKey(0x22, 0);
  Bytes buffer(3000);
  int length = 0, reason = 0;
  ASSERT_EQ(addLarge(0), kKeyedOk);
  ASSERT_EQ(addLarge(1), kKeyedOk);
  ASSERT_EQ(addLarge(2), kKeyedOk);
  ASSERT_EQ(addLarge(3), kKeyedOk);
  const DataModel begun = model;
  ASSERT_EQ(service.startBrowse(file, from.data(), 20, &early), kKeyedOk);
  ASSERT_EQ(service.readNext(early, buffer.data(), 3000, &length), kKeyedOk);
  EXPECT_EQ(buffer, large(0));

  std::atomic<bool> writing{true};
  std::thread reader([&] {
    KeyedHandle own;
    ASSERT_EQ(open("GROW", kLarge, false, &own), kKeyedOk);
    std::size_t seen = 0;
    do {
      const std::vector<Bytes> records = allLarge(own);
      ASSERT_GE(records.size(), seen);
      seen = records.size();
      for (std::size_t i = 1; i < records.size(); ++i) {
        ASSERT_LT(sequenceOf(records[i - 1].data()), sequenceOf(records[i].data()));
      }
    } while (writing.load());
    int r = 0;
    EXPECT_EQ(service.closeFile(own, &r), kKeyedOk);
  });

  {
    zebhost::KeyedBatch batch(service, file);
    addUntilTheMapGrows();
    ASSERT_EQ(batch.commit(), kKeyedOk);
  }
  {
    zebhost::KeyedBatch batch(service, file);
    KeyedHandle cursor, held;
    ASSERT_EQ(service.startUpdate(file, from.data(), 20, &cursor), kKeyedOk);
    ASSERT_EQ(service.readNextForUpdate(cursor, buffer.data(), 3000, &length, &held), kKeyedOk);
    ASSERT_EQ(buffer, large(0));
    ASSERT_EQ(service.deleteHeldRecord(held), kKeyedOk);
    model.erase(0);
    addUntilTheMapGrows();
    ASSERT_EQ(service.readNextForUpdate(cursor, buffer.data(), 3000, &length, &held), kKeyedOk);
    ASSERT_EQ(buffer, large(1)) << "the record after the deleted one";
    const Bytes one = large(1, 1);
    ASSERT_EQ(service.updateHeldRecord(held, one.data(), 3000), kKeyedOk);
    model[1] = one;
    addUntilTheMapGrows();
    ASSERT_EQ(service.readNextForUpdate(cursor, buffer.data(), 3000, &length, &held), kKeyedOk);
    ASSERT_EQ(buffer, large(2)) << "the record after the updated one";
    addUntilTheMapGrows();
    const Bytes two = large(2, 2);
    ASSERT_EQ(service.updateHeldRecord(held, two.data(), 3000), kKeyedOk) << "held across the growth";
    model[2] = two;
    ASSERT_EQ(service.readNextForUpdate(cursor, buffer.data(), 3000, &length, &held), kKeyedOk);
    ASSERT_EQ(buffer, large(3));
    ASSERT_EQ(service.endUpdate(cursor, &reason), kKeyedOk);
    ASSERT_EQ(batch.commit(), kKeyedOk);
  }
  writing.store(false);
  reader.join();

  std::vector<Bytes> rest;
  while (service.readNext(early, buffer.data(), 3000, &length) == kKeyedOk) rest.push_back(buffer);
  EXPECT_EQ(service.endBrowse(early, &reason), kKeyedOk);
  std::vector<Bytes> expectedRest = valuesOf(begun);
  expectedRest.erase(expectedRest.begin());
  EXPECT_EQ(rest, expectedRest) << "the early browse reads what was there when it began";
  EXPECT_EQ(allLarge(file), valuesOf(model));
  close(file);

  file = openOrFail("GROW", kLarge);
  EXPECT_GT(std::filesystem::file_size(dir + "/GROW"), 8 * kInitialMap);
  EXPECT_EQ(allLarge(file), valuesOf(model));
  EXPECT_EQ(addLarge(999999), kKeyedOk);
  close(file);
}

// A scan shows the records from the cursor's place on and stops where its visitor says;
// the record that stopped it is read, and the cursor goes on behind it. The service's own
// scan, the plain one through readNext (of a wrapping service) and one through the
// failure-injecting wrapper answer alike.
TEST_F(KeyedFileTest, AScanShowsTheNextRecordsUntilItsVisitorStops) {
  KeyedHandle file = openOrFail("SCAN");
  for (std::uint32_t n = 1; n <= 6; ++n) ASSERT_EQ(add(file, smallKey(n), smallRecord(n)), kKeyedOk);
  zebtest::ForwardingKeyedFileService plain(service);
  zebhost::FaultInjectingKeyedFileService faults(service);
  struct Case {
    const char* name;
    zebhost::KeyedFileService& through;
  };
  const Case cases[] = {{"the service's scan", service}, {"the plain scan", plain}, {"the wrapper's scan", faults}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes from = smallKey(2);
    KeyedHandle cursor;
    ASSERT_EQ(c.through.startBrowse(file, from.data(), 4, &cursor), kKeyedOk);
    Bytes buffer(8);
    std::vector<Bytes> seen;
    std::size_t stopAfter = 2;
    zebhost::KeyedRecordVisit collect([&](const unsigned char* record, int length) {
      seen.emplace_back(record, record + length);
      return seen.size() != stopAfter;
    });
    EXPECT_EQ(c.through.scanNext(cursor, buffer.data(), 8, collect), kKeyedOk);
    EXPECT_EQ(seen, (std::vector<Bytes>{smallRecord(2), smallRecord(3)}));
    int length = 0;
    ASSERT_EQ(c.through.readNext(cursor, buffer.data(), 8, &length), kKeyedOk);
    EXPECT_EQ(buffer, smallRecord(4)) << "the record that stopped the scan was read";
    seen.clear();
    stopAfter = 0;
    EXPECT_EQ(c.through.scanNext(cursor, buffer.data(), 8, collect), kKeyedNotFound);
    EXPECT_EQ(seen, (std::vector<Bytes>{smallRecord(5), smallRecord(6)}));
    seen.clear();
    EXPECT_EQ(c.through.scanNext(cursor, buffer.data(), 8, collect), kKeyedNotFound);
    EXPECT_TRUE(seen.empty()) << "past the end the cursor stays there";
    int reason = 0;
    EXPECT_EQ(c.through.endBrowse(cursor, &reason), kKeyedOk);
    EXPECT_EQ(c.through.scanNext(cursor, buffer.data(), 8, collect), kKeyedStale);

    ASSERT_EQ(c.through.startBrowse(file, from.data(), 4, &cursor), kKeyedOk);
    trace.clear();
    EXPECT_EQ(c.through.scanNext(cursor, buffer.data(), 7, collect), kKeyedRefused);
    EXPECT_TRUE(trace.contains("buffer shorter than a record"));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(c.through.endBrowse(cursor, &reason), kKeyedOk);
  }

  // A read failure injected fails the scan before it shows anything; the next starts there.
  const Bytes from = smallKey(5);
  KeyedHandle cursor;
  ASSERT_EQ(faults.startBrowse(file, from.data(), 4, &cursor), kKeyedOk);
  Bytes buffer(8);
  std::vector<Bytes> seen;
  zebhost::KeyedRecordVisit collect([&](const unsigned char* record, int length) {
    seen.emplace_back(record, record + length);
    return true;
  });
  faults.failNext(zebhost::KeyedCall::kRead, kKeyedRefused);
  EXPECT_EQ(faults.scanNext(cursor, buffer.data(), 8, collect), kKeyedRefused);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(faults.scanNext(cursor, buffer.data(), 8, collect), kKeyedNotFound);
  EXPECT_EQ(seen, (std::vector<Bytes>{smallRecord(5), smallRecord(6)}));
  int reason = 0;
  EXPECT_EQ(faults.endBrowse(cursor, &reason), kKeyedOk);
  close(file);
}

// A scan holds the file's map only while it runs: a write that grows the map may follow
// one that its visitor stopped or left with an exception, and the cursor then goes on
// from the record after the last one shown.
TEST_F(KeyedFileTest, AScanGoesOnFromItsPlaceAfterTheMapGrew) {
  constexpr KeyedFileLayout kLarge{20, 3000, KeyOrder::kDataKey};
  zebtest::SmallKeyedMap small(64 * 1024);
  KeyedHandle file = openOrFail("SCANGROW", kLarge);
  auto large = [](std::uint32_t n) {
    Bytes record = dataRecord(n);
    record.resize(3000, static_cast<unsigned char>(n));
    return record;
  };
  for (std::uint32_t n = 0; n < 8; ++n) ASSERT_EQ(add(file, dataKey(0x22, n), large(n)), kKeyedOk);
  std::uint32_t filler = 1000;
  auto growTheMap = [&] {
    const int grown = trace.count("map grown");
    while (trace.count("map grown") == grown) ASSERT_EQ(add(file, dataKey(0x22, filler++), large(9)), kKeyedOk);
  };
  KeyedHandle cursor;
  const Bytes from = dataKey(0x22, 0);
  ASSERT_EQ(service.startBrowse(file, from.data(), 20, &cursor), kKeyedOk);
  Bytes buffer(3000);
  std::vector<std::uint32_t> seen;
  std::uint32_t stopAt = 2;
  zebhost::KeyedRecordVisit collect([&](const unsigned char* record, int length) {
    EXPECT_EQ(length, 3000);
    seen.push_back(sequenceOf(record));
    if (seen.back() == 5) throw std::runtime_error("visitor failed");
    return seen.back() != stopAt;
  });
  EXPECT_EQ(service.scanNext(cursor, buffer.data(), 3000, collect), kKeyedOk);
  growTheMap();
  stopAt = 7;
  EXPECT_THROW(service.scanNext(cursor, buffer.data(), 3000, collect), std::runtime_error);
  growTheMap();
  EXPECT_EQ(service.scanNext(cursor, buffer.data(), 3000, collect), kKeyedOk);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  int length = 0, reason = 0;
  ASSERT_EQ(service.readNext(cursor, buffer.data(), 3000, &length), kKeyedNotFound)
      << "the browse reads what was there when it began";
  EXPECT_EQ(service.endBrowse(cursor, &reason), kKeyedOk);
  close(file);
}

// A browse reads records ahead of its caller: a scan after reads shows first those read
// ahead, a read after a scan that stopped goes on behind it, and every record comes once,
// in order, whatever the mix of calls.
TEST_F(KeyedFileTest, ReadsAndScansOfOneBrowseMixedShowEveryRecordOnceInOrder) {
  KeyedHandle file = openOrFail("MIXED");
  {
    zebhost::KeyedBatch batch(service, file);
    for (std::uint32_t n = 0; n < 300; ++n) ASSERT_EQ(add(file, smallKey(n), smallRecord(n)), kKeyedOk);
    ASSERT_EQ(batch.commit(), kKeyedOk);
  }
  // Reads before each scan, and the records each scan shows before it stops (0: to the end).
  struct Step {
    int reads;
    std::size_t shown;
  };
  const std::vector<std::vector<Step>> plans = {
      {{4, 2}, {1, 0}}, {{1, 1}, {1, 1}, {3, 5}, {7, 100}, {0, 0}}, {{0, 3}, {12, 1}, {70, 0}}, {{300, 0}}};
  for (std::size_t p = 0; p < plans.size(); ++p) {
    SCOPED_TRACE("plan " + std::to_string(p));
    KeyedHandle cursor;
    const Bytes from = smallKey(0);
    ASSERT_EQ(service.startBrowse(file, from.data(), 4, &cursor), kKeyedOk);
    std::vector<Bytes> seen;
    Bytes buffer(8);
    std::size_t stopAt = 0;
    zebhost::KeyedRecordVisit collect([&](const unsigned char* record, int length) {
      seen.emplace_back(record, record + length);
      return seen.size() != stopAt;
    });
    int status = kKeyedOk;
    for (const Step& step : plans[p]) {
      for (int r = 0; r < step.reads && status == kKeyedOk; ++r) {
        int length = 0;
        if ((status = service.readNext(cursor, buffer.data(), 8, &length)) == kKeyedOk) seen.push_back(buffer);
      }
      stopAt = step.shown == 0 ? 0 : seen.size() + step.shown;
      if (status == kKeyedOk) status = service.scanNext(cursor, buffer.data(), 8, collect);
    }
    EXPECT_EQ(status, kKeyedNotFound);
    int length = 0, reason = 0;
    EXPECT_EQ(service.readNext(cursor, buffer.data(), 8, &length), kKeyedNotFound);
    EXPECT_EQ(service.endBrowse(cursor, &reason), kKeyedOk);
    ASSERT_EQ(seen.size(), 300u);
    for (std::uint32_t n = 0; n < 300; ++n) EXPECT_EQ(seen[n], smallRecord(n)) << n;
  }
  close(file);
}

// Reads of a browse go on from their place after the map grew, whether records read
// ahead were waiting or not, and see what was there when the browse began.
TEST_F(KeyedFileTest, ReadsGoOnFromTheirPlaceAfterTheMapGrew) {
  constexpr KeyedFileLayout kLarge{20, 3000, KeyOrder::kDataKey};
  zebtest::SmallKeyedMap small(64 * 1024);
  KeyedHandle file = openOrFail("READGROW", kLarge);
  auto large = [](std::uint32_t n) {
    Bytes record = dataRecord(n);
    record.resize(3000, static_cast<unsigned char>(n));
    return record;
  };
  constexpr std::uint32_t kCount = 24;
  for (std::uint32_t n = 0; n < kCount; ++n) ASSERT_EQ(add(file, dataKey(0x22, n), large(n)), kKeyedOk);
  std::uint32_t filler = 1000;
  for (int before : {1, 2, 3, 4, 6, 9}) {
    SCOPED_TRACE("grown after " + std::to_string(before) + " reads");
    KeyedHandle cursor;
    const Bytes from = dataKey(0x22, 0);
    ASSERT_EQ(service.startBrowse(file, from.data(), 20, &cursor), kKeyedOk);
    Bytes buffer(3000);
    std::vector<std::uint32_t> seen;
    int length = 0, status;
    while ((status = service.readNext(cursor, buffer.data(), 3000, &length)) == kKeyedOk) {
      EXPECT_EQ(buffer, large(sequenceOf(buffer.data())));
      seen.push_back(sequenceOf(buffer.data()));
      if (seen.size() != static_cast<std::size_t>(before)) continue;
      const int grown = trace.count("map grown");
      // Below the browse's first key: the next browses read the same records.
      while (trace.count("map grown") == grown) ASSERT_EQ(add(file, dataKey(0x11, filler++), large(9)), kKeyedOk);
    }
    EXPECT_EQ(status, kKeyedNotFound);
    std::vector<std::uint32_t> expected(kCount);
    for (std::uint32_t n = 0; n < kCount; ++n) expected[n] = n;
    EXPECT_EQ(seen, expected);
    int reason = 0;
    EXPECT_EQ(service.endBrowse(cursor, &reason), kKeyedOk);
  }
  close(file);
}

// One record larger than what the map has left: its own write meets the full map (the
// growth before a transaction looks only at what is stored), grows it and lands.
TEST_F(KeyedFileTest, AWriteLargerThanTheMapLeftGrowsItAndLands) {
  constexpr int kRecord = 48 * 1024;
  zebtest::SmallKeyedMap small(64 * 1024);
  const KeyedFileLayout layout{4, kRecord, KeyOrder::kBytes};
  KeyedHandle file = openOrFail("ONEBIG", layout);
  Bytes record(kRecord, 0x3C);
  const Bytes key = smallKey(1);
  std::copy(key.begin(), key.end(), record.begin());
  ASSERT_EQ(add(file, key, record), kKeyedOk);
  EXPECT_TRUE(trace.contains("map grown"));
  close(file);
  file = openOrFail("ONEBIG", layout);
  EXPECT_EQ(browse(file, smallKey(0), kRecord), std::vector<Bytes>{record});
  close(file);
}

// A batch's first writes are kept by key only while the map surely holds them; when
// the room runs out their records are read back, and a full map later writes them all
// again. Updated, deleted (one that was there before the batch, one the batch added)
// and added records all come out as the batch left them.
TEST_F(KeyedFileTest, ABatchThatOutgrowsTheMapKeepsTheWritesMadeBeforeItsRoomRanOut) {
  zebtest::SmallKeyedMap small(1024 * 1024);
  KeyedHandle file = openOrFail("OUTGROW", kData);
  DataModel model;
  addAllData(file, model, {0, 1, 2, 3, 4}, 0);
  {
    zebhost::KeyedBatch batch(service, file);
    addAllData(file, model, {5, 6, 7, 8, 9}, 0);
    KeyedHandle cursor, held;
    const Bytes from = dataKey(0x22, 0);
    Bytes buffer(296);
    int length = 0, reason = 0;
    ASSERT_EQ(service.startUpdate(file, from.data(), 20, &cursor), kKeyedOk);
    for (std::uint32_t n = 0; n <= 6; ++n) {
      SCOPED_TRACE(n);
      ASSERT_EQ(service.readNextForUpdate(cursor, buffer.data(), 296, &length, &held), kKeyedOk);
      if (n == 0 || n == 5) {
        model[n] = dataRecord(n, 7);
        ASSERT_EQ(service.updateHeldRecord(held, model[n].data(), 296), kKeyedOk);
      } else if (n == 1 || n == 6) {
        model.erase(n);
        ASSERT_EQ(service.deleteHeldRecord(held), kKeyedOk);
      } else {
        ASSERT_EQ(service.releaseHeldRecord(held), kKeyedOk);
      }
    }
    ASSERT_EQ(service.endUpdate(cursor, &reason), kKeyedOk);
    ASSERT_FALSE(trace.contains("map grown"));
    for (std::uint32_t n = 100; !trace.contains("map grown"); ++n) {
      ASSERT_LT(n, 20000u) << "the map never grew";
      addAllData(file, model, {n}, 3);
    }
    addAllData(file, model, {50}, 4);
    ASSERT_EQ(batch.commit(), kKeyedOk);
  }
  expectHeldAndReopened(file, "OUTGROW", model);
}

// A batch whose writes outgrow the room its map had as it began (from there on they are
// journaled whole) leaves the map grown before the next transaction begins, so that a
// batch of about as many writes keeps only their keys. The outgrowing batch itself takes a few pages and
// meets no full map, and a batch within its room grows nothing.
TEST_F(KeyedFileTest, ABatchThatOutgrewItsRoomHasTheMapGrownBeforeTheNextTransaction) {
  zebtest::SmallKeyedMap small(1024 * 1024);
  KeyedHandle file = openOrFail("AHEAD", kData);
  DataModel model;
  auto batchOf = [&](std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint32_t> sequences;
    for (std::uint32_t n = first; n < first + count; ++n) sequences.push_back(n);
    zebhost::KeyedBatch batch(service, file);
    addAllData(file, model, sequences, 0);
    ASSERT_EQ(batch.commit(), kKeyedOk);
  };
  batchOf(0, 5);
  addAllData(file, model, {50}, 0);
  EXPECT_EQ(trace.count("map grown"), 0) << "after a batch within its room";
  // Some nine pages at most for each write of a shallow tree: forty are more than the
  // 256 pages of the map hold, though their records fill only a few.
  batchOf(100, 40);
  EXPECT_EQ(trace.count("map grown"), 0) << "the outgrowing batch met a full map";
  addAllData(file, model, {200}, 0);
  EXPECT_EQ(trace.count("map grown"), 1) << "the next transaction began on the map as it was";
  // A little smaller: the tree may be a level deeper by now, and each write counts more.
  batchOf(300, 32);
  addAllData(file, model, {400}, 0);
  EXPECT_EQ(trace.count("map grown"), 1) << "a batch of about as many writes outgrew the grown map's room";
  expectHeldAndReopened(file, "AHEAD", model);
}

// A batch's journal of whole records runs over several of its chunks, or a record
// larger than a chunk takes one of its own: each full map writes them all again, in
// order, and the file holds exactly the batch.
TEST_F(KeyedFileTest, ABatchJournaledOverManyChunksLandsWhole) {
  struct Case {
    const char* name;
    int recordLength;
    std::size_t initialMap;
    std::uint32_t addsAfterGrowth;
  };
  for (const Case& c : {Case{"MANYCHUNKS", 296, 8u << 20, 100}, Case{"BIGRECORDS", 3 << 20, 1u << 20, 2}}) {
    SCOPED_TRACE(c.name);
    zebtest::SmallKeyedMap small(c.initialMap);
    const KeyedFileLayout layout{20, c.recordLength, KeyOrder::kDataKey};
    KeyedHandle file = openOrFail(c.name, layout);
    auto record = [&](std::uint32_t n) {
      Bytes r(static_cast<std::size_t>(c.recordLength), static_cast<unsigned char>(n * 7 + 1));
      const Bytes key = dataKey(0x22, n);
      std::copy(key.begin(), key.end(), r.begin());
      return r;
    };
    std::vector<Bytes> written;
    const int grown = trace.count("map grown");
    {
      zebhost::KeyedBatch batch(service, file);
      std::uint32_t n = 0;
      for (; trace.count("map grown") == grown; ++n) {
        ASSERT_LT(n, 100000u) << "the map never grew";
        written.push_back(record(n));
        ASSERT_EQ(add(file, dataKey(0x22, n), written.back()), kKeyedOk);
      }
      for (const std::uint32_t end = n + c.addsAfterGrowth; n < end; ++n) {
        written.push_back(record(n));
        ASSERT_EQ(add(file, dataKey(0x22, n), written.back()), kKeyedOk);
      }
      ASSERT_EQ(batch.commit(), kKeyedOk);
    }
    close(file);
    file = openOrFail(c.name, layout);
    EXPECT_TRUE(browse(file, dataKey(0x22, 0), c.recordLength) == written) << written.size() << " records";
    close(file);
  }
}

// Overstates the room of the write transactions begun while it lives.
class OverstatedRoom {
 public:
  OverstatedRoom() { zebhost::setKeyedFileRoomOverstated(true); }
  ~OverstatedRoom() { zebhost::setKeyedFileRoomOverstated(false); }
  OverstatedRoom(const OverstatedRoom&) = delete;
  OverstatedRoom& operator=(const OverstatedRoom&) = delete;
};

// A batch that meets a full map while it keeps its writes by key only has lost their
// records with its transaction: it is refused whole, never written again in part, and
// its commit says so. A sound count of the room never gets there (a map more than half
// full grows before a transaction begins, so only a batch can fill it), so the room is
// overstated here. The file holds what was committed before; the same batch, its room
// counted again, grows the map and lands.
TEST_F(KeyedFileTest, ABatchMeetingAFullMapBeforeItsRoomWasSpentIsRefusedWhole) {
  zebtest::SmallKeyedMap small(1024 * 1024);
  KeyedHandle file = openOrFail("MISJUDGED", kData);
  DataModel model;
  addAllData(file, model, {0, 1, 2, 3, 4}, 0);
  trace.clear();
  std::vector<std::uint32_t> accepted;
  std::uint32_t refused = 0;
  {
    OverstatedRoom overstated;
    zebhost::KeyedBatch batch(service, file);
    for (std::uint32_t n = 100; refused == 0; ++n) {
      ASSERT_LT(n, 20000u) << "the map never filled";
      const int status = add(file, dataKey(0x22, n), dataRecord(n));
      if (status == kKeyedOk) {
        accepted.push_back(n);
      } else {
        EXPECT_EQ(status, kKeyedRefused);
        refused = n;
      }
    }
    EXPECT_EQ(batch.commit(), kKeyedRefused) << "the lost batch was reported committed";
  }
  EXPECT_TRUE(trace.contains("map full before its room was spent"));
  EXPECT_FALSE(trace.contains("map grown"));
  EXPECT_EQ(allData(file), valuesOf(model));

  {
    zebhost::KeyedBatch batch(service, file);
    accepted.push_back(refused);
    addAllData(file, model, accepted, 0);
    ASSERT_EQ(batch.commit(), kKeyedOk);
  }
  EXPECT_TRUE(trace.contains("map grown"));
  expectHeldAndReopened(file, "MISJUDGED", model);
}

// The disk fills: from one write on, every write fails as ENOSPC would (nothing of it
// written, a failing commit's batch discarded). Each is refused with a status and the
// system's text; the file opened again holds every record committed before, and none
// of the refused ones.
TEST_F(KeyedFileTest, AFullDiskRefusesTheWriteAndTheFileOpensAgainIntact) {
  zebhost::FaultInjectingKeyedFileService faulty(service);
  KeyedHandle file;
  int reason = 0;
  ASSERT_EQ(faulty.openFile("FULL", 4, kData, true, &file, &reason), kKeyedOk);
  auto addThrough = [&](std::uint32_t n) {
    const Bytes key = dataKey(0x22, n), record = dataRecord(n);
    return faulty.addRecord(file, key.data(), 20, record.data(), 296);
  };
  std::vector<Bytes> committed;
  for (std::uint32_t n = 0; n < 40; ++n) {
    ASSERT_EQ(addThrough(n), kKeyedOk);
    committed.push_back(dataRecord(n));
  }

  struct Case {
    const char* name;
    std::function<int()> write;
  };
  const Case cases[] = {
      {"a write of its own", [&] { return addThrough(100); }},
      {"the commit of a batch",
       [&] {
         faulty.failWrite(3, kKeyedRefused, 0, ENOSPC);  // the two adds go through
         zebhost::KeyedBatch batch(faulty, file);
         EXPECT_EQ(addThrough(200), kKeyedOk);
         EXPECT_EQ(addThrough(201), kKeyedOk);
         return batch.commit();
       }},
      {"an update under a cursor",
       [&] {
         KeyedHandle cursor, held;
         Bytes from = dataKey(0x22, 5), buffer(296);
         int length = 0, r = 0;
         EXPECT_EQ(faulty.startUpdate(file, from.data(), 20, &cursor), kKeyedOk);
         EXPECT_EQ(faulty.readNextForUpdate(cursor, buffer.data(), 296, &length, &held), kKeyedOk);
         const Bytes changed = dataRecord(5, 7);
         const int status = faulty.updateHeldRecord(held, changed.data(), 296);
         EXPECT_EQ(faulty.endUpdate(cursor, &r), kKeyedOk);
         return status;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace.clear();
    faulty.failWrite(1, kKeyedRefused, 0, ENOSPC);
    EXPECT_EQ(c.write(), kKeyedRefused);
    EXPECT_TRUE(trace.contains("No space left on device (28)"));
    faulty.clearFaults();
  }
  EXPECT_EQ(faulty.closeFile(file, &reason), kKeyedOk);

  file = openOrFail("FULL", kData);
  EXPECT_EQ(allData(file), committed);
  close(file);
}

}  // namespace keyed_file_test
