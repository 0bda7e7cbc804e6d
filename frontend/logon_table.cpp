/*
 * Logs a user on and answers with a single row that describes the new session. zeb_Select first
 * settles which user may log on, then has the configuration make the session, sets its affinity,
 * time and client version, and finally binds the handle to the connection. The order matters: a
 * refusal comes before any session exists, and the binding needs the finished handle. Failures go
 * into the request status while zeb_Select still returns 0.
 */
#include "frontend/logon_table.h"

#include <cstddef>
#include <string>

#include "foundation/return_code.h"
#include "foundation/text_utils.h"
#include "foundation/time.h"
#include "frontend/column_values.h"
#include "frontend/locator.h"
#include "frontend/request_wrapper.h"
#include "frontend/session_bindings.h"
#include "manager/application.h"
#include "manager/application_registry.h"
#include "manager/client_port.h"
#include "manager/profile_affinity.h"
#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/authorization_request.h"

namespace {

constexpr int kUser = zeb_IndexPosition(zebvers::kColumns, "USER_ID");
constexpr int kTime = zeb_IndexPosition(zebvers::kColumns, "TIME");
constexpr int kAffinity = zeb_IndexPosition(zebvers::kColumns, "AFFINITY");

// Keeps only the bits set in both values: 0x0C and 0x0A give 0x08. The result is as long as the
// shorter input, so what only the longer one holds counts as not allowed.
std::string intersectionOf(const std::string& a, const std::string& b) {
  std::string out(std::min(a.size(), b.size()), '\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(a[i] & b[i]);
  return out;
}

// Without access checking a session may do what the installed applications allow, or what
// the client asks for; with it, what the user's profiles allow, narrowed by what it asks.
void setSessionAffinity(CMClientPort& configuration, CMUserSession& session, const char* requested) {
  if (!configuration.ports().sessions().isAccessCheckingEnabled()) {
    session.setAffinity(requested != nullptr ? CMAffinity(requested) : configuration.installedAffinity());
    return;
  }
  std::string affinity =
      configuration.profileAffinity(session).bytes();
  // The AND needs the byte form of the affinity; applied to the characters of the requested text
  // it would give meaningless bits.
  if (requested != nullptr) affinity = intersectionOf(affinity, CMAffinity(requested).bytes());
  session.setAffinity(CMAffinityOfBytes(affinity));
}

}  // namespace

// PRB_ACT and USER_HNDL are at index positions 0 and 1, ahead of the table's own columns. The
// handle is only copied, since a client that is logging on has no session to bind yet.
void zebvers::setIndexValues(ZebWorkArea* wa) {
  copyIndexColumns(*wa);
  row_.header.PRB_ACT = wa->indexInteger(0);
  zeb_CopyIndexText(row_.header.USER_HNDL, *wa, 1);
  wa->action = row_.header.PRB_ACT;
}

int zebvers::zeb_First(ZebWorkArea* wa) {
  setIndexValues(wa);
  return wa->requestStatus.code() != 0 ? 4 : 0;
}

int zebvers::zeb_Select(ZebWorkArea* wa) {
  setIndexValues(wa);
  CMClientPort* configuration = wa->configuration;
  if (configuration == nullptr) return 0;
  // Connection 0 marks an internal caller, which is also what a work area without a wrapper counts
  // as.
  const std::uint64_t connection = wa->wrapper != nullptr ? wa->wrapper->connectionId() : 0;
  std::string user = wa->wasReceived(kUser) ? row_.USER_ID : "";
  if (connection != 0) {
    // A client logs on as the user its connection authenticated, never as another.
    const char* asking = wa->wrapper->userName();
    // A connection without a user name is refused too. A USER_ID that was not received is no
    // mismatch: the authenticated name is used and written back into the row.
    if (asking == nullptr || (wa->wasReceived(kUser) && user != asking)) {
      wa->requestStatus = CMReturnCode::kAccessRefused;
      return 0;
    }
    user = asking;
    CMCopyText(row_.USER_ID, sizeof row_.USER_ID, user);
  }

  CMConfigHandle handle;
  const unsigned rc = configuration->defineNewSession(user.c_str(), handle);
  if (rc != 0 || handle.isNull()) {
    // No session item could be made at all: the manager answers 0 and no handle.
    wa->requestStatus = rc != 0 ? CMReturnCode(rc) : CMReturnCode(CMReturnCode::kNoSessionForAccess);
    return 0;
  }
  // Written only after success, so a failed logon leaves USER_HNDL as received.
  zeb_PutHandle(row_.header.USER_HNDL, handle);
  configuration->getProductVersion(row_.APPLID, row_.PRODUCT_VER, sizeof row_.PRODUCT_VER);
  row_.loggedOn = 1;

  if (CMUserSession* session = configuration->findSession(handle)) {
    setSessionAffinity(*configuration, *session, wa->wasReceived(kAffinity) ? row_.AFFINITY : nullptr);
    if (wa->wasReceived(kTime)) {
      CMTime clientTime;
      clientTime.convertFromVTTime(row_.TIME);
      session->setSessionTime(clientTime);
    }
    // The locator row of ZEBCVTLL reads CLIENT_VER into this slot; it is null when the client gave
    // none.
    if (const char* version = wa->namedParameters[kZebParameterText]) session->setClientVersion(version);
  }
  // Without this binding the client's later queries would be refused, because zeb_setActiveSession
  // accepts a client's handle only from the connection it is bound to. Internal callers need none.
  if (connection != 0) {
    if (ZebSessionBindings* bindings = ZebSessionBindings::of(*wa)) bindings->bind(handle, connection, user);
  }
  row_.accessChecking = configuration->ports().sessions().isAccessCheckingEnabled() ? 1 : 0;
  return 0;
}
