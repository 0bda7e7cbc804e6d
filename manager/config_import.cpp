#include "manager/config_import.h"

#include <filesystem>
#include <vector>

#include "database/import.h"
#include "database/name_service.h"
#include "host/trace.h"
#include "manager/auto_import.h"
#include "manager/config_mgr_thread_owner.h"
#include "manager/config_work_unit.h"
#include "manager/directory_role.h"
#include "manager/global_variables.h"
#include "manager/import_driver.h"
#include "manager/item_factory_role.h"
#include "manager/store_role.h"
#include "objectmodel/config_item.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/sym_parm.h"

namespace {

constexpr const char* kUnit = "ZEBCCMIM";

// Takes an item's subtree off the prototypes it used, which counted it among their users.
void releasePrototypes(CMConfigItem& item) {
  for (CMConfigItem* child : item.childItems()) releasePrototypes(*child);
  if (item.isModelInherited()) return;
  if (CMConfigItem* prototype = item.getBasedOn(1)) prototype->notInUse(&item);
}

// What an import asks of the configuration. An imported record whose parent cannot be
// found is refused: made without its parent it would become a top-level item that no
// tree holds. The import's work unit is one file: until it ends, the target keeps the
// handles of the items it made, so a unit that backs out (a failure in the middle, a
// commit the database refuses) takes the items out of memory too. The file's global
// variables travel in the unit itself: they are stored by the write that commits it and
// added to the configuration's only then, so after a crash the file's items and its
// variables are both there or neither.
class ImportTarget : public CMImportTarget {
 public:
  explicit ImportTarget(const CMConfigImport::Parts& parts) : parts_(parts), names_(parts.nameService.get()) {}

  CMConfigItem* getObject(const CMObjectType& type) override { return parts_.directory.getObject(type, 0); }
  CMConfigItem* findByName(const char* name, const CMObjectType& type) override {
    return parts_.directory.find(name, type, CMResourceType(0));
  }
  CMConfigItem* find(const CMConfigHandle& handle) override { return parts_.directory.find(handle); }
  CMConfigHandle assignNewHandleId(const CMObjectType& type) override {
    return parts_.directory.assignNewHandleId(type, 0);
  }
  void mergeNewSymParms(const CMSymParmSet& parms) override {
    if (CMConfigWorkUnit* unit = activeConfigWorkUnit()) {
      unit->carryGlobalVariables(parms);
    } else {
      // No unit to travel in (an import outside one): they are added and saved at once.
      parts_.globalVariables.mergeNewSymParms(parms);
    }
  }
  CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord& record, CMConfigItem* parentItem) override {
    const CMConfigHandle& parent = record.getKey().getParentHandle();
    if (!parent.isNull() && parentItem == nullptr) {
      char text[17];
      zebhost::tracePrintf(kUnit, "Parent %s of an imported item not found", parent.getExternChar(text, sizeof text));
      return nullptr;
    }
    // Kept before the item is made: whatever registers under the new handle belongs to
    // this file, also when the making fails half-way. An inherited record may meet an
    // expansion that was there before; it leaves with its parent when that was imported.
    const CMConfigHandle& handle = record.getKey().getHandle();
    if (!handle.isModelInherited()) made_.push_back(handle);
    // The parent the import found is handed on, not looked up again.
    return parts_.items.createItemFromDatabase(&record, parentItem, {.asNew = true, .verifyFound = true});
  }
  void expectItems(std::size_t items) override {
    // Each item queues its record's write in the unit and registers its handle.
    if (CMConfigWorkUnit* unit = activeConfigWorkUnit()) unit->reserve(items);
    parts_.directory.reserveRegistered(items);
  }
  void comingItem(const CMConfigHandle& handle) override { parts_.directory.prefetchRegistered(handle); }
  void madeInImportUnit(const CMConfigHandle& handle) override { made_.push_back(handle); }
  void endOfImportUnit(int committed) override {
    if (!committed) {
      // Newest first: children leave before their parents.
      for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        // Not find: a commit the database refused has started the configuration's stop,
        // and find answers nothing while it stops; the items must leave all the same.
        CMConfigItem* item = parts_.directory.findRegistered(*it);
        if (item == nullptr) continue;
        releasePrototypes(*item);
        item->removeFromNameServer();
        // A top-level item is held by its type's set as well as by the registry.
        if (item->getParent() == nullptr) parts_.items.removeFromConfig(item);
        item->deleteForReExpansion();
      }
    }
    made_.clear();
  }

 private:
  const CMConfigImport::Parts& parts_;
  // Every item of a file registers its name: the service thread takes them up together.
  CMNameService::UpdateHold names_;
  std::vector<CMConfigHandle> made_;
};

}  // namespace

int CMConfigImport::autoImport() {
  ImportTarget target(parts_);
  CMAutoImport import(parts_.configuration, target);
  return static_cast<int>(import.runAsBackground());
}

unsigned CMConfigImport::importFile(const std::string& path, std::size_t* imported) {
  if (imported != nullptr) *imported = 0;
  const std::filesystem::path file(path);
  std::string baseName = file.filename().string();
  if (char* suffix = CMFileImport::whereSuffixBegins(baseName.data())) {
    baseName.resize(static_cast<std::size_t>(suffix - baseName.data()));
  }
  const std::string directory = file.has_parent_path() ? file.parent_path().string() + "/" : std::string();

  ImportTarget target(parts_);
  // The whole file is one unit: a refusal or a failure leaves nothing of it stored.
  const unsigned rc = importInOneUnit(parts_.store, target, kUnit, "CMConfiguration::importFile", [&]() -> unsigned {
    CMFileImport file(baseName.c_str(), directory.c_str());
    CMImportDriver import(&target);
    const unsigned result = import.importIntoConfiguration(file);
    if (imported != nullptr) *imported = import.itemsImported();
    return result;
  });
  // Nothing of a file whose unit backed out was imported, however far it got.
  if (rc != 0 && imported != nullptr) *imported = 0;
  return rc;
}
