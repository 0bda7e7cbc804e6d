/*
 * Tells the items that depend on a virtual object that it has changed or moved. A version change
 * goes through notifyVirtualObjectChanged, which sets the pending flag, has the subclass list the
 * dependants and hands the list to a background thread; ZEBNotifyInBackground walks it, frees it
 * and clears the flag through endNotification. The flag must be set before the thread starts and
 * cleared on each path that starts none, or later changes would go unannounced. notifyMoved uses
 * the same list but tells the items directly and leaves the flag alone.
 */
#include "objectmodel/virtual_object.h"

#include <cstring>
#include <memory>

#include "foundation/config_environment.h"
#include "host/trace.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"

namespace {

constexpr const char* kUnit = "ZEBCCMVO";
// The background operation recorded for the notification thread.
constexpr int kNotifyOperation = 11;

// What the notification thread is handed: two pointers, sized for the platform's
// pointers rather than a fixed eight bytes.
struct NotificationBlock {
  CMVirtualObject* object;
  CMCollection* list;
};

void deleteList(CMCollection* list) {
  if (list == nullptr) return;
  for (CMCollectable* entry : *list) delete entry;
  delete list;
}

// A list the scope owns until it hands it on.
struct OwnedList {
  // The destructor frees the list and its entries on each early return or exception; after release
  // it finds null and does nothing.
  CMCollection* list = new CMCollection;
  ~OwnedList() { deleteList(list); }
  CMCollection* release() {
    CMCollection* taken = list;
    list = nullptr;
    return taken;
  }
};

}  // namespace

CMVirtualObject::CMVirtualObject(CMObjectType type, const CMConfigHandle& handle,
                                 CMConfigItem* parent, const CMConfigItem* basedOn,
                                 const char* attributeText, CMConfigurationPorts* configuration,
                                 int modelInherited)
    : CMConfigItem(type, handle, parent, basedOn, attributeText, configuration, modelInherited) {
  createLock("VirtualObject", 3);
}

CMVirtualObject::CMVirtualObject(const CMVirtualObject& other) : CMConfigItem(other) {
  // The pending flag is not taken from the other object: it gets its default of 0, since a thread
  // running for the original will never clear the flag of the copy.
  createLock("VirtualObject", 3);
}

CMVirtualObject::~CMVirtualObject() = default;

int CMVirtualObject::lockRequired() const { return 1; }

CMAttributeKey CMVirtualObject::getNameAttributeKey() const { return CMAttributeKey(cmattr::kVirtualObjectName); }

int CMVirtualObject::getResourceNameLength() const { return getNameLength(); }

void CMVirtualObject::getResourceName(char* buffer, int size) const { getName(buffer, size); }

int CMVirtualObject::getNumPossibleAttributes() const { return 1; }

void CMVirtualObject::getPossibleAttibutes(int* keys) const {
  // The caller's array needs room for as many keys as getNumPossibleAttributes returns.
  if (keys != nullptr) keys[0] = cmattr::kVirtualObjectName;
}

int CMVirtualObject::isLeaf() const { return 0; }

int CMVirtualObject::isUpdatable() const { return 0; }

void CMVirtualObject::incrementVersionNumber(VersionNumber::_VersionNumberType kind) {
  CMConfigItem::incrementVersionNumber(kind);
  // The base raises the version first, so the notification starts after the change. The call is
  // virtual: a subclass that overrides notifyVirtualObjectChanged adds its own work here.
  notifyVirtualObjectChanged();
}

// An empty list means nobody to tell, so without an override no thread is started.
void CMVirtualObject::buildNotificationList(CMCollection&) const {}

int CMVirtualObject::isNotificationPending() const {
  CMItemHold hold(*this, kLockExclusive);
  return notificationPending_;
}

void CMVirtualObject::notifyVirtualObjectChanged() {
  // The hold lasts to the end of the function. A thread that finishes early waits in
  // endNotification until this call has returned, so the flag cannot be cleared halfway through.
  CMItemHold hold(*this, kLockExclusive);
  // A change while a notification runs is not announced again: the running one tells
  // the items listed when it started.
  if (notificationPending_) return;
  notificationPending_ = 1;
  OwnedList owned;
  buildNotificationList(*owned.list);
  if (owned.list->empty()) {
    notificationPending_ = 0;
    return;
  }
  // Without a configuration there is no thread to tell the items on, nor items to find.
  CMConfigurationPorts* configuration = getConfiguration();
  NotificationBlock block{this, owned.list};
  if (configuration == nullptr ||
      !configuration->background().startBackgroundThread(ZEBNotifyInBackground, &block,
                                                         static_cast<int>(sizeof block))) {
    // The thread never ran, so nothing else will free the list or clear the flag.
    notificationPending_ = 0;
    return;
  }
  // The thread owns the list now and may already have deleted it; release only forgets the pointer
  // and does not touch the list.
  owned.release();
}

void CMVirtualObject::endNotification() {
  CMItemHold hold(*this, kLockExclusive);
  notificationPending_ = 0;
}

int ZEBNotifyInBackground(void* argument, CMThread*) {
  NotificationBlock block{};
  std::memcpy(&block, argument, sizeof block);
  // From here the thread owns the list, and the pointer frees it together with its signatures even
  // if an exception leaves this function.
  std::unique_ptr<CMCollection, void (*)(CMCollection*)> list(block.list, deleteList);
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  runRecoveryScope(
      kUnit, "ZEBNotifyInBackground",
      [&]() -> int {
        if (configuration != nullptr) {
          configuration->background().indicateBackgroundThread();
          configuration->background().setBackgroundOperation(kNotifyOperation, block.object);
          configuration->background().startRequest(argument);
        }
        for (CMCollectable* entry : *list) {
          const auto* signature = static_cast<const CMConfigItemSignature*>(entry);
          // Signatures name the items instead of pointing at them, so an item that can no longer
          // be found is traced and skipped while the rest are still told.
          if (CMConfigItem* item = signature->getItem(1)) {
            item->virtualObjectChanged(block.object);
          } else {
            zebhost::tracePrintf(kUnit, "Item to notify %s cannot be located", signature->c_str());
          }
        }
        return 0;
      },
      [&](const CMException& caught) -> int {
        // An exception has left the loop, so the entries after the failing one are not told; the
        // error is posted when there is a configuration to post it to.
        if (configuration != nullptr) {
          const CMBackgroundError error(CMReturnCode(caught.code()), block.object);
          configuration->background().postBackgroundError(error, 1);
        }
        return 0;
      });
  // This stands after the recovery scope so that it also follows a handled exception. Clearing the
  // flag is the last use of the virtual object here; from then on a new change can start another
  // notification.
  list.reset();
  block.object->endNotification();
  if (configuration != nullptr) configuration->background().endRequest(argument);
  return 0;
}

unsigned CMVirtualObject::notifyMoved(CMConfigItem* oldParent) const {
  OwnedList owned;
  buildNotificationList(*owned.list);
  // The method is const, but the dependants take a pointer they may change the object through.
  auto* self = const_cast<CMVirtualObject*>(this);
  for (CMCollectable* entry : *owned.list) {
    const auto* signature = static_cast<const CMConfigItemSignature*>(entry);
    if (CMConfigItem* item = signature->getItem(1)) {
      // The cast gives null when the old parent is null or no virtual object, and the dependants
      // are told all the same.
      item->notifyVirtualObjectChanged(self, dynamic_cast<CMVirtualObject*>(oldParent));
    }
  }
  return CMReturnCode(CMConfigItem::notifyMoved(oldParent));
}
