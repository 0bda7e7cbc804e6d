#pragma once
// The cluster items of the queue-manager application: a managed cluster and its
// prototype, a cluster queue (both virtual objects that the member queue managers
// depend on), and a queue manager's membership in a cluster (a placeholder of the
// cluster). Each answers its row of the class table, the application's id, and its
// possible attributes: its own framework keys, then its list. Ownership and locking as the
// framework's virtual objects, virtual-object prototypes and placeholders. Safe from
// several threads for different items.

#include "objectmodel/placeholder_object.h"
#include "objectmodel/virtual_object.h"
#include "objectmodel/virtual_object_prototype.h"
#include "vzapp/core/vz_attributes.h"

class CMManagedCluster : public CMVirtualObject, public CMVZAttributes {
 public:
  CMManagedCluster(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* prototype,
                   const char* attributeText, CMConfigurationPorts* configuration);
  ~CMManagedCluster() override;

  CMResourceType getResourceType() const override;
  CMAttributeKey getNameAttributeKey() const override;
  void nameNewObject() override;
  int getApplicationId() const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
};

class CMClusterQueue : public CMVirtualObject, public CMVZAttributes {
 public:
  CMClusterQueue(const CMConfigHandle& handle, CMConfigItem* parent, const CMConfigItem* prototype,
                 const char* attributeText, CMConfigurationPorts* configuration, int modelInherited);
  ~CMClusterQueue() override;

  CMResourceType getResourceType() const override;
  CMAttributeKey getNameAttributeKey() const override;
  void nameNewObject() override;
  int getApplicationId() const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
};

class CMManagedClusterModel : public CMVirtualObjectPrototype, public CMVZAttributes {
 public:
  CMManagedClusterModel(const CMConfigHandle& handle, CMConfigItem* parent, const char* attributeText,
                        CMConfigurationPorts* configuration);
  ~CMManagedClusterModel() override;

  CMResourceType getResourceType() const override;
  CMAttributeKey getModelledResourceNameAttributeKey() const override;
  void nameNewObject() override;
  int getApplicationId() const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
};

class CMQueueManagerCluster : public CMPlaceholderObject, public CMVZAttributes {
 public:
  CMQueueManagerCluster(const CMConfigHandle& handle, CMConfigItem* parent, const char* attributeText,
                        CMConfigurationPorts* configuration);
  ~CMQueueManagerCluster() override;

  CMResourceType getResourceType() const override;
  int getApplicationId() const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
};
