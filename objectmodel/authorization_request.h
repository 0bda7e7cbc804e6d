#pragma once
// CMAuthorizationRequest: one access question of a session about an item: the handle
// being checked (a missing profile moves it to the parent) and the handle asked about,
// the session (not owned), the access, the granularity, the result, the audit flag and
// the return code and inserts of a refusal. `check` answers it through the security
// profiles of the configuration, with answers cached in the session. A value used by one
// thread at a time; items keep copies of refused requests in a caller's collection.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/collectable.h"
#include "foundation/return_code.h"
#include "foundation/substitution_text.h"
#include "foundation/time.h"
#include "objectmodel/config_handle.h"

class CMConfigItem;
class CMConfigurationPorts;
class CMObjectType;
class CMResourceType;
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

  // Null handles, no session, Read, unknown, the item's own granularity, audit flag 1.
  CMAuthorizationRequest();
  CMAuthorizationRequest(const CMConfigHandle& handle, CMSessionItem* session, _TypeOfAccessRequired access,
                         _Granularity granularity, _AccessCheckResult result, int auditDenial);
  // A copy answered now with `result` (time 0 when the result is unknown): what a
  // session's cache keeps.
  CMAuthorizationRequest(const CMAuthorizationRequest& request, _AccessCheckResult result);
  // A copy of an unanswered request is stamped now; an answered one keeps its time.
  CMAuthorizationRequest(const CMAuthorizationRequest& other);
  // Every field; the time answered only from an answered request.
  CMAuthorizationRequest& operator=(const CMAuthorizationRequest& other);
  ~CMAuthorizationRequest() override = default;

  using CMMemoryManager::operator new;
  using CMMemoryManager::operator delete;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  CMCollectable* copy() const override { return new CMAuthorizationRequest(*this); }
  unsigned hash() const override;
  // Same handle, session and audit flag: requests that may answer one another.
  bool isEqual(const CMCollectable* other) const override;
  bool operator==(const CMAuthorizationRequest& other) const;
  bool operator!=(const CMAuthorizationRequest& other) const { return !(*this == other); }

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
  const CMTime& getTimeAnswered() const { return timeAnswered_; }

  // The security profiles' answer for the session's user and the profile name, kept as
  // the result: missing profile without a configuration, not allowed without a session
  // (there is no user to judge).
  _AccessCheckResult checkWithSecuritySystem(const std::string& profileName);
  // 1 when the answer is more than `seconds` old (an answer from the future counts as
  // old, so a clock set back cannot keep an answer alive).
  int isOlderThan(long seconds) const;
  // The answer was used now: it lives another cache period.
  void refreshTime();
  // 1 when `other`, about the same item for the same session, settles this question:
  // the same access; a missing profile; a grant of a wider access; a refusal of a
  // narrower one.
  int isSupercededBy(const CMAuthorizationRequest& other) const;

  // 0 when the active session may create an item of the types named `name` below
  // `parent` (may be null): a scheduled update always; else the parent must allow
  // Modify, and Full where its granularity covers the new item; else the profile of
  // the application's security name for the new item decides, with Full, a missing
  // profile asking the parent for Full. A refusal answers cmrc::kCreateRefused (widened) or the
  // parent's widened code; cmrc::kNoApplication (bare, as the callers expect it) when no application
  // owns the resource type.
  // The configuration's own isAuthorizedToCreate.
  static unsigned isAuthorizedToCreate(const char* name, const CMObjectType& type, const CMResourceType& resourceType,
                                       CMConfigItem* parent);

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
  CMTime timeAnswered_{0};
};

// CMAuthorizationRequestSet: one session's cache of profile answers. It owns the
// requests it holds; a newer answer replaces the cached answers about the same item
// that it settles. No lock of its own: the owning session's item lock guards it.
class CMAuthorizationRequestSet : public CMMemoryManager {
 public:
  CMAuthorizationRequestSet() = default;
  CMAuthorizationRequestSet(const CMAuthorizationRequestSet&) = delete;
  CMAuthorizationRequestSet& operator=(const CMAuthorizationRequestSet&) = delete;
  ~CMAuthorizationRequestSet() override = default;

  // Takes the request after dropping the cached requests it supersedes and answers it;
  // any other class is not taken (null; it stays the caller's).
  CMCollectable* insert(CMCollectable* request);
  // The first cached request, equal to `request`, that settles it; null when none.
  CMAuthorizationRequest* findMatchingRequest(const CMAuthorizationRequest& request) const;
  // Drops (and deletes) one cached request.
  void remove(const CMAuthorizationRequest* request);
  void purgeOlderThan(long seconds);
  std::size_t entries() const { return requests_.size(); }

 private:
  void purgeSupercededBy(const CMAuthorizationRequest& request);

  std::vector<std::unique_ptr<CMAuthorizationRequest>> requests_;
};
