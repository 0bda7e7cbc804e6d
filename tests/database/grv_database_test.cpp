/*
 * Runs the record store against real databases, SQLite in a scratch directory and a private
 * PostgreSQL server, and checks what is stored, read back, refused or rolled back. The fixture
 * opens the store emptied for each test; writes go through the store, and results are read back
 * through it or through dump, which has its own connection and so sees committed rows. Fault
 * injectors make a chosen statement or connect fail at a chosen moment. The tests at the end open
 * stores without the fixture and cover the choice of store, repeated connects and what reaches the
 * trace.
 */
#include "database/grv_database.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "objectmodel/data_base_services.h"
#include "foundation/message_log.h"
#include "objectmodel/attribute_set.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/capture_trace.h"
#include "tests/support/private_postgres.h"
#include "tests/support/scoped_setting.h"

namespace grv_database_test {

using zebtest::attributeText;

using zebtest::ScopedSetting;

enum class Backend { kSQLite, kPostgreSQL };


// The id comes first here, unlike in createPermanentHandle, because the type mostly stays 4:
// item(5, 1) is id 5 of type 1.
CMConfigHandle item(unsigned long id, int type = 4) { return CMConfigHandle::createPermanentHandle(type, id); }

// Attribute texts compared as sets: the store gives attributes back in key order.
std::string canonical(const char* text) {
  // Passing a text through an attribute set puts it in the set's own order, so two texts with the
  // same attributes in different order compare equal afterwards.
  CMAttributeSet set(text, 1);
  // The set is asked for its size first and then fills the buffer. Returning through c_str() ends
  // the result at the first NUL, so no terminator or filler takes part in a comparison.
  std::string out(static_cast<std::size_t>(set.getCharAttributeSize()), '\0');
  set.getCharAttribute(out.data(), static_cast<int>(out.size()));
  return out.c_str();
}

// The parent comes before the handle, as in CMDataBaseKey. An empty attribute text is handed on as
// a null pointer, the form in which a record without attributes is read back.
CMReturnedDataRecord recordOf(const CMConfigHandle& parent, const CMConfigHandle& handle, const std::string& name,
                              const std::string& attributes, int type = 4, int resourceType = 4096 + 7,
                              const CMConfigHandle& basedOn = CMConfigHandle()) {
  return CMReturnedDataRecord(CMDataBaseKey(parent, handle),
                              CMRecordData(type, basedOn, resourceType,
                                           attributes.empty() ? nullptr : attributes.c_str(), 0, name.c_str()));
}

// Fails the n-th run of a statement whose text contains a fragment.
class FailingStatements : public zebhost::OdbcFaultInjector {
 public:
  // Counts matching runs from this call on: n = 1 fails the next statement that contains the
  // fragment. Until it is called the count is 0 and statements pass.
  void failRun(std::string fragment, int n) {
    fragment_ = std::move(fragment);
    remaining_ = n;
  }
  std::optional<zebhost::OdbcDiagnostic> beforeExecute(std::string_view statement) override {
    // The order of the three tests matters: the count goes down for matching statements alone, and
    // once it is 0 the first test lets everything pass. With n = 3 the matches leave 2, 1 and 0,
    // and the third one fails. One call therefore injects one failure, and the rollback and later
    // writes run normally.
    if (remaining_ <= 0 || statement.find(fragment_) == std::string_view::npos || --remaining_ > 0) return {};
    return zebhost::OdbcDiagnostic{"HY000", 4711, "injected failure"};
  }

 private:
  std::string fragment_;
  int remaining_ = 0;
};

// Gives each test a connected, empty store on the database named by its parameter, together with
// helpers that read the result back.
class GRVStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  // The server is shared by the PostgreSQL tests of the suite, so it is stopped after the last of
  // them and not in a per-test teardown.
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (GetParam() == Backend::kPostgreSQL) {
      // Started by the first PostgreSQL test and reused by the next ones. Rows left by an earlier
      // test are removed by the RESET below.
      if (!server_) server_ = std::make_unique<zebtest::PrivatePostgres>();
      ASSERT_TRUE(server_->running()) << server_->error();
      connectionText_ = server_->connectionText();
      // Needed by dump, which writes its own SELECTs: the tables are in a schema here, while the
      // SQLite connection of dump uses bare names. The store's statements say ZEBT. on both
      // databases, so the fragments given to faults_ need no such distinction.
      tablePrefix_ = "ZEBT.";
    } else {
      connectionText_ = "Driver=" + zebhost::odbcDriverPath("libsqlite3odbc.so") +
                        ";Database=" + zebtest::makeScratchDir("grv") + "/store.db";
    }
    store_ = openStore("RESET");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a store without
    // a connection.
    ASSERT_TRUE(store_->isConnected());
  }

  std::unique_ptr<CMGRVDatabase> openStore(const char* start) {
    // Both settings last until this function returns, which covers the constructor, where the
    // store picks up its connection text and start mode.
    ScopedSetting text("VRFQJAPL", connectionText_);
    ScopedSetting reset("ZEB_GRV_START", start);
    CMGRVDatabase::Options options;
    options.faults = &faults_;
    return std::make_unique<CMGRVDatabase>(&log_, options);
  }

  // Every row of both tables, read through a connection of its own.
  std::vector<std::string> dump() {
    zebhost::OdbcConnection raw;
    EXPECT_TRUE(raw.connectWithText(connectionText_).ok());
    std::vector<std::string> rows;
    // The first SELECT yields object rows tagged O|, the second attribute rows tagged A|. Both
    // name six columns, so one loop reads them, and their ORDER BY makes two dumps comparable as
    // plain vectors.
    const char* tag = "O|";
    for (const std::string& select :
         {"SELECT OBJECT_HANDLE, PARENT_HANDLE, PROTO_HANDLE, OBJECT_TYPE, RESOURCE_TYPE, OBJECT_NAME FROM " +
              tablePrefix_ + "ZEBObject ORDER BY OBJECT_HANDLE",
          "SELECT OBJECT_HANDLE, ATTR_KEY, ATTR_APP, ATTR_COUNT, ATTR_NUM, ATTR_VALUE FROM " + tablePrefix_ +
              "ZEBAttributes ORDER BY OBJECT_HANDLE, ATTR_KEY, ATTR_APP, ATTR_NUM"}) {
      zebhost::OdbcResult result;
      auto statement = raw.prepare(select, result);
      EXPECT_TRUE(statement != nullptr);
      // EXPECT does not leave the function, and ASSERT cannot be used where a value is returned,
      // so a missing statement has to return here before it is used.
      if (!statement) return rows;
      EXPECT_TRUE(statement->execute().ok());
      while (statement->fetch().ok()) {
        std::string row = tag;
        for (int column = 1; column <= 6; ++column) {
          std::string value;
          EXPECT_TRUE(statement->getText(column, value).ok());
          row += value + "|";
        }
        rows.push_back(row);
      }
      tag = "A|";
    }
    return rows;
  }

  // The attribute rows of one handle, ATTR_VALUE only, in stored order.
  std::vector<std::string> attributeValues(const CMConfigHandle& handle) {
    const std::string prefix = "A|" + CMGRVRows::handleText(handle) + "|";
    std::vector<std::string> values;
    for (const std::string& row : dump()) {
      if (row.rfind(prefix, 0) != 0) continue;
      // Steps over six separators, those after the tag, the handle and the four numbers. In
      // "A|0000000000000000|1|0|1|0|vars|" that ends at the v of vars. Counting from the front
      // keeps a '|' inside the value itself.
      std::size_t field = 0;
      std::size_t at = 0;
      while (field < 6) {
        at = row.find('|', at) + 1;
        ++field;
      }
      // The last character is the '|' that dump adds after the sixth column, hence the 1 taken off
      // the length.
      values.push_back(row.substr(at, row.size() - at - 1));
    }
    return values;
  }

  // A handle with a null parent asks for that one record. If nothing is stored, Get still succeeds
  // with an empty set, and the result is a null pointer for the test to check.
  std::unique_ptr<CMReturnedDataRecord> readOne(const CMConfigHandle& handle) {
    CMReturnedRecordSet set;
    EXPECT_EQ(store_->Get(set, CMRealDBKey(CMDataBaseKey(CMConfigHandle(), handle))).code(), 0u);
    EXPECT_LE(set.entries(), 1u);
    return std::unique_ptr<CMReturnedDataRecord>(set.get());
  }

  // The reverse of readOne: a parent with a null handle asks for the records below it. The queued
  // writes are not in the tables; Get applies them to its answer.
  std::vector<std::unique_ptr<CMReturnedDataRecord>> children(const CMConfigHandle& parent,
                                                              std::span<const CMDeferredUpdate> queued = {}) {
    CMReturnedRecordSet set;
    EXPECT_EQ(store_->Get(set, CMRealDBKey(CMDataBaseKey(parent, CMConfigHandle())), queued).code(), 0u);
    std::vector<std::unique_ptr<CMReturnedDataRecord>> records;
    while (CMReturnedDataRecord* record = set.get()) records.emplace_back(record);
    return records;
  }

  // Reads the record back by its handle and compares it field by field. An ASSERT in here ends
  // this helper and not the calling test.
  void expectStored(const CMReturnedDataRecord& written) {
    std::unique_ptr<CMReturnedDataRecord> read = readOne(written.getKey().getHandle());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getKey().getParentHandle(), written.getKey().getParentHandle());
    EXPECT_EQ(read->getData().getObjectType().getType(), written.getData().getObjectType().getType());
    EXPECT_EQ(read->getData().getResourceType().getType(), written.getData().getResourceType().getType());
    EXPECT_EQ(read->getData().getBasedOnHandle(), written.getData().getBasedOnHandle());
    EXPECT_EQ(read->getData().getName(), written.getData().getName());
    const char* wrote = written.getData().getAttributeString();
    const char* got = read->getData().getAttributeString();
    // No attributes means a null pointer on both sides. This has to be settled first, because
    // canonical builds an attribute set from the text and must not be reached with one side null.
    ASSERT_EQ(got == nullptr, wrote == nullptr);
    if (wrote != nullptr) {
      EXPECT_EQ(canonical(got), canonical(wrote));
    }
  }

  static std::unique_ptr<zebtest::PrivatePostgres> server_;
  std::string connectionText_;
  std::string tablePrefix_;
  // The log and the fault injector are declared before the store, so they are destroyed after it;
  // the store was given the addresses of both.
  CM_Log log_;
  FailingStatements faults_;
  std::unique_ptr<CMGRVDatabase> store_;
};

std::unique_ptr<zebtest::PrivatePostgres> GRVStoreTest::server_;

TEST_P(GRVStoreTest, ConnectsWithTheDialectOfItsDatabase) {
  EXPECT_STREQ(store_->dialectName(), GetParam() == Backend::kSQLite ? "SQLite" : "PostgreSQL");
  // Even the root row is missing after a reset: it comes into being with the first SaveRootRecord.
  EXPECT_TRUE(dump().empty());
}

TEST_P(GRVStoreTest, RecordsAreStoredAndReadBack) {
  // Puts several things into one record: a quote in the name, two applications, an attribute with
  // two values and a based-on handle of another type.
  const CMReturnedDataRecord record =
      recordOf(item(1, 2), item(20), "Item 'one'", attributeText(1, 0, {"first", "second"}) +
                                                       attributeText(300, 2, {"x"}),
               4, 4096 * 2 + 9, item(77, 27));
  ASSERT_EQ(store_->Put(record).code(), 0u);
  expectStored(record);

  // The row is looked up by the handle alone, and the null parent given here is replaced by the
  // stored one.
  CMReturnedDataRecord filled(CMDataBaseKey(CMConfigHandle(), item(20)), CMRecordData());
  ASSERT_EQ(store_->ReadFromTable(filled).code(), 0u);
  EXPECT_EQ(filled.getKey().getParentHandle(), item(1, 2));
  EXPECT_EQ(filled.getData().getName(), "Item 'one'");

  CMConfigHandle parent;
  ASSERT_EQ(store_->GetParentHandle(CMDataBaseKey(CMConfigHandle(), item(20)), parent).code(), 0u);
  EXPECT_EQ(parent, item(1, 2));
  EXPECT_EQ(store_->GetParentHandle(CMDataBaseKey(CMConfigHandle(), item(21)), parent).code(),
            cmrc::wide(CMDataBaseServices::kParentNotStored));
  // The assignment inside the argument gives filled a key that is not stored. A missing row has
  // three answers: kNoRow here, kParentNotStored from GetParentHandle, and success with an empty
  // set from Get.
  EXPECT_EQ(store_->ReadFromTable(filled = CMReturnedDataRecord(CMDataBaseKey(CMConfigHandle(), item(21)),
                                                                 CMRecordData()))
                .code(),
            cmrc::wide(CMGRVDatabase::kNoRow));
  EXPECT_FALSE(readOne(item(21)));
}

TEST_P(GRVStoreTest, PutReplacesAndUpdateRewritesTheWholeRecord) {
  ASSERT_EQ(store_->Put(recordOf(item(1), item(2), "old", attributeText(1, 0, {"a", "b", "c"}))).code(), 0u);
  const CMReturnedDataRecord replaced = recordOf(item(1), item(2), "new", attributeText(5, 0, {"z"}));
  ASSERT_EQ(store_->Put(replaced).code(), 0u);
  expectStored(replaced);
  // The old attribute had three rows. Just "z" may be left, so a replacement has to remove old
  // rows as well as write new ones.
  EXPECT_EQ(attributeValues(item(2)), std::vector<std::string>{"z"});

  // The parent changes from item(1) to item(3) under the same handle, so Update has to find the
  // row by handle and not by the parent in the record.
  const CMReturnedDataRecord moved = recordOf(item(3), item(2), "moved", attributeText(6, 1, {"y", "w"}), 5);
  ASSERT_EQ(store_->Update(moved).code(), 0u);
  expectStored(moved);
  EXPECT_EQ(attributeValues(item(2)), (std::vector<std::string>{"y", "w"}));

  const std::vector<std::string> before = dump();
  // Update does not insert: without a row for the handle it answers kNoRow and leaves both tables
  // as they were.
  EXPECT_EQ(store_->Update(recordOf(item(1), item(9), "none", "")).code(), cmrc::wide(CMGRVDatabase::kNoRow));
  EXPECT_EQ(dump(), before);
}

// The writes made while a batch is open are stored together when it commits, and none
// of them when it ends without a commit, as after a write that failed in it.
TEST_P(GRVStoreTest, ABatchStoresItsWritesTogetherOrNone) {
  ASSERT_EQ(store_->Put(recordOf(item(1), item(2), "kept", attributeText(1, 0, {"v"}))).code(), 0u);
  const std::vector<std::string> before = dump();
  const CMReturnedDataRecord added = recordOf(item(1), item(3), "added", attributeText(1, 0, {"w"}));
  {
    // This scope ends without a Commit, so the destructor has to undo both the insert and the
    // delete.
    CMGRVDatabase::Batch batch(*store_);
    ASSERT_EQ(batch.isOpen(), 1);
    ASSERT_EQ(store_->Put(added).code(), 0u);
    ASSERT_EQ(store_->Delete(recordOf(item(1), item(2), "", "")).code(), 0u);
  }
  EXPECT_EQ(dump(), before);
  {
    CMGRVDatabase::Batch batch(*store_);
    ASSERT_EQ(store_->Put(added).code(), 0u);
    // The first Put of this batch has succeeded and the second one fails at its attribute row.
    // Leaving the scope must take back the first one as well.
    faults_.failRun("INSERT INTO ZEBT.ZEBAttributes", 1);
    EXPECT_NE(store_->Put(recordOf(item(1), item(4), "refused", attributeText(1, 0, {"x"}))).code(), 0u);
  }
  EXPECT_EQ(dump(), before);

  const CMReturnedDataRecord changed = recordOf(item(1), item(2), "changed", attributeText(2, 0, {"u"}));
  {
    CMGRVDatabase::Batch batch(*store_);
    ASSERT_EQ(store_->Put(added).code(), 0u);
    ASSERT_EQ(store_->Update(changed).code(), 0u);
    ASSERT_EQ(store_->SaveRootRecord("<7;0;1;root;>").code(), 0u);
    EXPECT_EQ(batch.Commit(), 1);
    // The first Commit closed the batch, so a second one has nothing to store and answers 0.
    EXPECT_EQ(batch.Commit(), 0);
  }
  expectStored(added);
  expectStored(changed);
  std::string root;
  ASSERT_EQ(store_->GetRootRecord(root).code(), 0u);
  EXPECT_EQ(root, "<7;0;1;root;>");
  // Outside a batch every write commits on its own again.
  ASSERT_EQ(store_->Delete(recordOf(item(1), item(3), "", "")).code(), 0u);
  EXPECT_FALSE(readOne(item(3)));
}

TEST_P(GRVStoreTest, DeleteTakesTheAttributeRowsAlong) {
  ASSERT_EQ(store_->Put(recordOf(item(1), item(2), "a", attributeText(1, 0, {"v"}))).code(), 0u);
  ASSERT_EQ(store_->Put(recordOf(item(1), item(3), "b", attributeText(1, 0, {"w"}))).code(), 0u);
  // The parent must match.
  ASSERT_EQ(store_->Delete(recordOf(item(9), item(2), "", "")).code(), 0u);
  EXPECT_TRUE(readOne(item(2)));
  ASSERT_EQ(store_->Delete(recordOf(item(1), item(2), "", "")).code(), 0u);
  EXPECT_FALSE(readOne(item(2)));
  EXPECT_TRUE(attributeValues(item(2)).empty());
  EXPECT_EQ(attributeValues(item(3)), std::vector<std::string>{"w"});
  // Deleting what is not stored is no failure.
  EXPECT_EQ(store_->Delete(recordOf(item(1), item(2), "", "")).code(), 0u);
}

TEST_P(GRVStoreTest, ADeletedRecordKeepsItsObjectRowOnly) {
  CMReturnedDataRecord record = recordOf(item(1), item(2), "gone", attributeText(1, 0, {"v"}));
  ASSERT_EQ(store_->Put(record).code(), 0u);
  record.getData().setDeletedFlag(1);
  // With the deleted flag set, the update removes the attribute rows and keeps the object row. The
  // record is still found, but its attribute pointer is null.
  ASSERT_EQ(store_->Update(record).code(), 0u);
  ASSERT_TRUE(readOne(item(2)));
  EXPECT_EQ(readOne(item(2))->getData().getAttributeString(), nullptr);
}

TEST_P(GRVStoreTest, ChildrenOfTheNullParentNeverIncludeTheRoot) {
  // The root row has a null handle and also a null parent, so a search by parent alone would
  // return it among the top records.
  ASSERT_EQ(store_->SaveRootRecord(attributeText(9, 0, {"42"}).c_str()).code(), 0u);
  ASSERT_EQ(store_->Put(recordOf(CMConfigHandle(), item(5, 1), "top", "")).code(), 0u);
  ASSERT_EQ(store_->Put(recordOf(CMConfigHandle(), item(4, 1), "top2", attributeText(1, 0, {"t"}))).code(), 0u);
  ASSERT_EQ(store_->Put(recordOf(item(5, 1), item(6), "below", attributeText(1, 0, {"b"}))).code(), 0u);

  auto top = children(CMConfigHandle());
  ASSERT_EQ(top.size(), 2u);
  // The answer comes in handle order, id 4 before id 5, although 5 was stored first.
  EXPECT_EQ(top[0]->getKey().getHandle(), item(4, 1));
  EXPECT_EQ(canonical(top[0]->getData().getAttributeString()), canonical(attributeText(1, 0, {"t"}).c_str()));
  EXPECT_EQ(top[1]->getKey().getHandle(), item(5, 1));
  EXPECT_EQ(top[1]->getData().getAttributeString(), nullptr);
  auto below = children(item(5, 1));
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below[0]->getData().getName(), "below");
}

TEST_P(GRVStoreTest, TheRootRowIsInsertedOnceAndRewritten) {
  std::string text = "unchanged";
  // A missing root row is no failure: the call succeeds and empties the string. The starting value
  // shows that the string is really written.
  ASSERT_EQ(store_->GetRootRecord(text).code(), 0u);
  EXPECT_EQ(text, "");
  ASSERT_EQ(store_->SaveRootRecord(attributeText(9, 0, {"1", "2"}).c_str()).code(), 0u);
  ASSERT_EQ(store_->SaveRootRecord(attributeText(1, 0, {"vars"}).c_str()).code(), 0u);
  ASSERT_EQ(store_->GetRootRecord(text).code(), 0u);
  EXPECT_EQ(text, attributeText(1, 0, {"vars"}));
  const std::vector<std::string> rows = dump();
  // One object row and one attribute row after two saves: the second save rewrote the root row and
  // removed both values of the first.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "O|0000000000000000|0000000000000000|0000000000000000|0|0|$Root|");
  // After the handle come the key 1, the application 0, the count of one value, the value's number
  // 0 and the value itself.
  EXPECT_EQ(rows[1], "A|0000000000000000|1|0|1|0|vars|");
}

TEST_P(GRVStoreTest, AttributesAtTheSplitLengthsReadBackWhole) {
  const std::string piece(CMGRVRows::kPieceLength, 'p');
  struct Case {
    const char* label;
    std::vector<std::string> values;
    std::size_t rows;
  };
  // A value longer than one piece of 3580 characters continues in further rows: 3581 characters
  // take two rows, and 7161 take three. In the last case the 5000 characters take two rows and the
  // short values one each, which makes four.
  const Case cases[] = {
      {"3579", {piece.substr(1)}, 1},
      {"3580", {piece}, 1},
      {"3581", {piece + "q"}, 2},
      {"7160", {piece + piece}, 2},
      {"7161", {piece + piece + "r"}, 3},
      {"5000, 10, 7", {std::string(5000, 'b'), std::string(10, 'c'), std::string(7, 'd')}, 4},
  };
  unsigned long id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CMReturnedDataRecord record = recordOf(item(1), item(++id), c.label, attributeText(3, 0, c.values));
    ASSERT_EQ(store_->Put(record).code(), 0u);
    expectStored(record);
    EXPECT_EQ(attributeValues(item(id)).size(), c.rows);
  }
  // The ids start at 101, so 103 is the case with 3581 characters. Its second row holds the one
  // character left over, behind a '+' that marks the row as a continuation.
  EXPECT_EQ(attributeValues(item(103))[1], "+q");
}

TEST_P(GRVStoreTest, EveryByteAValueMayHoldReadsBackExactly) {
  std::string everyByte;
  // Starts at 1 and skips the TAB because an attribute value accepts neither NUL nor TAB;
  // CMAttribute::setValue refuses both.
  for (int b = 1; b < 256; ++b) {
    if (b != '\t') everyByte.push_back(static_cast<char>(b));
  }
  // Quotes, comment marks and question marks would change a statement if they became part of its
  // text. "+plus" looks like a continuation row but follows a short value, so it must come back as
  // a value of its own.
  const std::string values = attributeText(7, 0, {everyByte, "it's", "''", "a'; DELETE FROM ZEBT.ZEBObject; --",
                                                  "/* c */ --", "\\ \\\\ %s %d ?", "+plus"});
  const CMReturnedDataRecord record = recordOf(item(1), item(2), "q'uote;--", values);
  ASSERT_EQ(store_->Put(record).code(), 0u);
  expectStored(record);
}

TEST_P(GRVStoreTest, TheSameNumberInTwoApplicationsStaysTwoAttributes) {
  const std::string text = attributeText(12, 0, {"a0", "b0"}) + attributeText(12, 3, {"a3", "b3"});
  ASSERT_EQ(store_->Put(recordOf(item(1), item(2), "apps", text)).code(), 0u);
  CMAttributeSet read(readOne(item(2))->getData().getAttributeString(), 1);
  ASSERT_EQ(read.entries(), 2u);
  ASSERT_NE(read.findAttrKey(12, 0), nullptr);
  ASSERT_NE(read.findAttrKey(12, 3), nullptr);
  // The application is part of the key. If the number alone counted, the four values would run
  // together under 12.
  EXPECT_EQ(read.findAttrKey(12, 0)->getCount(), 2);
  std::string value;
  // Values are numbered from 0, so 1 asks for the second one.
  read.findAttrKey(12, 3)->getValue(value, 1);
  EXPECT_EQ(value, "b3");
}

TEST_P(GRVStoreTest, HostileValuesAreStoredExactlyOrRefusedWithoutChange) {
  ASSERT_EQ(store_->Put(recordOf(item(1), item(2), "bystander", attributeText(1, 0, {"keep"}))).code(), 0u);
  const std::string piece(CMGRVRows::kPieceLength, 'h');
  struct Case {
    const char* label;
    CMReturnedDataRecord record;
    std::uint32_t refusal;  // 0: stored
  };
  // The limits are met from both sides where possible: a name of 64 characters is stored and one
  // of 65 refused. "+x" after a value of exactly one piece is refused because reading back could
  // not tell it from the rest of that value. An id of 100,000,000 is refused as handle, as parent
  // and as prototype.
  const Case cases[] = {
      {"quotes", recordOf(item(1), item(10), "'", attributeText(1, 0, {"'", "''", "'''"})), 0},
      {"semicolons", recordOf(item(1), item(11), ";", attributeText(1, 0, {"a;b", "x; DROP TABLE x;"})), 0},
      {"comment markers", recordOf(item(1), item(12), "--", attributeText(1, 0, {"-- x", "/*", "*/", "#"})), 0},
      {"3581 characters", recordOf(item(1), item(13), "long", attributeText(1, 0, {piece + "!"})), 0},
      {"name of 64", recordOf(item(1), item(14), std::string(64, 'n'), ""), 0},
      {"name of 65", recordOf(item(1), item(19), std::string(65, 'n'), ""), cmrc::wide(CMGRVRows::kNameTooLong)},
      {"'+' after whole pieces", recordOf(item(1), item(15), "plus", attributeText(1, 0, {piece, "+x"})),
       cmrc::wide(CMGRVRows::kValueNotStorable)},
      {"id 100,000,000", recordOf(item(1), item(100000000), "big", attributeText(1, 0, {"v"})),
       cmrc::wide(CMGRVRows::kHandleNotStorable)},
      {"parent id 100,000,000", recordOf(item(100000000), item(16), "big", ""),
       cmrc::wide(CMGRVRows::kHandleNotStorable)},
      {"prototype id 100,000,000", recordOf(item(1), item(17), "big", "", 4, 7, item(100000000, 27)),
       cmrc::wide(CMGRVRows::kHandleNotStorable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string> before = dump();
    // Put comes first so that the Update of an accepted record finds its row. For a refused record
    // the Update meets no row either, yet it must give the refusal and not kNoRow, so the values
    // are checked before the row is missed.
    for (int write = 0; write < 2; ++write) {
      const CMReturnCode rc = write == 0 ? store_->Put(c.record) : store_->Update(c.record);
      EXPECT_EQ(rc.code(), c.refusal);
      if (c.refusal != 0) {
        EXPECT_EQ(dump(), before);
      } else {
        expectStored(c.record);
      }
    }
  }
  // A longer name is never cut: the update of a stored record is refused with the code
  // the lookups give, and the record keeps its name.
  ASSERT_EQ(store_->Put(recordOf(item(1), item(18), "short", "")).code(), 0u);
  EXPECT_EQ(store_->Update(recordOf(item(1), item(18), std::string(65, 'm'), "")).code(),
            cmrc::wide(CMGRVRows::kNameTooLong));
  EXPECT_EQ(readOne(item(18))->getData().getName(), "short");
  // A value with a NUL or TAB never becomes attribute text.
  CMAttribute attribute(1, 0);
  // The length is given because a plain C string would end at the NUL and pass as "a".
  EXPECT_EQ(attribute.setValue(std::string_view("a\0b", 3)).code(), cmrc::wide(cmrc::kValueNotValid));
  EXPECT_EQ(attribute.setValue("a\tb").code(), cmrc::wide(cmrc::kValueNotValid));
  // The first record stored must have come through all the cases above untouched, those with SQL
  // in their values included.
  EXPECT_EQ(attributeValues(item(2)), std::vector<std::string>{"keep"});
}

TEST_P(GRVStoreTest, AFailureInsideALogicalRecordLeavesTheStoreAsItWas) {
  const CMReturnedDataRecord stored = recordOf(item(1), item(2), "stored", attributeText(1, 0, {"a", "b", "c"}));
  ASSERT_EQ(store_->Put(stored).code(), 0u);
  const CMReturnedDataRecord changed = recordOf(item(1), item(2), "changed", attributeText(2, 0, {"x", "y", "z"}));
  const CMReturnedDataRecord fresh = recordOf(item(1), item(3), "fresh", attributeText(2, 0, {"x", "y", "z"}));
  struct Case {
    const char* label;
    const char* statement;
    int run;
    std::function<CMReturnCode()> write;
  };
  // The run number picks the statement within one record. Three values mean three attribute
  // inserts, so a failure at run 2 or 3 comes when earlier rows of the same record are already
  // written and have to be rolled back.
  const Case cases[] = {
      {"second attribute row of a new record", "INSERT INTO ZEBT.ZEBAttributes", 2, [&] { return store_->Put(fresh); }},
      {"object row of a new record", "INSERT INTO ZEBT.ZEBObject", 1, [&] { return store_->Put(fresh); }},
      {"third attribute row of an update", "INSERT INTO ZEBT.ZEBAttributes", 3, [&] { return store_->Update(changed); }},
      {"removal of the old rows of an update", "DELETE FROM ZEBT.ZEBAttributes", 1,
       [&] { return store_->Update(changed); }},
      {"attribute row of a replacement", "INSERT INTO ZEBT.ZEBAttributes", 1, [&] { return store_->Put(changed); }},
      {"delete", "DELETE FROM ZEBT.ZEBObject", 1,
       [&] { return store_->Delete(recordOf(item(1), item(2), "", "")); }},
      {"root attribute row", "INSERT INTO ZEBT.ZEBAttributes", 1,
       [&] { return store_->SaveRootRecord(attributeText(9, 0, {"1"}).c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string> before = dump();
    // Armed after the dump and used up by the one failing write, so the reads that follow are not
    // disturbed. The connection of dump has no injector at all.
    faults_.failRun(c.statement, c.run);
    EXPECT_EQ(c.write().code(), cmrc::wide(CMGRVDatabase::kStatementFailed));
    EXPECT_EQ(dump(), before);
    // The connection goes on working after the rollback.
    expectStored(stored);
  }
}

TEST_P(GRVStoreTest, ReadsApplyTheWritesStillQueued) {
  ASSERT_EQ(store_->Put(recordOf(item(1), item(2), "kept", attributeText(1, 0, {"k"}))).code(), 0u);
  ASSERT_EQ(store_->Put(recordOf(item(1), item(3), "updated", attributeText(1, 0, {"old"}))).code(), 0u);
  ASSERT_EQ(store_->Put(recordOf(item(1), item(4), "deleted", attributeText(1, 0, {"d"}))).code(), 0u);
  // Three of the queued writes concern the children of item(1): one adds, one changes and one
  // removes. The fourth lies below item(8) and must not turn up in the answer.
  const std::vector<CMDeferredUpdate> queue = {
      {CMDeferredUpdate::kInsert, recordOf(item(1), item(5), "inserted", attributeText(1, 0, {"new"}))},
      {CMDeferredUpdate::kUpdate, recordOf(item(1), item(3), "renamed", attributeText(1, 0, {"newer"}))},
      {CMDeferredUpdate::kDelete, recordOf(item(1), item(4), "", "")},
      {CMDeferredUpdate::kInsert, recordOf(item(8), item(9), "other parent", "")},
  };
  auto read = children(item(1), queue);
  ASSERT_EQ(read.size(), 3u);
  // Stored records keep their places, the changed one with its queued name and attributes, and the
  // queued insert follows after them. Two stored records that remain and one insert make three.
  EXPECT_EQ(read[0]->getData().getName(), "kept");
  EXPECT_EQ(read[1]->getData().getName(), "renamed");
  EXPECT_EQ(canonical(read[1]->getData().getAttributeString()), canonical(attributeText(1, 0, {"newer"}).c_str()));
  EXPECT_EQ(read[2]->getData().getName(), "inserted");

  CMReturnedRecordSet one;
  // The queue also applies to a read by handle: the row of item(4) is still in the table, but the
  // queued delete hides it.
  ASSERT_EQ(store_->Get(one, CMRealDBKey(CMDataBaseKey(CMConfigHandle(), item(4))), queue).code(), 0u);
  EXPECT_EQ(one.entries(), 0u);
}

TEST_P(GRVStoreTest, TheBrowseWalksEveryRecordOnce) {
  ASSERT_EQ(store_->SaveRootRecord(attributeText(9, 0, {"r"}).c_str()).code(), 0u);
  ASSERT_EQ(store_->Put(recordOf(item(2), item(7), "b", attributeText(1, 0, {"7"}))).code(), 0u);
  ASSERT_EQ(store_->Put(recordOf(item(1), item(8), "a", "")).code(), 0u);
  ASSERT_EQ(store_->Put(recordOf(item(1), item(6), "c", attributeText(2, 0, {"6", "66"}))).code(), 0u);
  // Holds the position between the calls of GetNext, so a walk has to use the same object
  // throughout.
  CMGRVDatabase::Browse browse;
  std::vector<std::pair<CMConfigHandle, std::string>> seen;
  CMReturnedDataRecord record;
  while (store_->GetNext(browse, record).OK()) {
    const char* text = record.getData().getAttributeString();
    seen.emplace_back(record.getKey().getHandle(), text ? canonical(text) : "");
  }
  // The loop ends on any return that is not OK. This tells the end of the records from an error on
  // the way.
  EXPECT_FALSE(browse.isFailed());
  EXPECT_EQ(browse.getCount(), 4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].first, CMConfigHandle());  // the root's parent is the null handle
  // Records come by parent first and then by handle: ids 6 and 8 lie below item(1), so both come
  // before id 7, which lies below item(2).
  EXPECT_EQ(seen[1].first, item(6));
  EXPECT_EQ(seen[1].second, canonical(attributeText(2, 0, {"6", "66"}).c_str()));
  EXPECT_EQ(seen[2].first, item(8));
  EXPECT_EQ(seen[2].second, "");
  EXPECT_EQ(seen[3].first, item(7));
  // Asking again after the end gives the end code again and does not start a new walk.
  EXPECT_EQ(store_->GetNext(browse, record).code(), cmrc::wide(CMGRVDatabase::kBrowseEnded));
}

TEST_P(GRVStoreTest, NamesAreFoundByNameTypeResourceTypeAndManagedSystem) {
  const int resource = 4096 + 7;
  const CMConfigHandle systemA = item(10, CMObjectType::kManagedSystem);
  const CMConfigHandle systemB = item(11, CMObjectType::kManagedSystem);
  ASSERT_EQ(store_->Put(recordOf(CMConfigHandle(), systemA, "sysA", "", CMObjectType::kManagedSystem, 0)).code(), 0u);
  ASSERT_EQ(store_->Put(recordOf(CMConfigHandle(), systemB, "sysB", "", CMObjectType::kManagedSystem, 0)).code(), 0u);
  // Three records share the name "res": one below this group in sysA, one directly in sysB and one
  // in no system. The first shows that the managed system is also found through a group in
  // between.
  ASSERT_EQ(store_->Put(recordOf(systemA, item(20, 3), "group", "", 3, 0)).code(), 0u);
  ASSERT_EQ(store_->Put(recordOf(item(20, 3), item(21), "res", "", 4, resource)).code(), 0u);
  ASSERT_EQ(store_->Put(recordOf(systemB, item(22), "res", "", 4, resource)).code(), 0u);
  ASSERT_EQ(store_->Put(recordOf(CMConfigHandle(), item(23), "res", "", 4, resource + 1)).code(), 0u);

  struct Case {
    const char* label;
    const char* qualifier;
    std::vector<CMResourceType> types;
    // Passed separately from the list because its value has a meaning of its own: 0 accepts any
    // resource type, and a negative count finds nothing.
    int count;
    std::vector<CMConfigHandle> found;
  };
  // An empty qualifier is no wildcard: it finds just the record outside the managed systems. A
  // qualifier that names no stored system gives an empty list with return code 0, not an error.
  const Case cases[] = {
      {"below a group of sysA", "sysA", {}, 0, {item(21)}},
      {"sysB", "sysB", {resource}, 1, {item(22)}},
      {"outside any system", "", {}, 0, {item(23)}},
      {"resource type not listed", "sysA", {resource + 1, resource + 2}, 2, {}},
      {"negative count", "sysA", {}, -1, {}},
      {"other system", "sysC", {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<CMConfigItemSignature> list;
    ASSERT_EQ(store_->FindSignatures(list, "res", c.qualifier, 4, c.types.data(), c.count).code(), 0u);
    // An ASSERT, because the loop below uses the size of the list to index the expected handles.
    ASSERT_EQ(list.size(), c.found.size());
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], CMConfigItemSignature(c.found[i]));
  }
  std::vector<CMConfigItemSignature> list;
  EXPECT_EQ(store_->FindSignatures(list, std::string(65, 'r').c_str(), "", 4, nullptr, 0).code(),
            cmrc::wide(CMGRVRows::kNameTooLong));
  // A managed system belongs to itself in this search, so sysA is found with its own name as the
  // qualifier.
  EXPECT_EQ(store_->FindSignatures(list, "sysA", "sysA", CMObjectType::kManagedSystem, nullptr, 0).code(), 0u);
  EXPECT_EQ(list, std::vector<CMConfigItemSignature>{CMConfigItemSignature(systemA)});
}

TEST_P(GRVStoreTest, OnlyAnExactResetEmptiesTheStore) {
  ASSERT_EQ(store_->Put(recordOf(item(1), item(2), "a", attributeText(1, 0, {"v"}))).code(), 0u);
  const std::vector<std::string> before = dump();
  // Closed first so that one store at a time is open on the database.
  store_.reset();
  // Another case, another word and a leading blank: none of them equals RESET, so the rows have to
  // stay.
  for (const char* start : {"reset", "NORMAL", " RESET"}) {
    SCOPED_TRACE(start);
    store_ = openStore(start);
    ASSERT_TRUE(store_->isConnected());
    EXPECT_EQ(dump(), before);
    store_.reset();
  }
  store_ = openStore("RESET");
  ASSERT_TRUE(store_->isConnected());
  EXPECT_TRUE(dump().empty());
}

// Fails connects with a state: `remaining` times, or always when negative.
class FailingConnects : public zebhost::OdbcFaultInjector {
 public:
  FailingConnects(int remaining, std::string state, std::string message = "injected")
      : remaining_(remaining), state_(std::move(state)), message_(std::move(message)) {}
  std::optional<zebhost::OdbcDiagnostic> beforeConnect() override {
    // Counts attempts that are let through as well, so the number can be compared with the passes
    // the store made.
    ++attempts_;
    if (remaining_ == 0) return {};
    // A negative count is not touched, which is what makes it fail without end; a positive one
    // runs down to 0 and then lets connects through.
    if (remaining_ > 0) --remaining_;
    return zebhost::OdbcDiagnostic{state_, 0, message_};
  }
  int attempts() const { return attempts_; }

 private:
  int remaining_;
  std::string state_;
  std::string message_;
  int attempts_ = 0;
};

std::string sqliteText() {
  return "Driver=" + zebhost::odbcDriverPath("libsqlite3odbc.so") + ";Database=" + zebtest::makeScratchDir("grv") +
         "/store.db";
}

TEST(GRVStoreSelection, NoConnectionTextAndNoSourceLeaveTheKeyedFiles) {
  for (const char* text : {"", "TRB9"}) {
    SCOPED_TRACE(text);
    zebtest::CapturingTraceSink trace;
    ScopedSetting setting("VRFQJAPL", text);
    // Starts at a value that open does not give here, so the 0 below must have been set by the
    // call.
    int requested = -1;
    // A null store has two meanings, told apart by requested: 0 says that no store was configured
    // and the keyed files serve, 1 that one was configured and could not be opened.
    EXPECT_EQ(CMGRVDatabase::open(nullptr, {}, requested), nullptr);
    EXPECT_EQ(requested, 0);
    EXPECT_TRUE(trace.contains("GRV Not present, using TRB9"));
  }
}

TEST(GRVStoreSelection, PassesAreRepeatedOnlyWhileTheServerIsDownOrTheConnectionDoesNotExist) {
  struct Case {
    const char* label;
    int failures;
    const char* state;
    int passes;
    int connected;
  };
  // The SQLSTATEs 08001 and 08003 stand for a server that cannot be reached and a connection that
  // does not exist; both are tried up to kMaxPasses times. 28000 is a refused login, which ends
  // the attempts after one pass. Two failures let the third pass connect.
  const Case cases[] = {
      {"never connects", -1, "08003", CMGRVDatabase::kMaxPasses, 0},
      {"third pass connects", 2, "08003", 3, 1},
      {"server down", -1, "08001", CMGRVDatabase::kMaxPasses, 0},
      {"server up on the third pass", 2, "08001", 3, 1},
      {"another state", -1, "28000", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedSetting setting("VRFQJAPL", sqliteText());
    FailingConnects faults(c.failures, c.state);
    std::vector<std::chrono::milliseconds> sleeps;
    CMGRVDatabase::Options options;
    options.faults = &faults;
    // Takes the place of the real wait: the pauses are recorded and the test does not have to sit
    // through them.
    options.sleep = [&](std::chrono::milliseconds pause) { sleeps.push_back(pause); };
    CM_Log log;
    CMGRVDatabase store(&log, options);
    EXPECT_EQ(store.isRequested(), 1);
    EXPECT_EQ(store.isConnected(), c.connected);
    EXPECT_EQ(faults.attempts(), c.passes);
    // A pause lies between two passes and none follows the last: three passes give two pauses, a
    // single pass gives none.
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(c.passes - 1, CMGRVDatabase::kRetryPause));
  }
}

TEST(GRVStoreSelection, AStoreConfiguredButUnreachableStopsWithMessage99) {
  zebtest::CapturingTraceSink trace;
  ScopedSetting setting("VRFQJAPL", sqliteText());
  FailingConnects faults(-1, "08001");
  CMGRVDatabase::Options options;
  options.faults = &faults;
  options.sleep = [](std::chrono::milliseconds) {};
  CM_Log log;
  int requested = 0;
  // The injector fails each connect, so open uses up its passes, reports message 99 and returns
  // null with requested set to 1.
  EXPECT_EQ(CMGRVDatabase::open(&log, options, requested), nullptr);
  EXPECT_EQ(requested, 1);
  EXPECT_TRUE(trace.contains("GRV Requested but Not present, Terminating"));
  EXPECT_TRUE(trace.contains("ZEBCM099E GRV Environment Error; Unable to open Database, Terminating"));
}

TEST(GRVStoreSelection, SecretsNeverReachTheTrace) {
  const std::string password = "Pw-Secret-1";
  struct Case {
    const char* label;
    std::string connectionText;
    std::string source;
  };
  // The server path does not exist, so the connect without an injector further down fails as well,
  // with the driver's own message.
  const std::string text = "Driver=" + zebhost::odbcDriverPath("psqlodbca.so") +
                           ";Servername=/nonexistent-zeb;Database=x;Uid=u;Pwd=" + password;
  const Case cases[] = {
      {"data source with a password", "", "no-such-zeb-source"},
      {"connection text with a password", text, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    zebtest::CapturingTraceSink trace;
    ScopedSetting connection("VRFQJAPL", c.connectionText);
    ScopedSetting source("ZEB_GRV_NAME", c.source);
    ScopedSetting user("ZEB_GRV_USER", "u");
    // Set in both cases, so the password reaches the store through this setting, and in the second
    // case inside the connection text as well.
    ScopedSetting secret("ZEB_GRV_PSWD", password);
    // A driver that repeats what it was given in its diagnostic.
    FailingConnects faults(1, "28000", "login failed for '" + password + "' with '" + c.connectionText + "'");
    CMGRVDatabase::Options options;
    options.faults = &faults;
    CM_Log log;
    CMGRVDatabase store(&log, options);
    EXPECT_EQ(store.isConnected(), 0);
    // The code 0 is the native error that FailingConnects puts in its diagnostic.
    EXPECT_TRUE(trace.contains("ZEBCM096E GRV SqlState=28000, SqlCode=0"));
    // The password is masked and the text around it stays, so the message still tells what went
    // wrong.
    EXPECT_TRUE(trace.contains("login failed for '****'"));
    EXPECT_FALSE(trace.contains(password));
    // Masking the password alone would not do: the rest of the connection text must stay out of
    // the trace too.
    EXPECT_FALSE(trace.contains("Servername=/nonexistent-zeb"));
    // The real driver's own answer is reported the same way.
    trace.clear();
    CMGRVDatabase::Options real;
    real.sleep = [](std::chrono::milliseconds) {};  // the server that is not there is tried again
    CMGRVDatabase unaided(&log, real);
    EXPECT_EQ(unaided.isConnected(), 0);
    // -1 is the value of SQL_ERROR in ODBC.
    EXPECT_TRUE(trace.contains("ZEBCM097E GRV CLI Return Code -1"));
    EXPECT_FALSE(trace.contains(password));
  }
}

TEST(GRVStoreSelection, AFailedStatementIsReportedWithItsMarkersNotItsValues) {
  ScopedSetting setting("VRFQJAPL", sqliteText());
  FailingStatements faults;
  CMGRVDatabase::Options options;
  options.faults = &faults;
  CM_Log log;
  CMGRVDatabase store(&log, options);
  ASSERT_TRUE(store.isConnected());
  // Created after the store has connected, so it captures the report of the failing Put and
  // nothing from the opening.
  zebtest::CapturingTraceSink trace;
  faults.failRun("INSERT INTO ZEBT.ZEBAttributes", 1);
  EXPECT_EQ(store.Put(recordOf(item(1), item(2), "Name-Value-7", attributeText(1, 0, {"Attr-Value-7"}))).code(),
            cmrc::wide(CMGRVDatabase::kStatementFailed));
  EXPECT_TRUE(trace.contains("ZEBCM096E GRV SqlState=HY000, SqlCode=4711"));
  EXPECT_TRUE(trace.contains("injected failure"));
  EXPECT_TRUE(trace.contains("from Function 'SQLExecute'"));
  EXPECT_TRUE(trace.contains("ZEBCM098E GRV SQL Error"));
  // The statement is reported as it was prepared. Values are bound to the question marks and are
  // not part of this text, which is why neither the name nor the attribute value can show up with
  // it.
  EXPECT_TRUE(trace.contains("SQL was 'INSERT INTO ZEBT.ZEBAttributes(OBJECT_HANDLE, ATTR_KEY, ATTR_APP, ATTR_COUNT, "
                             "ATTR_NUM, ATTR_VALUE) VALUES(?, ?, ?, ?, ?, ?)'"));
  EXPECT_FALSE(trace.contains("Attr-Value-7"));
  EXPECT_FALSE(trace.contains("Name-Value-7"));
}

// Runs each TEST_P of the fixture once per database. The lambda supplies the ending of the test
// name, such as Backends/GRVStoreTest.RecordsAreStoredAndReadBack/SQLite, and gtest accepts just
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Backends, GRVStoreTest, ::testing::Values(Backend::kSQLite, Backend::kPostgreSQL),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           return info.param == Backend::kSQLite ? "SQLite" : "PostgreSQL";
                         });

}  // namespace grv_database_test
