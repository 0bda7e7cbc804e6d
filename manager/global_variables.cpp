#include "manager/global_variables.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/config_environment.h"
#include "foundation/config_mgr_lock.h"
#include "foundation/return_code.h"
#include "host/trace.h"
#include "manager/global_attribute_ports.h"
#include "manager/next_handle_table.h"
#include "objectmodel/application_port.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resolved_cache.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"

namespace {

// The variables are stored as "NAME=value=description" joined by ",": a text that holds
// one of those separators where it would end its part would come back from the store as
// other variables. Such texts are refused rather than stored, on every road in (the
// table, an XML import, a file's own variables, which are already read in that form).
// They are not escaped instead: stores written so far may hold any escape character in
// a value, and would read back changed.
bool storable(const char* name, const char* value, const char* description) {
  return name != nullptr && name[0] != '\0' && std::strpbrk(name, ",=") == nullptr &&
         (value == nullptr || std::strpbrk(value, ",=") == nullptr) &&
         (description == nullptr || std::strchr(description, ',') == nullptr);
}

constinit const zebhost::TraceUnit kTrace("ZEBCCMGV");

// The active session's ownership of the global variables for one change: acquired when
// the thread has a session, given back when the change ends, whichever way it ends.
class GlobalVariableOwnership {
 public:
  GlobalVariableOwnership(CMConfigurationKindOwnership& ownership, CMSessionItem* session)
      : ownership_(ownership), session_(session) {
    if (session_ != nullptr) {
      rc_ = ownership_.acquireConfigurationOwnership(*session_, CMConfigurationKindOwnership::kGlobalVariables);
    }
  }
  ~GlobalVariableOwnership() {
    if (session_ != nullptr && rc_ == 0) {
      ownership_.releaseConfigurationOwnership(*session_, CMConfigurationKindOwnership::kGlobalVariables);
    }
  }
  GlobalVariableOwnership(const GlobalVariableOwnership&) = delete;
  GlobalVariableOwnership& operator=(const GlobalVariableOwnership&) = delete;

  unsigned refusal() const { return rc_; }

 private:
  CMConfigurationKindOwnership& ownership_;
  CMSessionItem* session_;
  unsigned rc_ = 0;
};

// The whole text read as a decimal number.
bool readNumber(const std::string& text, long& number) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  return !text.empty() && error == std::errc() && stop == end;
}

void appendBuiltIn(CMSymParmSet& parms, const char* name, const std::string& value, int description) {
  parms.insert(new CMSymParm(name, value.c_str(), CMSymParm::kSystemParm, description, nullptr));
  if (kTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kTrace.name(), "Symbolic parameter '%s' has value '%s'", name, value.c_str());
  }
}

}  // namespace

CMGlobalVariables::CMGlobalVariables(CMConfigMgrLock& globalVariableLock, CMNextHandleTable& handles,
                                     CMRootAttributeStore& root, CMSessionPort& sessions,
                                     CMConfigurationKindOwnership& ownership, CMApplicationPort& applications,
                                     CMShutdownGate& shutdown)
    : lock_(globalVariableLock),
      handles_(handles),
      root_(root),
      sessions_(sessions),
      ownership_(ownership),
      applications_(applications),
      shutdown_(shutdown) {}

void CMGlobalVariables::loadGlobalVariables(const CMAttributeSet& storedGlobals) {
  CMLockGuard hold(lock_, kLockExclusive);
  globals_.clear();
  globals_ = storedGlobals;
  for (CMSymParm* parm : globals_) {
    if (!parm->isProductOptionVarName()) parm->setType(CMSymParm::kUserParm);
  }
}

void CMGlobalVariables::replaceGlobalVariable(const CMSymParm& parm) {
  CMLockGuard hold(lock_, kLockExclusive);
  if (CMSymParm* old = globals_.findSymbolName(parm.getName())) delete globals_.remove(old);
  globals_.insert(new CMSymParm(parm));
  recordChange();
}

int CMGlobalVariables::getGlobalVariable(const char* name, std::string& value) const {
  int present = 0;
  value = optionValue(name, present);
  return present;
}

void CMGlobalVariables::saveGlobalAttributes(int force) {
  CMTraceScope trace(kTrace, "CMGlobalVariables::saveGlobalAttributes", kTraceLevelPublic);
  if (shutdown_.isShutdownRequested()) return;
  // Held for the whole save: two saves that copied the counters in one order and wrote
  // them in the other would leave older counters stored than handed out.
  CMLockGuard serial(saveLock_, kLockExclusive);
  std::unique_ptr<CMAttribute> counters = handles_.takeCountersForSave(force);
  if (counters == nullptr) return;
  CMAttributeSet set;
  set.insert(counters.release());
  {
    CMLockGuard hold(lock_, kLockShared);
    set.insert(new CMAttribute(globals_));
  }
  if (root_.writeRootAttributes(set) == 0) handles_.markGlobalAttributesChanged();
}

void CMGlobalVariables::getSymParms(CMSymParmSet& parms, const CMConfigItem* item) const {
  CMTraceScope trace(kTrace, "CMGlobalVariables::getSymParms", kTraceLevelPublic);
  CMLockGuard hold(lock_, kLockShared);
  if (shutdown_.isShutdownRequested()) return;
  for (const CMSymParm* parm : globals_) parms.insert(new CMSymParm(*parm));
  appendItemSymParms(parms, item, applications_);
}

void CMGlobalVariables::getStoredVariables(CMSymParmSet& parms) const {
  CMLockGuard hold(lock_, kLockShared);
  for (const CMSymParm* parm : globals_) parms.insert(new CMSymParm(*parm));
}

void CMGlobalVariables::appendItemSymParms(CMSymParmSet& parms, const CMConfigItem* item,
                                           const CMApplicationPort& applications) {
  std::string systemName;
  std::string hostName;
  std::string applicationName;
  if (item != nullptr) {
    const CMConfigItem* system = item->findManagedSystemItem();
    if (system != nullptr && system != item) systemName = system->getResourceNameText(kMaxBuiltInValue + 1);
    if (system != nullptr) {
      CMUnresolvedAttribute host(CMAttributeKey(cmattr::kHostName, 0));
      if (system->getUnresolvedAttribute(host, host.getFullAttrKey())) {
        char value[kMaxBuiltInValue + 1];
        host.getValue(value, sizeof value, 0);
        hostName = value;
      }
    }
    if (item->getApplicationId() != 0) {
      if (const char* name = applications.getApplicationName(item->getApplicationId())) applicationName = name;
    }
  }
  appendBuiltIn(parms, "CFGSYSNM", systemName, kDescriptionSystemName);
  appendBuiltIn(parms, "HOSTNAME", hostName, kDescriptionHostName);
  appendBuiltIn(parms, "APPLNAME", applicationName, kDescriptionApplicationName);
  if (item != nullptr) item->getGlobalSymParms(parms);
}

void CMGlobalVariables::mergeNewSymParms(const CMSymParmSet& parms) {
  CMTraceScope trace(kTrace, "CMGlobalVariables::mergeNewSymParms", kTraceLevelPublic);
  {
    CMLockGuard hold(lock_, kLockExclusive);
    globals_.merge(parms);
    recordChange();
  }
  saveGlobalAttributes(0);
}

int CMGlobalVariables::mergeCommitted(const CMSymParmSet& parms, const std::function<int()>& commit) {
  CMTraceScope trace(kTrace, "CMGlobalVariables::mergeCommitted", kTraceLevelPublic);
  CMLockGuard serial(saveLock_, kLockExclusive);
  if (commit() == 0) return 0;
  CMLockGuard hold(lock_, kLockExclusive);
  globals_.merge(parms);
  // The commit merged the same variables into the stored set, which held what memory
  // held unless a change is still marked unsaved (and then the next save writes it).
  // Marking them again would make the save after the unit rewrite the root record,
  // waiting for the database lock behind the passes that apply the unit.
  countChange();
  return 1;
}

unsigned CMGlobalVariables::updateGlobalVariable(const char* name, const char* value, const char* description) {
  CMTraceScope trace(kTrace, "CMGlobalVariables::updateGlobalVariable", kTraceLevelPublic);
  if (kTrace.on(zebhost::kTraceDetail)) {
    const char* shownName = name != nullptr ? name : "";
    const char* shownValue = value != nullptr ? value : "";
    if (description != nullptr) {
      zebhost::tracePrintf(kTrace.name(), "Inserting or replacing global variable '%s' with value '%s' desc '%s'",
                           shownName, shownValue, description);
    } else {
      zebhost::tracePrintf(kTrace.name(), "Inserting or replacing global variable '%s' with value '%s'", shownName,
                           shownValue);
    }
  }
  if (!storable(name, value, description)) return CMReturnCode(cmrc::kValueNotValid);
  if (const unsigned rc = okToAccessGlobalVariables(CMAuthorizationRequest::kAccessModify); rc != 0) return rc;
  GlobalVariableOwnership owned(ownership_, sessions_.getActiveSession());
  if (owned.refusal() != 0) return owned.refusal();
  auto parm = std::make_unique<CMSymParm>(name, value, CMSymParm::kUserParm, 0, description);
  // A client's variable is a user variable even under a product option's name: it can
  // be deleted again.
  parm->setType(CMSymParm::kUserParm);
  CMReturnCode rc;
  {
    CMLockGuard hold(lock_, kLockExclusive);
    rc = replaceUserVariable(name, value, std::move(parm));
  }
  if (rc.OK()) saveGlobalAttributes(0);
  return rc;
}

CMReturnCode CMGlobalVariables::replaceUserVariable(const char* name, const char* value,
                                                    std::unique_ptr<CMSymParm> parm) {
  CMReturnCode rc;
  if (shutdown_.isShutdownRequested()) {
    rc = cmrc::kWorkEnded;
  } else {
    if (CMSymParm* old = globals_.findSymbolName(parm->getName())) {
      if (old->getType() == CMSymParm::kUserParm || old->getType() == CMSymParm::kProductOption) {
        delete globals_.remove(old);
        handles_.markGlobalAttributesChanged();
      } else {
        rc = cmrc::kGlobalVariableFixed;
      }
    }
    if (rc.OK()) {
      globals_.insert(parm.release());
      recordChange();
    }
  }
  // An export asked for stays asked for whatever became of the variable, and a second
  // request before the export starts does not replace the first.
  if (name != nullptr && std::strcmp(name, kExportVariable) == 0 && pendingExport_.empty()) {
    pendingExport_ = value != nullptr ? value : "";
    exportAsked_.store(!pendingExport_.empty(), std::memory_order_release);
  }
  return rc;
}

unsigned CMGlobalVariables::deleteGlobalVariable(const char* name) {
  CMTraceScope trace(kTrace, "CMGlobalVariables::deleteGlobalVariable", kTraceLevelPublic);
  if (kTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kTrace.name(), "Deleting global variable %s", name != nullptr ? name : "");
  }
  if (const unsigned rc = okToAccessGlobalVariables(CMAuthorizationRequest::kAccessModify); rc != 0) return rc;
  GlobalVariableOwnership owned(ownership_, sessions_.getActiveSession());
  if (owned.refusal() != 0) return owned.refusal();
  {
    CMLockGuard hold(lock_, kLockExclusive);
    if (shutdown_.isShutdownRequested()) return CMReturnCode(cmrc::kWorkEnded);
    CMSymParm* old = globals_.findSymbolName(name);
    if (old == nullptr || old->getType() != CMSymParm::kUserParm) return CMReturnCode(cmrc::kGlobalVariableFixed);
    delete globals_.remove(old);
    recordChange();
  }
  saveGlobalAttributes(0);
  return 0;
}

void CMGlobalVariables::recordChange() {
  handles_.markGlobalAttributesChanged();
  countChange();
}

void CMGlobalVariables::countChange() {
  ++version_;
  CMResolvedCache::sourcesChanged();
}

unsigned CMGlobalVariables::okToAccessGlobalVariables(CMAuthorizationRequest::_TypeOfAccessRequired access) const {
  if (!sessions_.isAccessCheckingEnabled()) return 0;
  // Without a session there is no user whom a profile could allow.
  const CMSessionItem* session = sessions_.getActiveSession();
  const CMAuthorizationRequest::_AccessCheckResult answer =
      session != nullptr ? sessions_.checkSecurityProfile(*session, kSecurityName, access)
                         : CMAuthorizationRequest::kCheckNotAllowed;
  if (answer == CMAuthorizationRequest::kCheckAllowed || answer == CMAuthorizationRequest::kCheckMissingProfile) {
    return 0;
  }
  return CMReturnCode(cmrc::kGlobalVariableAccessRefused);
}

int CMGlobalVariables::getPendingExport(std::string& fileName) const {
  CMLockGuard hold(lock_, kLockShared);
  fileName = pendingExport_;
  return pendingExport_.empty() ? 0 : 1;
}

int CMGlobalVariables::takePendingExport(std::string& fileName) {
  // Every request's end asks; almost always none was asked for, and the lock is shared
  // by every connection.
  if (!exportAsked_.load(std::memory_order_acquire)) return 0;
  CMLockGuard hold(lock_, kLockExclusive);
  exportAsked_.store(false, std::memory_order_relaxed);
  fileName = std::move(pendingExport_);
  pendingExport_.clear();
  return fileName.empty() ? 0 : 1;
}

std::string CMGlobalVariables::optionValue(const char* name, int& present) const {
  CMLockGuard hold(lock_, kLockShared);
  const CMSymParm* parm = globals_.findSymbolName(name);
  present = parm != nullptr ? 1 : 0;
  return parm != nullptr ? parm->getValue() : std::string();
}

int CMGlobalVariables::optionIs(const char* name, const char* value) const {
  int present = 0;
  return optionValue(name, present) == value && present ? 1 : 0;
}

int CMGlobalVariables::uniqueManagedSystemNames() const { return optionIs("UNIQSYS", "YES"); }

int CMGlobalVariables::getLogOption() const {
  if (optionIs("LOGOPT", "BEFORE")) return kLogBefore;
  if (optionIs("LOGOPT", "AFTER")) return kLogAfter;
  return kLogNone;
}

int CMGlobalVariables::isDiscoverLite() const { return optionIs("DISCLITE", "YES"); }

int CMGlobalVariables::getAutoDiscover() const {
  if (optionIs("AutoDiscover", "EVERY")) return kDiscoverEvery;
  if (optionIs("AutoDiscover", "FIRST")) return kDiscoverFirst;
  return kDiscoverNone;
}

int CMGlobalVariables::getNumAgentRetries() const {
  int present = 0;
  long number = 0;
  // Zero retries would make every agent request fail at once: it means the default. A
  // negative count would do the same, or poll without end where it is counted down past
  // zero, so it becomes the smallest count that still polls once.
  if (!readNumber(optionValue("ZEB_AGENT_RETRY", present), number) || number == 0) return kDefaultAgentRetries;
  if (number < 0) return kMinimumAgentRetries;
  return number <= INT32_MAX ? static_cast<int>(number) : kDefaultAgentRetries;
}

int CMGlobalVariables::getDynamicResourceGroupLimit() const {
  int present = 0;
  long number = 0;
  if (readNumber(optionValue("LIMIT_RG_SIZE", present), number) && number >= INT32_MIN && number <= INT32_MAX) {
    return static_cast<int>(number);
  }
  return 0;
}

int CMGlobalVariables::separateRGByPrefix() const { return optionIs("SEPARATE_RG_BY_PREFIX", "Y"); }

int CMGlobalVariables::prototypeCopyBuildsReference() const { return optionIs("ZEB_COPY_PROTO_SEMANTICS", "REF"); }

std::string CMGlobalVariables::getBackgroundSchedUpdateName() const {
  int present = 0;
  std::string name = optionValue("BACKGROUND_ACTION", present);
  return present ? name : "$BACKGROUND";
}

int CMGlobalVariables::supportsDuplicateObjectNames(const CMObjectType& type) {
  return type.getType() == CMObjectType::kManagedSystemGroup || type.getType() == CMObjectType::kScheduledUpdate ? 0
                                                                                                                 : 1;
}
