#pragma once
// CMVZChannel: the base of the eight channel kinds of a queue manager, and the channel
// of a kind the factory does not know (CHLTYPE absent or none of the eight). Each kind's
// constructor sets CHLTYPE. Names of channels are at most 20 characters.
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

 protected:
  CMVZChannel(const CMVZResourceArgs& args, const CMVZItemConstants& constants);
};

class CMVZSdrChannel : public CMVZChannel {
 public:
  explicit CMVZSdrChannel(const CMVZResourceArgs& args);
};

class CMVZSvrChannel : public CMVZChannel {
 public:
  explicit CMVZSvrChannel(const CMVZResourceArgs& args);
};

class CMVZRcvrChannel : public CMVZChannel {
 public:
  explicit CMVZRcvrChannel(const CMVZResourceArgs& args);
};

class CMVZRqstrChannel : public CMVZChannel {
 public:
  explicit CMVZRqstrChannel(const CMVZResourceArgs& args);
};

class CMVZSvrConnChannel : public CMVZChannel {
 public:
  explicit CMVZSvrConnChannel(const CMVZResourceArgs& args);
};

class CMVZClusSdrChannel : public CMVZChannel {
 public:
  explicit CMVZClusSdrChannel(const CMVZResourceArgs& args);
};

class CMVZClusRcvrChannel : public CMVZChannel {
 public:
  explicit CMVZClusRcvrChannel(const CMVZResourceArgs& args);
};

class CMVZClntConnChannel : public CMVZChannel {
 public:
  explicit CMVZClntConnChannel(const CMVZResourceArgs& args);
};
