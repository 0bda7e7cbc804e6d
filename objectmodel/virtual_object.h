#pragma once
// CMVirtualObject: an item with no actual counterpart of its own that other items depend
// on (a cluster of managed systems, for example). The application's subclass names the
// dependants in buildNotificationList. Every version change starts a change
// notification on a configuration-manager worker thread of its own, at most one per
// virtual object at a time; a move tells the dependants at once, on the caller's thread.
//
// Ownership: as every item; a started notification thread owns its list of signatures
// and deletes itself. Locking: its own lock "VirtualObject" (level 3); the flag
// notificationPending is read and written only under it, exclusively, by the requesting
// thread and by the notification thread. The notification thread holds no lock of the
// virtual object while it tells the dependants. Safe from several threads.

#include "objectmodel/config_item.h"

class CMVirtualObject : public CMConfigItem {
 public:
  CMVirtualObject(CMObjectType type, const CMConfigHandle& handle, CMConfigItem* parent,
                  const CMConfigItem* basedOn, const char* attributeText, CMConfigurationPorts* configuration,
                  int modelInherited);
  // A copy starts with no notification pending.
  CMVirtualObject(const CMVirtualObject& other);
  ~CMVirtualObject() override;

  // ---- Slots that replace the item's, in slot order ----
 protected:
  int lockRequired() const override;
  CMAttributeKey getNameAttributeKey() const override;
  unsigned notifyMoved(CMConfigItem* oldParent) const override;

 public:
  int getResourceNameLength() const override;
  void getResourceName(char* buffer, int size) const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  int isLeaf() const override;
  int isUpdatable() const override;
  void incrementVersionNumber(VersionNumber::_VersionNumberType kind) override;

  // ---- Slots it adds ----
 protected:
  // Appends one CMConfigItemSignature (owned by the list) per item to tell; none here.
  virtual void buildNotificationList(CMCollection& list) const;

 public:
  using CMConfigItem::notifyVirtualObjectChanged;
  // Starts a change notification unless one is running.
  virtual void notifyVirtualObjectChanged();

  // Whether a change notification has started and not yet finished.
  int isNotificationPending() const;

 private:
  friend int ZEBNotifyInBackground(void* argument, CMThread* thread);
  void endNotification();

  int notificationPending_ = 0;
};

// The notification thread's function: tells each item of the list, then clears the
// virtual object's flag. The argument is the block of the virtual object and the list.
int ZEBNotifyInBackground(void* argument, CMThread* thread);
