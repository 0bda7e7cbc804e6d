#pragma once
// CMVZChannelModel: the prototype of a channel of no known kind and the base of the
// eight channel-kind prototypes, each presetting its CHLTYPE. Ownership and locking as
// every resource prototype. Safe from several threads for different items.

#include "vzapp/objects/vz_resource_model.h"

class CMVZChannelModel : public CMVZResourceModel {
 public:
  explicit CMVZChannelModel(const CMVZModelArgs& args);

 protected:
  CMVZChannelModel(const CMVZModelArgs& args, const CMVZItemConstants& constants);
};

class CMVZSdrChannelModel : public CMVZChannelModel {
 public:
  explicit CMVZSdrChannelModel(const CMVZModelArgs& args);
};

class CMVZSvrChannelModel : public CMVZChannelModel {
 public:
  explicit CMVZSvrChannelModel(const CMVZModelArgs& args);
};

class CMVZRcvrChannelModel : public CMVZChannelModel {
 public:
  explicit CMVZRcvrChannelModel(const CMVZModelArgs& args);
};

class CMVZRqstrChannelModel : public CMVZChannelModel {
 public:
  explicit CMVZRqstrChannelModel(const CMVZModelArgs& args);
};

class CMVZSrvConnChannelModel : public CMVZChannelModel {
 public:
  explicit CMVZSrvConnChannelModel(const CMVZModelArgs& args);
};

class CMVZClusSdrChannelModel : public CMVZChannelModel {
 public:
  explicit CMVZClusSdrChannelModel(const CMVZModelArgs& args);
};

class CMVZClusRcvrChannelModel : public CMVZChannelModel {
 public:
  explicit CMVZClusRcvrChannelModel(const CMVZModelArgs& args);
};

class CMVZClntConnChannelModel : public CMVZChannelModel {
 public:
  explicit CMVZClntConnChannelModel(const CMVZModelArgs& args);
};
