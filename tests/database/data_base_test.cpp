#include "database/data_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <latch>
#include <string_view>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "database/audit_log.h"
#include "database/crash_point.h"
#include "database/grv_rows.h"
#include "database/name_service.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/deferred_update.h"
#include "foundation/exception.h"
#include "foundation/message_log.h"
#include "host/keyed_file_fault.h"
#include "host/odbc_connection.h"
#include "host/sequential_file.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/sym_parm.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/capture_trace.h"
#include "tests/support/forwarding_keyed_file_service.h"
#include "tests/support/framework_thread.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/small_keyed_map.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_environment.h"

namespace data_base_test {

using zebtest::attributeText;

using zebhost::KeyedCall;
using zebtest::ScopedSetting;

CMConfigHandle item(unsigned long id, int type = 4) { return CMConfigHandle::createPermanentHandle(type, id); }

CMReturnedDataRecord recordOf(const CMConfigHandle& parent, const CMConfigHandle& handle, const std::string& text,
                              int type = 4) {
  return CMReturnedDataRecord(CMDataBaseKey(parent, handle),
                              CMRecordData(type, CMConfigHandle(), 4097, text.c_str(), 0, "name"));
}

// A text of `length` characters that differs from chunk to chunk.
std::string textOf(std::size_t length, char first = 'a') {
  std::string text(length, ' ');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(first + (i / 256) % 20);
  return text;
}


// One raw keyed file of the data directory, for arranging what an earlier run or a
// damaged disk left behind.
class RawFile {
 public:
  RawFile(const char* name, int keyLength, int recordLength, zebhost::KeyOrder order)
      : buffer_(static_cast<std::size_t>(recordLength)) {
    file_.setdbname(name);
    file_.setFileLayout({keyLength, recordLength, order}, 1);
    EXPECT_EQ(file_.Open(), 1);
    file_.keyBuffer = buffer_.data();
    file_.keyLength = keyLength;
    file_.recordBuffer = buffer_.data();
    file_.recordLength = recordLength;
  }
  ~RawFile() { file_.Close(); }

  static RawFile data() { return RawFile("RZEBAPLD", 20, 296, zebhost::KeyOrder::kDataKey); }
  static RawFile index() { return RawFile("RZEBAPLA", 8, 16, zebhost::KeyOrder::kBytes); }

  int add(const unsigned char* bytes) {
    std::copy_n(bytes, buffer_.size(), buffer_.begin());
    return file_.AddRecord();
  }
  int remove(const unsigned char* key) {
    std::copy_n(key, file_.keyLength, buffer_.begin());
    return file_.DeleteByKey();
  }
  std::vector<std::vector<unsigned char>> all() {
    std::vector<std::vector<unsigned char>> out;
    std::vector<unsigned char> from(static_cast<std::size_t>(file_.keyLength), 0);
    zebhost::KeyedHandle cursor;
    EXPECT_EQ(file_.OpenSecondaryCursor(&cursor, from.data(), file_.keyLength), 0);
    std::vector<unsigned char> bytes(buffer_.size());
    int length = 0, reason = 0;
    while (file_.BrowseWithSecondaryCursor(cursor, bytes.data(), static_cast<int>(bytes.size()), &length) == 0) {
      out.push_back(bytes);
    }
    file_.CloseSecondaryCursor(cursor, &reason);
    return out;
  }

 private:
  Trb9_Class file_;
  std::vector<unsigned char> buffer_;
};

using Records = std::vector<std::pair<CMConfigHandle, std::string>>;

// A chunk of an item as the data file keeps it.
CMDataFileRecord chunkOf(const CMConfigHandle& parent, const CMConfigHandle& handle, int sequence,
                         const std::string& text) {
  BigData image;
  image.parentHandle = parent;
  image.handle = handle;
  image.objectType = 4;
  image.text = text;
  CMDataFileRecord record;
  CMKeyedRecordLayout::InitDataFromBigData(record, image, sequence);
  return record;
}

// An environment that hands the keyed-file wrappers the database's internal trace.
class TracedEnvironment : public zebtest::TestEnvironment, public CMDataBaseTraceServices {
 public:
  int isDataBaseTraceActive() const override { return 1; }
  CMDataBase_InternalTraceTable* getDataBaseInternalTrace() override {
    return database != nullptr ? &database->getInternalTrace() : nullptr;
  }
  CMDataBase* database = nullptr;
};

// A fresh data directory with the keyed files selected and every keyed-file call
// passing through a service that can fail on request.
class DataBaseTest : public ::testing::Test {
 protected:
  DataBaseTest() { previous_ = zebhost::setKeyedFileService(&faults); }
  ~DataBaseTest() override {
    environment.database = nullptr;
    db.reset();
    zebhost::setKeyedFileService(previous_);
  }

  CMDataBase& start() {
    environment.database = nullptr;
    db.reset();
    db = std::make_unique<CMDataBase>("RZEBAPL", &log);
    environment.database = db.get();
    return *db;
  }
  void stop() {
    environment.database = nullptr;
    db.reset();
  }

  // The records of a key, as (handle, text) pairs.
  std::vector<std::pair<CMConfigHandle, std::string>> get(const CMConfigHandle& parent, const CMConfigHandle& handle,
                                                          int* result = nullptr) {
    CMReturnedRecordSet set;
    const int answer = db->Get(set, CMRealDBKey(CMDataBaseKey(parent, handle)));
    if (result != nullptr) *result = answer;
    std::vector<std::pair<CMConfigHandle, std::string>> out;
    while (CMReturnedDataRecord* record = set.get()) {
      const char* text = record->getData().getAttributeString();
      out.emplace_back(record->getKey().getHandle(), text != nullptr ? text : "");
      delete record;
    }
    return out;
  }
  // The children of `parent`, each with whether the read found nothing stored below it.
  std::vector<std::pair<CMConfigHandle, bool>> nothingBelowOfChildren(const CMConfigHandle& parent) {
    CMReturnedRecordSet set;
    db->Get(set, CMRealDBKey(CMDataBaseKey(parent, CMConfigHandle())));
    std::vector<std::pair<CMConfigHandle, bool>> out;
    while (std::unique_ptr<CMReturnedDataRecord> record{set.get()}) {
      out.emplace_back(record->getKey().getHandle(), record->nothingStoredBelow());
    }
    return out;
  }
  // Cursors started on the files so far, as the internal trace recorded them.
  int browses() const {
    int count = 0;
    for (const CMComponentTraceEntry* e : db->getInternalTrace().snapshot()) {
      if (static_cast<const CMDataBase_InternalTraceEntry*>(e)->getKind() == CMDataBase_InternalTraceEntry::kStartBrowse) {
        ++count;
      }
    }
    return count;
  }
  std::optional<std::string> textOfItem(const CMConfigHandle& parent, const CMConfigHandle& handle) {
    auto records = get(parent, handle);
    if (records.size() != 1) return std::nullopt;
    return records[0].second;
  }
  std::string rootText() {
    CMAttributeSet set;
    db->getGlobalAttributes(set);
    std::string text(static_cast<std::size_t>(set.getCharAttributeSize()), '\0');
    set.getCharAttribute(text.data(), static_cast<int>(text.size()));
    return text.c_str();
  }
  int chunksStored(const CMConfigHandle& parent, const CMConfigHandle& handle) {
    RawFile data = RawFile::data();
    int count = 0;
    for (const auto& bytes : data.all()) {
      const CMDataFileRecord record(bytes.data());
      if (record.getParentHandle() == parent && record.getHandle() == handle) ++count;
    }
    return count;
  }

  TracedEnvironment environment;
  std::string dir = zebtest::makeScratchDir("database");
  ScopedSetting dataDir{"ZEB_DATA_DIR", dir};
  ScopedSetting noConnectionText{"VRFQJAPL", ""};
  ScopedSetting noSource{"ZEB_GRV_NAME", ""};
  zebtest::CapturingTraceSink trace;
  CM_Log log;
  zebhost::FaultInjectingKeyedFileService faults{zebhost::lmdbKeyedFileService()};
  std::unique_ptr<CMDataBase> db;
  const CMConfigHandle parent = item(1, 2);
  const CMWorkUnitId unit{0, 1};

 private:
  zebhost::KeyedFileService* previous_ = nullptr;
};

// ---- construction ----

TEST_F(DataBaseTest, AFreshDirectoryGetsBothFilesARootRecordAndRunningThreads) {
  CMDataBase& database = start();
  EXPECT_EQ(database.isOpen(), 1);
  EXPECT_EQ(database.isUnavailable(), 0);
  EXPECT_EQ(database.hasDataBaseThread(), 1);
  EXPECT_EQ(database.isLoggerRunning(), 1);
  EXPECT_EQ(CMDataBase::getRelationalStore(), nullptr);
  EXPECT_TRUE(trace.contains("GRV Not present, using TRB9"));
  // An empty root record: one chunk, all header fields zero, and an index built from it.
  EXPECT_EQ(database.getRootRecordCount(), 1);
  EXPECT_EQ(rootText(), "");
  EXPECT_TRUE(trace.contains("ZEBCM084I Alternate index RZEBAPLA was successfully built"));
  EXPECT_EQ(database.hasStopped(), 0);
  database.quiesce();
  EXPECT_EQ(database.hasDataBaseThread(), 0);
  EXPECT_EQ(database.isLoggerRunning(), 0);
  // Stopped: it says so, and a unit is refused.
  EXPECT_EQ(database.hasStopped(), 1);
  const CMReturnedDataRecord refused(CMDataBaseKey(CMConfigHandle(), CMConfigHandle::createPermanentHandle(4, 1)),
                                     CMRecordData(4, CMConfigHandle(), 7, nullptr, 0, "NAME"));
  EXPECT_EQ(database.applyWrites({CMDeferredUpdate(CMDeferredUpdate::kInsert, refused)}, {}), 0);
  // A second quiesce finds no thread.
  database.quiesce();
  stop();
  RawFile data = RawFile::data();
  const auto records = data.all();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], std::vector<unsigned char>(296, 0));
  RawFile index = RawFile::index();
  EXPECT_EQ(index.all(), std::vector<std::vector<unsigned char>>(1, std::vector<unsigned char>(16, 0)));
}

TEST_F(DataBaseTest, AStartWithAnIndexAlreadyBuiltBuildsNothing) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), "x"), unit), 1);
  stop();
  trace.clear();
  start();
  EXPECT_FALSE(trace.contains("ZEBCM084I"));
  EXPECT_FALSE(trace.contains("ZEBCM086I"));
  CMConfigHandle found;
  EXPECT_EQ(db->getParentHandle(item(10), found).code(), 0u);
  EXPECT_EQ(found, parent);
}

TEST_F(DataBaseTest, KeyedFilesThatDoNotOpen) {
  struct Case {
    const char* label;
    const char* file;     // pre-made with a layout the database refuses, or (index) a folder
    const char* message;  // message 30 with its label
    int threads;
  };
  // A damaged or foreign index is rebuilt (the host program's store-file test), so the
  // index that does not open is one that cannot be read at all, beside a data file.
  const Case cases[] = {
      {"data file: threads run, record operations answer 0", "RZEBAPLD",
       "ZEBCM030W TRB9 OPEN  Failed Function:CMDataBase::CMDataBase File=KEYD2 Status=8", 1},
      {"alternate index: no threads", "RZEBAPLA",
       "ZEBCM030W TRB9 OPEN  Failed Function:CMDataBase::CMDataBase File=KEYA Status=8", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string where = zebtest::makeScratchDir("database");
    ScopedSetting dataDirectory("ZEB_DATA_DIR", where);
    if (std::string(c.file) == "RZEBAPLA") {
      { RawFile data = RawFile::data(); }
      std::filesystem::create_directory(std::filesystem::path(where) / c.file);
    } else {
      RawFile wrong(c.file, 4, 4, zebhost::KeyOrder::kBytes);
    }
    trace.clear();
    CMDataBase& database = start();
    EXPECT_TRUE(trace.contains(c.message));
    EXPECT_EQ(database.isOpen(), 0);
    EXPECT_EQ(database.hasDataBaseThread(), c.threads);
    EXPECT_EQ(database.isLoggerRunning(), c.threads);
    EXPECT_EQ(database.Put(recordOf(parent, item(10), "x"), unit), 0);
    int result = -1;
    EXPECT_TRUE(get(parent, CMConfigHandle(), &result).empty());
    EXPECT_EQ(result, 0);
    CMConfigHandle found;
    EXPECT_EQ(database.getParentHandle(item(10), found).code(), cmrc::wide(6788));
    stop();
  }
}

// Refuses every connection as a store that is not there.
class RefusedConnects : public zebhost::OdbcFaultInjector {
 public:
  std::optional<zebhost::OdbcDiagnostic> beforeConnect() override {
    return zebhost::OdbcDiagnostic{"08001", 0, "refused"};
  }
};

TEST_F(DataBaseTest, ARelationalStoreAskedForButUnreachableLeavesTheDatabaseClosedWithoutThreads) {
  ScopedSetting text("VRFQJAPL", "Driver=" + zebhost::odbcDriverPath("libsqlite3odbc.so") + ";Database=" + dir +
                                     "/store.db");
  RefusedConnects refused;
  CMGRVDatabase::Options options;
  options.faults = &refused;
  options.sleep = [](std::chrono::milliseconds) {};
  CMDataBase database("RZEBAPL", &log, options);
  EXPECT_TRUE(trace.contains("GRV Requested but Not present, Terminating"));
  EXPECT_TRUE(trace.contains("ZEBCM099E GRV Environment Error; Unable to open Database, Terminating"));
  EXPECT_EQ(database.isOpen(), 0);
  EXPECT_EQ(database.hasDataBaseThread(), 0);
  EXPECT_EQ(database.isLoggerRunning(), 0);
  EXPECT_EQ(CMDataBase::getRelationalStore(), nullptr);
  EXPECT_EQ(database.Put(recordOf(parent, item(10), "x"), unit), 0);
  // No keyed file stands in for the store.
  EXPECT_FALSE(trace.contains("KEYD2"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "RZEBAPLD"));
}

TEST_F(DataBaseTest, AReachableRelationalStoreTakesEveryRecordOperation) {
  ScopedSetting text("VRFQJAPL", "Driver=" + zebhost::odbcDriverPath("libsqlite3odbc.so") + ";Database=" + dir +
                                     "/store.db");
  ScopedSetting reset("ZEB_GRV_START", "RESET");
  CMDataBase database("RZEBAPL", &log);
  ASSERT_NE(CMDataBase::getRelationalStore(), nullptr);
  EXPECT_EQ(database.isOpen(), 1);
  EXPECT_EQ(database.hasDataBaseThread(), 1);
  ASSERT_EQ(database.Put(recordOf(parent, item(10), attributeText("x")), unit), 1);
  CMReturnedRecordSet set;
  ASSERT_EQ(database.Get(set, CMRealDBKey(CMDataBaseKey(parent, CMConfigHandle()))), 1);
  EXPECT_EQ(set.entries(), 1u);
  CMConfigHandle found;
  EXPECT_EQ(database.getParentHandle(item(10), found).code(), 0u);
  EXPECT_EQ(found, parent);
  EXPECT_EQ(database.getParentHandle(item(11), found).code(), cmrc::wide(6788));
  EXPECT_EQ(database.isAlternateIndexEmpty(), 0);
  EXPECT_EQ(database.storedItemCount(), 0u);
  EXPECT_EQ(database.insertToAlternateIndex(CMDataFileRecord()).code(), 1u);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "RZEBAPLD"));
}

TEST_F(DataBaseTest, OnTheRelationalStoreNamesAreNotRegisteredAndLookupsSearchTheItemRows) {
  ScopedSetting text("VRFQJAPL", "Driver=" + zebhost::odbcDriverPath("libsqlite3odbc.so") + ";Database=" + dir +
                                     "/store.db");
  ScopedSetting reset("ZEB_GRV_START", "RESET");
  CMDataBase database("RZEBAPL", &log);
  ASSERT_NE(CMDataBase::getRelationalStore(), nullptr);
  const CMConfigHandle system = item(10, CMObjectType::kManagedSystem);
  const int resource = 4096 + 7;
  ASSERT_EQ(database.Put(CMReturnedDataRecord(CMDataBaseKey(CMConfigHandle(), system),
                                              CMRecordData(CMObjectType::kManagedSystem, CMConfigHandle(), 0, nullptr,
                                                           0, "sysA")),
                         unit),
            1);
  ASSERT_EQ(database.Put(CMReturnedDataRecord(CMDataBaseKey(system, item(11)),
                                              CMRecordData(4, CMConfigHandle(), resource, nullptr, 0, "res")),
                         unit),
            1);
  CMNameService names;
  ASSERT_EQ(names.start(), 1);
  // Registering names an item the store does not hold: nothing is kept, nothing found.
  EXPECT_EQ(names.registerName("ghost", "sysA", CMObjectType(4), CMResourceType(resource),
                               CMConfigItemSignature(item(12))),
            0u);
  names.waitForUpdates();
  std::vector<CMConfigItemSignature> found;
  EXPECT_EQ(names.findSignatures(found, "ghost", "sysA", CMObjectType(4), nullptr, 0), 0u);
  EXPECT_TRUE(found.empty());
  // The stored item is found by its row, without ever being registered.
  const CMResourceType types[] = {CMResourceType(resource)};
  EXPECT_EQ(names.findSignatures(found, "res", "sysA", CMObjectType(4), types, 1), 0u);
  EXPECT_EQ(found, std::vector<CMConfigItemSignature>{CMConfigItemSignature(item(11))});
  EXPECT_EQ(names.unregisterName("res", "sysA", CMObjectType(4), CMResourceType(resource)), 0u);
  names.waitForUpdates();
  found.clear();
  EXPECT_EQ(names.findSignatures(found, "res", "sysA", CMObjectType(4), nullptr, 0), 0u);
  EXPECT_EQ(found.size(), 1u);
  // The store's refusals reach the caller.
  EXPECT_EQ(names.findSignatures(found, std::string(65, 'r').c_str(), "", CMObjectType(4), nullptr, 0),
            cmrc::wide(CMGRVRows::kNameTooLong));
  EXPECT_EQ(names.stop(), 0u);
}

// ---- reading ----

TEST_F(DataBaseTest, GetReadsOneRecordOrTheChildrenButNeverTheRoot) {
  start();
  const std::string longText = textOf(700);
  ASSERT_EQ(db->Put(recordOf(CMConfigHandle(), item(1, 2), "top"), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(10), longText), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(11), textOf(256)), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(12), ""), unit), 1);
  ASSERT_EQ(db->Put(recordOf(item(10), item(20), "grandchild"), unit), 1);
  stop();
  // A new run reads what the last one stored.
  start();
  int result = -1;
  const auto top = get(CMConfigHandle(), CMConfigHandle(), &result);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].first, item(1, 2));

  const auto children = get(parent, CMConfigHandle(), &result);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0], std::make_pair(item(10), longText));
  EXPECT_EQ(children[1], std::make_pair(item(11), textOf(256)));
  EXPECT_EQ(children[2], std::make_pair(item(12), std::string()));

  EXPECT_EQ(textOfItem(parent, item(10)), longText);
  EXPECT_EQ(db->getRecordCounts().getNumRecordsRequired(item(10), parent), 3);
  EXPECT_EQ(db->getRecordCounts().getNumRecordsRequired(item(11), parent), 2);

  EXPECT_TRUE(get(parent, item(99), &result).empty());
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(get(item(12), CMConfigHandle(), &result).empty());
  EXPECT_EQ(result, 1);
}

// A read that found no record under a parent answers the next read of that parent, and
// of the parents it passed by, without a cursor until the data file changes; the parent
// of a read of one record was not seen whole and is read again. (The file orders
// parents by their bytes, the low byte of the number first.)
TEST_F(DataBaseTest, ParentsSeenEmptyAreAnsweredWithoutACursorUntilTheFileChanges) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), "ten"), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(11), "eleven"), unit), 1);
  ASSERT_EQ(db->Put(recordOf(item(50), item(60), "sixty"), unit), 1);
  int result = -1;
  const struct {
    CMConfigHandle parent;
    CMConfigHandle handle;
    Records expected;
    int result;
    bool browses;
  } reads[] = {
      {item(12), CMConfigHandle(), {}, 1, true},    // seen now
      {item(12), CMConfigHandle(), {}, 1, false},   // known
      {item(13), item(70), {}, 0, false},           // in the same gap
      {item(50), CMConfigHandle(), {{item(60), "sixty"}}, 1, true},
      {item(51), CMConfigHandle(), {}, 1, false},   // after the last parent
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(std::string(r.parent.externText().c_str()) + " " + r.handle.externText().c_str());
    const int before = browses();
    EXPECT_EQ(get(r.parent, r.handle, &result), r.expected);
    EXPECT_EQ(result, r.result);
    EXPECT_EQ(browses() > before, r.browses);
  }
  // One record read past the parent's last child: the parents after it are empty, the
  // parent itself is not.
  EXPECT_TRUE(get(parent, item(99), &result).empty());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(get(parent, CMConfigHandle(), &result).size(), 2u);
  EXPECT_EQ(result, 1);

  // Every write makes the file look new: a child added under a parent seen empty, and one
  // deleted, are found.
  ASSERT_EQ(db->Put(recordOf(item(12), item(40), "forty"), unit), 1);
  EXPECT_EQ(get(item(12), CMConfigHandle()), (Records{{item(40), "forty"}}));
  EXPECT_TRUE(get(item(51), CMConfigHandle()).empty());
  ASSERT_EQ(db->Put(recordOf(item(51), item(41), "forty-one"), unit), 1);
  EXPECT_EQ(get(item(51), CMConfigHandle()), (Records{{item(41), "forty-one"}}));
  ASSERT_EQ(db->Delete(recordOf(item(12), item(40), "forty"), unit), 1);
  EXPECT_TRUE(get(item(12), CMConfigHandle()).empty());
  ASSERT_EQ(db->Put(recordOf(item(12), item(40), "again"), unit), 1);
  EXPECT_EQ(get(item(12), CMConfigHandle()), (Records{{item(40), "again"}}));
}

// Learning the parents steps from each parent that holds records to the next one: the
// children of every other parent are then read without a cursor, and a read of a
// parent's children tells of each child whether anything is stored below it, until the
// data file changes.
TEST_F(DataBaseTest, LearntParentsAnswerEveryEmptyParentAndMarkChildrenWithNothingBelow) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), "ten"), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(11), textOf(700)), unit), 1);
  ASSERT_EQ(db->Put(recordOf(item(10), item(20), "twenty"), unit), 1);
  ASSERT_EQ(db->Put(recordOf(item(50), item(60), "sixty"), unit), 1);
  stop();
  start();
  db->learnStoredParents();
  const int learnt = browses();
  const struct {
    CMConfigHandle parent;
    Records expected;
    bool browses;
  } reads[] = {
      {parent, {{item(10), "ten"}, {item(11), textOf(700)}}, true},
      {item(10), {{item(20), "twenty"}}, true},
      {item(50), {{item(60), "sixty"}}, true},
      {item(11), {}, false},
      {item(20), {}, false},
      {item(60), {}, false},
      {item(1, 1), {}, false},
      {item(51), {}, false},
      {item(999999), {}, false},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.parent.externText().c_str());
    const int before = browses();
    int result = -1;
    EXPECT_EQ(get(r.parent, CMConfigHandle(), &result), r.expected);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(browses() > before, r.browses);
  }
  EXPECT_GT(learnt, 0);
  using Marks = std::vector<std::pair<CMConfigHandle, bool>>;
  EXPECT_EQ(nothingBelowOfChildren(parent), (Marks{{item(10), false}, {item(11), true}}));
  EXPECT_EQ(nothingBelowOfChildren(item(50)), (Marks{{item(60), true}}));

  // A write makes the file look new: nothing is known empty any more.
  ASSERT_EQ(db->Put(recordOf(item(11), item(30), "thirty"), unit), 1);
  EXPECT_EQ(nothingBelowOfChildren(parent), (Marks{{item(10), false}, {item(11), false}}));
  EXPECT_EQ(get(item(11), CMConfigHandle()), (Records{{item(30), "thirty"}}));
  db->learnStoredParents();
  EXPECT_EQ(nothingBelowOfChildren(parent), (Marks{{item(10), false}, {item(11), false}}));
  EXPECT_EQ(nothingBelowOfChildren(item(11)), (Marks{{item(30), true}}));
}

// A read of one parent's children that ends at a record of a later parent has passed
// every parent in between: their reads then need no cursor, until the file changes.
TEST_F(DataBaseTest, AChildrenReadLearnsTheParentsItPassedEmpty) {
  start();
  ASSERT_EQ(db->Put(recordOf(item(10), item(20), textOf(700)), unit), 1);
  ASSERT_EQ(db->Put(recordOf(item(50), item(60), "sixty"), unit), 1);
  stop();
  start();
  EXPECT_EQ(get(item(10), CMConfigHandle()), (Records{{item(20), textOf(700)}}));
  const struct {
    CMConfigHandle parent;
    Records expected;
    bool browses;
  } reads[] = {
      {item(11), {}, false},
      {item(49), {}, false},
      {item(50), {{item(60), "sixty"}}, true},
      {item(10), {{item(20), textOf(700)}}, true},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.parent.externText().c_str());
    const int before = browses();
    EXPECT_EQ(get(r.parent, CMConfigHandle()), r.expected);
    EXPECT_EQ(browses() > before, r.browses);
  }
  ASSERT_EQ(db->Put(recordOf(item(30), item(31), "thirty-one"), unit), 1);
  const int before = browses();
  EXPECT_EQ(get(item(30), CMConfigHandle()), (Records{{item(31), "thirty-one"}}));
  EXPECT_GT(browses(), before);
}

TEST_F(DataBaseTest, ABrokenChunkSequenceWritesItsMessageAndGivesBothLocksBack) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), textOf(700)), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(11), "whole"), unit), 1);
  stop();
  {
    RawFile data = RawFile::data();
    // item 10 loses chunk 1; item 12 has only a chunk 1 behind item 11.
    ASSERT_EQ(data.remove(chunkOf(parent, item(10), 1, "").bytes().data()), 1);
    ASSERT_EQ(data.add(chunkOf(parent, item(12), 1, "").bytes().data()), 1);
  }
  start();
  // The dump shows the key of the chunk that broke the sequence: its second line starts
  // with the chunk's number.
  struct Case {
    const char* label;
    CMConfigHandle handle;
    const char* message;
    const char* dumpedSequence;
  };
  const Case cases[] = {
      {"single record, chunk missing", item(10), "ZEBCM087E Missing Key detected in configuration database",
       "0010-02000000"},
      {"children, chunk missing in the first item", CMConfigHandle(),
       "ZEBCM087E Missing Key detected in configuration database", "0010-02000000"},
      {"single record not starting at chunk 0", item(12),
       "ZEBCM087E Missing Key detected in configuration database", "0010-01000000"},
  };
  for (const Case& c : cases) {
    // Through Get, and as an item reads its children: served on the caller's thread
    // while nothing is queued.
    for (const bool throughGet : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (throughGet ? ", through Get" : ", as an item reads"));
      trace.clear();
      std::optional<std::uint32_t> thrown;
      zebtest::FrameworkThread reader(
          [&] {
            try {
              if (throughGet) {
                get(parent, c.handle);
              } else {
                CMReturnedRecordSet set;
                db->readRecords(CMDataBaseKey(parent, c.handle), set, 0);
              }
            } catch (const CMException& e) {
              thrown = e.code();
            }
            // The reader holds nothing once the exception is out of the read.
            EXPECT_EQ(db->getDataBaseLock().getExclusiveOwner(), 0u);
            EXPECT_EQ(db->getDeferredUpdateLock().getExclusiveOwner(), 0u);
            EXPECT_EQ(db->getDeferredUpdateLock().getSharedCount(CMThread::getCurrentThreadId()), 0);
          },
          zebtest::FrameworkThread::Kind::kConfigMgr);
      reader.join();
      EXPECT_EQ(thrown, cmrc::wide(6160));
      EXPECT_TRUE(trace.contains(c.message));
      EXPECT_TRUE(trace.contains("Duplicate key D"));
      EXPECT_TRUE(trace.contains(c.dumpedSequence));
    }
  }
  // Another thread reads on: no lock was kept.
  EXPECT_EQ(textOfItem(parent, item(11)), "whole");
}

TEST_F(DataBaseTest, ALaterChildThatDoesNotStartAtChunkZeroIsADuplicateKey) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), "first"), unit), 1);
  stop();
  {
    RawFile data = RawFile::data();
    ASSERT_EQ(data.add(chunkOf(parent, item(11), 1, "").bytes().data()), 1);
  }
  start();
  EXPECT_THROW(get(parent, CMConfigHandle()), CMException);
  EXPECT_TRUE(trace.contains("ZEBCM074E Duplicate Key detected in configuration database"));
  EXPECT_EQ(db->getDataBaseLock().getExclusiveOwner(), 0u);
}

// ---- writing ----

TEST_F(DataBaseTest, PutUpdateAndDeleteFollowTheRecordCounts) {
  start();
  const CMConfigHandle handle = item(10);
  // An update of an item never stored becomes an insert.
  ASSERT_EQ(db->Update(recordOf(parent, handle, textOf(300)), unit), 1);
  EXPECT_EQ(db->getRecordCounts().getNumRecordsRequired(handle, parent), 2);
  // A put of a counted item becomes an update: grown to three chunks, then shrunk to one.
  ASSERT_EQ(db->Put(recordOf(parent, handle, textOf(700)), unit), 1);
  EXPECT_EQ(db->getRecordCounts().getNumRecordsRequired(handle, parent), 3);
  EXPECT_EQ(textOfItem(parent, handle), textOf(700));
  ASSERT_EQ(db->Update(recordOf(parent, handle, "short"), unit), 1);
  EXPECT_EQ(textOfItem(parent, handle), "short");
  stop();
  EXPECT_EQ(chunksStored(parent, handle), 1);
  start();
  // Delete of an item neither counted nor stored touches no file.
  const int writes = faults.writes();
  EXPECT_EQ(db->Delete(recordOf(parent, item(11), ""), unit), 1);
  EXPECT_EQ(faults.writes(), writes);
  ASSERT_EQ(db->Put(recordOf(parent, item(11), "y"), unit), 1);
  ASSERT_EQ(db->Delete(recordOf(parent, item(11), ""), unit), 1);
  EXPECT_EQ(db->getRecordCounts().getNumRecordsRequired(item(11), parent), 0);
  EXPECT_EQ(textOfItem(parent, item(11)), std::nullopt);
  CMConfigHandle found;
  EXPECT_EQ(db->getParentHandle(item(11), found).code(), cmrc::wide(6788));
}

TEST_F(DataBaseTest, ARecordStoredByAnEarlierRunIsFoundByPutAndDelete) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), textOf(700)), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(11), "doomed"), unit), 1);
  stop();
  // A new run: the record-count table is empty, the records are stored.
  start();
  ASSERT_EQ(db->getRecordCounts().entries(), 0u);
  EXPECT_EQ(db->Put(recordOf(parent, item(10), "replaced"), unit), 1);
  EXPECT_EQ(db->Delete(recordOf(parent, item(11), ""), unit), 1);
  EXPECT_EQ(get(parent, CMConfigHandle()), (std::vector<std::pair<CMConfigHandle, std::string>>{
                                                {item(10), "replaced"}}));
  CMConfigHandle found;
  EXPECT_EQ(db->getParentHandle(item(11), found).code(), cmrc::wide(6788));
  stop();
  EXPECT_EQ(chunksStored(parent, item(10)), 1);
  EXPECT_EQ(chunksStored(parent, item(11)), 0);
}

TEST_F(DataBaseTest, TheNullHandleIsNeverWritten) {
  start();
  const int writes = faults.writes();
  const CMReturnedDataRecord root = recordOf(CMConfigHandle(), CMConfigHandle(), "<1,0,1,x>");
  EXPECT_EQ(db->Put(root, unit), 0);
  EXPECT_EQ(db->Update(root, unit), 0);
  EXPECT_EQ(db->Delete(root, unit), 0);
  EXPECT_EQ(faults.writes(), writes);
  EXPECT_EQ(rootText(), "");
}

TEST_F(DataBaseTest, WhileRecoveringEveryWriteReplacesWhatIsStored) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), textOf(700)), unit), 1);
  stop();
  start();
  db->setRecovering(1);
  // Applied once more: the stored record is replaced, not duplicated.
  EXPECT_EQ(db->Put(recordOf(parent, item(10), "again"), unit), 1);
  EXPECT_EQ(db->Put(recordOf(parent, item(10), "again"), unit), 1);
  EXPECT_EQ(db->Update(recordOf(parent, item(11), "new"), unit), 1);
  EXPECT_EQ(db->Delete(recordOf(parent, item(12), ""), unit), 1);
  EXPECT_EQ(db->getRecordCounts().entries(), 0u);
  db->setRecovering(0);
  EXPECT_EQ(get(parent, CMConfigHandle()),
            (std::vector<std::pair<CMConfigHandle, std::string>>{{item(10), "again"}, {item(11), "new"}}));
  CMConfigHandle found;
  EXPECT_EQ(db->getParentHandle(item(11), found).code(), 0u);
  stop();
  EXPECT_EQ(chunksStored(parent, item(10)), 1);
}

// The keyed files take the records the relational store takes: a name longer than 64 is
// refused with the store's code before any keyed-file write, a new record or an update.
TEST_F(DataBaseTest, ANameLongerThan64IsRefusedBeforeAnythingIsWritten) {
  start();
  auto named = [&](const CMConfigHandle& handle, const std::string& text, const std::string& name) {
    return CMReturnedDataRecord(CMDataBaseKey(parent, handle),
                                CMRecordData(4, CMConfigHandle(), 4097, text.c_str(), 0, name.c_str()));
  };
  ASSERT_EQ(db->Put(named(item(10), "kept", "short"), unit), 1);
  const int writes = faults.writes();
  EXPECT_EQ(db->Put(named(item(11), "new", std::string(65, 'n')), unit), 0);
  EXPECT_EQ(db->Update(named(item(10), "changed", std::string(65, 'n')), unit), 0);
  EXPECT_EQ(faults.writes(), writes);
  EXPECT_EQ(trace.count("refused: a name of 65 characters is longer than 64 (code 6741)"), 2);
  EXPECT_EQ(textOfItem(parent, item(10)), "kept");
  EXPECT_EQ(textOfItem(parent, item(11)), std::nullopt);
  EXPECT_EQ(db->Put(named(item(11), "new", std::string(64, 'n')), unit), 1);
  EXPECT_EQ(textOfItem(parent, item(11)), "new");
}

// On a new data file the record counts stand in for reads of the file; what they cannot
// vouch for (a write past them, a commit that failed) sends every later write to the file.
TEST_F(DataBaseTest, OnANewDataFileEveryWriteStillFindsWhatIsStored) {
  const CMConfigHandle other = item(2, 2);
  struct Case {
    const char* label;
    std::function<void()> before;
    CMConfigHandle parentNow;  // of item 10 after the case's writes
  };
  const Case cases[] = {
      {"an item written under one parent and then another keeps one index record",
       [&] { ASSERT_EQ(db->Put(recordOf(parent, item(10), textOf(700)), unit), 1); }, other},
      {"a record written while recovering",
       [&] {
         db->setRecovering(1);
         ASSERT_EQ(db->Put(recordOf(other, item(10), textOf(700)), unit), 1);
         db->setRecovering(0);
       },
       other},
      {"an update whose commit failed",
       [&] {
         ASSERT_EQ(db->Put(recordOf(parent, item(11), textOf(700)), unit), 1);
         ASSERT_EQ(db->Put(recordOf(other, item(10), textOf(700)), unit), 1);
         // The same rewrite of a twin shows how many writes it takes; the last is the commit.
         const int before = faults.writes();
         ASSERT_EQ(db->Update(recordOf(parent, item(11), "twin"), unit), 1);
         faults.failWrite(faults.writes() - before);
         EXPECT_EQ(db->Update(recordOf(other, item(10), "lost"), unit), 0);
         faults.clearFaults();
       },
       other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    stop();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    start();
    c.before();
    // Fewer chunks than stored: a write that took the item for new would leave chunks
    // behind or fail on the first one's key.
    EXPECT_EQ(db->Put(recordOf(c.parentNow, item(10), "short"), unit), 1);
    EXPECT_EQ(textOfItem(c.parentNow, item(10)), "short");
    CMConfigHandle found;
    EXPECT_EQ(db->getParentHandle(item(10), found).code(), 0u);
    EXPECT_EQ(found, c.parentNow);
    stop();
    EXPECT_EQ(chunksStored(c.parentNow, item(10)), 1);
    RawFile index = RawFile::index();
    int indexRecords = 0;
    for (const auto& bytes : index.all()) {
      if (CMAlternateIndexRecord(bytes.data()).getHandle() == item(10)) ++indexRecords;
    }
    EXPECT_EQ(indexRecords, 1);
  }
}

TEST_F(DataBaseTest, AFailedWriteLeavesTheWholeLogicalRecordAsItWas) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), textOf(700, 'a')), unit), 1);
  // Rewriting three chunks in place: the second chunk's write fails.
  faults.failWrite(2);
  EXPECT_EQ(db->Update(recordOf(parent, item(10), textOf(600, 'k')), unit), 0);
  faults.clearFaults();
  EXPECT_TRUE(trace.contains("File=TRB9D"));
  stop();
  start();
  EXPECT_EQ(textOfItem(parent, item(10)), textOf(700, 'a'));
}

TEST_F(DataBaseTest, TheRootRecordGrowsShrinksAndIsNeverTorn) {
  start();
  auto setWith = [](const std::string& value) {
    CMAttributeSet set;
    auto* attribute = new CMAttribute(1, 0);
    EXPECT_EQ(attribute->setValue(value).code(), 0u);
    set.insert(attribute);
    return set;
  };
  CMAttributeSet big = setWith(textOf(600));
  db->saveGlobalAttributes(big);
  EXPECT_EQ(db->getRootRecordCount(), 3);
  const std::string stored = rootText();
  EXPECT_NE(stored.find(textOf(600)), std::string::npos);
  // No unit is committing: no attribute 153.
  EXPECT_EQ(stored.find("<153,"), std::string::npos);

  // The second of three chunk writes fails: nothing of the new root is stored, and the
  // database closes itself.
  faults.failWrite(2);
  CMAttributeSet other = setWith(textOf(650, 'k'));
  db->saveGlobalAttributes(other);
  faults.clearFaults();
  EXPECT_TRUE(trace.contains("Function:CMDataBase::saverootrecord File=TRB9T"));
  EXPECT_EQ(db->isOpen(), 0);
  stop();
  start();
  EXPECT_EQ(rootText(), stored);

  CMAttributeSet small = setWith("x");
  db->saveGlobalAttributes(small);
  EXPECT_EQ(db->getRootRecordCount(), 1);
  stop();
  EXPECT_EQ(chunksStored(CMConfigHandle(), CMConfigHandle()), 1);
}

TEST_F(DataBaseTest, ParentLookupsWaitForTheDataBaseLock) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), "x"), unit), 1);
  CMConfigHandle found;
  CMReturnCode rc;
  auto writer = std::make_unique<CMLockGuard>(db->getDataBaseLock(), kLockExclusive);
  zebtest::FrameworkThread reader([&] { rc = db->getParentHandle(item(10), found); },
                                  zebtest::FrameworkThread::Kind::kConfigMgr);
  ASSERT_TRUE(zebtest::waitUntil([&] { return db->getDataBaseLock().getWaiterCount() == 1; }));
  EXPECT_TRUE(found.isNull());
  writer.reset();
  reader.join();
  EXPECT_EQ(rc.code(), 0u);
  EXPECT_EQ(found, parent);
}

// ---- alternate index ----

TEST_F(DataBaseTest, AnIndexRecordIsReplacedWhateverParentItNamed) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), "x"), unit), 1);
  const CMConfigHandle other = item(2, 2);
  ASSERT_EQ(db->insertToAlternateIndex(chunkOf(other, item(10), 0, "")).code(), 0u);
  CMConfigHandle found;
  ASSERT_EQ(db->getParentHandle(item(10), found).code(), 0u);
  EXPECT_EQ(found, other);
  // A parent filter that does not match leaves the record; one that does removes it.
  EXPECT_EQ(db->deleteFromAlternateIndex(item(10), &parent).code(), 0u);
  ASSERT_EQ(db->getParentHandle(item(10), found).code(), 0u);
  EXPECT_EQ(found, other);
  EXPECT_EQ(db->deleteFromAlternateIndex(item(10), &other).code(), 0u);
  EXPECT_EQ(db->getParentHandle(item(10), found).code(), cmrc::wide(6788));
  stop();
  RawFile index = RawFile::index();
  EXPECT_EQ(index.all().size(), 1u);  // the root's
}

// The start-up load sizes its tables by this count: one index record per stored item,
// the root's among them, whatever number of chunks an item takes.
TEST_F(DataBaseTest, TheStoredItemCountIsThatOfTheIndexRecords) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), textOf(700)), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(11), "y"), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(12), "z"), unit), 1);
  ASSERT_EQ(db->Delete(recordOf(parent, item(12), ""), unit), 1);
  EXPECT_EQ(db->storedItemCount(), 3u);
  stop();
  EXPECT_EQ(RawFile::index().all().size(), 3u);
  start();
  EXPECT_EQ(db->storedItemCount(), 3u);
}

TEST_F(DataBaseTest, AnIndexHoldingOnlyTheSentinelIsBuiltAtStart) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), textOf(700)), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(11), "y"), unit), 1);
  stop();
  const std::vector<unsigned char> sentinel(16, 0xFF);
  {
    RawFile index = RawFile::index();
    for (const auto& bytes : index.all()) ASSERT_EQ(index.remove(bytes.data()), 1);
    ASSERT_EQ(index.add(sentinel.data()), 1);
  }
  trace.clear();
  start();
  EXPECT_TRUE(trace.contains("ZEBCM084I Alternate index RZEBAPLA was successfully built"));
  CMConfigHandle found;
  EXPECT_EQ(db->getParentHandle(item(10), found).code(), 0u);
  EXPECT_EQ(found, parent);
  stop();
  // Root, item 10 (three chunks, one record) and item 11; the sentinel stays.
  RawFile index = RawFile::index();
  const auto records = index.all();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records.back(), sentinel);
}

TEST_F(DataBaseTest, RebuildAltIndexEmptiesAndBuildsAtEveryStart) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), "x"), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(11), "y"), unit), 1);
  stop();
  ScopedSetting rebuild("ZEB_REBUILD_ALT_INDEX", "yes");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    trace.clear();
    start();
    const std::vector<std::string> lines = trace.texts();
    auto at = [&](const char* fragment) {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(fragment) != std::string::npos) return static_cast<int>(i);
      }
      return -1;
    };
    const int deleted = at("ZEBCM086I 3 records in alternate index RZEBAPLA were successfully deleted");
    const int built = at("ZEBCM084I Alternate index RZEBAPLA was successfully built");
    ASSERT_GE(deleted, 0);
    EXPECT_GT(built, deleted);
    CMConfigHandle found;
    EXPECT_EQ(db->getParentHandle(item(11), found).code(), 0u);
    stop();
  }
}

// ---- the error trace ----

TEST_F(DataBaseTest, PrintTrb9ErrorNamesTheOperation) {
  Trb9_Class file;
  struct Case {
    int operation;
    const char* expected;
  };
  const Case cases[] = {
      {0, "ZEBCM030W TRB9 OPEN  Failed Function:F File=LBL Status=0 Reason=26"},
      {1, "ZEBCM030W TRB9 OPENCRSR  Failed Function:F File=LBL"},
      {2, "ZEBCM030W TRB9 READ  Failed Function:F File=LBL"},
      {3, "ZEBCM030W TRB9 WRITE  Failed Function:F File=LBL"},
      {4, "ZEBCM030W TRB9 DELETE  Failed Function:F File=LBL"},
      {5, "ZEBCM030W TRB9 CHANGE  Failed Function:F File=LBL"},
      {9, "ZEBCM030W TRB9 UNKNOWN  Failed Function:F File=LBL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    trace.clear();
    CMDataBase::PrintTrb9Error(&file, &log, "LBL", "F", c.operation);
    EXPECT_TRUE(trace.contains(c.expected));
  }
  trace.clear();
  CMDataBase::PrintTrb9Error(&file, &log, "KEYT", "F", 6);
  EXPECT_TRUE(trace.contains("ZEBCM093W No KEYT pre-v350 Database found - no conversion will be attempted"));
  EXPECT_FALSE(trace.contains("ZEBCM030W"));
}

TEST_F(DataBaseTest, EachFailingOperationReportsItsPlace) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), "x"), unit), 1);
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::function<int()> run;
    const char* message;
    const char* dump = nullptr;
  };
  const Case cases[] = {
      {"get: the cursor does not open", [&] { faults.failNext(KeyedCall::kStart, 8); },
       [&] {
         int result = -1;
         get(parent, CMConfigHandle(), &result);
         return result;
       },
       "ZEBCM030W TRB9 OPENCRSR  Failed Function:CMDataBase::Get File=TRB9T Status=8", "get OBJECT..Fail"},
      {"put: the chunk cannot be added", [&] { faults.failWrite(1); },
       [&] { return db->Put(recordOf(parent, item(11), "y"), unit); },
       "ZEBCM030W TRB9 WRITE  Failed Function:CMDataBase::replaceLogicalRecord File=TRB9D Status=8"},
      {"update: the chunk cannot be rewritten", [&] { faults.failWrite(1); },
       [&] { return db->Update(recordOf(parent, item(10), "z"), unit); },
       "ZEBCM030W TRB9 WRITE  Failed Function:CMDataBase::replaceLogicalRecord File=TRB9D Status=8"},
      {"delete: the chunk cannot be deleted", [&] { faults.failWrite(1); },
       [&] { return db->Delete(recordOf(parent, item(10), ""), unit); },
       "ZEBCM030W TRB9 DELETE  Failed Function:CMDataBase::DeleteFromTable File=TRB9T Status=8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    trace.clear();
    c.arrange();
    EXPECT_EQ(c.run(), 0);
    faults.clearFaults();
    EXPECT_TRUE(trace.contains(c.message));
    if (c.dump != nullptr) {
      EXPECT_TRUE(trace.contains(c.dump));
    }
  }
  // Every failure left the stored record as it was.
  EXPECT_EQ(textOfItem(parent, item(10)), "x");
  EXPECT_EQ(textOfItem(parent, item(11)), std::nullopt);
  // The internal trace recorded the keyed-file calls.
  EXPECT_GT(db->getInternalTrace().entries(), 0);
}

// ---- the seam of the object model ----

// ---- the commit path: log, list, queue, database thread ----

// Holds the database lock so that the database thread cannot apply a queued write: what
// a read returns meanwhile comes from the queue.
class HeldDataBase {
 public:
  explicit HeldDataBase(CMDataBase& database) : hold_(database.getDataBaseLock(), kLockExclusive) {}

 private:
  CMLockGuard hold_;
};

class DataBaseQueueTest : public DataBaseTest {
 protected:
  int commit(std::vector<CMDeferredUpdate> writes) { return db->applyWrites(writes, {}); }
  static CMDeferredUpdate insertOf(const CMConfigHandle& parent, const CMConfigHandle& handle, const std::string& text) {
    return {CMDeferredUpdate::kInsert, recordOf(parent, handle, text)};
  }
  static CMDeferredUpdate updateOf(const CMConfigHandle& parent, const CMConfigHandle& handle, const std::string& text) {
    return {CMDeferredUpdate::kUpdate, recordOf(parent, handle, text)};
  }
  static CMDeferredUpdate deleteOf(const CMConfigHandle& parent, const CMConfigHandle& handle) {
    return {CMDeferredUpdate::kDelete, recordOf(parent, handle, "")};
  }
  // The ids listed in attribute 153 of the stored root record.
  std::vector<std::string> listed() {
    CMAttributeSet set;
    db->getGlobalAttributes(set);
    std::vector<std::string> ids;
    if (const CMAttribute* list = set.findAttrKey(cmattr::kActiveWorkUnits, 0)) {
      for (int i = 0; i < list->getCount(); ++i) {
        std::string id;
        list->getValue(id, i);
        ids.push_back(id);
      }
    }
    return ids;
  }
  const CMConfigHandle other = item(2, 2);
};

TEST_F(DataBaseQueueTest, ReadsSeeQueuedInsertsUpdatesAndDeletesBeforeTheThreadAppliesThem) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), "stored 10"), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(12), "stored 12"), unit), 1);
  const Records expected{{item(10), "queued 10"}, {item(11), textOf(700)}};
  {
    HeldDataBase held(*db);
    ASSERT_EQ(commit({updateOf(parent, item(10), "queued 10"), insertOf(parent, item(11), textOf(700)),
                      deleteOf(parent, item(12))}),
              1);
    EXPECT_EQ(db->getQueuedWriteCount(), 3u);
    // Nothing is in the file yet; the unit is listed in the root record.
    EXPECT_EQ(chunksStored(parent, item(11)), 0);
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_EQ(get(parent, CMConfigHandle()), expected);
    EXPECT_EQ(textOfItem(parent, item(10)), "queued 10");
    EXPECT_EQ(textOfItem(parent, item(11)), textOf(700));
    int result = -1;
    EXPECT_TRUE(get(parent, item(12), &result).empty());
    EXPECT_EQ(result, 0);
  }
  db->waitForQueuedWrites();
  EXPECT_EQ(db->getQueuedWriteCount(), 0u);
  EXPECT_EQ(get(parent, CMConfigHandle()), expected);
  EXPECT_EQ(chunksStored(parent, item(11)), 3);
  EXPECT_EQ(chunksStored(parent, item(12)), 0);
  // The last unit ended: the list is gone from the root record.
  EXPECT_TRUE(listed().empty());
}

// A child with a write queued below it is not marked empty, though the file holds
// nothing there yet.
TEST_F(DataBaseQueueTest, AChildWithAWriteQueuedBelowItIsNotMarkedEmpty) {
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(10), "stored 10"), unit), 1);
  db->learnStoredParents();
  using Marks = std::vector<std::pair<CMConfigHandle, bool>>;
  EXPECT_EQ(nothingBelowOfChildren(parent), (Marks{{item(10), true}}));
  {
    HeldDataBase held(*db);
    ASSERT_EQ(commit({insertOf(item(10), item(20), "queued 20")}), 1);
    EXPECT_EQ(nothingBelowOfChildren(parent), (Marks{{item(10), false}}));
  }
  db->waitForQueuedWrites();
  EXPECT_EQ(get(item(10), CMConfigHandle()), (Records{{item(20), "queued 20"}}));
}

TEST_F(DataBaseQueueTest, WritesOfOneRecordByDifferentUnitsAreAppliedInCommitOrder) {
  struct Case {
    const char* label;
    std::vector<std::vector<CMDeferredUpdate>> units;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"insert, update, update", {{insertOf(parent, item(10), "a")}, {updateOf(parent, item(10), "b")},
                                  {updateOf(parent, item(10), "c")}}, "c"},
      {"insert, delete", {{insertOf(parent, item(10), "a")}, {deleteOf(parent, item(10))}}, std::nullopt},
      {"delete, insert", {{deleteOf(parent, item(10))}, {insertOf(parent, item(10), textOf(600))}}, textOf(600)},
      {"long, short", {{insertOf(parent, item(10), textOf(900))}, {updateOf(parent, item(10), "d")}}, "d"},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(db->Put(recordOf(parent, item(10), "before"), unit), 1);
    {
      HeldDataBase held(*db);
      for (const auto& writes : c.units) ASSERT_EQ(commit(writes), 1);
      EXPECT_EQ(textOfItem(parent, item(10)), c.stored);
      EXPECT_EQ(listed().size(), c.units.size());
    }
    db->waitForQueuedWrites();
    EXPECT_EQ(textOfItem(parent, item(10)), c.stored);
    EXPECT_EQ(chunksStored(parent, item(10)), c.stored ? static_cast<int>(c.stored->size() / 256 + 1) : 0);
    EXPECT_TRUE(listed().empty());
  }
}

TEST_F(DataBaseQueueTest, AWriteFailingInABatchOfSeveralUnitsLosesNoneOfTheOthers) {
  start();
  std::vector<std::string> errors;
  db->setDataBaseErrorHandler([&](const char* operation) { errors.emplace_back(operation); });
  // The writes the keyed files see for one single-chunk insert.
  const int before = faults.writes();
  ASSERT_EQ(db->Put(recordOf(parent, item(5), "probe"), unit), 1);
  const int perRecord = faults.writes() - before;
  {
    HeldDataBase held(*db);
    ASSERT_EQ(commit({insertOf(parent, item(10), "a")}), 1);
    ASSERT_EQ(commit({insertOf(parent, item(11), textOf(700)), insertOf(other, item(20), "o")}), 1);
    ASSERT_EQ(commit({updateOf(parent, item(10), textOf(600, 'b'))}), 1);
    // The first write of the second record fails once, after the first record joined the
    // thread's batch.
    faults.clearFaults();
    faults.failWrite(perRecord + 1);
  }
  db->waitForQueuedWrites();
  EXPECT_EQ(faults.failedWrites(), 1);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(textOfItem(parent, item(10)), textOf(600, 'b'));
  EXPECT_EQ(chunksStored(parent, item(10)), 3);
  EXPECT_EQ(textOfItem(parent, item(11)), textOf(700));
  EXPECT_EQ(chunksStored(parent, item(11)), 3);
  EXPECT_EQ(chunksStored(other, item(20)), 1);
  EXPECT_EQ(db->getQueuedWriteCount(), 0u);
  EXPECT_TRUE(listed().empty());
  // The counts entered by the discarded batch do not mislead later writes.
  ASSERT_EQ(commit({updateOf(parent, item(11), "short")}), 1);
  db->waitForQueuedWrites();
  EXPECT_EQ(chunksStored(parent, item(11)), 1);
  EXPECT_EQ(textOfItem(parent, item(11)), "short");
}

TEST_F(DataBaseQueueTest, AFailedQueuedWriteBlocksOnlyItsParentKeepsTheUnitListedAndAWarmStartCompletesIt) {
  start();
  std::vector<std::string> errors;
  db->setDataBaseErrorHandler([&](const char* operation) { errors.emplace_back(operation); });
  {
    HeldDataBase held(*db);
    ASSERT_EQ(commit({insertOf(parent, item(11), "p"), insertOf(other, item(21), "o")}), 1);
    // The first write the thread applies fails; which parent it is depends on the walk.
    faults.failWrite(1);
  }
  db->waitForQueuedWrites();
  faults.clearFaults();
  EXPECT_EQ(errors, std::vector<std::string>{"deferred insert"});
  const bool parentBlocked = chunksStored(parent, item(11)) == 0;
  const CMConfigHandle blocked = parentBlocked ? parent : other;
  const CMConfigHandle free = parentBlocked ? other : parent;
  const CMConfigHandle blockedItem = parentBlocked ? item(11) : item(21);
  const CMConfigHandle freeItem = parentBlocked ? item(21) : item(11);
  EXPECT_EQ(chunksStored(blocked, blockedItem), 0);
  EXPECT_EQ(chunksStored(free, freeItem), 1);
  EXPECT_EQ(db->getQueuedWriteCount(), 1u);
  // A later unit: its write under the free parent is applied, the one under the blocked
  // parent waits behind the failed write; reads see both.
  ASSERT_EQ(commit({updateOf(blocked, blockedItem, "later"), insertOf(free, item(30), "later")}), 1);
  db->waitForQueuedWrites();
  EXPECT_EQ(chunksStored(free, item(30)), 1);
  EXPECT_EQ(textOfItem(blocked, blockedItem), "later");
  EXPECT_EQ(db->getQueuedWriteCount(), 2u);
  // Both units stay listed: the first never ended, so no unit counts as ended for the log.
  EXPECT_EQ(listed().size(), 2u);
  // Stopping does not wait for the blocked queue.
  stop();
  EXPECT_TRUE(trace.contains("Database background thread ending with deferred updates still pending"));

  start();
  EXPECT_EQ(db->recoverWorkInProcess(0).code(), 0u);
  EXPECT_EQ(textOfItem(blocked, blockedItem), "later");
  EXPECT_EQ(chunksStored(blocked, blockedItem), 1);
  EXPECT_EQ(chunksStored(free, item(30)), 1);
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(trace.contains("ZEBCM068I Database work unit recovery completed for all work units"));
}

// A caller that gives its writes up has them moved into the queue once committed, and
// stored as copied ones are; a refused commit leaves them whole for the caller's back-out.
TEST_F(DataBaseQueueTest, TakenWritesAreStoredAndLeftWholeWhenTheCommitIsRefused) {
  start();
  std::vector<CMDeferredUpdate> writes{insertOf(parent, item(11), textOf(700)), insertOf(other, item(21), "o")};
  {
    HeldDataBase held(*db);
    ASSERT_EQ(db->applyWritesTaking(writes, {}, CMSymParmSet()), 1);
    EXPECT_EQ(db->getQueuedWriteCount(), 2u);
    EXPECT_EQ(textOfItem(parent, item(11)), textOf(700));
  }
  db->waitForQueuedWrites();
  EXPECT_EQ(textOfItem(parent, item(11)), textOf(700));
  EXPECT_EQ(textOfItem(other, item(21)), "o");

  std::vector<CMDeferredUpdate> refused{insertOf(parent, item(12), textOf(300))};
  faults.failWrite(1, zebhost::kKeyedRefused, 0);
  EXPECT_EQ(db->applyWritesTaking(refused, {}, CMSymParmSet()), 0);
  faults.clearFaults();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_STREQ(refused[0].getRecord().getData().getAttributeString(),
               insertOf(parent, item(12), textOf(300)).getRecord().getData().getAttributeString());
  EXPECT_EQ(refused[0].getRecord().getKey().getHandle(), item(12));
}

TEST_F(DataBaseQueueTest, ACommitWhoseRootRecordCannotBeSavedIsBackedOut) {
  start();
  // The first write after the log is the root record with the unit listed; a root
  // record that cannot be saved closes the database.
  faults.failWrite(1, zebhost::kKeyedRefused, 0);
  EXPECT_EQ(commit({insertOf(parent, item(11), "x")}), 0);
  faults.clearFaults();
  EXPECT_EQ(db->isOpen(), 0);
  EXPECT_EQ(db->getQueuedWriteCount(), 0u);
  EXPECT_EQ(commit({insertOf(parent, item(12), "y")}), 0);
  // The unit was neither queued nor listed: stopping does not wait for it, and the next
  // start has nothing to recover.
  stop();
  EXPECT_FALSE(trace.contains("deferred updates still pending"));
  start();
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(db->recoverWorkInProcess(0).code(), 0u);
  EXPECT_EQ(textOfItem(parent, item(11)), std::nullopt);
  ASSERT_EQ(commit({insertOf(parent, item(12), "y")}), 1);
  db->waitForQueuedWrites();
  EXPECT_EQ(textOfItem(parent, item(12)), "y");
  EXPECT_TRUE(listed().empty());
}

// The keyed files start with a map far smaller than the items committed: they grow
// while the units are applied, and after a restart every item reads back whole.
TEST_F(DataBaseQueueTest, TheStoreGrowsPastItsInitialMapAndReadsWholeAfterARestart) {
  constexpr std::size_t kInitialMap = 64 * 1024;
  zebtest::SmallKeyedMap small(kInitialMap);
  ScopedSetting noSync("ZEB_DB_SYNC", "NO");  // a restart of the process, not of the machine
  start();
  std::vector<std::tuple<CMConfigHandle, CMConfigHandle, std::string>> items;
  for (int i = 0; i < 24; ++i) {
    const CMConfigHandle& under = i % 2 ? parent : other;
    items.emplace_back(under, item(100 + i), textOf(6000 + 37 * i, static_cast<char>('a' + i % 5)));
    ASSERT_EQ(commit({insertOf(under, item(100 + i), std::get<2>(items.back()))}), 1);
  }
  db->waitForQueuedWrites();
  EXPECT_TRUE(trace.contains("map grown"));
  stop();

  start();
  EXPECT_EQ(db->recoverWorkInProcess(0).code(), 0u);
  EXPECT_GT(std::filesystem::file_size(dir + "/RZEBAPLD"), 4 * kInitialMap);
  for (const auto& [under, handle, text] : items) EXPECT_EQ(textOfItem(under, handle), text);
}

// The disk fills, from one write on every write failing as a full disk fails it: at the
// commit the unit is refused; while a committed unit is applied its write is refused
// and waits. Either way the trace names the system's error, and after a restart with
// room again every item stored before reads back whole, and a committed unit is there.
TEST_F(DataBaseQueueTest, AFullDiskRefusesTheWriteAndTheStoreReadsWholeAfterARestart) {
  struct Case {
    const char* name;
    bool whileApplying;  // else at the commit: the root record listing the unit
    int committed;
  };
  const Case cases[] = {{"at the commit", false, 0}, {"while applying", true, 1}};
  ScopedSetting noSync("ZEB_DB_SYNC", "NO");
  std::vector<std::pair<CMConfigHandle, std::string>> stored;
  unsigned long next = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    for (int i = 0; i < 10; ++i, ++next) {
      stored.emplace_back(item(next), textOf(700 + 113 * i, 'k'));
      ASSERT_EQ(commit({insertOf(parent, item(next), stored.back().second)}), 1);
    }
    db->waitForQueuedWrites();
    trace.clear();
    const CMConfigHandle full = item(next++);
    {
      // Held, the database thread applies nothing before the disk is full.
      HeldDataBase held(*db);
      if (!c.whileApplying) faults.failWrite(1, zebhost::kKeyedRefused, 0, ENOSPC);
      EXPECT_EQ(commit({insertOf(parent, full, "written when the disk was full")}), c.committed);
      if (c.whileApplying) faults.failWrite(1, zebhost::kKeyedRefused, 0, ENOSPC);
    }
    db->waitForQueuedWrites();
    EXPECT_TRUE(trace.contains("No space left on device (28)"));
    EXPECT_EQ(chunksStored(parent, full), 0);
    stop();
    faults.clearFaults();

    start();
    EXPECT_EQ(db->recoverWorkInProcess(0).code(), 0u);
    for (const auto& [handle, text] : stored) EXPECT_EQ(textOfItem(parent, handle), text);
    if (c.committed) stored.emplace_back(full, "written when the disk was full");
    EXPECT_EQ(textOfItem(parent, full).has_value(), c.committed == 1);
    stop();
  }
}

// The disk fills while a start applies committed units again, and every write of the
// alternate index fails alike: the console says so once, with the system's reason, not
// once per write, and the index is built anew from the data file at the end of the
// recovery (removing the full one gives its room back). When the new index cannot be
// written either, it is removed and the recovery fails; the next start, with room again,
// builds it and completes the units. Either way every item's parent is found.
TEST_F(DataBaseQueueTest, IndexWritesThatFailInARecoveryAreSaidOnceAndTheIndexIsRebuilt) {
  constexpr int kItems = 40;
  struct Case {
    const char* name;
    bool rebuildFails;
  };
  ScopedSetting noSync("ZEB_DB_SYNC", "NO");
  unsigned long next = 300;
  for (const Case& c : {Case{"rebuilt at the end of the recovery", false}, Case{"rebuilt at the next start", true}}) {
    SCOPED_TRACE(c.name);
    start();
    std::vector<CMConfigHandle> items;
    {
      // Held, the database thread applies nothing before the disk is full: every unit
      // stays listed for the next start.
      HeldDataBase held(*db);
      for (int i = 0; i < kItems; ++i, ++next) {
        items.push_back(item(next));
        ASSERT_EQ(commit({insertOf(parent, items.back(), "stored " + std::to_string(next))}), 1);
      }
      faults.failWrite(1, zebhost::kKeyedRefused, 0, ENOSPC);
    }
    db->waitForQueuedWrites();
    stop();
    faults.clearFaults();

    start();
    trace.clear();
    faults.failAddsTo("RZEBAPLA", ENOSPC, c.rebuildFails);
    const CMReturnCode recovered = db->recoverWorkInProcess(0);
    faults.failAddsTo("", 0);
    EXPECT_GE(faults.failedWrites(), kItems);
    EXPECT_EQ(trace.count("write(s) failed while committed work units were applied again: No space left on device (28)"),
              1);
    // No line per failed write; a rebuild that fails says its own failure once.
    EXPECT_EQ(trace.count("ZEBCM092I Database RZEBAPLA"), c.rebuildFails ? 1 : 0);
    EXPECT_EQ(trace.count("ZEBCM030W"), c.rebuildFails ? 1 : 0);
    if (c.rebuildFails) {
      EXPECT_TRUE(recovered.bad());
      EXPECT_TRUE(trace.contains("could not be rebuilt now (No space left on device (28)): it is removed"));
      EXPECT_FALSE(trace.contains("ZEBCM068I"));
      EXPECT_FALSE(std::filesystem::exists(dir + "/RZEBAPLA"));
      stop();
      trace.clear();
      start();
      EXPECT_TRUE(trace.contains("Alternate index RZEBAPLA is missing: it is rebuilt from the data file"));
      EXPECT_EQ(db->recoverWorkInProcess(0).code(), 0u);
    } else {
      EXPECT_EQ(recovered.code(), 0u);
      EXPECT_TRUE(trace.contains("ZEBCM084I Alternate index RZEBAPLA was successfully built"));
    }
    EXPECT_TRUE(trace.contains("ZEBCM068I"));
    for (const CMConfigHandle& handle : items) {
      CMConfigHandle found;
      EXPECT_EQ(db->getParentHandle(handle, found).code(), 0u);
      EXPECT_EQ(found, parent);
    }
    EXPECT_EQ(textOfItem(parent, items.front()), "stored " + std::to_string(next - kItems));
    stop();
  }
}

// The global variables a unit adds are in the save of the root record that lists the
// unit, before any of its writes is applied, so a crash keeps both or neither; a unit
// without writes stores them by itself; a stored name keeps its value; a listing that
// cannot be saved stores none of them.
TEST_F(DataBaseQueueTest, TheVariablesOfAUnitAreStoredByTheSaveThatListsIt) {
  start();
  auto variables = [&] {
    CMAttributeSet set;
    db->getGlobalAttributes(set);
    CMSymParmSet parms;
    parms = set;
    return parms.attributeValue();
  };
  auto parmsOf = [](std::vector<std::pair<const char*, const char*>> pairs) {
    CMSymParmSet parms;
    for (const auto& [name, value] : pairs) parms.insert(new CMSymParm(name, value, CMSymParm::kUserParm, 0, nullptr));
    return parms;
  };
  {
    HeldDataBase held(*db);
    ASSERT_EQ(db->applyWritesAndVariables({insertOf(parent, item(11), "x")}, {}, parmsOf({{"SITE", "north"}})), 1);
    EXPECT_EQ(chunksStored(parent, item(11)), 0);
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_EQ(variables(), "SITE=north");
  }
  db->waitForQueuedWrites();
  ASSERT_EQ(db->applyWritesAndVariables({}, {}, parmsOf({{"SITE", "south"}, {"ZONE", "blue"}})), 1);
  EXPECT_EQ(variables(), "SITE=north,ZONE=blue");
  faults.failWrite(1, zebhost::kKeyedRefused, 0);
  EXPECT_EQ(db->applyWritesAndVariables({insertOf(parent, item(12), "y")}, {}, parmsOf({{"LATE", "1"}})), 0);
  faults.clearFaults();
  EXPECT_EQ(variables(), "SITE=north,ZONE=blue");
  stop();
  start();
  EXPECT_EQ(variables(), "SITE=north,ZONE=blue");
  EXPECT_EQ(textOfItem(parent, item(11)), "x");
  EXPECT_EQ(textOfItem(parent, item(12)), std::nullopt);
}

// The database thread rewrites the root record's text in every pass that takes units
// off the list, and committing threads in every listing: a reader of the global
// attributes on another thread always finds a whole text, with the variable saved
// before (the thread sanitizer reports a read that does not hold the database lock).
TEST_F(DataBaseQueueTest, GlobalAttributesAreReadWholeWhileUnitsAreListedAndTakenOff) {
  start();
  CMAttributeSet globals;
  auto* variable = new CMAttribute(1, 0);
  ASSERT_EQ(variable->setValue("kept across every listing").code(), 0u);
  globals.insert(variable);
  ASSERT_EQ(db->saveGlobalAttributes(globals), 1);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load() || reads.load() == 0) {
      CMAttributeSet read;
      db->getGlobalAttributes(read);
      const CMAttribute* kept = read.findAttrKey(1, 0);
      std::string value;
      if (kept != nullptr) kept->getValue(value, 0);
      if (value != "kept across every listing") ++torn;
      ++reads;
    }
  });
  for (int k = 0; k < 40; ++k) {
    ASSERT_EQ(commit({insertOf(parent, item(100 + static_cast<unsigned long>(k)), "unit " + std::to_string(k))}), 1);
  }
  db->waitForQueuedWrites();
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(listed().empty());
}

// A listing writes the root as it stands: global attributes saved after the last listing
// stay in what the next one writes, and one saved over them leaves nothing of theirs.
TEST_F(DataBaseQueueTest, AListingWritesTheGlobalAttributesSavedSinceTheLastOne) {
  start();
  ASSERT_EQ(commit({insertOf(parent, item(11), "listed before any save")}), 1);
  int next = 20;
  for (const char* value : {"first value", "second value"}) {
    SCOPED_TRACE(value);
    CMAttributeSet globals;
    auto* attribute = new CMAttribute(1, 0);
    ASSERT_EQ(attribute->setValue(value).code(), 0u);
    globals.insert(attribute);
    ASSERT_EQ(db->saveGlobalAttributes(globals), 1);
    ASSERT_EQ(commit({insertOf(parent, item(next++), value)}), 1);
    db->waitForQueuedWrites();
    EXPECT_NE(rootText().find(value), std::string::npos) << rootText();
  }
  stop();
  start();
  const std::string stored = rootText();
  EXPECT_NE(stored.find("second value"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("first value"), std::string::npos) << stored;
  EXPECT_TRUE(listed().empty());
}

// A source of handle counters that rise between takes, as allocations move them.
class RisingCounters : public CMHandleCounterSource {
 public:
  std::unique_ptr<CMAttribute> takeCounters() override {
    ++takes;
    auto counters = std::make_unique<CMAttribute>(cmattr::kNextHandleId, 0);
    counters->setValue(next);
    return counters;
  }
  void giveBackCounters() override { ++givenBack; }

  long next = 1;
  int takes = 0;
  int givenBack = 0;
};

// With a source, the save that lists a unit stores the counters of that moment, ahead of
// every record of the unit; a save never stores older counters than one before it; a
// listing that is not written gives its take back.
TEST_F(DataBaseQueueTest, TheHandleCountersAreStoredByTheSaveThatListsAUnitAndNeverGoBack) {
  start();
  RisingCounters source;
  db->setHandleCounterSource(&source);
  auto storedCounter = [&]() -> long {
    CMAttributeSet set;
    db->getGlobalAttributes(set);
    const CMAttribute* counters = set.findAttrKey(cmattr::kNextHandleId, 0);
    int ok = 0;
    return counters != nullptr ? counters->getValue(ok, 0) : -1;
  };
  {
    HeldDataBase held(*db);
    source.next = 12;
    ASSERT_EQ(commit({insertOf(parent, item(11), "x")}), 1);
    EXPECT_EQ(chunksStored(parent, item(11)), 0);
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_EQ(storedCounter(), 12);
  }
  db->waitForQueuedWrites();
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(source.takes, 1) << "the pass that unlists the unit keeps the stored counters";
  EXPECT_EQ(storedCounter(), 12);

  source.next = 20;
  CMAttributeSet older("<9;0;1;3;>", 0);
  ASSERT_EQ(db->saveGlobalAttributes(older), 1);
  EXPECT_EQ(storedCounter(), 20);

  source.next = 30;
  faults.failWrite(1, zebhost::kKeyedRefused, 0);
  EXPECT_EQ(commit({insertOf(parent, item(12), "y")}), 0);
  faults.clearFaults();
  EXPECT_EQ(source.givenBack, 1);
  db->setHandleCounterSource(nullptr);
  stop();
  start();
  EXPECT_EQ(storedCounter(), 20);
  EXPECT_EQ(textOfItem(parent, item(11)), "x");

  // Without a source a save stores the counters it is given.
  CMAttributeSet given("<9;0;1;3;>", 0);
  ASSERT_EQ(db->saveGlobalAttributes(given), 1);
  EXPECT_EQ(storedCounter(), 3);
}

TEST_F(DataBaseQueueTest, ACommitTheLogCannotWriteIsBackedOutAndLaterCommitsAnswerTheStoredFailure) {
  start();
  ASSERT_EQ(commit({insertOf(parent, item(10), "logged")}), 1);
  db->waitForQueuedWrites();
  zebhost::SequentialFile::failNextWrites(1, EIO);
  EXPECT_EQ(commit({insertOf(parent, item(11), "not logged")}), 0);
  zebhost::SequentialFile::failNextWrites(0, 0);
  EXPECT_TRUE(trace.contains("ZEBCM065E Failure writing to database log file"));
  EXPECT_EQ(db->getQueuedWriteCount(), 0u);
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(textOfItem(parent, item(11)), std::nullopt);
  // Logging stopped for the run: nothing commits unlogged.
  EXPECT_EQ(commit({insertOf(parent, item(12), "later")}), 0);
  EXPECT_EQ(textOfItem(parent, item(12)), std::nullopt);
  EXPECT_EQ(textOfItem(parent, item(10)), "logged");
}

TEST_F(DataBaseQueueTest, QuiesceAppliesEveryQueuedWriteAndRefusesLaterReadsAndCommits) {
  start();
  {
    HeldDataBase held(*db);
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(commit({insertOf(i % 2 ? parent : other, item(100 + i), textOf(100 + 20 * i))}), 1);
    }
  }
  db->quiesce();
  EXPECT_EQ(db->getQueuedWriteCount(), 0u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(chunksStored(i % 2 ? parent : other, item(100 + i)), 1 + (100 + 20 * i) / 256);
  CMReturnedRecordSet set;
  int result = -1;
  EXPECT_EQ(db->processBackgroundReadRequest(CMDataBaseKey(parent, CMConfigHandle()), set, result).code(),
            cmrc::wide(6711));
  EXPECT_EQ(db->readRecords(CMDataBaseKey(parent, CMConfigHandle()), set, 0), 0);
  EXPECT_EQ(set.entries(), 0u);
  EXPECT_EQ(commit({insertOf(parent, item(50), "late")}), 0);
  // A direct read is still served on the caller's thread.
  EXPECT_EQ(db->readRecords(CMDataBaseKey(parent, item(101)), set, 1), 1);
  EXPECT_EQ(set.entries(), 1u);
}

TEST_F(DataBaseQueueTest, BackgroundReadsRunOnTheDatabaseThreadAndSeeQueuedWork) {
  start();
  ASSERT_EQ(commit({insertOf(parent, item(11), "a"), insertOf(parent, item(12), "b")}), 1);
  ASSERT_EQ(commit({deleteOf(parent, item(11))}), 1);
  CMReturnedRecordSet set;
  EXPECT_EQ(db->readRecords(CMDataBaseKey(parent, CMConfigHandle()), set, 0), 1);
  ASSERT_EQ(set.entries(), 1u);
  std::unique_ptr<CMReturnedDataRecord> record(set.get());
  EXPECT_EQ(record->getKey().getHandle(), item(12));
  // A read of one item through its own key type runs that key's Get on the thread.
  CMConfigHandle found;
  EXPECT_EQ(db->getParentHandle(item(12), found).code(), 0u);
}

TEST_F(DataBaseQueueTest, AReadWithNothingQueuedForItsParentIsServedWhileTheThreadWaits) {
  start();
  ASSERT_EQ(db->Put(recordOf(other, item(20), "stored 20"), unit), 1);
  HeldDataBase held(*db);
  // The thread now waits for the database lock to apply this write: a read handed to it
  // would wait as long.
  ASSERT_EQ(commit({insertOf(parent, item(11), "queued 11")}), 1);
  CMReturnedRecordSet set;
  EXPECT_EQ(db->readRecords(CMDataBaseKey(other, CMConfigHandle()), set, 0), 1);
  ASSERT_EQ(set.entries(), 1u);
  std::unique_ptr<CMReturnedDataRecord> record(set.get());
  EXPECT_EQ(record->getKey().getHandle(), item(20));
  EXPECT_STREQ(record->getData().getAttributeString(), "stored 20");
  EXPECT_EQ(db->getQueuedWriteCount(), 1u);
}

// Once a stop is asked no read is served on the caller's thread, also while the
// database thread has still to apply what was queued before.
TEST_F(DataBaseQueueTest, OnceAStopIsAskedNoReadIsServedOnTheCallersThread) {
  start();
  ASSERT_EQ(db->Put(recordOf(other, item(20), "stored 20"), unit), 1);
  std::optional<zebtest::FrameworkThread> stopper;
  {
    HeldDataBase held(*db);
    // The thread waits for the database lock to apply this write, and the stop waits
    // for the thread.
    ASSERT_EQ(commit({insertOf(parent, item(11), "queued 11")}), 1);
    stopper.emplace([&] { db->quiesce(); }, zebtest::FrameworkThread::Kind::kConfigMgr);
    ASSERT_TRUE(zebtest::waitUntil([&] { return db->isStopRequested() == 1; }));
    CMReturnedRecordSet set;
    EXPECT_EQ(db->readRecords(CMDataBaseKey(other, CMConfigHandle()), set, 0), 0);
    EXPECT_EQ(set.entries(), 0u);
  }
  stopper->join();
  EXPECT_EQ(db->getQueuedWriteCount(), 0u);
  EXPECT_EQ(chunksStored(parent, item(11)), 1);
}

// A key of its own kind read on the caller's thread is answered by its own Get, as on
// the database thread; only a plain key's read is the store's.
TEST_F(DataBaseQueueTest, AKeyOfItsOwnKindServedOnTheCallersThreadRunsItsOwnGet) {
  class OwnKindKey : public CMDataBaseKey {
   public:
    OwnKindKey(const CMConfigHandle& parent, std::vector<int>& directs)
        : CMDataBaseKey(parent, CMConfigHandle()), directs_(directs) {}
    int Get(CMDataBaseServices* database, CMReturnedRecordSet& set, int direct) const override {
      directs_.push_back(direct);
      if (!direct) return CMDataBaseKey::Get(database, set, direct);
      set.add(std::make_unique<CMReturnedDataRecord>(CMDataBaseKey(getParentHandle(), item(99)),
                                                     CMRecordData(CMObjectType(3), CMConfigHandle(),
                                                                  CMResourceType(), "own", 0, "")));
      return 1;
    }

   private:
    std::vector<int>& directs_;
  };
  start();
  ASSERT_EQ(db->Put(recordOf(parent, item(20), "stored 20"), unit), 1);
  std::vector<int> directs;
  const OwnKindKey key(parent, directs);
  CMReturnedRecordSet set;
  EXPECT_EQ(key.Get(db.get(), set, 0), 1);
  EXPECT_EQ(directs, (std::vector<int>{0, 1}));
  ASSERT_EQ(set.entries(), 1u);
  std::unique_ptr<CMReturnedDataRecord> record(set.get());
  EXPECT_EQ(record->getKey().getHandle(), item(99));
  EXPECT_STREQ(record->getData().getAttributeString(), "own");
  // The plain key of the same parent reads the store.
  EXPECT_EQ(db->readRecords(CMDataBaseKey(parent, CMConfigHandle()), set, 0), 1);
  ASSERT_EQ(set.entries(), 1u);
  record.reset(set.get());
  EXPECT_EQ(record->getKey().getHandle(), item(20));
}

TEST_F(DataBaseQueueTest, TheRelationalStoreIsCorrectedByQueuedUpdatesAndDeletesToo) {
  ScopedSetting text("VRFQJAPL", "Driver=" + zebhost::odbcDriverPath("libsqlite3odbc.so") + ";Database=" + dir +
                                     "/store.db");
  std::optional<ScopedSetting> reset(std::in_place, "ZEB_GRV_START", "RESET");
  start();
  ASSERT_NE(CMDataBase::getRelationalStore(), nullptr);
  ASSERT_EQ(db->Put(recordOf(parent, item(10), attributeText("stored 10")), unit), 1);
  ASSERT_EQ(db->Put(recordOf(parent, item(12), attributeText("stored 12")), unit), 1);
  const Records expected{{item(10), attributeText("queued 10")}, {item(11), attributeText("new")}};
  {
    HeldDataBase held(*db);
    ASSERT_EQ(commit({updateOf(parent, item(10), attributeText("queued 10")),
                      insertOf(parent, item(11), attributeText("new")), deleteOf(parent, item(12))}),
              1);
    EXPECT_EQ(get(parent, CMConfigHandle()), expected);
    EXPECT_EQ(listed().size(), 1u);
  }
  db->waitForQueuedWrites();
  EXPECT_EQ(db->getQueuedWriteCount(), 0u);
  EXPECT_TRUE(listed().empty());
  stop();
  // Stored for good: a start that keeps the schema reads the same.
  reset.reset();
  start();
  EXPECT_EQ(get(parent, CMConfigHandle()), expected);
}

TEST_F(DataBaseQueueTest, UnitsCommittingFromManyThreadsAllLandInOrderPerRecord) {
  start();
  constexpr int kThreads = 4;
  constexpr int kUnits = 25;
  {
    std::vector<std::unique_ptr<zebtest::FrameworkThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.push_back(std::make_unique<zebtest::FrameworkThread>([&, t] {
        const CMConfigHandle mine = item(10 + t, 2);
        for (int u = 0; u < kUnits; ++u) {
          // Each unit rewrites the thread's own record and a shared record of its parent.
          EXPECT_EQ(commit({updateOf(mine, item(1000 + t), "t" + std::to_string(t) + " u" + std::to_string(u)),
                            insertOf(mine, item(2000 + 100 * t + u), textOf(50 + u))}),
                    1);
        }
      }));
    }
  }
  db->waitForQueuedWrites();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(textOfItem(item(10 + t, 2), item(1000 + t)), "t" + std::to_string(t) + " u" + std::to_string(kUnits - 1));
    EXPECT_EQ(get(item(10 + t, 2), CMConfigHandle()).size(), static_cast<std::size_t>(kUnits + 1));
  }
  EXPECT_TRUE(listed().empty());
}

TEST_F(DataBaseQueueTest, AWriteFailingAnywhereInAPassNeverLeavesAUnitUnlistedWithoutItsWrites) {
  // From the n-th write of the thread's pass on every write fails, as when the disk goes
  // away: whatever the pass left in the files, the unit is still listed there or all of
  // its writes are, and a warm start completes it.
  for (int n = 1;; ++n) {
    SCOPED_TRACE("writes fail from write " + std::to_string(n) + " of the pass");
    ASSERT_LT(n, 100);
    start();
    ASSERT_EQ(db->recoverWorkInProcess(0).code(), 0u);
    const std::string text = "unit " + std::to_string(n);
    const CMConfigHandle added = item(100 + n);
    const int failedBefore = faults.failedWrites();
    {
      HeldDataBase held(*db);
      ASSERT_EQ(commit({updateOf(parent, item(10), text), insertOf(other, added, textOf(300))}), 1);
      faults.clearFaults();
      faults.failWrite(n, zebhost::kKeyedRefused, 0);
    }
    db->waitForQueuedWrites();
    const bool failed = faults.failedWrites() > failedBefore;
    faults.clearFaults();
    stop();
    start();
    const bool stillListed = listed().size() == 1;
    const bool allStored = textOfItem(parent, item(10)) == text && chunksStored(other, added) == 2;
    EXPECT_TRUE(stillListed || allStored);
    EXPECT_EQ(db->recoverWorkInProcess(0).code(), 0u);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(textOfItem(parent, item(10)), text);
    EXPECT_EQ(chunksStored(other, added), 2);
    CMConfigHandle found;
    EXPECT_EQ(db->getParentHandle(added, found).code(), 0u);
    EXPECT_EQ(found, other);
    // A pass that met no failure ends the table.
    if (!failed) break;
  }
}

TEST_F(DataBaseQueueTest, AUnitFinishedBehindAnUnfinishedOneStaysListedSoRecoveryKeepsItsNewerImage) {
  start();
  {
    HeldDataBase held(*db);
    ASSERT_EQ(commit({insertOf(parent, item(11), "first"), insertOf(other, item(21), "first")}), 1);
    // The first write the thread applies fails; which parent it is depends on the walk.
    faults.failWrite(1);
  }
  db->waitForQueuedWrites();
  faults.clearFaults();
  const bool parentBlocked = chunksStored(parent, item(11)) == 0;
  const CMConfigHandle free = parentBlocked ? other : parent;
  const CMConfigHandle freeItem = parentBlocked ? item(21) : item(11);
  ASSERT_EQ(chunksStored(free, freeItem), 1);
  // The second unit rewrites only the first unit's record under the free parent: all of
  // it is applied, yet it stays listed behind the unfinished first unit.
  ASSERT_EQ(commit({updateOf(free, freeItem, "second")}), 1);
  db->waitForQueuedWrites();
  EXPECT_EQ(db->getQueuedWriteCount(), 1u);
  EXPECT_EQ(textOfItem(free, freeItem), "second");
  EXPECT_EQ(listed().size(), 2u);
  stop();

  // Recovery applies the first unit again and then the second, never the first alone.
  start();
  EXPECT_EQ(listed().size(), 2u);
  EXPECT_EQ(db->recoverWorkInProcess(0).code(), 0u);
  EXPECT_EQ(textOfItem(free, freeItem), "second");
  EXPECT_EQ(textOfItem(parentBlocked ? parent : other, parentBlocked ? item(11) : item(21)), "first");
  EXPECT_TRUE(listed().empty());
}

// A pass commits without a sync of its own, so a power loss may take it back and list
// its units again: the log keeps their records, although no unit is active, until a
// checkpoint has synced the data file once the log has grown long. The next unit then
// starts the log afresh, and a restart finds everything stored.
TEST_F(DataBaseQueueTest, TheLogKeepsAppliedUnitsUntilACheckpointHasSyncedTheDataFile) {
  start();
  // The id the next commit takes, and whether the log still holds that unit's writes.
  auto nextUnit = [&] { return db->registerWorkUnit() + 1; };
  auto logged = [&](const CMWorkUnitId& id) {
    std::vector<CMLoggedWorkUnit> units{{id, {}, {}}};
    EXPECT_EQ(db->getLog().readLogRecordsInto(units).code(), 0u);
    return !units[0].writes.empty();
  };
  const CMWorkUnitId first = nextUnit();
  ASSERT_EQ(commit({insertOf(parent, item(10), "first")}), 1);
  db->waitForQueuedWrites();
  const CMWorkUnitId second = nextUnit();
  ASSERT_EQ(commit({insertOf(parent, item(11), "second")}), 1);
  db->waitForQueuedWrites();
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(logged(first));
  EXPECT_TRUE(logged(second));

  // Some 1.2 MB of log records: once they are applied the log is long enough to ask for
  // the checkpoint, after which the next unit empties it.
  std::vector<CMDeferredUpdate> large;
  for (unsigned long i = 0; i < 300; ++i) large.push_back(insertOf(other, item(1000 + i), textOf(4000)));
  ASSERT_EQ(commit(large), 1);
  db->waitForQueuedWrites();
  const CMWorkUnitId last = nextUnit();
  ASSERT_EQ(commit({updateOf(parent, item(10), "last")}), 1);
  db->waitForQueuedWrites();
  EXPECT_FALSE(logged(first));
  EXPECT_FALSE(logged(second));
  EXPECT_TRUE(logged(last));
  stop();

  start();
  EXPECT_EQ(db->recoverWorkInProcess(0).code(), 0u);
  EXPECT_EQ(textOfItem(parent, item(10)), "last");
  EXPECT_EQ(textOfItem(parent, item(11)), "second");
  EXPECT_EQ(textOfItem(other, item(1299)), textOf(4000));
}

TEST_F(DataBaseQueueTest, UnitsLoggedWhileAnotherIsListedAreListedTogetherByOneSaveOfTheRootRecord) {
  start();
  // The keyed writes of one save of the root record listing a unit.
  int perSave = 0;
  {
    HeldDataBase held(*db);
    const int before = faults.writes();
    ASSERT_EQ(commit({insertOf(parent, item(1), "probe")}), 1);
    perSave = faults.writes() - before;
  }
  db->waitForQueuedWrites();
  ASSERT_TRUE(listed().empty());
  // The lock held here keeps the first committer's listing waiting while the others log
  // and line up behind it.
  constexpr int kThreads = 4;
  std::vector<int> answers(kThreads, -1);
  auto holder = std::make_unique<CMLockGuard>(db->getDataBaseLock(), kLockExclusive);
  std::vector<std::unique_ptr<zebtest::FrameworkThread>> threads;
  threads.push_back(std::make_unique<zebtest::FrameworkThread>(
      [&] { answers[0] = commit({insertOf(item(10, 2), item(100), "t0")}); }));
  ASSERT_TRUE(zebtest::waitUntil([&] { return db->getDataBaseLock().getWaiterCount() == 1; }));
  for (int t = 1; t < kThreads; ++t) {
    threads.push_back(std::make_unique<zebtest::FrameworkThread>(
        [&, t] { answers[t] = commit({insertOf(item(10 + t, 2), item(100 + t), "t" + std::to_string(t))}); }));
  }
  // The leader's own unit waits in the group too until the leader holds the lock.
  ASSERT_TRUE(zebtest::waitUntil([&] { return db->getUnitsWaitingToBeListed() == kThreads; }));
  // Only one save of the root record can succeed from here on: units listed by a save of
  // their own would be refused.
  faults.clearFaults();
  faults.failWrite(perSave + 1, zebhost::kKeyedRefused, 0);
  holder.reset();
  for (auto& thread : threads) thread->join();
  EXPECT_EQ(answers, std::vector<int>(kThreads, 1));
  // The thread's writes fail as well, so the units stay listed for recovery.
  db->waitForQueuedWrites();
  stop();
  faults.clearFaults();
  start();
  EXPECT_EQ(listed().size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(db->recoverWorkInProcess(0).code(), 0u);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(textOfItem(item(10 + t, 2), item(100 + t)), "t" + std::to_string(t));
  EXPECT_TRUE(listed().empty());
}

// Counts the records added to the alternate index (one per new item, nothing else) in
// each outermost batch of the index that commits, and notes the order in which the
// outermost batches of the index and the data file commit. The first add to the data
// file inside its batch after arm() runs the armed step on the database
// thread, inside its pass, before it goes on. failIndexAdd(n) refuses the n-th record
// added to the index in a batch from then on, once; failIndexBegin() the next batch of
// the index.
class IndexBatchCounter final : public zebtest::ForwardingKeyedFileService {
 public:
  using ForwardingKeyedFileService::ForwardingKeyedFileService;

  void arm(std::function<void()> step) {
    std::lock_guard<std::mutex> lock(mutex_);
    atNextAdd_ = std::move(step);
  }
  void failIndexAdd(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    failAt_ = batchAdds_ + n;
  }
  void failIndexBegin() {
    std::lock_guard<std::mutex> lock(mutex_);
    failBegin_ = true;
  }
  std::vector<int> committed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return committed_;
  }
  // 'I' for each outermost batch of the index committed, 'D' for each outermost batch of
  // the data file about to commit.
  std::string commitOrder() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }
  int failedIndexAdds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failedAdds_;
  }

  int openFile(const char* name, int nameLength, const zebhost::KeyedFileLayout& layout, bool create,
               zebhost::KeyedHandle* file, int* reason) override {
    const int status = ForwardingKeyedFileService::openFile(name, nameLength, layout, create, file, reason);
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string_view opened(name, static_cast<std::size_t>(nameLength));
    if (status == zebhost::kKeyedOk && opened == "RZEBAPLA") index_.store(file->object);
    if (status == zebhost::kKeyedOk && opened == "RZEBAPLD") data_.store(file->object);
    return status;
  }
  int addRecord(zebhost::KeyedHandle file, const void* key, int keyLength, const void* record,
                int recordLength) override {
    std::function<void()> step;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // An add outside a batch commits alone: only batches are counted.
      if (file.object == index_ && depth_ > 0) {
        ++added_;
        if (++batchAdds_ == failAt_) {
          ++failedAdds_;
          return zebhost::kKeyedRefused;
        }
      }
      // The data file's batch, which the database thread begins itself: the index's is
      // begun on the writer's thread, which may come to it only some writes into the pass.
      if (file.object == data_ && dataDepth_ > 0) step.swap(atNextAdd_);
    }
    if (step) step();
    return ForwardingKeyedFileService::addRecord(file, key, keyLength, record, recordLength);
  }
  int beginBatch(zebhost::KeyedHandle file) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (file.object == index_ && std::exchange(failBegin_, false)) return zebhost::kKeyedRefused;
      if (file.object == index_) ++depth_;
      if (file.object == data_) ++dataDepth_;
    }
    return ForwardingKeyedFileService::beginBatch(file);
  }
  int commitBatch(zebhost::KeyedHandle file) override {
    if (file.object == data_) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--dataDepth_ == 0) order_ += 'D';
    }
    const int status = ForwardingKeyedFileService::commitBatch(file);
    if (file.object == index_) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--depth_ == 0) {
        if (status == zebhost::kKeyedOk && added_ > 0) committed_.push_back(added_);
        if (status == zebhost::kKeyedOk) order_ += 'I';
        added_ = 0;
      }
    }
    return status;
  }
  int abortBatch(zebhost::KeyedHandle file) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (file.object == index_) {
        depth_ = 0;
        added_ = 0;
      }
      if (file.object == data_) dataDepth_ = 0;
    }
    return ForwardingKeyedFileService::abortBatch(file);
  }

 private:
  std::mutex mutex_;
  std::atomic<zebhost::KeyedObject*> index_{nullptr};
  std::atomic<zebhost::KeyedObject*> data_{nullptr};
  std::function<void()> atNextAdd_;
  int depth_ = 0;
  int dataDepth_ = 0;
  int added_ = 0;
  int batchAdds_ = 0;
  int failAt_ = 0;  // 0: none
  bool failBegin_ = false;
  int failedAdds_ = 0;
  std::vector<int> committed_;
  std::string order_;
};

class DataBasePassTest : public DataBaseQueueTest {
 protected:
  DataBasePassTest() { zebhost::setKeyedFileService(&counter); }
  // The database closes its files through the counter: it goes first.
  ~DataBasePassTest() override { stop(); }

  IndexBatchCounter counter{faults};
};

// A large unit is applied in passes of thousands of writes while nobody waits, so its
// writes cost few commits of the files; a thread waiting for the database lock, a read
// posted for the database thread, or 8 MiB of record text end the pass once it holds the
// usual 256 writes.
TEST_F(DataBasePassTest, APassGrowsWhileNobodyWaitsAndEndsAtTheUsualSizeForAWaiter) {
  constexpr int kItems = 600;
  // Past 8 MiB after 256 records, not before.
  constexpr int kLargeItems = 300;
  constexpr std::size_t kLargeText = 32 * 1024;
  struct Case {
    const char* name;
    int items;
    std::size_t textSize;  // 0: a short text
    // Started on the database thread at its pass's first write; makes someone wait.
    std::function<std::unique_ptr<zebtest::FrameworkThread>(CMDataBase&)> waiter;
    // The writes of the first pass. (The lock goes to whoever takes it first once the
    // pass gives it back, so a waiter may see further passes end at 256 too.)
    int firstPass;
  };
  const Case cases[] = {
      {"nobody waits", kItems, 0, nullptr, kItems},
      {"a thread waits for the database lock", kItems, 0,
       [](CMDataBase& database) {
         auto thread = std::make_unique<zebtest::FrameworkThread>(
             [&database] { CMLockGuard hold(database.getDataBaseLock(), kLockExclusive); });
         EXPECT_TRUE(zebtest::waitUntil([&] { return database.getDataBaseLock().getWaiterCount() > 0; }));
         return thread;
       },
       256},
      {"a read is posted for the database thread", kItems, 0,
       [this](CMDataBase& database) {
         auto thread = std::make_unique<zebtest::FrameworkThread>([this, &database] {
           CMReturnedRecordSet set;
           int result = 0;
           EXPECT_TRUE(database.processBackgroundReadRequest(CMDataBaseKey(parent, item(1)), set, result).OK());
           EXPECT_EQ(result, 1);
         });
         EXPECT_TRUE(zebtest::waitUntil([&] { return database.getQueuedReadCount() > 0; }));
         return thread;
       },
       256},
      {"records of large texts, nobody waits", kLargeItems, kLargeText, nullptr, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMDataBase& database = start();
    const std::vector<int> before = counter.committed();
    std::unique_ptr<zebtest::FrameworkThread> waiter;
    if (c.waiter) counter.arm([&] { waiter = c.waiter(database); });
    std::vector<CMDeferredUpdate> writes;
    for (int i = 1; i <= c.items; ++i) {
      writes.push_back(insertOf(parent, item(i), c.textSize > 0 ? textOf(c.textSize) : "item " + std::to_string(i)));
    }
    ASSERT_EQ(commit(writes), 1);
    database.waitForQueuedWrites();
    if (waiter) waiter->join();
    const std::vector<int> after = counter.committed();
    const std::vector<int> passes(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end());
    ASSERT_FALSE(passes.empty());
    EXPECT_EQ(passes.front(), c.firstPass);
    EXPECT_EQ(std::accumulate(passes.begin(), passes.end(), 0), c.items);
    EXPECT_EQ(get(parent, CMConfigHandle()).size(), static_cast<std::size_t>(c.items));
    EXPECT_TRUE(listed().empty());
    stop();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
}

// The pass's index records are written beside its data, yet the index still commits
// before the data file. An index record that cannot be added fails the whole pass, whose
// writes are then applied one at a time: every item lands with its index record, the
// unit is unlisted and nobody hears of a failure.
TEST_F(DataBasePassTest, AnIndexAddFailingInAPassLeavesItsWritesAppliedOneByOne) {
  constexpr int kUnderParent = 100;
  constexpr int kItems = 150;
  struct Case {
    const char* name;
    int failingAdd;  // of the index in the pass; 0: none
  };
  const Case cases[] = {
      {"no add fails", 0},
      {"the first add fails", 1},
      {"an add well into the pass fails", kUnderParent},
      {"the last add fails", kItems},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMDataBase& database = start();
    std::vector<std::string> errors;
    database.setDataBaseErrorHandler([&](const char* operation) { errors.emplace_back(operation); });
    const std::vector<int> passesBefore = counter.committed();
    const int failedBefore = counter.failedIndexAdds();
    std::size_t ordered = 0;
    {
      HeldDataBase held(database);
      std::vector<CMDeferredUpdate> writes;
      for (int i = 1; i <= kItems; ++i) {
        writes.push_back(insertOf(i <= kUnderParent ? parent : other, item(i), "item " + std::to_string(i)));
      }
      ASSERT_EQ(commit(writes), 1);
      if (c.failingAdd != 0) counter.failIndexAdd(c.failingAdd);
      ordered = counter.commitOrder().size();
    }
    database.waitForQueuedWrites();
    EXPECT_EQ(counter.failedIndexAdds() - failedBefore, c.failingAdd != 0 ? 1 : 0);
    EXPECT_TRUE(errors.empty());
    const std::vector<int> after = counter.committed();
    const std::vector<int> passes(after.begin() + static_cast<std::ptrdiff_t>(passesBefore.size()), after.end());
    // Nothing of a failed pass commits; its writes then go one to a pass. Each pass
    // commits its index, then its data (the last one with the unit unlisted).
    const int expectedPasses = c.failingAdd == 0 ? 1 : kItems;
    EXPECT_EQ(passes, c.failingAdd == 0 ? std::vector<int>{kItems} : std::vector<int>(kItems, 1));
    std::string order;
    for (int p = 0; p < expectedPasses; ++p) order += "ID";
    EXPECT_EQ(counter.commitOrder().substr(ordered), order);
    EXPECT_EQ(database.getQueuedWriteCount(), 0u);
    EXPECT_TRUE(listed().empty());
    stop();
    // What a restart finds: every item under its parent, and one index record for each
    // (beside the root's).
    start();
    EXPECT_EQ(get(parent, CMConfigHandle()).size(), static_cast<std::size_t>(kUnderParent));
    EXPECT_EQ(get(other, CMConfigHandle()).size(), static_cast<std::size_t>(kItems - kUnderParent));
    for (int i = 1; i <= kItems; ++i) {
      CMConfigHandle found;
      ASSERT_EQ(db->getParentHandle(item(i), found).code(), 0u) << i;
      EXPECT_EQ(found, i <= kUnderParent ? parent : other) << i;
    }
    stop();
    EXPECT_EQ(RawFile::index().all().size(), static_cast<std::size_t>(kItems + 1));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
}

// A pass whose index batch does not begin applies its writes one at a time, each
// committed on its own: none is held back in the data file's batch and dropped with it.
TEST_F(DataBasePassTest, APassWhoseIndexBatchDoesNotBeginCommitsEachWriteAlone) {
  CMDataBase& database = start();
  {
    HeldDataBase held(database);
    ASSERT_EQ(commit({insertOf(parent, item(1), "one"), insertOf(parent, item(2), "two"),
                      insertOf(other, item(3), "three")}),
              1);
    counter.failIndexBegin();
  }
  database.waitForQueuedWrites();
  EXPECT_TRUE(listed().empty());
  stop();
  start();
  EXPECT_EQ(textOfItem(parent, item(1)), "one");
  EXPECT_EQ(textOfItem(parent, item(2)), "two");
  EXPECT_EQ(textOfItem(other, item(3)), "three");
  for (int i = 1; i <= 3; ++i) {
    CMConfigHandle found;
    EXPECT_EQ(db->getParentHandle(item(i), found).code(), 0u) << i;
  }
}

// ---- recovery at start ----

class DataBaseRecoveryTest : public DataBaseQueueTest {
 protected:
  // An audit record of a change of `handle`, whose text goes to `handleText`.
  static CMAuditLogRecord auditRecordOf(const CMConfigHandle& handle, char (&handleText)[CMConfigHandle::kExternCharSize]) {
    CMLogData row{};
    CMLogData::put(row.time, "1261213080509000");
    CMLogData::put(row.handle, handle.getExternChar(handleText, sizeof handleText));
    CMLogData::put(row.objName, "Q1");
    return CMAuditLogRecord(row);
  }

  // A stored state as a crash leaves it: items 10 and 12 stored, attribute 1 set, and
  // two committed units listed and logged whose writes never reached the data (every
  // write of the thread fails, so the queue blocks and stopping leaves it).
  void arrangeCrashedState(bool withLog, const std::string& extraLogLines = "") {
    start();
    ASSERT_EQ(db->Put(recordOf(parent, item(10), "stored 10"), unit), 1);
    ASSERT_EQ(db->Put(recordOf(parent, item(12), "stored 12"), unit), 1);
    CMAttributeSet set(attributeText("kept").c_str(), 1);
    db->saveGlobalAttributes(set);
    {
      HeldDataBase held(*db);
      ASSERT_EQ(commit({insertOf(parent, item(11), textOf(600)), updateOf(parent, item(10), "unit 1")}), 1);
      ASSERT_EQ(commit({deleteOf(parent, item(12)), updateOf(parent, item(10), "unit 2")}), 1);
      faults.failWrite(1, zebhost::kKeyedRefused, 0);
    }
    db->waitForQueuedWrites();
    units = listed();
    ASSERT_EQ(units.size(), 2u);
    stop();
    faults.clearFaults();
    const std::filesystem::path logFile = std::filesystem::path(dir) / "RZEBDLOG";
    if (!withLog) std::filesystem::remove(logFile);
    if (!extraLogLines.empty()) {
      std::ofstream out(logFile, std::ios::app);
      out << extraLogLines;
    }
  }
  std::vector<std::string> units;
};

TEST_F(DataBaseRecoveryTest, AWarmStartAppliesTheListedUnitsOnceMoreAndRemovesTheList) {
  arrangeCrashedState(true);
  // Twice: the second start finds the first recovery's work done and nothing listed.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    trace.clear();
    start();
    if (round == 0) {
      // Part of unit 7 had reached the data before the crash: applied again, it is
      // replaced, not doubled.
      ASSERT_EQ(db->Put(recordOf(parent, item(11), textOf(600)), unit), 1);
    }
    EXPECT_EQ(db->recoverWorkInProcess(0).code(), 0u);
    EXPECT_EQ(get(parent, CMConfigHandle()), (Records{{item(10), "unit 2"}, {item(11), textOf(600)}}));
    EXPECT_EQ(chunksStored(parent, item(11)), 3);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(rootText(), attributeText("kept"));
    EXPECT_EQ(trace.contains("ZEBCM067I Database work unit recovery started for " + units[0]), round == 0);
    EXPECT_EQ(trace.contains("ZEBCM067I Database work unit recovery started for " + units[1]), round == 0);
    EXPECT_EQ(trace.contains("ZEBCM068I"), round == 0);
    stop();
  }
}

TEST_F(DataBaseRecoveryTest, ColdStartsAndLogsThatCannotBeRead) {
  struct Case {
    const char* label;
    bool withLog;
    std::string extra;  // lines appended to the log; "#" stands for the first listed unit
    int cold;
    std::uint32_t code;
    bool listKept;
    const char* message;
  };
  const Case cases[] = {
      {"cold: the list goes, nothing applied", true, "", 1, 0, false, nullptr},
      {"no log: start-up stops, the list stays", false, "", 0, cmrc::wide(6610),
       true, "ZEBCM064E Unable to open database log file"},
      {"a damaged record of a listed unit stops recovery", true, " #?0?damaged\n", 0, 0x421796, true, nullptr},
      {"an escape no writer makes in a listed unit's record stops recovery", true, "=#?0?\\q\n", 0, 0x4219D6, true,
       nullptr},
      {"a damaged record of another unit is skipped", true, " 99?0?damaged\n", 0, 0, false, "ZEBCM068I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string extra = c.extra;
    // The first unit of a run has the id 1.
    if (const auto mark = extra.find('#'); mark != std::string::npos) extra.replace(mark, 1, "1");
    arrangeCrashedState(c.withLog, extra);
    trace.clear();
    start();
    EXPECT_EQ(db->recoverWorkInProcess(c.cold).code(), c.code);
    EXPECT_EQ(listed(), c.listKept ? units : std::vector<std::string>());
    if (c.message != nullptr) {
      EXPECT_TRUE(trace.contains(c.message));
    }
    // Nothing of a unit is applied unless recovery completed.
    const bool applied = c.code == 0 && !c.cold;
    EXPECT_EQ(textOfItem(parent, item(10)), applied ? "unit 2" : "stored 10");
    EXPECT_EQ(textOfItem(parent, item(12)), applied ? std::nullopt : std::optional<std::string>("stored 12"));
    EXPECT_EQ(textOfItem(parent, item(11)), applied ? std::optional<std::string>(textOf(600)) : std::nullopt);
    EXPECT_FALSE(trace.contains("ZEBCM069E"));
    stop();
  }
}

// A unit's audit records travel in the log with its writes. When a warm start completes
// the unit they are written, and only once: a recovery cut short after it wrote them
// and run again finds them in the file.
TEST_F(DataBaseRecoveryTest, AWarmStartWritesTheAuditRecordsOfAUnitItCompletesOnce) {
  ScopedSetting audit("ZEB_AUDIT", "YES");
  CMAuditLog auditLog;
  const std::filesystem::path auditFile = std::filesystem::path(dir) / CMAuditLog::kFileName;
  char handleText[CMConfigHandle::kExternCharSize];
  const CMAuditLogRecord record = auditRecordOf(item(5, 39), handleText);
  start();
  db->setAuditLog(&auditLog);
  ASSERT_EQ(db->Put(recordOf(parent, item(10), "stored 10"), unit), 1);
  {
    HeldDataBase held(*db);
    ASSERT_EQ(db->applyWrites({updateOf(parent, item(10), "unit 1")}, {&record}), 1);
    faults.failWrite(1, zebhost::kKeyedRefused, 0);
  }
  db->waitForQueuedWrites();
  const std::vector<std::string> crashed = listed();
  ASSERT_EQ(crashed.size(), 1u);
  stop();
  faults.clearFaults();
  EXPECT_FALSE(std::filesystem::exists(auditFile));

  start();
  db->setAuditLog(&auditLog);
  CMAttribute list(cmattr::kActiveWorkUnits, 0);
  list.setValue(crashed[0]);
  ASSERT_EQ(db->recoverWorkUnits(list).code(), 0u);
  ASSERT_EQ(std::filesystem::file_size(auditFile), sizeof(CMLogData));
  EXPECT_EQ(db->recoverWorkInProcess(0).code(), 0u);
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(textOfItem(parent, item(10)), "unit 1");
  std::ifstream in(auditFile, std::ios::binary);
  const std::string rows((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(rows.size(), sizeof(CMLogData));
  EXPECT_EQ(std::string_view(rows).substr(offsetof(CMLogData, handle), CMLogData::kHandleLength), handleText);
}

#if defined(ZEB_TEST_CRASHPOINTS)
// The commit of the pass that applies a unit's last write also takes the unit off the
// list, so a kill right after it leaves recovery nothing to complete: the unit's audit
// records must be in the audit file by then, and a later start writes them no second time.
TEST_F(DataBaseRecoveryTest, AuditRecordsOutliveAKillAfterTheirUnitsLastPassCommits) {
  ScopedSetting audit("ZEB_AUDIT", "YES");
  const std::filesystem::path auditFile = std::filesystem::path(dir) / CMAuditLog::kFileName;
  char handleText[CMConfigHandle::kExternCharSize];
  const CMAuditLogRecord record = auditRecordOf(item(5, 39), handleText);
  EXPECT_EXIT(
      {
        // The forked child runs the database thread of its own.
        CMAuditLog auditLog;
        CMCrashPoint::arm("pass-committed", 1);
        start();
        db->setAuditLog(&auditLog);
        db->applyWrites({insertOf(parent, item(10), "unit 1")}, {&record});
        db->waitForQueuedWrites();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");

  CMAuditLog auditLog;
  start();
  db->setAuditLog(&auditLog);
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(db->recoverWorkInProcess(0).code(), 0u);
  EXPECT_EQ(textOfItem(parent, item(10)), "unit 1");
  ASSERT_TRUE(std::filesystem::exists(auditFile));
  EXPECT_EQ(std::filesystem::file_size(auditFile), sizeof(CMLogData));
}
#endif

// A write that fails again while recovery applies it reports the store's own code, with
// message 69, and the unit stays listed.
TEST_F(DataBaseQueueTest, AReplayedWriteThatFailsReportsItsOwnCode) {
  ScopedSetting text("VRFQJAPL", "Driver=" + zebhost::odbcDriverPath("libsqlite3odbc.so") + ";Database=" + dir +
                                     "/store.db");
  // An id the relational store cannot keep: every write of it is refused with 6740.
  const CMConfigHandle unstorable = item(100000000);
  {
    ScopedSetting reset("ZEB_GRV_START", "RESET");
    start();
  }
  ASSERT_NE(CMDataBase::getRelationalStore(), nullptr);
  ASSERT_EQ(commit({insertOf(parent, unstorable, "x")}), 1);
  db->waitForQueuedWrites();
  const std::vector<std::string> units = listed();
  ASSERT_EQ(units.size(), 1u);
  stop();

  trace.clear();
  start();
  EXPECT_EQ(db->recoverWorkInProcess(0).code(), cmrc::wide(CMGRVRows::kHandleNotStorable));
  EXPECT_TRUE(trace.contains("ZEBCM069E Database work unit recovery failed - return code = " +
                             std::to_string(cmrc::wide(CMGRVRows::kHandleNotStorable))));
  EXPECT_EQ(listed(), units);
}

// The database thread's lock of the queues is one of the system's locks: a cycle through
// it and the database lock is refused with 6157 instead of hanging both threads.
TEST_F(DataBaseQueueTest, ACycleThroughTheQueueLockIsRefusedAsADeadlock) {
  start();
  std::latch holdsDataBase(1);
  std::latch holdsQueues(1);
  std::atomic<unsigned> refused{0};
  int queuesThenDataBase = -1;
  {
    zebtest::FrameworkThread a(
        [&] {
          holdsDataBase.wait();
          CMLockGuard queues(db->getDeferredUpdateLock(), kLockExclusive);
          holdsQueues.count_down();
          queuesThenDataBase = db->getDataBaseLock().get(kLockExclusive);
          if (queuesThenDataBase == 0) db->getDataBaseLock().release(kLockExclusive);
        },
        zebtest::FrameworkThread::Kind::kConfigMgr);
    zebtest::FrameworkThread b(
        [&] {
          CMLockGuard dataBase(db->getDataBaseLock(), kLockExclusive);
          holdsDataBase.count_down();
          holdsQueues.wait();
          ASSERT_TRUE(zebtest::waitUntil([&] { return db->getDataBaseLock().getWaiterCount() == 1; }));
          try {
            db->getQueuedWriteCount();
          } catch (const CMException& e) {
            refused = e.code();
          }
        },
        zebtest::FrameworkThread::Kind::kConfigMgr);
  }
  EXPECT_EQ(refused.load(), CMReturnCode(CMReturnCode::kDeadlockAverted).code());
  EXPECT_EQ(queuesThenDataBase, 0);
}

// An exception that ends the database thread: it is recorded and traced, posted as a
// background error of the thread, closes the database, and quiesces the configuration
// with 6712 when it is not recoverable; the read it broke off is answered.
TEST(DataBaseThreadTest, AnExceptionEndsTheThreadAsTheConfigurationIsTold) {
  // A key whose read throws, as a failure deep inside a read would.
  class ThrowingKey : public CMDataBaseKey {
   public:
    explicit ThrowingKey(int recoverable) : CMDataBaseKey(item(1, 2), CMConfigHandle()), recoverable_(recoverable) {}
    int Get(CMDataBaseServices*, CMReturnedRecordSet&, int) const override {
      throw CMException(CMReturnCode::kNotStored, recoverable_);
    }

   private:
    int recoverable_;
  };
  for (const int recoverable : {1, 0}) {
    SCOPED_TRACE(recoverable);
    zebtest::TestPorts configuration;
    zebtest::FakeBackground& fakeBackground = configuration.buildBackground();
    zebtest::CapturingTraceSink trace;
    const std::string dir = zebtest::makeScratchDir("dbthread");
    ScopedSetting dataDir("ZEB_DATA_DIR", dir);
    ScopedSetting noConnectionText("VRFQJAPL", "");
    ScopedSetting noSource("ZEB_GRV_NAME", "");
    CM_Log log;
    CMDataBase database("RZEBAPL", &log);
    ASSERT_EQ(database.isOpen(), 1);
    const ThrowingKey key(recoverable);
    CMReturnedRecordSet set;
    int result = -1;
    EXPECT_EQ(database.processBackgroundReadRequest(key, set, result).code(), cmrc::wide(cmrc::kQuiesceDataBaseError));
    // Joins the thread, which has ended by then.
    database.quiesce();
    EXPECT_TRUE(trace.contains("An exception has occurred in the data base background thread"));
    EXPECT_EQ(database.isOpen(), 0);
    ASSERT_EQ(fakeBackground.backgroundErrors().size(), 1u);
    EXPECT_EQ(fakeBackground.backgroundErrors()[0].first.getReturnCode().code(),
              CMReturnCode(CMReturnCode::kNotStored).code());
    EXPECT_EQ(configuration.quiesceCodes(),
              recoverable ? std::vector<std::uint32_t>{}
                          : std::vector<std::uint32_t>{CMReturnCode(CMReturnCode::kQuiesceUnrecoverable).code()});
  }
}

// ---- the older layout ----

// Little-endian words, as the old files keep them.
std::vector<unsigned char> words(std::initializer_list<std::uint32_t> values) {
  std::vector<unsigned char> bytes;
  for (std::uint32_t value : values) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
  return bytes;
}

TEST_F(DataBaseTest, ANewDataFileTakesOverTheFilesOfTheOlderLayout) {
  const CMConfigHandle root;
  struct OldLog {
    std::uint32_t unit, sequence, operation;
    CMDataFileRecord record;
  };
  struct Case {
    const char* label;
    std::vector<CMDataFileRecord> data;              // the old data file; none when empty
    std::vector<std::pair<std::uint32_t, std::uint32_t>> units;  // the old work units
    std::vector<OldLog> log;                         // the old log; none when empty
    int open;
    Records children;
    const char* message;
  };
  const Case cases[] = {
      {"no old files", {}, {}, {}, 1, {}, "ZEBCM093W No KEYL pre-v350 Database found"},
      {"old data only",
       {chunkOf(root, root, 0, attributeText("old root")), chunkOf(parent, item(10), 0, "a"),
        chunkOf(parent, item(11), 0, "b")},
       {}, {}, 1, {{item(10), "a"}, {item(11), "b"}}, "ZEBCM070I Database sucessfully migrated from pre-V350 system"},
      {"an unfinished unit undone, a finished one kept",
       {chunkOf(parent, item(10), 0, "a"), chunkOf(parent, item(20), 0, "added by 5"),
        chunkOf(parent, item(22), 0, "added by 6")},
       {{5, 0}, {6, 1}},
       {{5, 0, 0, chunkOf(parent, item(20), 0, "added by 5")}, {5, 1, 1, chunkOf(parent, item(21), 0, "deleted by 5")},
        {6, 0, 0, chunkOf(parent, item(22), 0, "added by 6")}},
       1, {{item(10), "a"}, {item(21), "deleted by 5"}, {item(22), "added by 6"}}, "ZEBCM084I"},
      {"a bad unit state", {chunkOf(parent, item(10), 0, "a")}, {{7, 3}},
       {{7, 0, 0, chunkOf(parent, item(10), 0, "a")}}, 0, {}, "ZEBCM031E DataBase Bad Work Unit Status 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string where = zebtest::makeScratchDir("database");
    ScopedSetting dataDirectory("ZEB_DATA_DIR", where);
    if (!c.data.empty()) {
      RawFile old("RZEBAPLT", 16, 296, zebhost::KeyOrder::kBytes);
      for (const CMDataFileRecord& record : c.data) ASSERT_EQ(old.add(record.bytes().data()), 1);
    }
    if (!c.log.empty()) {
      RawFile work("RZEBAPLW", 4, 8, zebhost::KeyOrder::kBytes);
      for (const auto& [number, state] : c.units) ASSERT_EQ(work.add(words({number, state}).data()), 1);
      RawFile log("RZEBAPLL", 8, 308, zebhost::KeyOrder::kBytes);
      for (const OldLog& entry : c.log) {
        std::vector<unsigned char> bytes = words({entry.unit, entry.sequence, entry.operation});
        bytes.insert(bytes.end(), entry.record.bytes().begin(), entry.record.bytes().end());
        ASSERT_EQ(log.add(bytes.data()), 1);
      }
    }
    trace.clear();
    CMDataBase& database = start();
    EXPECT_TRUE(trace.contains(c.message));
    EXPECT_EQ(database.isOpen(), c.open);
    EXPECT_EQ(database.hasDataBaseThread(), c.open);
    if (c.open) {
      EXPECT_EQ(get(parent, CMConfigHandle()), c.children);
      for (const auto& [handle, text] : c.children) {
        CMConfigHandle found;
        EXPECT_EQ(database.getParentHandle(handle, found).code(), 0u);
      }
      if (c.data.size() == 3 && c.log.empty()) {
        EXPECT_EQ(rootText(), attributeText("old root"));
      }
    }
    stop();
    if (!c.log.empty() && c.open) {
      // The converted units' records are gone from the old files, which stay.
      EXPECT_TRUE(RawFile("RZEBAPLW", 4, 8, zebhost::KeyOrder::kBytes).all().empty());
      EXPECT_TRUE(RawFile("RZEBAPLL", 8, 308, zebhost::KeyOrder::kBytes).all().empty());
    }
  }
}

TEST_F(DataBaseTest, WorkUnitIdsRiseAcrossThreads) {
  start();
  std::vector<CMWorkUnitId> first, second;
  {
    zebtest::FrameworkThread a([&] {
      for (int i = 0; i < 100; ++i) first.push_back(db->registerWorkUnit());
    });
    zebtest::FrameworkThread b([&] {
      for (int i = 0; i < 100; ++i) second.push_back(db->registerWorkUnit());
    });
  }
  std::vector<std::uint32_t> all;
  for (const auto& id : first) all.push_back(id.getLow());
  for (const auto& id : second) all.push_back(id.getLow());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), 200u);
}

}  // namespace data_base_test
