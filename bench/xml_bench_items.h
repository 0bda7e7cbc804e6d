#pragma once
// The 50,000 items of the XML benchmarks: one managed-system group, 100 systems and 499
// queues each, every item with a name and a description that needs escaping, made on a
// real configuration in the front end's anchor (not stored). One at a time per process.

#include <string>

#include "manager/configuration.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"
#include "tests/support/front_end_host.h"
#include "tests/support/spec_item.h"

namespace zebbench {

// One group, 100 systems, 499 queues each: 50,000 items with the group.
inline constexpr int kSystems = 100;
inline constexpr int kQueuesPerSystem = 499;
inline constexpr int kItems = 1 + kSystems * (1 + kQueuesPerSystem);

// Items with two named attributes, RESNAME and CSGDESC, the description needing escapes.
class BenchItem : public zebtest::SpecItem {
 public:
  using SpecItem::SpecItem;
  int getNumPossibleAttributes() const override { return 2; }
  void getPossibleAttibutes(int* keys) const override {
    keys[0] = 8;
    keys[1] = 13;
  }
};

// The item maker of the benchmarks' configurations.
inline CMConfigItem* makeBenchItem(const CMItemSpec& spec) {
  const int type = spec.type.getType();
  if (type != CMObjectType::kManagedSystemGroup && type != CMObjectType::kManagedSystem &&
      type != CMObjectType::kResource) {
    return nullptr;
  }
  return new BenchItem(spec);
}

// Makes the items in the order of the document, each through make(parent, type,
// attribute text), which answers the item made; answers the group.
template <typename Make>
CMConfigItem* makeBenchItems(Make&& make) {
  CMConfigItem* group = make(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;GROUP;><13;0;1;all <systems> & more;>");
  for (int s = 0; s < kSystems; ++s) {
    CMConfigItem* system = make(group, CMObjectType::kManagedSystem,
                                "<8;0;1;SYSTEM" + std::to_string(s) + ";><13;0;1;system \"" + std::to_string(s) +
                                    "\" of the bench;>");
    for (int q = 0; q < kQueuesPerSystem; ++q) {
      make(system, CMObjectType::kResource,
           "<8;0;1;QUEUE." + std::to_string(s) + "." + std::to_string(q) + ";><13;0;1;orders <in> & 'out';>");
    }
  }
  return group;
}

struct Exported {
  zebtest::AnchoredConfiguration configuration;
  CMConfigItem* group = nullptr;
  std::string session;

  Exported() {
    configuration->items().setItemMaker(&makeBenchItem);
    group = makeBenchItems([this](CMConfigItem* parent, int type, const std::string& attributes) {
      return make(parent, type, attributes);
    });
    session = configuration.logOn("bench", 0);
  }
  CMConfigItem* make(CMConfigItem* parent, int type, const std::string& attributes) {
    return configuration->items()
        .createNewItem({.parent = parent, .type = CMObjectType(type), .attributeText = attributes.c_str()})
        .item;
  }
};

}  // namespace zebbench
