/*
 * Keeps configuration records in two SQL tables over ODBC, one row per object and one per
 * attribute value, and turns them back into CMReturnedDataRecord objects. The constructor reads
 * the settings and, when a store is requested, connects and sees that its tables stand. The record
 * operations run inside guarded(), take lock_, check the connection and the input, and use
 * prepared statements whose results go through report(). Writes are bracketed by a Transaction,
 * which joins an open Batch. Reads of several objects walk object rows and attribute rows in step,
 * so both selections must be ordered alike.
 */
#include "database/grv_database.h"

#include <cctype>
#include <thread>

#include "objectmodel/data_base_services.h"
#include "database/crash_point.h"
#include "database/keyed_record_layout.h"
#include "database/queued_write_merge.h"
#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "host/settings.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCGRVC";
zebhost::TraceUnit traceUnit{kUnit};

// Handle of the root row, which is stored as its own parent, and the mark of the top in a chain of
// parents. It must be the same text that CMGRVRows::handleText gives for a null handle:
// SaveRootRecord inserts the root through handleText, while rootRow finds it by this constant.
constexpr const char* kNullHandleText = "0000000000000000";
constexpr const char* kRootName = "$Root";

// readObjectRow fetches these columns by position, 1 to 6, so a change of order here needs the
// same change there. The same holds for the attribute columns below and readAttributeRow.
constexpr const char* kObjectColumns =
    "SELECT OBJECT_HANDLE, PARENT_HANDLE, PROTO_HANDLE, OBJECT_TYPE, RESOURCE_TYPE, OBJECT_NAME FROM ZEBT.ZEBObject";
constexpr const char* kAttributeColumns =
    "SELECT a.OBJECT_HANDLE, a.ATTR_KEY, a.ATTR_APP, a.ATTR_COUNT, a.ATTR_NUM, a.ATTR_VALUE FROM ZEBT.ZEBAttributes a";

// The second marker takes the null handle. The root row has itself as parent, so without this test
// a listing of the null parent would return the root among its own children.
const std::string kSelectChildren = std::string(kObjectColumns) +
                                    " WHERE PARENT_HANDLE = ? AND OBJECT_HANDLE <> ? ORDER BY OBJECT_HANDLE";
const std::string kSelectChildAttributes =
    std::string(kAttributeColumns) +
    " JOIN ZEBT.ZEBObject o ON a.OBJECT_HANDLE = o.OBJECT_HANDLE WHERE o.PARENT_HANDLE = ? AND o.OBJECT_HANDLE <> ?"
    " ORDER BY a.OBJECT_HANDLE, a.ATTR_KEY, a.ATTR_APP, a.ATTR_NUM";
const std::string kSelectObject = std::string(kObjectColumns) + " WHERE OBJECT_HANDLE = ?";
const std::string kSelectAttributes =
    std::string(kAttributeColumns) + " WHERE a.OBJECT_HANDLE = ? ORDER BY a.ATTR_KEY, a.ATTR_APP, a.ATTR_NUM";
// A browse of the whole store. Nothing is filtered out, so the root row is delivered too.
const std::string kSelectAll = std::string(kObjectColumns) + " ORDER BY PARENT_HANDLE, OBJECT_HANDLE";
// The leading order, parent handle and then object handle, repeats that of kSelectAll. Sorting by
// object handle alone would break GetNext, which looks at just one attribute row ahead and would
// miss the rows of an object that come in another place.
const std::string kSelectAllAttributes =
    std::string(kAttributeColumns) +
    " JOIN ZEBT.ZEBObject o ON a.OBJECT_HANDLE = o.OBJECT_HANDLE"
    " ORDER BY o.PARENT_HANDLE, a.OBJECT_HANDLE, a.ATTR_KEY, a.ATTR_APP, a.ATTR_NUM";
const std::string kSelectParent = "SELECT PARENT_HANDLE FROM ZEBT.ZEBObject WHERE OBJECT_HANDLE = ?";
const std::string kInsertObject =
    "INSERT INTO ZEBT.ZEBObject(PARENT_HANDLE, OBJECT_HANDLE, PROTO_HANDLE, OBJECT_TYPE, RESOURCE_TYPE, OBJECT_NAME) "
    "VALUES(?, ?, ?, ?, ?, ?)";
// The handle is the last marker here, number 6, whereas kInsertObject takes it as number 2 after
// the parent. The binding code of Update and SaveRootRecord follows this order.
const std::string kUpdateObject =
    "UPDATE ZEBT.ZEBObject SET PARENT_HANDLE = ?, PROTO_HANDLE = ?, OBJECT_TYPE = ?, RESOURCE_TYPE = ?, "
    "OBJECT_NAME = ? WHERE OBJECT_HANDLE = ?";
const std::string kDeleteObject = "DELETE FROM ZEBT.ZEBObject WHERE OBJECT_HANDLE = ?";
const std::string kDeleteObjectOfParent = "DELETE FROM ZEBT.ZEBObject WHERE OBJECT_HANDLE = ? AND PARENT_HANDLE = ?";
const std::string kInsertAttribute =
    "INSERT INTO ZEBT.ZEBAttributes(OBJECT_HANDLE, ATTR_KEY, ATTR_APP, ATTR_COUNT, ATTR_NUM, ATTR_VALUE) "
    "VALUES(?, ?, ?, ?, ?, ?)";
const std::string kDeleteAttributes = "DELETE FROM ZEBT.ZEBAttributes WHERE OBJECT_HANDLE = ?";

// A managed system is searched for at most this many levels up (a stored loop of
// parents must not hang a lookup).
constexpr int kMaxDepth = 64;

// Success has no case because report() returns before it needs a text for it.
const char* describe(int result) {
  switch (result) {
    case zebhost::OdbcResult::kSuccessWithInfo:
      return "SQL Success With Info";
    case zebhost::OdbcResult::kStillExecuting:
      return "SQL Still Executing";
    case zebhost::OdbcResult::kNeedData:
      return "SQL Need Data";
    case zebhost::OdbcResult::kNoData:
      return "SQL No Data Found";
    case zebhost::OdbcResult::kInvalidHandle:
      return "SQL Invalid Handle";
    case zebhost::OdbcResult::kError:
      return "SQL Error";
    default:
      return "SQL Unknown Return Code";
  }
}

// The value of one key of a connection text ("KEY=value;..."), compared ignoring case.
std::string connectionValue(const std::string& text, std::string_view key) {
  // With "DSN=A;Pwd=x" and the key "PWD", the first part "DSN=A" has its "=" at 3, the length of
  // the key, but differs in the letters; the search goes on at 6, where "Pwd=x" matches and "x" is
  // returned. A key that is not found gives an empty string.
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + at, end - at);
    std::size_t equals = part.find('=');
    // Comparing the lengths first keeps part[i] inside the part and stops "PWD" from matching a
    // longer key that begins alike. Only the text is turned to capitals, so the key has to be
    // passed in capitals.
    if (equals != std::string_view::npos && equals == key.size()) {
      bool same = true;
      for (std::size_t i = 0; i < key.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(part[i])) != key[i]) same = false;
      }
      if (same) return std::string(part.substr(equals + 1));
    }
    at = end + 1;
  }
  return {};
}

void replaceAll(std::string& text, const std::string& secret) {
  // An empty search text is found at every position, so the loop below would lengthen the text
  // without end.
  if (secret.empty()) return;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "****");
    // Steps over the mask just written. A secret of "*" would otherwise be found again inside its
    // own mask and the loop would not finish.
    at += 4;
  }
}

}  // namespace

// One row of the object table as read, with the three handles still in their text form. That form
// is what attribute rows are matched by and what the next parent lookup binds.
struct CMGRVDatabase::ObjectRow {
  std::string handle;
  std::string parent;
  std::string proto;
  std::int32_t type = 0;
  std::int32_t resourceType = 0;
  std::string name;

  std::unique_ptr<CMReturnedDataRecord> record(const std::string& attributeText) const {
    // An object without attribute rows gets a null attribute pointer, not an empty text. The
    // deleted flag is passed as 0 because the table has no column for it.
    CMRecordData data(type, CMGRVRows::handleFromText(proto), resourceType,
                      attributeText.empty() ? nullptr : attributeText.c_str(), 0, name.c_str());
    CMDataBaseKey key(CMGRVRows::handleFromText(parent), CMGRVRows::handleFromText(handle));
    return std::make_unique<CMReturnedDataRecord>(key, data);
  }
};

// Place of a browse between two GetNext calls: two open cursors and one attribute row read ahead.
// While attributePending is true, attribute holds a row not yet given to an object and
// attributeHandle says whose it is.
struct CMGRVDatabase::Browse::Walk {
  std::unique_ptr<zebhost::OdbcStatement> objects;
  std::unique_ptr<zebhost::OdbcStatement> attributes;
  bool attributePending = false;
  std::string attributeHandle;
  CMGRVAttributeRow attribute;
};

CMGRVDatabase::Browse::Browse() = default;
CMGRVDatabase::Browse::~Browse() = default;

// Autocommit off for the life of the bracket; anything not committed is rolled back.
// Inside a batch the bracket joins the batch's transaction, which ends with the batch.
class CMGRVDatabase::Transaction {
 public:
  // Whether to join is decided once, here, so the caller must already hold lock_, under which
  // batchOpen_ changes. A joined bracket leaves started_ at its default and sends nothing to the
  // connection.
  explicit Transaction(CMGRVDatabase& store) : store_(store), joined_(store.batchOpen_) {
    if (!joined_) started_ = store_.report(store_.connection_.setAutocommit(false), nullptr, __LINE__);
  }
  ~Transaction() {
    if (joined_) return;
    // Runs when a write returns early, which is how the operations below undo their half-done
    // work: they just return the bad code. Autocommit is turned on again after the rollback,
    // because in ODBC switching it on commits an open transaction.
    if (started_.OK() && !committed_) store_.report(store_.connection_.endTransaction(false), nullptr, __LINE__);
    store_.report(store_.connection_.setAutocommit(true), nullptr, __LINE__);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  const CMReturnCode& started() const { return started_; }
  // In a joined bracket this answers OK without committing; the rows become permanent when the
  // Batch commits. If the commit fails, committed_ stays false and the destructor rolls back.
  CMReturnCode commit() {
    if (joined_) return CMReturnCode();
    CMReturnCode rc = store_.report(store_.connection_.endTransaction(true), nullptr, __LINE__);
    committed_ = rc.OK();
    return rc;
  }

 private:
  CMGRVDatabase& store_;
  const bool joined_;
  CMReturnCode started_;
  bool committed_ = false;
};

// Takes the lock for the switch only, not for the life of the batch; the operations in between
// take it themselves. Without a connection, or while another batch is open on the store, this one
// stays closed and its Commit answers 0.
CMGRVDatabase::Batch::Batch(CMGRVDatabase& store) : store_(store) {
  CMLockGuard guard(store_.lock_, kLockExclusive);
  if (!store_.connected_ || store_.batchOpen_) return;
  open_ = store_.report(store_.connection_.setAutocommit(false), nullptr, __LINE__).OK();
  store_.batchOpen_ = open_;
}

// A batch that was not committed is rolled back here, together with the writes that joined it.
CMGRVDatabase::Batch::~Batch() {
  if (open_) end(false);
}

// Answers 1 when the commit went through. A second call finds open_ already cleared and answers 0.
int CMGRVDatabase::Batch::Commit() {
  if (!open_) return 0;
  end(true);
  return result_.OK() ? 1 : 0;
}

// Clears both flags before the transaction ends, so a batch is ended once even if the commit
// fails. A rollback leaves kStatementFailed in result_ whatever the connection answered, so
// result_ is OK only after a commit that succeeded.
void CMGRVDatabase::Batch::end(bool commit) {
  CMLockGuard guard(store_.lock_, kLockExclusive);
  open_ = false;
  store_.batchOpen_ = false;
  result_ = store_.report(store_.connection_.endTransaction(commit), nullptr, __LINE__);
  if (!commit) result_ = CMReturnCode(cmrc::wide(kStatementFailed));
  store_.report(store_.connection_.setAutocommit(true), nullptr, __LINE__);
}

namespace {

// Runs one public operation of the store: trace bracket, recovery frame, message 95
// for an exception caught in it, whose code it answers.
template <typename Body>
CMReturnCode guarded(const CM_Log* log, const char* function, Body&& body) {
  CMTraceScope trace(traceUnit, function, kTraceLevelPublic);
  CMReturnCode rc = runRecoveryScope(kUnit, function, body, [&](const CMException& caught) {
    if (log != nullptr) {
      log->LogError(95, function);
    } else {
      zebhost::tracePrintf(kUnit, "Error caught in %s", function);
    }
    // An exception may carry a code that is not bad. It is replaced by kStatementFailed, since the
    // body did not finish and the caller must not read success.
    return caught.bad() ? CMReturnCode(caught) : CMReturnCode(cmrc::wide(CMGRVDatabase::kStatementFailed));
  });
  trace.setResult(static_cast<int>(rc.code()));
  return rc;
}

}  // namespace

CMGRVDatabase::CMGRVDatabase(const CM_Log* log) : CMGRVDatabase(log, Options()) {}

CMGRVDatabase::CMGRVDatabase(const CM_Log* log, Options options)
    : log_(log), options_(std::move(options)), lock_("GRV Lock", 0) {
  // Options may bring their own pause between connection attempts; an empty one is filled in here
  // because dbInit calls it unchecked.
  if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  connection_.setFaultInjector(options_.faults);
  readSettings();
  // A connection that fails does not fail the construction. The object then exists unconnected,
  // its record operations answer kNotConnected, and open() looks at isConnected() to tell.
  if (requested_) dbInit();
}

CMGRVDatabase::~CMGRVDatabase() { dbTerm(); }

// Returns null both when no store is requested and when the requested one cannot be opened;
// `requested` tells the two apart. Message 99 is logged for the second case only.
std::unique_ptr<CMGRVDatabase> CMGRVDatabase::open(const CM_Log* log, Options options, int& requested) {
  auto store = std::make_unique<CMGRVDatabase>(log, std::move(options));
  requested = store->isRequested();
  if (store->isConnected()) return store;
  if (!requested) {
    zebhost::traceText(kUnit, "GRV Not present, using TRB9");
    return nullptr;
  }
  zebhost::traceText(kUnit, "GRV Requested but Not present, Terminating");
  if (log != nullptr) {
    log->LogError(99);
  } else {
    zebhost::traceText(kUnit, "GRV Environment Error; Unable to open Database, Terminating");
  }
  return nullptr;
}

// The value "TRB9" counts as no request by this setting, yet ZEB_GRV_NAME is still looked at:
// "TRB9" with a non-empty name is a request. readSettings repeats the first test, so the two must
// change together.
bool CMGRVDatabase::requestedBySettings() {
  const std::string text = zebhost::getSetting("VRFQJAPL", "");
  if (!text.empty() && text != "TRB9") return true;
  const auto name = zebhost::findSetting("ZEB_GRV_NAME");
  return name && !name->empty();
}

void CMGRVDatabase::readSettings() {
  resetRequested_ = zebhost::getSetting("ZEB_GRV_START", "") == "RESET" ? 1 : 0;
  requested_ = requestedBySettings() ? 1 : 0;
  std::string text = zebhost::getSetting("VRFQJAPL", "");
  if (!text.empty() && text != "TRB9") {
    // A connection text wins over the data source: name, user and password are then not read at
    // all.
    connectionString_ = std::move(text);
    return;
  }
  if (auto name = zebhost::findSetting("ZEB_GRV_NAME")) {
    dataSourceName_ = *name;
    // The password is looked up only when a user is set, so one given without a user has no
    // effect.
    if (auto user = zebhost::findSetting("ZEB_GRV_USER")) {
      userName_ = *user;
      if (auto password = zebhost::findSetting("ZEB_GRV_PSWD")) password_ = *password;
    }
  }
}

zebhost::OdbcResult CMGRVDatabase::connectOnce() {
  if (!connectionString_.empty()) return connection_.connectWithText(connectionString_);
  return connection_.connectToSource(dataSourceName_, userName_, password_);
}

int CMGRVDatabase::dbInit() {
  return guarded(log_, "dbInit", [&]() -> CMReturnCode {
           CMLockGuard guard(lock_, kLockExclusive);
           int passes = 0;
           // One pass connects, fits the connection to the product and sees to the tables. The
           // loop goes on only while there is no connection, the last reported state is one of the
           // two named below and passes remain. Another failure, such as a rejected login, ends it
           // after the first pass.
           do {
             if (passes > 0) {
               // Needed because the `continue` below jumps straight to the loop condition and so
               // past the dbTerm() at the end of the pass.
               dbTerm();
               options_.sleep(kRetryPause);
             }
             // Without this, a state left by an earlier pass could make a later failure that
             // brings no diagnostics look worth another try.
             sqlState_.clear();
             ++passes;
             if (report(connectOnce(), nullptr, __LINE__).bad()) continue;
             dialect_ = CMGRVDialect::forProduct(connection_.databaseProductName());
             CMReturnCode rc = report(dialect_->prepareConnection(connection_), nullptr, __LINE__);
             if (rc.OK()) {
               // Set before the tables are dealt with because CreateDatabase refuses to work
               // unconnected. CreateDatabase also takes lock_, which is held here, so the lock has
               // to admit the thread that already owns it.
               connected_ = 1;
               // A store whose tables cannot be read or made is no store.
               if (resetRequested_) {
                 rc = CreateDatabase();
               } else if (rc = tablesExist(); rc == CMReturnCode(cmrc::wide(kNoRow))) {
                 // A first start.
                 rc = createAll();
               }
               // Runs at each start, also on a store that has had its index for long. The
               // dialect's statement must therefore succeed when the index is already there, as a
               // failure here closes the store.
               if (rc.OK()) rc = createParentIndex();
             }
             if (rc.bad()) dbTerm();
             // A server that is down (08001) may be coming up, as a connection that does
             // not exist (08003) may be made again: both are tried again, kRetryPause apart.
           } while (!connected_ && (sqlState_ == "08001" || sqlState_ == "08003") && passes < kMaxPasses);
           return connected_ ? CMReturnCode() : CMReturnCode(cmrc::wide(kNotConnected));
         })
                 .OK()
             ? 1
             : 0;
}

// The statements go first because they belong to the connection. The dialect is chosen again from
// the product name at the next connect.
void CMGRVDatabase::dbTerm() {
  statements_.clear();
  connection_.disconnect();
  dialect_.reset();
  connected_ = 0;
}

std::string CMGRVDatabase::redact(std::string text) const {
  // The whole connection text is masked before the passwords in it. Masking a password first would
  // change the text, and the connection text would no longer be found as a whole.
  replaceAll(text, connectionString_);
  replaceAll(text, password_);
  replaceAll(text, connectionValue(connectionString_, "PWD"));
  replaceAll(text, connectionValue(connectionString_, "PASSWORD"));
  return text;
}

// Turns an ODBC result into a return code and writes its diagnostics. Success gives OK, success
// with info also gives OK, and the rest gives kStatementFailed. "No data" belongs to the rest, so
// callers for whom an empty result is normal must test noData() before they come here. `site` is
// the caller's source line, shown in message 97.
CMReturnCode CMGRVDatabase::report(const zebhost::OdbcResult& result, const std::string* text, int site) {
  if (result.code == zebhost::OdbcResult::kSuccess) return CMReturnCode();
  const bool info = result.code == zebhost::OdbcResult::kSuccessWithInfo;
  // Returns before sqlState_ is touched, so without detail tracing an info result does not change
  // the state that dbInit looks at.
  if (info && !traceUnit.on(zebhost::kTraceDetail)) return CMReturnCode();
  for (const zebhost::OdbcDiagnostic& diagnostic : result.diagnostics) {
    // With several diagnostics the last one stays, and dbInit decides by it whether to try again.
    sqlState_ = diagnostic.sqlState;
    if (log_ != nullptr) {
      log_->LogError(96, diagnostic.sqlState.c_str(), static_cast<int>(diagnostic.nativeError));
    } else {
      zebhost::tracePrintf(kUnit, "SqlState=%s, SqlCode=%d", diagnostic.sqlState.c_str(),
                           static_cast<int>(diagnostic.nativeError));
    }
    zebhost::traceText(kUnit, redact(diagnostic.message));
  }
  if (log_ != nullptr) {
    log_->LogError(97, result.code, site, result.function.c_str());
    log_->LogError(98, describe(result.code));
  } else {
    zebhost::tracePrintf(kUnit, "CLI Return Code %d at line %d from Function '%s'", result.code, site,
                         result.function.c_str());
    zebhost::traceText(kUnit, describe(result.code));
  }
  // Statements carry parameter markers only, so their text shows no value.
  if (text != nullptr) zebhost::tracePrintf(kUnit, "SQL was '%s'", text->c_str());
  return info ? CMReturnCode() : CMReturnCode(cmrc::wide(kStatementFailed));
}

// Prepares a text once and keeps the statement under that text. The pointer belongs to statements_
// and is valid until the cache is cleared by dropAll or dbTerm. When the text is found, rc is left
// as it was, so callers pass in one that is OK.
zebhost::OdbcStatement* CMGRVDatabase::statement(const std::string& text, CMReturnCode& rc, int site) {
  auto found = statements_.find(text);
  if (found != statements_.end()) return found->second.get();
  zebhost::OdbcResult result;
  auto prepared = connection_.prepare(text, result);
  rc = report(result, &text, site);
  if (!prepared) {
    // Callers return rc as it stands when they get null, so a null must come with a bad code.
    if (rc.OK()) rc = CMReturnCode(cmrc::wide(kStatementFailed));
    return nullptr;
  }
  return statements_.emplace(text, std::move(prepared)).first->second.get();
}

CMReturnCode CMGRVDatabase::run(zebhost::OdbcStatement& statement, int site) {
  zebhost::OdbcResult result = statement.execute();
  // A delete or update that matches no row is answered "no data": no failure here; the
  // callers that need a row look at the row count.
  if (result.noData()) return CMReturnCode();
  return report(result, &statement.text(), site);
}

CMReturnCode CMGRVDatabase::readObjectRow(zebhost::OdbcStatement& statement, ObjectRow& row, int site) {
  // The first column that fails stops the chain, and the report at the end describes that failure.
  // Fields after it keep their old values, so the row must not be used when the code is bad.
  zebhost::OdbcResult result = statement.getText(1, row.handle);
  if (result.ok()) result = statement.getText(2, row.parent);
  if (result.ok()) result = statement.getText(3, row.proto);
  if (result.ok()) result = statement.getInt(4, row.type);
  if (result.ok()) result = statement.getInt(5, row.resourceType);
  if (result.ok()) result = statement.getText(6, row.name);
  if (result.ok() && traceUnit.on(zebhost::kTraceDump)) {
    zebhost::tracePrintf(kUnit, "Get Object Handle:%s Parent:%s Proto:%s OType:%d RType:%d Name:%s",
                         row.handle.c_str(), row.parent.c_str(), row.proto.c_str(), row.type, row.resourceType,
                         row.name.c_str());
  }
  return report(result, &statement.text(), site);
}

CMReturnCode CMGRVDatabase::readAttributeRow(zebhost::OdbcStatement& statement, std::string& handle,
                                             CMGRVAttributeRow& row, int site) {
  zebhost::OdbcResult result = statement.getText(1, handle);
  if (result.ok()) result = statement.getInt(2, row.number);
  if (result.ok()) result = statement.getInt(3, row.application);
  if (result.ok()) result = statement.getInt(4, row.count);
  if (result.ok()) result = statement.getInt(5, row.row);
  if (result.ok()) result = statement.getText(6, row.value);
  if (result.ok() && traceUnit.on(zebhost::kTraceDump)) {
    zebhost::tracePrintf(kUnit, "Get Attr Handle:%s key:%d app:%d count:%d num:%d value:%s", handle.c_str(),
                         row.number, row.application, row.count, row.row, row.value.c_str());
  }
  return report(result, &statement.text(), site);
}

// Walks the object rows and the attribute rows of the same selection side by side;
// both are ordered alike, so each object's rows follow one another.
CMReturnCode CMGRVDatabase::readObjects(zebhost::OdbcStatement& objects, zebhost::OdbcStatement& attributes,
                                        std::vector<std::unique_ptr<CMReturnedDataRecord>>& records, int site) {
  // For objects A, B, C and attribute rows A1, A2, C1: A1 is read ahead, A takes A1 and A2, and C1
  // becomes the row ahead. B does not match it and gets an empty text, then C takes C1. A row
  // whose object is missing from the object selection would stay ahead for good and leave the
  // later objects without attributes, hence the same condition in both statements.
  std::string attributeHandle;
  CMGRVAttributeRow attribute;
  zebhost::OdbcResult fetched = attributes.fetch();
  bool pending = fetched.ok();
  if (!pending && !fetched.noData()) return report(fetched, &attributes.text(), site);
  if (pending) {
    if (CMReturnCode rc = readAttributeRow(attributes, attributeHandle, attribute, site); rc.bad()) return rc;
  }
  for (;;) {
    fetched = objects.fetch();
    // The end of the object rows is the normal way out, with records appended in handle order or
    // whatever order the object statement has.
    if (fetched.noData()) return CMReturnCode();
    if (!fetched.ok()) return report(fetched, &objects.text(), site);
    ObjectRow row;
    if (CMReturnCode rc = readObjectRow(objects, row, site); rc.bad()) return rc;
    CMGRVRows::TextBuilder text;
    while (pending && attributeHandle == row.handle) {
      text.add(attribute);
      fetched = attributes.fetch();
      pending = fetched.ok();
      if (!pending && !fetched.noData()) return report(fetched, &attributes.text(), site);
      if (pending) {
        if (CMReturnCode rc = readAttributeRow(attributes, attributeHandle, attribute, site); rc.bad()) return rc;
      }
    }
    records.push_back(row.record(text.text()));
  }
}

// Reads one object and its attribute text by handle. kNoRow means the object is not stored, and
// callers treat it differently: Get and GetRootRecord go on, ReadFromTable passes it up, and
// FindSignatures ends its climb. attributeText is assigned only on success.
CMReturnCode CMGRVDatabase::selectOne(const std::string& handleText, ObjectRow& row, std::string& attributeText,
                                      int site) {
  CMReturnCode rc;
  zebhost::OdbcStatement* objects = statement(kSelectObject, rc, site);
  zebhost::OdbcStatement* attributes = objects ? statement(kSelectAttributes, rc, site) : nullptr;
  if (attributes == nullptr) return rc;
  if ((rc = report(objects->bindText(1, handleText), &objects->text(), site)).bad()) return rc;
  if ((rc = report(attributes->bindText(1, handleText), &attributes->text(), site)).bad()) return rc;
  if ((rc = run(*objects, site)).bad() || (rc = run(*attributes, site)).bad()) return rc;
  zebhost::OdbcResult fetched = objects->fetch();
  if (fetched.noData()) return CMReturnCode(cmrc::wide(kNoRow));
  if (!fetched.ok()) return report(fetched, &objects->text(), site);
  if ((rc = readObjectRow(*objects, row, site)).bad()) return rc;
  // Just one row is fetched, so the cursor has not reached its end. It is closed because the
  // statement stays in the cache and is executed again for the next handle.
  objects->closeCursor();
  CMGRVRows::TextBuilder text;
  std::string handle;
  CMGRVAttributeRow attribute;
  for (;;) {
    fetched = attributes->fetch();
    if (fetched.noData()) break;
    if (!fetched.ok()) return report(fetched, &attributes->text(), site);
    if ((rc = readAttributeRow(*attributes, handle, attribute, site)).bad()) return rc;
    text.add(attribute);
  }
  attributeText = text.text();
  return CMReturnCode();
}

// A query that returns no row gives kNoRow, which dbInit takes as a first start. Another bad code
// means that the catalog could not be read, and then nothing is created.
CMReturnCode CMGRVDatabase::tablesExist() {
  CMReturnCode rc;
  zebhost::OdbcStatement* select = statement(dialect_->tablesQuery(), rc, __LINE__);
  if (select == nullptr) return rc;
  if ((rc = run(*select, __LINE__)).bad()) return rc;
  zebhost::OdbcResult fetched = select->fetch();
  if (fetched.noData()) return CMReturnCode(cmrc::wide(kNoRow));
  if ((rc = report(fetched, &select->text(), __LINE__)).bad()) return rc;
  select->closeCursor();
  return CMReturnCode();
}

CMReturnCode CMGRVDatabase::rootRow(ObjectRow& row, std::string& attributeText) {
  return selectOne(kNullHandleText, row, attributeText, __LINE__);
}

// The tables are made in one transaction: a store killed between two of them would
// otherwise keep a table without its partner, and no later start could make or use it.
CMReturnCode CMGRVDatabase::createAll() {
  Transaction transaction(*this);
  CMReturnCode rc = transaction.started();
  for (const std::string& text : dialect_->createStatements()) {
    if (rc.bad()) break;
    zebhost::OdbcResult result;
    // Statements that make or drop tables are prepared outside the cache, as they are not run
    // again and again like the record statements.
    auto created = connection_.prepare(text, result);
    if (created) result = created->execute();
    rc = report(result, &text, __LINE__);
    if (rc.OK()) CMCrashPoint::reach("store-create");
  }
  if (rc.OK()) rc = transaction.commit();
  return rc;
}

CMReturnCode CMGRVDatabase::createParentIndex() {
  const std::string text = dialect_->parentIndexStatement();
  zebhost::OdbcResult result;
  auto created = connection_.prepare(text, result);
  if (created) result = created->execute();
  return report(result, &text, __LINE__);
}

CMReturnCode CMGRVDatabase::dropAll() {
  // Prepared statements may name the tables about to go.
  statements_.clear();
  for (const std::string& text : dialect_->dropStatements()) {
    zebhost::OdbcResult result;
    auto dropped = connection_.prepare(text, result);
    if (dropped) result = dropped->execute();
    if (CMReturnCode rc = report(result, &text, __LINE__); rc.bad()) return rc;
  }
  return CMReturnCode();
}

// Empties the store by dropping and making the tables. A drop that fails ends the call before a
// table is made.
CMReturnCode CMGRVDatabase::CreateDatabase() {
  return guarded(log_, "CreateDatabase", [&]() -> CMReturnCode {
    CMLockGuard guard(lock_, kLockExclusive);
    if (!connected_) return CMReturnCode(cmrc::wide(kNotConnected));
    if (CMReturnCode rc = dropAll(); rc.bad()) return rc;
    return createAll();
  });
}

// A key with a null handle asks for the children of its parent handle, another key for the one
// object. `set` is filled at the very end, so a failed read adds nothing to it.
CMReturnCode CMGRVDatabase::Get(CMReturnedRecordSet& set, const CMRealDBKey& key,
                                std::span<const CMDeferredUpdate> queued) {
  return guarded(log_, "Get", [&]() -> CMReturnCode {
    CMLockGuard guard(lock_, kLockExclusive);
    if (!connected_) return CMReturnCode(cmrc::wide(kNotConnected));
    std::vector<std::unique_ptr<CMReturnedDataRecord>> records;
    if (key.getHandle().isNull()) {
      if (!CMGRVRows::handleFits(key.getParentHandle())) return CMReturnCode(cmrc::wide(CMGRVRows::kHandleNotStorable));
      const std::string parentText = CMGRVRows::handleText(key.getParentHandle());
      CMReturnCode rc;
      zebhost::OdbcStatement* objects = statement(kSelectChildren, rc, __LINE__);
      zebhost::OdbcStatement* attributes = objects ? statement(kSelectChildAttributes, rc, __LINE__) : nullptr;
      if (attributes == nullptr) return rc;
      for (zebhost::OdbcStatement* selected : {objects, attributes}) {
        if ((rc = report(selected->bindText(1, parentText), &selected->text(), __LINE__)).bad()) return rc;
        if ((rc = report(selected->bindText(2, kNullHandleText), &selected->text(), __LINE__)).bad()) return rc;
        if ((rc = run(*selected, __LINE__)).bad()) return rc;
      }
      if ((rc = readObjects(*objects, *attributes, records, __LINE__)).bad()) return rc;
    } else {
      if (!CMGRVRows::handleFits(key.getHandle())) return CMReturnCode(cmrc::wide(CMGRVRows::kHandleNotStorable));
      ObjectRow row;
      std::string attributeText;
      CMReturnCode rc = selectOne(CMGRVRows::handleText(key.getHandle()), row, attributeText, __LINE__);
      // A handle that is not stored is no error here: the queued writes may still hold the record,
      // and without them the set just gets nothing.
      if (rc.bad() && rc != CMReturnCode(cmrc::wide(kNoRow))) return rc;
      if (rc.OK()) records.push_back(row.record(attributeText));
    }
    // Merged after the read and before the set is filled, so the caller sees the writes still
    // waiting in the queue along with the stored rows.
    CMQueuedWriteMerge::apply(records, key, queued);
    for (auto& record : records) set.add(std::move(record));
    return CMReturnCode();
  });
}

// Unlike Get, this looks at the tables only and answers kNoRow for a handle that is not stored.
// The record is changed only after the read has succeeded.
CMReturnCode CMGRVDatabase::ReadFromTable(CMReturnedDataRecord& record) {
  return guarded(log_, "ReadFromTable", [&]() -> CMReturnCode {
    CMLockGuard guard(lock_, kLockExclusive);
    if (!connected_) return CMReturnCode(cmrc::wide(kNotConnected));
    const CMConfigHandle handle = record.getKey().getHandle();
    if (!CMGRVRows::handleFits(handle)) return CMReturnCode(cmrc::wide(CMGRVRows::kHandleNotStorable));
    ObjectRow row;
    std::string attributeText;
    if (CMReturnCode rc = selectOne(CMGRVRows::handleText(handle), row, attributeText, __LINE__); rc.bad()) return rc;
    std::unique_ptr<CMReturnedDataRecord> read = row.record(attributeText);
    // The asked handle stays the record's handle.
    read->getKey().setHandle(handle);
    record = *read;
    record.getData().setObjectName(read->getData().getObjectName());
    return CMReturnCode();
  });
}

CMReturnCode CMGRVDatabase::GetParentHandle(const CMDataBaseKey& key, CMConfigHandle& parent) {
  return guarded(log_, "GetParentHandle", [&]() -> CMReturnCode {
    CMLockGuard guard(lock_, kLockExclusive);
    if (!connected_) return CMReturnCode(cmrc::wide(kNotConnected));
    if (!CMGRVRows::handleFits(key.getHandle())) return CMReturnCode(cmrc::wide(CMGRVRows::kHandleNotStorable));
    CMReturnCode rc;
    zebhost::OdbcStatement* select = statement(kSelectParent, rc, __LINE__);
    if (select == nullptr) return rc;
    if ((rc = report(select->bindText(1, CMGRVRows::handleText(key.getHandle())), &select->text(), __LINE__)).bad())
      return rc;
    if ((rc = run(*select, __LINE__)).bad()) return rc;
    zebhost::OdbcResult fetched = select->fetch();
    // No row means that the object itself is not stored, which has its own code here instead of
    // kNoRow. `parent` keeps its value on every failure.
    if (fetched.noData()) return CMReturnCode(cmrc::wide(CMDataBaseServices::kParentNotStored));
    if (!fetched.ok()) return report(fetched, &select->text(), __LINE__);
    std::string text;
    if ((rc = report(select->getText(1, text), &select->text(), __LINE__)).bad()) return rc;
    select->closeCursor();
    parent = CMGRVRows::handleFromText(text);
    return CMReturnCode();
  });
}

// Checks what the tables can hold and splits the attribute text into rows. Put and Update call it
// before they open the transaction, so a record that does not fit leaves the store untouched.
CMReturnCode CMGRVDatabase::checkRecord(const CMReturnedDataRecord& record, std::vector<CMGRVAttributeRow>& rows) {
  const CMDataBaseKey& key = record.getKey();
  for (const CMConfigHandle* handle : {&key.getHandle(), &key.getParentHandle(), &record.getData().getBasedOnHandle()}) {
    if (!CMGRVRows::handleFits(*handle)) return CMReturnCode(cmrc::wide(CMGRVRows::kHandleNotStorable));
  }
  if (!record.getData().nameFits()) return CMReturnCode(cmrc::wide(CMGRVRows::kNameTooLong));
  // A deleted record keeps its object row only.
  if (record.getData().getDeletedFlag()) {
    rows.clear();
    return CMReturnCode();
  }
  return attributeRowsOf(record.getData().getAttributeString(), rows);
}

CMReturnCode CMGRVDatabase::insertObject(const CMReturnedDataRecord& record) {
  CMReturnCode rc;
  zebhost::OdbcStatement* insert = statement(kInsertObject, rc, __LINE__);
  if (insert == nullptr) return rc;
  const CMRecordData& data = record.getData();
  const std::string* text = &insert->text();
  // The chain stops at the first binding that fails and rc keeps that code. Marker 1 is the parent
  // and marker 2 the object, as in the column list of kInsertObject.
  if ((rc = report(insert->bindText(1, CMGRVRows::handleText(record.getKey().getParentHandle())), text, __LINE__))
          .bad() ||
      (rc = report(insert->bindText(2, CMGRVRows::handleText(record.getKey().getHandle())), text, __LINE__)).bad() ||
      (rc = report(insert->bindText(3, CMGRVRows::handleText(data.getBasedOnHandle())), text, __LINE__)).bad() ||
      (rc = report(insert->bindInt(4, data.getObjectType().getType()), text, __LINE__)).bad() ||
      (rc = report(insert->bindInt(5, data.getResourceType().getType()), text, __LINE__)).bad() ||
      (rc = report(insert->bindText(6, data.getName()), text, __LINE__)).bad()) {
    return rc;
  }
  return run(*insert, __LINE__);
}

CMReturnCode CMGRVDatabase::attributeRowsOf(const char* attributeText, std::vector<CMGRVAttributeRow>& rows) {
  rows.clear();
  // No text is valid input and means no rows, so the record is stored with its object row alone.
  if (attributeText == nullptr || *attributeText == '\0') return CMReturnCode();
  return CMGRVRows::attributeRows(attributeText, rows);
}

// Binds and executes the same statement once per row, so three rows make three inserts. It does
// not undo rows already written when a later one fails; the caller's transaction does that.
CMReturnCode CMGRVDatabase::putAttributes(const std::string& handleText, const std::vector<CMGRVAttributeRow>& rows) {
  if (rows.empty()) return CMReturnCode();
  CMReturnCode rc;
  zebhost::OdbcStatement* insert = statement(kInsertAttribute, rc, __LINE__);
  if (insert == nullptr) return rc;
  const std::string* text = &insert->text();
  for (const CMGRVAttributeRow& row : rows) {
    if (traceUnit.on(zebhost::kTraceDump)) {
      zebhost::tracePrintf(kUnit, "Put Attr Hndl=%s, Cnt=%d, Num=%d, App=%d, Key=%d, Value='%s'", handleText.c_str(),
                           row.count, row.row, row.application, row.number, row.value.c_str());
    }
    if ((rc = report(insert->bindText(1, handleText), text, __LINE__)).bad() ||
        (rc = report(insert->bindInt(2, row.number), text, __LINE__)).bad() ||
        (rc = report(insert->bindInt(3, row.application), text, __LINE__)).bad() ||
        (rc = report(insert->bindInt(4, row.count), text, __LINE__)).bad() ||
        (rc = report(insert->bindInt(5, row.row), text, __LINE__)).bad() ||
        (rc = report(insert->bindText(6, row.value), text, __LINE__)).bad() || (rc = run(*insert, __LINE__)).bad()) {
      return rc;
    }
  }
  return CMReturnCode();
}

// The text must have one marker when parentText is null and two otherwise. Deleting nothing is a
// success, because run() answers OK for "no data".
CMReturnCode CMGRVDatabase::deleteRows(const char* text, const std::string& handleText, const std::string* parentText) {
  CMReturnCode rc;
  zebhost::OdbcStatement* remove = statement(text, rc, __LINE__);
  if (remove == nullptr) return rc;
  if ((rc = report(remove->bindText(1, handleText), &remove->text(), __LINE__)).bad()) return rc;
  if (parentText != nullptr &&
      (rc = report(remove->bindText(2, *parentText), &remove->text(), __LINE__)).bad()) {
    return rc;
  }
  return run(*remove, __LINE__);
}

// Stores a record whether or not its handle exists: the delete matches no row for a new one, which
// is no failure. The object row is inserted before the attribute rows, which belong to it. If a
// step fails, the old object is back after the rollback.
CMReturnCode CMGRVDatabase::Put(const CMReturnedDataRecord& record) {
  return guarded(log_, "Put", [&]() -> CMReturnCode {
    CMLockGuard guard(lock_, kLockExclusive);
    if (!connected_) return CMReturnCode(cmrc::wide(kNotConnected));
    std::vector<CMGRVAttributeRow> rows;
    if (CMReturnCode rc = checkRecord(record, rows); rc.bad()) return rc;
    const std::string handleText = CMGRVRows::handleText(record.getKey().getHandle());
    Transaction transaction(*this);
    CMReturnCode rc = transaction.started();
    // The cascade takes the old attribute rows with the old object row.
    if (rc.OK()) rc = deleteRows(kDeleteObject.c_str(), handleText, nullptr);
    if (rc.OK()) rc = insertObject(record);
    if (rc.OK()) rc = putAttributes(handleText, rows);
    if (rc.OK()) rc = transaction.commit();
    return rc;
  });
}

// Changes an object that must already exist. The object row is updated in place, while the
// attribute rows are replaced as a whole, so an attribute absent from the record is gone
// afterwards.
CMReturnCode CMGRVDatabase::Update(const CMReturnedDataRecord& record) {
  return guarded(log_, "Update", [&]() -> CMReturnCode {
    CMLockGuard guard(lock_, kLockExclusive);
    if (!connected_) return CMReturnCode(cmrc::wide(kNotConnected));
    std::vector<CMGRVAttributeRow> rows;
    if (CMReturnCode rc = checkRecord(record, rows); rc.bad()) return rc;
    const CMRecordData& data = record.getData();
    const std::string handleText = CMGRVRows::handleText(record.getKey().getHandle());
    Transaction transaction(*this);
    CMReturnCode rc = transaction.started();
    if (rc.bad()) return rc;
    zebhost::OdbcStatement* update = statement(kUpdateObject, rc, __LINE__);
    if (update == nullptr) return rc;
    const std::string* text = &update->text();
    if ((rc = report(update->bindText(1, CMGRVRows::handleText(record.getKey().getParentHandle())), text, __LINE__))
            .bad() ||
        (rc = report(update->bindText(2, CMGRVRows::handleText(data.getBasedOnHandle())), text, __LINE__)).bad() ||
        (rc = report(update->bindInt(3, data.getObjectType().getType()), text, __LINE__)).bad() ||
        (rc = report(update->bindInt(4, data.getResourceType().getType()), text, __LINE__)).bad() ||
        (rc = report(update->bindText(5, data.getName()), text, __LINE__)).bad() ||
        (rc = report(update->bindText(6, handleText), text, __LINE__)).bad() || (rc = run(*update, __LINE__)).bad()) {
      return rc;
    }
    // Returning here leaves the transaction uncommitted and its destructor ends it, so no
    // attribute rows are written for an object that is not there.
    if (update->rowCount() == 0) return CMReturnCode(cmrc::wide(kNoRow));
    if ((rc = deleteRows(kDeleteAttributes.c_str(), handleText, nullptr)).bad()) return rc;
    if ((rc = putAttributes(handleText, rows)).bad()) return rc;
    return transaction.commit();
  });
}

// The row goes only if both the handle and the parent handle match. A record with another parent
// deletes nothing and still gets OK, as does one that is not stored.
CMReturnCode CMGRVDatabase::Delete(const CMReturnedDataRecord& record) {
  return guarded(log_, "Delete", [&]() -> CMReturnCode {
    CMLockGuard guard(lock_, kLockExclusive);
    if (!connected_) return CMReturnCode(cmrc::wide(kNotConnected));
    const CMDataBaseKey& key = record.getKey();
    if (!CMGRVRows::handleFits(key.getHandle()) || !CMGRVRows::handleFits(key.getParentHandle())) {
      return CMReturnCode(cmrc::wide(CMGRVRows::kHandleNotStorable));
    }
    const std::string parentText = CMGRVRows::handleText(key.getParentHandle());
    Transaction transaction(*this);
    CMReturnCode rc = transaction.started();
    if (rc.OK()) rc = deleteRows(kDeleteObjectOfParent.c_str(), CMGRVRows::handleText(key.getHandle()), &parentText);
    if (rc.OK()) rc = transaction.commit();
    return rc;
  });
}

CMReturnCode CMGRVDatabase::GetRootRecord(std::string& attributeText) {
  return guarded(log_, "GetRootRecord", [&]() -> CMReturnCode {
    CMLockGuard guard(lock_, kLockExclusive);
    if (!connected_) return CMReturnCode(cmrc::wide(kNotConnected));
    ObjectRow row;
    std::string text;
    CMReturnCode rc = rootRow(row, text);
    // A store whose root was not saved yet answers OK with an empty text. On other failures the
    // caller's text stays as it was.
    if (rc.bad() && rc != CMReturnCode(cmrc::wide(kNoRow))) return rc;
    attributeText = text;
    return CMReturnCode();
  });
}

// Tries the update first and inserts the root only when no row was matched. On the first save the
// row count is 0, so the root is inserted, the delete of attributes finds nothing and the new rows
// are put. Later saves update the row and replace its attributes.
CMReturnCode CMGRVDatabase::SaveRootRecord(const char* attributeText) {
  return guarded(log_, "SaveRootRecord", [&]() -> CMReturnCode {
    CMLockGuard guard(lock_, kLockExclusive);
    if (!connected_) return CMReturnCode(cmrc::wide(kNotConnected));
    const CMConfigHandle null;
    const CMReturnedDataRecord root(CMDataBaseKey(null, null), CMRecordData(0, null, 0, nullptr, 0, kRootName));
    std::vector<CMGRVAttributeRow> rows;
    if (CMReturnCode rc = attributeRowsOf(attributeText, rows); rc.bad()) return rc;
    Transaction transaction(*this);
    CMReturnCode rc = transaction.started();
    if (rc.bad()) return rc;
    zebhost::OdbcStatement* update = statement(kUpdateObject, rc, __LINE__);
    if (update == nullptr) return rc;
    const std::string* text = &update->text();
    if ((rc = report(update->bindText(1, kNullHandleText), text, __LINE__)).bad() ||
        (rc = report(update->bindText(2, kNullHandleText), text, __LINE__)).bad() ||
        (rc = report(update->bindInt(3, 0), text, __LINE__)).bad() ||
        (rc = report(update->bindInt(4, 0), text, __LINE__)).bad() ||
        (rc = report(update->bindText(5, kRootName), text, __LINE__)).bad() ||
        (rc = report(update->bindText(6, kNullHandleText), text, __LINE__)).bad() ||
        (rc = run(*update, __LINE__)).bad()) {
      return rc;
    }
    if (update->rowCount() == 0 && (rc = insertObject(root)).bad()) return rc;
    if ((rc = deleteRows(kDeleteAttributes.c_str(), kNullHandleText, nullptr)).bad()) return rc;
    if ((rc = putAttributes(kNullHandleText, rows)).bad()) return rc;
    return transaction.commit();
  });
}

// Delivers one object per call. The first call opens the walk, and the lock is free between calls.
// Once ended_ is set, by the last object, a failure or GetNext2, later calls answer kBrowseEnded,
// even without a connection.
CMReturnCode CMGRVDatabase::GetNext(Browse& browse, CMReturnedDataRecord& record) {
  return guarded(log_, "GetNext", [&]() -> CMReturnCode {
    CMLockGuard guard(lock_, kLockExclusive);
    if (browse.ended_) return CMReturnCode(cmrc::wide(kBrowseEnded));
    if (!connected_) return CMReturnCode(cmrc::wide(kNotConnected));
    if (!browse.opened_) {
      auto walk = std::make_unique<Browse::Walk>();
      zebhost::OdbcResult result;
      // Prepared for this walk and not taken from the cache: the cursors stay open between calls,
      // while other operations may use and clear the cached statements.
      walk->objects = connection_.prepare(kSelectAll, result);
      if (walk->objects) walk->attributes = connection_.prepare(kSelectAllAttributes, result);
      if (walk->attributes) result = walk->objects->execute();
      if (result.ok()) result = walk->attributes->execute();
      if (result.ok()) result = walk->attributes->fetch();
      walk->attributePending = result.ok();
      // The last step of the chain is the first attribute fetch. "No data" from it means a store
      // without attributes, and the browse goes on with objects alone.
      CMReturnCode rc = result.noData() ? CMReturnCode() : report(result, &kSelectAll, __LINE__);
      if (rc.OK() && walk->attributePending) {
        rc = readAttributeRow(*walk->attributes, walk->attributeHandle, walk->attribute, __LINE__);
      }
      if (rc.bad()) {
        browse.failed_ = 1;
        browse.ended_ = 1;
        return rc;
      }
      browse.walk_ = std::move(walk);
      browse.opened_ = 1;
    }
    Browse::Walk& walk = *browse.walk_;
    zebhost::OdbcResult fetched = walk.objects->fetch();
    ObjectRow row;
    CMReturnCode rc = fetched.noData() ? CMReturnCode(cmrc::wide(kBrowseEnded))
                                       : report(fetched, &walk.objects->text(), __LINE__);
    if (rc.OK()) rc = readObjectRow(*walk.objects, row, __LINE__);
    CMGRVRows::TextBuilder text;
    // The same step as in readObjects, for one object: its rows are taken until the row ahead
    // belongs to another object, and that row waits in the walk for a later call.
    while (rc.OK() && walk.attributePending && walk.attributeHandle == row.handle) {
      text.add(walk.attribute);
      fetched = walk.attributes->fetch();
      walk.attributePending = fetched.ok();
      if (!fetched.ok() && !fetched.noData()) rc = report(fetched, &walk.attributes->text(), __LINE__);
      if (walk.attributePending) {
        rc = readAttributeRow(*walk.attributes, walk.attributeHandle, walk.attribute, __LINE__);
      }
    }
    if (rc.bad()) {
      // failed_ lets the caller tell a walk cut short from one that reached its end. In both cases
      // the cursors are released at once, and count_ counts only the records handed out.
      if (rc != CMReturnCode(cmrc::wide(kBrowseEnded))) browse.failed_ = 1;
      browse.ended_ = 1;
      browse.walk_.reset();
      return rc;
    }
    std::unique_ptr<CMReturnedDataRecord> read = row.record(text.text());
    record = *read;
    record.getData().setObjectName(read->getData().getObjectName());
    ++browse.count_;
    return CMReturnCode();
  });
}

// The image is rewritten only when a record was read; at the end of the browse it still holds the
// one before.
CMReturnCode CMGRVDatabase::GetNext(Browse& browse, BigData& image) {
  CMReturnedDataRecord record;
  const CMReturnCode rc = GetNext(browse, record);
  if (rc.OK()) {
    image.clear();
    CMKeyedRecordLayout::InitBigDataFromReturnedDataRecord(record, image);
  }
  return rc;
}

// Ends a browse early and closes its cursors. It can be called on one that was not opened or has
// already ended.
void CMGRVDatabase::GetNext2(Browse& browse) {
  guarded(log_, "GetNext2", [&]() -> CMReturnCode {
    CMLockGuard guard(lock_, kLockExclusive);
    browse.ended_ = 1;
    browse.walk_.reset();
    return CMReturnCode();
  });
}

// Finds objects by name, type and, when count is above 0, resource type, then keeps those whose
// managed system bears the qualifier. A null name or qualifier is taken as empty. A count of 0
// drops the resource type test and a negative one finds nothing, with OK. Hits are added behind
// what `list` already holds, and only once the whole search has succeeded.
CMReturnCode CMGRVDatabase::FindSignatures(std::vector<CMConfigItemSignature>& list, const char* name,
                                           const char* qualifier, const CMObjectType& type,
                                           const CMResourceType* types, int count) {
  return guarded(log_, "FindSignatures", [&]() -> CMReturnCode {
    CMLockGuard guard(lock_, kLockExclusive);
    if (!connected_) return CMReturnCode(cmrc::wide(kNotConnected));
    const std::string wanted = name != nullptr ? name : "";
    if (wanted.size() > CMGRVRows::kMaxObjectName) return CMReturnCode(cmrc::wide(CMGRVRows::kNameTooLong));
    if (count < 0) return CMReturnCode();
    std::string text = std::string(kObjectColumns) + " WHERE OBJECT_NAME = ? AND OBJECT_TYPE = ?";
    // A count of 3 gives "IN (?, ?, ?)", bound below as markers 3, 4 and 5 after name and type. As
    // the cache goes by text, each different count gets its own prepared statement.
    if (count > 0) {
      text += " AND RESOURCE_TYPE IN (?";
      for (int i = 1; i < count; ++i) text += ", ?";
      text += ")";
    }
    text += " ORDER BY OBJECT_HANDLE";
    CMReturnCode rc;
    zebhost::OdbcStatement* select = statement(text, rc, __LINE__);
    if (select == nullptr) return rc;
    if ((rc = report(select->bindText(1, wanted), &select->text(), __LINE__)).bad() ||
        (rc = report(select->bindInt(2, type.getType()), &select->text(), __LINE__)).bad()) {
      return rc;
    }
    for (int i = 0; i < count; ++i) {
      if ((rc = report(select->bindInt(3 + i, types[i].getType()), &select->text(), __LINE__)).bad()) return rc;
    }
    if ((rc = run(*select, __LINE__)).bad()) return rc;
    // The rows are collected to the end before the climb starts, so this select has no rows left
    // to fetch when selectOne runs its own statements.
    std::vector<ObjectRow> candidates;
    for (;;) {
      zebhost::OdbcResult fetched = select->fetch();
      if (fetched.noData()) break;
      if (!fetched.ok()) return report(fetched, &select->text(), __LINE__);
      ObjectRow row;
      if ((rc = readObjectRow(*select, row, __LINE__)).bad()) return rc;
      candidates.push_back(std::move(row));
    }
    const std::string wantedQualifier = qualifier != nullptr ? qualifier : "";
    std::vector<CMConfigItemSignature> found;
    for (const ObjectRow& candidate : candidates) {
      // The qualifier is the name of the item's managed system: the first item of that
      // type on the way up, the item itself included.
      ObjectRow at = candidate;
      std::string system;
      // For an item in a server in managed system SY1, depth 0 looks at the item, depth 1 at the
      // server and depth 2 finds SY1. When the climb reaches the null handle, a parent that is not
      // stored or the depth limit, the system name stays empty, and the item matches an empty
      // qualifier only.
      for (int depth = 0; depth < kMaxDepth; ++depth) {
        if (at.type == CMObjectType::kManagedSystem) {
          system = at.name;
          break;
        }
        if (at.parent == kNullHandleText) break;
        std::string ignored;
        ObjectRow parent;
        rc = selectOne(at.parent, parent, ignored, __LINE__);
        if (rc == CMReturnCode(cmrc::wide(kNoRow))) break;
        if (rc.bad()) return rc;
        at = std::move(parent);
      }
      if (system != wantedQualifier) continue;
      found.emplace_back(CMGRVRows::handleFromText(candidate.handle));
      // With exactly one resource type the search stops at its first hit, the one with the lowest
      // handle. With several types, or none given, every match is returned.
      if (count == 1) break;
    }
    list.insert(list.end(), found.begin(), found.end());
    return CMReturnCode();
  });
}
