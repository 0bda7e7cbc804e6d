#pragma once
// The eight channel kinds of a queue manager, each a CMVZChannel that the item factory
// makes from CHLTYPE: sender, server, receiver, requester, server connection, cluster
// sender, cluster receiver and client connection. A kind adds no data: it fixes its row
// of the class table (resource type, CHLTYPE, default object, new name, possible
// attributes), writes its CHLTYPE into the item as it is made, and adds the rules that
// set it apart from the other kinds.
// Ownership and locking as every channel. Safe from several threads for different items.

#include "vzapp/channels/vz_channel.h"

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
