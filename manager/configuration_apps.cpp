// The configuration's applications: the registry of applications and plug-ins behind
// the application port, the installed-application items that register them, and the
// remote requests and pooled SQL requests that an application may make its own.

#include <cstring>

#include "foundation/return_codes.h"
#include "foundation/text_utils.h"
#include "host/trace.h"
#include "manager/application_registry.h"
#include "manager/configuration.h"
#include "manager/installed_application.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/def_error.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/rc_update_set.h"

namespace {

const zebhost::TraceUnit kTrace("ZEBCCONF");

// The class is tested inside the function, so the arguments are evaluated even when tracing is
// off. A call that passes externText().c_str() builds that string every time.
template <typename... Args>
void trace(unsigned traceClass, const char* format, Args... args) {
  if (kTrace.on(traceClass)) zebhost::tracePrintf(kTrace.name(), format, args...);
}

// Keeps the pooled requests of applications apart: request type 5 of application 3 becomes 3 *
// 0x10000 + 5 = 0x30005. This holds while plain request types stay below 0x10000.
constexpr int kApplicationRequestTypeStep = 0x10000;

// The installed-application item that is registering its application on this thread:
// its plug-in asks for the stored version of its product before it is registered.
thread_local const CMInstalledApplication* tInstalling = nullptr;

// Narrows to 16 bits with a sign, so an id of 0xFFFF comes out as -1. Comparisons with
// kFrameworkId and registry lookups then work on the signed value.
int applicationIdOf(const CMResourceType& resourceType) { return static_cast<short>(resourceType.getApplId()); }

}  // namespace

// Looks first among the registered applications, then at the item being registered on this thread.
// Returns 1 with the version in the buffer, or 0 with the buffer untouched.
int CMConfiguration::getProductVersion(const char* productCode, char* buffer, int length) const {
  if (productCode == nullptr) return 0;
  if (std::strcmp(productCode, "XN") == 0) {
    CMCopyText(buffer, length, kProductVersion);
    return 1;
  }
  {
    // The block ends this hold before the fallback below, so the attribute set is not locked while
    // lock 1 is held.
    CMLockGuard hold(configLock(kApplicationListLock), kLockShared);
    if (applicationRegistry_ != nullptr) {
      if (const CMApplication* application = applicationRegistry_->findApplication(productCode)) {
        // The framework's application carries no version of its own: it is the product's.
        const char* version = application->getApplicationId() == CMApplication::kFrameworkId
                                  ? kProductVersion
                                  : application->getVersionNumber();
        // A registered application without a version still counts as found: the answer is 1 with
        // an empty text.
        CMCopyText(buffer, length, version != nullptr ? version : "");
        return 1;
      }
    }
  }
  // Set only while makeInstalledApplication is registering an item on this thread; other threads
  // see null and get 0 for a product that is not registered yet.
  if (tInstalling == nullptr) return 0;
  char code[CMApplicationRegistry::kMaxProductCodeLength + 1] = "";
  tInstalling->getName(code, sizeof code);
  // The item answers for its own product code alone. A plug-in that asks for another unregistered
  // product gets 0.
  if (std::strcmp(code, productCode) != 0) return 0;
  // Held until the value has been copied out, since version points to an attribute found in this
  // set.
  CMAttributeSetHold hold(tInstalling->getAttributeSet(), kLockShared);
  const CMAttribute* version = tInstalling->getAttributeSet().findAttrKey(cmattr::kApplicationVersion, 0);
  if (version == nullptr || version->getCount() == 0) return 0;
  std::string text;
  version->getValue(text, 0);
  CMCopyText(buffer, length, text);
  return 1;
}

// There are three outcomes: true with a null application for the framework's own types, true with
// the application found, and false with kNoApplication in rc, if given, for an unknown id. A
// caller must therefore test the pointer as well as the result.
bool CMConfiguration::applicationOfResourceType(const CMResourceType& resourceType, CMApplication*& application,
                                                CMReturnCode* rc) const {
  application = nullptr;
  const int applicationId = applicationIdOf(resourceType);
  if (applicationId == CMApplication::kFrameworkId) return true;
  {
    CMLockGuard hold(configLock(kApplicationListLock), kLockShared);
    if (applicationRegistry_ != nullptr) application = applicationRegistry_->findApplication(applicationId);
  }
  if (application != nullptr) return true;
  trace(zebhost::kTraceDetail, "Application id %i not found", applicationId);
  if (rc != nullptr) *rc = cmrc::kNoApplication;
  return false;
}

// Builds the item and registers its application. Without a registry the item is still returned,
// just not registered.
CMConfigItem* CMConfiguration::makeInstalledApplication(const ItemSpec& spec) {
  CMApplicationRegistry* registry = nullptr;
  {
    // Held only to read the pointer. Registration runs after the release, because the plug-in may
    // come back through getProductVersion, which takes lock 1 itself.
    CMLockGuard hold(configLock(kApplicationListLock), kLockShared);
    registry = applicationRegistry_.get();
  }
  auto* item = new CMInstalledApplication(spec.handle, spec.attributeText, nullptr);
  if (registry != nullptr) {
    // The previous value is kept and put back, so that a registration started inside another one
    // leaves the outer item in place when it ends.
    const CMInstalledApplication* outer = tInstalling;
    tInstalling = item;
    item->registerApplication(*registry);
    tInstalling = outer;
  }
  return item;
}

const char* CMConfiguration::getApplicationName(int applicationId) const {
  CMLockGuard hold(configLock(kApplicationListLock), kLockShared);
  return applicationRegistry_ != nullptr ? applicationRegistry_->getApplicationName(applicationId) : nullptr;
}

// Returns the address of the affinity that the application hands out, not a copy, so the result
// depends on the application staying registered. Null stands for an unknown id or a closed
// registry.
const CMAffinity* CMConfiguration::getApplicationAffinity(int applicationId) const {
  CMLockGuard hold(configLock(kApplicationListLock), kLockShared);
  const CMApplication* application =
      applicationRegistry_ != nullptr ? applicationRegistry_->findApplication(applicationId) : nullptr;
  return application != nullptr ? &application->getAffinity() : nullptr;
}

int CMConfiguration::getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const {
  CMLockGuard hold(configLock(kApplicationListLock), kLockShared);
  return applicationRegistry_ != nullptr ? applicationRegistry_->getResidForObjectType(type, resourceType) : 0;
}

// The application composes the name itself, while lock 1 is held. On 0 the name is left as the
// caller passed it.
int CMConfiguration::getApplicationSecurityName(int applicationId, std::string& name, const char* itemName,
                                                const CMObjectType& type, const CMResourceType& resourceType,
                                                const CMConfigItem* parent) const {
  CMLockGuard hold(configLock(kApplicationListLock), kLockShared);
  const CMApplication* application =
      applicationRegistry_ != nullptr ? applicationRegistry_->findApplication(applicationId) : nullptr;
  if (application == nullptr) return 0;
  application->getSecurityName(name, itemName, type, resourceType, parent);
  return 1;
}

// Null when the id has no registered application; the row and details are then not looked at.
CMAuditLogRecord* CMConfiguration::createApplicationAuditRecord(int applicationId, const CMLogData& row,
                                                                const char* details) const {
  CMLockGuard hold(configLock(kApplicationListLock), kLockShared);
  const CMApplication* application =
      applicationRegistry_ != nullptr ? applicationRegistry_->findApplication(applicationId) : nullptr;
  return application != nullptr ? application->createAuditRecord(&row, details) : nullptr;
}

// ---- remote requests and pooled SQL requests ----

template <typename Request, typename FromApplication, typename Framework>
Request* CMConfiguration::makeResourceRequest(const CMResourceType& resourceType, CMAuditLogRecord* auditRecord,
                                              FromApplication fromApplication, Framework framework,
                                              const char* traceFormat, const CMConfigHandle& itemHandle) {
  // The request owns the audit record once it is made; without a request it goes here.
  std::unique_ptr<CMAuditLogRecord> record(auditRecord);
  // Held until the request is made, because the application found in the registry is called to
  // make it.
  CMLockGuard hold(configLock(kApplicationListLock), kLockShared);
  // On this early return the unique pointer deletes the audit record, so a caller must not touch
  // the record after the call, whatever the result.
  if (isQuiescing() || applicationRegistry_ == nullptr) return nullptr;
  Request* request = nullptr;
  const int applicationId = applicationIdOf(resourceType);
  if (applicationId != CMApplication::kFrameworkId) {
    if (CMApplication* application = applicationRegistry_->findApplication(applicationId)) {
      request = fromApplication(*application);
    }
  }
  // Reached with null for the framework's own types, for an unregistered application, and when the
  // application declines by returning null. Ownership of the audit record passes on here alone; a
  // request made by the application is not given the record, which is deleted on return.
  if (request == nullptr) request = framework(record.release());
  trace(zebhost::kTraceFlow, traceFormat, itemHandle.externText().c_str());
  return request;
}

// Supplies the two ways to make an update, and makeResourceRequest chooses between them. The
// application also gets this configuration and the update type as a plain number; the framework's
// class takes it as its enumeration.
CMRCResourceUpdate* CMConfiguration::createResourceUpdate(int updateType, const CMConfigHandle& itemHandle,
                                                          const CMResourceType& resourceType,
                                                          const CMConfigHandle& parentHandle,
                                                          const CMAttributeSet* attributes, const char* resourceName,
                                                          CMAuditLogRecord* auditRecord, const char* qualifier) {
  return makeResourceRequest<CMRCResourceUpdate>(
      resourceType, auditRecord,
      [&](CMApplication& application) {
        return application.createResourceUpdate(this, updateType, itemHandle, resourceType, parentHandle,
                                                attributes, resourceName, qualifier);
      },
      [&](CMAuditLogRecord* record) {
        return new CMRCResourceUpdate(static_cast<CMRCResourceUpdate::_UpdateType>(updateType), itemHandle,
                                      resourceType, parentHandle, attributes, resourceName, record, qualifier);
      },
      "Created resource update with handle %s", itemHandle);
}

// Follows the same choice as createResourceUpdate, but the action type stays a plain number on
// both ways.
CMRCActionRequest* CMConfiguration::createActionRequest(int actionType, const CMConfigHandle& itemHandle,
                                                        const CMResourceType& resourceType,
                                                        const CMConfigHandle& parentHandle,
                                                        const CMAttributeSet* attributes, const char* resourceName,
                                                        CMAuditLogRecord* auditRecord, const char* qualifier) {
  return makeResourceRequest<CMRCActionRequest>(
      resourceType, auditRecord,
      [&](CMApplication& application) {
        return application.createActionRequest(this, actionType, itemHandle, resourceType, parentHandle,
                                               attributes, resourceName, qualifier);
      },
      [&](CMAuditLogRecord* record) {
        return new CMRCActionRequest(actionType, itemHandle, resourceType, parentHandle, attributes, resourceName,
                                     record, qualifier);
      },
      "Created action request with handle %s", itemHandle);
}

CMConfigHandle CMConfiguration::newRequestSetHandle() {
  return assignNewHandleId(CMObjectType(CMObjectType::kRemoteRequestSet), 0);
}

template <typename Set, typename FromApplication, typename Framework>
Set* CMConfiguration::makeRequestSet(int applicationId, FromApplication fromApplication, Framework framework,
                                     const char* traceFormat) {
  // Drawn before lock 1 is taken, so handle assignment does not run under it. When the quiesce
  // check below then fails, the handle goes unused.
  const CMConfigHandle handle = newRequestSetHandle();
  if (handle.isNull()) return nullptr;
  CMLockGuard hold(configLock(kApplicationListLock), kLockShared);
  if (isQuiescing() || applicationRegistry_ == nullptr) return nullptr;
  Set* set = nullptr;
  if (applicationId != CMApplication::kFrameworkId) {
    if (CMApplication* application = applicationRegistry_->findApplication(applicationId)) {
      set = fromApplication(*application, handle);
    }
  }
  // As with single requests, a null from the application falls back to the framework's set, which
  // gets the same handle.
  if (set == nullptr) set = framework(handle);
  trace(zebhost::kTraceFlow, traceFormat, handle.externText().c_str());
  return set;
}

// The type reaches only an application's own factory. The framework's set records the application
// id instead, so an unregistered id 7 still yields a set marked with 7.
CMRCUpdateSet* CMConfiguration::createUpdateSet(int applicationId, CMManagedSystemItem* system, CMDefErrorSet* errors,
                                                int type) {
  return makeRequestSet<CMRCUpdateSet>(
      applicationId,
      [&](CMApplication& application, const CMConfigHandle& handle) {
        return application.createUpdateSet(system, errors, this, handle, type);
      },
      [&](const CMConfigHandle& handle) { return new CMRCUpdateSet(applicationId, handle, system, errors); },
      "Created update set with handle %s");
}

CMRCActionSet* CMConfiguration::createActionSet(int applicationId, CMManagedSystemItem* system,
                                                CMDefErrorSet* errors) {
  return makeRequestSet<CMRCActionSet>(
      applicationId,
      [&](CMApplication& application, const CMConfigHandle& handle) {
        return application.createActionSet(system, errors, this, handle);
      },
      [&](const CMConfigHandle& handle) { return new CMRCActionSet(handle, system, errors); },
      "Created action set with handle %s");
}

// Returns null once a quiesce has begun or while the path is closed, so callers must be ready to
// go without a request. A null text1 is treated as empty text, while text2 is handed on as it
// came.
CM_SQL_Request* CMConfiguration::findSQLRequest(int requestType, const char* text1, const char* text2,
                                                int applicationId) {
  if (isQuiescing() || sqlPath_ == nullptr || !sqlPath_->isPathOpen()) return nullptr;
  std::string text = text1 != nullptr ? text1 : "";
  if (applicationId != CMApplication::kFrameworkId) {
    CMLockGuard hold(configLock(kApplicationListLock), kLockShared);
    const CMApplication* application =
        applicationRegistry_ != nullptr ? applicationRegistry_->findApplication(applicationId) : nullptr;
    if (application != nullptr) {
      // The application may rewrite the first text. The result is stored in the local string
      // before lock 1 is given back.
      text = application->transformSQL(text.c_str());
      // Changed only when the application was found; an unknown id uses the plain request type and
      // the unchanged text, like the framework.
      requestType += applicationId * kApplicationRequestTypeStep;
    }
  }
  // Called after lock 1 is released, so work in the SQL path does not hold up the application
  // list.
  return sqlPath_->getRequest(requestType, text.c_str(), text2);
}

// Unlike findSQLRequest this does not test for a quiesce, so requests handed out earlier can still
// be given back while the manager stops. A null request is accepted, and nothing happens once the
// path is gone.
void CMConfiguration::doneWith(CM_SQL_Request* request) {
  if (request != nullptr && sqlPath_ != nullptr) sqlPath_->doneWith(request);
}

// A set that is not ready is ignored without an error entry, so a caller that needs to know must
// ask isReadyToExecute itself.
void CMConfiguration::executeUpdate(CMRCRequestSet* set) {
  if (set == nullptr || !set->isReadyToExecute()) return;
  // A configured sender takes over the whole exchange, and nothing is added to the error set here.
  // Without one the outcome is a kNoAgent error, recorded only if the set carries an error set.
  if (updateSender_) {
    updateSender_(set);
  } else if (set->getErrorSet() != nullptr) {
    // Without the agents' side no agent reaches the system; the change is not made.
    set->getErrorSet()->insert(new CMDefError(CMConfigHandle(), static_cast<int>(cmrc::kNoAgent), 0, nullptr,
                                              CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 0));
  }
}
