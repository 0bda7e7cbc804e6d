// The configuration's applications: the registry of applications and plug-ins behind
// the application port, the installed-application items that register them, and the
// pooled SQL requests that an application may make its own.

#include "manager/application_role.h"

#include <algorithm>
#include <cstring>

#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "host/trace.h"
#include "manager/application_registry.h"
#include "manager/global_variables.h"
#include "manager/handle_references.h"
#include "manager/installed_application.h"
#include "manager/profile_affinity.h"
#include "manager/quiesce_control.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/session_port.h"
#include "objectmodel/sql_path_port.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCCONF");

// The class is tested first, so nothing is formatted while it is off, though the caller still
// evaluates the arguments. They go to a printf-style format: pass plain numbers and C strings, not
// std::string.
template <typename... Args>
void trace(unsigned traceClass, const char* format, Args... args) {
  if (kTrace.on(traceClass)) zebhost::tracePrintf(kTrace.name(), format, args...);
}

// Added to a request type once per application id, so that the same base type gives each
// application its own range. Base types must stay below this step for the ranges not to overlap.
constexpr int kApplicationRequestTypeStep = 0x10000;

// The installed-application item that is registering its application on this thread:
// its plug-in asks for the stored version of its product before it is registered.
thread_local const CMInstalledApplication* tInstalling = nullptr;

// Narrowing to short makes the id signed: 0xFFFF becomes -1, while ids up to 32767 are unchanged.
int applicationIdOf(const CMResourceType& resourceType) {
  return static_cast<short>(resourceType.getApplId());
}

// Byte by byte; the shorter side counts as zeros past its end.
std::string unionOf(const std::string& a, const std::string& b) {
  // For example, the bytes 80 and 01 40 (hex) give 81 40: the first bytes are combined, and the
  // second has no partner, so it is kept as it is.
  std::string out(std::max(a.size(), b.size()), '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>((i < a.size() ? a[i] : 0) | (i < b.size() ? b[i] : 0));
  }
  return out;
}

}  // namespace

// Looks in three places in turn: the product's own code, the registered applications, then the
// item being installed on this thread. The first that knows the code answers. Whenever 0 is
// returned the buffer has not been touched, so the caller must not read it.
int CMApplicationRole::getProductVersion(const char* productCode, char* buffer, int length) const {
  if (productCode == nullptr) return 0;
  // Answered before any lock or registry is needed, so it also works while no registry exists.
  if (std::strcmp(productCode, "XN") == 0) {
    CMCopyText(buffer, length, productVersion_);
    return 1;
  }
  {
    CMLockGuard hold(parts_.applicationListLock, kLockShared);
    if (parts_.registry != nullptr) {
      // A registered application ends the search even when it has no version: the answer is then 1
      // with an empty text, and the installing item is not consulted.
      if (const CMApplication* application = parts_.registry->findApplication(productCode)) {
        // The framework's application carries no version of its own: it is the product's.
        const char* version = application->getApplicationId() == CMApplication::kFrameworkId
                                  ? productVersion_
                                  : application->getVersionNumber();
        CMCopyText(buffer, length, version != nullptr ? version : "");
        return 1;
      }
    }
  }
  // Set just while makeInstalledApplication is registering an item on this same thread; a plug-in
  // asking from another thread gets 0 until its application is in the list.
  if (tInstalling == nullptr) return 0;
  char code[CMApplicationRegistry::kMaxProductCodeLength + 1] = "";
  tInstalling->getName(code, sizeof code);
  // The item answers for its own product alone. Its name is read with room for 10 characters, so a
  // longer product code cannot match here.
  if (std::strcmp(code, productCode) != 0) return 0;
  // The attribute set stays locked until the version has been copied into the caller's buffer,
  // because version points into that set.
  CMAttributeSetHold hold(tInstalling->getAttributeSet(), kLockShared);
  const CMAttribute* version = tInstalling->getAttributeSet().findAttrKey(cmattr::kApplicationVersion, 0);
  if (version == nullptr || version->getCount() == 0) return 0;
  std::string text;
  version->getValue(text, 0);
  CMCopyText(buffer, length, text);
  return 1;
}

// True does not promise an application: for the framework's id the pointer stays null and no
// lookup is made, so callers must test it as well. The return code is written only on failure, and
// may be null if the caller does not want it.
bool CMApplicationRole::applicationOfResourceType(const CMResourceType& resourceType, CMApplication*& application,
                                                  CMReturnCode* rc) const {
  application = nullptr;
  const int applicationId = applicationIdOf(resourceType);
  if (applicationId == CMApplication::kFrameworkId) return true;
  {
    CMLockGuard hold(parts_.applicationListLock, kLockShared);
    if (parts_.registry != nullptr) application = parts_.registry->findApplication(applicationId);
  }
  if (application != nullptr) return true;
  trace(zebhost::kTraceDetail, "Application id %i not found", applicationId);
  if (rc != nullptr) *rc = cmrc::kNoApplication;
  return false;
}

CMConfigItem* CMApplicationRole::makeInstalledApplication(const CMItemSpec& spec) {
  CMApplicationRegistry* registry = nullptr;
  {
    // The lock covers just the reading of the pointer. Registration runs after it is released,
    // since a plug-in's entry can call getProductVersion, which takes this lock itself.
    CMLockGuard hold(parts_.applicationListLock, kLockShared);
    registry = parts_.registry.get();
  }
  // The item is made and returned even when there is no registry or its application could not be
  // registered; the outcome of the registration is not looked at here.
  auto* item = new CMInstalledApplication(spec.handle, spec.attributeText, nullptr);
  if (registry != nullptr) {
    // The previous value is put back afterwards instead of null, so that a registration started
    // inside another one leaves the outer item in place.
    const CMInstalledApplication* outer = tInstalling;
    tInstalling = item;
    item->registerApplication(*registry);
    tInstalling = outer;
  }
  return item;
}

// The order of locks is the application list lock first, then the registry's own lock inside the
// lookup; code that holds the registry's lock must not come back for this one.
const char* CMApplicationRole::getApplicationName(int applicationId) const {
  CMLockGuard hold(parts_.applicationListLock, kLockShared);
  return parts_.registry != nullptr ? parts_.registry->getApplicationName(applicationId) : nullptr;
}

const CMAffinity* CMApplicationRole::getApplicationAffinity(int applicationId) const {
  CMLockGuard hold(parts_.applicationListLock, kLockShared);
  const CMApplication* application =
      parts_.registry != nullptr ? parts_.registry->findApplication(applicationId) : nullptr;
  // The address points into the application itself, not to a copy, so it is valid only as long as
  // the registry that owns the application.
  return application != nullptr ? &application->getAffinity() : nullptr;
}

int CMApplicationRole::getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const {
  CMLockGuard hold(parts_.applicationListLock, kLockShared);
  return parts_.registry != nullptr ? parts_.registry->getResidForObjectType(type, resourceType) : 0;
}

int CMApplicationRole::getApplicationSecurityName(int applicationId, std::string& name, const char* itemName,
                                                  const CMObjectType& type, const CMResourceType& resourceType,
                                                  const CMConfigItem* parent) const {
  CMLockGuard hold(parts_.applicationListLock, kLockShared);
  const CMApplication* application =
      parts_.registry != nullptr ? parts_.registry->findApplication(applicationId) : nullptr;
  // 0 means that no such application is registered, and name is left as it was; 1 means only that
  // the application was asked.
  if (application == nullptr) return 0;
  application->getSecurityName(name, itemName, type, resourceType, parent);
  return 1;
}

CMAuditLogRecord* CMApplicationRole::createApplicationAuditRecord(int applicationId, const CMLogData& row,
                                                                  const char* details) const {
  CMLockGuard hold(parts_.applicationListLock, kLockShared);
  const CMApplication* application =
      parts_.registry != nullptr ? parts_.registry->findApplication(applicationId) : nullptr;
  // Null can mean an unknown application or one that returned no record; the caller cannot tell
  // which.
  return application != nullptr ? application->createAuditRecord(&row, details) : nullptr;
}

CM_SQL_Request* CMApplicationRole::findSQLRequest(int requestType, const char* text1, const char* text2,
                                                  int applicationId) {
  // No new request is handed out once quiescing has begun or while the SQL path is missing or
  // closed, so callers must expect null.
  if (isQuiescing() || parts_.sqlPath == nullptr || !parts_.sqlPath->isPathOpen()) return nullptr;
  std::string text = text1 != nullptr ? text1 : "";
  if (applicationId != CMApplication::kFrameworkId) {
    CMLockGuard hold(parts_.applicationListLock, kLockShared);
    const CMApplication* application =
        parts_.registry != nullptr ? parts_.registry->findApplication(applicationId) : nullptr;
    if (application != nullptr) {
      // Only the first text is transformed; text2 is passed on unchanged. The type moves with the
      // text, so a transformed request is not asked for under the framework's type: type 5 for
      // application 2 becomes 0x20005. An id that is not registered keeps both the plain text and
      // the plain type.
      text = application->transformSQL(text.c_str());
      requestType += applicationId * kApplicationRequestTypeStep;
    }
  }
  return parts_.sqlPath->getRequest(requestType, text.c_str(), text2);
}

void CMApplicationRole::doneWith(CM_SQL_Request* request) {
  // Quiescing is not tested here, so a request obtained earlier can still be given back. Null is
  // accepted, which lets a caller pass on whatever findSQLRequest returned.
  if (request != nullptr && parts_.sqlPath != nullptr) parts_.sqlPath->doneWith(request);
}

int CMApplicationRole::isQuiescing() const {
  return parts_.quiesce.isQuiescing();
}

// ---- the global variables and the storage state ----

void CMApplicationRole::getSymParms(CMSymParmSet& parms, const CMConfigItem* item) {
  parts_.globalVariables.getSymParms(parms, item);
}

int CMApplicationRole::getGlobalParmVersionCount() const {
  return parts_.globalVariables.getGlobalParmVersionCount();
}

int CMApplicationRole::prototypeCopyBuildsReference() const {
  return parts_.globalVariables.prototypeCopyBuildsReference();
}

std::string CMApplicationRole::getBackgroundSchedUpdateName() const {
  return parts_.globalVariables.getBackgroundSchedUpdateName();
}

int CMApplicationRole::isMemoryShortage() const {
  return parts_.references.isMemoryShortage();
}

// ---- the agent layer ----

CMAgentClaims::_Claim CMApplicationRole::whoseAgent(const char* node, int& applicationId) {
  // Discovery never waits for a client: a busy list skips the node until the next scan.
  CMLockGuard hold(parts_.applicationListLock, kLockExclusive, kLockNoWait);
  // Asking for exclusive use means that even a shared lookup in progress makes the answer busy,
  // which is kept apart from unclaimed so that the node is not taken for nobody's.
  if (!hold.granted()) return kBusy;
  if (parts_.registry == nullptr) return kUnclaimed;
  // The first application in registration order to recognise the node wins; applicationId is
  // written only then.
  for (const CMApplication* application : parts_.registry->applications()) {
    if (application->isThisYourAgent(node)) {
      applicationId = application->getApplicationId();
      return kClaimed;
    }
  }
  return kUnclaimed;
}

int CMApplicationRole::getAgentNameSuffix(int applicationId, std::string& suffix) const {
  CMLockGuard hold(parts_.applicationListLock, kLockShared);
  const CMApplication* application =
      parts_.registry != nullptr ? parts_.registry->findApplication(applicationId) : nullptr;
  // On 0 the suffix keeps its former value, so an empty suffix with 1 is a real answer.
  if (application == nullptr) return 0;
  suffix = application->getAgentNameSuffix();
  return 1;
}

int CMApplicationRole::getApplicationId(const char* productCode) const {
  CMLockGuard hold(parts_.applicationListLock, kLockShared);
  if (parts_.registry == nullptr || productCode == nullptr) return 0;
  return parts_.registry->getApplicationId(productCode);
}

// ---- the affinity a user may carry ----

CMAffinity CMApplicationRole::profileAffinity(const CMSessionItem& session, const CMSessionPort& profiles) const {
  std::string allowed;
  // Works on a copy of the list, so the registry's lock is not held during the security checks.
  for (const CMApplication* application : parts_.registry->applications()) {
    const CMAffinity& affinity = application->getAffinity();
    // An application without an affinity has nothing to add, so its profile is not even checked.
    if (affinity.isNull()) continue;
    const std::string profile = std::string(kCMAffinityProfilePrefix) + application->getApplicationName();
    // Any answer other than allowed leaves the application's bits out. With affinities 80 and 40
    // (hex), a user allowed both gets C0, and one allowed just the first gets 80.
    if (profiles.checkSecurityProfile(session, profile, CMAuthorizationRequest::kAccessRead) ==
        CMAuthorizationRequest::kCheckAllowed) {
      allowed = unionOf(allowed, affinity.bytes());
    }
  }
  return CMAffinityOfBytes(allowed);
}

// The same union without the security checks: for the same applications, it contains every bit
// that profileAffinity could grant to a user.
CMAffinity CMApplicationRole::installedAffinity() const {
  std::string installed;
  for (const CMApplication* application : parts_.registry->applications()) {
    if (!application->getAffinity().isNull()) installed = unionOf(installed, application->getAffinity().bytes());
  }
  return CMAffinityOfBytes(installed);
}
