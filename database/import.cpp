#include "database/import.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>

#include "foundation/message_log.h"
#include "foundation/return_codes.h"
#include "host/os_thread.h"
#include "host/trace.h"
#include "objectmodel/data_base_record.h"

namespace {

constexpr const char* kUnit = "ZEBCCMIM";
constexpr const char* kFileUnit = "ZEBCCMFI";
constinit const zebhost::TraceUnit kFileTrace(kFileUnit);

constexpr int kOpenFailureMessage = 44;
constexpr const char* kHeader = "$EXPORT$";
constexpr std::size_t kHeaderLength = 8;
constexpr std::size_t kReadBufferSize = std::size_t{1} << 20;
// Images handed over at once, and batches read ahead of the caller.
constexpr std::size_t kImagesPerBatch = 128;
constexpr std::size_t kBatchesAhead = 8;

// The attribute text of a record read from an image as the export writes it: nothing,
// or attributes from the first '<' to the last '>'. None at all: the image did not parse.
bool isRecordText(const CMRecordData& data) {
  if (data.getAttributeString() == nullptr) return false;
  // Its length is known: the text is not walked for its end.
  const std::string_view text = data.getAttributeText();
  return text.empty() || (text.front() == '<' && text.back() == '>');
}

}  // namespace

unsigned CMImport::getNextImportImage(CMImportData&) { return kNoMoreImages; }

unsigned CMImport::getImportedRecords(CMReturnedRecordSet& set) {
  // One image object serves every record: its text keeps its room from one to the next.
  CMImportData image;
  for (std::size_t number = 1;; ++number) {
    const unsigned rc = getNextImportImage(image);
    if (rc == kNoMoreImages || rc == cmrc::wide(kNoMoreImages)) return 0;
    if (rc != 0) return rc;
    // A file whose image is no record (binary bytes, a cut-off record, a line longer
    // than any export writes) is refused whole, before anything is imported: making
    // the items read so far would leave half a configuration.
    CMReturnedDataRecord record = image.takeReturnedDataRecord();
    if (!isRecordText(record.getData())) {
      if (const std::size_t line = lineOfLastImage(); line != 0) {
        zebhost::tracePrintf(kUnit, "Import image %zu at line %zu is not a configuration record", number, line);
      } else {
        zebhost::tracePrintf(kUnit, "Import image %zu is not a configuration record", number);
      }
      return kNotExportFile;
    }
    // Moved straight into the set's list, not through a record of its own on the heap.
    set.add(std::move(record));
    ++recordsRead_;
  }
}

// ---- CMFileImport ----

CMFileImport::CMFileImport(const char* baseName, const char* directory)
    : baseName_(baseName != nullptr ? baseName : ""), directory_(directory != nullptr ? directory : "") {}

// The queue between the read-ahead thread and the caller: batches of images, so that
// the two meet once per batch rather than once per image, at most kBatchesAhead of them,
// so that the reader stays a few batches ahead of the caller and no further.
struct CMFileImport::ReadAhead {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Batch> batches;
  std::vector<Batch> spare;  // given back by the caller
  bool stop = false;         // the caller wants no more images
  bool broke = false;        // the reader ended on an exception (storage): no more batches
  zebhost::OsThread thread;
};

CMFileImport::~CMFileImport() {
  if (ahead_ != nullptr) {
    {
      std::lock_guard<std::mutex> lock(ahead_->mutex);
      ahead_->stop = true;
    }
    ahead_->changed.notify_all();
    // Before the file and the buffer it reads into go away.
    ahead_->thread.joinOrDetach();
  }
}

std::string CMFileImport::fileName() const { return directory_ + baseName_ + getFileSuffix(); }

std::string CMFileImport::existingFileName() const {
  const std::string exact = fileName();
  std::error_code error;
  if (std::filesystem::exists(exact, error)) return exact;
  // The suffix is matched in any case, as the automatic import lists files.
  const std::filesystem::path folder = directory_.empty() ? std::filesystem::path(".") : std::filesystem::path(directory_);
  for (std::filesystem::directory_iterator walk(folder, error); !error && walk != std::filesystem::directory_iterator();
       walk.increment(error)) {
    std::string name = walk->path().filename().string();
    char* suffix = whereSuffixBegins(name.data());
    if (suffix != nullptr && static_cast<std::size_t>(suffix - name.data()) == baseName_.size() &&
        name.compare(0, baseName_.size(), baseName_) == 0) {
      return directory_ + name;
    }
  }
  return exact;
}

char* CMFileImport::whereSuffixBegins(char* name) {
  if (name == nullptr) return nullptr;
  const std::size_t length = std::strlen(name);
  const std::size_t suffix = std::strlen(getFileSuffix());
  if (length < suffix) return nullptr;
  char* at = name + length - suffix;
  for (std::size_t i = 0; i < suffix; ++i) {
    if (std::tolower(static_cast<unsigned char>(at[i])) != getFileSuffix()[i]) return nullptr;
  }
  return at;
}

int CMFileImport::isImportFile(const char* name) {
  if (name == nullptr) return 0;
  char copy[260] = {};
  std::strncpy(copy, name, sizeof copy - 1);
  char* suffix = whereSuffixBegins(copy);
  if (suffix == nullptr) return 0;
  *suffix = '\0';
  const char* base = copy;
  for (const char* p = copy; *p != '\0'; ++p) {
    if (*p == '\\' || *p == ':') base = p + 1;
  }
  if (std::strlen(base) < 5) return 0;
  return std::toupper(static_cast<unsigned char>(base[3])) == 'Q' &&
                 std::toupper(static_cast<unsigned char>(base[4])) == 'J'
             ? 1
             : 0;
}

bool CMFileImport::nextLine(std::string_view& line) {
  // A line is never cut at the end of what was read: a whole one is in the buffer, or
  // the rest of the file is.
  if (readEnd_ - readAt_ < static_cast<std::size_t>(kLineLength) && !readAll_) {
    std::memmove(readBuffer_.data(), readBuffer_.data() + readAt_, readEnd_ - readAt_);
    readEnd_ -= readAt_;
    readAt_ = 0;
    while (readEnd_ < readBuffer_.size() && !readAll_) {
      const long got = file_.read(readBuffer_.data() + readEnd_, readBuffer_.size() - readEnd_);
      if (got > 0) {
        readEnd_ += static_cast<std::size_t>(got);
      } else {
        readAll_ = true;
        readFailed_ = got < 0;
      }
    }
  }
  if (readAt_ == readEnd_) return false;
  // As a line reader with room for kLineLength characters takes it: up to its line end,
  // or kLineLength characters of a longer line, whose rest is the next line.
  const char* start = readBuffer_.data() + readAt_;
  const std::size_t room = std::min(readEnd_ - readAt_, static_cast<std::size_t>(kLineLength));
  const void* end = std::memchr(start, '\n', room);
  const std::size_t taken = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - start) + 1 : room;
  readAt_ += taken;
  ++linesRead_;
  // The file's last line without its line end: the file was cut inside it.
  // (A failed read is said as such, at the next line.)
  cutOff_ = end == nullptr && readAll_ && !readFailed_ && readAt_ == readEnd_;
  line = std::string_view(start, taken);
  // A NUL byte ends the line's text, as it ends a C string.
  if (const void* nul = std::memchr(start, '\0', taken)) line = line.substr(0, static_cast<const char*>(nul) - start);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

unsigned CMFileImport::getNextLogicalRecord(std::string_view& line) {
  if (!nextLine(line)) {
    if (readFailed_) {
      zebhost::tracePrintf(kUnit, "Import file %s could not be read after line %zu: %s", name_.c_str(), linesRead_,
                           std::strerror(file_.lastError()));
      return kFileNotOpened;
    }
    if (kFileTrace.on(zebhost::kTraceDetail)) zebhost::tracePrintf(kFileUnit, "Nothing read from import file");
    return kNoMoreImages;
  }
  if (kFileTrace.on(zebhost::kTraceFlow)) {
    zebhost::tracePrintf(kFileUnit, "Import record is: %.*s", static_cast<int>(line.size()), line.data());
  }
  return 0;
}

unsigned CMFileImport::readImage(Image& image) {
  // The image grows line by line in a text that keeps its room from the image before.
  std::string& text = image.text;
  text.clear();
  image.line = linesRead_ + 1;
  std::string_view line;
  for (bool continued = false;; continued = true) {
    if (const unsigned rc = getNextLogicalRecord(line); rc != 0) {
      if (kFileTrace.on(zebhost::kTraceDetail)) {
        zebhost::tracePrintf(kFileUnit, "Cant obtain next logical record from import file.  RC = %i", rc);
      }
      // The file ended where its record said another line follows.
      if (rc == kNoMoreImages && continued) return image.rc = cutOff(image.line);
      return image.rc = rc;
    }
    if (cutOff_) return image.rc = cutOff(image.line);
    if (!line.empty()) text.append(line.substr(1));
    if (line.empty() || line.front() != 'C') break;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return image.rc = text.empty() ? kNoMoreImages : 0;
}

unsigned CMFileImport::cutOff(std::size_t line) const {
  zebhost::tracePrintf(kUnit, "Import file %s ends inside the record of line %zu: the file is cut off", name_.c_str(),
                       line);
  return kNotExportFile;
}

void CMFileImport::readAhead(void* self) {
  CMFileImport& in = *static_cast<CMFileImport*>(self);
  ReadAhead& ahead = *in.ahead_;
  // A failure here (an image too long for the storage left) fails the import, as it
  // would on the caller's thread, instead of ending the process.
  try {
    in.readAheadBatches(ahead);
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(ahead.mutex);
      ahead.broke = true;
    }
    ahead.changed.notify_all();
  }
}

void CMFileImport::readAheadBatches(ReadAhead& ahead) {
  Batch batch;
  for (bool last = false; !last;) {
    if (batch.images.size() < kImagesPerBatch) batch.images.resize(kImagesPerBatch);
    last = readImage(batch.images[batch.count++]) != 0;
    if (!last && batch.count < kImagesPerBatch) continue;
    std::unique_lock<std::mutex> lock(ahead.mutex);
    ahead.changed.wait(lock, [&] { return ahead.stop || ahead.batches.size() < kBatchesAhead; });
    if (ahead.stop) return;
    ahead.batches.push_back(std::move(batch));
    batch = Batch();
    if (!ahead.spare.empty()) {
      batch = std::move(ahead.spare.back());
      ahead.spare.pop_back();
    }
    lock.unlock();
    ahead.changed.notify_all();
  }
}

unsigned CMFileImport::getNextImportImage(CMImportData& image) {
  if (openFlag_ == 0) {
    name_ = existingFileName();
    if (!file_.openForRead(name_)) {
      CM_Log::process().LogMessage(kOpenFailureMessage, name_.c_str(), 0);
      return kFileNotOpened;
    }
    openFlag_ = 1;
    // The file is read in large blocks into the import's own buffer, and its lines are
    // found there: no library call per line of a few dozen bytes.
    readBuffer_.resize(kReadBufferSize);
    std::string_view line;
    if (const unsigned rc = getNextLogicalRecord(line); rc != 0) {
      if (kFileTrace.on(zebhost::kTraceDetail)) {
        zebhost::tracePrintf(kFileUnit, "Cant obtain first logical record from import file.  RC = %i", rc);
      }
      return rc == kFileNotOpened ? rc : kNotExportFile;
    }
    if (line.substr(0, kHeaderLength) != std::string_view(kHeader, kHeaderLength)) return kNotExportFile;
    // Reading and splitting the file runs beside the caller's parsing of the images;
    // without a thread the caller reads them itself.
    ahead_ = std::make_unique<ReadAhead>();
    if (ahead_->thread.start(&CMFileImport::readAhead, this) != 0) ahead_.reset();
  }
  // Reading ended: every later call answers the same.
  if (endedWith_ != 0) return endedWith_;
  Image* next = &image_;
  if (ahead_ == nullptr) {
    readImage(image_);
  } else {
    if (batchAt_ == batch_.count) {
      std::unique_lock<std::mutex> lock(ahead_->mutex);
      ahead_->changed.wait(lock, [&] { return !ahead_->batches.empty() || ahead_->broke; });
      if (ahead_->batches.empty()) {
        zebhost::tracePrintf(kUnit, "Import file %s could not be read beyond the image at line %zu", name_.c_str(), imageLine_);
        return endedWith_ = kFileNotOpened;
      }
      if (!batch_.images.empty()) {
        batch_.count = 0;
        ahead_->spare.push_back(std::move(batch_));
      }
      batch_ = std::move(ahead_->batches.front());
      ahead_->batches.pop_front();
      batchAt_ = 0;
      lock.unlock();
      ahead_->changed.notify_all();
    }
    next = &batch_.images[batchAt_++];
  }
  imageLine_ = next->line;
  if (next->rc != 0) return endedWith_ = next->rc;
  // The image's text goes to the caller's object, and the room of the text it held
  // before comes back to the batch for the image read into it next.
  image.swapText(next->text);
  return 0;
}
