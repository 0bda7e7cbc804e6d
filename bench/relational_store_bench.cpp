// The relational store against the same work done with raw ODBC through the same
// driver, on SQLite and on a private PostgreSQL server:
// - Load: 20,000 stored items read through the store's walk over every record, against
//   one object query and one ordered attribute query read raw.
// - Update: a unit of K record updates through the store (each record its own
//   transaction), against K raw inserts of the same rows, each record (its object row
//   and its attribute rows) in a transaction of its own too: as many commits on both
//   sides.
// The work is the server's (or the driver's) more than this process's: every benchmark
// reports wall time.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "database/grv_database.h"
#include "database/grv_dialect.h"
#include "host/settings.h"
#include "tests/support/private_postgres.h"

namespace {

constexpr int kItems = 20000;
constexpr int kParents = 100;
constexpr int kUpdatesPerUnit = 100;
constexpr int kUnits = 10;

// Each `<...>` group holds an attribute's number, its application, its value count and then its
// values: attribute 5 has count 2 and two values, attribute 300 belongs to application 2.
std::string attributes(int n) {
  return "<1;0;1;Item name " + std::to_string(n) + ";><5;0;2;first value;second value of item " + std::to_string(n) +
         ";><300;2;1;application value;>";
}

// One database with two connections to it: the store's own and `raw_`, so both sides of a ratio
// work on the same server or file. It owns the server or the temporary folder and gives them up
// only after both connections are closed.
class Backend {
 public:
  explicit Backend(bool postgres) : postgres_(postgres) {}

  // Opens the store on an empty database, stores the items with raw inserts in one
  // transaction and opens the raw connection; false when something is missing.
  bool open() {
    if (postgres_) {
      server_ = std::make_unique<zebtest::PrivatePostgres>();
      if (!server_->running()) {
        std::fprintf(stderr, "%s\n", server_->error().c_str());
        return false;
      }
      text_ = server_->connectionText();
    } else {
      // A writable array, because `mkdtemp` replaces the X's in place with the name of the folder
      // it made.
      char pattern[] = "/tmp/zebbench.XXXXXX";
      if (::mkdtemp(pattern) == nullptr) return false;
      folder_ = pattern;
      text_ = "Driver=" + zebhost::odbcDriverPath("libsqlite3odbc.so") + ";Database=" + folder_ + "/store.db";
    }
    // Both settings are in place before the store is constructed; `raw_` is given the same
    // connection text directly.
    zebhost::setSetting("VRFQJAPL", text_);
    zebhost::setSetting("ZEB_GRV_START", "RESET");
    store_ = std::make_unique<CMGRVDatabase>(nullptr);
    if (!store_->isConnected() || !raw_.connectWithText(text_).ok()) return false;
    // The raw connection goes through the dialect's preparation before any statement on it names a
    // ZEBT table.
    if (!CMGRVDialect::forProduct(raw_.databaseProductName())->prepareConnection(raw_).ok()) return false;
    // Separate tables for the raw update runs: their rows never enter ZEBObject, so the item count
    // that the load benchmarks check stays at `kItems`. They declare no key or index.
    for (const char* table : {"CREATE TABLE ZEBT.RawObject(PARENT_HANDLE CHAR(16) NOT NULL, OBJECT_HANDLE CHAR(16) "
                              "NOT NULL, PROTO_HANDLE CHAR(16) NOT NULL, OBJECT_TYPE INTEGER NOT NULL, "
                              "RESOURCE_TYPE INTEGER NOT NULL, OBJECT_NAME VARCHAR(64) NOT NULL)",
                              "CREATE TABLE ZEBT.RawAttributes(OBJECT_HANDLE CHAR(16) NOT NULL, ATTR_KEY INTEGER NOT "
                              "NULL, ATTR_APP INTEGER NOT NULL, ATTR_COUNT INTEGER NOT NULL, ATTR_NUM INTEGER NOT "
                              "NULL, ATTR_VALUE VARCHAR(3584) NOT NULL)"}) {
      zebhost::OdbcResult result;
      auto create = raw_.prepare(table, result);
      if (!create || !create->execute().ok()) return false;
    }
    // The items go straight into the store's own tables, past the store, once its constructor has
    // run and it reports a connection.
    return rawInsert("ZEBT.ZEBObject", "ZEBT.ZEBAttributes", 0, kItems);
  }

  ~Backend() {
    // Both connections close before the folder is deleted. The private server, a member, is
    // destroyed only after this body, so it outlives them too.
    store_.reset();
    raw_.disconnect();
    if (!folder_.empty()) {
      // With an error code `remove_all` reports a failure there instead of throwing out of a
      // destructor.
      std::error_code error;
      std::filesystem::remove_all(folder_, error);
    }
  }

  CMGRVDatabase& store() { return *store_; }

  // Item and parent handles differ in type (4 and 3) and follow from n alone, so the raw inserts
  // and the store's updates address the same item. For n = 250 the item is number 1250 under
  // parent 51; each parent gets 200 of the 20,000 items.
  static CMConfigHandle handle(int n) { return CMConfigHandle::createPermanentHandle(4, 1000 + n); }
  static CMConfigHandle parent(int n) { return CMConfigHandle::createPermanentHandle(3, 1 + n % kParents); }

  CMReturnedDataRecord record(int n, int version) const {
    // The version makes the text differ from one unit to the next, so a repeated update of an item
    // carries a changed value.
    const std::string text = attributes(n) + "<9;0;1;version " + std::to_string(version) + ";>";
    return CMReturnedDataRecord(CMDataBaseKey(parent(n), handle(n)),
                                CMRecordData(4, CMConfigHandle(), 4096 + 7, text.c_str(), 0, "item"));
  }

  // Items first..first+count as object and attribute rows of the given tables, in one
  // transaction, or with `commitEach` in one transaction per item.
  bool rawInsert(const std::string& objects, const std::string& attributeTable, int first, int count,
                 bool commitEach = false) {
    // Both statements are prepared once and only rebound for each row, so preparation is not paid
    // per item.
    zebhost::OdbcResult result;
    auto object = raw_.prepare("INSERT INTO " + objects +
                                   "(PARENT_HANDLE, OBJECT_HANDLE, PROTO_HANDLE, OBJECT_TYPE, RESOURCE_TYPE, "
                                   "OBJECT_NAME) VALUES(?, ?, ?, ?, ?, ?)",
                               result);
    auto attribute = raw_.prepare("INSERT INTO " + attributeTable +
                                      "(OBJECT_HANDLE, ATTR_KEY, ATTR_APP, ATTR_COUNT, ATTR_NUM, ATTR_VALUE) "
                                      "VALUES(?, ?, ?, ?, ?, ?)",
                                  result);
    if (!object || !attribute || !raw_.setAutocommit(false).ok()) return false;
    bool ok = true;
    for (int n = first; ok && n < first + count; ++n) {
      const std::string handleText = CMGRVRows::handleText(handle(n));
      object->bindText(1, CMGRVRows::handleText(parent(n)));
      object->bindText(2, handleText);
      object->bindText(3, "0000000000000000");
      object->bindInt(4, 4);
      object->bindInt(5, 4096 + 7);
      object->bindText(6, "item");
      // Plain assignment loses no earlier failure, since the loop enters an item only while `ok`
      // is true. If this insert fails, the attribute inserts below are skipped.
      ok = object->execute().ok();
      std::vector<CMGRVAttributeRow> rows;
      // The store's own row code splits the text, so the raw side writes attribute rows of the
      // same shape.
      CMGRVRows::attributeRows(attributes(n).c_str(), rows);
      for (const CMGRVAttributeRow& row : rows) {
        attribute->bindText(1, handleText);
        attribute->bindInt(2, row.number);
        attribute->bindInt(3, row.application);
        attribute->bindInt(4, row.count);
        attribute->bindInt(5, row.row);
        attribute->bindText(6, row.value);
        ok = ok && attribute->execute().ok();
      }
      // `endTransaction` stands first so that it runs after a failure too; with `ok` in front, the
      // short circuit would leave the transaction open. The trailing `ok` keeps the item's failure
      // even when ending the transaction succeeds.
      if (commitEach) ok = raw_.endTransaction(ok).ok() && ok;
    }
    if (!commitEach) ok = raw_.endTransaction(ok).ok() && ok;
    // Autocommit is switched back on after a failure as well, since the connection is reused by
    // later calls.
    return raw_.setAutocommit(true).ok() && ok;
  }

  // One object query and one ordered attribute query, every column read.
  int rawLoad() {
    int rows = 0;
    // Both queries return six columns, so one loop reads either; the attribute query's integer
    // columns 2 and 3 are fetched as text. The result is the sum of object and attribute rows, or
    // -1 when a query cannot be run.
    for (const char* select :
         {"SELECT OBJECT_HANDLE, PARENT_HANDLE, PROTO_HANDLE, OBJECT_TYPE, RESOURCE_TYPE, OBJECT_NAME FROM "
          "ZEBT.ZEBObject ORDER BY PARENT_HANDLE, OBJECT_HANDLE",
          "SELECT OBJECT_HANDLE, ATTR_KEY, ATTR_APP, ATTR_COUNT, ATTR_NUM, ATTR_VALUE FROM ZEBT.ZEBAttributes "
          "ORDER BY OBJECT_HANDLE, ATTR_KEY, ATTR_APP, ATTR_NUM"}) {
      zebhost::OdbcResult result;
      auto statement = raw_.prepare(select, result);
      if (!statement || !statement->execute().ok()) return -1;
      std::string text;
      std::int32_t number = 0;
      while (statement->fetch().ok()) {
        statement->getText(1, text);
        statement->getText(2, text);
        statement->getText(3, text);
        statement->getInt(4, number);
        statement->getInt(5, number);
        statement->getText(6, text);
        ++rows;
      }
    }
    return rows;
  }

  // Counts units, not items: `BM_RawUpdate` multiplies by 100, so 0 gives items 0 to 99 and 1
  // gives 100 to 199. Kept here rather than in the benchmark, it goes on across repetitions and no
  // item is inserted twice.
  int nextRawItem() { return rawItems_++; }

 private:
  bool postgres_;
  std::unique_ptr<zebtest::PrivatePostgres> server_;
  // Stays empty for PostgreSQL, which tells the destructor that there is nothing to delete.
  std::string folder_;
  std::string text_;
  std::unique_ptr<CMGRVDatabase> store_;
  zebhost::OdbcConnection raw_;
  int rawItems_ = 0;
};

// Opened on first use and kept until the process ends, so the benchmarks of one database share its
// items and the filling is done once.
Backend* backend(bool postgres) {
  static std::unique_ptr<Backend> backends[2];
  auto& slot = backends[postgres ? 1 : 0];
  if (!slot) {
    slot = std::make_unique<Backend>(postgres);
    if (!slot->open()) std::fprintf(stderr, "backend %s could not be opened\n", postgres ? "PostgreSQL" : "SQLite");
  }
  return slot.get();
}

void BM_StoreLoad(benchmark::State& state, bool postgres) {
  // Fetched before the timed loop, so a first call's opening and filling is not measured.
  Backend& b = *backend(postgres);
  for (auto _ : state) {
    // A fresh browse in each iteration makes every pass walk from the first record.
    CMGRVDatabase::Browse browse;
    CMReturnedDataRecord record;
    int items = 0;
    while (b.store().GetNext(browse, record).OK()) ++items;
    if (items != kItems) state.SkipWithError("the walk did not return every item");
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_RawLoad(benchmark::State& state, bool postgres) {
  Backend& b = *backend(postgres);
  for (auto _ : state) {
    int rows = b.rawLoad();
    // The object rows alone number `kItems`, so a full read must exceed that; the -1 of a failed
    // query is caught here too.
    if (rows <= kItems) state.SkipWithError("the raw read failed");
    benchmark::DoNotOptimize(rows);
  }
  // Counts items, not rows, so the rate compares directly with the store's.
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_StoreUpdate(benchmark::State& state, bool postgres) {
  Backend& b = *backend(postgres);
  int version = 0;
  for (auto _ : state) {
    ++version;
    for (int k = 0; k < kUpdatesPerUnit; ++k) {
      // The step is 20,000 / 100 = 200, so a unit touches items 0, 200, up to 19,800, the same
      // ones each time. As multiples of 100 they all have parent number 1.
      if (b.store().Update(b.record(k * (kItems / kUpdatesPerUnit), version)).bad()) {
        state.SkipWithError("an update failed");
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kUpdatesPerUnit);
}

void BM_RawUpdate(benchmark::State& state, bool postgres) {
  Backend& b = *backend(postgres);
  for (auto _ : state) {
    const int first = b.nextRawItem() * kUpdatesPerUnit;
    if (!b.rawInsert("ZEBT.RawObject", "ZEBT.RawAttributes", first, kUpdatesPerUnit, true)) {
      state.SkipWithError("a raw unit failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kUpdatesPerUnit);
}

// The iteration count is fixed because one pass is long; the reporter strips it from the name
// before pairing, and `UseRealTime` makes it compare wall time.
BENCHMARK_CAPTURE(BM_StoreLoad, SQLite, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawLoad, SQLite, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_StoreLoad, PostgreSQL, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawLoad, PostgreSQL, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Ten units of 100 make 1,000 record transactions on each side.
BENCHMARK_CAPTURE(BM_StoreUpdate, SQLite, false)->Unit(benchmark::kMillisecond)->Iterations(kUnits)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawUpdate, SQLite, false)->Unit(benchmark::kMillisecond)->Iterations(kUnits)->UseRealTime();
BENCHMARK_CAPTURE(BM_StoreUpdate, PostgreSQL, true)->Unit(benchmark::kMillisecond)->Iterations(kUnits)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawUpdate, PostgreSQL, true)->Unit(benchmark::kMillisecond)->Iterations(kUnits)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RatioReporter::runAll(argc, argv, "BM_Store", "BM_Raw"); }
