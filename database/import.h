#pragma once
// CMImport: reads the images of an export file back as stored records, in file order;
// an image that is not a stored record's text refuses the whole file. Subclasses supply
// the images (getNextImportImage); CMFileImport reads them from an export file. What the
// records become in the configuration (new handles, matched roots and applications, the
// items made) is the manager's work (manager/import_driver.h). One reader per file, on
// one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/import_data.h"
#include "foundation/collectable.h"
#include "host/sequential_file.h"

class CMReturnedRecordSet;

class CMImport : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32735;
  // getNextImportImage: no more images (the normal end).
  static constexpr unsigned kNoMoreImages = 6035;
  // An image that is not a stored record's text: the file is no export file.
  static constexpr unsigned kNotExportFile = 6053;

  CMImport() = default;
  CMImport(const CMImport& other) : CMCollectable(other) {}
  CMImport& operator=(const CMImport&) {
    recordsRead_ = 0;
    return *this;
  }
  ~CMImport() override = default;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }

  // Appends a record for every image in file order; 0 at the normal end, kNotExportFile
  // at an image that is not a record, else what reading an image failed with.
  unsigned getImportedRecords(CMReturnedRecordSet& set);
  // Images read as records so far.
  std::size_t recordsRead() const { return recordsRead_; }

 protected:
  // Fills `image` with the next image; the base has none (kNoMoreImages).
  virtual unsigned getNextImportImage(CMImportData& image);
  // The line of the file where the image last filled begins; 0 when not known.
  virtual std::size_t lineOfLastImage() const { return 0; }

 private:
  std::size_t recordsRead_ = 0;
};

// The images of the export file <directory><base name>.cdi.
// The images of the export file <directory><base name>.cdi. Once the header is read, a
// thread of its own reads the file ahead and splits it into images while the caller
// turns the images before into records; it ends with the reader object, which joins it.
// A failed read of the file fails the import (kFileNotOpened) at the image where it
// happened, never ends it early as if the file ended there.
class CMFileImport : public CMImport {
 public:
  static constexpr unsigned kFileNotOpened = 6037;
  // Characters of one line read at once, its line end included.
  static constexpr int kLineLength = 82;

  // Either text may be null (empty). The directory is joined straight in front of the
  // base name, so it ends with a separator unless it is empty.
  CMFileImport(const char* baseName, const char* directory);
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
  std::size_t lineOfLastImage() const override { return imageLine_; }

 private:
  struct Image {
    unsigned rc = 0;  // 0, or how reading ended here (no image then)
    std::size_t line = 0;
    std::string text;
  };
  // Images handed over together; the caller gives a batch back once it has taken its
  // images, and its texts keep their room for the images read into it next.
  struct Batch {
    std::vector<Image> images;
    std::size_t count = 0;
  };
  struct ReadAhead;

  // The next line of the file without its line end; false at the end of the file or
  // when a read failed (readFailed_).
  bool nextLine(std::string_view& line);
  unsigned getNextLogicalRecord(std::string_view& line);
  // The next image of the file, from the line after the header on: 0; kNoMoreImages at
  // the end of the file or a blank image; kFileNotOpened when a read failed.
  unsigned readImage(Image& image);
  // A file cut inside the record that begins at `line` is no whole export file: refused
  // (kNotExportFile), with a trace line, rather than imported without its last record.
  unsigned cutOff(std::size_t line) const;
  // The read-ahead thread's work: images in batches into the queue until the last; a
  // failure ends it with the queue marked broken.
  static void readAhead(void* self);
  void readAheadBatches(ReadAhead& ahead);

  std::string baseName_;
  std::string directory_;
  std::int32_t openFlag_ = 0;
  zebhost::SequentialFile file_;
  std::string name_;  // the file opened
  // What was read of the file and not yet taken as lines: readBuffer_[readAt_, readEnd_).
  // Used by one thread at a time: the caller's until the read-ahead starts, then its.
  std::vector<char> readBuffer_;
  std::size_t readAt_ = 0;
  std::size_t readEnd_ = 0;
  std::size_t linesRead_ = 0;
  bool readAll_ = false;     // the end of the file (or a failed read) was met
  bool readFailed_ = false;  // a read failed with file_.lastError()
  bool cutOff_ = false;      // the line last taken is the file's last and has no line end
  // The caller's side: the batch of images being handed out, and the image last handed.
  std::unique_ptr<ReadAhead> ahead_;
  Batch batch_;
  std::size_t batchAt_ = 0;
  Image image_;
  std::size_t imageLine_ = 0;
  unsigned endedWith_ = 0;  // how reading ended, once it has
};
