// The backup through the database: written by the database thread over the keyed files
// or the relational store, after every committed unit, never with a write applied
// while it runs, and its refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "database/data_base.h"
#include "database/data_base_backup.h"
#include "database/keyed_record_layout.h"
#include "foundation/message_log.h"
#include "foundation/substitution_text.h"
#include "host/keyed_file_fault.h"
#include "host/odbc_connection.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/deferred_update.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/backup_records.h"
#include "tests/support/capture_trace.h"
#include "tests/support/forwarding_keyed_file_service.h"
#include "tests/support/framework_thread.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_environment.h"

namespace data_base_backup_steps_test {

using zebtest::attributeText;

using zebtest::ScopedSetting;
using Physical = zebtest::PhysicalRecord;

CMConfigHandle item(unsigned long id, int type = 4) { return CMConfigHandle::createPermanentHandle(type, id); }

CMReturnedDataRecord recordOf(const CMConfigHandle& parent, const CMConfigHandle& handle, const std::string& text,
                              const CMConfigHandle& basedOn = CMConfigHandle(), int deleted = 0) {
  return CMReturnedDataRecord(CMDataBaseKey(parent, handle),
                              CMRecordData(4, basedOn, 4097, text.c_str(), deleted, "name"));
}

// A text of `length` characters that differs from chunk to chunk.
std::string textOf(std::size_t length, char first = 'a') {
  std::string text(length, ' ');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(first + (i / 256 + i) % 23);
  return text;
}

// Passes every call to the inner service; once armed, the n-th read of a cursor waits
// until released, so that a test can hold the database thread inside a backup.
class ReadGate final : public zebtest::ForwardingKeyedFileService {
 public:
  using ForwardingKeyedFileService::ForwardingKeyedFileService;

  // The n-th read from now waits.
  void arm(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    armedAt_ = n;
    held_ = false;
    released_ = false;
  }
  void waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  int readNext(zebhost::KeyedHandle cursor, void* buffer, int bufferLength, int* recordLength) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (armedAt_ > 0 && --armedAt_ == 0) {
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
      }
    }
    return ForwardingKeyedFileService::readNext(cursor, buffer, bufferLength, recordLength);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int armedAt_ = 0;
  bool held_ = false;
  bool released_ = false;
};

// A fresh data directory with the keyed store selected; every keyed-file call passes
// through a service that can fail or hold on request.
class DataBaseBackupStepsTest : public ::testing::Test {
 protected:
  DataBaseBackupStepsTest() { previous_ = zebhost::setKeyedFileService(&gate); }
  ~DataBaseBackupStepsTest() override {
    db.reset();
    zebhost::setKeyedFileService(previous_);
  }

  CMDataBase& start() {
    db.reset();
    db = std::make_unique<CMDataBase>("RZEBAPL", &log);
    return *db;
  }

  // The backup's records, each line read back into the physical record it stands for.
  std::vector<Physical> readBack(const std::string& name) {
    return zebtest::backupFileRecords(std::filesystem::path(dir) / "backup" / name);
  }
  // Every record of the data file in key order, the marker included.
  std::vector<Physical> dataFile() { return zebtest::dataFileRecords(); }
  std::vector<std::string> backupFiles() {
    std::vector<std::string> names;
    const std::filesystem::path folder = std::filesystem::path(dir) / "backup";
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  int commit(std::vector<CMDeferredUpdate> writes) { return db->applyWrites(writes, {}); }
  // Threads commit units of two records while a backup is taken: it holds every unit
  // committed before it was asked for, and each unit whole or not at all.
  void checkBackupDuringCommits();
  static CMDeferredUpdate insertOf(const CMConfigHandle& parent, const CMConfigHandle& handle, const std::string& text) {
    return {CMDeferredUpdate::kInsert, recordOf(parent, handle, text)};
  }

  zebtest::TestEnvironment environment;
  std::string dir = zebtest::makeScratchDir("backup-steps");
  ScopedSetting dataDir{"ZEB_DATA_DIR", dir};
  ScopedSetting backupDir{"ZEB_BACKUP_DIR", ""};
  ScopedSetting noConnectionText{"VRFQJAPL", ""};
  ScopedSetting noSource{"ZEB_GRV_NAME", ""};
  zebtest::CapturingTraceSink trace;
  CM_Log log;
  zebhost::FaultInjectingKeyedFileService faults{zebhost::lmdbKeyedFileService()};
  ReadGate gate{faults};
  std::unique_ptr<CMDataBase> db;
  const CMConfigHandle parent = item(1, 2);
  const CMConfigHandle other = item(2, 2);
  const CMWorkUnitId unit{0, 1};

 private:
  zebhost::KeyedFileService* previous_ = nullptr;
};

TEST_F(DataBaseBackupStepsTest, AKeyedStoreIsBackedUpRecordForRecord) {
  start();
  // Texts at the chunk edges, a based-on handle and a deleted flag, two parents, and a
  // root record of several chunks.
  ASSERT_EQ(db->Put(recordOf(parent, item(10), ""), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(11), textOf(255)), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(12), textOf(256)), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(13), textOf(600)), unit), 1);
  ASSERT_EQ(db->Put(recordOf(other, item(20), textOf(1000, 'k'), item(5, 27), 1), unit), 1);
  CMAttributeSet globals(attributeText(textOf(700, 'r')).c_str(), 1);
  ASSERT_EQ(db->saveGlobalAttributes(globals), 1);
  ASSERT_GE(db->getRootRecordCount(), 3);
  db.reset();
  {
    // The data file's marker record, which no reader hands on.
    Trb9_Class file;
    file.setdbname("RZEBAPLD");
    file.setFileLayout({CMDataFileRecord::kKeySize, CMDataFileRecord::kSize, zebhost::KeyOrder::kDataKey}, 0);
    ASSERT_EQ(file.Open(), 1);
    Physical marker{};
    std::fill_n(marker.begin(), 8, 0xFF);
    file.keyBuffer = file.recordBuffer = marker.data();
    file.keyLength = CMDataFileRecord::kKeySize;
    file.recordLength = CMDataFileRecord::kSize;
    ASSERT_EQ(file.AddRecord(), 1);
    file.Close();
  }
  start();
  CMSubstitutionText text;
  ASSERT_EQ(db->backup("full.bak", &text), cmrc::wide(cmrc::kBackupDone));
  EXPECT_STREQ(static_cast<const char*>(text), "full.bak");
  EXPECT_TRUE(trace.contains("ZEBCM078I Backup successful to file full.bak"));

  std::vector<Physical> stored = dataFile();
  ASSERT_TRUE(std::any_of(stored.begin(), stored.end(), [](const Physical& r) { return CMDataFileRecord(r.data()).isSentinel(); }));
  std::erase_if(stored, [](const Physical& r) { return CMDataFileRecord(r.data()).isSentinel(); });
  const std::vector<Physical> backedUp = readBack("full.bak");
  // Root chunks, 1 + 1 + 2 + 3 chunks under the first parent, 4 under the other.
  EXPECT_EQ(backedUp.size(), static_cast<std::size_t>(db->getRootRecordCount()) + 11);
  EXPECT_TRUE(backedUp == stored);
  for (int i = 0; i < db->getRootRecordCount(); ++i) {
    EXPECT_TRUE(CMDataFileRecord(backedUp[static_cast<std::size_t>(i)].data()).getHandle().isNull());
  }
  EXPECT_EQ(backupFiles(), (std::vector<std::string>{"full.bak", "full.bak.crc"}));
}

TEST_F(DataBaseBackupStepsTest, ARelationalStoreIsBackedUpRecordForRecord) {
  ScopedSetting connection("VRFQJAPL", "Driver=" + zebhost::odbcDriverPath("libsqlite3odbc.so") + ";Database=" + dir +
                                           "/store.db");
  ScopedSetting reset("ZEB_GRV_START", "RESET");
  start();
  ASSERT_NE(CMDataBase::getRelationalStore(), nullptr);
  std::map<CMConfigHandle, std::pair<CMConfigHandle, std::string>> put;  // handle: parent, text
  const std::size_t lengths[] = {1, 200, 253, 511, 1400};
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    const CMConfigHandle handle = item(10 + i);
    const CMConfigHandle under = i % 2 ? parent : other;
    const std::string text = attributeText(textOf(lengths[i], static_cast<char>('a' + i)));
    ASSERT_EQ(db->Put(recordOf(under, handle, text, i == 3 ? item(5, 27) : CMConfigHandle()), unit), 1);
    put[handle] = {under, text};
  }
  CMAttributeSet globals(attributeText(textOf(300, 'r')).c_str(), 1);
  ASSERT_EQ(db->saveGlobalAttributes(globals), 1);

  ASSERT_EQ(db->backup("store.bak", nullptr), cmrc::wide(cmrc::kBackupDone));
  const std::vector<Physical> lines = readBack("store.bak");
  // Gather the chunks back into logical records, checking their sequence and lengths.
  struct Logical {
    CMConfigHandle parent;
    CMConfigHandle basedOn;
    std::int32_t type = 0;
    std::int32_t resourceType = 0;
    std::string text;
    int chunks = 0;
  };
  std::vector<std::pair<CMConfigHandle, Logical>> records;
  for (const Physical& bytes : lines) {
    const CMDataFileRecord line(bytes.data());
    if (records.empty() || records.back().first != line.getHandle() ||
        records.back().second.parent != line.getParentHandle()) {
      ASSERT_EQ(line.getSequence(), 0);
      records.push_back({line.getHandle(), {line.getParentHandle(), line.getBasedOnHandle(), line.getObjectType(),
                                            line.getResourceType(), "", 0}});
    }
    Logical& logical = records.back().second;
    ASSERT_EQ(line.getSequence(), logical.chunks);
    ++logical.chunks;
    const auto* chunk = reinterpret_cast<const char*>(line.getText());
    logical.text.append(chunk, strnlen(chunk, CMDataFileRecord::kChunkSize));
  }
  ASSERT_EQ(records.size(), put.size() + 1);
  // The root row first, with the configuration-wide attributes.
  EXPECT_TRUE(records[0].first.isNull());
  EXPECT_TRUE(records[0].second.parent.isNull());
  CMAttributeSet stored;
  db->getGlobalAttributes(stored);
  std::string rootText(static_cast<std::size_t>(stored.getCharAttributeSize()), '\0');
  stored.getCharAttribute(rootText.data(), static_cast<int>(rootText.size()));
  EXPECT_EQ(records[0].second.text, rootText.c_str());
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto& [handle, logical] = records[i];
    SCOPED_TRACE(handle.getId());
    ASSERT_EQ(put.count(handle), 1u);
    // What the store reads back for the item is what the backup holds.
    CMReturnedRecordSet set;
    ASSERT_EQ(db->Get(set, CMRealDBKey(CMDataBaseKey(logical.parent, handle))), 1);
    std::unique_ptr<CMReturnedDataRecord> read(set.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(logical.parent, put[handle].first);
    EXPECT_EQ(logical.text, read->getData().getAttributeString());
    EXPECT_EQ(logical.basedOn, read->getData().getBasedOnHandle());
    EXPECT_EQ(logical.type, 4);
    EXPECT_EQ(logical.resourceType, 4097);
    EXPECT_EQ(logical.chunks, static_cast<int>(logical.text.size() / 256 + 1));
  }
}

TEST_F(DataBaseBackupStepsTest, ABackupDuringCommitsHoldsEveryUnitCommittedBeforeItAndNoHalfUnit) {
  start();
  checkBackupDuringCommits();
}

TEST_F(DataBaseBackupStepsTest, OnTheRelationalStoreABackupDuringCommitsHoldsEveryUnitCommittedBeforeIt) {
  ScopedSetting connection("VRFQJAPL", "Driver=" + zebhost::odbcDriverPath("libsqlite3odbc.so") + ";Database=" + dir +
                                           "/store.db");
  ScopedSetting reset("ZEB_GRV_START", "RESET");
  start();
  ASSERT_NE(CMDataBase::getRelationalStore(), nullptr);
  checkBackupDuringCommits();
}

// A key whose read, on the database thread, waits until the test lets it go on: the
// thread then stands between two records of a backup and holds no lock.
class HeldReadKey : public CMDataBaseKey {
 public:
  HeldReadKey(const CMConfigHandle& parent, std::latch& reading, std::latch& proceed)
      : CMDataBaseKey(parent, CMConfigHandle()), reading_(reading), proceed_(proceed) {}
  int Get(CMDataBaseServices* database, CMReturnedRecordSet& set, int direct) const override {
    reading_.count_down();
    proceed_.wait();
    return CMDataBaseKey::Get(database, set, direct);
  }

 private:
  std::latch& reading_;
  std::latch& proceed_;
};

TEST_F(DataBaseBackupStepsTest, WritesCommittedWhileABackupRunsWaitForItAndReadsGoOn) {
  start();
  // Stored through the database thread, as every write of the system is.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(commit({insertOf(parent, item(10 + i), "before")}), 1);
  db->waitForQueuedWrites();
  gate.arm(3);  // the root record, the first item, then held inside the backup
  unsigned rc = 0;
  zebtest::FrameworkThread running([&] { rc = db->backup("held.bak", nullptr); });
  gate.waitUntilHeld();
  // A read posted meanwhile is served between the backup's records.
  std::latch reading(1);
  std::latch proceed(1);
  const HeldReadKey key(parent, reading, proceed);
  CMReturnedRecordSet background;
  int result = 0;
  zebtest::FrameworkThread reader([&] { EXPECT_EQ(db->processBackgroundReadRequest(key, background, result).code(), 0u); });
  ASSERT_TRUE(zebtest::waitUntil([&] { return db->getQueuedReadCount() == 1; }));
  gate.release();
  reading.wait();
  // The backup is under way and its thread reads: commits go on, and reads see them.
  ASSERT_EQ(commit({{CMDeferredUpdate::kUpdate, recordOf(parent, item(10), "after")},
                    insertOf(parent, item(99), "new")}),
            1);
  CMReturnedRecordSet direct;
  ASSERT_EQ(db->Get(direct, CMRealDBKey(CMDataBaseKey(parent, item(99)))), 1);
  EXPECT_EQ(direct.entries(), 1u);
  while (CMReturnedDataRecord* record = direct.get()) delete record;
  proceed.count_down();
  reader.join();
  running.join();
  EXPECT_EQ(rc, cmrc::wide(cmrc::kBackupDone));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(background.entries(), 6u);
  while (CMReturnedDataRecord* record = background.get()) delete record;
  // The file shows the store as it was when the backup started; the writes follow it.
  std::map<CMConfigHandle, std::string> backedUp;
  for (const Physical& bytes : readBack("held.bak")) {
    const CMDataFileRecord line(bytes.data());
    if (line.getParentHandle() == parent) backedUp[line.getHandle()] = reinterpret_cast<const char*>(line.getText());
  }
  EXPECT_EQ(backedUp.size(), 5u);
  EXPECT_EQ(backedUp[item(10)], "before");
  EXPECT_EQ(backedUp.count(item(99)), 0u);
  db->waitForQueuedWrites();
  EXPECT_EQ(db->getQueuedWriteCount(), 0u);
  EXPECT_EQ(CMDataFileRecord(dataFile()[static_cast<std::size_t>(db->getRootRecordCount())].data()).getText()[0], 'a');
}

void DataBaseBackupStepsTest::checkBackupDuringCommits() {
  constexpr int kThreads = 4;
  constexpr int kUnits = 40;
  constexpr unsigned long kPartner = 100000;  // the id of a unit's item under `other`
  std::array<std::atomic<int>, kThreads> committed{};
  std::latch started(kThreads);
  // Attribute texts, which either store takes.
  const std::string longText = attributeText(textOf(300));
  const std::string shortText = attributeText("x");
  std::vector<std::unique_ptr<zebtest::FrameworkThread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<zebtest::FrameworkThread>([&, t] {
      for (int i = 0; i < kUnits; ++i) {
        // One unit writes an item under each parent: a backup holds both or neither.
        const unsigned long id = static_cast<unsigned long>(1000 * (t + 1) + i);
        EXPECT_EQ(commit({insertOf(parent, item(id), longText), insertOf(other, item(id + kPartner), shortText)}), 1);
        committed[static_cast<std::size_t>(t)].fetch_add(1);
        if (i == kUnits / 4) started.count_down();
      }
    }));
  }
  started.wait();
  std::array<int, kThreads> before{};
  for (int t = 0; t < kThreads; ++t) before[static_cast<std::size_t>(t)] = committed[static_cast<std::size_t>(t)].load();
  ASSERT_EQ(db->backup("during.bak", nullptr), cmrc::wide(cmrc::kBackupDone));
  for (auto& thread : threads) thread->join();

  std::set<unsigned long> underParent;
  std::set<unsigned long> underOther;
  for (const Physical& bytes : readBack("during.bak")) {
    const CMDataFileRecord line(bytes.data());
    if (line.getSequence() != 0) continue;
    if (line.getParentHandle() == parent) underParent.insert(line.getHandle().getId());
    if (line.getParentHandle() == other) underOther.insert(line.getHandle().getId() - kPartner);
  }
  EXPECT_EQ(underParent, underOther);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < before[static_cast<std::size_t>(t)]; ++i) {
      EXPECT_EQ(underParent.count(static_cast<unsigned long>(1000 * (t + 1) + i)), 1u) << t << " " << i;
    }
  }
  // Units committed while it ran were held back and are applied after it.
  db->waitForQueuedWrites();
  EXPECT_EQ(db->getQueuedWriteCount(), 0u);
  CMReturnedRecordSet set;
  ASSERT_EQ(db->Get(set, CMRealDBKey(CMDataBaseKey(other, CMConfigHandle()))), 1);
  EXPECT_EQ(set.entries(), static_cast<std::size_t>(kThreads * kUnits));
  while (CMReturnedDataRecord* record = set.get()) delete record;
}

TEST_F(DataBaseBackupStepsTest, RefusalsAndFailuresOfTheRequest) {
  struct Case {
    const char* label;
    const char* name;
    std::function<void()> arrange;
    unsigned code;
    const char* message;  // null: none of 75 to 78
    const char* inserts;
    bool backgroundError;  // handed to the caller's failure report
  };
  const Case cases[] = {
      {"empty name", "", nullptr, CMDataBaseBackup::kNoFileName, nullptr, "", false},
      {"null name", nullptr, nullptr, CMDataBaseBackup::kNoFileName, nullptr, "", false},
      {"parent directory", "../out.bak", nullptr, cmrc::wide(cmrc::kFileNotOpened),
       "ZEBCM075E Unable to open backup file ../out.bak", "../out.bak", true},
      {"separator", "sub/out.bak", nullptr, cmrc::wide(cmrc::kFileNotOpened), "ZEBCM075E", "sub/out.bak", true},
      {"hidden name", ".out", nullptr, cmrc::wide(cmrc::kFileNotOpened), "ZEBCM075E", ".out", true},
      {"browse cannot start", "out.bak", [&] { faults.failNext(zebhost::KeyedCall::kStart, 8); },
       CMDataBaseBackup::kBrowseFailed, "ZEBCM076E Unable to open backup secondary cursor.  Status = 8", "8", true},
      {"read fails", "out.bak", [&] { faults.failNext(zebhost::KeyedCall::kRead, 8); }, CMDataBaseBackup::kReadFailed,
       "ZEBCM077E Browse for backup failed.  Status = 8", "8", true},
  };
  start();
  ASSERT_EQ(commit({insertOf(parent, item(10), textOf(400))}), 1);
  db->waitForQueuedWrites();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.arrange) c.arrange();
    trace.clear();
    CMSubstitutionText text;
    std::vector<unsigned> reported;
    EXPECT_EQ(db->backup(c.name, &text, [&](unsigned rc) { reported.push_back(rc); }), c.code);
    EXPECT_STREQ(static_cast<const char*>(text), c.inserts);
    if (c.message != nullptr) {
      EXPECT_TRUE(trace.contains(c.message));
    } else {
      EXPECT_FALSE(trace.contains("ZEBCM07"));
    }
    EXPECT_EQ(reported, c.backgroundError ? std::vector<unsigned>{c.code} : std::vector<unsigned>{});
    EXPECT_TRUE(backupFiles().empty());
    faults.clearFaults();
  }
  // Nothing stuck: the next backup runs, and writes go on after it.
  EXPECT_EQ(db->backup("after.bak", nullptr), cmrc::wide(cmrc::kBackupDone));
  ASSERT_EQ(commit({insertOf(parent, item(11), "later")}), 1);
  db->waitForQueuedWrites();
  EXPECT_EQ(db->getQueuedWriteCount(), 0u);
}

TEST_F(DataBaseBackupStepsTest, RefusalsOfTheDatabaseState) {
  struct Case {
    const char* label;
    // Runs the backup in the state of the case and answers its code.
    std::function<unsigned()> run;
    unsigned code;
  };
  const Case cases[] = {
      {"the database has stopped",
       [&] {
         db->quiesce();
         return db->backup("out.bak", nullptr);
       },
       cmrc::wide(cmrc::kWorkEnded)},
      {"a queued write failed and waits for recovery",
       [&] {
         {
           // The database thread cannot apply the write before the fault is set.
           CMLockGuard held(db->getDataBaseLock(), kLockExclusive);
           EXPECT_EQ(commit({insertOf(parent, item(20), "x")}), 1);
           faults.failWrite(1);
         }
         db->waitForQueuedWrites();
         faults.clearFaults();
         EXPECT_EQ(db->getQueuedWriteCount(), 1u);
         return db->backup("out.bak", nullptr);
       },
       cmrc::wide(cmrc::kWorkEnded)},
      {"another backup runs",
       [&] {
         gate.arm(3);  // the root record, the first item, then held
         unsigned first = 0;
         zebtest::FrameworkThread running([&] { first = db->backup("first.bak", nullptr); });
         gate.waitUntilHeld();
         const unsigned second = db->backup("second.bak", nullptr);
         // Busy is answered before the name is looked at.
         EXPECT_EQ(db->backup("", nullptr), CMDataBaseBackup::kBusy);
         gate.release();
         running.join();
         EXPECT_EQ(first, cmrc::wide(cmrc::kBackupDone));
         EXPECT_TRUE(trace.contains("ZEBCM078I Backup successful to file first.bak"));
         trace.clear();
         std::filesystem::remove(std::filesystem::path(dir) / "backup" / "first.bak");
         std::filesystem::remove(std::filesystem::path(dir) / "backup" / "first.bak.crc");
         return second;
       },
       CMDataBaseBackup::kBusy},
      {"the database stops while it runs",
       [&] {
         gate.arm(3);
         unsigned first = 0;
         zebtest::FrameworkThread running([&] { first = db->backup("first.bak", nullptr); });
         gate.waitUntilHeld();
         zebtest::FrameworkThread stopping([&] { db->quiesce(); });
         EXPECT_TRUE(zebtest::waitUntil([&] { return db->isStopRequested() != 0; }));
         gate.release();
         running.join();
         stopping.join();
         return first;
       },
       CMDataBaseBackup::kStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case on a database of its own.
    ScopedSetting own("ZEB_DATA_DIR", zebtest::makeScratchDir("backup-state"));
    ScopedSetting ownBackups("ZEB_BACKUP_DIR", dir + "/backup");
    start();
    ASSERT_EQ(commit({insertOf(parent, item(10), "a"), insertOf(parent, item(11), "b")}), 1);
    db->waitForQueuedWrites();
    trace.clear();
    EXPECT_EQ(c.run(), c.code);
    EXPECT_FALSE(trace.contains("ZEBCM078I"));
    EXPECT_TRUE(backupFiles().empty());
    db.reset();
  }
}

}  // namespace data_base_backup_steps_test
