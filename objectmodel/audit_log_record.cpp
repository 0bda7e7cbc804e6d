/*
 * Builds the records of the audit trail, either from a live configuration item when something
 * happens to it or from a stored log row. The base class holds the columns common to all records,
 * and each derived class adds fields of its own. Those fields travel as detail attributes:
 * getDetailAttributes writes them, and the constructor taking a row and a details text reads them
 * back through parseDetails. Both directions use the same cmattr keys and have to change together.
 * A new record gets its handle and user from identify, while one read from a row keeps the stored
 * ones.
 */
#include "objectmodel/audit_log_record.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "objectmodel/application_port.h"
#include "objectmodel/background_port.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/handle_port.h"
#include "objectmodel/session_port.h"

namespace {

// The name as the audit file's columns take it; empty without an item.
std::string nameOf(const CMConfigItem* item, int size) { return item ? item->getNameText(size) : std::string(); }

// The char form of a set, as one value of a detail attribute.
void addSetDetail(CMAttributeSet& details, int key, const CMAttributeSet& set) {
  // The set's text holds ';' of its own and still fits in one value, because the attribute writer
  // doubles ';' and '>' inside values. readSetDetail does the reverse.
  std::vector<char> text(static_cast<std::size_t>(set.getCharAttributeSize()));
  set.getCharAttribute(text.data(), static_cast<int>(text.size()));
  auto* attribute = new CMAttribute(CMAttributeKey(key));
  attribute->setValue(text.data());
  // A result of 0 means the set did not take the attribute, so it is still owned here and has to
  // be deleted. Otherwise it belongs to the set.
  if (details.insertIfUnique(attribute) == 0) delete attribute;
}

void addTextDetail(CMAttributeSet& details, int key, const std::string& text) {
  auto* attribute = new CMAttribute(CMAttributeKey(key));
  // Passed as a C string, so the value ends at the first NUL in the text.
  attribute->setValue(text.c_str());
  if (details.insertIfUnique(attribute) == 0) delete attribute;
}

// identify keeps kUserIdSize - 1 = 47 characters of the session's user, while kApplCodeLength is
// used whole, so three characters of an application name remain.
constexpr int kUserIdSize = 48;
constexpr int kObjectNameSize = 100;
constexpr int kCopyNameSize = 200;
constexpr std::size_t kApplCodeLength = 3;

// What a record takes from the configuration about itself: a permanent handle of the
// record's own kind and the acting user. Inside a scheduled update's background run the
// user is the session followed by ":" and the scheduled update, so the trail tells who
// scheduled the change and through which update it ran.
void identify(CMConfigurationPorts& configuration, CMConfigHandle& handle, std::string& userId) {
  // The handle is assigned before the session is looked at, so a record made without an active
  // session still gets one.
  handle = configuration.handles().assignNewHandleId(CMObjectType(CMObjectType::kAuditLogRecord), 0);
  userId = configuration.sessions().getActiveSessionUserId().substr(0, kUserIdSize - 1);
  if (configuration.sessions().getActiveSession() == nullptr) return;
  // For a session user OPER and a scheduled update named NIGHT the result is "OPER:NIGHT". A
  // secondary object of another type adds nothing.
  const CMConfigItem* secondary = configuration.background().getBackgroundSecondaryObject();
  if (secondary != nullptr && secondary->getType().getType() == CMObjectType::kScheduledUpdate) {
    userId += ":" + secondary->getNameText(kUserIdSize);
  }
}

// The details text of a row parsed as a set; empty without a text.
CMAttributeSet parseDetails(const char* details) {
  return details != nullptr && *details != '\0' ? CMAttributeSet(details, 1) : CMAttributeSet();
}

// A detail that holds a whole set in its char form; the set stays empty without it.
void readSetDetail(const CMAttributeSet& details, int key, CMAttributeSet& out) {
  // Without the key, `out` is left as it was, so callers pass a set that is still empty.
  if (details.findAttrKey(CMAttributeKey(key)) == nullptr) return;
  // The value is the text of a whole set and is parsed a second time here, after parseDetails has
  // taken the outer set apart.
  const std::string text = details.getAttributeValue(CMAttributeKey(key));
  out = CMAttributeSet(text.c_str(), 1);
}

// The code shown to clients for each log type, indexed by the type.
constexpr unsigned kExternalActions[] = {0,    6750, 6753, 6759, 6756, 6751, 6754, 6755, 6757, 6758, 6760, 6761,
                                         6752, 6762, 6763, 6764, 6765, 6766, 6771, 6772, 6773, 6774, 6783};

// A secret's values are recorded as a mask of the same count, so the record still shows
// that the secret changed; an empty value stays empty.
void maskSecrets(const CMConfigItem& item, CMAttributeSet& values) {
  // The keys are collected first and the attributes replaced afterwards, so the set does not
  // change under the iterator that walks it.
  std::vector<CMAttributeKey> secrets;
  {
    // The inner block ends the iterator, which was opened with a shared lock, before the second
    // loop removes and inserts.
    CMAttributeSetIterator walk(values, kLockShared);
    while (const CMAttribute* each = walk.getNext()) {
      if (item.holdsSecret(each->getAttrKey())) secrets.push_back(each->getAttrKey());
    }
  }
  for (const CMAttributeKey& key : secrets) {
    const CMAttribute* secret = values.findAttrKey(key);
    if (secret == nullptr) continue;  // a key met twice is masked already
    auto masked = std::make_unique<CMAttribute>(key);
    // Values are masked one by one: "abc", "" and "x" become mask, "", mask. The count and the
    // empty places stay visible, the lengths do not.
    for (int i = 0; i < secret->getCount(); ++i) {
      std::string value;
      secret->getValue(value, i);
      masked->setValue(value.empty() ? std::string_view() : CMConfigItem::kSecretMask);
    }
    while (values.findAttrKey(key) != nullptr) values.removeAndDestroy(key);
    // `secret` pointed into the set, so its values had to be read before the removal above.
    // release() hands the replacement over to the set.
    values.insert(masked.release());
  }
}

}  // namespace

CMAuditLogRecord::CMAuditLogRecord()
    : CMConfigItem(CMObjectType(CMObjectType::kAuditLogRecord), CMConfigHandle(), nullptr, nullptr, nullptr,
                   nullptr, 0) {}

CMAuditLogRecord::CMAuditLogRecord(_LogType type, const CMConfigItem* item) : CMAuditLogRecord() {
  // Set ahead of the null check, so a record without an item still tells what happened.
  action_ = type;
  if (item == nullptr) return;
  targetObjType_ = item->getType();
  // An item without a configuration leaves the record's own handle, the user and the application
  // name as the default constructor made them; the columns below are filled all the same.
  if (CMConfigurationPorts* configuration = item->getConfiguration()) {
    // Records are items of their own kind, with handles from the same counters.
    CMConfigHandle handle;
    identify(*configuration, handle, userId_);
    assignHandle(handle);
    if (const char* name = configuration->applications().getApplicationName(item->getApplicationId())) {
      // Only the first three characters are kept: "WXYZ" is stored as "WXY".
      applName_ = std::string(name).substr(0, kApplCodeLength);
    }
  }
  // The handle of the item the record is about. The one given to assignHandle above identifies the
  // record itself, and the two must not be mixed up.
  objHandle_ = item->getHandle();
  objName_ = nameOf(item, kObjectNameSize);
  // An item with no managed system above it gives a null pointer here, which nameOf turns into an
  // empty name.
  configSysName_ = nameOf(item->findManagedSystemItem(), kObjectNameSize);
  targetResourceType_ = item->getResourceType();
}

CMAuditLogRecord::CMAuditLogRecord(_LogType type, const char* applCode, const std::string& objName,
                                   const std::string& configSysName, const CMObjectType& objType,
                                   const CMResourceType& resourceType)
    : CMAuditLogRecord() {
  // No item is at hand to lead to a configuration, so the current one is used. If there is none,
  // the handle and user stay at their defaults. objHandle_ is not set on this path.
  if (CMConfigurationPorts* configuration = CMConfigurationPorts::current()) {
    CMConfigHandle handle;
    identify(*configuration, handle, userId_);
    assignHandle(handle);
  }
  applName_ = std::string(applCode != nullptr ? applCode : "").substr(0, kApplCodeLength);
  action_ = type;
  objName_ = objName;
  configSysName_ = configSysName;
  targetObjType_ = objType;
  targetResourceType_ = resourceType;
}

// Nothing is taken from the running configuration: the record gets back the handle it was stored
// with, and no new one is drawn from the counters.
CMAuditLogRecord::CMAuditLogRecord(const CMLogData& row) : CMAuditLogRecord() {
  time_.convertFromVTTime(CMLogData::text(row.time).c_str());
  CMConfigHandle handle;
  handle.setFromExternChar(CMLogData::text(row.handle).c_str());
  assignHandle(handle);
  objHandle_.setFromExternChar(CMLogData::text(row.objHandle).c_str());
  applName_ = CMLogData::text(row.applName);
  // The stored number is kept as it is, even outside the table of external codes;
  // getExternalAction answers 0 for such a type.
  action_ = static_cast<_LogType>(row.action);
  targetObjType_ = CMObjectType(row.objType);
  targetResourceType_ = CMResourceType(row.rscType);
  objName_ = CMLogData::text(row.objName);
  configSysName_ = CMLogData::text(row.cfgSys);
  userId_ = CMLogData::text(row.userId);
}

// Goes through the assignment operator, so the fields to copy are listed in one place. A new base
// field has to be added there.
CMAuditLogRecord::CMAuditLogRecord(const CMAuditLogRecord& other) : CMAuditLogRecord() { *this = other; }

CMAuditLogRecord& CMAuditLogRecord::operator=(const CMAuditLogRecord& other) {
  if (this == &other) return *this;
  // The copy takes over the original's handle and does not get one of its own. Of the CMConfigItem
  // part, only this handle is carried over here.
  assignHandle(other.getHandle());
  time_ = other.time_;
  applName_ = other.applName_;
  action_ = other.action_;
  objHandle_ = other.objHandle_;
  objName_ = other.objName_;
  configSysName_ = other.configSysName_;
  targetObjType_ = other.targetObjType_;
  targetResourceType_ = other.targetResourceType_;
  userId_ = other.userId_;
  return *this;
}

CMAuditLogRecord::~CMAuditLogRecord() = default;

// Copies share the handle and therefore hash like their original.
unsigned CMAuditLogRecord::hash() const { return getHandle().hash(); }

unsigned CMAuditLogRecord::getExternalAction() const {
  const auto type = static_cast<std::int64_t>(action_);
  // The type is compared as a signed 64-bit number, so negative values are caught as well. The
  // table has 23 entries: type 3 gives 6759, type 22 gives 6783, and type 23 gives 0.
  if (type < 0 || type >= static_cast<std::int64_t>(std::size(kExternalActions))) return 0;
  return kExternalActions[type];
}

// The base record has only the common columns, so the set is left untouched. Derived records
// override this.
unsigned CMAuditLogRecord::getDetailAttributes(CMAttributeSet&) const { return 0; }

// The caller owns the result. Each derived class overrides this with its own type, since copying
// through the base would drop the derived fields.
CMAuditLogRecord* CMAuditLogRecord::clone() const { return new CMAuditLogRecord(*this); }

CMSettingsChangeAuditLogRecord::CMSettingsChangeAuditLogRecord(_LogType type, const CMConfigItem* item,
                                                               const CMAttributeSet* oldValues,
                                                               const CMAttributeSet* newValues)
    : CMAuditLogRecord(type, item) {
  // A null pointer leaves the set empty. Masking below works on these copies, so the caller's sets
  // keep their real values.
  if (oldValues != nullptr) originalAttributes_ = *oldValues;
  if (newValues != nullptr) newAttributes_ = *newValues;
  // The item decides which keys hold secrets, so masking needs one. It has to cover both sets, as
  // the old and the new value of a secret are recorded separately.
  if (item != nullptr) {
    maskSecrets(*item, originalAttributes_);
    maskSecrets(*item, newAttributes_);
  }
}

CMSettingsChangeAuditLogRecord::CMSettingsChangeAuditLogRecord(const CMLogData& row, const char* details)
    : CMAuditLogRecord(row) {
  const CMAttributeSet parsed = parseDetails(details);
  // The two keys match those in getDetailAttributes. A details text without one of them leaves
  // that set empty. Secrets come back as the masks they were recorded with.
  readSetDetail(parsed, cmattr::kAuditOriginalAttributes, originalAttributes_);
  readSetDetail(parsed, cmattr::kAuditNewAttributes, newAttributes_);
}

CMSettingsChangeAuditLogRecord::CMSettingsChangeAuditLogRecord(const CMSettingsChangeAuditLogRecord& other)
    : CMAuditLogRecord(other), originalAttributes_(other.originalAttributes_), newAttributes_(other.newAttributes_) {}

CMSettingsChangeAuditLogRecord& CMSettingsChangeAuditLogRecord::operator=(
    const CMSettingsChangeAuditLogRecord& other) {
  if (this == &other) return *this;
  originalAttributes_ = other.originalAttributes_;
  newAttributes_ = other.newAttributes_;
  // The base part must be assigned explicitly; without this call the common columns and the handle
  // would keep their former values.
  CMAuditLogRecord::operator=(other);
  return *this;
}

CMSettingsChangeAuditLogRecord::~CMSettingsChangeAuditLogRecord() = default;

unsigned CMSettingsChangeAuditLogRecord::getDetailAttributes(CMAttributeSet& details) const {
  // Both sets are added without a test for emptiness, so the details do not depend on which of
  // them had values.
  addSetDetail(details, cmattr::kAuditOriginalAttributes, originalAttributes_);
  addSetDetail(details, cmattr::kAuditNewAttributes, newAttributes_);
  return 0;
}

CMAuditLogRecord* CMSettingsChangeAuditLogRecord::clone() const { return new CMSettingsChangeAuditLogRecord(*this); }

// The names are taken as text at once, so the record does not depend on the source item existing
// later. A missing item, parent or managed system gives an empty name. They are asked for with a
// size of 200, against 100 for the names in the base columns.
CMCopiedObjectAuditLogRecord::CMCopiedObjectAuditLogRecord(_LogType type, const CMConfigItem* newItem,
                                                           const CMConfigItem* source)
    : CMAuditLogRecord(type, newItem),
      newParent_(nameOf(newItem ? newItem->getParent() : nullptr, kCopyNameSize)),
      origParent_(nameOf(source ? source->getParent() : nullptr, kCopyNameSize)),
      origConfigSys_(nameOf(source ? source->findManagedSystemItem() : nullptr, kCopyNameSize)) {}

// Serves callers that have the names but not the source item; the names are stored as given,
// without a size limit.
CMCopiedObjectAuditLogRecord::CMCopiedObjectAuditLogRecord(_LogType type, const CMConfigItem* newItem,
                                                           const std::string& newParentName,
                                                           const std::string& sourceParentName,
                                                           const std::string& sourceSystemName)
    : CMAuditLogRecord(type, newItem),
      newParent_(newParentName),
      origParent_(sourceParentName),
      origConfigSys_(sourceSystemName) {}

CMCopiedObjectAuditLogRecord::CMCopiedObjectAuditLogRecord(const CMLogData& row, const char* details)
    : CMAuditLogRecord(row) {
  // Values are looked up by key, so the order in which getDetailAttributes added them does not
  // matter.
  const CMAttributeSet parsed = parseDetails(details);
  newParent_ = parsed.getAttributeValue(CMAttributeKey(cmattr::kAuditNewParent));
  origParent_ = parsed.getAttributeValue(CMAttributeKey(cmattr::kAuditOriginalParent));
  origConfigSys_ = parsed.getAttributeValue(CMAttributeKey(cmattr::kAuditOriginalConfigSys));
}

CMCopiedObjectAuditLogRecord::CMCopiedObjectAuditLogRecord(const CMCopiedObjectAuditLogRecord& other)
    : CMAuditLogRecord(other),
      newParent_(other.newParent_),
      origParent_(other.origParent_),
      origConfigSys_(other.origConfigSys_) {}

CMCopiedObjectAuditLogRecord& CMCopiedObjectAuditLogRecord::operator=(const CMCopiedObjectAuditLogRecord& other) {
  if (this == &other) return *this;
  newParent_ = other.newParent_;
  origParent_ = other.origParent_;
  origConfigSys_ = other.origConfigSys_;
  CMAuditLogRecord::operator=(other);
  return *this;
}

CMCopiedObjectAuditLogRecord::~CMCopiedObjectAuditLogRecord() = default;

unsigned CMCopiedObjectAuditLogRecord::getDetailAttributes(CMAttributeSet& details) const {
  addTextDetail(details, cmattr::kAuditOriginalParent, origParent_);
  addTextDetail(details, cmattr::kAuditOriginalConfigSys, origConfigSys_);
  addTextDetail(details, cmattr::kAuditNewParent, newParent_);
  return 0;
}

CMAuditLogRecord* CMCopiedObjectAuditLogRecord::clone() const { return new CMCopiedObjectAuditLogRecord(*this); }

// The id is given by the caller and kept apart from the application name, which the base derives
// from the item's own application id; the two may differ.
CMApplicationSpecificAuditLogRecord::CMApplicationSpecificAuditLogRecord(_LogType type, const CMConfigItem* item,
                                                                         int applicationId)
    : CMAuditLogRecord(type, item), applicationId_(applicationId) {}

CMApplicationSpecificAuditLogRecord::CMApplicationSpecificAuditLogRecord(const CMLogData& row, const char* details)
    : CMAuditLogRecord(row),
      applicationId_(parseDetails(details).getNumericAttributeValue(CMAttributeKey(cmattr::kAuditApplicationId))) {}

CMApplicationSpecificAuditLogRecord::CMApplicationSpecificAuditLogRecord(
    const CMApplicationSpecificAuditLogRecord& other)
    : CMAuditLogRecord(other), applicationId_(other.applicationId_) {}

CMApplicationSpecificAuditLogRecord& CMApplicationSpecificAuditLogRecord::operator=(
    const CMApplicationSpecificAuditLogRecord& other) {
  if (this == &other) return *this;
  applicationId_ = other.applicationId_;
  CMAuditLogRecord::operator=(other);
  return *this;
}

CMApplicationSpecificAuditLogRecord::~CMApplicationSpecificAuditLogRecord() = default;

unsigned CMApplicationSpecificAuditLogRecord::getDetailAttributes(CMAttributeSet& details) const {
  auto* attribute = new CMAttribute(CMAttributeKey(cmattr::kAuditApplicationId));
  // Stored as a number, which the row constructor reads back with getNumericAttributeValue.
  attribute->setValue(static_cast<long>(applicationId_));
  if (details.insertIfUnique(attribute) == 0) delete attribute;
  return 0;
}

CMAuditLogRecord* CMApplicationSpecificAuditLogRecord::clone() const {
  return new CMApplicationSpecificAuditLogRecord(*this);
}
