// CMDataBase at start-up: completing the work units whose commit was under way when
// the process ended, from the database log.

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "database/audit_log.h"
#include "database/crash_point.h"
#include "database/data_base.h"
#include "database/data_base_internal.h"
#include "database/log_record.h"
#include "database/store_files.h"
#include "host/data_directory.h"
#include "host/trace.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/framework_attributes.h"

using namespace cmdb;

namespace {

constexpr const char* kLogRemedy =
    "put back the log from a copy of the data directory, or start once with ZEB_START=COLD to forget those units "
    "(their changes are lost)";

}  // namespace

CMReturnCode CMDataBase::recoverWorkInProcess(int cold) {
  CMTraceScope trace(traceUnit, "CMDataBase::recoverWorkInProcess", kTraceLevelPublic);
  CMAttributeSet set;
  getGlobalAttributes(set);
  const CMAttributeKey listKey(cmattr::kActiveWorkUnits, 0);
  const CMAttribute* listed = set.findAttrKey(listKey);
  if (listed == nullptr || listed->getCount() == 0) reportUnneededLog();
  if (listed == nullptr) return CMReturnCode();
  if (!cold) {
    const CMReturnCode recovered = recoverWorkUnits(*listed);
    // The list stays for the next warm start.
    if (recovered.bad()) return recovered;
  }
  set.removeAndDestroy(listKey);
  storeGlobalAttributes(set, Counters::kAsGiven);
  return CMReturnCode();
}

void CMDataBase::reportUnneededLog() {
  // A new store has had no log yet; a relational store keeps its units elsewhere.
  if (newDataFile_ || log_ == nullptr || getRelationalStore() != nullptr) return;
  constexpr const char* kNothingToApply = "; no committed work unit was to be applied from it";
  // The new log is there at once, so a start that commits nothing leaves no cause to
  // say the same again next time.
  const auto beginNewLog = [] { std::ofstream(zebhost::dataDirectory() / kLogFileName, std::ios::app); };
  if (CMStoreFiles::present({kLogFileName}).empty()) {
    CMStoreFiles::report(*log_, std::string(kLogFileName) + " (the database log) is missing" + kNothingToApply +
                                    ": a new log is begun");
    beginNewLog();
    return;
  }
  if (CMStoreFiles::missingOrEmpty(kLogFileName)) return;
  const CMReturnCode whole = dataBaseLog_.checkWhole();
  if (whole.OK()) return;
  const std::string problem = whole == CMReturnCode(cmrc::kLogNotOpened) ? "cannot be read" : "holds a damaged record";
  const std::string asideAs = CMStoreFiles::setAside(kLogFileName);
  if (asideAs.empty()) {
    CMStoreFiles::report(*log_, std::string(kLogFileName) + " (the database log) " + problem + kNothingToApply +
                                    ", and it could not be set aside");
    return;
  }
  CMStoreFiles::report(*log_, std::string(kLogFileName) + " (the database log) " + problem + kNothingToApply +
                                  ": it is set aside as " + asideAs + "; a new log is begun");
  beginNewLog();
}

CMReturnCode CMDataBase::recoverWorkUnits(const CMAttribute& attribute) {
  CMTraceScope trace(traceUnit, "CMDataBase::recoverWorkUnits", kTraceLevelPublic);
  if (attribute.getCount() == 0) return CMReturnCode();
  std::vector<CMLoggedWorkUnit> units;
  for (int i = 0; i < attribute.getCount(); ++i) {
    std::string text;
    attribute.getValue(text, i);
    units.push_back({CMWorkUnitId(text), {}, {}});
    if (log_ != nullptr) log_->LogMessage(67, text.c_str());
  }
  // A damaged record of a listed unit fails the read: applying the rest would leave
  // that unit half done, so start-up stops and the list stays. So does a listed unit
  // the log does not hold at all (a unit is listed only with writes, once they are
  // logged): the log was lost or replaced, and completing the unit with nothing would
  // drop its changes without a word.
  const CMReturnCode read = dataBaseLog_.readLogRecordsInto(units);
  const auto lost =
      std::find_if(units.begin(), units.end(), [](const CMLoggedWorkUnit& u) { return u.writes.empty(); });
  if (read.bad() || lost != units.end()) {
    std::string problem;
    if (read == CMReturnCode(cmrc::kLogNotOpened)) {
      problem = "cannot be read";
    } else if (read.bad()) {
      problem = "holds a damaged record";
    } else {
      problem = "does not hold work unit " + lost->id.getString();
    }
    problem += " while " + std::to_string(units.size()) + " committed work unit(s) are still to be applied from it";
    if (log_ != nullptr) CMStoreFiles::reportRefused(*log_, kLogFileName, "the database log", problem, kLogRemedy);
    return read.bad() ? read : CMReturnCode(cmrc::kEndOfLog);
  }

  // Recovery runs before anything else writes, on the start thread: every write
  // replaces what is stored, so one applied before the crash is applied again
  // harmlessly, and a delete of what is gone succeeds.
  recovering_ = 1;
  recoveryIndexFailures_ = 0;
  // Every index write of a full disk fails alike: they are said once, at the end.
  alternateIndex_.setQuietFailures(true);
  CMReturnCode result;
  for (const CMLoggedWorkUnit& unit : units) {
    CMReturnCode unitResult;
    for (const CMDeferredUpdate& write : unit.writes) {
      CMCrashPoint::reach("recovery-write");
      if (const CMReturnCode rc = applyOne(write, unit.id); rc.bad()) unitResult = rc;
    }
    if (unitResult.bad()) {
      result = unitResult;
      continue;
    }
    // The unit is complete: its audit records are written now. A record the file holds
    // already (written before the failure, or by a recovery that was itself cut short)
    // is not written again.
    if (auditLog_ != nullptr && auditLog_->IsLogAvailable() && !unit.auditRows.empty()) {
      auditLog_->writeRecoveredRows(unit.auditRows);
    }
  }
  recovering_ = 0;
  alternateIndex_.setQuietFailures(false);
  if (recoveryIndexFailures_ > 0) {
    if (const CMReturnCode rebuilt = rebuildIndexAfterRecovery(); rebuilt.bad() && result.OK()) result = rebuilt;
  }
  if (log_ != nullptr) {
    if (result.bad()) {
      log_->LogError(69, result.code());
    } else {
      log_->LogMessage(68);
    }
  }
  return result;
}
