#pragma once
// CMSessionItem: a client's session as the items it works on see it: an item (object
// type 35) whose name is the user id, that takes and gives up ownership of items and
// keeps the profile answers of its access checks. The session of the manager
// (manager/user_session.h) implements it; items reach the active one through
// CMSessionPort, and an item found by handle answers asSession().
// Owned by the configuration like every item; implementations guard themselves with
// their own item lock and are safe from any thread.

#include "objectmodel/authorization_request.h"
#include "objectmodel/config_item.h"

class CMSessionItem : public CMConfigItem {
 public:
  using CMConfigItem::CMConfigItem;

  CMSessionItem* asSession() override { return this; }

  // Non-zero for the session of background work.
  virtual int isBackgroundSession() const = 0;
  // A session exempt from authorization is allowed every access.
  virtual int isAuthorizationExempt() const = 0;

  // Takes ownership of the item for this session (access Context means Modify for
  // exclusive and Read for shared ownership); 0 or the first refusal's code, widened.
  virtual unsigned acquireOwnership(CMConfigItem* item, _ObjectOwnershipType type, CMConfigHandle* owner,
                                    CMAuthorizationRequest::_TypeOfAccessRequired access,
                                    CMSubstitutionText* text) = 0;
  // Gives up one ownership of the type, then this session's shared ownership of each
  // ancestor it holds one of, up the tree.
  virtual void releaseOwnership(CMConfigItem* item, _ObjectOwnershipType type) = 0;
  // The cached profile answer that settles the request; kCheckUnknown when none does.
  virtual CMAuthorizationRequest::_AccessCheckResult findCachedAnswer(const CMAuthorizationRequest& request) = 0;
  // Keeps the answer for later requests of the same item.
  virtual void rememberAnswer(const CMAuthorizationRequest& request,
                              CMAuthorizationRequest::_AccessCheckResult result) = 0;
  // Keeps the handle of a background transaction working for the session (once), and
  // lets it go again when the transaction is done.
  virtual void associateBackgroundTransaction(const CMConfigItem& transaction) = 0;
  virtual void backgroundTransactionDone(const CMConfigItem& transaction) = 0;
  // A time of the client's clock in the server's (whole seconds).
  virtual CMTime convertToLocalTime(const CMTime& clientTime) const = 0;
  // A time of the server's clock in the client's (whole seconds).
  virtual CMTime convertToSessionTime(const CMTime& serverTime) const = 0;
};
