#pragma once
// The items a queue manager's cluster memberships call for, described in memory for one
// regeneration: a required object (built from a name and the attributes the item is to
// have) or an existing one (built from an item an earlier run made). The regeneration
// matches the two lists by name and types, merges each pair, then creates, updates or
// deletes the items through these objects. Transient and used by one thread, inside the
// queue manager's locks and work unit; they lock nothing themselves.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/collectable.h"
#include "foundation/return_code.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/config_item.h"
#include "vzapp/core/vz_cluster_set.h"

class CMClusterQueue;

class VZClusterGeneratedObject : public CMCollectable {
 public:
  // Every class of the family answers this from isA.
  static constexpr ClassID kClassId = 0xFFFF;

  // Required: the attributes are copied, the parent gets one use, and the product mark
  // is added.
  VZClusterGeneratedObject(const std::string& name, const CMAttributeSet& attributes,
                           VZClusterGeneratedObject* parent);
  explicit VZClusterGeneratedObject(const std::string& name);
  // Existing: from an item made by an earlier run.
  explicit VZClusterGeneratedObject(CMConfigItem& item);
  VZClusterGeneratedObject(const VZClusterGeneratedObject& other);
  ~VZClusterGeneratedObject() override;

  virtual CMConfigItem* createDefinedObject(CMReturnCode& rc, CMConfigItem* defaultParent);
  virtual CMConfigItem* getAssociatedItem() const { return nullptr; }
  virtual void setAssociatedItem(CMConfigItem*) {}
  // Copies name, handle, defined item, attributes and parent (one more use of it).
  virtual VZClusterGeneratedObject& operator=(const VZClusterGeneratedObject& other);
  // Same name byte for byte, same object and resource type.
  virtual bool operator==(const VZClusterGeneratedObject& other) const;
  virtual int getObjectType() const { return 0; }
  virtual int getResourceType() const { return 4096; }
  virtual CMVZClusterSet* getClusterSet() { return nullptr; }
  virtual int doClusterSetsMatch(VZClusterGeneratedObject&) { return 0; }
  virtual void removeClusterAttributes();
  virtual void addClusterNameAttribute(const std::string&) {}
  virtual void addClusterNamelistAttribute(const std::string&) {}
  virtual int getClusterNameKey() const { return 0; }
  virtual int getClusterNamelistKey() const { return 0; }
  // Takes over the other's content; 0 when the types differ.
  virtual int merge(VZClusterGeneratedObject& other);
  virtual unsigned updateDefinedObject(CMConfigItem* defaultParent);
  // Deletes the item unless it has children; forgets it in every case.
  virtual unsigned deleteDefinedObject();
  virtual int incrementUseCount() { return 0; }
  virtual int decrementUseCount() { return 0; }
  virtual int getUseCount() const { return 0; }
  // Whether the update writes the attribute to the defined item: those that are generated.
  virtual bool writesAttribute(int wholeKey) const { return shouldAttributeBeGenerated(wholeKey); }

  ClassID isA() const override { return kClassId; }
  unsigned hash() const override;
  bool isEqual(const CMCollectable* other) const override;

  const std::string& getName() const { return name_; }
  const CMConfigHandle& getHandle() const { return handle_; }
  CMAttributeSet& getAttributeSet() { return attributes_; }
  const CMAttributeSet& getAttributeSet() const { return attributes_; }
  CMConfigItem* getDefinedObject() const { return defined_; }
  void setDefinedObject(CMConfigItem* item) { defined_ = item; }
  VZClusterGeneratedObject* getParentObject() const { return parent_; }
  // Gives back the use of the present parent and takes one of the new.
  void setParentObject(VZClusterGeneratedObject* parent);
  // PRODOBJ 1, replacing a present one.
  void markAsProductDefined();
  // False for the change stamps and the residence of a cluster queue.
  static bool shouldAttributeBeGenerated(const CMAttributeKey& key);
  static bool shouldAttributeBeGenerated(int wholeKey);

 protected:
  // Puts the attribute into the set in place of one with its key.
  void replaceAttribute(const CMAttribute& attribute);

  std::string name_;
  CMConfigHandle handle_;
  CMConfigItem* defined_ = nullptr;
  CMAttributeSet attributes_;
  VZClusterGeneratedObject* parent_ = nullptr;
};

class VZClusterGeneratedResourceGroup : public VZClusterGeneratedObject {
 public:
  VZClusterGeneratedResourceGroup(const std::string& name, const CMAttributeSet& attributes);
  explicit VZClusterGeneratedResourceGroup(CMConfigItem& item);
  VZClusterGeneratedResourceGroup(const VZClusterGeneratedResourceGroup& other);

  CMConfigItem* createDefinedObject(CMReturnCode& rc, CMConfigItem* defaultParent) override;
  int getObjectType() const override { return 3; }
  int incrementUseCount() override { return ++useCount_; }
  int decrementUseCount() override { return --useCount_; }
  int getUseCount() const override { return useCount_; }

 private:
  std::int32_t useCount_ = 0;
};

class VZClusterAssociatedObject : public VZClusterGeneratedObject {
 public:
  VZClusterAssociatedObject(const std::string& name, const CMVZClusterSet* clusters,
                            const CMAttributeSet& attributes, CMConfigItem* associated,
                            VZClusterGeneratedObject* parent);
  VZClusterAssociatedObject(const std::string& name, const CMVZClusterSet* clusters);
  explicit VZClusterAssociatedObject(const std::string& name);
  explicit VZClusterAssociatedObject(CMConfigItem& item);
  VZClusterAssociatedObject(const VZClusterAssociatedObject& other);

  CMConfigItem* getAssociatedItem() const override { return associated_; }
  void setAssociatedItem(CMConfigItem* item) override { associated_ = item; }
  // An object built from an item reads the item's clusters on first use: reading them
  // looks names up among the queue manager's objects, which a run over many objects
  // that never asks must not pay for.
  CMVZClusterSet* getClusterSet() override;
  int doClusterSetsMatch(VZClusterGeneratedObject& other) override;
  void removeClusterAttributes() override;
  void addClusterNameAttribute(const std::string& name) override;
  void addClusterNamelistAttribute(const std::string& name) override;
  int getClusterNameKey() const override;
  int getClusterNamelistKey() const override;
  int merge(VZClusterGeneratedObject& other) override;

  // Adds the name unless the set holds it.
  void addCluster(const std::string& name);

 protected:
  CMVZClusterSet clusters_;
  CMConfigItem* associated_ = nullptr;
  // The resource whose CLUSTER and CLUSNL are still to be read into clusters_.
  const CMConfigItem* clustersFrom_ = nullptr;
};

class VZClusterGeneratedNamelist : public VZClusterAssociatedObject {
 public:
  VZClusterGeneratedNamelist(const std::string& name, const CMVZClusterSet* clusters,
                             const CMAttributeSet& attributes, CMConfigItem* associated,
                             VZClusterGeneratedObject* parent);
  VZClusterGeneratedNamelist(const std::string& name, const CMVZClusterSet* clusters);
  explicit VZClusterGeneratedNamelist(CMConfigItem& item);

  CMConfigItem* createDefinedObject(CMReturnCode& rc, CMConfigItem* defaultParent) override;
  int getObjectType() const override { return 4; }
  int getResourceType() const override { return 4100; }
};

class VZClusterAssociatedQueueManager : public VZClusterAssociatedObject {
 public:
  VZClusterAssociatedQueueManager(const std::string& name, const CMVZClusterSet* clusters,
                                  const CMAttributeSet& attributes, CMConfigItem* associated,
                                  VZClusterGeneratedObject* parent);
  explicit VZClusterAssociatedQueueManager(const std::string& name);
  explicit VZClusterAssociatedQueueManager(CMConfigItem& item);

  // Binds the queue manager (the default parent) and updates it.
  CMConfigItem* createDefinedObject(CMReturnCode& rc, CMConfigItem* defaultParent) override;
  int getObjectType() const override { return 2; }
  int getResourceType() const override { return 4096; }
  int getClusterNameKey() const override;
  int getClusterNamelistKey() const override;
  // Also an empty REPOS, so the update blanks the repository settings.
  void removeClusterAttributes() override;
  // Only the repository settings and the product-defined mark: the rest of its set is a
  // copy of the queue manager's own values from the run's start, and writing it back
  // would undo what changed meanwhile (a cluster joined, an address changed).
  bool writesAttribute(int wholeKey) const override;
};

class VZClusterAssociatedLocalQueue : public VZClusterAssociatedObject {
 public:
  VZClusterAssociatedLocalQueue(const std::string& name, const CMVZClusterSet* clusters,
                                const CMAttributeSet& attributes, CMConfigItem* associated,
                                VZClusterGeneratedObject* parent);
  // The local queue that stands for a cluster queue.
  explicit VZClusterAssociatedLocalQueue(CMClusterQueue& clusterQueue);
  explicit VZClusterAssociatedLocalQueue(CMConfigItem& item);

  CMConfigItem* createDefinedObject(CMReturnCode& rc, CMConfigItem* defaultParent) override;
  int getObjectType() const override { return 4; }
  int getResourceType() const override { return 4101; }
  using VZClusterAssociatedObject::merge;
  // Joins two required queues of one name: 0 when the prototypes differ or an attribute
  // both carry differs.
  int merge(VZClusterAssociatedLocalQueue other);
};

class VZClusterAssociatedChannel : public VZClusterAssociatedObject {
 public:
  VZClusterAssociatedChannel(const std::string& name, const CMVZClusterSet* clusters,
                             const CMAttributeSet& attributes, CMConfigItem* associated,
                             VZClusterGeneratedObject* parent);
  explicit VZClusterAssociatedChannel(CMConfigItem& item);

  CMConfigItem* createDefinedObject(CMReturnCode&, CMConfigItem*) override { return nullptr; }
  int getObjectType() const override { return 4; }
};

class VZClusterAssociatedSender : public VZClusterAssociatedChannel {
 public:
  using VZClusterAssociatedChannel::VZClusterAssociatedChannel;
  CMConfigItem* createDefinedObject(CMReturnCode& rc, CMConfigItem* defaultParent) override;
  int getResourceType() const override { return 4111; }
};

class VZClusterAssociatedReceiver : public VZClusterAssociatedChannel {
 public:
  using VZClusterAssociatedChannel::VZClusterAssociatedChannel;
  CMConfigItem* createDefinedObject(CMReturnCode& rc, CMConfigItem* defaultParent) override;
  int getResourceType() const override { return 4112; }
  // The cluster-sender that leads from another queue manager to this receiver's.
  VZClusterAssociatedSender* buildSender(const CMConfigItem& queueManager) const;
};

// Walks a list of generated objects, passing those of the object type (0 any) and of
// one of the resource types (none given: any).
class VZClusterGeneratedObjectIterator {
 public:
  VZClusterGeneratedObjectIterator(const CMCollection& list, int objectType, const int* resourceTypes, int count);
  VZClusterGeneratedObject* nextMatching();

 private:
  const CMCollection& list_;
  std::size_t next_ = 0;
  int objectType_;
  std::vector<int> resourceTypes_;
};

// Finds objects of a list by name and types in constant time: the lists of a run hold an
// object per cluster queue. Not owning; entries are added and dropped with the list's.
class VZClusterGeneratedIndex {
 public:
  void add(VZClusterGeneratedObject* object);
  void drop(const VZClusterGeneratedObject* object);
  VZClusterGeneratedObject* find(const VZClusterGeneratedObject& wanted) const;

 private:
  static std::string keyOf(const VZClusterGeneratedObject& object);
  std::unordered_multimap<std::string, VZClusterGeneratedObject*> entries_;
};

// The list helpers the generation uses: the first object equal to `wanted`, or null;
// taking one out; deleting all.
VZClusterGeneratedObject* findGenerated(const CMCollection& list, const VZClusterGeneratedObject& wanted);
void removeGenerated(CMCollection& list, const VZClusterGeneratedObject* object);
void deleteGenerated(CMCollection& list);
