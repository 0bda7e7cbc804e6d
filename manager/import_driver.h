#pragma once
// CMImportDriver: adds the records of an export file to the running configuration. Every
// imported item gets a new handle; a translation table maps the file's handles to the
// new ones and the parents, prototypes and handle-valued attributes are rewritten
// through it. The prototype roots of the file are matched to the configuration's own,
// known installed applications and imported-file records by name; a known installed
// application keeps its library name, and a new one registers its application when it
// is made. The records
// come from a reader of database/ (CMImport, CMFileImport), which only reads; the
// driver makes the items through the target. One import per object, on one thread,
// inside the caller's work unit (the caller brackets it).

#include <cstddef>
#include <string>

#include "host/progress_report.h"
#include "objectmodel/config_handle.h"

class CMConfigItem;
class CMImport;
class CMObjectType;
class CMReturnedDataRecord;
class CMSymParmSet;

// What an import needs of the configuration it imports into.
class CMImportTarget {
 public:
  virtual ~CMImportTarget() = default;
  // The configuration's own item of a top-level type held once (the prototype roots);
  // null when there is none.
  virtual CMConfigItem* getObject(const CMObjectType& type) = 0;
  // The item of that name and type with resource type 0; null when none.
  virtual CMConfigItem* findByName(const char* name, const CMObjectType& type) = 0;
  // The agent item of the type (34 or 40) for the node, whatever its application: a node
  // has one agent. By default the item of that name with resource type 0.
  virtual CMConfigItem* findAgent(const char* node, const CMObjectType& type) { return findByName(node, type); }
  // The item of a handle, loaded when stored; null when none.
  virtual CMConfigItem* find(const CMConfigHandle& handle) = 0;
  // A new permanent handle of the type; the null handle when none is left.
  virtual CMConfigHandle assignNewHandleId(const CMObjectType& type) = 0;
  // Adds the parameters whose names are not yet global variables; a target may carry
  // them in the import's work unit, so that they are stored with its items or not at all.
  virtual void mergeNewSymParms(const CMSymParmSet& parms) = 0;
  // Creates and registers the item of a record, as loading does; null when refused.
  // `parent` is what find answered for the record's parent handle (null for a record
  // without one): the import looks it up once.
  virtual CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord& record, CMConfigItem* parent) = 0;
  // Asked when createItemFromDatabase made no item of the record: the refusal (a bare
  // message number) and, in `why`, the words that follow the record's naming ("has no
  // parent, ..."); 0 when the record is left out (a deletion mark). A target that only
  // reads the file makes nothing and refuses nothing.
  virtual unsigned whyNotMade(const CMReturnedDataRecord&, CMConfigItem*, std::string&) { return 0; }
  // Told before the items are made how many records the import will make items of, so
  // that what grows with each item can be sized once.
  virtual void expectItems(std::size_t) {}
  // Told the handle of an item the import makes soon (a few records ahead), so that a
  // target may start fetching what it will touch for it.
  virtual void comingItem(const CMConfigHandle&) {}
  // Told by whoever brackets the import's work unit once it has ended: committed, what
  // the import kept back takes effect; backed out, what it made leaves the configuration
  // again, so memory never holds what the store does not.
  virtual void endOfImportUnit(int) {}
  // An item the import's caller made in the same unit (the record of an imported file):
  // it leaves with the file's items should the unit back out.
  virtual void madeInImportUnit(const CMConfigHandle&) {}
};

class CMImportDriver {
 public:
  // The longest item name (CMConfigItem::maximumNameSize of every item class).
  static constexpr int kMaximumNameSize = 48;

  // A null target only reads the file.
  explicit CMImportDriver(CMImportTarget* target) : target_(target) {}

  // Reads every record of `source`, then imports them: 0, or the reading failure widened
  // into the framework package; an image that is not a record refuses the whole file
  // (6053) before anything is imported, an item whose name is longer than
  // kMaximumNameSize refuses it (6741, the stores' code for a name too long) where it is
  // met, and so does a record the target makes no item of for a reason it gives
  // (whyNotMade); the caller's work unit takes back what was made.
  unsigned importIntoConfiguration(CMImport& source);
  // Where the import tells how many of the file's items it has made (null: nowhere).
  void setProgressReport(zebhost::ProgressReport* report) { progress_ = report; }
  // What the last import made: items created or updated.
  std::size_t itemsImported() const { return itemsImported_; }
  // Why the last import refused its file, in words naming the record, when a record of
  // it was refused (a name too long, an item that could not be made); empty otherwise.
  const std::string& refusal() const { return refusal_; }

 private:
  CMImportTarget* target_;
  std::string refusal_;
  zebhost::ProgressReport* progress_ = nullptr;
  std::size_t itemsImported_ = 0;
};
