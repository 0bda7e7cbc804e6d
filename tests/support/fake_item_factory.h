#pragma once
// The item-factory role for tests: CMItemFactoryPort that builds plain CMConfigItems, or
// what the test's factory builds, and registers them in the directory fake it is given
// (which outlives it); handles come from that directory. Items handed to remove that
// wait for deferred deletion are deleted with the fake. Items are made and removed from
// any thread (the factory the test sets must allow it); the settings are the test
// thread's.

#include <functional>
#include <mutex>
#include <vector>

#include "objectmodel/item_factory_port.h"
#include "tests/support/fake_directory.h"

namespace zebtest {

class FakeItemFactory : public CMItemFactoryPort {
 public:
  // When set, answers createNewItem in place of the item factory.
  using NewItemFactory =
      std::function<CMConfigItem*(CMConfigItem* parent, const char* attributeText)>;
  // What createItem and createItemFromDatabase build an item from.
  using ItemSpec = CMItemSpec;
  using ItemFactory = std::function<CMConfigItem*(const ItemSpec&)>;

  explicit FakeItemFactory(FakeDirectory& directory) : directory_(directory) {}
  ~FakeItemFactory() override;
  FakeItemFactory(const FakeItemFactory&) = delete;
  FakeItemFactory& operator=(const FakeItemFactory&) = delete;

  // Items are built by the factory (a plain CMConfigItem without one).
  void setItemFactory(ItemFactory factory) { factory_ = std::move(factory); }
  void setNewItemFactory(NewItemFactory factory) { newItemFactory_ = std::move(factory); }
  // Items handed to remove, in order.
  const std::vector<CMConfigItem*>& removedItems() const { return removed_; }
  // Deletes the removed items kept for deferred deletion (the destructor does it too).
  void deleteRemoved();

  using CMItemFactoryPort::createItem;
  using CMItemFactoryPort::createNewItem;
  CMConfigItem* createItem(CMConfigItem* parent, CMObjectType type,
                           const CMResourceType& resourceType, const CMConfigHandle& handle,
                           const char* attributeText, const CMConfigItem* basedOn,
                           int keepNullHandle, CMReturnCode* rc, int checkAffinity,
                           int modelInherited) override;
  CMConfigItem* createNewItem(CMConfigItem* parent, CMObjectType type,
                              const CMResourceType& resourceType, const CMConfigHandle& handle,
                              const char* attributeText, const CMConfigItem* basedOn,
                              int keepNullHandle, CMReturnCode* rc, int checkAffinity,
                              int modelInherited) override;
  CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord* record, CMConfigItem* parent,
                                       CMRecordLoad) override;
  void remove(CMConfigItem* item) override;
  void removeFromConfig(const CMConfigItem* item) override { directory_.removeRoot(item); }

 private:
  FakeDirectory& directory_;
  ItemFactory factory_;
  NewItemFactory newItemFactory_;
  std::mutex removedMutex_;  // guards removed_
  std::vector<CMConfigItem*> removed_;
};

}  // namespace zebtest
