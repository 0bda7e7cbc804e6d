#pragma once
// CMVZResource: the base of every object below a queue manager (queues, channels,
// processes, namelists, storage classes, authentication information, coupling-facility
// structures, listeners, services), and the classes of those objects but the channels.
// Each class answers the constants of its row of the class table (CMVZItemConstants);
// a queue's or channel's kind (TYPE or CHLTYPE) is set by its constructor, so every item
// carries it among its own attributes from the start.
// Ownership and locking as every resource (CMConfigResource); the constants are shared
// constant data. Safe from several threads for different items.

#include "objectmodel/config_resource.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_item_constants.h"

// What the factory passes every resource constructor.
struct CMVZResourceArgs {
  const CMConfigHandle& handle;
  CMConfigItem* parent;
  const CMConfigItem* prototype;
  const char* attributeText;
  CMConfigurationPorts* configuration;
  int applicationId;
  int actual;
  int modelInherited;
};

class CMVZResource : public CMConfigResource, public CMVZAttributes {
 public:
  CMVZResource(const CMVZResourceArgs& args, const CMVZItemConstants& constants);
  ~CMVZResource() override;

  CMResourceType getResourceType() const override;
  // The command keyword of the object's type; "" for the base.
  virtual const char* getObjectKeyword() const;
  // The name of the queue manager's default object of the type; null when it has none.
  virtual const char* getDefaultObjectName() const;
  void nameNewObject() override;
  CMAttributeKey getNameAttributeKey() const override;
  int maximumNameSize() const override;
  int canBeQSGDISP() const override;
  // The framework keys of the class, then its list (CMVZAttributes); a queue or channel
  // of no known kind answers the framework's.
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;

 private:
  const CMVZItemConstants& constants_;
};

// A queue of a kind the factory does not know (TYPE absent or none of the four).
class CMVZQueue : public CMVZResource {
 public:
  explicit CMVZQueue(const CMVZResourceArgs& args);

 protected:
  CMVZQueue(const CMVZResourceArgs& args, const CMVZItemConstants& constants);
};

class CMVZLocalQueue : public CMVZQueue {
 public:
  explicit CMVZLocalQueue(const CMVZResourceArgs& args);
};

class CMVZAliasQueue : public CMVZQueue {
 public:
  explicit CMVZAliasQueue(const CMVZResourceArgs& args);
};

class CMVZRemoteQueue : public CMVZQueue {
 public:
  explicit CMVZRemoteQueue(const CMVZResourceArgs& args);
};

class CMVZModelQueue : public CMVZQueue {
 public:
  explicit CMVZModelQueue(const CMVZResourceArgs& args);
};

class CMVZProcess : public CMVZResource {
 public:
  explicit CMVZProcess(const CMVZResourceArgs& args);
};

class CMVZNameList : public CMVZResource {
 public:
  explicit CMVZNameList(const CMVZResourceArgs& args);
  // Adds the list's names to `clusters`.
  void getContents(CMVZClusterSet& clusters) const { addNamelistContents(*this, clusters); }
};

class CMVZStorageClass : public CMVZResource {
 public:
  explicit CMVZStorageClass(const CMVZResourceArgs& args);
};

class CMVZAuthInfo : public CMVZResource {
 public:
  explicit CMVZAuthInfo(const CMVZResourceArgs& args);
};

class CMVZCFStruct : public CMVZResource {
 public:
  explicit CMVZCFStruct(const CMVZResourceArgs& args);
};

class CMVZListener : public CMVZResource {
 public:
  explicit CMVZListener(const CMVZResourceArgs& args);
};

class CMVZService : public CMVZResource {
 public:
  explicit CMVZService(const CMVZResourceArgs& args);
};
