#pragma once
// CMUserSession: the item of a client's session (object type 35), seen from the items it
// works on: its name is the user id (USERID, last modifying user, profile checks); it
// takes and gives up shared or exclusive ownership of items, keeps the record of what it
// owns, answers its own affinity, and caches the answers of the security profiles for
// 300 seconds after their last use.
// Owned by the configuration like every item. The session's own item lock ("UserSession",
// level 5) guards its ownership records and its answer cache; safe from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "objectmodel/affinity.h"
#include "objectmodel/authorization_request.h"
#include "objectmodel/session_item.h"

class CMUserSession : public CMSessionItem {
 public:
  static constexpr int kLockLevel = 5;

  CMUserSession(const CMConfigHandle& handle, const char* userId, const CMAffinity& affinity, int userMode,
                int background);
  ~CMUserSession() override = default;

  // The user id.
  int getNameLength() const override;
  void getName(char* buffer, int size) const override;
  // The session's own affinity, never null (it may be the null affinity).
  const CMAffinity* getAffinity() const override { return &affinity_; }

  int isBackgroundSession() const override { return background_; }
  // User modes 1 and 2 may own items exclusively.
  int getUserMode() const { return userMode_; }
  // A session exempt from authorization is allowed every access.
  int isAuthorizationExempt() const override { return exempt_; }
  void setAuthorizationExempt(int exempt) { exempt_ = exempt; }

  // Takes ownership of the item for this session: access Context means Modify for
  // exclusive and Read for shared ownership; under the cross-group lock, the item's
  // parents' locks and this session's lock, checks the access (when one is asked),
  // that no other session owns the configuration, and the item's okToOwn; then records
  // the ownership with the item's setOwner. 0 or the first refusal's code, widened.
  unsigned acquireOwnership(CMConfigItem* item, _ObjectOwnershipType type, CMConfigHandle* owner,
                            CMAuthorizationRequest::_TypeOfAccessRequired access,
                            CMSubstitutionText* text) override;
  // Gives up one ownership of the type, then this session's shared ownership of each
  // ancestor it holds one of, up the tree.
  void releaseOwnership(CMConfigItem* item, _ObjectOwnershipType type) override;
  // Gives up every ownership the session holds.
  void releaseAllOwnedObjects();
  // How many ownerships of the item of that type the session holds.
  int ownershipCount(const CMConfigHandle& item, _ObjectOwnershipType type) const;

  // The cached profile answer that settles the request, when one was answered or used
  // within the last 300 seconds (its life then starts again); kCheckUnknown otherwise.
  // Stale answers are dropped on the way.
  CMAuthorizationRequest::_AccessCheckResult findCachedAnswer(
      const CMAuthorizationRequest& request) override;
  // Keeps the answer; it replaces the cached answers of the same item that it settles.
  void rememberAnswer(const CMAuthorizationRequest& request,
                      CMAuthorizationRequest::_AccessCheckResult result) override;
  // Drops the answers not used for more than `seconds`.
  void purgeAnswersOlderThan(long seconds);

  // The client's clock against the server's: setSessionTime takes the client's current
  // time; the conversions move a time between the two clocks (whole seconds).
  void setSessionTime(const CMTime& clientTime) { timeOffset_ = static_cast<std::int32_t>(clientTime - CMTime()); }
  CMTime convertToLocalTime(const CMTime& clientTime) const override { return clientTime - timeOffset_; }

  // The background transactions working for the session, by handle, in order.
  void associateBackgroundTransaction(const CMConfigItem* transaction) override;
  void backgroundTransactionDone(const CMConfigItem* transaction) override;
  std::vector<CMConfigHandle> getBackgroundTransactions() const;
  CMTime convertToSessionTime(const CMTime& serverTime) const { return serverTime + timeOffset_; }

 private:
  struct Owned {
    CMConfigHandle item;
    _ObjectOwnershipType type;
  };

  unsigned acquireLocked(CMConfigItem* item, _ObjectOwnershipType type, CMConfigHandle* owner,
                         CMAuthorizationRequest::_TypeOfAccessRequired access, CMSubstitutionText* text);
  // Removes one record; false when there was none.
  bool dropRecord(const CMConfigHandle& item, _ObjectOwnershipType type);

  std::string userId_;
  CMAffinity affinity_;
  int userMode_;
  int background_;
  int exempt_ = 0;
  std::int32_t timeOffset_ = 0;
  std::vector<Owned> owned_;
  std::vector<CMConfigHandle> transactions_;
  CMAuthorizationRequestSet answers_;
};
