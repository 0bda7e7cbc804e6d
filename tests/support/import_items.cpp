/*
 * Builds an item for the four types the import stores, each offering one fixed list of possible
 * attribute keys.
 */
#include "tests/support/import_items.h"

#include <algorithm>
#include <iterator>

#include "objectmodel/object_type.h"
#include "tests/support/spec_item.h"

namespace zebtest {

namespace {

class ImportItem : public SpecItem {
 public:
  using SpecItem::SpecItem;
  int getNumPossibleAttributes() const override { return 6; }
  void getPossibleAttibutes(int* keys) const override {
    // The copy checks no size, so this list and the 6 of getNumPossibleAttributes must change
    // together; the last two keys are 20488 and 20493.
    const int possible[] = {8, 11, 13, 3000, kSampleAttributeBase + 8, kSampleAttributeBase + 13};
    std::copy(std::begin(possible), std::end(possible), keys);
  }
};

}  // namespace

CMConfigItem* makeImportItem(const CMItemSpec& spec) {
  const int type = spec.type.getType();
  if (type != CMObjectType::kManagedSystemGroup && type != CMObjectType::kManagedSystem &&
      type != CMObjectType::kResourceGroup && type != CMObjectType::kResource) {
    return nullptr;
  }
  return new ImportItem(spec);
}

}  // namespace zebtest
