#include "manager/import_driver.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "agents/agent_item_base.h"
#include "database/grv_rows.h"
#include "database/import.h"
#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "host/trace.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_block_arena.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/handle_translate_table.h"
#include "objectmodel/object_type.h"
#include "objectmodel/sym_parm.h"

namespace {

constexpr const char* kUnit = "ZEBCCMIM";
constinit const zebhost::TraceUnit kTrace(kUnit);

constexpr std::size_t kApplicationNameLength = 40;
constexpr std::size_t kImportedDataNameLength = 60;
// An agent's name, AGTNAME: the node it stands for.
constexpr short kAgentNameKey = cmagent::kName;
constexpr std::size_t kAgentNameLength = 48;
// The parameters getSymParms makes for each item; they are no global variables.
constexpr const char* kBuiltInParameters[] = {"CFGSYSNM", "HOSTNAME", "APPLNAME"};

const char* attributeText(const CMReturnedDataRecord& record) {
  const char* text = record.getData().getAttributeString();
  return text != nullptr ? text : "";
}

std::string valueOf(const CMAttributeSet& attributes, short number, std::size_t limit) {
  std::string value = attributes.getAttributeValue(CMAttributeKey(number, 0));
  if (value.size() > limit) value.resize(limit);
  return value;
}

// Sets the file's attributes on a known installed application; its library stays the
// one the configuration loaded, so an import can never point it at another file.
void updateKnownApplication(CMConfigItem& item, CMAttributeSet& attributes) {
  CMAttributeSetIterator walk(attributes, kLockShared);
  while (const CMAttribute* attribute = walk.getNext()) {
    if (attribute->getFullAttrKey() == CMAttributeKey(cmattr::kApplicationFileName, 0)) continue;
    (void)item.changeAttribute(*attribute);
  }
  item.updateDataBase(0);
}

}  // namespace

unsigned CMImportDriver::importIntoConfiguration(CMImport& source) {
  CMTraceScope trace(kTrace, "CMImportDriver::importIntoConfiguration", kTraceLevelPublic);
  itemsImported_ = 0;
  refusal_.clear();
  CMReturnedRecordSet set;
  if (const unsigned rc = source.getImportedRecords(set); rc != 0) {
    trace.setResult(static_cast<int>(cmrc::wideIfBare(rc)));
    return cmrc::wideIfBare(rc);
  }
  if (target_ == nullptr) return 0;
  // The records stay in the set, lent, instead of each moving to the heap on its own: one
  // done with is emptied where it lies and taken off this list.
  std::vector<CMReturnedDataRecord*> records;
  records.reserve(set.entries());
  while (CMReturnedDataRecord* record = set.next()) records.push_back(record);
  const auto dropRecord = [](CMReturnedDataRecord*& record) {
    record->getData() = CMRecordData();
    record = nullptr;
  };

  CMHandleTranslateTable table;
  table.reserve(records.size());
  // Records that get no handle here, and so everything below them: a child must never
  // land under another item that happens to hold its parent's old handle.
  std::set<CMConfigHandle> dropped;
  // First pass: match what the configuration has already and give the rest new handles,
  // so every parent and prototype is translated before any item is made.
  for (CMReturnedDataRecord*& record : records) {
    CMDataBaseKey& key = record->getKey();
    if (key.getHandle().isNull()) continue;
    if (!key.getParentHandle().isNull() && dropped.count(key.getParentHandle()) != 0) {
      dropped.insert(key.getHandle());
      dropRecord(record);
      continue;
    }
    const CMObjectType type = record->getData().getObjectType();
    const int number = type.getType();
    if (number & CMObjectType::kModelRootBit) {
      if (CMConfigItem* root = target_->getObject(type)) table.defineTranslation(key.getHandle(), root->getHandle());
      dropRecord(record);
      continue;
    }
    if (number == CMObjectType::kInstalledApplication) {
      CMAttributeSet attributes(attributeText(*record), 1);
      const std::string name = valueOf(attributes, cmattr::kApplicationName, kApplicationNameLength);
      if (CMConfigItem* known = name.empty() ? nullptr : target_->findByName(name.c_str(), type)) {
        updateKnownApplication(*known, attributes);
        ++itemsImported_;
        dropRecord(record);
        continue;
      }
      // A new one is made as any other item: that registers its application, which is how
      // a plug-in's own import file installs it. Its library is looked for in the plug-in
      // folder alone.
    }
    if (number == CMObjectType::kAutoImportedData) {
      const CMAttributeSet attributes(attributeText(*record), 1);
      const std::string name = valueOf(attributes, cmattr::kImportedFileName, kImportedDataNameLength);
      if (!name.empty() && target_->findByName(name.c_str(), type) != nullptr) {
        dropRecord(record);
        continue;
      }
    }
    const CMConfigHandle assigned = key.getHandle().isModelInherited()
                                        ? table.assignModelInheritedHandle(key.getHandle())
                                        : target_->assignNewHandleId(type);
    if (assigned.isNull()) {
      // No handle of the type is left (or the type has none): the item cannot be made.
      char text[17];
      zebhost::tracePrintf(kUnit, "No new handle for item %s", key.getHandle().getExternChar(text, sizeof text));
      dropped.insert(key.getHandle());
      dropRecord(record);
      continue;
    }
    table.defineTranslation(key.getHandle(), assigned);
    key.setHandle(assigned);
  }
  // Second pass: the global variables of the file's root, then the items in file order.
  const std::size_t total = static_cast<std::size_t>(
      std::count_if(records.begin(), records.end(), [](const auto& record) { return record != nullptr; }));
  target_->expectItems(total);
  // The items' attribute sets are made one after another and live on, as at a start-up
  // load: their blocks are carved from large chunks instead of each taking the
  // allocator's search of its bins.
  CMAttributeBlockArena::Scope attributeBlocks;
  std::size_t done = 0;
  // How many records ahead the target hears of an item to come: far enough for a cache
  // line to arrive, near enough that it is still there.
  constexpr std::size_t kComingAhead = 8;
  for (std::size_t at = 0; at < records.size(); ++at) {
    if (at + kComingAhead < records.size() && records[at + kComingAhead] != nullptr) {
      target_->comingItem(records[at + kComingAhead]->getKey().getHandle());
    }
    CMReturnedDataRecord*& record = records[at];
    if (record == nullptr) continue;
    if (progress_ != nullptr) progress_->progress(done++, total);
    CMDataBaseKey& key = record->getKey();
    if (key.getHandle().isNull()) {
      CMSymParmSet parms;
      parms = CMAttributeSet(attributeText(*record), 1);
      CMSymParmSet stored;
      for (CMSymParm* parm : parms) {
        const bool builtIn = std::any_of(std::begin(kBuiltInParameters), std::end(kBuiltInParameters),
                                         [&](const char* n) { return std::strcmp(n, parm->getName()) == 0; });
        if (!builtIn) stored.insert(new CMSymParm(*parm));
      }
      target_->mergeNewSymParms(stored);
      continue;
    }
    CMConfigItem* parent = nullptr;
    if (!key.getParentHandle().isNull()) {
      key.setParentHandle(table.translate(key.getParentHandle()));
      parent = target_->find(key.getParentHandle());
      if (parent != nullptr) parent->getChildren(1, nullptr);
    }
    CMRecordData& data = record->getData();
    if (!data.getBasedOnHandle().isNull()) data.setBasedOnHandle(table.translate(data.getBasedOnHandle()));
    // An agent stands for a node: the configuration's agent of that node is the one the
    // record meant, never a second item of the same name that no scan brings online.
    // Looked for here, just before the making: an agent scan may have made it while the
    // file's other items were being made.
    const int number = data.getObjectType().getType();
    if (number == CMObjectType::kConfigAgent || number == CMObjectType::kVantorAgent) {
      const CMAttributeSet attributes(attributeText(*record), 1);
      const std::string node = valueOf(attributes, kAgentNameKey, kAgentNameLength);
      if (!node.empty() && target_->findAgent(node.c_str(), data.getObjectType()) != nullptr) {
        ++itemsImported_;
        dropRecord(record);
        continue;
      }
    }
    CMConfigItem* item = target_->createItemFromDatabase(*record, parent);
    if (item == nullptr) {
      char text[17];
      zebhost::tracePrintf(kUnit, "Item %s not imported", key.getHandle().getExternChar(text, sizeof text));
      // A record dropped while the import reports success would lose the item unseen:
      // one the target says was refused refuses the file.
      std::string why;
      const unsigned rc = target_->whyNotMade(*record, parent, why);
      if (rc == 0) continue;
      refusal_ = "record " + std::to_string(at + 1) + " of the file (object type " + std::to_string(number) +
                 ", resource type " + std::to_string(data.getResourceType().getType()) + ") " + why;
      return cmrc::wideIfBare(rc);
    }
    const CMConfigHandle handle = key.getHandle();
    // The item holds its own copy of the record now: its text freed here serves the
    // items and writes that follow instead of fresh pages.
    dropRecord(record);
    if (item->translateHandlesInAttributes(table) != 0) item->updateDataBase(0);
    // The name as the item gives it (what the name service and the stores take), read
    // one character past the limit, on the stack: a text made for it cost a heap
    // allocation for every item.
    char name[kMaximumNameSize + 2] = {};
    item->getName(name, sizeof name);
    name[sizeof name - 1] = '\0';
    if (std::strlen(name) > static_cast<std::size_t>(kMaximumNameSize)) {
      // Refused as a store refuses a name it cannot hold; the caller's unit takes back
      // what the file made so far.
      char text[17];
      zebhost::tracePrintf(kUnit, "Item %s has a name longer than %d characters",
                           handle.getExternChar(text, sizeof text), kMaximumNameSize);
      refusal_ = "record " + std::to_string(at + 1) + " of the file (object type " +
                 std::to_string(item->getType().getType()) + ") names an item \"" +
                 std::string(name, static_cast<std::size_t>(kMaximumNameSize)) +
                 "...\", longer than the " + std::to_string(kMaximumNameSize) + " characters a name may have";
      return cmrc::wideIfBare(CMGRVRows::kNameTooLong);
    }
    ++itemsImported_;
  }
  if (progress_ != nullptr) progress_->progress(total, total);
  return 0;
}
