/*
 * Stands behind the item-factory fake: a creation asked of the items port comes to build, which
 * picks the class by type, notes the handle and puts a parentless item, unless it is a search,
 * among the directory's roots. make adds the store step, prototypeRoot reuses a root already
 * there, and alive checks the noted handles against the directory. The destructor unhooks the
 * factory first and then takes down the roots still held.
 */
#include "tests/support/stored_items.h"

#include <gtest/gtest.h>

#include "agents/scheduled_update.h"
#include "agents/selection_group.h"
#include "manager/background_transaction.h"
#include "objectmodel/config_item.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/model_reference.h"
#include "objectmodel/model_root.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_group_model.h"

namespace zebtest {

StoredItems::StoredItems(TestPorts& ports, Factory factory)
    : ports_(ports), factory_(std::move(factory)) {
  ports.buildStore();
  ports.buildDirectory();
  // The function handed over captures this, so the object must stay where it is until its
  // destructor replaces the function.
  ports.buildItems().setItemFactory([this](const CMItemSpec& spec) { return build(spec); });
}

StoredItems::~StoredItems() {
  // What is made from now on is the item factory's own.
  ports_.buildItems().setItemFactory({});
  FakeDirectory& directory = ports_.buildDirectory();
  for (CMConfigItem* root : roots_) {
    const CMObjectType type = root->getType();
    bool held = false;
    for (int i = 0; CMConfigItem* item = directory.getObject(type, i); ++i) {
      held = held || item == root;
    }
    if (!held) continue;
    // Out of the directory before the delete, so that it keeps no pointer to a freed root.
    directory.removeRoot(root);
    directory.forget(root);
    delete root;
  }
}

// A null result, as for an application's type when the test gave no factory, is neither noted nor
// made a root.
CMConfigItem* StoredItems::build(const CMItemSpec& spec) {
  CMConfigItem* item = nullptr;
  switch (spec.type.getType()) {
    case CMObjectType::kSelectionGroup:
      item = new CMSelectionGroup(spec.handle, spec.attributeText, &ports_);
      break;
    case CMObjectType::kScheduledUpdate:
      item = new CMScheduledUpdate(spec.handle, spec.parent, spec.attributeText);
      break;
    case CMObjectType::kBackgroundSearchTransaction:
      // No root: a search's worker walks the roots while other searches are made.
      made_.emplace_back(spec.type.getType(), spec.handle);
      return new CMBackgroundSearchTransaction(spec.handle);
    case CMObjectType::kResourceGroupModel:
      item = new CMResourceGroupModel(spec.handle, spec.parent, spec.attributeText, &ports_);
      break;
    case CMObjectType::kModelResourceRef:
      item = new CMModelResourceRef(spec.handle, spec.parent, spec.basedOn, spec.attributeText);
      break;
    case CMObjectType::kModelGroupRef:
      item = new CMModelGroupRef(spec.handle, spec.parent, spec.basedOn, spec.attributeText);
      break;
    case CMObjectType::kSystemModelRoot:
    case CMObjectType::kGroupModelRoot:
    case CMObjectType::kResourceModelRoot:
      item = new CMModelRoot(spec.type, spec.handle, &ports_);
      break;
    default:
      item = factory_ ? factory_(spec) : nullptr;
      break;
  }
  // The handle is noted, not the pointer, so alive can still ask about an item deleted since.
  if (item != nullptr) made_.emplace_back(spec.type.getType(), spec.handle);
  if (item != nullptr && spec.parent == nullptr) {
    ports_.buildDirectory().addRoot(item);
    // A selection group goes with its request.
    if (spec.type.getType() != CMObjectType::kSelectionGroup) roots_.push_back(item);
  }
  return item;
}

CMConfigItem* StoredItems::make(CMConfigItem* parent, int type, const std::string& attributes,
                                const CMConfigItem* basedOn, int resourceType) {
  const CMItemMade made =
      ports_.items().createNewItem({.parent = parent,
                                    .type = CMObjectType(type),
                                    .resourceType = CMResourceType(resourceType),
                                    .attributeText = attributes.c_str(),
                                    .basedOn = basedOn});
  CMConfigItem* item = made.item;
  EXPECT_NE(item, nullptr) << "type " << type << " rc " << static_cast<unsigned>(made.code) << " "
                           << attributes;
  if (item == nullptr) return nullptr;
  // The scope opens before the write and lasts until the return, so updateDataBase runs inside a
  // work unit.
  CMWorkUnitScope work(&ports_);
  EXPECT_EQ(item->updateDataBase(0), 1) << attributes;
  return item;
}

// With three handles of a type noted and one of them gone from the directory, the answer is 2.
std::size_t StoredItems::alive(int type) const {
  std::size_t count = 0;
  for (const auto& [madeType, handle] : made_) {
    if (madeType == type && ports_.buildDirectory().find(handle) != nullptr) ++count;
  }
  return count;
}

// Index 0 is the type's first root. A new one is made without a parent, so build puts it in the
// directory and the next call finds it there; unlike make, this calls no updateDataBase.
CMConfigItem* StoredItems::prototypeRoot(int type) {
  if (CMConfigItem* root = ports_.buildDirectory().getObject(CMObjectType(type), 0)) return root;
  const CMItemMade made = ports_.items().createNewItem({.type = CMObjectType(type)});
  EXPECT_NE(made.item, nullptr) << "prototype root " << type;
  return made.item;
}

}  // namespace zebtest
