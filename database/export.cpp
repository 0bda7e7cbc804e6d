#include "database/export.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/config_environment.h"
#include "foundation/message_log.h"
#include "host/trace.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/data_base_services.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/object_type.h"

namespace {

constexpr const char* kUnit = "ZEBCCMEX";
constinit const zebhost::TraceUnit kTrace(kUnit);
constexpr const char* kFileUnit = "ZEBCCMFX";
constinit const zebhost::TraceUnit kFileTrace(kFileUnit);

constexpr int kOpenFailureMessage = 45;
constexpr int kWriteFailureMessage = 46;
constexpr const char* kHeader = "$EXPORT$";
// Export files keep their text-mode line ends on every platform.
constexpr const char* kLineEnd = "\r\n";

// Siblings of these types go first, in this order: installed applications, then the
// prototype roots, so an import meets them before the items that refer to them.
constexpr std::array<int, 4> kTypesFirst = {CMObjectType::kInstalledApplication, CMObjectType::kResourceModelRoot,
                                            CMObjectType::kGroupModelRoot, CMObjectType::kSystemModelRoot};

// Appends the attribute text of `text` without the attributes no export carries: the
// use count and the referencing signatures belong to the configuration that counted them.
void appendExportedAttributes(std::string& out, const char* text) {
  CMAttributeSet attributes(text != nullptr ? text : "", 1);
  attributes.removeAndDestroy(CMAttributeKey(cmattr::kUseCount, 0));
  attributes.removeAndDestroy(CMAttributeKey(cmattr::kReferencingSignatures, 0));
  const std::size_t at = out.size();
  // The size is exact: the text takes all of it but the NUL.
  const int size = attributes.getCharAttributeSize();
  out.resize(at + static_cast<std::size_t>(size));
  attributes.getCharAttribute(out.data() + at, size);
  out.resize(at + static_cast<std::size_t>(size) - 1);
}

}  // namespace

CMExport::CMExport(CMDataBaseServices* database, const CMSymParmSet& globals, std::size_t expectedRecords)
    : database_(database), globals_(globals), expected_(expectedRecords) {}

CMExport::CMExport(const CMExport& other)
    : CMCollectable(other),
      database_(other.database_),
      globals_(other.globals_),
      expected_(other.expected_),
      progress_(other.progress_) {}

CMExport& CMExport::operator=(const CMExport& other) {
  if (this != &other) {
    database_ = other.database_;
    globals_ = other.globals_;
    expected_ = other.expected_;
    progress_ = other.progress_;
  }
  return *this;
}

unsigned CMExport::putNextExportImage(const std::string&) { return 0; }

unsigned CMExport::exportFromConfiguration() {
  CMTraceScope trace(kTrace, "CMExport::exportFromConfiguration", kTraceLevelPublic);
  images_ = 0;
  progressTenths_ = 0;
  CMAttributeSet rootAttributes;
  rootAttributes.insert(new CMAttribute(globals_));
  std::string rootText(static_cast<std::size_t>(rootAttributes.getCharAttributeSize()), '\0');
  rootAttributes.getCharAttribute(rootText.data(), static_cast<int>(rootText.size()));
  rootText.resize(std::strlen(rootText.c_str()));

  CMRecordData data(CMObjectType(0), CMConfigHandle(), CMResourceType(0), rootText.c_str(), 0, "");
  CMReturnedRecordSet set;
  set.add(std::make_unique<CMReturnedDataRecord>(CMDataBaseKey(CMConfigHandle(), CMConfigHandle()), data));
  const unsigned rc = cmrc::wideIfBare(putExportedRecords(set, false));
  trace.setResult(static_cast<int>(rc));
  return rc;
}

unsigned CMExport::putExportedRecord(CMReturnedDataRecord& record) {
  // The image is the record's text form with the reduced attributes, written straight
  // into storage kept from one image to the next.
  image_.clear();
  CMExternalizedData::appendFields(image_, record);
  appendExportedAttributes(image_, record.getData().getAttributeString());
  if (const unsigned rc = putNextExportImage(image_); rc != 0) return rc;
  ++images_;
  reportProgress();

  // The read that answered this record saw nothing stored or queued below it: most
  // records are leaves, and asking the store again for each cost more than its image.
  if (record.nothingStoredBelow()) return 0;
  const CMConfigHandle& handle = record.getKey().getHandle();
  CMReturnedRecordSet children;
  const CMDataBaseKey key(handle, CMConfigHandle());
  if (database_ == nullptr || key.Get(database_, children, 1) == 0) {
    // A record exported without its children would pass for a complete export.
    char text[17];
    zebhost::tracePrintf(kUnit, "Children of %s could not be read", handle.getExternChar(text, sizeof text));
    return kChildrenNotRead;
  }
  return putExportedRecords(children, true);
}

unsigned CMExport::putExportedRecords(CMReturnedRecordSet& set, bool readFromStore) {
  std::vector<std::unique_ptr<CMReturnedDataRecord>> records;
  while (CMReturnedDataRecord* record = set.get()) records.emplace_back(record);
  // A store may answer the root among the children of the null parent: it is never
  // its own child, and walking it again would never end.
  if (readFromStore) {
    std::erase_if(records, [](const std::unique_ptr<CMReturnedDataRecord>& r) { return r->getKey().getHandle().isNull(); });
  }
  std::vector<CMReturnedDataRecord*> order;
  order.reserve(records.size());
  for (int type : kTypesFirst) {
    for (const auto& record : records) {
      if (record->getData().getObjectType().getType() == type) order.push_back(record.get());
    }
  }
  for (const auto& record : records) {
    const int type = record->getData().getObjectType().getType();
    if (std::find(kTypesFirst.begin(), kTypesFirst.end(), type) == kTypesFirst.end()) order.push_back(record.get());
  }
  for (CMReturnedDataRecord* record : order) {
    if (const unsigned rc = putExportedRecord(*record); rc != 0) return rc;
  }
  return 0;
}

void CMExport::reportProgress() {
  if (progress_ != nullptr) progress_->progress(images_, expected_);
  if (expected_ == 0) return;
  const int tenths = static_cast<int>(std::min<std::size_t>(10, images_ * 10 / expected_));
  if (tenths <= progressTenths_) return;
  progressTenths_ = tenths;
  zebhost::tracePrintf(kUnit, "Export progress: %d%% (%zu of about %zu records)", tenths * 10, images_, expected_);
}

// ---- CMFileExport ----

CMFileExport::CMFileExport(CMDataBaseServices* database, const CMSymParmSet& globals, const char* fileName,
                           std::size_t expectedRecords)
    : CMExport(database, globals, expectedRecords),
      fileName_(fileName != nullptr ? fileName : ""),
      file_(directory(), fileName_) {}

std::filesystem::path CMFileExport::directory() { return zebhost::confinedDirectory("ZEB_EXPORT_DIR", "export"); }

unsigned CMFileExport::exportFromConfiguration() {
  CMTraceScope trace(kFileTrace, "CMFileExport::exportFromConfiguration", kTraceLevelPublic);
  unsigned rc = CMExport::exportFromConfiguration();
  if (rc == 0 && openFlag_ != 0) rc = cmrc::wideIfBare(writeLines());
  // The new file takes the name only when it is whole.
  if (rc == 0 && !file_.commit()) {
    reportWriteFailure(errno);
    rc = cmrc::wide(kLineNotWritten);
  }
  trace.setResult(static_cast<int>(rc));
  return rc;
}

void CMFileExport::reportWriteFailure(int error) const {
  // The system's error as the code, and in words: a full disk must not read as code 0.
  CM_Log::process().LogMessage(kWriteFailureMessage, fileName_.c_str(), error);
  if (error != 0) {
    CM_Log::process().LogErrorText("ZEBCM046E Export file %s could not be written: %s", fileName_.c_str(),
                                   std::strerror(error));
  }
}

unsigned CMFileExport::openFile() {
  // A name from a client must not lead the write out of the export folder.
  if (!zebhost::isBareFileName(fileName_) || !file_.open()) {
    CM_Log::process().LogMessage(kOpenFailureMessage, fileName_.c_str(), 0);
    return cmrc::kFileNotOpened;
  }
  openFlag_ = 1;
  lines_.clear();
  lines_.reserve(kBlockSize + kBlockSize / 8);
  lines_.append(kHeader);
  lines_.append(kLineEnd, 2);
  return 0;
}

unsigned CMFileExport::putNextExportImage(const std::string& image) {
  if (openFlag_ == 0) {
    if (const unsigned rc = openFile(); rc != 0) return rc;
  }
  appendImage(image);
  return lines_.size() >= kBlockSize ? writeLines() : 0;
}

void CMFileExport::appendImage(const std::string& image) {
  // Sized once, then filled line by line: a call per line cost more than its bytes.
  const std::size_t lines = (image.size() + kImageCharsPerLine - 1) / kImageCharsPerLine;
  const std::size_t at = lines_.size();
  lines_.resize(at + image.size() + 3 * lines);
  char* out = lines_.data() + at;
  for (std::size_t done = 0; done < image.size();) {
    const std::size_t left = image.size() - done;
    const bool continues = left > kImageCharsPerLine;
    const std::size_t take = continues ? kImageCharsPerLine : left;
    *out++ = continues ? 'C' : ' ';
    std::memcpy(out, image.data() + done, take);
    out += take;
    std::memcpy(out, kLineEnd, 2);
    out += 2;
    done += take;
  }
}

unsigned CMFileExport::writeLines() {
  std::FILE* out = file_.stream();
  errno = 0;
  if (out == nullptr || std::fwrite(lines_.data(), 1, lines_.size(), out) != lines_.size()) {
    reportWriteFailure(out != nullptr ? errno : 0);
    return kLineNotWritten;
  }
  lines_.clear();
  return 0;
}
