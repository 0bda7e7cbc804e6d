#pragma once
// CMAuthorizationRequest: one access question of a session about an item: the handle
// being checked (a missing profile moves it to the parent) and the handle asked about,
// the session (not owned), the access, the granularity, the result, the audit flag and
// the return code and inserts of a refusal. `check` answers it through the security
// profiles of the configuration, with answers cached in the session. A value used by one
// thread at a time; items keep copies of refused requests in a caller's collection.

#include <cstdint>
#include <string>

#include "foundation/collectable.h"
#include "foundation/return_code.h"
#include "foundation/substitution_text.h"
#include "objectmodel/config_handle.h"

class CMConfigItem;
class CMConfigurationPorts;
class CMSessionItem;

class CMAuthorizationRequest : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32726;
  // How long a session keeps a profile answer.
  static constexpr long kCacheSeconds = 300;
  // The audit log type of a refused access.
  static constexpr int kAuditAccessRefused = 16;

  // Ordered: a higher value is a wider access.
  enum _TypeOfAccessRequired : int {
    kAccessNone = 0,
    kAccessRead = 1,
    kAccessModify = 2,
    kAccessModifyActual = 3,
    kAccessFull = 4,
    kAccessContext = 5,  // follows from the kind of ownership asked
  };

  enum _AccessCheckResult : int {
    kCheckUnknown = 0,
    kCheckAllowed = 1,
    kCheckNotAllowed = 2,
    kCheckMissingProfile = 3,
  };

  // The tree level at which access is checked: 0 the base item, 1 resources, 2 resource
  // groups, 3 managed systems, 4 managed-system groups, 5 no item carries authorization.
  enum _Granularity : int {
    kGranularityItem = 0,
    kGranularityResource = 1,
    kGranularityResourceGroup = 2,
    kGranularityManagedSystem = 3,
    kGranularitySystemGroup = 4,
    kGranularityNone = 5,
  };

  CMAuthorizationRequest(const CMConfigHandle& handle, CMSessionItem* session, _TypeOfAccessRequired access,
                         _Granularity granularity, _AccessCheckResult result, int auditDenial);
  CMAuthorizationRequest(const CMAuthorizationRequest&) = default;
  CMAuthorizationRequest& operator=(const CMAuthorizationRequest&) = default;
  ~CMAuthorizationRequest() override = default;

  using CMMemoryManager::operator new;
  using CMMemoryManager::operator delete;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  CMCollectable* copy() const override { return new CMAuthorizationRequest(*this); }

  // 0 when the access is allowed: always when the session is exempt or access checking
  // is off; otherwise the profiles decide for the security name of the item that
  // carries authorization at the granularity, moving up the tree while no profile
  // exists. A refusal answers kAccessRefused with the item's name as insert and, when
  // the audit flag is set and the item is audited, writes an access-refused audit
  // record; kItemNotFound when the item cannot be found.
  unsigned check();

  const CMConfigHandle& getHandle() const { return handle_; }
  const CMConfigHandle& getOriginalHandle() const { return originalHandle_; }
  CMSessionItem* getSession() const { return session_; }
  _TypeOfAccessRequired getAccess() const { return access_; }
  _Granularity getGranularity() const { return granularity_; }
  _AccessCheckResult getResult() const { return result_; }
  int getAuditDenial() const { return auditDenial_; }
  const CMReturnCode& getReturnCode() const { return returnCode_; }
  const CMSubstitutionText* getSubText() const { return &subText_; }

 private:
  unsigned refuse(CMConfigurationPorts* configuration, const CMConfigItem* governing,
                  const std::string& profileName);

  CMConfigHandle handle_;
  CMConfigHandle originalHandle_;
  CMSessionItem* session_;
  _TypeOfAccessRequired access_;
  _Granularity granularity_;
  _AccessCheckResult result_;
  int auditDenial_;
  CMReturnCode returnCode_;
  CMSubstitutionText subText_;
};
