#pragma once
// CMGRVDatabase: the configuration database kept in a relational database reached
// through ODBC (SQLite on one machine, PostgreSQL for several). Every stored item is one
// row of "ZEBT.ZEBObject" and its attribute rows in "ZEBT.ZEBAttributes"
// (database/grv_rows.h); the configuration-wide attributes live on the root row
// "$Root". The store is chosen and connected at construction from the host settings
// "VRFQJAPL" (a full connection text; empty or "TRB9" means none), else "ZEB_GRV_NAME",
// "ZEB_GRV_USER", "ZEB_GRV_PSWD"; "ZEB_GRV_START" of exactly "RESET" empties it.
//
// Every value travels as a bound parameter; each logical record is written in one
// transaction that is rolled back on any failure, or in the transaction of an open
// Batch (a pass of the database thread); each operation answers 0 or the code of what
// went wrong. Failed ODBC calls are reported as messages 96 to 98, with the
// password and the connection text never shown and statements shown with their
// parameter markers. Owned by the configuration database. One connection serves every
// operation, so each takes the store lock "GRV Lock" exclusively; safe from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "objectmodel/data_base_record.h"
#include "objectmodel/deferred_update.h"
#include "database/grv_dialect.h"
#include "database/grv_rows.h"
#include "database/real_db_key.h"
#include "foundation/config_mgr_lock.h"
#include "foundation/memory_manager.h"
#include "foundation/return_code.h"
#include "host/odbc_connection.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CM_Log;
struct BigData;

class CMGRVDatabase : public CMMemoryManager {
 public:
  // Codes of the store (framework package); the refusals of a value are CMGRVRows'.
  static constexpr std::uint32_t kNotConnected = 6743;
  static constexpr std::uint32_t kStatementFailed = 6744;  // messages 96 to 98 tell why
  static constexpr std::uint32_t kNoRow = 6745;            // no row of the handle
  static constexpr std::uint32_t kBrowseEnded = 6746;      // GetNext: no record left

  static constexpr int kMaxPasses = 9;
  static constexpr std::chrono::milliseconds kRetryPause{20000};

  struct Options {
    // Waits between connection passes; tests pass one that records instead of waiting.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Handed to the connection (tests only).
    zebhost::OdbcFaultInjector* faults = nullptr;
  };

  // The walk of GetNext over every stored record, in the order of parent and handle.
  // It belongs to one caller and ends (GetNext2 or its destruction) before the store.
  class Browse {
   public:
    Browse();
    ~Browse();
    Browse(const Browse&) = delete;
    Browse& operator=(const Browse&) = delete;
    int isEnded() const { return ended_; }
    int isFailed() const { return failed_; }
    int getCount() const { return count_; }

   private:
    friend class CMGRVDatabase;
    struct Walk;
    int opened_ = 0;
    int ended_ = 0;
    int failed_ = 0;
    int count_ = 0;
    std::unique_ptr<Walk> walk_;
  };

  // The writes of one pass of the database thread in one transaction: the operations
  // run meanwhile join it instead of committing each record, and what is not committed
  // is rolled back (also every write, when one of them failed: the caller applies them
  // again one at a time). Used on one thread, between the store's operations.
  class Batch {
   public:
    explicit Batch(CMGRVDatabase& store);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    // 1 when the transaction began.
    int isOpen() const { return open_ ? 1 : 0; }
    // 1 when every write of the batch is committed.
    int Commit();

   private:
    void end(bool commit);
    CMGRVDatabase& store_;
    bool open_ = false;
    CMReturnCode result_;
  };

  // Reads the settings and connects (up to kMaxPasses passes while the connection
  // answers SQLSTATE "08001" or "08003", kRetryPause apart); `log` receives the messages, the
  // trace the same texts when it is null.
  explicit CMGRVDatabase(const CM_Log* log);
  CMGRVDatabase(const CM_Log* log, Options options);
  ~CMGRVDatabase() override;
  CMGRVDatabase(const CMGRVDatabase&) = delete;
  CMGRVDatabase& operator=(const CMGRVDatabase&) = delete;

  // The store choice of the configuration database: the connected store, or null. A
  // store configured but not reached writes message 99 ("Terminating": the caller stops)
  // and sets `requested`; none configured leaves the keyed files in use.
  static std::unique_ptr<CMGRVDatabase> open(const CM_Log* log, Options options, int& requested);

  int isConnected() const { return connected_; }
  // 1 when a store was configured, reachable or not.
  int isRequested() const { return requested_; }
  // True when the settings configure a store (VRFQJAPL other than "TRB9", or
  // ZEB_GRV_NAME), without connecting to it.
  static bool requestedBySettings();
  // The dialect in use ("SQLite", "PostgreSQL"), or the empty text when not connected.
  const char* dialectName() const { return dialect_ ? dialect_->name() : ""; }

  // Appends to `set` the records of `key`: with the null handle every child of the
  // key's parent (the root is never a child of the null parent), else the one record of
  // the handle; then corrects them by the writes still queued for them.
  CMReturnCode Get(CMReturnedRecordSet& set, const CMRealDBKey& key, std::span<const CMDeferredUpdate> queued = {});
  // Fills `record` from the row of its handle; kNoRow leaves it as it was.
  CMReturnCode ReadFromTable(CMReturnedDataRecord& record);
  // Replaces whatever is stored under the record's handle by the record.
  CMReturnCode Put(const CMReturnedDataRecord& record);
  // Rewrites the stored record of the handle; kNoRow when there is none.
  CMReturnCode Update(const CMReturnedDataRecord& record);
  // Removes the record of the handle and parent with its attribute rows; a record that
  // is not stored is no failure.
  CMReturnCode Delete(const CMReturnedDataRecord& record);
  // The parent of the key's handle; CMDataBaseServices::kParentNotStored when the
  // handle has no row.
  CMReturnCode GetParentHandle(const CMDataBaseKey& key, CMConfigHandle& parent);
  // The next record of the walk into `record`; kBrowseEnded after the last one, and on
  // every later call.
  CMReturnCode GetNext(Browse& browse, CMReturnedDataRecord& record);
  // The same into a logical record image of the keyed layout: sequence 0, deleted flag
  // 0, the attribute text whole.
  CMReturnCode GetNext(Browse& browse, BigData& image);
  // Ends the walk.
  void GetNext2(Browse& browse);
  // The attribute text of the root row; the empty text when there is no root row.
  CMReturnCode GetRootRecord(std::string& attributeText);
  // Writes the root row with `attributeText`, inserting it when it is missing.
  CMReturnCode SaveRootRecord(const char* attributeText);
  // Drops the tables and creates them again, empty.
  CMReturnCode CreateDatabase();
  // Appends the signatures of the stored items named `name`, of `type` and (count 0)
  // any resource type, (count above 0) one of `types`, (count below 0) none, whose
  // managed system, the first item of that type from the item up, is named
  // `qualifier` (empty: none); with exactly one resource type at most one. Nothing
  // found is 0 with `list` unchanged.
  CMReturnCode FindSignatures(std::vector<CMConfigItemSignature>& list, const char* name, const char* qualifier,
                              const CMObjectType& type, const CMResourceType* types, int count);

 private:
  struct ObjectRow;
  class Transaction;

  // Connecting.
  void readSettings();
  int dbInit();
  void dbTerm();
  zebhost::OdbcResult connectOnce();
  CMReturnCode createAll();
  CMReturnCode createParentIndex();
  CMReturnCode dropAll();

  // Statements, prepared once per connection and kept.
  zebhost::OdbcStatement* statement(const std::string& text, CMReturnCode& rc, int site);
  CMReturnCode run(zebhost::OdbcStatement& statement, int site);
  CMReturnCode report(const zebhost::OdbcResult& result, const std::string* text, int site);
  std::string redact(std::string text) const;

  // Reading.
  CMReturnCode readObjects(zebhost::OdbcStatement& objects, zebhost::OdbcStatement& attributes,
                           std::vector<std::unique_ptr<CMReturnedDataRecord>>& records, int site);
  CMReturnCode readObjectRow(zebhost::OdbcStatement& statement, ObjectRow& row, int site);
  CMReturnCode readAttributeRow(zebhost::OdbcStatement& statement, std::string& handle, CMGRVAttributeRow& row,
                                int site);
  CMReturnCode selectOne(const std::string& handleText, ObjectRow& row, std::string& attributeText, int site);
  CMReturnCode rootRow(ObjectRow& row, std::string& attributeText);
  // 0 when the tables exist, kNoRow when they do not.
  CMReturnCode tablesExist();

  // Writing, inside a transaction.
  // Refusals come before any statement runs; `rows` are the record's attribute rows.
  static CMReturnCode checkRecord(const CMReturnedDataRecord& record, std::vector<CMGRVAttributeRow>& rows);
  static CMReturnCode attributeRowsOf(const char* attributeText, std::vector<CMGRVAttributeRow>& rows);
  CMReturnCode insertObject(const CMReturnedDataRecord& record);
  CMReturnCode putAttributes(const std::string& handleText, const std::vector<CMGRVAttributeRow>& rows);
  CMReturnCode deleteRows(const char* text, const std::string& handleText, const std::string* parentText);

  const CM_Log* log_;
  Options options_;
  CMConfigMgrLock lock_;
  int connected_ = 0;
  int requested_ = 0;
  int resetRequested_ = 0;
  std::string dataSourceName_;
  std::string userName_;
  std::string password_;
  std::string connectionString_;
  std::string sqlState_;
  zebhost::OdbcConnection connection_;
  std::unique_ptr<CMGRVDialect> dialect_;
  std::map<std::string, std::unique_ptr<zebhost::OdbcStatement>> statements_;
  // Set while a Batch holds the transaction open.
  bool batchOpen_ = false;
};
