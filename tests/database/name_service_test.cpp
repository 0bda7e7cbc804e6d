#include "database/name_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/keyed_file.h"
#include "database/name_service_record.h"
#include "host/keyed_file_fault.h"
#include "tests/support/capture_trace.h"
#include "tests/support/framework_thread.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scoped_time_zone.h"

namespace name_service_test {

using namespace std::chrono;
using zebhost::KeyedFileService;
using zebhost::KeyedHandle;

constexpr unsigned k6717 = 0x421A3D;
constexpr unsigned k6720 = 0x421A40;
constexpr unsigned k6722 = 0x421A42;
constexpr unsigned k6726 = 0x421A46;
constexpr int kKey = CMNameServiceRecord::kKeyLength;
constexpr int kRecord = CMNameServiceRecord::kRecordLength;
constexpr zebhost::KeyedFileLayout kLayout{kKey, kRecord, zebhost::KeyOrder::kBytes};

std::vector<std::string> texts(const std::vector<CMConfigItemSignature>& signatures) {
  return std::vector<std::string>(signatures.begin(), signatures.end());
}

CMTime::Seconds utc(int y, unsigned m, unsigned d, int hour, int minute = 0) {
  return CMTime(year_month_day{year{y}, month{m}, day{d}}, hour, minute, 0, CMTime::Zone::kUtc).seconds();
}

// Passes every call on and counts scans (update cursors from the lowest key), update
// cursors and browses; can hold the next start of an update cursor or the next add until
// the test releases it, so a test knows where the service thread stands.
class GatedKeyedFileService final : public KeyedFileService {
 public:
  // kScan: an update cursor from the lowest key.
  enum class Call { kNone, kScan, kAdd };
  explicit GatedKeyedFileService(KeyedFileService& inner) : inner_(inner) {}

  void holdNext(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = call;
    entered_ = released_ = false;
  }
  // True once the held call was reached (false after a minute: the test fails, not hangs).
  bool waitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return signal_.wait_for(lock, minutes(1), [&] { return entered_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    signal_.notify_all();
  }
  int scans() const { return scans_.load(); }
  int browses() const { return browses_.load(); }
  int updateCursors() const { return updates_.load(); }

  int openFile(const char* name, int nameLength, const zebhost::KeyedFileLayout& layout, bool create,
               KeyedHandle* file, int* reason) override {
    return inner_.openFile(name, nameLength, layout, create, file, reason);
  }
  int closeFile(KeyedHandle file, int* reason) override { return inner_.closeFile(file, reason); }
  int startBrowse(KeyedHandle file, const void* key, int keyLength, KeyedHandle* cursor) override {
    ++browses_;
    return inner_.startBrowse(file, key, keyLength, cursor);
  }
  int readNext(KeyedHandle cursor, void* buffer, int bufferLength, int* recordLength) override {
    return inner_.readNext(cursor, buffer, bufferLength, recordLength);
  }
  int endBrowse(KeyedHandle cursor, int* reason) override { return inner_.endBrowse(cursor, reason); }
  int addRecord(KeyedHandle file, const void* key, int keyLength, const void* record, int recordLength) override {
    hold(Call::kAdd);
    return inner_.addRecord(file, key, keyLength, record, recordLength);
  }
  int readRecord(KeyedHandle file, const void* key, int keyLength, void* buffer, int bufferLength,
                 int* recordLength) override {
    return inner_.readRecord(file, key, keyLength, buffer, bufferLength, recordLength);
  }
  int startUpdate(KeyedHandle file, const void* key, int keyLength, KeyedHandle* cursor) override {
    ++updates_;
    const auto* bytes = static_cast<const unsigned char*>(key);
    if (keyLength == kKey && std::all_of(bytes, bytes + kKey, [](unsigned char b) { return b == 0; })) {
      ++scans_;
      hold(Call::kScan);
    }
    return inner_.startUpdate(file, key, keyLength, cursor);
  }
  int readNextForUpdate(KeyedHandle cursor, void* buffer, int bufferLength, int* recordLength,
                        KeyedHandle* held) override {
    return inner_.readNextForUpdate(cursor, buffer, bufferLength, recordLength, held);
  }
  int updateHeldRecord(KeyedHandle held, const void* record, int recordLength) override {
    return inner_.updateHeldRecord(held, record, recordLength);
  }
  int deleteHeldRecord(KeyedHandle held) override { return inner_.deleteHeldRecord(held); }
  int releaseHeldRecord(KeyedHandle held) override { return inner_.releaseHeldRecord(held); }
  int endUpdate(KeyedHandle cursor, int* reason) override { return inner_.endUpdate(cursor, reason); }
  int beginBatch(KeyedHandle file) override { return inner_.beginBatch(file); }
  int commitBatch(KeyedHandle file) override { return inner_.commitBatch(file); }
  int abortBatch(KeyedHandle file) override { return inner_.abortBatch(file); }
  int syncFile(KeyedHandle file) override { return inner_.syncFile(file); }
  int countRecords(KeyedHandle file, std::uint64_t* count) override { return inner_.countRecords(file, count); }

 private:
  void hold(Call call) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_ != call) return;
    held_ = Call::kNone;
    entered_ = true;
    signal_.notify_all();
    signal_.wait(lock, [&] { return released_; });
  }

  KeyedFileService& inner_;
  std::mutex mutex_;
  std::condition_variable signal_;
  Call held_ = Call::kNone;
  bool entered_ = false;
  bool released_ = false;
  std::atomic<int> scans_{0};
  std::atomic<int> browses_{0};
  std::atomic<int> updates_{0};
};

// A name service on a fresh data directory, its clock in the test's hand, every keyed-file
// call passing through a gate and a fault injector.
class NameServiceTest : public ::testing::Test {
 protected:
  NameServiceTest() { previous_ = zebhost::setKeyedFileService(&gate); }
  ~NameServiceTest() override {
    service.reset();
    zebhost::setKeyedFileService(previous_);
  }

  // A new service, reading the settings in force now; started.
  CMNameService& startService() {
    service.reset();
    service = std::make_unique<CMNameService>([this] { return CMTime(now.load()); });
    EXPECT_EQ(service->start(), 1);
    return *service;
  }
  std::vector<std::string> find(const char* name, const char* qualifier = "SYS", int type = 4,
                                const CMResourceType* types = nullptr, int count = 0, unsigned expected = 0) {
    std::vector<CMConfigItemSignature> found;
    EXPECT_EQ(service->findSignatures(found, name, qualifier, CMObjectType(type), types, count), expected);
    return texts(found);
  }
  void enter(const char* name, const char* signature, int resourceType = 0, const char* qualifier = "SYS") {
    EXPECT_EQ(service->registerName(name, qualifier, CMObjectType(4), CMResourceType(resourceType),
                                    CMConfigItemSignature(signature)),
              0u);
  }

  // The file's records, read directly (while the service does not hold the file open).
  std::vector<CMNameServiceRecord> fileRecords() {
    Trb9_Class file;
    openFile(file);
    std::vector<CMNameServiceRecord> out;
    KeyedHandle cursor;
    unsigned char lowest[kKey] = {};
    EXPECT_EQ(file.OpenSecondaryCursor(&cursor, lowest, kKey), 0);
    CMNameServiceRecord record;
    int length = 0, reason = 0;
    while (file.BrowseWithSecondaryCursor(cursor, record.bytes(), kRecord, &length) == 0) out.push_back(record);
    file.CloseSecondaryCursor(cursor, &reason);
    file.Close();
    return out;
  }
  void addToFile(CMNameServiceRecord record) {
    Trb9_Class file;
    openFile(file);
    file.keyBuffer = record.bytes();
    file.keyLength = kKey;
    file.recordBuffer = record.bytes();
    file.recordLength = kRecord;
    EXPECT_EQ(file.AddRecord(), 1);
    file.Close();
  }
  static void openFile(Trb9_Class& file) {
    file.setdbname("RZEBAPLN");
    file.setFileLayout(kLayout, 1);
    ASSERT_EQ(file.Open(), 1);
  }

  zebtest::ScopedTimeZone zone{"UTC0"};
  std::string dir = zebtest::makeScratchDir("names");
  zebtest::ScopedSetting dataDir{"ZEB_DATA_DIR", dir};
  zebtest::ScopedSetting noSync{"ZEB_DB_SYNC", "NO"};
  zebtest::ScopedSetting quiet{"ZEB_TRACE_CLASSES", "ZEBCDBK1=0"};
  zebtest::CapturingTraceSink trace;
  zebhost::FaultInjectingKeyedFileService faults{zebhost::lmdbKeyedFileService()};
  GatedKeyedFileService gate{faults};
  std::atomic<CMTime::Seconds> now{utc(2024, 1, 4, 0, 30)};
  std::unique_ptr<CMNameService> service;

 private:
  KeyedFileService* previous_;
};

TEST_F(NameServiceTest, NotRunningAnswers6717) {
  CMNameService idle;
  std::vector<CMConfigItemSignature> found;
  EXPECT_EQ(idle.registerName("Q", "SYS", CMObjectType(4), CMResourceType(0), CMConfigItemSignature("A")), k6717);
  EXPECT_EQ(idle.unregisterName("Q", "SYS", CMObjectType(4), CMResourceType(0)), k6717);
  EXPECT_EQ(idle.findSignatures(found, "Q", "SYS", CMObjectType(4), nullptr, 0), k6717);
  EXPECT_EQ(idle.waitForUpdates(), k6717);
  EXPECT_EQ(idle.stop(), k6717);
  EXPECT_EQ(idle.isRunning(), 0);
}

TEST_F(NameServiceTest, EntriesByNameQualifierTypeAndResourceType) {
  for (const char* cacheSize : {"500", "0"}) {
    SCOPED_TRACE(std::string("cache size ") + cacheSize);
    zebtest::ScopedSetting cache("ZEB_NAME_CACHE_SIZE", cacheSize);
    zebtest::ScopedSetting fresh("ZEB_DATA_DIR", zebtest::makeScratchDir("names"));
    startService();
    EXPECT_EQ(service->start(), 1);
    enter("Q", "A", 4097);
    enter("Q", "B", 4098);
    enter("Q", "C", 4097, "OTHER");
    EXPECT_EQ(service->registerName("Q", "SYS", CMObjectType(3), CMResourceType(4097), CMConfigItemSignature("D")),
              0u);
    enter("QQ", "E", 4097);
    // A second registration of an entry replaces its signature.
    enter("Q", "B2", 4098);
    ASSERT_EQ(service->waitForUpdates(), 0u);

    const CMResourceType only4098[] = {CMResourceType(4098)};
    const CMResourceType both[] = {CMResourceType(4098), CMResourceType(4097)};
    struct Case {
      const char* label;
      const char* qualifier;
      int type;
      const CMResourceType* types;
      int count;
      std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"any resource type", "SYS", 4, nullptr, 0, {"A", "B2"}},
        {"count 0 ignores the types", "SYS", 4, only4098, 0, {"A", "B2"}},
        {"one resource type", "SYS", 4, only4098, 1, {"B2"}},
        {"two resource types", "SYS", 4, both, 2, {"A", "B2"}},
        {"a negative count accepts none", "SYS", 4, both, -1, {}},
        {"other qualifier", "OTHER", 4, nullptr, 0, {"C"}},
        {"other object type", "SYS", 3, nullptr, 0, {"D"}},
        {"unknown qualifier", "NONE", 4, nullptr, 0, {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      EXPECT_EQ(find("Q", c.qualifier, c.type, c.types, c.count), c.expected);
    }

    EXPECT_EQ(service->unregisterName("Q", "SYS", CMObjectType(4), CMResourceType(4097)), 0u);
    ASSERT_EQ(service->waitForUpdates(), 0u);
    EXPECT_EQ(find("Q"), (std::vector<std::string>{"B2"}));
    service.reset();
    EXPECT_EQ(fileRecords().size(), 4u);
  }
}

TEST_F(NameServiceTest, StopRefusesNewRequestsAndTheFileKeepsTheEntries) {
  startService();
  enter("Q", "A");
  EXPECT_EQ(service->stop(), 0u);
  EXPECT_EQ(service->stop(), k6717);
  EXPECT_EQ(service->isRunning(), 0);
  EXPECT_EQ(service->getReturnCode(), 0x421A3Fu);
  EXPECT_EQ(find("Q", "SYS", 4, nullptr, 0, k6717), std::vector<std::string>{});
  ASSERT_EQ(service->start(), 1);
  EXPECT_EQ(find("Q"), (std::vector<std::string>{"A"}));
  // A new service (an empty cache) finds it in the file.
  startService();
  EXPECT_EQ(find("Q"), (std::vector<std::string>{"A"}));
}

TEST_F(NameServiceTest, SearchesAfterWaitingForUpdatesSeeThemFromManyThreads) {
  startService();
  constexpr int kThreads = 4;
  constexpr int kNames = 50;
  std::vector<std::unique_ptr<zebtest::FrameworkThread>> threads;
  std::vector<int> misses(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<zebtest::FrameworkThread>([&, t] {
      const std::string qualifier = "SYS" + std::to_string(t);
      for (int i = 0; i < kNames; ++i) {
        const std::string name = "Q" + std::to_string(i);
        service->registerName(name.c_str(), qualifier.c_str(), CMObjectType(4), CMResourceType(0),
                              CMConfigItemSignature(name.c_str()));
        service->waitForUpdates();
        std::vector<CMConfigItemSignature> found;
        service->findSignatures(found, name.c_str(), qualifier.c_str(), CMObjectType(4), nullptr, 0);
        if (texts(found) != std::vector<std::string>{name}) ++misses[t];
      }
    }));
  }
  for (auto& thread : threads) thread->join();
  EXPECT_EQ(misses, std::vector<int>(kThreads, 0));
}

TEST_F(NameServiceTest, RecordLayoutCutsNameAndQualifierAndFillsTheSignatureField) {
  const std::string name(60, 'N');
  const std::string qualifier = std::string(99, 'q') + "QX";  // 101 characters
  const std::string signature(136, 'S');
  startService();
  ASSERT_EQ(service->registerName(name.c_str(), qualifier.c_str(), CMObjectType(4), CMResourceType(0x01020304),
                                  CMConfigItemSignature(signature.c_str())),
            0u);
  // Too long by one: dropped without a message, and the service goes on.
  ASSERT_EQ(service->registerName("LONG", "SYS", CMObjectType(4), CMResourceType(0),
                                  CMConfigItemSignature(std::string(137, 'L').c_str())),
            0u);
  ASSERT_EQ(service->waitForUpdates(), 0u);
  EXPECT_EQ(service->isRunning(), 1);
  EXPECT_EQ(find("LONG"), std::vector<std::string>{});
  EXPECT_FALSE(trace.contains("ZEBCM089E"));
  service->stop();

  const std::vector<CMNameServiceRecord> records = fileRecords();
  ASSERT_EQ(records.size(), 1u);
  std::string expected = std::string(48, 'N') + std::string(99, 'q') + "Q";
  expected += std::string("\x04\x00\x00\x00\x04\x03\x02\x01", 8) + signature;
  std::uint32_t stored = 0;
  ASSERT_TRUE(CMTime(now.load()).toStored(stored));
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<char>(stored >> (8 * i)));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[0].bytes()), kRecord), expected);

  // Lookups cut the same way, from the file and from the cache.
  startService();
  const int browses = gate.browses();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "file" : "cache");
    EXPECT_EQ(find((std::string(48, 'N') + "other").c_str(), (std::string(99, 'q') + "Q").c_str()),
              std::vector<std::string>{signature});
  }
  EXPECT_EQ(gate.browses(), browses + 1);
}

TEST_F(NameServiceTest, RewritesOnlyAfterHalfThePurgeDaysByLocalDate) {
  struct Case {
    const char* label;
    const char* zone;
    CMTime::Seconds written;
    CMTime::Seconds again;
    const char* signature;  // of the second registration
    bool rewritten;
  };
  const Case cases[] = {
      {"six calendar days", "UTC0", utc(2023, 12, 29, 23), utc(2024, 1, 4, 1), "A", true},
      {"four calendar days", "UTC0", utc(2023, 12, 31, 12), utc(2024, 1, 4, 1), "A", false},
      {"five calendar days, almost six by the clock", "UTC0", utc(2023, 12, 30, 0), utc(2024, 1, 4, 23, 59), "A",
       false},
      {"the same instants ten hours east: five days", "ABC-10", utc(2023, 12, 29, 20), utc(2024, 1, 4, 2), "A",
       false},
      {"new signature within the period", "UTC0", utc(2024, 1, 4, 1), utc(2024, 1, 4, 2), "B", true},
  };
  for (const Case& c : cases) {
    for (const char* cacheSize : {"0", "500"}) {
      SCOPED_TRACE(std::string(c.label) + ", cache size " + cacheSize);
      zebtest::ScopedTimeZone caseZone(c.zone);
      zebtest::ScopedSetting cache("ZEB_NAME_CACHE_SIZE", cacheSize);
      zebtest::ScopedSetting fresh("ZEB_DATA_DIR", zebtest::makeScratchDir("names"));
      now = c.written;
      startService();
      enter("Q", "A");
      ASSERT_EQ(service->waitForUpdates(), 0u);
      faults.clearFaults();
      now = c.again;
      enter("Q", c.signature);
      ASSERT_EQ(service->waitForUpdates(), 0u);
      EXPECT_EQ(faults.writes(), c.rewritten ? 1 : 0);
      service.reset();
      const std::vector<CMNameServiceRecord> records = fileRecords();
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].time(), static_cast<std::uint32_t>(c.rewritten ? c.again : c.written));
      EXPECT_EQ(records[0].signature(), c.signature);
    }
  }
}

// A new name is added and a name stored as it is left alone, each without an update
// cursor; only a stored entry to rewrite takes one. Without a cache, so the file answers.
TEST_F(NameServiceTest, OnlyAnEntryToRewriteTakesAnUpdateCursor) {
  zebtest::ScopedSetting noCache("ZEB_NAME_CACHE_SIZE", "0");
  startService();
  // Past the start-up scan, which walks the file with an update cursor.
  ASSERT_EQ(service->waitForUpdates(), 0u);
  const int before = gate.updateCursors();
  faults.clearFaults();
  {
    // One run of three, written in one batch: three adds and its commit.
    CMNameService::UpdateHold together(service.get());
    for (const char* name : {"Q1", "Q2", "Q3"}) enter(name, "A");
  }
  ASSERT_EQ(service->waitForUpdates(), 0u);
  EXPECT_EQ(gate.updateCursors(), before);
  EXPECT_EQ(faults.writes(), 4);
  faults.clearFaults();
  enter("Q2", "A");
  ASSERT_EQ(service->waitForUpdates(), 0u);
  EXPECT_EQ(gate.updateCursors(), before);
  EXPECT_EQ(faults.writes(), 0);
  enter("Q2", "B");
  ASSERT_EQ(service->waitForUpdates(), 0u);
  EXPECT_EQ(gate.updateCursors(), before + 1);
  EXPECT_EQ(faults.writes(), 1);
  EXPECT_EQ(find("Q2"), std::vector<std::string>{"B"});
  EXPECT_EQ(find("Q1"), std::vector<std::string>{"A"});
}

TEST_F(NameServiceTest, SettingsZeroMeansTheDefault) {
  struct Case {
    const char* purge;
    const char* scan;
    const char* size;
    const char* reclaim;
    int purgeDays, scanHours, cacheSize, reclaimPercent;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, 10, 4, 500, 20},
      {"0", "0", "0", "0", 10, 4, 0, 20},
      {"", "", "", "", 10, 4, 500, 20},
      // No number, or beyond an int: the default (said on standard error), never 0 or wrapped.
      {"ten", "4h", "99999999999", "abc", 10, 4, 500, 20},
      {"2147483648", "-1x", "-99999999999", "20%", 10, 4, 500, 20},
      {"3", "1", "4", "95", 3, 1, 4, 80},
      {"-2", "-1", "-5", "-7", 10, 4, -5, 20},
      {"7", "12", "1000", "80", 7, 12, 1000, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.purge ? c.purge : "unset") + "/" + (c.reclaim ? c.reclaim : "unset"));
    std::vector<std::unique_ptr<zebtest::ScopedSetting>> settings;
    if (c.purge != nullptr) {
      settings.push_back(std::make_unique<zebtest::ScopedSetting>("ZEB_NAME_PURGE_DAYS", c.purge));
      settings.push_back(std::make_unique<zebtest::ScopedSetting>("ZEB_NAME_SCAN_HOURS", c.scan));
      settings.push_back(std::make_unique<zebtest::ScopedSetting>("ZEB_NAME_CACHE_SIZE", c.size));
      settings.push_back(std::make_unique<zebtest::ScopedSetting>("ZEB_NAME_CACHE_RECLAIM_PCT", c.reclaim));
    }
    CMNameService configured;
    EXPECT_EQ(configured.getPurgeDays(), c.purgeDays);
    EXPECT_EQ(configured.getScanHours(), c.scanHours);
    EXPECT_EQ(configured.getCacheSize(), c.cacheSize);
    EXPECT_EQ(configured.getReclaimPercent(), c.reclaimPercent);
  }
}

TEST_F(NameServiceTest, StaleScanDeletesEntriesOlderThanThePurgeDaysAndStopsAtTheMarker) {
  CMNameServiceRecord marker;
  std::memset(marker.bytes(), 0xFF, kKey);
  marker.setTime(1);
  addToFile(marker);
  const CMTime::Seconds today = now;
  now = today - 11 * 86400;
  startService();
  enter("OLD", "A");
  ASSERT_EQ(service->waitForUpdates(), 0u);
  now = today - 9 * 86400;
  enter("KEPT", "B");
  ASSERT_EQ(service->waitForUpdates(), 0u);
  EXPECT_EQ(find("OLD"), std::vector<std::string>{"A"});  // cached
  ASSERT_EQ(service->stop(), 0u);

  // The start-up scan runs before the lookups queued meanwhile, and empties the cache too.
  now = today;
  ASSERT_EQ(service->start(), 1);
  EXPECT_EQ(find("OLD"), std::vector<std::string>{});
  EXPECT_EQ(find("KEPT"), std::vector<std::string>{"B"});
  service.reset();
  const std::vector<CMNameServiceRecord> records = fileRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name(), "KEPT");
  EXPECT_TRUE(records[1].isMarker());
}

TEST_F(NameServiceTest, ScansAreDueOnlyWhenARequestWakesTheService) {
  const CMTime::Seconds start = now;
  startService();
  enter("OLD", "A");
  ASSERT_EQ(service->waitForUpdates(), 0u);
  EXPECT_EQ(gate.scans(), 1);
  // Idle for many scan periods and past the purge days: no scan.
  now = start + 11 * 86400;
  ASSERT_EQ(service->stop(), 0u);
  EXPECT_EQ(gate.scans(), 1);

  now = start;
  ASSERT_EQ(service->start(), 1);
  ASSERT_EQ(service->waitForUpdates(), 0u);
  ASSERT_EQ(gate.scans(), 2);
  // Within the scan period a request brings no scan; once it has passed, it does.
  now = start + 3 * 3600;
  enter("NEW", "B");
  ASSERT_EQ(service->waitForUpdates(), 0u);
  EXPECT_EQ(gate.scans(), 2);
  gate.holdNext(GatedKeyedFileService::Call::kScan);
  now = start + 11 * 86400;
  enter("NEW", "B");
  ASSERT_TRUE(gate.waitEntered());
  gate.release();
  ASSERT_EQ(service->waitForUpdates(), 0u);
  service.reset();
  // OLD went; NEW stands with the time of its last registration (rewritten, or deleted
  // and added again, as the scan and the registration met).
  const std::vector<CMNameServiceRecord> records = fileRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name(), "NEW");
  EXPECT_EQ(records[0].time(), static_cast<std::uint32_t>(start + 11 * 86400));
}

TEST_F(NameServiceTest, LookupsGoAheadOfQueuedUpdates) {
  gate.holdNext(GatedKeyedFileService::Call::kScan);
  startService();
  ASSERT_TRUE(gate.waitEntered());
  // The start-up scan holds the thread: everything queues behind it.
  enter("Q", "A");
  enter("Q", "B", 7);
  std::vector<std::string> early;
  zebtest::FrameworkThread lookup([&] { early = find("Q"); });
  ASSERT_TRUE(zebtest::waitUntil([&] { return service->queuedRequests() == 3; }));
  gate.release();
  lookup.join();
  EXPECT_EQ(early, std::vector<std::string>{});
  ASSERT_EQ(service->waitForUpdates(), 0u);
  EXPECT_EQ(find("Q"), (std::vector<std::string>{"A", "B"}));
}

TEST_F(NameServiceTest, CacheHitsAreAnsweredOnTheCallersThreadButNeverAheadOfItsOwnUpdates) {
  struct Case {
    const char* label;
    const char* name;  // registered again by the updating thread with signature "B"
  };
  const Case cases[] = {
      {"a cached name with a new signature", "Q"},
      {"a name in neither cache nor file", "N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    zebtest::ScopedSetting fresh("ZEB_DATA_DIR", zebtest::makeScratchDir("names"));
    startService();
    enter("Q", "A");
    ASSERT_EQ(service->waitForUpdates(), 0u);
    ASSERT_EQ(find("Q"), std::vector<std::string>{"A"});
    // The service thread is held inside the add of another name.
    gate.holdNext(GatedKeyedFileService::Call::kAdd);
    enter("X", "1");
    ASSERT_TRUE(gate.waitEntered());

    // A thread with no update pending is answered from the cache at once.
    std::atomic<bool> answered{false};
    std::vector<std::string> hit;
    zebtest::FrameworkThread reader([&] {
      hit = find("Q");
      answered = true;
    });
    EXPECT_TRUE(zebtest::waitUntil([&] { return answered.load(); }));
    EXPECT_EQ(hit, std::vector<std::string>{"A"});

    // The updater's own lookup waits behind its update and sees it.
    std::vector<std::string> own;
    zebtest::FrameworkThread updater([&] {
      enter(c.name, "B");
      own = find(c.name);
    });
    EXPECT_TRUE(zebtest::waitUntil([&] { return service->queuedRequests() == 2; }));
    gate.release();
    reader.join();
    updater.join();
    EXPECT_EQ(own, std::vector<std::string>{"B"});
  }
}

TEST_F(NameServiceTest, CacheHitsRaceWithUpdatesAndReclaims) {
  // A small cache that reclaims half of itself, read from several threads while the
  // service thread rewrites and reclaims its entries.
  zebtest::ScopedSetting cache("ZEB_NAME_CACHE_SIZE", "8");
  zebtest::ScopedSetting reclaim("ZEB_NAME_CACHE_RECLAIM_PCT", "50");
  startService();
  constexpr int kNames = 24;
  constexpr int kRounds = 4;
  std::atomic<bool> writing{true};
  std::vector<std::unique_ptr<zebtest::FrameworkThread>> readers;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    readers.push_back(std::make_unique<zebtest::FrameworkThread>([&, t] {
      for (int i = t; writing.load() || i < kNames * 4; ++i) {
        const std::string name = "N" + std::to_string(i % kNames);
        const std::vector<std::string> found = find(name.c_str());
        // Any round's signature of this name, or none before its first registration.
        if (found.size() > 1 || (found.size() == 1 && found[0].rfind(name + ".", 0) != 0)) ++wrong[t];
      }
    }));
  }
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kNames; ++i) {
      const std::string name = "N" + std::to_string(i);
      enter(name.c_str(), (name + "." + std::to_string(round)).c_str());
    }
  }
  ASSERT_EQ(service->waitForUpdates(), 0u);
  writing = false;
  for (auto& reader : readers) reader->join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  const std::string last = "." + std::to_string(kRounds - 1);
  for (int i = 0; i < kNames; ++i) {
    const std::string name = "N" + std::to_string(i);
    EXPECT_EQ(find(name.c_str()), std::vector<std::string>{name + last});
  }
}

// An import holds the service while it registers every item's name: the updates and
// removals wait, in their order, and all land once the last hold ends.
TEST_F(NameServiceTest, UpdatesQueuedUnderAHoldLandInTheirOrderWhenTheLastHoldEnds) {
  startService();
  enter("GONE", "OLD");
  enter("KEPT", "OLD", 0, "OTHER");
  ASSERT_EQ(service->waitForUpdates(), 0u);
  {
    CMNameService::UpdateHold outer(service.get());
    {
      CMNameService::UpdateHold inner(service.get());
      enter("A", "FIRST");
      EXPECT_EQ(service->unregisterName("A", "SYS", CMObjectType(4), CMResourceType(0)), 0u);
      enter("A", "SECOND");
      EXPECT_EQ(service->unregisterName("GONE", "SYS", CMObjectType(4), CMResourceType(0)), 0u);
      enter("B", "NEW");
      EXPECT_EQ(service->unregisterName("B", "SYS", CMObjectType(4), CMResourceType(0)), 0u);
      enter("KEPT", "NEW", 0, "OTHER");
      enter("TYPED", "T7", 7);
    }
    enter("C", "LAST");
  }
  // Nothing but the end of the hold asks the thread to take them up.
  ASSERT_TRUE(zebtest::waitUntil([&] { return service->queuedRequests() == 0; }));
  EXPECT_EQ(find("A"), std::vector<std::string>{"SECOND"});
  EXPECT_EQ(find("GONE"), std::vector<std::string>{});
  EXPECT_EQ(find("B"), std::vector<std::string>{});
  EXPECT_EQ(find("KEPT", "OTHER"), std::vector<std::string>{"NEW"});
  const CMResourceType seven(7);
  EXPECT_EQ(find("TYPED", "SYS", 4, &seven, 1), std::vector<std::string>{"T7"});
  EXPECT_EQ(find("C"), std::vector<std::string>{"LAST"});
  service->stop();
  std::vector<std::string> onFile;
  for (const CMNameServiceRecord& record : fileRecords()) {
    onFile.push_back(record.name() + "/" + record.qualifier() + "/" + std::to_string(record.resourceType()) + "=" +
                     record.signature());
  }
  EXPECT_EQ(onFile, (std::vector<std::string>{"A/SYS/0=SECOND", "C/SYS/0=LAST", "KEPT/OTHER/0=NEW", "TYPED/SYS/7=T7"}));
}

// An import sent a line a request holds the service with a deferring hold in each
// request: what the requests queue waits, unwritten, for a wake of any kind or a full
// batch, and then lands in one commit of the file.
TEST_F(NameServiceTest, UpdatesLeftByDeferringHoldsWaitForTheNextWakeOrAFullBatch) {
  using End = CMNameService::UpdateHold::End;
  // A fresh service held in its start-up scan while three requests each leave a name
  // behind, so that the thread meets them only once it waits for work.
  auto deferThree = [&] {
    gate.holdNext(GatedKeyedFileService::Call::kScan);
    startService();
    ASSERT_TRUE(gate.waitEntered());
    for (const char* name : {"D1", "D2", "D3"}) {
      CMNameService::UpdateHold request(service.get(), End::kDefer);
      enter(name, "S");
    }
    gate.release();
  };
  struct Case {
    const char* label;
    std::function<void()> wake;
  };
  const Case cases[] = {
      {"a waking hold ends", [&] { CMNameService::UpdateHold waking(service.get()); }},
      {"the deferring caller's last request",
       [&] {
         CMNameService::UpdateHold last(service.get(), End::kDefer);
         enter("LAST", "S");
         last.wakeAtEnd();
       }},
      {"an update outside every hold", [&] { enter("LAST", "S"); }},
      {"an update from a thread without a hold, while a deferring hold lives",
       [&] {
         CMNameService::UpdateHold deferring(service.get(), End::kDefer);
         std::thread([&] { enter("LAST", "S"); }).join();
       }},
      {"the name that fills a batch, under a deferring hold",
       [&] {
         CMNameService::UpdateHold deferring(service.get(), End::kDefer);
         enter("LAST", "S");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    zebtest::ScopedSetting fresh("ZEB_DATA_DIR", zebtest::makeScratchDir("names"));
    deferThree();
    // Only a batch of one more would wake it.
    {
      CMNameService::UpdateHold deferring(service.get(), End::kDefer);
      for (int i = 4; i < CMNameService::kUpdatesPerBatch; ++i) enter(("E" + std::to_string(i)).c_str(), "S");
    }
    EXPECT_EQ(service->queuedRequests(), CMNameService::kUpdatesPerBatch - 1);
    c.wake();
    // Served without a barrier: nothing else asks the thread to take them up.
    ASSERT_TRUE(zebtest::waitUntil([&] { return service->queuedRequests() == 0; }));
    EXPECT_EQ(find("D1"), std::vector<std::string>{"S"});
    EXPECT_EQ(find("E5"), std::vector<std::string>{"S"});
  }
  // The three names go as one run: three adds and one commit, not three lone adds.
  zebtest::ScopedSetting fresh("ZEB_DATA_DIR", zebtest::makeScratchDir("names"));
  deferThree();
  const int writesBefore = faults.writes();
  ASSERT_EQ(service->waitForUpdates(), 0u);
  EXPECT_EQ(faults.writes(), writesBefore + 4);
  EXPECT_EQ(find("D2"), std::vector<std::string>{"S"});
}

// What a deferring hold left queued is found by every thread's search, not only by the
// thread that queued it: another session searches while an import sent a line a request
// waits for its next line.
TEST_F(NameServiceTest, UpdatesADeferringHoldLeftQueuedAreFoundByOtherThreadsSearches) {
  using End = CMNameService::UpdateHold::End;
  startService();
  enter("OLD", "BEFORE");
  ASSERT_EQ(service->waitForUpdates(), 0u);
  // Served once, so that the cache holds it.
  ASSERT_EQ(find("OLD"), std::vector<std::string>{"BEFORE"});
  {
    CMNameService::UpdateHold request(service.get(), End::kDefer);
    enter("NEW", "MADE");
    enter("OLD", "AFTER");
  }
  const struct {
    const char* name;
    std::vector<std::string> expected;
  } cases[] = {{"NEW", {"MADE"}}, {"OLD", {"AFTER"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> found;
    std::thread([&] { found = find(c.name); }).join();
    EXPECT_EQ(found, c.expected);
  }
}

// A long import's names are written while it runs: the name that fills a pack wakes the
// service even under the import's hold.
TEST_F(NameServiceTest, APackFilledUnderAHoldIsWrittenBeforeTheHoldEnds) {
  startService();
  ASSERT_EQ(service->waitForUpdates(), 0u);
  CMNameService::UpdateHold importing(service.get());
  for (int i = 0; i < CMNameService::kUpdatesPerBatch; ++i) enter(("F" + std::to_string(i)).c_str(), "S");
  ASSERT_TRUE(zebtest::waitUntil([&] { return service->queuedRequests() == 0; }));
  EXPECT_EQ(find("F0"), std::vector<std::string>{"S"});
  EXPECT_EQ(find(("F" + std::to_string(CMNameService::kUpdatesPerBatch - 1)).c_str()), std::vector<std::string>{"S"});
}

// The pack a hold is still filling stays queued when a full pack wakes the thread: taken
// with the full one, it would be written with the few names it has, and every few names
// of an import would cost a commit of the file.
TEST_F(NameServiceTest, ThePackAHoldStillFillsWaitsForItsWake) {
  // The thread is held in its start-up scan while a full pack and three names behind it
  // are queued, so that it meets both at once.
  gate.holdNext(GatedKeyedFileService::Call::kScan);
  startService();
  ASSERT_TRUE(gate.waitEntered());
  const int full = CMNameService::kUpdatesPerBatch;
  {
    CMNameService::UpdateHold importing(service.get());
    for (int i = 0; i < full + 3; ++i) enter(("F" + std::to_string(i)).c_str(), "S");
    const int writesBefore = faults.writes();
    gate.release();
    ASSERT_TRUE(zebtest::waitUntil([&] { return service->queuedRequests() < full + 3; }));
    EXPECT_EQ(service->queuedRequests(), 3);
    // The full pack's adds and its commit, nothing of the three.
    ASSERT_TRUE(zebtest::waitUntil([&] { return faults.writes() == writesBefore + full + 1; }));
    EXPECT_EQ(service->queuedRequests(), 3);
  }
  // The end of the hold wakes the thread for them.
  ASSERT_TRUE(zebtest::waitUntil([&] { return service->queuedRequests() == 0; }));
  EXPECT_EQ(find(("F" + std::to_string(full + 2)).c_str()), std::vector<std::string>{"S"});
}

TEST_F(NameServiceTest, ARunOfQueuedUpdatesIsCommittedInBatches) {
  // Enough names for the packs of two commits, the second short, queued behind the
  // start-up scan so that the service finds them as one run.
  const int perCommit = static_cast<int>(CMNameService::kPacksPerCommit) * CMNameService::kUpdatesPerBatch;
  const int names = perCommit + 10;
  struct Case {
    const char* label;
    int failingWrite;  // 0: none; each commit is its adds, then the commit itself
    std::size_t onFile;
  };
  const Case cases[] = {
      {"all committed", 0, static_cast<std::size_t>(names)},
      {"the second commit fails", perCommit + 1 + 10 + 1, static_cast<std::size_t>(perCommit)},
      // The service ends at the add that failed: the packs after it are not written.
      {"an add in a later pack fails", perCommit / 2, static_cast<std::size_t>(perCommit / 2 - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    zebtest::ScopedSetting fresh("ZEB_DATA_DIR", zebtest::makeScratchDir("names"));
    gate.holdNext(GatedKeyedFileService::Call::kScan);
    startService();
    ASSERT_TRUE(gate.waitEntered());
    faults.clearFaults();
    if (c.failingWrite != 0) faults.failWrite(c.failingWrite);
    for (int i = 0; i < names; ++i) enter(("N" + std::to_string(i)).c_str(), "S");
    trace.clear();
    gate.release();
    const unsigned barrier = service->waitForUpdates();
    if (c.failingWrite == 0) {
      ASSERT_EQ(barrier, 0u);
      // Packs queued together share a commit: two commits, not one per name or per pack.
      EXPECT_EQ(faults.writes(), names + 2);
      EXPECT_EQ(find("N1000"), std::vector<std::string>{"S"});
      EXPECT_EQ(find(("N" + std::to_string(names - 1)).c_str()), std::vector<std::string>{"S"});
    } else {
      EXPECT_TRUE(barrier == k6726 || barrier == k6717) << std::hex << barrier;
      service->stop();
      EXPECT_EQ(service->getReturnCode(), k6726);
      EXPECT_EQ(trace.count("ZEBCM089E Configuration Name Service TRB9 error."), 1);
    }
    service.reset();
    faults.clearFaults();
    // A commit is on the file whole or not at all.
    EXPECT_EQ(fileRecords().size(), c.onFile);
  }
}

TEST_F(NameServiceTest, ALookupQueuedWhileTheServiceEndsGetsItsEndCode) {
  gate.holdNext(GatedKeyedFileService::Call::kAdd);
  faults.failWrite(1);
  startService();
  enter("Q", "A");
  ASSERT_TRUE(gate.waitEntered());
  unsigned rc = 0;
  zebtest::FrameworkThread lookup([&] {
    std::vector<CMConfigItemSignature> found;
    rc = service->findSignatures(found, "Q", "SYS", CMObjectType(4), nullptr, 0);
  });
  ASSERT_TRUE(zebtest::waitUntil([&] { return service->queuedRequests() == 1; }));
  gate.release();
  lookup.join();
  EXPECT_EQ(rc, k6726);
  EXPECT_EQ(service->getReturnCode(), k6726);
}

TEST_F(NameServiceTest, AKeyedFileErrorEndsTheService) {
  struct Case {
    const char* label;
    std::function<void()> inject;
    std::function<void()> request;
    unsigned requestCode;  // of a lookup; updates answer nothing
    int status;
  };
  const Case cases[] = {
      {"add fails", [this] { faults.failWrite(1); }, [this] { enter("N", "X"); },
       0, 8},
      {"update fails", [this] { faults.failWrite(1, 2); },
       [this] { enter("Q", "CHANGED"); }, 0, 2},
      {"delete fails", [this] { faults.failWrite(1); },
       [this] {
         EXPECT_EQ(service->unregisterName("Q", "SYS", CMObjectType(4), CMResourceType(0)), 0u);
       },
       0, 8},
      {"update cursor's commit fails", [this] { faults.failNext(zebhost::KeyedCall::kEnd, 8); },
       [this] { enter("Q", "CHANGED"); }, 0, 8},
      {"lookup cursor cannot start",
       [this] { faults.failNext(zebhost::KeyedCall::kStart, 8); },
       [this] { find("OTHER", "SYS", 4, nullptr, 0, k6720); }, k6720, 8},
      {"lookup read fails", [this] { faults.failNext(zebhost::KeyedCall::kRead, 8); },
       [this] { find("OTHER", "SYS", 4, nullptr, 0, k6722); }, k6722, 8},
  };
  // With a cache, the entry already cached must not be answered once the service has ended.
  for (const Case& c : cases) for (const char* cacheSize : {"0", "500"}) {
    SCOPED_TRACE(std::string(c.label) + ", cache size " + cacheSize);
    zebtest::ScopedSetting fresh("ZEB_DATA_DIR", zebtest::makeScratchDir("names"));
    zebtest::ScopedSetting cache("ZEB_NAME_CACHE_SIZE", cacheSize);
    startService();
    enter("Q", "A");
    ASSERT_EQ(service->waitForUpdates(), 0u);
    trace.clear();
    c.inject();
    c.request();
    // The barrier is either completed with the end code or refused once the error is known.
    const unsigned barrier = service->waitForUpdates();
    EXPECT_TRUE(barrier == k6726 || barrier == k6717) << std::hex << barrier;
    EXPECT_EQ(service->registerName("Q", "SYS", CMObjectType(4), CMResourceType(0), CMConfigItemSignature("B")),
              k6717);
    EXPECT_EQ(find("Q", "SYS", 4, nullptr, 0, k6717), std::vector<std::string>{});
    service->stop();
    EXPECT_EQ(service->getReturnCode(), k6726);
    EXPECT_EQ(trace.count("ZEBCM089E Configuration Name Service TRB9 error.  Status = " + std::to_string(c.status)),
              1);
    EXPECT_EQ(trace.count("ZEBCM090E Configuration Name Service shutdown abnormally, rc=421a46"), 1);
    faults.clearFaults();
    service.reset();
    // Nothing of the failed write reached the file.
    for (const CMNameServiceRecord& record : fileRecords()) EXPECT_EQ(record.signature(), "A");
  }
}

TEST_F(NameServiceTest, AFileThatDoesNotOpenEndsTheServiceAtOnce) {
  faults.failNext(zebhost::KeyedCall::kOpen, 8);
  startService();
  EXPECT_EQ(service->stop(), 0u);
  EXPECT_EQ(service->getReturnCode(), 0x421A3Eu);
  EXPECT_TRUE(trace.contains("ZEBCM091E Configuration Name Service TRB9 open failure"));
}

TEST(NameServiceCache, FullCacheReclaimsTheLeastRecentlyUsedShare) {
  auto record = [](int n) {
    CMNameServiceRecord r(("N" + std::to_string(n)).c_str(), "SYS", 4, 0);
    r.setSignature("S" + std::to_string(n));
    return r;
  };
  auto key = [&](int n) { return CMNameServiceCache::keyOf(record(n)); };
  const auto all = [](std::int32_t) { return true; };
  {
    SCOPED_TRACE("4 entries at 20%: nothing to drop, new records are not cached");
    CMNameServiceCache cache(4, 20);
    for (int n = 1; n <= 5; ++n) cache.save(record(n));
    EXPECT_EQ(cache.entries(), 4);
    EXPECT_FALSE(cache.contains(key(5)));
  }
  {
    SCOPED_TRACE("5 entries at 40%: the two least recently used go");
    CMNameServiceCache cache(5, 40);
    for (int n = 1; n <= 5; ++n) cache.save(record(n));
    std::vector<CMConfigItemSignature> found;
    EXPECT_EQ(cache.search("N1", "SYS", 4, all, false, found), 1);
    EXPECT_TRUE(cache.isFresh(key(2), "S2", [](std::uint32_t) { return true; }));
    cache.save(record(6));
    EXPECT_EQ(cache.entries(), 4);
    for (int n : {1, 2, 5, 6}) EXPECT_TRUE(cache.contains(key(n))) << n;
    for (int n : {3, 4}) EXPECT_FALSE(cache.contains(key(n))) << n;
  }
  {
    SCOPED_TRACE("size 0: no cache");
    CMNameServiceCache cache(0, 20);
    cache.save(record(1));
    EXPECT_EQ(cache.entries(), 0);
  }
}

TEST(NameServiceCache, ASavedKeyIsReplacedWhereItStandsAndBecomesTheNewest) {
  auto record = [](const char* name, const char* signature) {
    CMNameServiceRecord r(name, "SYS", 4, 0);
    r.setSignature(signature);
    return r;
  };
  const auto all = [](std::int32_t) { return true; };
  CMNameServiceCache cache(2, 50);
  cache.save(record("A", "A1"));
  cache.save(record("B", "B1"));
  // Full: saving a key it holds reclaims nothing.
  cache.save(CMNameServiceCache::keyOf(record("A", "")), "A2", 7);
  EXPECT_EQ(cache.entries(), 2);
  std::vector<CMConfigItemSignature> found;
  EXPECT_EQ(cache.search("A", "SYS", 4, all, false, found), 1);
  EXPECT_EQ(texts(found), (std::vector<std::string>{"A2"}));
  EXPECT_TRUE(cache.isFresh(CMNameServiceCache::keyOf(record("A", "")), "A2",
                            [](std::uint32_t time) { return time == 7; }));
  // A was used last: the next new key drops B.
  cache.save(record("C", "C1"));
  EXPECT_TRUE(cache.contains(CMNameServiceCache::keyOf(record("A", ""))));
  EXPECT_FALSE(cache.contains(CMNameServiceCache::keyOf(record("B", ""))));
  EXPECT_TRUE(cache.contains(CMNameServiceCache::keyOf(record("C", ""))));
}

TEST(NameServiceCache, APlaceNotedBySearchServesTheSaveOnlyWhileNoEntryCameOrWent) {
  using Key = CMNameServiceCache::Key;
  const auto any = [](std::uint32_t) { return true; };
  const auto signatures = [](const CMNameServiceCache& cache, const char* name) {
    std::vector<CMConfigItemSignature> found;
    cache.search(name, "SYS", 4, [](std::int32_t) { return true; }, false, found);
    return texts(found);
  };
  // The place of a new key, used at once; the place of a held key replaces it there.
  CMNameServiceCache cache(10, 50);
  cache.save(Key("A", "SYS", 4, 0), "A1", 1);
  cache.save(Key("C", "SYS", 4, 0), "C1", 1);
  CMNameServiceCache::Place place;
  EXPECT_FALSE(cache.isFresh(Key("B", "SYS", 4, 0), "B1", any, &place));
  cache.save(Key("B", "SYS", 4, 0), "B1", 1, &place);
  EXPECT_FALSE(cache.isFresh(Key("A", "SYS", 4, 0), "A2", any, &place));
  cache.save(Key("A", "SYS", 4, 0), "A2", 2, &place);
  EXPECT_EQ(cache.entries(), 3);
  EXPECT_EQ(signatures(cache, "A"), (std::vector<std::string>{"A2"}));
  EXPECT_EQ(signatures(cache, "B"), (std::vector<std::string>{"B1"}));

  // Noted before the entry it names went, or before another came: searched again. A,
  // C and E fill a cache of three; B's place is before C.
  struct Case {
    const char* what;
    std::function<void(CMNameServiceCache&)> between;
    std::vector<std::string> b;
  };
  const Case cases[] = {
      {"the next entry removed", [](CMNameServiceCache& c) { c.remove(Key("C", "SYS", 4, 0)); }, {"B1"}},
      {"the key itself saved", [](CMNameServiceCache& c) { c.save(Key("B", "SYS", 4, 0), "B0", 1); }, {"B1"}},
      {"another type of the key saved", [](CMNameServiceCache& c) { c.save(Key("B", "SYS", 4, 9), "B9", 1); },
       {"B1", "B9"}},
      {"a reclaim of A and C", [](CMNameServiceCache& c) { c.save(Key("D", "SYS", 4, 0), "D1", 1); }, {"B1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMNameServiceCache small(4, 50);
    for (const char* name : {"A", "C", "E"}) small.save(Key(name, "SYS", 4, 0), std::string(name) + "1", 1);
    if (std::string_view(c.what).starts_with("a reclaim")) small.save(Key("F", "SYS", 4, 0), "F1", 1);
    CMNameServiceCache::Place stale;
    EXPECT_FALSE(small.isFresh(Key("B", "SYS", 4, 0), "B1", any, &stale));
    c.between(small);
    small.save(Key("B", "SYS", 4, 0), "B1", 1, &stale);
    EXPECT_EQ(signatures(small, "B"), c.b);
  }
}

TEST(NameServiceRecord, TextsOfKnownLengthAreCutAsNulTerminatedOnes) {
  struct Case {
    const char* what;
    std::string name;
    std::string qualifier;
  };
  const Case cases[] = {
      {"short", "Q", "SYS"},
      {"empty", "", ""},
      {"exactly the fields", std::string(48, 'n'), std::string(100, 'q')},
      {"past the fields", std::string(49, 'n') + "X", std::string(101, 'q') + "X"},
      {"a NUL inside", std::string("AB\0CD", 5), std::string("S\0T", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CMNameServiceRecord fromViews(std::string_view(c.name), std::string_view(c.qualifier), 4, -2);
    const CMNameServiceRecord fromTexts(c.name.c_str(), c.qualifier.c_str(), 4, -2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fromViews.bytes()), CMNameServiceRecord::kRecordLength),
              std::string(reinterpret_cast<const char*>(fromTexts.bytes()), CMNameServiceRecord::kRecordLength));
  }
}

TEST(NameServiceRecord, FieldsReadBackWithoutTheirTrailingBlanksOnly) {
  // Every length up to the whole field, blanks inside and at the front kept: a value
  // ending anywhere reads back whole, and nothing past its end.
  const auto value = [](std::size_t length) {
    std::string text;
    // Runs of ten blanks between letters: longer than a step of the cut.
    for (std::size_t i = 0; i < length; ++i) text.push_back(i % 11 == 10 ? static_cast<char>('a' + i % 26) : ' ');
    if (!text.empty()) text.back() = 'Z';
    return text;
  };
  for (std::size_t length = 0; length <= CMNameServiceRecord::kQualifierLength; ++length) {
    SCOPED_TRACE(length);
    const std::string name = value(std::min<std::size_t>(length, CMNameServiceRecord::kNameLength));
    const std::string qualifier = value(length);
    CMNameServiceRecord record(name, qualifier + "   ", 4, 0);
    EXPECT_EQ(record.name(), name);
    EXPECT_EQ(record.qualifier(), qualifier);
    ASSERT_TRUE(record.setSignature(value(std::min<std::size_t>(length, CMNameServiceRecord::kSignatureLength)) + " "));
    EXPECT_EQ(record.signature(), value(std::min<std::size_t>(length, CMNameServiceRecord::kSignatureLength)));
  }
  // All blanks read back empty.
  const CMNameServiceRecord blank(std::string(48, ' '), std::string(100, ' '), 4, 0);
  EXPECT_EQ(blank.name(), "");
  EXPECT_EQ(blank.qualifier(), "");
}

TEST(NameServiceCache, SearchWalksTheResourceTypesOfOneKey) {
  CMNameServiceCache cache(10, 20);
  for (int type : {7, -3, 9}) {
    CMNameServiceRecord r("Q", "SYS", 4, type);
    r.setSignature("S" + std::to_string(type));
    cache.save(r);
  }
  CMNameServiceRecord other("Q", "SYS", 5, 7);
  other.setSignature("OTHER");
  cache.save(other);
  std::vector<CMConfigItemSignature> found;
  EXPECT_EQ(cache.search("Q", "SYS", 4, [](std::int32_t) { return true; }, false, found), 3);
  EXPECT_EQ(texts(found), (std::vector<std::string>{"S-3", "S7", "S9"}));
  found.clear();
  EXPECT_EQ(cache.search("Q", "SYS", 4, [](std::int32_t t) { return t > 0; }, true, found), 1);
  EXPECT_EQ(texts(found), (std::vector<std::string>{"S7"}));
  EXPECT_FALSE(cache.isFresh(CMNameServiceCache::Key("Q", "SYS", 4, 7), "S7", [](std::uint32_t) { return false; }));
  EXPECT_FALSE(cache.isFresh(CMNameServiceCache::Key("Q", "SYS", 4, 7), "SX", [](std::uint32_t) { return true; }));
}

}  // namespace name_service_test
