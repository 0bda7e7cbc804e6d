#pragma once
// The session role for tests: CMSessionPort with sessions bound per thread by the test,
// access checking and profile answers decided by a rule the test gives, and the
// configuration's own ownership table, which walks the directory under the request gate
// it is given (both outlive the fake). Safe from any thread for what items call.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "manager/config_ownership_table.h"
#include "manager/security_profile.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"

namespace zebtest {

class FakeSessions : public CMSessionPort {
 public:
  using ProfileRule = std::function<CMAuthorizationRequest::_AccessCheckResult(
      const CMSessionItem&, const std::string&, CMAuthorizationRequest::_TypeOfAccessRequired)>;

  FakeSessions(CMDirectoryPort& directory, CMRequestGate& requests)
      : ownership_(directory, requests) {}

  // Binds the session to the calling thread (null unbinds).
  void setActiveSession(CMSessionItem* session);
  // The user id answered while the calling thread has no session.
  void setActiveSessionUserId(const std::string& user) { sessionUser_ = user; }
  void setAccessChecking(bool on) { accessChecking_ = on; }
  // Decides every profile question; without a rule every name has no profile.
  void setProfileRule(ProfileRule rule) { profileRule_ = std::move(rule); }
  int profileQuestions() const { return profileQuestions_; }
  // Access checking on, every profile question answered by the manager's own profile set
  // for the session's user id, as the configuration asks it (the set outlives the fake).
  void checkAccessWith(const CMRodEzadProfileSet& profiles) {
    setAccessChecking(true);
    setProfileRule([&profiles](const CMSessionItem& user, const std::string& name,
                               CMAuthorizationRequest::_TypeOfAccessRequired access) {
      char id[101] = {};
      user.getName(id, sizeof id);
      return profiles.determineAccess(name.c_str(), id, access);
    });
  }
  // The code isAuthorizedToCreate answers from now on.
  void setCreateRefusal(unsigned code) { createRefusal_ = code; }
  // Configuration ownership is kept by the configuration's own table, gated by the
  // requests started and not yet ended.
  CMConfigOwnershipTable& ownershipTable() { return ownership_; }

  CMSessionItem* getActiveSession() const override;
  // The bound session's name when the calling thread has one, else the user id set.
  std::string getActiveSessionUserId() const override;
  int isAccessCheckingEnabled() const override { return accessChecking_ ? 1 : 0; }
  CMAuthorizationRequest::_AccessCheckResult checkSecurityProfile(
      const CMSessionItem& session, const std::string& securityName,
      CMAuthorizationRequest::_TypeOfAccessRequired access) const override;
  unsigned isAuthorizedToCreate(const char*, const CMObjectType&, const CMResourceType&,
                                CMConfigItem*) override {
    return createRefusal_;
  }
  unsigned acquireConfigurationOwnership(_ConfigType kind, const CMSessionItem& session) override {
    return ownership_.acquireConfigurationOwnership(kind, session);
  }
  unsigned releaseConfigurationOwnership(_ConfigType kind, const CMSessionItem& session) override {
    return ownership_.releaseConfigurationOwnership(kind, session);
  }
  int isConfigurationOwnedBySomeoneElse(_ConfigType kind, const CMSessionItem& session,
                                        std::string* ownerName) const override {
    return ownership_.isConfigurationOwnedBySomeoneElse(kind, session, ownerName);
  }

 private:
  mutable std::mutex sessionsMutex_;
  std::map<std::thread::id, CMSessionItem*> sessions_;
  std::string sessionUser_;
  bool accessChecking_ = false;
  ProfileRule profileRule_;
  mutable int profileQuestions_ = 0;
  unsigned createRefusal_ = 0;
  mutable CMConfigOwnershipTable ownership_;
};

}  // namespace zebtest
