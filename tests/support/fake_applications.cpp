/*
 * Plays the application roles from lookup tables and a set of global variables that the test
 * fills. Changes to those variables raise a version count and tell the resolved cache that its
 * sources changed, so values resolved earlier are not taken for current. SQL requests are logged
 * and passed to a lender if the test supplied one, and two of the runtime answers are read from
 * the global variables at each call.
 */
#include "tests/support/fake_applications.h"

#include "foundation/config_environment.h"
#include "manager/global_variables.h"
#include "objectmodel/resolved_cache.h"

namespace zebtest {

const char* FakeApplications::getApplicationName(int applicationId) const {
  auto it = applicationNames_.find(applicationId);
  // The pointer leads into the table, so it holds only until that application's name is set again.
  return it == applicationNames_.end() ? nullptr : it->second.c_str();
}

const CMAffinity* FakeApplications::getApplicationAffinity(int applicationId) const {
  auto it = affinities_.find(applicationId);
  return it == affinities_.end() ? nullptr : it->second;
}

int FakeApplications::getResidForObjectType(const CMObjectType& type,
                                            const CMResourceType& resourceType) const {
  auto it = resids_.find({type.getType(), resourceType.getType()});
  return it == resids_.end() ? 0 : it->second;
}

CM_SQL_Request* FakeApplications::findSQLRequest(int requestType, const char* text1,
                                                 const char* text2, int applicationId) {
  // Logged even when nothing is lent. Null texts are logged as "", while the lender gets the
  // pointers unchanged.
  sqlCalls_.push_back({requestType, text1 ? text1 : "", text2 ? text2 : "", applicationId});
  return lend_ ? lend_(requestType, text1, text2) : nullptr;
}

void FakeApplications::setGlobalVariable(const char* name, const char* value) {
  // An existing variable is changed in place and a new one is inserted as a user variable. Either
  // way the version goes up by one, even if the value is the same as before.
  if (CMSymParm* parm = globals_.findSymbolName(name)) {
    parm->setValue(value);
  } else {
    globals_.insert(new CMSymParm(name, value, CMSymParm::kUserParm, 0, nullptr));
  }
  ++globalVersion_;
  CMResolvedCache::sourcesChanged();
}

void FakeApplications::addGlobalVariable(const CMSymParm& parm) {
  // A copy goes in, so the caller keeps its own object.
  globals_.insert(new CMSymParm(parm));
  ++globalVersion_;
  CMResolvedCache::sourcesChanged();
}

void FakeApplications::setGlobalParmVersionCount(int count) {
  // Sets the count outright, so it can also go down; the next change continues from this number.
  globalVersion_ = count;
  CMResolvedCache::sourcesChanged();
}

void FakeApplications::setMemoryShortage(int on) {
  memoryShortage_ = on;
  // Only switching the shortage on notifies the cache; switching it off does not.
  if (on) CMResolvedCache::sourcesChanged();
}

void FakeApplications::getSymParms(CMSymParmSet& parms, const CMConfigItem* item) {
  // The caller's set receives copies, so changing them does not touch the globals. The item's own
  // symbols are added after these.
  for (const CMSymParm* parm : globals_) parms.insert(new CMSymParm(*parm));
  CMGlobalVariables::appendItemSymParms(parms, item, *this);
}

int FakeApplications::getApplicationSecurityName(int applicationId, std::string& name,
                                                 const char* itemName, const CMObjectType&,
                                                 const CMResourceType&, const CMConfigItem*) const {
  auto it = securityPrefixes_.find(applicationId);
  // Without a prefix the answer is 0 and the name is left alone. With prefix "A." and item "DISK"
  // it is 1 and "A.DISK".
  if (it == securityPrefixes_.end()) return 0;
  name = it->second + itemName;
  return 1;
}

CMAuditLogRecord* FakeApplications::createApplicationAuditRecord(int applicationId,
                                                                 const CMLogData& row,
                                                                 const char* details) const {
  // A maker set by the test comes first, even for an application without a name. Otherwise a name
  // is what marks the application as registered, and without one the result is null.
  if (auto maker = auditMakers_.find(applicationId); maker != auditMakers_.end())
    return maker->second(row, details);
  if (applicationNames_.count(applicationId) == 0) return nullptr;
  return new CMApplicationSpecificAuditLogRecord(row, details);
}

std::string FakeApplications::getBackgroundSchedUpdateName() const {
  const CMSymParm* parm = globals_.findSymbolName("BACKGROUND_ACTION");
  // The default applies only when the variable does not exist.
  return parm != nullptr ? std::string(parm->getValue()) : std::string("$BACKGROUND");
}

int FakeApplications::prototypeCopyBuildsReference() const {
  const CMSymParm* parm = globals_.findSymbolName("ZEB_COPY_PROTO_SEMANTICS");
  // The null check comes first, so the value is read only from an existing variable. The match is
  // exact: "ref" gives 0.
  return parm != nullptr && std::string(parm->getValue()) == "REF" ? 1 : 0;
}

CM_Log* FakeApplications::getLog() {
  return &CMConfigEnvironment::getConfigEnvironment()->getLog();
}

}  // namespace zebtest
