/*
 * Decides whether a session may access or create a configuration item, and keeps earlier answers
 * for reuse. A request starts unanswered; check() finds the item whose profile governs the handle,
 * takes an answer from the session or asks the security system, and climbs to the parent while the
 * profile is missing. A refusal goes through refuse(), which prepares the return code, message
 * text, trace and audit record. Creation is decided separately, from rights on the parent or from
 * a profile name supplied by the application. The request set holds answered requests and relies
 * on isSupercededBy() to tell which answer covers which question.
 */
#include "objectmodel/authorization_request.h"

#include <string>

#include "foundation/return_codes.h"
#include "host/trace.h"
#include "objectmodel/config_item.h"
#include "objectmodel/application_port.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/store_port.h"
#include "objectmodel/config_item_attribute_set.h"

namespace {

constinit const zebhost::TraceUnit kTrace("ZEBCCMAR");
constexpr int kNameSize = 200;

// The range test guards the table index, as an enum can hold a value outside its enumerators: 4
// gives "Full", 6 gives a blank.
const char* accessName(CMAuthorizationRequest::_TypeOfAccessRequired access) {
  static constexpr const char* kNames[] = {"None", "Read", "Modify", "ModifyActual", "Full", "Context"};
  return access >= 0 && access <= 5 ? kNames[access] : " ";
}

const char* resultName(CMAuthorizationRequest::_AccessCheckResult result) {
  static constexpr const char* kNames[] = {"Unknown", "Allowed", "NotAllowed", "MissingProfile"};
  return result >= 0 && result <= 3 ? kNames[result] : " ";
}

}  // namespace

// The handle is kept twice because check() overwrites handle_ with that of the governing item,
// while originalHandle_ still tells what was asked for.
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

// A result given at construction skips the search and is only turned into a return code. Otherwise
// each pass handles one level of the item hierarchy, and the loop ends once a pass leaves result_
// known.
unsigned CMAuthorizationRequest::check() {
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr) return cmrc::kNoConfiguration;
  const CMConfigItem* governing = nullptr;
  std::string profileName;
  if (result_ == kCheckUnknown) {
    const CMConfigItem* item = nullptr;
    while (result_ == kCheckUnknown) {
      // Tested before the directory lookup, so an exempt session is allowed even for a handle that
      // the directory does not know.
      if ((session_ != nullptr && session_->isAuthorizationExempt()) ||
          !configuration->sessions().isAccessCheckingEnabled()) {
        result_ = kCheckAllowed;
        break;
      }
      // Only the first pass looks the item up; after a climb, item already points to the parent.
      if (item == nullptr) {
        item = configuration->directory().find(handle_);
        if (item == nullptr) return returnCode_ = CMReturnCode(cmrc::wide(cmrc::kItemNotFound));
      }
      governing = item->getAuthorizationItem(granularity_);
      if (governing == nullptr) {
        result_ = kCheckAllowed;
        break;
      }
      // Must precede the cache lookup: answers are matched by handle_, so items governed by the
      // same item share one answer.
      handle_ = governing->getHandle();
      // The name found one level down must not pass for this level's profile.
      profileName.clear();
      governing->getSecurityName(profileName);
      if (profileName.empty() || session_ == nullptr) {
        result_ = kCheckAllowed;
        break;
      }
      result_ = session_->findCachedAnswer(*this);
      if (result_ == kCheckUnknown) {
        checkWithSecuritySystem(profileName);
        // Stored before the climb below, so a missing profile is remembered for this level too and
        // the next request can climb without asking again.
        session_->rememberAnswer(*this, result_);
      }
      // Resetting the result to unknown keeps the loop running. At the top, with no parent left,
      // the missing result stays and ends it.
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

// Sets the code and substitution text that go with a refusal. governing is null when the result
// was preset and check() did no search; the item is then looked up by handle_, and if that fails
// the name stays empty and no audit record is written.
unsigned CMAuthorizationRequest::refuse(CMConfigurationPorts* configuration, const CMConfigItem* governing,
                                        const std::string& profileName) {
  returnCode_ = CMReturnCode(cmrc::wide(cmrc::kAccessRefused));
  if (governing == nullptr) governing = configuration->directory().find(handle_);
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

CMAuthorizationRequest::CMAuthorizationRequest()
    : session_(nullptr),
      access_(kAccessRead),
      granularity_(kGranularityItem),
      result_(kCheckUnknown),
      auditDenial_(1) {}

// Copies the question but gives it another answer, timed from now; an unknown result gets time
// zero instead of the copied time.
CMAuthorizationRequest::CMAuthorizationRequest(const CMAuthorizationRequest& request, _AccessCheckResult result)
    : CMAuthorizationRequest(request) {
  result_ = result;
  timeAnswered_ = result == kCheckUnknown ? CMTime(0) : CMConfigItemAttributeSet::now();
}

CMAuthorizationRequest::CMAuthorizationRequest(const CMAuthorizationRequest& other) : CMCollectable(other) {
  *this = other;
  // Assignment does not copy the time of an unanswered request, so the new object gets the current
  // time here.
  if (other.result_ == kCheckUnknown) timeAnswered_ = CMConfigItemAttributeSet::now();
}

CMAuthorizationRequest& CMAuthorizationRequest::operator=(const CMAuthorizationRequest& other) {
  handle_ = other.handle_;
  originalHandle_ = other.originalHandle_;
  session_ = other.session_;
  access_ = other.access_;
  granularity_ = other.granularity_;
  result_ = other.result_;
  auditDenial_ = other.auditDenial_;
  returnCode_ = other.returnCode_;
  subText_ = other.subText_;
  // An unanswered source leaves the target's own time as it was.
  if (other.result_ != kCheckUnknown) timeAnswered_ = other.timeAnswered_;
  return *this;
}

// Equal requests have equal handles, so hashing the handle alone agrees with operator==.
unsigned CMAuthorizationRequest::hash() const { return handle_.hash(); }

bool CMAuthorizationRequest::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId && *this == *static_cast<const CMAuthorizationRequest*>(other);
}

// Access and result are left out on purpose: the set uses equality to find candidates and
// isSupercededBy() to compare their access levels and answers.
bool CMAuthorizationRequest::operator==(const CMAuthorizationRequest& other) const {
  return handle_ == other.handle_ && session_ == other.session_ && auditDenial_ == other.auditDenial_;
}

// Asks without using the session's remembered answers. Having no configuration counts as a missing
// profile, having no session as a refusal.
CMAuthorizationRequest::_AccessCheckResult CMAuthorizationRequest::checkWithSecuritySystem(
    const std::string& profileName) {
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr) {
    result_ = kCheckMissingProfile;
  } else if (session_ == nullptr) {
    result_ = kCheckNotAllowed;
  } else {
    result_ = configuration->sessions().checkSecurityProfile(*session_, profileName, access_);
  }
  return result_;
}

int CMAuthorizationRequest::isOlderThan(long seconds) const {
  const CMTime::Seconds age = CMConfigItemAttributeSet::now().seconds() - timeAnswered_.seconds();
  // Strict, so at a limit of 300 an answer aged 300 stays and one aged 301 is old. Being unsigned,
  // the comparison turns a negative age, as after the clock was set back, into a huge one, and the
  // answer counts as old.
  return static_cast<std::uint64_t>(age) > static_cast<std::uint64_t>(seconds) ? 1 : 0;
}

void CMAuthorizationRequest::refreshTime() { timeAnswered_ = CMConfigItemAttributeSet::now(); }

// Tells whether the other answer also settles this request. A missing profile settles it for any
// access; an allowed higher access covers a lower one, and a refused lower access covers a higher
// one. So Full allowed settles Read, but Read allowed does not settle Full. This depends on the
// enumerator values rising with the strength of access.
int CMAuthorizationRequest::isSupercededBy(const CMAuthorizationRequest& other) const {
  if (handle_ != other.handle_ || session_ != other.session_) return 0;
  if (access_ == other.access_) return 1;
  if (other.result_ == kCheckMissingProfile) return 1;
  if (other.access_ > access_ && other.result_ == kCheckAllowed) return 1;
  return other.access_ < access_ && other.result_ == kCheckNotAllowed ? 1 : 0;
}

// Returns 0 when creation is permitted. For an item that is not a model, Modify on the parent is
// required first; then either Full on the parent decides or the application's profile does.
unsigned CMAuthorizationRequest::isAuthorizedToCreate(const char* name, const CMObjectType& type,
                                                      const CMResourceType& resourceType, CMConfigItem* parent) {
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr) return cmrc::kNoConfiguration;
  const int objectType = type.getType();
  if (!configuration->sessions().isAccessCheckingEnabled() || objectType == CMObjectType::kScheduledUpdate) return 0;
  if (parent != nullptr && !type.isModel()) {
    const unsigned rc = CMReturnCode(
        parent->isAuthorizedToAccess(kAccessModify, 0, nullptr, kGranularityItem, 1, nullptr));
    if (rc != 0) return rc;
    // Where the parent's profile covers items of the new one's kind, Full on the parent
    // is the right to create; at granularity 5 nothing carries a profile.
    const _Granularity granularity = parent->getAuthGranularity();
    // With resource group granularity, for example, a new resource is decided by the parent, while
    // a new resource group goes on to the application's profile.
    const bool parentDecides = (granularity == kGranularityResourceGroup && objectType == CMObjectType::kResource) ||
                               (granularity == kGranularityManagedSystem &&
                                (objectType == CMObjectType::kResourceGroup || objectType == CMObjectType::kResource)) ||
                               granularity == kGranularitySystemGroup;
    if (parentDecides) {
      return parent->isAuthorizedToAccess(kAccessFull, 0, nullptr, kGranularityItem, 1, nullptr) == 0
                 ? 0
                 : cmrc::wide(cmrc::kCreateRefused);
    }
    if (granularity == kGranularityNone) return 0;
  }
  // The application id is the resource type divided by 4096: type 12290 is 3 * 4096 + 2 and gives
  // application 3.
  const int applicationId = static_cast<std::uint16_t>(resourceType.getType() / 4096);
  std::string profileName;
  if (!configuration->applications().getApplicationSecurityName(applicationId, profileName, name ? name : "", type, resourceType,
                                                 parent)) {
    return cmrc::kNoApplication;
  }
  if (profileName.empty()) return 0;
  // The item has no handle yet, so the request carries an empty one and goes straight to the
  // security system, bypassing check() with its cache and refusal audit.
  CMAuthorizationRequest request(CMConfigHandle(), configuration->sessions().getActiveSession(), kAccessFull, kGranularityItem,
                                 kCheckUnknown, 1);
  switch (request.checkWithSecuritySystem(profileName)) {
    case kCheckAllowed:
      return 0;
    // Without a profile for the new item, Full on the parent is the substitute; with no parent
    // either, nothing forbids the creation.
    case kCheckMissingProfile:
      if (parent == nullptr) return 0;
      return parent->isAuthorizedToAccess(kAccessFull, 0, nullptr, kGranularityItem, 1, nullptr) == 0
                 ? 0
                 : cmrc::wide(cmrc::kCreateRefused);
    default:
      return cmrc::wide(cmrc::kCreateRefused);
  }
}

// Takes ownership on success; on null or a foreign class it returns null and the caller keeps the
// object. The request must not already be in the set, because the purge would delete it. Purging
// has to come before the append, since a request supersedes itself.
CMCollectable* CMAuthorizationRequestSet::insert(CMCollectable* request) {
  if (request == nullptr || request->isA() != CMAuthorizationRequest::kClassId) return nullptr;
  auto* fresh = static_cast<CMAuthorizationRequest*>(request);
  purgeSupercededBy(*fresh);
  requests_.emplace_back(fresh);
  return fresh;
}

void CMAuthorizationRequestSet::purgeSupercededBy(const CMAuthorizationRequest& request) {
  std::erase_if(requests_, [&](const std::unique_ptr<CMAuthorizationRequest>& cached) {
    return *cached == request && cached->isSupercededBy(request);
  });
}

// The returned request still belongs to the set and is valid only until an insert, remove or purge
// erases it. The direction is the reverse of the purge: here the cached answer must cover the new
// question.
CMAuthorizationRequest* CMAuthorizationRequestSet::findMatchingRequest(const CMAuthorizationRequest& request) const {
  for (const auto& cached : requests_) {
    if (*cached == request && request.isSupercededBy(*cached)) return cached.get();
  }
  return nullptr;
}

void CMAuthorizationRequestSet::remove(const CMAuthorizationRequest* request) {
  std::erase_if(requests_,
                [&](const std::unique_ptr<CMAuthorizationRequest>& cached) { return cached.get() == request; });
}

void CMAuthorizationRequestSet::purgeOlderThan(long seconds) {
  std::erase_if(requests_,
                [&](const std::unique_ptr<CMAuthorizationRequest>& cached) { return cached->isOlderThan(seconds); });
}
