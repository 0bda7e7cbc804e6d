#pragma once
// CMExport: the walk that writes every stored record of the configuration as an export
// image: the root first (holding the stored global variables), then depth first every
// record below it, installed applications and the prototype roots (28, 27, 26) ahead of
// their other siblings. Each image is the record's externalized text without the use
// count and the referencing signatures. Subclasses take the images (putNextExportImage);
// CMFileExport writes them to an export file. One export per object, on one thread.

#include <cstdint>
#include <string>

#include "database/import_data.h"
#include "foundation/collectable.h"
#include "host/confined_file.h"
#include "host/progress_report.h"
#include "objectmodel/sym_parm.h"

class CMDataBaseServices;
class CMReturnedDataRecord;
class CMReturnedRecordSet;

class CMExport : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32733;
  // The children of a stored record could not be read: the file would miss them.
  static constexpr unsigned kChildrenNotRead = 6042;

  // Reads through `database`; `globals` are the stored global variables, which the
  // root image carries. `expectedRecords` (0 when unknown) paces the progress lines.
  CMExport(CMDataBaseServices* database, const CMSymParmSet& globals, std::size_t expectedRecords = 0);
  CMExport(const CMExport& other);
  CMExport& operator=(const CMExport& other);
  ~CMExport() override = default;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }

  // Runs the whole walk: 0, or the first failure widened into the framework package.
  virtual unsigned exportFromConfiguration();
  // Images handed over so far.
  std::size_t imagesWritten() const { return images_; }
  // Where the export tells each image it handed over (null: nowhere); the trace gets
  // its progress lines either way.
  void setProgressReport(zebhost::ProgressReport* report) { progress_ = report; }

 protected:
  // Takes one image; the base takes nothing and answers 0.
  virtual unsigned putNextExportImage(const std::string& image);

 private:
  unsigned putExportedRecord(CMReturnedDataRecord& record);
  unsigned putExportedRecords(CMReturnedRecordSet& set, bool readFromStore);
  void reportProgress();

  CMDataBaseServices* database_;
  CMSymParmSet globals_;
  std::size_t expected_;
  zebhost::ProgressReport* progress_ = nullptr;
  std::size_t images_ = 0;
  int progressTenths_ = 0;
  std::string image_;  // the image being handed over; its storage serves the next
};

// The export to a file of the export folder (ZEB_EXPORT_DIR, default "export" in the
// data folder), named by a bare name only. Lines end with CR LF. The file replaces an
// earlier one of the name only when the whole export succeeded.
class CMFileExport : public CMExport {
 public:
  static constexpr unsigned kLineNotWritten = 6041;
  // Longest image text on one line; a longer one continues on the next.
  static constexpr std::size_t kImageCharsPerLine = 79;
  // The lines go to the file in blocks of about this many bytes, the last when the walk
  // is done.
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  CMFileExport(CMDataBaseServices* database, const CMSymParmSet& globals, const char* fileName,
               std::size_t expectedRecords = 0);
  ~CMFileExport() override = default;

  unsigned exportFromConfiguration() override;
  // The folder exports go to.
  static std::filesystem::path directory();

 protected:
  unsigned putNextExportImage(const std::string& image) override;

 private:
  unsigned openFile();
  // Adds the image's lines to lines_: each of at most kImageCharsPerLine characters of
  // the image after 'C' when more follow, else ' ', and ended by CR LF.
  void appendImage(const std::string& image);
  // Writes lines_ to the file and empties it: 0, or kLineNotWritten after message 46.
  unsigned writeLines();
  // Message 46 with the system's error, and a line that says it in words.
  void reportWriteFailure(int error) const;

  std::string fileName_;
  std::string lines_;
  std::int32_t openFlag_ = 0;
  zebhost::ReplacingFile file_;
};
