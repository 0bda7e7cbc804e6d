// Import into the running configuration: the configuration as the import's target, the
// import of one named file (the host's import command) and the automatic import of the
// import folder (the background loop's first step).

#include <filesystem>
#include <vector>

#include "database/import.h"
#include "database/name_service.h"
#include "host/trace.h"
#include "manager/auto_import.h"
#include "manager/config_mgr_thread_owner.h"
#include "manager/config_work_unit.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "manager/import_driver.h"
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

}  // namespace

// What an import asks of the configuration. An imported record whose parent cannot be
// found is refused: made without its parent it would become a top-level item that no
// tree holds. The import's work unit is one file: until it ends, the target keeps the
// handles of the items it made, so a unit that backs out (a failure in the middle, a
// commit the database refuses) takes the items out of memory too. The file's global
// variables travel in the unit itself: they are stored by the write that commits it and
// added to the configuration's only then, so after a crash the file's items and its
// variables are both there or neither.
class CMConfiguration::ImportTarget : public CMImportTarget {
 public:
  explicit ImportTarget(CMConfiguration& configuration)
      : configuration_(configuration), names_(configuration.getNameServiceObject()) {}

  CMConfigItem* getObject(const CMObjectType& type) override { return configuration_.directory_.getObject(type, 0); }
  CMConfigItem* findByName(const char* name, const CMObjectType& type) override {
    return configuration_.directory_.find(name, type, CMResourceType(0));
  }
  CMConfigItem* find(const CMConfigHandle& handle) override {
    return configuration_.directory_.find(handle);
  }
  CMConfigHandle assignNewHandleId(const CMObjectType& type) override {
    return configuration_.directory_.assignNewHandleId(type, 0);
  }
  void mergeNewSymParms(const CMSymParmSet& parms) override {
    if (CMConfigWorkUnit* unit = activeConfigWorkUnit()) {
      unit->carryGlobalVariables(parms);
    } else {
      // No unit to travel in (an import outside one): they are added and saved at once.
      configuration_.getGlobalVariables().mergeNewSymParms(parms);
    }
  }
  CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord& record) override {
    const CMConfigHandle& parent = record.getKey().getParentHandle();
    if (!parent.isNull() && configuration_.directory_.find(parent) == nullptr) {
      char text[17];
      zebhost::tracePrintf(kUnit, "Parent %s of an imported item not found", parent.getExternChar(text, sizeof text));
      return nullptr;
    }
    // Kept before the item is made: whatever registers under the new handle belongs to
    // this file, also when the making fails half-way. An inherited record may meet an
    // expansion that was there before; it leaves with its parent when that was imported.
    const CMConfigHandle& handle = record.getKey().getHandle();
    if (!handle.isModelInherited()) made_.push_back(handle);
    return configuration_.items_.createItemFromDatabase(&record, nullptr, {.asNew = true, .verifyFound = true});
  }
  void expectItems(std::size_t items) override {
    // Each item queues its record's write in the unit and registers its handle.
    if (CMConfigWorkUnit* unit = activeConfigWorkUnit()) unit->reserve(items);
    CMLockGuard hold(configuration_.configLock(kHandleRegistryLock), kLockExclusive);
    configuration_.registry_.reserve(items);
  }
  void madeInImportUnit(const CMConfigHandle& handle) override { made_.push_back(handle); }
  void endOfImportUnit(int committed) override {
    if (!committed) {
      // Newest first: children leave before their parents.
      for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        CMConfigItem* item = registered(*it);
        if (item == nullptr) continue;
        releasePrototypes(*item);
        item->removeFromNameServer();
        // A top-level item is held by its type's set as well as by the registry.
        if (item->getParent() == nullptr) configuration_.items_.removeFromConfig(item);
        item->deleteForReExpansion();
      }
    }
    made_.clear();
  }

 private:
  // The item registered under the handle. Not find: a commit the database refused has
  // started the configuration's stop, and find answers nothing while it stops; the
  // items must leave all the same.
  CMConfigItem* registered(const CMConfigHandle& handle) const {
    CMLockGuard hold(configuration_.configLock(kHandleRegistryLock), kLockShared);
    const ConfigReference* entry = configuration_.registry_.find(handle);
    return entry != nullptr ? entry->getItem() : nullptr;
  }

  CMConfiguration& configuration_;
  // Every item of a file registers its name: the service thread takes them up together.
  CMNameService::UpdateHold names_;
  std::vector<CMConfigHandle> made_;
};

int CMConfiguration::autoImport() {
  ImportTarget target(*this);
  CMAutoImport import(*this, target);
  return static_cast<int>(import.runAsBackground());
}

unsigned CMConfiguration::importFile(const std::string& path, std::size_t* imported) {
  if (imported != nullptr) *imported = 0;
  const std::filesystem::path file(path);
  std::string baseName = file.filename().string();
  if (char* suffix = CMFileImport::whereSuffixBegins(baseName.data())) {
    baseName.resize(static_cast<std::size_t>(suffix - baseName.data()));
  }
  const std::string directory = file.has_parent_path() ? file.parent_path().string() + "/" : std::string();

  ImportTarget target(*this);
  // The whole file is one unit: a refusal or a failure leaves nothing of it stored.
  const unsigned rc = importInOneUnit(store_, target, kUnit, "CMConfiguration::importFile", [&]() -> unsigned {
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
