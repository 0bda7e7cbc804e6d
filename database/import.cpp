#include "database/import.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "foundation/config_environment.h"
#include "database/grv_rows.h"
#include "foundation/message_log.h"
#include "host/trace.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/handle_translate_table.h"
#include "objectmodel/object_type.h"
#include "objectmodel/sym_parm.h"

namespace {

constexpr const char* kUnit = "ZEBCCMIM";
constinit const zebhost::TraceUnit kTrace(kUnit);
constexpr const char* kFileUnit = "ZEBCCMFI";
constinit const zebhost::TraceUnit kFileTrace(kFileUnit);

constexpr int kOpenFailureMessage = 44;
constexpr const char* kHeader = "$EXPORT$";
constexpr std::size_t kHeaderLength = 8;
constexpr std::size_t kApplicationNameLength = 40;
constexpr std::size_t kImportedDataNameLength = 60;
// The parameters getSymParms makes for each item; they are no global variables.
constexpr const char* kBuiltInParameters[] = {"CFGSYSNM", "HOSTNAME", "APPLNAME"};

// The attribute text of a parsed image as the export writes it: nothing, or attributes
// from the first '<' to the last '>'. Null: the image did not parse.
bool isRecordText(const char* attributes) {
  if (attributes == nullptr) return false;
  const std::size_t length = std::strlen(attributes);
  return length == 0 || (attributes[0] == '<' && attributes[length - 1] == '>');
}

const CM_Log& messages() {
  static const CM_Log log;
  return log;
}

const char* attributeText(const CMReturnedDataRecord& record) {
  const char* text = record.getData().getAttributeString();
  return text != nullptr ? text : "";
}

std::string valueOf(const CMAttributeSet& attributes, short number, std::size_t limit) {
  std::string value = attributes.getAttributeValue(CMAttributeKey(number, 0));
  if (value.size() > limit) value.resize(limit);
  return value;
}

// Sets the file's attributes on a known installed application; its library stays the
// one the configuration loaded, so an import can never point it at another file.
void updateKnownApplication(CMConfigItem& item, CMAttributeSet& attributes) {
  CMAttributeSetIterator walk(attributes, kLockShared);
  while (const CMAttribute* attribute = walk.getNext()) {
    if (attribute->getFullAttrKey() == CMAttributeKey(cmattr::kApplicationFileName, 0)) continue;
    item.setAttribute(*attribute, 0, 0, nullptr);
  }
  item.updateDataBase(0);
}

}  // namespace

unsigned CMImport::getNextImportImage(CMImportData&) { return kNoMoreImages; }

unsigned CMImport::getImportedRecords(CMReturnedRecordSet& set) {
  for (std::size_t number = 1;; ++number) {
    CMImportData image;
    const unsigned rc = getNextImportImage(image);
    if (rc == kNoMoreImages || rc == cmrc::wide(kNoMoreImages)) return 0;
    if (rc != 0) return rc;
    // A file whose image is no record (binary bytes, a cut-off record, a line longer
    // than any export writes) is refused whole, before anything is imported: making
    // the items read so far would leave half a configuration.
    if (!isRecordText(image.getAttributeString())) {
      zebhost::tracePrintf(kUnit, "Import image %zu is not a configuration record", number);
      return kNotExportFile;
    }
    set.add(std::make_unique<CMReturnedDataRecord>(image.getReturnedDataRecord()));
    ++recordsRead_;
  }
}

unsigned CMImport::importIntoConfiguration() {
  CMTraceScope trace(kTrace, "CMImport::importIntoConfiguration", kTraceLevelPublic);
  recordsRead_ = 0;
  itemsImported_ = 0;
  CMReturnedRecordSet set;
  if (const unsigned rc = getImportedRecords(set); rc != 0) {
    trace.setResult(static_cast<int>(cmrc::wideIfBare(rc)));
    return cmrc::wideIfBare(rc);
  }
  std::vector<std::unique_ptr<CMReturnedDataRecord>> records;
  while (CMReturnedDataRecord* record = set.get()) records.emplace_back(record);
  if (target_ == nullptr) return 0;

  CMHandleTranslateTable table;
  // Records that get no handle here, and so everything below them: a child must never
  // land under another item that happens to hold its parent's old handle.
  std::set<CMConfigHandle> dropped;
  // First pass: match what the configuration has already and give the rest new handles,
  // so every parent and prototype is translated before any item is made.
  for (auto& record : records) {
    CMDataBaseKey& key = record->getKey();
    if (key.getHandle().isNull()) continue;
    if (!key.getParentHandle().isNull() && dropped.count(key.getParentHandle()) != 0) {
      dropped.insert(key.getHandle());
      record.reset();
      continue;
    }
    const CMObjectType type = record->getData().getObjectType();
    const int number = type.getType();
    if (number & CMObjectType::kModelRootBit) {
      if (CMConfigItem* root = target_->getObject(type)) table.defineTranslation(key.getHandle(), root->getHandle());
      record.reset();
      continue;
    }
    if (number == CMObjectType::kInstalledApplication) {
      CMAttributeSet attributes(attributeText(*record), 1);
      const std::string name = valueOf(attributes, cmattr::kApplicationName, kApplicationNameLength);
      if (CMConfigItem* known = name.empty() ? nullptr : target_->findByName(name.c_str(), type)) {
        updateKnownApplication(*known, attributes);
        ++itemsImported_;
      } else {
        zebhost::tracePrintf(kUnit, "Installed application %s of the file not created", name.c_str());
      }
      record.reset();
      continue;
    }
    if (number == CMObjectType::kAutoImportedData) {
      const CMAttributeSet attributes(attributeText(*record), 1);
      const std::string name = valueOf(attributes, cmattr::kImportedFileName, kImportedDataNameLength);
      if (!name.empty() && target_->findByName(name.c_str(), type) != nullptr) {
        record.reset();
        continue;
      }
    }
    const CMConfigHandle assigned = key.getHandle().isModelInherited()
                                        ? table.assignModelInheritedHandle(key.getHandle())
                                        : target_->assignNewHandleId(type);
    if (assigned.isNull()) {
      // No handle of the type is left (or the type has none): the item cannot be made.
      char text[17];
      zebhost::tracePrintf(kUnit, "No new handle for item %s", key.getHandle().getExternChar(text, sizeof text));
      dropped.insert(key.getHandle());
      record.reset();
      continue;
    }
    table.defineTranslation(key.getHandle(), assigned);
    key.setHandle(assigned);
  }
  // Second pass: the global variables of the file's root, then the items in file order.
  const std::size_t total = static_cast<std::size_t>(
      std::count_if(records.begin(), records.end(), [](const auto& record) { return record != nullptr; }));
  std::size_t done = 0;
  for (auto& record : records) {
    if (!record) continue;
    if (progress_ != nullptr) progress_->progress(done++, total);
    CMDataBaseKey& key = record->getKey();
    if (key.getHandle().isNull()) {
      CMSymParmSet parms;
      parms = CMAttributeSet(attributeText(*record), 1);
      CMSymParmSet stored;
      for (CMSymParm* parm : parms) {
        const bool builtIn = std::any_of(std::begin(kBuiltInParameters), std::end(kBuiltInParameters),
                                         [&](const char* n) { return std::strcmp(n, parm->getName()) == 0; });
        if (!builtIn) stored.insert(new CMSymParm(*parm));
      }
      target_->mergeNewSymParms(stored);
      continue;
    }
    if (!key.getParentHandle().isNull()) {
      key.setParentHandle(table.translate(key.getParentHandle()));
      if (CMConfigItem* parent = target_->find(key.getParentHandle())) parent->getChildren(1, nullptr);
    }
    CMRecordData& data = record->getData();
    if (!data.getBasedOnHandle().isNull()) data.setBasedOnHandle(table.translate(data.getBasedOnHandle()));
    CMConfigItem* item = target_->createItemFromDatabase(*record);
    if (item == nullptr) {
      char text[17];
      zebhost::tracePrintf(kUnit, "Item %s not imported", key.getHandle().getExternChar(text, sizeof text));
      continue;
    }
    if (item->translateHandlesInAttributes(table) != 0) item->updateDataBase(0);
    // The name as the item gives it (what the name service and the stores take), read
    // one character past the limit.
    if (item->getNameText(kMaximumNameSize + 2).size() > static_cast<std::size_t>(kMaximumNameSize)) {
      // Refused as a store refuses a name it cannot hold; the caller's unit takes back
      // what the file made so far.
      char text[17];
      zebhost::tracePrintf(kUnit, "Item %s has a name longer than %d characters",
                           key.getHandle().getExternChar(text, sizeof text), kMaximumNameSize);
      return cmrc::wideIfBare(CMGRVRows::kNameTooLong);
    }
    ++itemsImported_;
  }
  if (progress_ != nullptr) progress_->progress(total, total);
  return 0;
}

// ---- CMFileImport ----

CMFileImport::CMFileImport(CMImportTarget* target, const char* baseName, const char* directory)
    : CMImport(target), baseName_(baseName != nullptr ? baseName : ""), directory_(directory != nullptr ? directory : "") {}

CMFileImport::~CMFileImport() {
  if (file_ != nullptr) std::fclose(file_);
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

unsigned CMFileImport::getNextLogicalRecord(char* buffer) {
  std::memset(buffer, 0, kLineLength + 1);
  if (file_ == nullptr || std::fgets(buffer, kLineLength + 1, file_) == nullptr) {
    if (kFileTrace.on(zebhost::kTraceDetail)) zebhost::tracePrintf(kFileUnit, "Nothing read from import file");
    return kNoMoreImages;
  }
  std::size_t length = std::strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') buffer[--length] = '\0';
  if (length > 0 && buffer[length - 1] == '\r') buffer[--length] = '\0';
  if (kFileTrace.on(zebhost::kTraceFlow)) zebhost::tracePrintf(kFileUnit, "Import record is: %s", buffer);
  return 0;
}

unsigned CMFileImport::getNextImportImage(CMImportData& image) {
  char line[kLineLength + 1];
  if (openFlag_ == 0) {
    const std::string name = existingFileName();
    file_ = std::fopen(name.c_str(), "rb");
    if (file_ == nullptr) {
      messages().LogMessage(kOpenFailureMessage, name.c_str(), 0);
      return kFileNotOpened;
    }
    openFlag_ = 1;
    if (const unsigned rc = getNextLogicalRecord(line); rc != 0) {
      if (kFileTrace.on(zebhost::kTraceDetail)) {
        zebhost::tracePrintf(kFileUnit, "Cant obtain first logical record from import file.  RC = %i", rc);
      }
      return kNotExportFile;
    }
    if (std::strncmp(line, kHeader, kHeaderLength) != 0) return kNotExportFile;
  }
  std::string text;
  for (;;) {
    if (const unsigned rc = getNextLogicalRecord(line); rc != 0) {
      if (kFileTrace.on(zebhost::kTraceDetail)) {
        zebhost::tracePrintf(kFileUnit, "Cant obtain next logical record from import file.  RC = %i", rc);
      }
      return kNoMoreImages;
    }
    if (line[0] != '\0') text.append(line + 1);
    if (line[0] != 'C') break;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) return kNoMoreImages;
  image = CMImportData(text.c_str());
  return 0;
}
