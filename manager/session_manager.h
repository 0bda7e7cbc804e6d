#pragma once
// CMSessionManager: the configuration's side of user sessions: it creates a session item
// when a client logs on, the background loop starts or an update thread starts, ends it
// when the client logs off, and ends the sessions idle for more than 600 seconds.
// Sessions are items of object type 35 in the registry's root set of that type, never
// stored; an ended session leaves the registry and is deleted when no request is active
// any more. Owned by the configuration; creation, ending and the time-out scan serialise
// on the exclusive lock of the type-35 root set; a failure inside them is recorded in the
// thread's recovery frame and not passed on. Safe from any thread.

#include <functional>

#include "foundation/time.h"
#include "objectmodel/config_handle.h"

class CMDirectoryPort;
class CMItemLockPort;
class CMItemFactoryPort;
class CMSessionPort;
class CMUserSession;

class CMSessionManager {
 public:
  using Clock = std::function<CMTime()>;

  // `items` makes and removes the session items, `directory` finds them, `locks` locks
  // their root set, `sessions` says whether external security is on; `clock` is the
  // scan's now (the system clock when none is given); `beforeScan` runs first in every
  // time-out scan (the configuration reads the security profiles again there).
  CMSessionManager(CMDirectoryPort& directory, CMItemLockPort& locks, CMItemFactoryPort& items,
                   CMSessionPort& sessions, Clock clock = {}, std::function<void()> beforeScan = {});
  CMSessionManager(const CMSessionManager&) = delete;
  CMSessionManager& operator=(const CMSessionManager&) = delete;

  // Makes a session named after the user id with the background flag; a client time
  // (16-character host timestamp, may be null) sets the session's clock offset. The new
  // handle goes to `handle`; when no item could be made, 0 and `handle` is left as it
  // was. A client session that external security refuses is ended again: its code,
  // widened, and the null handle.
  unsigned defineNewSession(const char* userId, CMConfigHandle& handle, const char* clientTime, int background);
  // Takes the session out of the configuration; a handle of anything else, or of
  // nothing, changes nothing.
  void endSession(const CMConfigHandle& handle);
  // Ends every session that timed out (CMUserSession::isTimedOut at the clock's now);
  // every other one drops its cached profile answers older than 300 s.
  void scanForTimedOutSessions();
  // The session item behind the handle; null for anything else.
  CMUserSession* findSession(const CMConfigHandle& handle) const;

 private:
  CMDirectoryPort& directory_;
  CMItemLockPort& locks_;
  CMItemFactoryPort& items_;
  CMSessionPort& sessions_;
  Clock clock_;
  std::function<void()> beforeScan_;
};
