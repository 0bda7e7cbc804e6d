#pragma once
// CMImport: adds the records of an export file to the running configuration. Every
// imported item gets a new handle; a translation table maps the file's handles to the
// new ones and the parents, prototypes and handle-valued attributes are rewritten
// through it. The prototype roots of the file are matched to the configuration's own,
// known installed applications and imported-file records by name; an import never
// creates an installed application nor changes a plug-in's library name. Subclasses
// supply the images (getNextImportImage); CMFileImport reads them from an export file.
// One import per object, on one thread, inside the caller's work unit.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "database/import_data.h"
#include "foundation/collectable.h"
#include "host/progress_report.h"
#include "objectmodel/config_handle.h"

class CMConfigItem;
class CMObjectType;
class CMReturnedDataRecord;
class CMReturnedRecordSet;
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
  // The item of a handle, loaded when stored; null when none.
  virtual CMConfigItem* find(const CMConfigHandle& handle) = 0;
  // A new permanent handle of the type; the null handle when none is left.
  virtual CMConfigHandle assignNewHandleId(const CMObjectType& type) = 0;
  // Adds the parameters whose names are not yet global variables; a target may carry
  // them in the import's work unit, so that they are stored with its items or not at all.
  virtual void mergeNewSymParms(const CMSymParmSet& parms) = 0;
  // Creates and registers the item of a record, as loading does; null when refused.
  virtual CMConfigItem* createItemFromDatabase(const CMReturnedDataRecord& record) = 0;
  // Told by whoever brackets the import's work unit once it has ended: committed, what
  // the import kept back takes effect; backed out, what it made leaves the configuration
  // again, so memory never holds what the store does not.
  virtual void endOfImportUnit(int) {}
  // An item the import's caller made in the same unit (the record of an imported file):
  // it leaves with the file's items should the unit back out.
  virtual void madeInImportUnit(const CMConfigHandle&) {}
};

class CMImport : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32735;
  // getNextImportImage: no more images (the normal end).
  static constexpr unsigned kNoMoreImages = 6035;
  // An image that is not a stored record's text: the file is no export file.
  static constexpr unsigned kNotExportFile = 6053;
  // The longest item name (CMConfigItem::maximumNameSize of every item class).
  static constexpr int kMaximumNameSize = 48;

  explicit CMImport(CMImportTarget* target) : target_(target) {}
  CMImport(const CMImport& other) : CMCollectable(other), target_(other.target_), progress_(other.progress_) {}
  CMImport& operator=(const CMImport& other) {
    target_ = other.target_;
    progress_ = other.progress_;
    recordsRead_ = 0;
    itemsImported_ = 0;
    return *this;
  }
  ~CMImport() override = default;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }

  // Reads every image, then imports them: 0, or the reading failure widened into the
  // framework package; an image that is not a record refuses the whole file (6053)
  // before anything is imported, an item whose name is longer than kMaximumNameSize
  // refuses it (6741, the stores' code for a name too long) where it is met, and the
  // caller's work unit takes back what was made. Items that cannot be created are
  // skipped.
  virtual unsigned importIntoConfiguration();
  // Where the import tells how many of the file's items it has made (null: nowhere).
  void setProgressReport(zebhost::ProgressReport* report) { progress_ = report; }
  // What the last import read and made: images read, items created or updated.
  std::size_t recordsRead() const { return recordsRead_; }
  std::size_t itemsImported() const { return itemsImported_; }

 protected:
  // Fills `image` with the next image; the base has none (kNoMoreImages).
  virtual unsigned getNextImportImage(CMImportData& image);
  // Appends a record for every image in file order; 0 at the normal end, kNotExportFile
  // at an image that is not a record.
  unsigned getImportedRecords(CMReturnedRecordSet& set);

 private:
  CMImportTarget* target_;
  zebhost::ProgressReport* progress_ = nullptr;
  std::size_t recordsRead_ = 0;
  std::size_t itemsImported_ = 0;
};

// The images of the export file <directory><base name>.cdi.
class CMFileImport : public CMImport {
 public:
  static constexpr unsigned kFileNotOpened = 6037;
  // Characters of one line read at once, its line end included.
  static constexpr int kLineLength = 82;

  // Either text may be null (empty). The directory is joined straight in front of the
  // base name, so it ends with a separator unless it is empty.
  CMFileImport(CMImportTarget* target, const char* baseName, const char* directory);
  CMFileImport(const CMFileImport&) = delete;
  CMFileImport& operator=(const CMFileImport&) = delete;
  ~CMFileImport() override;

  static const char* getFileSuffix() { return ".cdi"; }
  // The suffix of `name` when it ends with ".cdi" in any case; null otherwise.
  static char* whereSuffixBegins(char* name);
  // Whether the automatic import takes the file: a ".cdi" file whose base name has
  // "QJ" as its fourth and fifth characters, case ignored.
  static int isImportFile(const char* name);
  std::string fileName() const;
  // The file to open: fileName, or the file of the folder whose name differs from it only
  // in the case of the suffix.
  std::string existingFileName() const;

 protected:
  unsigned getNextImportImage(CMImportData& image) override;

 private:
  unsigned getNextLogicalRecord(char* buffer);

  std::string baseName_;
  std::string directory_;
  std::int32_t openFlag_ = 0;
  std::FILE* file_ = nullptr;
};
