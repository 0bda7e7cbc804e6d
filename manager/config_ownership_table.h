#pragma once
// Configuration ownership: which session owns each kind of configuration as a whole.
//
// CMRequestGate: what ownership needs of the request bookkeeping: the request mutex,
// which keeps requests from starting or ending while it is held, and the number of
// active requests, read under it. The request tracker implements it.
//
// CMConfigOwnershipTable: one row per kind (the defined configuration, the prototypes,
// the global variables): the owning session's handle and how many times it acquired the
// kind without releasing it; a row is free exactly when its count is 0. Owned by the
// configuration; every row is read and changed under the request mutex, so a decision
// and its record see no request start in between. Safe from any thread.

#include <cstdint>
#include <string>

#include "objectmodel/config_handle.h"
#include "objectmodel/session_port.h"

class CMDirectoryPort;
class CMSessionItem;

class CMRequestGate {
 public:
  virtual ~CMRequestGate() = default;

  virtual void lockRequests() = 0;
  virtual void unlockRequests() = 0;
  // Requests active now, the caller's own included; only under lockRequests.
  virtual int activeRequestCount() const = 0;
};

class CMConfigOwnershipTable {
 public:
  // `directory` walks the top-level items and finds owner sessions by handle.
  CMConfigOwnershipTable(CMDirectoryPort& directory, CMRequestGate& requests);
  CMConfigOwnershipTable(const CMConfigOwnershipTable&) = delete;
  CMConfigOwnershipTable& operator=(const CMConfigOwnershipTable&) = delete;

  // The owner acquires again (its count grows); a free kind 3 is taken at once; a free
  // kind 1 or 2 only while the caller's request is the only one active (6028) and no
  // top-level item of the kind refuses exclusive ownership to the session, a session item
  // only by being owned by another (6001, the answer too when another session owns the
  // kind). 6201 for a kind outside 1 to 3.
  unsigned acquireConfigurationOwnership(_ConfigType kind, const CMSessionItem& session);
  // 0 when the session owned the kind (the row is free again when its count reaches 0),
  // else 6026 and nothing changes.
  unsigned releaseConfigurationOwnership(_ConfigType kind, const CMSessionItem& session);
  // 1 when another session owns the kind; ownerName then receives its user id (at most
  // 199 characters) when the owner session is found.
  int isConfigurationOwnedBySomeoneElse(_ConfigType kind, const CMSessionItem& session,
                                        std::string* ownerName) const;

  // The owner of the kind (the null handle when free) and its count.
  CMConfigHandle owner(_ConfigType kind) const;
  int count(_ConfigType kind) const;

 private:
  static constexpr int kKinds = 3;

  static bool validKind(_ConfigType kind) { return kind >= kConfigDefined && kind <= kConfigGlobalVariables; }

  CMDirectoryPort& directory_;
  CMRequestGate& requests_;
  CMConfigHandle owners_[kKinds];
  std::int32_t counts_[kKinds] = {};
};
