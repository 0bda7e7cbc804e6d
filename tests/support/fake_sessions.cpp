/*
 * Answers session questions from a map keyed by thread id, so each thread sees only the session it
 * bound itself, and falls back on the test's settings where there is none.
 */
#include "tests/support/fake_sessions.h"

namespace zebtest {

void FakeSessions::setActiveSession(CMSessionItem* session) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  // Unbinding erases the entry, so the map never holds a null session.
  if (session == nullptr) {
    sessions_.erase(std::this_thread::get_id());
  } else {
    sessions_[std::this_thread::get_id()] = session;
  }
}

std::string FakeSessions::getActiveSessionUserId() const {
  // getActiveSession releases the mutex before the name is read.
  const CMSessionItem* session = getActiveSession();
  if (session == nullptr) return sessionUser_;
  char name[200] = "";
  session->getName(name, sizeof name);
  return name;
}

CMSessionItem* FakeSessions::getActiveSession() const {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  auto it = sessions_.find(std::this_thread::get_id());
  return it == sessions_.end() ? nullptr : it->second;
}

CMAuthorizationRequest::_AccessCheckResult FakeSessions::checkSecurityProfile(
    const CMSessionItem& session, const std::string& securityName,
    CMAuthorizationRequest::_TypeOfAccessRequired access) const {
  // Counted whether or not a rule is set.
  ++profileQuestions_;
  return profileRule_ ? profileRule_(session, securityName, access)
                      : CMAuthorizationRequest::kCheckMissingProfile;
}

}  // namespace zebtest
