#pragma once
// CMItemFactoryRole: the configuration's item factory (objectmodel/item_factory_port.h)
// over the parts that make and keep items: the owning application's factory (through
// the application role), the maker the configuration was given for the framework's own
// items, the framework's classes, the directory that registers items and hands out
// their handles, and the session whose affinity a creation is checked against. It keeps
// the items removed while requests ran until the last request ends. The configuration
// owns the role. Safe from any thread: the maker is replaced whole under a mutex of its
// own, which every item made holds only to take a reference (no lock of the system's),
// and the removed items are under their own mutex.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "manager/request_tracker_ports.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/item_factory_port.h"

class CMApplicationRole;
class CMConfigurationPorts;
class CMDirectoryRole;
class CMSessionPort;

class CMItemFactoryRole : public CMItemFactoryPort, public CMRemovedItemList {
 public:
  struct Parts {
    CMDirectoryRole& directory;
    CMApplicationRole& applications;
    CMSessionPort& sessions;
    // The ports the items made are given.
    CMConfigurationPorts& configuration;
  };
  CMItemFactoryRole(const Parts& parts, CMItemMaker maker)
      : parts_(parts), maker_(std::make_shared<const CMItemMaker>(std::move(maker))) {}
  CMItemFactoryRole(const CMItemFactoryRole&) = delete;
  CMItemFactoryRole& operator=(const CMItemFactoryRole&) = delete;

  // ---- the port ----
  using CMItemFactoryPort::createItem;
  using CMItemFactoryPort::createNewItem;
  CMConfigItem* createItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                           const CMConfigHandle& handle, const char* attributeText, const CMConfigItem* basedOn,
                           int keepNullHandle, CMReturnCode* rc, int checkAffinity, int modelInherited) override;
  CMConfigItem* createNewItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                              const CMConfigHandle& handle, const char* attributeText, const CMConfigItem* basedOn,
                              int keepNullHandle, CMReturnCode* rc, int checkAffinity, int modelInherited) override;
  // how.asNew: the record comes from elsewhere (an import file) and its item is made as
  // new; how.verifyFound verifies the lookup of an expanded inherited item.
  CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord* record, CMConfigItem* parent,
                                       CMRecordLoad how) override;
  void remove(CMConfigItem* item) override;
  void removeFromConfig(const CMConfigItem* item) override;

  // ---- the maker and the removed items ----
  // Replaces the maker of the framework's own items; a making that read the old one
  // before goes on with it.
  void setItemMaker(CMItemMaker maker);
  // Keeps a removed item until deleteRemovedItems.
  void keepRemovedItem(CMConfigItem* item) override;
  // Deletes the items kept, but for a session a thread is still bound to, which waits
  // for a later call; runs when the last active request ended.
  void deleteRemovedItems() override;
  // Items waiting for the end of the last active request.
  std::size_t removedItemCount() const;
  // The shutdown's step: the kept items are deleted with everything else.
  void destroyRemovedItems();

 private:
  Parts parts_;
  mutable std::mutex makerMutex_;
  std::shared_ptr<const CMItemMaker> maker_;  // never null; under makerMutex_
  mutable std::mutex removedMutex_;
  CMConfigItemSet removedItems_;
};
