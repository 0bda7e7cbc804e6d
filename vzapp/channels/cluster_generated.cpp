// The objects of one regeneration that stand for the items a queue manager's cluster
// memberships call for: how each is built from a requirement or from an item, merged,
// and turned into a created, updated or deleted item.

#include "vzapp/channels/cluster_generated.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/return_codes.h"
#include "foundation/trace_line.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/background_error.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/store_port.h"
#include "vzapp/channels/cluster_items.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"
#include "vzapp/objects/vz_objects.h"
#include "vzapp/objects/vz_resource.h"

namespace cluster_generated {

// Turns the objects that stand for cluster-related queue manager items into real configuration
// items. An object starts either from a requirement, as a name, attributes and clusters, or from
// an existing item it is then bound to. Merging brings one object's attributes, associated item
// and parent into another, and updateDefinedObject then either makes the missing item through
// createDefinedObject or writes the differences into the bound one. Parents should be updated
// before their children, because a child is placed under the item its parent object is already
// bound to. Subclasses supply the cluster keys and the resource type, while the lists and the
// index find objects by name and types.
constexpr const char* kTraceUnit = "VORCCGEN";
// Each key below is this base plus a number under 4096, so keys of different applications cannot
// overlap. With an application id of 2 the base would be 8192 and CLUSTER would be 8192 + 2029 =
// 10221.
constexpr int kApp = cmvz::kApplicationId * 4096;
constexpr int kClusterKey = kApp + 2029;          // CLUSTER
constexpr int kClusterNamelistKey = kApp + 2030;  // CLUSNL
constexpr int kRepositoryKey = kApp + 2035;       // REPOS
constexpr int kRepositoryNamelistKey = kApp + 2036;  // REPOSNL
constexpr int kChannelTypeKey = kApp + 1511;      // CHLTYPE
constexpr int kAttachedManagerKey = kApp + 3327;  // ATCHQMGR
constexpr int kResidenceKey = kApp + 3262;
constexpr int kResidingManagersKey = kApp + 3263;  // CLUSRESMGR
constexpr long kClusterSenderKind = 9;
// Reported by createItem when updateDataBase returns 0. It already lies above 0xFFFF, so widened
// passes it on unchanged.
constexpr unsigned kNotWritten = 0x421777;
constexpr unsigned kMergeFailed = 6619;
constexpr int kCreatedLogType = 18;
constexpr int kAuditArgument = 20;
constexpr int kDeletionArgument = 19;
constexpr int kMoveMode = 7;

// Brings short codes to the wide form, so that codes from different calls can be returned alike. 0
// stays 0 and still means success; 0x1777 goes through cmrc::wide, while 0x421777 is returned as
// it is.
unsigned widened(unsigned code) { return code != 0 && code < 0x10000 ? cmrc::wide(code) : code; }

std::string describe(const VZClusterGeneratedObject& object) {
  return object.getName() + " Type=" + std::to_string(object.getObjectType()) +
         " ResourceType=" + std::to_string(object.getResourceType());
}

// The posted error carries kMergeFailed as its own code, and the code that caused it travels in
// the details as applicationOperation. Without an item or its configuration there is nowhere to
// post, so the call does nothing.
void postError(CMConfigItem* item, const CMReturnCode& code) {
  if (item == nullptr) return;
  CMConfigurationPorts* configuration = item->getConfiguration();
  if (configuration == nullptr) return;
  CMBackgroundError::Details details;
  details.operation = CMBackgroundError::kUnknown;
  details.applicationId = cmvz::kApplicationId;
  details.applicationOperation = static_cast<int>(static_cast<unsigned>(code));
  configuration->background().postBackgroundError(
      CMBackgroundError(static_cast<CMReturnCode::_ReturnCode>(kMergeFailed), item, details), 0);
}

// Should the run's unit back out, the item it made never was: it leaves the tree, as the
// store never got it. The handle is kept by value, since an item discarded before it (its
// group) may have taken it along.
void discardOnBackOut(CMConfigurationPorts& configuration, CMItemWorkUnit& unit, CMConfigItem& item) {
  CMConfigurationPorts* ports = &configuration;
  CMConfigItem* discarded = &item;
  const CMConfigHandle handle = item.getHandle();
  unit.onBackOut([ports, discarded, handle] {
    // The pointer may be stale by the time the unit backs out, so it is only compared here, not
    // followed. Unless the directory still maps the handle to this very item, the item has already
    // gone and must not be touched. The lookup neither loads nor verifies, as it is only to see
    // what is in memory.
    if (ports->directory().find(handle, {.load = false, .verify = false}) != discarded) return;
    // The item this one was based on must stop counting it as a user before it is deleted, or it
    // would keep a reference to a deleted item.
    if (CMConfigItem* used = discarded->getBasedOn(1)) used->notInUse(discarded);
    discarded->removeFromNameServer();
    discarded->deleteForReExpansion();
  });
}

// The item made below `parent` from the object's attributes; the code in rc.
CMConfigItem* createItem(VZClusterGeneratedObject& object, CMReturnCode& rc, CMConfigItem* parent,
                         CMObjectType type, CMResourceType resourceType, const CMConfigItem* basedOn) {
  CMConfigurationPorts* configuration = parent != nullptr ? parent->getConfiguration() : nullptr;
  // Without a parent that has a configuration nothing can be made. rc is left as the caller set
  // it, so a null result alone does not mean that rc holds an error.
  if (configuration == nullptr) return nullptr;
  // The attributes that are never generated stay out of the new item as well.
  CMAttributeSet attributes;
  {
    // The shared lock lasts only for this block, so it is released before the item is created.
    CMAttributeSetIterator walk(object.getAttributeSet(), kLockShared);
    while (const CMAttribute* attribute = walk.getNext()) {
      if (VZClusterGeneratedObject::shouldAttributeBeGenerated(attribute->getFullAttrKey())) {
        attributes.insert(new CMAttribute(*attribute));
      }
    }
  }
  // The factory takes the attributes as text, so the filtered set is written into a buffer of its
  // reported size plus one character.
  std::vector<char> text(static_cast<std::size_t>(attributes.getCharAttributeSize()) + 1);
  attributes.getCharAttribute(text.data(), static_cast<int>(text.size()));
  CMWorkUnitScope work(configuration);
  CMConfigItem* made = configuration->items().createNewItem(parent, type, resourceType, CMConfigHandle(),
                                                             text.data(), basedOn, 0, &rc, 1, 0);
  // Registered before the write below, so that an item whose write fails is also discarded when
  // the unit backs out.
  if (made != nullptr && work.unit() != nullptr) discardOnBackOut(*configuration, *work.unit(), *made);
  // updateDataBase signals failure with 0, the reverse of the return codes used elsewhere here.
  // The scope is then marked unsuccessful and the caller gets null, although the item was made in
  // memory.
  if (made != nullptr && made->updateDataBase(0) == 0) {
    rc = CMReturnCode(kNotWritten);
    work.setSuccess(0);
    return nullptr;
  }
  return made;
}

// Prefers the item of the parent object and falls back to the default parent while that object is
// absent or not yet bound. A child created too early therefore lands under the default parent, and
// a later updateDefinedObject moves it.
CMConfigItem* parentFor(const VZClusterGeneratedObject& object, CMConfigItem* defaultParent) {
  const VZClusterGeneratedObject* parent = object.getParentObject();
  if (parent != nullptr && parent->getDefinedObject() != nullptr) return parent->getDefinedObject();
  return defaultParent;
}

std::string nameOf(const CMConfigItem& item, int size) { return item.getNameText(size); }

}  // namespace cluster_generated

// ---- VZClusterGeneratedObject ----

VZClusterGeneratedObject::VZClusterGeneratedObject(const std::string& name, const CMAttributeSet& attributes,
                                                   VZClusterGeneratedObject* parent)
    : name_(name), attributes_(attributes) {
  setParentObject(parent);
  markAsProductDefined();
}

VZClusterGeneratedObject::VZClusterGeneratedObject(const std::string& name) : name_(name) { markAsProductDefined(); }

// Binds the object to an existing item, which makes updateDefinedObject modify that item instead
// of creating one. The attributes are a copy taken under a shared lock, and no product-defined
// mark is added: the object has one only if the item does.
VZClusterGeneratedObject::VZClusterGeneratedObject(CMConfigItem& item)
    : name_(cluster_generated::nameOf(item, 256)), handle_(item.getHandle()), defined_(&item) {
  CMAttributeSetHold hold(item.getAttributeSet(), kLockShared);
  attributes_ = item.getAttributeSet();
}

VZClusterGeneratedObject::VZClusterGeneratedObject(const VZClusterGeneratedObject& other) : CMCollectable() {
  *this = other;
}

VZClusterGeneratedObject::~VZClusterGeneratedObject() = default;

VZClusterGeneratedObject& VZClusterGeneratedObject::operator=(const VZClusterGeneratedObject& other) {
  if (this == &other) return *this;
  name_ = other.name_;
  handle_ = other.handle_;
  defined_ = other.defined_;
  attributes_ = other.attributes_;
  parent_ = other.parent_;
  if (parent_ != nullptr) parent_->incrementUseCount();
  return *this;
}

// Identity is the name plus both types; attributes, clusters and parent do not count.
// VZClusterGeneratedIndex::keyOf is built from the same three values, and the two must stay in
// step.
bool VZClusterGeneratedObject::operator==(const VZClusterGeneratedObject& other) const {
  return name_ == other.name_ && getObjectType() == other.getObjectType() &&
         getResourceType() == other.getResourceType();
}

// Uses the name alone, which agrees with operator==, since equal objects have equal names. Names
// under five characters are padded with zero bytes to one word; longer ones combine the first and
// last four characters, so QUEUE1 gives QUEU xor EUE1. Names that differ only in the middle
// therefore collide.
unsigned VZClusterGeneratedObject::hash() const {
  const auto word = [](const char* bytes) {
    // The bytes are assembled by shifts, lowest first, so the result does not depend on the byte
    // order of the machine or on alignment: Q1 padded gives 0x3151.
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[0])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[1])) << 8 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[2])) << 16 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[3])) << 24;
  };
  if (name_.size() < 5) {
    char padded[4] = {};
    std::memcpy(padded, name_.data(), name_.size());
    return word(padded);
  }
  return word(name_.data()) ^ word(name_.data() + name_.size() - 4);
}

// The class id is tested first because the cast below is unchecked.
bool VZClusterGeneratedObject::isEqual(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return false;
  return *this == *static_cast<const VZClusterGeneratedObject*>(other);
}

// The base class has no item to make. It returns null and leaves rc alone, so updateDefinedObject
// ends without an error and the object stays unbound.
CMConfigItem* VZClusterGeneratedObject::createDefinedObject(CMReturnCode&, CMConfigItem*) { return nullptr; }

// The use count follows the link: the former parent loses one and the new one gains one. Null
// simply detaches the object.
void VZClusterGeneratedObject::setParentObject(VZClusterGeneratedObject* parent) {
  if (parent_ != nullptr) parent_->decrementUseCount();
  parent_ = parent;
  if (parent_ != nullptr) parent_->incrementUseCount();
}

// The old entry is destroyed before the new one is copied, so the argument must not refer to an
// attribute inside this object's own set.
void VZClusterGeneratedObject::replaceAttribute(const CMAttribute& attribute) {
  attributes_.removeAndDestroy(attribute.getFullAttrKey());
  attributes_.insert(new CMAttribute(attribute));
}

void VZClusterGeneratedObject::markAsProductDefined() {
  CMAttribute mark(cmattr::kProductDefined, 0);
  mark.setValue(1L);
  replaceAttribute(mark);
}

// Rejects the attributes that describe one particular item's history or residence and so must not
// be carried to another. createItem uses this to filter a new item's attributes, and the local
// queue merge uses it to decide which differences matter.
bool VZClusterGeneratedObject::shouldAttributeBeGenerated(int whole) {
  namespace local = cluster_generated;
  switch (whole) {
    case cmattr::kTimeLastModified:
    case cmattr::kUserLastModified:
    case cmattr::kTimeActualUpdated:
    case cmattr::kUserActualUpdated:
    case local::kResidenceKey:
    case local::kResidingManagersKey:
      return false;
    default:
      return true;
  }
}

bool VZClusterGeneratedObject::shouldAttributeBeGenerated(const CMAttributeKey& key) {
  return shouldAttributeBeGenerated(static_cast<int>(key.getFullAttrKey()));
}

// A key of 0 means that the type has no such attribute. The keys come from the subclass, so for a
// queue manager this removes REPOS and REPOSNL instead of CLUSTER and CLUSNL.
void VZClusterGeneratedObject::removeClusterAttributes() {
  if (getClusterNameKey() != 0) attributes_.removeAndDestroy(getClusterNameKey());
  if (getClusterNamelistKey() != 0) attributes_.removeAndDestroy(getClusterNamelistKey());
}

// The other object wins wherever both hold an attribute, and what only this one holds stays: A=1,
// B=2 merged with B=3, C=4 gives A=1, B=3, C=4. Associated item and parent are taken over as well,
// even when null, while name and bound item are kept. Different types give 0 and change nothing.
int VZClusterGeneratedObject::merge(VZClusterGeneratedObject& other) {
  if (getObjectType() != other.getObjectType() || getResourceType() != other.getResourceType()) return 0;
  setAssociatedItem(other.getAssociatedItem());
  CMAttributeSetIterator walk(other.attributes_, kLockShared);
  while (const CMAttribute* attribute = walk.getNext()) replaceAttribute(*attribute);
  setParentObject(other.parent_);
  return 1;
}

// Returns 0 or the first error met, and marks the work scope to match. An unbound object is
// created and the result kept in defined_; a bound one goes through base link, attributes and
// parent in that order, and an error in one step skips those after it.
unsigned VZClusterGeneratedObject::updateDefinedObject(CMConfigItem* defaultParent) {
  namespace local = cluster_generated;
  CMConfigurationPorts* configuration =
      defaultParent != nullptr ? defaultParent->getConfiguration()
                               : (defined_ != nullptr ? defined_->getConfiguration() : nullptr);
  CMWorkUnitScope work(configuration);
  CMReturnCode rc;
  if (defined_ == nullptr) {
    defined_ = createDefinedObject(rc, defaultParent);
    // The queue manager binds and updates itself; only a made item is audited here.
    if (rc.OK() && defined_ != nullptr && getObjectType() != 2) {
      if (configuration != nullptr && configuration->store().hasAuditLog() && defined_->shouldBeAudited() &&
          work.unit() != nullptr) {
        // The record gets an empty set next to the object's attributes, so each attribute of the
        // new item shows up as added.
        const CMAttributeSet none;
        work.unit()->saveAuditLogRecord(CMSettingsChangeAuditLogRecord(
            static_cast<CMAuditLogRecord::_LogType>(local::kCreatedLogType), defined_, &none, &attributes_));
      }
      CMTraceLine(local::kTraceUnit, "Created new defined object for ClusterGeneratedObject " + local::describe(*this));
    }
  } else {
    // The base link is set first, and a failure here stops the attribute loop before its first
    // write. Queue managers are left out, as they are not generated from another item.
    if (getObjectType() != 2) {
      const unsigned linked = defined_->setBasedOn(getAssociatedItem());
      if (linked != 0) rc = CMReturnCode(local::widened(linked));
    }
    // These carry a key but no value, and are used to clear one of the two cluster attributes
    // before the other is set.
    CMAttribute emptyNamelist(getClusterNamelistKey());
    CMAttribute emptyCluster(getClusterNameKey());
    bool holdsNamelist = false;
    bool holdsCluster = false;
    {
      // Both flags are read once, before anything is written, and the lock is dropped before the
      // setAttribute calls below. They describe the item as it was found, not as the loop changes
      // it.
      CMAttributeSetHold hold(defined_->getAttributeSet(), kLockShared);
      holdsNamelist = getClusterNamelistKey() != 0 &&
                      defined_->getAttributeSet().findAttrKey(getClusterNamelistKey()) != nullptr;
      holdsCluster =
          getClusterNameKey() != 0 && defined_->getAttributeSet().findAttrKey(getClusterNameKey()) != nullptr;
    }
    // Works on a copy, so that no lock on this object's attributes is held while setAttribute
    // runs.
    std::vector<CMAttribute> wanted;
    {
      CMAttributeSetIterator walk(attributes_, kLockShared);
      while (const CMAttribute* attribute = walk.getNext()) wanted.push_back(*attribute);
    }
    for (const CMAttribute& attribute : wanted) {
      if (!rc.OK()) break;
      const int whole = attribute.getFullAttrKey().getFullAttrKey();
      // Lets a subclass limit what reaches the item. A queue manager accepts only its two
      // repository keys and the product-defined mark.
      if (!writesAttribute(whole)) continue;
      // A value the item already holds is not set again: setting the name alone checks it
      // against every sibling, which a run over many queues cannot afford.
      bool same = false;
      {
        CMAttributeSetHold held(defined_->getAttributeSet(), kLockShared);
        const CMAttribute* present = defined_->getAttributeSet().findAttrKey(attribute.getFullAttrKey());
        same = present != nullptr && *present == attribute;
      }
      if (same) continue;
      unsigned code = 0;
      // An object is in a cluster by name or by namelist, not by both, so the opposite attribute
      // is cleared first. An item holding CLUSNL that is to get CLUSTER has CLUSNL emptied and
      // then CLUSTER set; if the clearing fails, the new value is not tried.
      if (whole == getClusterNameKey() && holdsNamelist) {
        code = defined_->setAttribute(emptyNamelist, 0, local::kAuditArgument, nullptr);
      } else if (whole == getClusterNamelistKey() && holdsCluster) {
        code = defined_->setAttribute(emptyCluster, 0, local::kAuditArgument, nullptr);
      }
      if (code == 0) code = defined_->setAttribute(attribute, 0, local::kAuditArgument, nullptr);
      if (code != 0) rc = CMReturnCode(local::widened(code));
    }
    // The closing call carries no attribute and passes 1 where the loop passed 0. It is made only
    // if each write before it was accepted, so a failed run does not reach it.
    if (rc.OK()) {
      const unsigned code = defined_->setAttribute(CMAttribute(), 1, local::kAuditArgument, nullptr);
      if (code != 0) rc = CMReturnCode(local::widened(code));
    }
    // Moves the item only when its parent object is bound to an item other than the present
    // parent. With no parent object, or an unbound one, the item stays where it is.
    CMConfigItem* target = parent_ != nullptr ? parent_->getDefinedObject() : nullptr;
    if (rc.OK() && target != nullptr && target != defined_->getParent()) {
      target->copyAsChild(*defined_, CMConfigItem::CopyAsChildOptions{.rc = &rc, .mode = local::kMoveMode,
                                                                      .uniqueName = 1});
      if (!rc.OK()) {
        CMTraceLine(local::kTraceUnit, "Error " + std::to_string(static_cast<unsigned>(rc)) +
                                           " moving generated object to new parent object");
        // The error is posted against the intended parent and also stays in rc, so the whole
        // update counts as failed.
        local::postError(target, rc);
      }
    }
    CMTraceLine(local::kTraceUnit, "Finished modifying attributes for ClusterGeneratedObject " + local::describe(*this));
  }
  work.setSuccess(rc.OK() ? 1 : 0);
  return static_cast<unsigned>(rc);
}

// Deletes the item only if it has no children, so a group must be handled after its members. An
// item that still has children is kept, and the result is 0 as for a successful delete.
unsigned VZClusterGeneratedObject::deleteDefinedObject() {
  namespace local = cluster_generated;
  if (defined_ == nullptr) return 0;
  unsigned code = 0;
  // The children are asked for before childItems is examined; the emptiness test relies on this
  // order.
  const CMConfigItemSet* children = defined_->getChildren(1, nullptr);
  if (children == nullptr || defined_->childItems().empty()) {
    code = local::widened(defined_->deleteFromConfig(0, nullptr, local::kDeletionArgument, nullptr));
    if (code == 0) CMTraceLine(local::kTraceUnit, "Deleted defined object for ClusterGeneratedObject " + local::describe(*this));
  }
  // The link is dropped on each path, so a second call finds nothing to do and returns 0.
  defined_ = nullptr;
  return code;
}

// ---- VZClusterGeneratedResourceGroup ----

VZClusterGeneratedResourceGroup::VZClusterGeneratedResourceGroup(const std::string& name,
                                                                 const CMAttributeSet& attributes)
    : VZClusterGeneratedObject(name, attributes, nullptr) {}

VZClusterGeneratedResourceGroup::VZClusterGeneratedResourceGroup(CMConfigItem& item)
    : VZClusterGeneratedObject(item) {}

VZClusterGeneratedResourceGroup::VZClusterGeneratedResourceGroup(const VZClusterGeneratedResourceGroup& other)
    : VZClusterGeneratedObject(other) {}

// Goes straight to the default parent rather than through parentFor, since a group built from a
// requirement has no parent object. It is also based on no other item.
CMConfigItem* VZClusterGeneratedResourceGroup::createDefinedObject(CMReturnCode& rc, CMConfigItem* defaultParent) {
  return cluster_generated::createItem(*this, rc, defaultParent, CMObjectType(CMObjectType::kResourceGroup),
                                       CMResourceType(0), nullptr);
}

// ---- VZClusterAssociatedObject ----

VZClusterAssociatedObject::VZClusterAssociatedObject(const std::string& name, const CMVZClusterSet* clusters,
                                                     const CMAttributeSet& attributes, CMConfigItem* associated,
                                                     VZClusterGeneratedObject* parent)
    : VZClusterGeneratedObject(name, attributes, parent), associated_(associated) {
  // A null set stands for no clusters; otherwise the object keeps its own copy.
  if (clusters != nullptr) clusters_ = *clusters;
}

VZClusterAssociatedObject::VZClusterAssociatedObject(const std::string& name, const CMVZClusterSet* clusters)
    : VZClusterGeneratedObject(name) {
  if (clusters != nullptr) clusters_ = *clusters;
}

VZClusterAssociatedObject::VZClusterAssociatedObject(const std::string& name) : VZClusterGeneratedObject(name) {}

VZClusterAssociatedObject::VZClusterAssociatedObject(CMConfigItem& item)
    : VZClusterGeneratedObject(item), associated_(item.getBasedOnPrototype(1)) {}

// clustersFrom_ is copied too, so a copy taken before the clusters were read will still read them
// from the item itself.
VZClusterAssociatedObject::VZClusterAssociatedObject(const VZClusterAssociatedObject& other)
    : VZClusterGeneratedObject(other),
      clusters_(other.clusters_),
      associated_(other.associated_),
      clustersFrom_(other.clustersFrom_) {}

// Reads the clusters from the item on the first request and forgets the source afterwards, so
// later calls return the stored set without asking again. The item must therefore live until the
// first call. An item that is not a CMVZResource adds nothing.
CMVZClusterSet* VZClusterAssociatedObject::getClusterSet() {
  if (clustersFrom_ != nullptr) {
    if (const auto* resource = dynamic_cast<const CMVZResource*>(clustersFrom_)) {
      resource->getClustersAssociatedWith(clusters_, nullptr);
    }
    clustersFrom_ = nullptr;
  }
  return &clusters_;
}

// Both sides go through getClusterSet, so clusters not yet read are fetched before the comparison.
// An object that returns no set matches nothing.
int VZClusterAssociatedObject::doClusterSetsMatch(VZClusterGeneratedObject& other) {
  const CMVZClusterSet* theirs = other.getClusterSet();
  return theirs != nullptr && *getClusterSet() == *theirs ? 1 : 0;
}

void VZClusterAssociatedObject::removeClusterAttributes() { VZClusterGeneratedObject::removeClusterAttributes(); }

// The key comes from the subclass, so the same call writes CLUSTER for a queue and REPOS for a
// queue manager. A namelist attribute already present is not removed; removeClusterAttributes does
// that.
void VZClusterAssociatedObject::addClusterNameAttribute(const std::string& name) {
  CMAttribute attribute(getClusterNameKey());
  attribute.setValue(name);
  replaceAttribute(attribute);
}

void VZClusterAssociatedObject::addClusterNamelistAttribute(const std::string& name) {
  CMAttribute attribute(getClusterNamelistKey());
  attribute.setValue(name);
  replaceAttribute(attribute);
}

// The default pair of keys, CLUSTER and CLUSNL. The queue manager overrides both, and the
// inherited code that removes, adds and writes cluster attributes follows.
int VZClusterAssociatedObject::getClusterNameKey() const { return cluster_generated::kClusterKey; }
int VZClusterAssociatedObject::getClusterNamelistKey() const { return cluster_generated::kClusterNamelistKey; }

// The old cluster attributes go first, because the base merge only replaces keys the other object
// holds. Without this, an object that had CLUSTER and now receives CLUSNL would end up with both.
// The type test is repeated here so that a refused merge leaves the attributes untouched.
int VZClusterAssociatedObject::merge(VZClusterGeneratedObject& other) {
  if (getObjectType() != other.getObjectType() || getResourceType() != other.getResourceType()) return 0;
  removeClusterAttributes();
  return VZClusterGeneratedObject::merge(other);
}

// Asks through getClusterSet, so clusters still waiting in an item are read before the test for a
// duplicate. A name already present is ignored.
void VZClusterAssociatedObject::addCluster(const std::string& name) {
  if (getClusterSet()->find(name) != nullptr) return;
  (void)clusters_.insert(std::make_unique<CMCollectableString>(name.c_str()));
}

// ---- Namelist ----

VZClusterGeneratedNamelist::VZClusterGeneratedNamelist(const std::string& name, const CMVZClusterSet* clusters,
                                                       const CMAttributeSet& attributes, CMConfigItem* associated,
                                                       VZClusterGeneratedObject* parent)
    : VZClusterAssociatedObject(name, clusters, attributes, associated, parent) {}

VZClusterGeneratedNamelist::VZClusterGeneratedNamelist(const std::string& name, const CMVZClusterSet* clusters)
    : VZClusterAssociatedObject(name, clusters) {}

// A namelist's clusters are the names it contains, so they are read from its contents at once
// rather than on first request.
VZClusterGeneratedNamelist::VZClusterGeneratedNamelist(CMConfigItem& item) : VZClusterAssociatedObject(item) {
  CMVZAttributes::addNamelistContents(item, clusters_);
}

CMConfigItem* VZClusterGeneratedNamelist::createDefinedObject(CMReturnCode& rc, CMConfigItem* defaultParent) {
  return cluster_generated::createItem(*this, rc, cluster_generated::parentFor(*this, defaultParent),
                                       CMObjectType(CMObjectType::kResource),
                                       CMResourceType(cmvz::kApplicationId, cmvz::kNamelist), getAssociatedItem());
}

// ---- Queue manager ----

VZClusterAssociatedQueueManager::VZClusterAssociatedQueueManager(const std::string& name,
                                                                 const CMVZClusterSet* clusters,
                                                                 const CMAttributeSet& attributes,
                                                                 CMConfigItem* associated,
                                                                 VZClusterGeneratedObject* parent)
    : VZClusterAssociatedObject(name, clusters, attributes, associated, parent) {}

VZClusterAssociatedQueueManager::VZClusterAssociatedQueueManager(const std::string& name)
    : VZClusterAssociatedObject(name) {}

// The base constructor stores the item's name, which is replaced here by its resource name.
// Comparison, hash and index key all use this name, so it must be settled before the object enters
// a list or an index.
VZClusterAssociatedQueueManager::VZClusterAssociatedQueueManager(CMConfigItem& item)
    : VZClusterAssociatedObject(item) {
  name_ = item.getResourceNameText(256);
  if (const auto* queueManager = dynamic_cast<const CMQueueManager*>(&item)) {
    queueManager->getClustersAssociatedWith(clusters_, nullptr);
  }
}

// Nothing is created: the given item is the queue manager, so the object binds to it and calls
// updateDefinedObject again, which now takes the branch for a bound object. defaultParent must not
// be null, because that second call depends on defined_ being set.
CMConfigItem* VZClusterAssociatedQueueManager::createDefinedObject(CMReturnCode& rc, CMConfigItem* defaultParent) {
  defined_ = defaultParent;
  rc = CMReturnCode(cluster_generated::widened(updateDefinedObject(defaultParent)));
  return defaultParent;
}

int VZClusterAssociatedQueueManager::getClusterNameKey() const { return cluster_generated::kRepositoryKey; }
int VZClusterAssociatedQueueManager::getClusterNamelistKey() const {
  return cluster_generated::kRepositoryNamelistKey;
}

// The object may carry many attributes of the queue manager, but only the repository settings and
// the product-defined mark are written back; the rest stay as the item has them.
bool VZClusterAssociatedQueueManager::writesAttribute(int wholeKey) const {
  return wholeKey == getClusterNameKey() || wholeKey == getClusterNamelistKey() ||
         wholeKey == cmattr::kProductDefined;
}

void VZClusterAssociatedQueueManager::removeClusterAttributes() {
  VZClusterAssociatedObject::removeClusterAttributes();
  // REPOS is put back after the removal because updateDefinedObject walks only the attributes held
  // here. If the key were absent and no merge supplied it, the item would keep its former REPOS
  // value.
  CMAttribute blank(getClusterNameKey());
  blank.setValue("");
  replaceAttribute(blank);
}

// ---- Local queue ----

VZClusterAssociatedLocalQueue::VZClusterAssociatedLocalQueue(const std::string& name, const CMVZClusterSet* clusters,
                                                             const CMAttributeSet& attributes,
                                                             CMConfigItem* associated,
                                                             VZClusterGeneratedObject* parent)
    : VZClusterAssociatedObject(name, clusters, attributes, associated, parent) {}

// Builds the local queue requirement from a cluster queue, bound to no item yet, so
// updateDefinedObject will create one.
VZClusterAssociatedLocalQueue::VZClusterAssociatedLocalQueue(CMClusterQueue& clusterQueue)
    : VZClusterAssociatedObject(clusterQueue.getNameText(200)) {
  {
    CMAttributeSetHold hold(clusterQueue.getAttributeSet(), kLockShared);
    attributes_.copyInto(clusterQueue.getAttributeSet());
  }
  CMConfigItem* prototype = clusterQueue.getBasedOnPrototype(1);
  if (prototype != nullptr) {
    const int type = prototype->getType().getType();
    // For these two types the prototype is itself based on the item wanted here, so the search
    // goes exactly one level further. The associated item may end up null.
    if (type == 5 || type == 6) prototype = prototype->getBasedOnPrototype(1);
  }
  associated_ = prototype;
}

// Only remembers the item; its clusters are read when getClusterSet is first called, so a queue
// whose clusters are not asked for costs no lookup.
VZClusterAssociatedLocalQueue::VZClusterAssociatedLocalQueue(CMConfigItem& item) : VZClusterAssociatedObject(item) {
  clustersFrom_ = &item;
}

CMConfigItem* VZClusterAssociatedLocalQueue::createDefinedObject(CMReturnCode& rc, CMConfigItem* defaultParent) {
  return cluster_generated::createItem(*this, rc, cluster_generated::parentFor(*this, defaultParent),
                                       CMObjectType(CMObjectType::kResource),
                                       CMResourceType(cmvz::kApplicationId, cmvz::kLocalQueue), getAssociatedItem());
}

// Takes its argument by value and so does not override the base merge, whose rules differ. It
// succeeds only for queues with the same associated item and no conflicting values, and fills in
// what this one lacks: A=1 with A=1, B=2 gives A=1, B=2, while A=1 with A=3 returns 0.
int VZClusterAssociatedLocalQueue::merge(VZClusterAssociatedLocalQueue other) {
  if (other.associated_ != associated_) return 0;
  CMAttributeSetIterator walk(other.attributes_, kLockShared);
  while (const CMAttribute* attribute = walk.getNext()) {
    // Modification times and users may differ between otherwise equal queues, so they are skipped;
    // comparing them would refuse such merges.
    if (!shouldAttributeBeGenerated(attribute->getFullAttrKey())) continue;
    const CMAttribute* mine = attributes_.findAttrKey(attribute->getFullAttrKey());
    if (mine == nullptr) {
      attributes_.insert(new CMAttribute(*attribute));
    } else if (!(*mine == *attribute)) {
      return 0;
    }
  }
  return 1;
}

// ---- Channels ----

VZClusterAssociatedChannel::VZClusterAssociatedChannel(const std::string& name, const CMVZClusterSet* clusters,
                                                       const CMAttributeSet& attributes, CMConfigItem* associated,
                                                       VZClusterGeneratedObject* parent)
    : VZClusterAssociatedObject(name, clusters, attributes, associated, parent) {}

// The clusters are left to be read on the first getClusterSet call, as for a local queue.
VZClusterAssociatedChannel::VZClusterAssociatedChannel(CMConfigItem& item) : VZClusterAssociatedObject(item) {
  clustersFrom_ = &item;
}

// A sender fresh from buildSender has neither parent nor associated item. Unless these are set
// later, for example by merge, it is created under the default parent and based on nothing.
CMConfigItem* VZClusterAssociatedSender::createDefinedObject(CMReturnCode& rc, CMConfigItem* defaultParent) {
  return cluster_generated::createItem(*this, rc, cluster_generated::parentFor(*this, defaultParent),
                                       CMObjectType(CMObjectType::kResource),
                                       CMResourceType(cmvz::kApplicationId, cmvz::kClusterSenderChannel),
                                       getAssociatedItem());
}

CMConfigItem* VZClusterAssociatedReceiver::createDefinedObject(CMReturnCode& rc, CMConfigItem* defaultParent) {
  return cluster_generated::createItem(*this, rc, cluster_generated::parentFor(*this, defaultParent),
                                       CMObjectType(CMObjectType::kResource),
                                       CMResourceType(cmvz::kApplicationId, cmvz::kClusterReceiverChannel),
                                       getAssociatedItem());
}

// Derives the sender that matches this receiver: same name, copied attributes, but its own channel
// type and attached queue manager. The receiver is not changed. The result is newly allocated and
// belongs to the caller, and it starts with no clusters.
VZClusterAssociatedSender* VZClusterAssociatedReceiver::buildSender(const CMConfigItem& queueManager) const {
  namespace local = cluster_generated;
  CMAttributeSet attributes(attributes_);
  // The type is rewritten only if the receiver has one; a missing CHLTYPE is not added. ATCHQMGR
  // below, in contrast, is set in any case.
  if (attributes.findAttrKey(local::kChannelTypeKey) != nullptr) {
    CMAttribute kind(local::kChannelTypeKey);
    kind.setValue(local::kClusterSenderKind);
    attributes.removeAndDestroy(local::kChannelTypeKey);
    attributes.insert(new CMAttribute(kind));
  }
  CMAttribute attached(local::kAttachedManagerKey);
  attached.setValue(queueManager.getNameText(200));
  attributes.removeAndDestroy(local::kAttachedManagerKey);
  attributes.insert(new CMAttribute(attached));
  return new VZClusterAssociatedSender(name_, nullptr, attributes, nullptr, nullptr);
}

// ---- Iterator and lists ----

VZClusterGeneratedObjectIterator::VZClusterGeneratedObjectIterator(const CMCollection& list, int objectType,
                                                                   const int* resourceTypes, int count)
    : list_(list), objectType_(objectType) {
  // The types are copied, so the caller's array need not outlive the iterator. A null array or a
  // count of 0 leaves the list empty, which matches all resource types.
  if (resourceTypes != nullptr && count != 0) resourceTypes_.assign(resourceTypes, resourceTypes + count);
}

// The position stays in next_, so each call goes on behind the last object returned, and null
// marks the end. An object type of 0 matches all types. The cast is unchecked, so the list may
// hold only generated objects.
VZClusterGeneratedObject* VZClusterGeneratedObjectIterator::nextMatching() {
  while (next_ < list_.size()) {
    auto* object = static_cast<VZClusterGeneratedObject*>(list_[next_++]);
    if (objectType_ != 0 && object->getObjectType() != objectType_) continue;
    if (!resourceTypes_.empty() &&
        std::find(resourceTypes_.begin(), resourceTypes_.end(), object->getResourceType()) == resourceTypes_.end()) {
      continue;
    }
    return object;
  }
  return nullptr;
}

// Compares entry by entry and returns the first equal object, so its cost grows with the list.
// VZClusterGeneratedIndex answers the same question by key.
VZClusterGeneratedObject* findGenerated(const CMCollection& list, const VZClusterGeneratedObject& wanted) {
  for (CMCollectable* entry : list) {
    if (wanted.isEqual(entry)) return static_cast<VZClusterGeneratedObject*>(entry);
  }
  return nullptr;
}

// Matches the pointer, not an equal object, and only takes it out of the list. The object is not
// deleted and remains the caller's to dispose of; one that is not listed is ignored.
void removeGenerated(CMCollection& list, const VZClusterGeneratedObject* object) {
  const auto at = std::find(list.begin(), list.end(), object);
  if (at != list.end()) list.erase(at);
}

// Here the list is treated as owner of its entries, so an object may appear in it only once.
// Pointers to these objects held elsewhere, such as in an index, must not be used afterwards.
void deleteGenerated(CMCollection& list) {
  for (CMCollectable* entry : list) delete entry;
  list.clear();
}

// The null character ends the name, so its last digits cannot run into the type numbers. Name Q1
// with object type 3 and resource type 7 gives Q1, a null character and then 3/7.
std::string VZClusterGeneratedIndex::keyOf(const VZClusterGeneratedObject& object) {
  return object.getName() + '\0' + std::to_string(object.getObjectType()) + '/' +
         std::to_string(object.getResourceType());
}

// The index stores the plain pointer and does not delete it. The key is computed now, so name and
// types must not change while the object is indexed.
void VZClusterGeneratedIndex::add(VZClusterGeneratedObject* object) { entries_.emplace(keyOf(*object), object); }

// Several objects can share a key, so the pointer picks the right one among them. The key is
// computed again from the object, which must therefore be dropped before it is deleted.
void VZClusterGeneratedIndex::drop(const VZClusterGeneratedObject* object) {
  auto [first, last] = entries_.equal_range(keyOf(*object));
  for (auto at = first; at != last; ++at) {
    if (at->second == object) {
      entries_.erase(at);
      return;
    }
  }
}

// Needs only an object with the wanted name and types, not an indexed one. If several entries
// share the key, the result may be any of them.
VZClusterGeneratedObject* VZClusterGeneratedIndex::find(const VZClusterGeneratedObject& wanted) const {
  const auto at = entries_.find(keyOf(wanted));
  return at != entries_.end() ? at->second : nullptr;
}
