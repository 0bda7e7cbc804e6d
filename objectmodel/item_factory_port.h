#pragma once
// CMItemFactoryPort: the configuration's role as maker and keeper of items: building an
// item of a type (by the owning application), turning a stored record into an item,
// and taking items out of the configuration. Implementations are safe from any thread
// and take their own locks.

#include <functional>

#include "foundation/return_code.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CMConfigItem;
class CMReturnedDataRecord;

// How createItemFromDatabase treats the record it is given.
struct CMRecordLoad {
  // The item is made as a new one, not yet stored (an import's record), instead of as
  // the stored item the record is.
  bool asNew = false;
  // A prototype-inherited child already expanded for the record is verified when found
  // (find's verify).
  bool verifyFound = false;
};

// What an item is built from, by a configuration's factory or a maker standing in for
// an application's: parent, type, resource type, handle, attribute text, prototype and
// the prototype-inherited flag.
struct CMItemSpec {
  CMConfigItem* parent;
  CMObjectType type;
  CMResourceType resourceType;
  CMConfigHandle handle;
  const char* attributeText;
  const CMConfigItem* basedOn;
  int modelInherited;
};
using CMItemMaker = std::function<CMConfigItem*(const CMItemSpec&)>;

// What a creation is asked for, each part absent or off unless named: the parent (a
// root item without one), the type and resource type, the handle (a null one becomes a
// new permanent handle unless keepNullHandle), the attribute text, the prototype, the
// check of the active session's affinity, and the prototype-inherited mark.
struct CMNewItem {
  CMConfigItem* parent = nullptr;
  CMObjectType type{};
  CMResourceType resourceType{};
  CMConfigHandle handle{};
  const char* attributeText = nullptr;
  const CMConfigItem* basedOn = nullptr;
  bool keepNullHandle = false;
  bool checkAffinity = false;
  bool modelInherited = false;
};

// What a creation answers: the item (null when none was made) and the refusal, 0 when
// none. createNewItem may answer an item together with a refusal (its prototype was
// refused), so success is both.
struct [[nodiscard]] CMItemMade {
  CMConfigItem* item = nullptr;
  CMReturnCode code{};
  bool ok() const { return item != nullptr && code.OK(); }
  // The refusal, or `otherwise` when there was none (no item, yet no code).
  CMReturnCode codeOr(CMReturnCode otherwise) const { return code.bad() ? code : otherwise; }
};

class CMItemFactoryPort {
 public:
  virtual ~CMItemFactoryPort() = default;

  // Builds and registers an item of the type below `parent`: a null handle becomes a new
  // permanent one unless keepNullHandle is set. Null (code in rc) when it cannot be made.
  virtual CMConfigItem* createItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                                   const CMConfigHandle& handle, const char* attributeText,
                                   const CMConfigItem* basedOn, int keepNullHandle, CMReturnCode* rc,
                                   int checkAffinity, int modelInherited) = 0;
  // createItem without basedOn, then the item's setBasedOn (a failure lands in rc, the
  // item is still answered); raises the parent's structure counter, makes the name
  // unique and marks the item for storing.
  virtual CMConfigItem* createNewItem(CMConfigItem* parent, CMObjectType type, const CMResourceType& resourceType,
                                      const CMConfigHandle& handle, const char* attributeText,
                                      const CMConfigItem* basedOn, int keepNullHandle, CMReturnCode* rc,
                                      int checkAffinity, int modelInherited) = 0;
  // The same two by name; the refusal is answered instead of written through a pointer.
  CMItemMade createItem(const CMNewItem& wanted) { return make(wanted, false); }
  CMItemMade createNewItem(const CMNewItem& wanted) { return make(wanted, true); }
  // Turns a stored record below `parent` into an item, or applies it to the
  // prototype-inherited child it stands for; a deletion mark creates nothing. Answers the
  // item created or updated, or null.
  virtual CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord* record, CMConfigItem* parent,
                                               CMRecordLoad how) = 0;
  // Unregisters the item and keeps it for deletion when the last active request ends.
  virtual void remove(CMConfigItem* item) = 0;
  // Takes a root item out of the root set of its object type; nothing without that set.
  virtual void removeFromConfig(const CMConfigItem* item) = 0;

 private:
  CMItemMade make(const CMNewItem& wanted, bool asNew) {
    CMItemMade made;
    const int keepNullHandle = wanted.keepNullHandle ? 1 : 0;
    const int checkAffinity = wanted.checkAffinity ? 1 : 0;
    const int modelInherited = wanted.modelInherited ? 1 : 0;
    made.item = asNew ? createNewItem(wanted.parent, wanted.type, wanted.resourceType, wanted.handle,
                                      wanted.attributeText, wanted.basedOn, keepNullHandle, &made.code,
                                      checkAffinity, modelInherited)
                      : createItem(wanted.parent, wanted.type, wanted.resourceType, wanted.handle,
                                   wanted.attributeText, wanted.basedOn, keepNullHandle, &made.code, checkAffinity,
                                   modelInherited);
    return made;
  }
};
