// Construction, destruction, identity, the tree basics and locking of configuration
// items, and the services of the configuration that items reach.

#include "objectmodel/config_item.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "foundation/thread.h"
#include "objectmodel/application_port.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/runtime_state_port.h"
#include "objectmodel/sql_request_port.h"

namespace {

// The part of an item made on first need: another thread may make it meanwhile, and
// then its part is used and ours goes.
template <class Part>
Part& madeOnce(std::atomic<Part*>& slot) {
  // The acquire load pairs with the release in the exchange below: a thread that sees the pointer
  // also sees the finished part behind it.
  Part* part = slot.load(std::memory_order_acquire);
  if (part != nullptr) return *part;
  auto made = std::make_unique<Part>();
  // On success the slot takes over ownership, hence the release. On failure the exchange puts the
  // winner's pointer into `part`, and our own part is deleted when `made` goes out of scope.
  if (slot.compare_exchange_strong(part, made.get(), std::memory_order_acq_rel)) return *made.release();
  return *part;
}

}  // namespace

CMConfigItem::CMConfigItem() : attributes_(this) {}

CMConfigItem::CMConfigItem(CMObjectType type, const CMConfigHandle& handle, CMConfigItem* parent,
                           const CMConfigItem* basedOn, const char* attributeText,
                           CMConfigurationPorts*, int modelInherited)
    : basedOn_(basedOn),
      parent_(parent),
      modelInherited_(modelInherited),
      objectType_(type),
      attributes_(attributeText, this) {
  // The handle is set before the item enters its parent's children, because equality and hash go
  // by it. While this constructor runs, virtual calls on the item reach the CMConfigItem versions,
  // not those of a derived class.
  assignHandle(handle);
  // A text kept unread is taken up when the set reads it.
  if (!attributes_.isTextUnread()) takeAttributesRead();
  // addNewChild holds the parent itself.
  if (parent_ != nullptr) parent_->addNewChild(*this);
}

// Copies the item's own data but not its subtree, its attributes or its lock. The parent pointer
// is taken over without adding the copy to that parent's children.
CMConfigItem::CMConfigItem(const CMConfigItem& other)
    : CMCollectable(other),
      basedOn_(other.basedOn_),
      handle_(other.handle_),
      parent_(other.parent_),
      inDatabase_(other.inDatabase_.load()),
      actualExistsState_(other.actualExistsState_),
      attributesChanged_(other.attributesChanged_.load()),
      objectType_(other.objectType_),
      attributes_(this),
      versionNumber_(other.versionNumber_),
      timeLastModified_(other.timeLastModified_) {
  // The part is made only when there is a count worth carrying over, so copying a plain item
  // allocates nothing here.
  if (const Seldom* part = other.seldom(); part != nullptr && part->cachedUseCount != kUseCountNotRead) {
    seldomMade().cachedUseCount = part->cachedUseCount;
  }
  if (const Occasional* block = other.occasional()) {
    if (std::string user = block->lastUser(); !user.empty()) occasionalMade().setLastUser(std::move(user), false);
  }
}

CMConfigItem::~CMConfigItem() {
  // Only a lock of the item's own matters here. An item working under an ancestor's lock leaves
  // that lock alone, as it outlives the item.
  if (CMConfigMgrLock* lock = ownLock()) {
    // A thread may delete an item it still holds; every hold of this thread goes, so
    // that nothing is left recorded against a lock that no longer exists.
    const std::uint32_t self = CMThread::getCurrentThreadId();
    if (lock->getExclusiveOwner() == self) lock->release(kLockAllHolds);
    if (lock->getSharedCount(self) > 0) lock->release(kLockAllHolds);
  }
  // The seldom part owns the lock, so it may go only after the holds above are released. Deleting
  // a part that was never made is harmless, its pointer being null.
  delete occasional_.load();
  delete seldom_.load();
  dropResolvedCache();
  children_.reset();
}

CMConfigItem::Occasional& CMConfigItem::occasionalMade() const { return madeOnce(occasional_); }

CMConfigItem::Seldom& CMConfigItem::seldomMade() { return madeOnce(seldom_); }

// Moves the symbolic parameters from the attributes into the seldom part. The constructor calls it
// at once when the text has been read. Without such an attribute no part is made, and getSymParms
// answers its shared empty set.
void CMConfigItem::takeAttributesRead() {
  // Without a hold of the set: the item is being made and no other thread can reach it
  // yet, or the set's reader holds it and no other reader has been let in.
  if (const CMAttribute* parms = attributes_.CMAttributeSet::findAttrKey(CMAttributeKey(cmattr::kSymParms))) {
    seldomMade().symParms = *parms;
  }
}

const CMSymParmSet& CMConfigItem::getSymParms() const {
  static const CMSymParmSet none;
  // The parameters are known once the set has read its text.
  attributes_.readIfKept();
  // Fetched only after readIfKept: reading the text can be what creates the seldom part, and a
  // pointer taken earlier would still be null.
  const Seldom* part = seldom();
  return part != nullptr ? part->symParms : none;
}

// An item without a seldom part answers a shared null handle, so asking never allocates. The
// reference otherwise points into the item and is good only as long as the item lives.
const CMConfigHandle& CMConfigItem::getPermanentHandleField() const {
  static const CMConfigHandle none;
  const Seldom* part = seldom();
  return part != nullptr ? part->permanentHandle : none;
}

const CMConfigItem::VersionNumber& CMConfigItem::getBasedOnVersionAtResolve() const {
  static const VersionNumber none;
  const Seldom* part = seldom();
  return part != nullptr ? part->basedOnVersionAtResolve : none;
}

const CMConfigItem::VersionNumber& CMConfigItem::getBasedOnVersionAtExpand() const {
  static const VersionNumber none;
  const Seldom* part = seldom();
  return part != nullptr ? part->basedOnVersionAtExpand : none;
}

// An empty set clears an existing part but never makes one, since a missing part already means no
// parameters.
void CMConfigItem::replaceSymParms(const CMSymParmSet& parms) {
  if (!parms.isEmpty()) {
    seldomMade().symParms = parms;
  } else if (Seldom* part = seldom_.load(std::memory_order_acquire)) {
    part->symParms.clear();
  }
}

// Parses into a temporary first, so an outcome without parameters takes the clearing path of the
// other overload.
void CMConfigItem::replaceSymParms(const CMAttributeSet& attributes) {
  CMSymParmSet parsed;
  parsed = attributes;
  replaceSymParms(parsed);
}

std::string CMConfigItem::getLastModifiedBy() const {
  const Occasional* block = occasional();
  return block != nullptr ? block->lastUser() : std::string();
}

// From here on okToUse stops at this item instead of going up to an ancestor's lock. doneWith
// looks the lock up afresh, so a hold taken through the parent before this call would be released
// against the wrong lock; create it before the item is shared.
void CMConfigItem::createLock(const char* name, int level) {
  seldomMade().ownLock = std::make_unique<OwnLock>(*this, name, level);
}

// Items without a handle have no identity to compare, so such an item equals only itself.
// Otherwise two separate objects with the same handle count as equal.
int CMConfigItem::operator==(const CMConfigItem& other) const {
  if (getHandle().isNull()) return this == &other;
  return handle_ == other.handle_;
}

// Items with a null handle all hash to 0 although they are unequal, which a hash permits.
unsigned CMConfigItem::hash() const { return getHandle().hash(); }

bool CMConfigItem::isEqual(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return false;
  return *this == static_cast<const CMConfigItem&>(*other);
}

CMCollectable* CMConfigItem::newSpecies() const { return new CMConfigItem(); }

CMCollectable* CMConfigItem::copy() const { return new CMConfigItem(*this); }

// The text is held in a temporary that lives until the string has been built from it.
std::string CMConfigItem::lockOwnerHandleText() const { return getHandle().externText().c_str(); }

// A snapshot of pointers that the caller does not own. It does not expand the item, so an item
// whose children were never built gives an empty list.
std::vector<CMConfigItem*> CMConfigItem::childItems() const {
  if (!children_) return {};
  return std::vector<CMConfigItem*>(children_->begin(), children_->end());
}

// ---- Locking ----

int CMConfigItem::lockRequired() const { return 1; }

// The nearest lock on the way up serves the request, so a subtree without locks of its own shares
// its ancestor's. The answer is 0 when granted, and also when there is no lock up to the root.
int CMConfigItem::okToUse(_LockRequestType kind, _WaitRequestType wait) const {
  if (CMConfigMgrLock* lock = ownLock()) return lock->get(kind, wait);
  if (parent_) return parent_->okToUse(kind, wait);
  return 0;
}

// Walks the same way as okToUse, so it finds the same lock as long as neither the parents nor the
// locks have changed in between.
void CMConfigItem::doneWith(_LockRequestType kind) const {
  if (CMConfigMgrLock* lock = ownLock()) {
    lock->release(kind);
  } else if (parent_) {
    parent_->doneWith(kind);
  }
}

const CMLock* CMConfigItem::getLockPointer() const {
  if (const CMConfigMgrLock* lock = ownLock()) return lock;
  return parent_ ? parent_->getLockPointer() : nullptr;
}

// Locks from the root downwards, so that all callers take the locks of a path in the same order.
// For root A, child B and grandchild C the order is A, B, C. Items sharing one lock take it once
// each, and doneWithParents gives back as many.
int CMConfigItem::okToUseParents(_LockRequestType kind, _WaitRequestType wait) const {
  if (parent_) {
    int rc = parent_->okToUseParents(kind, wait);
    if (rc != 0) return rc;
  }
  int rc = okToUse(kind, wait);
  // A failure leaves nothing held: if C is refused, B and A are released here. If B is refused,
  // its own call has already released A, and C passes the code on.
  if (rc != 0 && parent_) parent_->doneWithParents(kind);
  return rc;
}

void CMConfigItem::doneWithParents(_LockRequestType kind) const {
  doneWith(kind);
  if (parent_) parent_->doneWithParents(kind);
}

// ---- The tree ----

CMConfigItem* CMConfigItem::getParent() const { return parent_; }

CMConfigHandle CMConfigItem::getParentHandle() const { return parent_ ? parent_->getHandle() : CMConfigHandle(); }

int CMConfigItem::addNewChild(CMConfigItem& child) {
  CMItemHold hold(*this, kLockExclusive);
  CMItemHold childHold(child, kLockShared);
  // Built when expanded, or when an item class's own expansion made the set itself.
  const auto built = [this] { return childrenExpanded_ || children_; };
  if (!built()) expandChildren(nullptr, nullptr);
  // Adding the child to an item whose expansion did not succeed would create the set, and later
  // calls would take that one-child set for the complete one. The child is left out and 0 is
  // returned instead.
  if (!built()) return 0;
  // An expanded item without a set had no children so far, and this is its first.
  if (!children_) children_ = std::make_unique<CMConfigItemSet>();
  children_->insert(&child);
  return 1;
}

int CMConfigItem::getNumberChildren() {
  const CMConfigItemSet* children = getChildren(1, nullptr);
  return children ? static_cast<int>(children->entries()) : 0;
}

// The search begins with the item itself. An ancestor of the right object type but another
// resource type does not end it. A null or empty list accepts any resource type.
const CMConfigItem* CMConfigItem::findAncestorMatching(const CMObjectType& type, const CMResourceType* types,
                                                       int count) const {
  for (const CMConfigItem* item = this; item != nullptr; item = item->parent_) {
    if (item->objectType_.getType() != type.getType()) continue;
    if (types == nullptr || count <= 0) return item;
    const CMResourceType resourceType = item->getResourceType();
    if (std::any_of(types, types + count,
                    [&](const CMResourceType& t) { return t.getType() == resourceType.getType(); })) {
      return item;
    }
  }
  return nullptr;
}

CMConfigItem* CMConfigItem::findAncestorMatching(const CMObjectType& type, const CMResourceType* types, int count) {
  // Without as_const this overload would call itself without end. Casting the const away is
  // allowed because this object was reached as non-const.
  return const_cast<CMConfigItem*>(std::as_const(*this).findAncestorMatching(type, types, count));
}

const CMConfigItem* CMConfigItem::findManagedSystemItem() const {
  for (const CMConfigItem* item = this; item != nullptr; item = item->parent_) {
    if (item->objectType_.getType() == CMObjectType::kManagedSystem) return item;
  }
  return nullptr;
}

// ---- Services of the configuration ----

CMConfigurationPorts* CMConfigItem::getConfiguration() const {
  // Looked up on each call and not kept in the item. It can be null, which is why the services
  // below test it and answer null, 0 or do nothing.
  return CMConfigurationPorts::current();
}

CM_Log* CMConfigItem::getLog() {
  CMConfigurationPorts* configuration = getConfiguration();
  return configuration ? configuration->runtime().getLog() : nullptr;
}

const char* CMConfigItem::getApplicationName() {
  CMConfigurationPorts* configuration = getConfiguration();
  const int id = getApplicationId();
  if (configuration == nullptr || id == 0) return nullptr;
  return configuration->applications().getApplicationName(id);
}

CM_SQL_Request* CMConfigItem::getSQLRequest(int type, const char* text1, const char* text2, int applicationId) {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return nullptr;
  // 0 means that the caller named no application. The managed system at or above this item then
  // supplies it, and it stays 0 if there is none.
  if (applicationId == 0) {
    if (const CMConfigItem* system = findManagedSystemItem()) applicationId = system->getApplicationId();
  }
  return configuration->sqlRequests().findSQLRequest(type, text1, text2, applicationId);
}

// Hands back a request obtained from getSQLRequest; the overload taking a lock kind is a different
// matter.
void CMConfigItem::doneWith(CM_SQL_Request* request) {
  if (CMConfigurationPorts* configuration = getConfiguration())
    configuration->sqlRequests().doneWith(request);
}

void CMConfigItem::postBackgroundError(const CMBackgroundError& error) {
  if (CMConfigurationPorts* configuration = getConfiguration())
    configuration->background().postBackgroundError(error, 1);
}

int CMConfigItem::getLocalTime(CMTime& time) {
  const CMConfigItem* system = findManagedSystemItem();
  // A managed system's own class answers its local time; the base item has none.
  if (system == nullptr || system == this) return 0;
  return const_cast<CMConfigItem*>(system)->getLocalTime(time);
}

const CMAffinity* CMConfigItem::getAffinity() const {
  CMConfigurationPorts* configuration = getConfiguration();
  return configuration ? configuration->applications().getApplicationAffinity(getApplicationId())
                       : nullptr;
}

int CMConfigItem::getResidForObjectType() const {
  CMConfigurationPorts* configuration = getConfiguration();
  return configuration
             ? configuration->applications().getResidForObjectType(objectType_, getResourceType())
             : 0;
}
