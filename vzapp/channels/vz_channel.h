#pragma once
// CMVZChannel: the base of the eight channel kinds of a queue manager (vz_channel_kinds.h),
// and the channel of a kind the factory does not know (CHLTYPE absent or none of the
// eight). Each kind's constructor sets CHLTYPE. Names of channels are at most 20 characters.
// Ownership and locking as every resource. Safe from several threads for different items.

#include "vzapp/objects/vz_resource.h"

class CMVZChannel : public CMVZResource, public CMVZChannelFacts {
 public:
  explicit CMVZChannel(const CMVZResourceArgs& args);

  // A sender or server whose ATCHQMGR is the queue manager's name leads to it; otherwise
  // a channel leads to a queue manager that holds its partner of the same name (a
  // receiver or requester for a sender or server, a sender or server for any other kind).
  int isConnectedTo(CMConfigItem* queueManager) const override;
  // Carries an update or deletion of the real channel to its queue-sharing-group twins.
  int postUpdate(int kind, CMAttributeSet& attributes, CMDefErrorSet& errors) override {
    return postUpdateWithQSGCopies(kind, attributes, errors);
  }

  // Validation and partner search
  // The channel's own rules, after the resource base's inside its validation: the
  // transmission queue of a sender or server, its partner on the queue manager ATCHQMGR
  // names (severity 0 only: it reads other items), and HBINT against DISCINT. Then the
  // kind's rules.
  void validateObject(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity) override;
  // The kind's own checks on the set validated; none here.
  virtual void validateKind(CMDefErrorSet& errors, const CMAttributeSet& set, CMDefError::_Severity severity);
  // The partner of a sender or server: the receiver or requester of the channel's name on
  // the queue manager ATCHQMGR names, else the only one, with the channel's TRPTYPE, on
  // all queue managers (below `scope` when given); null when there is none, when two
  // match, or for any other kind. Queue managers whose locks are busy are passed over.
  CMConfigItem* findConnectedChannel(const CMConfigItem* scope) const;
  // The managed system ATCHQMGR names (from `attributes` when given, else the channel's
  // resolved value); null when none is named or found.
  CMConfigItem* findConnectedQueueManager(const CMAttributeSet* attributes) const;
  // The walk of findConnectedChannel over the queue managers; `context` is its search.
  // Non-zero ends the walk.
  static int findMatchingChannelWithinQueueManager(CMConfigItem* queueManager, void* context);

 protected:
  CMVZChannel(const CMVZResourceArgs& args, const CMVZItemConstants& constants);
};
