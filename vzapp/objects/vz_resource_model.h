#pragma once
// CMVZResourceModel: the base of the queue-manager application's resource prototypes
// (object type 12), and the prototypes of queues, processes, namelists, storage
// classes, authentication information, coupling-facility structures, listeners and
// services. Each class answers its row of the class table: resource type, command
// keyword, its own name when new, and the key of the modelled object's name. Its
// constructor presets the kind (TYPE or CHLTYPE) every time the prototype is built and
// gives a prototype without a modelled object name the class's one.
// Ownership and locking as every resource prototype (CMResourceModel). Safe from several
// threads for different items.

#include <string>

#include "objectmodel/resource_model.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_item_constants.h"

// What the factory passes every prototype constructor.
struct CMVZModelArgs {
  const CMConfigHandle& handle;
  CMConfigItem* parent;
  CMConfigurationPorts* configuration;
  const char* attributeText;
  int applicationId;
};

class CMVZResourceModel : public CMResourceModel, public CMVZAttributes {
 public:
  CMVZResourceModel(const CMVZModelArgs& args, const CMVZItemConstants& constants);
  ~CMVZResourceModel() override;

  CMResourceType getResourceType() const override;
  CMAttributeKey getModelledResourceNameAttributeKey() const override;
  void nameNewObject() override;
  // The command keyword of the modelled type; "" for the base.
  virtual const char* getObjectKeyword() const;
  // Gives the modelled object `name` unless the prototype names one already.
  virtual void setNewPrototypeResourceName(std::string name);
  // LDAPPWD and PASSWORD of the application are secrets.
  bool holdsSecret(const CMAttributeKey& key) const override;
  // The prototype base's keys, then the modelled type's list (CMVZAttributes); a queue or
  // channel prototype of no known kind answers the base's alone.
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  // Names and values as the application shows them, the framework's attributes included.
  void getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value, int valueSize,
                        CMReturnCode* nameId, CMReturnCode* valueId) const override;
  int testReturnFilter(const CMAttributeSet* filter) override;
  // Below a managed cluster a prototype defines what the two-argument form says; elsewhere
  // a resource of its own type, as every prototype.
  int determineDefinedType(CMObjectType& type, CMResourceType& resourceType,
                           const CMConfigItem& target) const override;
  // What the prototype defines inside a managed cluster: 0, nothing.
  virtual int determineDefinedType(CMObjectType& type, CMResourceType& resourceType) const;

 private:
  const CMVZItemConstants& constants_;
};

class CMVZQueueModel : public CMVZResourceModel {
 public:
  explicit CMVZQueueModel(const CMVZModelArgs& args);

 protected:
  CMVZQueueModel(const CMVZModelArgs& args, const CMVZItemConstants& constants);
};

class CMVZModelQLocal : public CMVZQueueModel {
 public:
  explicit CMVZModelQLocal(const CMVZModelArgs& args);
  using CMVZResourceModel::determineDefinedType;
  // Inside a managed cluster a local queue is the cluster's queue.
  int determineDefinedType(CMObjectType& type, CMResourceType& resourceType) const override;
};

class CMVZModelQAlias : public CMVZQueueModel {
 public:
  explicit CMVZModelQAlias(const CMVZModelArgs& args);
};

class CMVZModelQRemote : public CMVZQueueModel {
 public:
  explicit CMVZModelQRemote(const CMVZModelArgs& args);
};

class CMVZModelQModel : public CMVZQueueModel {
 public:
  explicit CMVZModelQModel(const CMVZModelArgs& args);
};

class CMVZProcessModel : public CMVZResourceModel {
 public:
  explicit CMVZProcessModel(const CMVZModelArgs& args);
};

class CMVZNameListModel : public CMVZResourceModel {
 public:
  explicit CMVZNameListModel(const CMVZModelArgs& args);
};

class CMVZStorageClassModel : public CMVZResourceModel {
 public:
  explicit CMVZStorageClassModel(const CMVZModelArgs& args);
};

class CMVZAuthInfoModel : public CMVZResourceModel {
 public:
  explicit CMVZAuthInfoModel(const CMVZModelArgs& args);
};

class CMVZCFStructModel : public CMVZResourceModel {
 public:
  explicit CMVZCFStructModel(const CMVZModelArgs& args);
};

class CMVZListenerModel : public CMVZResourceModel {
 public:
  explicit CMVZListenerModel(const CMVZModelArgs& args);
};

class CMVZServiceModel : public CMVZResourceModel {
 public:
  explicit CMVZServiceModel(const CMVZModelArgs& args);
};
