#pragma once
// StoredItems: the items of a test over the role fakes of its TestPorts, made as a
// client's request makes them. It answers the item-factory fake: the framework's own
// temporary selection groups, scheduled updates, searches, prototype roots, resource-group
// prototypes and references to prototypes, and every other
// item from the test's factory; an item made without a parent becomes a root of the
// directory fake, as the configuration puts it in its type's root set (so a request's
// new system groups and scheduled updates are found there, and named apart from the
// others); but for searches, which stay out of the roots their workers walk while
// others start. make stores an item through the store fake in a work unit of its own.
//
// It owns the roots made: as it goes, each root still in the directory fake leaves it and
// is deleted with what it holds (a root a request deleted is the item factory's, a
// selection group its request's). Declare it after the TestPorts and before the client
// fakes, whose sessions give back what they own before the items go.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "objectmodel/config_handle.h"
#include "objectmodel/item_factory_port.h"
#include "tests/support/test_ports.h"

class CMConfigItem;

namespace zebtest {

class StoredItems {
 public:
  using Factory = std::function<CMConfigItem*(const CMItemSpec&)>;

  // Builds the store, directory and item-factory fakes of `ports`; the items of the
  // applications come from `factory` (none: every such item is refused).
  explicit StoredItems(TestPorts& ports, Factory factory = {});
  ~StoredItems();
  StoredItems(const StoredItems&) = delete;
  StoredItems& operator=(const StoredItems&) = delete;

  // The item of the type below `parent` (null: a root) with the attribute text, based on
  // `basedOn`, stored; null (and a failure of the test) when it could not be made or
  // stored.
  CMConfigItem* make(CMConfigItem* parent, int type, const std::string& attributes,
                     const CMConfigItem* basedOn = nullptr, int resourceType = 0);
  // The prototype root of that type (made the first time it is asked for).
  CMConfigItem* prototypeRoot(int type);
  // How many of the items of that type made so far the directory fake still holds.
  std::size_t alive(int type) const;

 private:
  CMConfigItem* build(const CMItemSpec& spec);

  TestPorts& ports_;
  Factory factory_;
  std::vector<CMConfigItem*> roots_;
  std::vector<std::pair<int, CMConfigHandle>> made_;  // every item built, by type
};

}  // namespace zebtest
