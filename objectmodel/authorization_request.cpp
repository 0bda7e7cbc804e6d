#include "objectmodel/authorization_request.h"

#include <string>

#include "foundation/return_codes.h"
#include "host/trace.h"
#include "objectmodel/config_item.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/store_port.h"

namespace {

constinit const zebhost::TraceUnit kTrace("ZEBCCMAR");
constexpr int kNameSize = 200;

const char* accessName(CMAuthorizationRequest::_TypeOfAccessRequired access) {
  static constexpr const char* kNames[] = {"None", "Read", "Modify", "ModifyActual", "Full", "Context"};
  return access >= 0 && access <= 5 ? kNames[access] : " ";
}

const char* resultName(CMAuthorizationRequest::_AccessCheckResult result) {
  static constexpr const char* kNames[] = {"Unknown", "Allowed", "NotAllowed", "MissingProfile"};
  return result >= 0 && result <= 3 ? kNames[result] : " ";
}

}  // namespace

CMAuthorizationRequest::CMAuthorizationRequest(const CMConfigHandle& handle, CMSessionItem* session,
                                               _TypeOfAccessRequired access, _Granularity granularity,
                                               _AccessCheckResult result, int auditDenial)
    : handle_(handle),
      originalHandle_(handle),
      session_(session),
      access_(access),
      granularity_(granularity),
      result_(result),
      auditDenial_(auditDenial) {}

unsigned CMAuthorizationRequest::check() {
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr) return cmrc::kNoConfiguration;
  const CMConfigItem* governing = nullptr;
  std::string profileName;
  if (result_ == kCheckUnknown) {
    const CMConfigItem* item = nullptr;
    while (result_ == kCheckUnknown) {
      if ((session_ != nullptr && session_->isAuthorizationExempt()) ||
          !configuration->sessions().isAccessCheckingEnabled()) {
        result_ = kCheckAllowed;
        break;
      }
      if (item == nullptr) {
        item = configuration->directory().find(handle_, 1, 1);
        if (item == nullptr) return returnCode_ = CMReturnCode(cmrc::wide(cmrc::kItemNotFound));
      }
      governing = item->getAuthorizationItem(granularity_);
      if (governing == nullptr) {
        result_ = kCheckAllowed;
        break;
      }
      handle_ = governing->getHandle();
      profileName.clear();
      governing->getSecurityName(profileName);
      if (profileName.empty() || session_ == nullptr) {
        result_ = kCheckAllowed;
        break;
      }
      result_ = session_->findCachedAnswer(*this);
      if (result_ == kCheckUnknown) {
        result_ = configuration->sessions().checkSecurityProfile(*session_, profileName, access_);
        session_->rememberAnswer(*this, result_);
      }
      if (result_ == kCheckMissingProfile && governing->getParent() != nullptr) {
        item = governing->getParent();
        handle_ = item->getHandle();
        result_ = kCheckUnknown;
      }
    }
  }
  // A profile missing all the way up leaves the item unprotected.
  if (result_ != kCheckNotAllowed) return returnCode_ = CMReturnCode(0);
  return refuse(configuration, governing, profileName);
}

unsigned CMAuthorizationRequest::refuse(CMConfigurationPorts* configuration, const CMConfigItem* governing,
                                        const std::string& profileName) {
  returnCode_ = CMReturnCode(cmrc::wide(cmrc::kAccessRefused));
  if (governing == nullptr) governing = configuration->directory().find(handle_, 1, 1);
  char name[kNameSize] = {};
  if (governing != nullptr) governing->getName(name, sizeof name);
  subText_ = CMSubstitutionText(1, name);
  if (kTrace.on(zebhost::kTraceDetail)) {
    char handle[CMConfigHandle::kExternCharSize];
    char original[CMConfigHandle::kExternCharSize];
    char user[kNameSize] = {};
    if (session_ != nullptr) session_->getName(user, sizeof user);
    zebhost::tracePrintf(kTrace.name(), "Result of access call:  Object Name = %s   Security Profile Name = %s", name,
                         profileName.c_str());
    zebhost::tracePrintf(kTrace.name(), "  ObjectHandle = %s  Original Object handle = %s",
                         handle_.getExternChar(handle, sizeof handle),
                         originalHandle_.getExternChar(original, sizeof original));
    zebhost::tracePrintf(kTrace.name(), "  User Id = %s  Access Request Type = %s   Result = %s  RC = %i", user,
                         accessName(access_), resultName(result_), static_cast<int>(returnCode_.code()));
  }
  if (auditDenial_ && governing != nullptr && governing->shouldBeAudited()) {
    configuration->store().writeAuditRecordDirect(kAuditAccessRefused, *governing);
  }
  return returnCode_;
}
