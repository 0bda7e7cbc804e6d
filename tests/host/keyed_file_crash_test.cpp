// Kill test of the keyed-file service: a forked child writes batches in a loop (add the
// records of batch b, delete those of batch b-3 through an update cursor, update the
// head record to b, commit) and reports each commit through a pipe; the parent kills it
// with SIGKILL at a random point after a random number of commits, reopens the file
// without repair and checks that every batch is wholly there or wholly gone: exactly
// batches head-2..head, each complete, and head at least the last batch reported.
// Five children run at once, each on its own file. ZEB_KEYED_CRASH_KILLS sets the
// number of kills (default 50; scripts/crashtest_keyed.sh N).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/keyed_file.h"
#include "tests/support/scoped_setting.h"

namespace keyed_file_crash_test {

using zebhost::KeyedHandle;
using zebhost::kKeyedNotFound;
using zebhost::kKeyedOk;

constexpr zebhost::KeyedFileLayout kLayout{20, 296, zebhost::KeyOrder::kDataKey};
constexpr std::size_t kParallelWriters = 5;
constexpr int kRecordsPerBatch = 6;
constexpr int kBatchesKept = 3;
constexpr std::uint64_t kHeadBatch = ~std::uint64_t{0};

using Bytes = std::vector<unsigned char>;

// Key: batch number (big-endian, so batches lie in order), 8 bytes of 0x01, sequence j.
Bytes keyOf(std::uint64_t batch, std::uint32_t j) {
  Bytes k(20, 0x01);
  for (int i = 0; i < 8; ++i) k[i] = static_cast<unsigned char>(batch >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) k[16 + i] = static_cast<unsigned char>(j >> (8 * i));
  return k;
}

std::uint64_t batchOf(const unsigned char* record) {
  std::uint64_t b = 0;
  for (int i = 0; i < 8; ++i) b = b << 8 | record[i];
  return b;
}

// The record of key (batch, j), or the head record naming `batch`: every byte depends on
// both, so a torn or mixed record shows.
Bytes recordOf(std::uint64_t batch, std::uint32_t j, std::uint64_t value) {
  Bytes r(296);
  Bytes k = keyOf(batch, j);
  std::copy(k.begin(), k.end(), r.begin());
  for (std::size_t i = 20; i < r.size(); ++i) r[i] = static_cast<unsigned char>(value * 31 + j * 7 + i);
  std::memcpy(r.data() + 20, &value, sizeof value);
  return r;
}

std::uint64_t headValue(const Bytes& head) {
  std::uint64_t v;
  std::memcpy(&v, head.data() + 20, sizeof v);
  return v;
}

struct Image {
  bool hasHead = false;
  std::uint64_t head = 0;
  std::map<std::uint64_t, std::vector<Bytes>> batches;
};

Image readImage(zebhost::KeyedFileService& service, KeyedHandle file) {
  Image image;
  KeyedHandle cursor;
  Bytes from(20, 0), buffer(296);
  int length = 0, reason = 0, status;
  EXPECT_EQ(service.startBrowse(file, from.data(), 20, &cursor), kKeyedOk);
  while ((status = service.readNext(cursor, buffer.data(), 296, &length)) == kKeyedOk) {
    EXPECT_EQ(length, 296);
    const std::uint64_t batch = batchOf(buffer.data());
    if (batch == kHeadBatch) {
      image.hasHead = true;
      image.head = headValue(buffer);
      EXPECT_EQ(buffer, recordOf(kHeadBatch, 0, image.head)) << "torn head record";
    } else {
      image.batches[batch].push_back(buffer);
    }
  }
  EXPECT_EQ(status, kKeyedNotFound);
  EXPECT_EQ(service.endBrowse(cursor, &reason), kKeyedOk);
  return image;
}

[[noreturn]] void childFail(int code) { _exit(code); }

// The child's loop: never returns; exits only when a call fails (code says which).
[[noreturn]] void writeBatches(const std::string& fileName, int ackFd) {
  zebhost::KeyedFileService& service = zebhost::lmdbKeyedFileService();
  KeyedHandle file;
  int reason = 0, length = 0;
  if (service.openFile(fileName.data(), static_cast<int>(fileName.size()), kLayout, true, &file, &reason) != kKeyedOk)
    childFail(10);
  Image image = readImage(service, file);
  for (std::uint64_t b = image.hasHead ? image.head + 1 : 0;; ++b) {
    if (service.beginBatch(file) != kKeyedOk) childFail(11);
    for (std::uint32_t j = 0; j < kRecordsPerBatch; ++j) {
      Bytes k = keyOf(b, j), r = recordOf(b, j, b);
      if (service.addRecord(file, k.data(), 20, r.data(), 296) != kKeyedOk) childFail(12);
    }
    Bytes buffer(296);
    KeyedHandle cursor, held;
    if (b >= kBatchesKept) {
      Bytes from = keyOf(b - kBatchesKept, 0);
      if (service.startUpdate(file, from.data(), 20, &cursor) != kKeyedOk) childFail(13);
      while (service.readNextForUpdate(cursor, buffer.data(), 296, &length, &held) == kKeyedOk &&
             batchOf(buffer.data()) == b - kBatchesKept) {
        if (service.deleteHeldRecord(held) != kKeyedOk) childFail(14);
      }
      if (service.endUpdate(cursor, &reason) != kKeyedOk) childFail(15);
    }
    Bytes headKey = keyOf(kHeadBatch, 0), head = recordOf(kHeadBatch, 0, b);
    if (b == 0) {
      if (service.addRecord(file, headKey.data(), 20, head.data(), 296) != kKeyedOk) childFail(16);
    } else {
      if (service.startUpdate(file, headKey.data(), 20, &cursor) != kKeyedOk ||
          service.readNextForUpdate(cursor, buffer.data(), 296, &length, &held) != kKeyedOk ||
          service.updateHeldRecord(held, head.data(), 296) != kKeyedOk || service.endUpdate(cursor, &reason) != kKeyedOk)
        childFail(17);
    }
    if (service.commitBatch(file) != kKeyedOk) childFail(18);
    if (write(ackFd, &b, sizeof b) != sizeof b) childFail(19);
  }
}

int killCount() {
  const char* text = std::getenv("ZEB_KEYED_CRASH_KILLS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 50;
}

// One child writing its own file, as the parent sees it.
struct Writer {
  std::string fileName;
  pid_t pid = -1;
  int ackFd = -1;
  bool anyAcked = false;
  std::uint64_t lastAcked = 0;
};

void startWriter(Writer& w) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  w.pid = fork();
  ASSERT_GE(w.pid, 0);
  if (w.pid == 0) {
    close(fds[0]);
    writeBatches(w.fileName, fds[1]);
  }
  close(fds[1]);
  w.ackFd = fds[0];
}

bool readAck(Writer& w) {
  std::uint64_t acked;
  if (read(w.ackFd, &acked, sizeof acked) != static_cast<ssize_t>(sizeof acked)) return false;
  w.lastAcked = acked;
  w.anyAcked = true;
  return true;
}

// Kills the child and collects what it reported before it died.
void killWriter(Writer& w) {
  ASSERT_EQ(kill(w.pid, SIGKILL), 0);
  int wstatus = 0;
  ASSERT_EQ(waitpid(w.pid, &wstatus, 0), w.pid);
  ASSERT_TRUE(WIFSIGNALED(wstatus)) << "child exited with " << WEXITSTATUS(wstatus);
  while (readAck(w)) {
  }
  close(w.ackFd);
}

void checkFile(const Writer& w, zebhost::KeyedFileService& service) {
  KeyedHandle file;
  int reason = 0;
  ASSERT_EQ(service.openFile(w.fileName.data(), static_cast<int>(w.fileName.size()), kLayout, false, &file, &reason),
            kKeyedOk)
      << "the file must open as it is, without repair";
  Image image = readImage(service, file);
  ASSERT_EQ(service.closeFile(file, &reason), kKeyedOk);
  ASSERT_TRUE(image.hasHead);
  ASSERT_TRUE(w.anyAcked);
  EXPECT_GE(image.head, w.lastAcked) << "a reported commit was lost";
  const std::uint64_t first = image.head >= kBatchesKept - 1 ? image.head - (kBatchesKept - 1) : 0;
  std::vector<std::uint64_t> expected, present;
  for (std::uint64_t b = first; b <= image.head; ++b) expected.push_back(b);
  for (const auto& [batch, records] : image.batches) present.push_back(batch);
  ASSERT_EQ(present, expected);
  for (const auto& [batch, records] : image.batches) {
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kRecordsPerBatch)) << "batch " << batch;
    for (std::uint32_t j = 0; j < kRecordsPerBatch; ++j) EXPECT_EQ(records[j], recordOf(batch, j, batch));
  }
}

TEST(KeyedFileCrashTest, EveryBatchIsWhollyPresentOrWhollyAbsentAfterKills) {
  const std::string dir = zebtest::makeScratchDir("keyed-crash");
  zebtest::ScopedSetting dataDir("ZEB_DATA_DIR", dir);
  zebhost::KeyedFileService& service = zebhost::lmdbKeyedFileService();
  std::mt19937 random(std::random_device{}());
  // Several children at once, each on its own file that lives through every kill.
  std::vector<Writer> writers(kParallelWriters);
  for (std::size_t i = 0; i < writers.size(); ++i) writers[i].fileName = "CRASH" + std::to_string(i);
  const int kills = killCount();
  for (int done = 0, round = 0; done < kills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Mostly unsynced commits (a kill loses nothing the system holds), some synced ones.
    zebtest::ScopedSetting sync("ZEB_DB_SYNC", round % 4 == 3 ? "YES" : "NO");
    const std::size_t count = std::min<std::size_t>(writers.size(), static_cast<std::size_t>(kills - done));
    for (std::size_t i = 0; i < count; ++i) startWriter(writers[i]);
    for (std::size_t i = 0; i < count; ++i) {
      Writer& w = writers[i];
      SCOPED_TRACE(w.fileName);
      // Wait for 1 to 3 commits, then kill after a random delay: the delay places the
      // kill somewhere inside a later batch; it synchronises nothing.
      const int commits = 1 + static_cast<int>(random() % 3);
      for (int c = 0; c < commits; ++c) ASSERT_TRUE(readAck(w)) << "the child stopped";
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
      killWriter(w);
    }
    // Only now, with no child left that could still write them, are the files opened.
    for (std::size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(writers[i].fileName);
      checkFile(writers[i], service);
    }
    done += static_cast<int>(count);
  }
}

}  // namespace keyed_file_crash_test
