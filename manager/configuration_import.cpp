// Import into the running configuration: the configuration as the import's target, the
// import of one named file (the host's import command) and the automatic import of the
// import folder (the background loop's first step).

#include <filesystem>

#include "database/import.h"
#include "host/trace.h"
#include "manager/auto_import.h"
#include "manager/configuration.h"
#include "manager/global_variables.h"
#include "objectmodel/data_base_record.h"

namespace {

constexpr const char* kUnit = "ZEBCCMIM";

unsigned widened(unsigned rc) { return CMReturnCode(rc).code(); }

}  // namespace

// What an import asks of the configuration. An imported record whose parent cannot be
// found is refused: made without its parent it would become a top-level item that no
// tree holds.
class CMConfiguration::ImportTarget : public CMImportTarget {
 public:
  explicit ImportTarget(CMConfiguration& configuration) : configuration_(configuration) {}

  CMConfigItem* getObject(const CMObjectType& type) override { return configuration_.getObject(type, 0); }
  CMConfigItem* findByName(const char* name, const CMObjectType& type) override {
    return configuration_.find(name, type, CMResourceType(0));
  }
  CMConfigItem* find(const CMConfigHandle& handle) override { return configuration_.find(handle, 1, 1); }
  CMConfigHandle assignNewHandleId(const CMObjectType& type) override {
    return configuration_.assignNewHandleId(type, 0);
  }
  void mergeNewSymParms(const CMSymParmSet& parms) override {
    configuration_.getGlobalVariables().mergeNewSymParms(parms);
  }
  CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord& record) override {
    const CMConfigHandle& parent = record.getKey().getParentHandle();
    if (!parent.isNull() && configuration_.find(parent, 1, 1) == nullptr) {
      char text[17];
      zebhost::tracePrintf(kUnit, "Parent %s of an imported item not found", parent.getExternChar(text, sizeof text));
      return nullptr;
    }
    return configuration_.createItemFromDatabase(&record, nullptr, 1, 1);
  }

 private:
  CMConfiguration& configuration_;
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
  getWorkUnit();
  const unsigned rc = runRecoveryScope(
      kUnit, "CMConfiguration::importFile",
      [&]() -> unsigned {
        CMFileImport import(&target, baseName.c_str(), directory.c_str());
        const unsigned result = import.importIntoConfiguration();
        if (imported != nullptr) *imported = import.itemsImported();
        return result;
      },
      [](const CMException& caught) -> unsigned { return widened(static_cast<unsigned>(caught)); });
  // The whole file is one unit: a refusal or a failure leaves nothing of it stored.
  const int committed = doneWithWorkUnit(rc == 0 ? 1 : 0);
  if (rc != 0) return rc;
  return committed != 0 ? 0u : widened(CMReturnCode::kNotStored);
}
