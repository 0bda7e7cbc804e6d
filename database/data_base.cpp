// CMDataBase at start and end: the choice of store, opening the keyed files (with the
// checks that refuse a data file that cannot be used and the alternate index's build),
// closing them, and the messages of keyed-file failures.

#include "database/data_base.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <string>

#include "database/data_base_internal.h"
#include "database/name_service_record.h"
#include "database/store_files.h"
#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "host/settings.h"
#include "host/trace.h"
#include "objectmodel/attribute_set.h"

using namespace cmdb;

namespace {

// The process-wide store choice: set while a database uses the relational store.
std::unique_ptr<CMGRVDatabase> relationalStore;

// What the operator can do about a data file that cannot be used.
constexpr const char* kDataFileRemedy =
    "restore the data file from a backup with `zebhost restore NAME` in this data directory (the damaged files go "
    "to a dated folder), or remove the data directory for a new, empty store (ZEB_START=COLD never replaces an "
    "existing data file)";
constexpr const char* kMissingDataFileRemedy =
    "restore the data file from a backup with `zebhost restore NAME` in this data directory (the other files go to "
    "a dated folder), or remove the data directory (or start once with ZEB_START=COLD) for a new, empty store";

constexpr const char* kUnusableFileRemedy =
    "make it a plain file that the user running zebhost can read and write, then start again";
constexpr const char* kNameServiceFileRemedy =
    "put back the file from a copy of the data directory, or remove it for a new, empty name index (items "
    "register their names again as they are used)";

constexpr const char* kOperationTexts[] = {"OPEN ", "OPENCRSR ", "READ ", "WRITE ", "DELETE ", "CHANGE "};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}

}  // namespace

CMDataBase::CMDataBase(const char* name, const CM_Log* log) : CMDataBase(name, log, CMGRVDatabase::Options()) {}

CMDataBase::CMDataBase(const char* name, const CM_Log* log, CMGRVDatabase::Options storeOptions)
    : name_(name),
      log_(log),
      dataBaseLock_("Data Base Lock", 0),
      deferredUpdateLock_("Deferred DB Update Lock", 0),
      dataBaseLog_(kLogFileName, log) {
  CMTraceScope trace(traceUnit, "CMDataBase::CMDataBase", kTraceLevelPublic);
  if (traceUnit.on(0x08)) zebhost::tracePrintf(kUnit, " Parm:dname=%s, Log =%p\n", name, static_cast<const void*>(log));

  int requested = 0;
  relationalStore = CMGRVDatabase::open(log, std::move(storeOptions), requested);
  if (relationalStore) {
    open_ = 1;
    if (!readrootrecord()) saverootrecord();
    startThreads();
    return;
  }
  // A store that was asked for but cannot be reached stops the start: no keyed files
  // stand in for it, or items would be written where no one looks for them.
  if (requested) return;
  if (openKeyedFiles()) startThreads();
}

CMDataBase::~CMDataBase() {
  unavailable_ = 1;
  quiesce();
  if (relationalStore) {
    relationalStore.reset();
  } else {
    closeKeyedFiles();
  }
  open_ = 0;
}

CMGRVDatabase* CMDataBase::getRelationalStore() { return relationalStore.get(); }

bool CMDataBase::openKeyedFiles() {
  const std::string base = name_ != nullptr ? name_ : kDefaultName;
  dataFileName_ = CMStoreFiles::keyedFileName(base, CMStoreFiles::KeyedFile::kData);
  indexFileName_ = CMStoreFiles::keyedFileName(base, CMStoreFiles::KeyedFile::kIndex);
  dataFile_.setdbname(dataFileName_.c_str());
  pointDataFileAtRecordBuffer();
  alternateIndex_.setdbname(indexFileName_.c_str());
  alternateIndex_.setFileLayout({CMAlternateIndexRecord::kKeySize, CMAlternateIndexRecord::kSize,
                                 zebhost::KeyOrder::kBytes},
                                1);
  pointIndexAtIndexBuffer();

  bool newDataFile = false;
  if (!mayOpenDataFile(newDataFile)) return false;
  if (!dataFile_.Open()) {
    PrintTrb9Error(&dataFile_, log_, "KEYD2", "CMDataBase::CMDataBase", kOpOpen);
    if (log_ != nullptr && dataFile_.getStatus() == zebhost::kKeyedRefused) {
      const bool damaged = CMStoreFiles::isDamaged(dataFile_);
      CMStoreFiles::reportRefused(*log_, dataFileName_, "the data file",
                                  (damaged ? "" : "cannot be used: ") + CMStoreFiles::problemOf(dataFile_),
                                  damaged ? kDataFileRemedy : kUnusableFileRemedy);
    }
    dataFile_.Close();
    // The threads still run so that the configuration can stop in order; every record
    // operation answers 0.
    return true;
  }
  if (log_ != nullptr) CMStoreFiles::reportChecksumsAdded(*log_, dataFile_);
  if (!nameServiceFileUsable()) {
    dataFile_.Close();
    return false;
  }
  // A killed run may have left passes whose sync it deferred: they are made durable
  // before this run's first record empties the log that still holds their units.
  if (!newDataFile && !dataFile_.Sync()) {
    PrintTrb9Error(&dataFile_, log_, "KEYD2", "CMDataBase::CMDataBase", kOpWrite);
  }
  open_ = 1;
  rootImage_.clear();
  countsComplete_ = newDataFile;
  newDataFile_ = newDataFile;

  // A new data file makes whatever an index left beside it stale.
  bool rebuildIndex = newDataFile;
  if (!newDataFile && CMStoreFiles::missingOrEmpty(indexFileName_)) {
    const std::string text = "Alternate index " + indexFileName_ + " is " +
                             (CMStoreFiles::present({indexFileName_}).empty() ? "missing" : "empty") +
                             ": it is rebuilt from the data file";
    zebhost::tracePrintf(kUnit, "%s", text.c_str());
    if (log_ != nullptr) CMStoreFiles::report(*log_, text);
  }
  const bool indexOpened = alternateIndex_.Open() != 0;
  if (indexOpened && log_ != nullptr) CMStoreFiles::reportChecksumsAdded(*log_, alternateIndex_);
  if (!indexOpened && !replaceDamagedAlternateIndex(rebuildIndex)) {
    PrintTrb9Error(&alternateIndex_, log_, "KEYA", "CMDataBase::CMDataBase", kOpOpen);
    open_ = 0;
    dataFile_.Close();
    return false;
  }
  // The start-up reads every stored item, and each read enters the item's count: the
  // index holds one record per item.
  recordCounts_.reserve(static_cast<std::size_t>(alternateIndex_.CountRecords()));
  if (!readrootrecord()) {
    // A new data file: the files of the older layout are taken over once.
    const CMReturnCode converted = copyFromOldDatabase(base.c_str());
    if (converted.bad() && converted.code() != CMReturnCode(CMReturnCode::_ReturnCode(kNoOldDataBase)).code()) {
      open_ = 0;
      closeKeyedFiles();
      return false;
    }
  }
  if (!readrootrecord()) {
    rootImage_.clear();
    if (!saverootrecord()) {
      closeKeyedFiles();
      return false;
    }
  }
  return buildAlternateIndexAtStart(rebuildIndex);
}

bool CMDataBase::mayOpenDataFile(bool& newDataFile) {
  const zebhost::KeyedFileLayout layout{CMDataFileRecord::kKeySize, CMDataFileRecord::kSize,
                                        zebhost::KeyOrder::kDataKey};
  newDataFile = CMStoreFiles::missingOrEmpty(dataFileName_);
  // An existing data file is never made anew: it is opened as it is, or refused.
  dataFile_.setFileLayout(layout, newDataFile ? 1 : 0);
  if (!newDataFile) return true;
  const std::vector<std::string> others =
      CMStoreFiles::present({indexFileName_, kLogFileName, CMStoreFiles::kNameServiceFile});
  if (others.empty()) return true;  // an empty data directory: a new store
  std::string names;
  for (const std::string& other : others) names += (names.empty() ? "" : ", ") + other;
  const std::string problem = std::string(CMStoreFiles::present({dataFileName_}).empty() ? "is missing" : "is empty") +
                              " while other files of the store are there (" + names + ")";
  // The configuration's rule for a cold start: exactly "COLD".
  if (zebhost::getSetting("ZEB_START", "WARM") != "COLD") {
    if (log_ != nullptr) {
      CMStoreFiles::reportRefused(*log_, dataFileName_, "the data file", problem, kMissingDataFileRemedy);
    }
    zebhost::tracePrintf(kUnit, "Data file %s %s: start refused", dataFileName_.c_str(), problem.c_str());
    return false;
  }
  // The operator asked for a cold start: the store begins anew, empty.
  if (log_ != nullptr) {
    CMStoreFiles::report(*log_, "Data file " + dataFileName_ + " " + problem +
                                    ": ZEB_START=COLD makes a new, empty data file and rebuilds the alternate index");
  }
  return true;
}

bool CMDataBase::nameServiceFileUsable() {
  // A missing or empty file is the name service's to make.
  if (CMStoreFiles::missingOrEmpty(CMStoreFiles::kNameServiceFile)) return true;
  Trb9_Class probe;
  probe.setdbname(CMStoreFiles::kNameServiceFile);
  probe.setFileLayout({CMNameServiceRecord::kKeyLength, CMNameServiceRecord::kRecordLength, zebhost::KeyOrder::kBytes},
                      0);
  if (probe.Open()) {
    if (log_ != nullptr) CMStoreFiles::reportChecksumsAdded(*log_, probe);
    probe.Close();
    return true;
  }
  // Other failures (no permission, say) are the name service's own to report.
  if (!CMStoreFiles::isDamaged(probe)) return true;
  if (log_ != nullptr) {
    CMStoreFiles::reportRefused(*log_, CMStoreFiles::kNameServiceFile, "the name-service file",
                                CMStoreFiles::problemOf(probe), kNameServiceFileRemedy);
  }
  return false;
}

bool CMDataBase::replaceDamagedAlternateIndex(bool& rebuild) {
  const std::string problem = CMStoreFiles::problemOf(alternateIndex_);
  if (!CMStoreFiles::isDamaged(alternateIndex_)) return false;
  // The index holds nothing the data file does not: a damaged one is set aside, never
  // read, and made again.
  const std::string aside = CMStoreFiles::setAside(indexFileName_);
  if (aside.empty()) return false;
  const std::string text = "Alternate index " + indexFileName_ + " " + problem + ": it is set aside as " + aside +
                           " and rebuilt from the data file";
  zebhost::tracePrintf(kUnit, "%s", text.c_str());
  if (log_ != nullptr) CMStoreFiles::report(*log_, text);
  rebuild = true;
  return alternateIndex_.Open() != 0;
}

bool CMDataBase::buildAlternateIndexAtStart(bool rebuild) {
  bool built = false;
  if (isAlternateIndexEmpty()) {
    if (constructAlternateIndex().bad()) {
      open_ = 0;
      closeKeyedFiles();
      return false;
    }
    built = true;
  }
  if (!built && (rebuild || equalsIgnoringCase(zebhost::getSetting("ZEB_REBUILD_ALT_INDEX", "NO"), "YES"))) {
    if (destroyAlternateIndex().bad() || constructAlternateIndex().bad()) {
      open_ = 0;
      closeKeyedFiles();
      return false;
    }
  }
  dataFile_.Close();
  if (!dataFile_.Open()) {
    PrintTrb9Error(&dataFile_, log_, "KEYD4", "CMDataBase::CMDataBase", kOpOpen);
    open_ = 0;
    alternateIndex_.Close();
    return false;
  }
  return true;
}

void CMDataBase::closeKeyedFiles() {
  if (dataFile_.getOpenMode() != 0) dataFile_.Close();
  if (alternateIndex_.getOpenMode() != 0) alternateIndex_.Close();
}

void CMDataBase::pointDataFileAtRecordBuffer() {
  // The record buffer is the key buffer too: a record begins with its key.
  auto* bytes = const_cast<unsigned char*>(recordBuffer_.bytes().data());
  dataFile_.keyBuffer = bytes;
  dataFile_.keyLength = CMDataFileRecord::kKeySize;
  dataFile_.recordBuffer = bytes;
  dataFile_.recordLength = CMDataFileRecord::kSize;
}

void CMDataBase::pointIndexAtIndexBuffer() {
  alternateIndex_.keyBuffer = indexBuffer_.data();
  alternateIndex_.keyLength = CMAlternateIndexRecord::kKeySize;
  alternateIndex_.recordBuffer = indexBuffer_.data();
  alternateIndex_.recordLength = CMAlternateIndexRecord::kSize;
}

void CMDataBase::diagDump() const { internalTrace_.print(); }

void CMDataBase::PrintTrb9Error(const Trb9_Class* file, const CM_Log* log, const char* label, const char* function,
                                int operation) {
  if (log == nullptr) return;
  if (operation == kOpNoOldDataBase) {
    log->LogMessage(93, label);
    return;
  }
  const char* text = operation >= 0 && operation <= kOpChange ? kOperationTexts[operation] : "UNKNOWN ";
  log->LogError(30, text, function, label, file != nullptr ? file->getStatus() : 0,
                file != nullptr ? file->getReason() : 0);
}
