#pragma once
// FakeTree: items a table test makes on the role fakes as a client's request makes them:
// built by the item-factory fake (the test's factory), stored through a work unit of the
// store fake, and each top-level item a root of the directory fake. The top-level items
// are the tree's: each goes, with its subtree, when the tree does. Make it after the
// TestPorts and the items' factory; for the test thread.

#include <string>
#include <vector>

#include "objectmodel/config_item.h"
#include "tests/support/test_ports.h"

namespace zebtest {

class FakeTree {
 public:
  explicit FakeTree(TestPorts& ports) : ports_(ports) {}
  ~FakeTree();
  FakeTree(const FakeTree&) = delete;
  FakeTree& operator=(const FakeTree&) = delete;

  // A stored item of the type below `parent` (null: a root) with the attribute text; null,
  // and a failure of the test, when it could not be made or stored.
  CMConfigItem* make(CMConfigItem* parent, int type, const std::string& attributes);

 private:
  TestPorts& ports_;
  std::vector<CMConfigItem*> roots_;
};

}  // namespace zebtest
