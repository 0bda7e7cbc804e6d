#pragma once
// FakeTree: the items of a test's configuration on the role fakes, made through its item
// factory fake as a client's request makes them (the test sets what the factory builds),
// and stored through a work unit of the store fake when the test asks. The top-level
// items are roots of the directory fake and belong to the tree; each takes its subtree
// with it when the tree goes. Make one per test, after its TestPorts; for the test thread.

#include <string>
#include <vector>

#include "tests/support/test_ports.h"

class CMConfigItem;

namespace zebtest {

class FakeTree {
 public:
  explicit FakeTree(TestPorts& ports) : ports_(ports) {}
  ~FakeTree();
  FakeTree(const FakeTree&) = delete;
  FakeTree& operator=(const FakeTree&) = delete;

  // A new item of the type (and resource type) below `parent` (null: a root) with the
  // attribute text, based on `basedOn` when given; a failure of the test and null when
  // the factory made none or refused the prototype.
  CMConfigItem* make(CMConfigItem* parent, int type, const std::string& attributes,
                     const CMConfigItem* basedOn = nullptr, int resourceType = 0);
  // The same item, stored in a work unit of its own; a failure of the test and null when
  // it could not be made or stored.
  CMConfigItem* makeStored(CMConfigItem* parent, int type, const std::string& attributes);

 private:
  TestPorts& ports_;
  std::vector<CMConfigItem*> roots_;
};

}  // namespace zebtest
