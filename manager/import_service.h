#pragma once
// CMImportService: the making of imported items for every reader of an import format
// (the export file of manager/import_driver.h, the XML document of the front end). The
// readers only read; the service makes the items under their parents, translates the
// applications' attributes, asks the right to create, stores the items in the import's
// work unit and backs them out. An export file's records come in their stored form and
// are made as a load makes them, with no session's right asked; items read from
// attributes get all the steps. It keeps the handle of every item it made in the open
// unit and takes exactly those items out of memory when the unit, or the part of it an
// item was made in, backs out. They are found in the handle registry, not by a lookup,
// which answers nothing once a commit the database refused has started the
// configuration's stop. One service per import (or per request of an import), used on
// one thread; the configuration owns the parts.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "database/name_service.h"
#include "foundation/substitution_text.h"
#include "manager/import_driver.h"
#include "manager/opened_part.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CMApplicationRegistry;
class CMApplicationRole;
class CMConfigurationPorts;
class CMDirectoryRole;
class CMGlobalVariables;
class CMItemFactoryRole;
class CMStoreRole;
class CMUserSession;

class CMImportService : public CMImportTarget {
 public:
  struct Parts {
    CMConfigurationPorts& configuration;  // the work units and the automatic import's background work
    CMStoreRole& store;
    CMDirectoryRole& directory;
    CMItemFactoryRole& items;
    CMApplicationRole& applications;
    const CMOpened<CMApplicationRegistry>& applicationRegistry;
    CMGlobalVariables& globalVariables;
    const CMOpened<CMNameService>& nameService;
  };
  struct Options {
    // Owns (shared) the parent new items are made under; none: nothing is owned.
    CMUserSession* session = nullptr;
    // The names of the items made wait for the name service past the service's end (an
    // import that goes on over several services) until wakeNamesAtEnd.
    bool deferNames = false;
    // The trace unit of the lines about items refused.
    const char* traceUnit = "ZEBCCMIM";
  };

  // Codes of the refusals of a new item (bare message numbers).
  static constexpr unsigned kParentRefuses = 6728;  // the parent takes no item of that type
  static constexpr unsigned kNotAtTop = 6731;       // only managed-system groups go at the top
  static constexpr unsigned kNotCreated = 6776;     // the item could not be made

  explicit CMImportService(const Parts& parts) : CMImportService(parts, Options{}) {}
  CMImportService(const Parts& parts, const Options& options);
  // Gives back the parent owned and ends a unit still open as its scope would.
  ~CMImportService() override;
  CMImportService(const CMImportService&) = delete;
  CMImportService& operator=(const CMImportService&) = delete;

  // ---- the records of an export file (CMImportTarget) ----
  CMConfigItem* getObject(const CMObjectType& type) override;
  CMConfigItem* findByName(const char* name, const CMObjectType& type) override;
  CMConfigItem* findAgent(const char* node, const CMObjectType& type) override;
  CMConfigItem* find(const CMConfigHandle& handle) override;
  CMConfigHandle assignNewHandleId(const CMObjectType& type) override;
  void mergeNewSymParms(const CMSymParmSet& parms) override;
  CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord& record, CMConfigItem* parent) override;
  // A record of an item not made for want of its place (no parent where its type needs
  // one, a parent or prototype that is nowhere) refuses its file with the codes of a new
  // item's refusals; a deletion mark, a type no class makes, or a record below one left
  // out, does not.
  unsigned whyNotMade(const CMReturnedDataRecord& record, CMConfigItem* parent, std::string& why) override;
  void expectItems(std::size_t items) override;
  void comingItem(const CMConfigHandle& handle) override;
  void madeInImportUnit(const CMConfigHandle& handle) override { made_.push_back(handle); }
  // Backed out (0): every item made in the unit leaves memory, newest first.
  void endOfImportUnit(int committed) override;

  // ---- new items from their attributes ----
  struct NewItem {
    CMConfigItem* parent = nullptr;  // null: at the top
    CMObjectType type;
    CMResourceType resourceType;
    // As read: an application's attributes in the reader's form, translated here.
    std::vector<CMAttribute> attributes;
  };
  struct Made {
    CMConfigItem* item = nullptr;  // null when refused
    CMResourceType resourceType;   // the one the attributes named, the item's made of
    unsigned rc = 0;               // the refusal
    CMSubstitutionText inserts;
    // The prototypes the item names (BASEDON), for linkPrototype once every item of the
    // import is there: an export writes the prototypes after the items based on them.
    std::vector<CMAttribute> prototypes;
  };
  // Makes, in a part of the unit of its own (the unit begun at the first item), the item
  // under its parent: owns the parent, translates the attributes, places the item, makes
  // it, sets its attributes, asks the session's right to create it by the name it now
  // carries, and stores it. A refusal takes back the part and the item with it.
  [[nodiscard]] Made makeItem(NewItem item);
  // Bases the item on the prototype its attribute names and stores it, in a part of its
  // own: 0, or the refusal with its inserts.
  [[nodiscard]] unsigned linkPrototype(CMConfigItem& item, const CMAttribute& basedOn, CMSubstitutionText& inserts);
  // Defines or changes the global variable at once: 0, or the refusal.
  [[nodiscard]] unsigned defineVariable(const char* name, const char* value, const char* description);

  // ---- the unit ----
  // Runs `body` (an export file's reading) in one unit of its own, committed only when
  // the body answered 0 (importInOneUnit of manager/auto_import.h): 0; the body's code; or
  // the commit's refusal. Nothing of a unit that did not commit stays in memory.
  [[nodiscard]] unsigned importInOneUnit(const char* function, const std::function<unsigned()>& body);
  // Ends the unit begun for the items (none: nothing to end), committing when `success`:
  // the parent owned is given back first, and the items made leave memory when the unit
  // did not commit. 1 when it committed or there was none.
  [[nodiscard]] int endUnit(int success);
  // The names wait no longer than the service's end.
  void wakeNamesAtEnd() { names_.wakeAtEnd(); }

 private:
  // Part of the unit that one item's making or linking writes; backed out alone unless
  // kept: its writes are taken back, then the items made in it leave.
  class Part;
  CMItemWorkUnit* unit();
  // 0 once the session owns `parent`, else the refusal.
  unsigned ownParent(CMConfigItem* parent);
  void releaseParent();
  // The application's attributes in their stored form, and the resource type they name.
  unsigned translate(NewItem& item, CMSubstitutionText& inserts) const;
  unsigned place(const NewItem& item, CMSubstitutionText& inserts) const;
  unsigned setAttributes(CMConfigItem& item, const std::vector<CMAttribute>& attributes, Made& made) const;
  // Takes the items made since the `from`th out of memory, newest first.
  void backOutMade(std::size_t from);
  // A scheduled update's record with its scheduler (attribute 47) that of the importing
  // session: the client's name, or none for background work.
  static constexpr short kSchedulerAttribute = 47;
  static constexpr int kSessionNameSize = 101;
  CMReturnedDataRecord withImportingScheduler(const CMReturnedDataRecord& record);

  Parts parts_;
  Options options_;
  // Every item of an import registers its name: the service thread takes them up together.
  CMNameService::UpdateHold names_;
  std::optional<CMWorkUnitScope> unit_;
  CMConfigItem* ownedParent_ = nullptr;  // the session's shared ownership, given back by endUnit
  // The handles of the items made in the open unit, in the order they were made.
  std::vector<CMConfigHandle> made_;
  // The records of an export file whose items were left out without a refusal.
  std::set<CMConfigHandle> leftOut_;
};
