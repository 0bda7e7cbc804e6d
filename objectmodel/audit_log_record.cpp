#include "objectmodel/audit_log_record.h"

#include <cstring>
#include <vector>

#include "objectmodel/application_port.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/session_port.h"

namespace {

// The name as the audit file's columns take it; empty without an item.
std::string nameOf(const CMConfigItem* item, int size) { return item ? item->getNameText(size) : std::string(); }

// The char form of a set, as one value of a detail attribute.
void addSetDetail(CMAttributeSet& details, int key, const CMAttributeSet& set) {
  std::vector<char> text(static_cast<std::size_t>(set.getCharAttributeSize()));
  set.getCharAttribute(text.data(), static_cast<int>(text.size()));
  auto* attribute = new CMAttribute(CMAttributeKey(key));
  attribute->setValue(text.data());
  if (details.insertIfUnique(attribute) == 0) delete attribute;
}

void addTextDetail(CMAttributeSet& details, int key, const std::string& text) {
  auto* attribute = new CMAttribute(CMAttributeKey(key));
  attribute->setValue(text.c_str());
  if (details.insertIfUnique(attribute) == 0) delete attribute;
}

constexpr int kUserIdSize = 48;
constexpr int kObjectNameSize = 100;
constexpr int kCopyNameSize = 200;
constexpr std::size_t kApplCodeLength = 3;

}  // namespace

CMAuditLogRecord::CMAuditLogRecord()
    : CMConfigItem(CMObjectType(CMObjectType::kAuditLogRecord), CMConfigHandle(), nullptr, nullptr, nullptr,
                   nullptr, 0) {}

CMAuditLogRecord::CMAuditLogRecord(_LogType type, const CMConfigItem* item) : CMAuditLogRecord() {
  action_ = type;
  if (item == nullptr) return;
  targetObjType_ = item->getType();
  if (CMConfigurationPorts* configuration = item->getConfiguration()) {
    // Records are items of their own kind, with handles from the same counters.
    handle_ = configuration->directory().assignNewHandleId(CMObjectType(CMObjectType::kAuditLogRecord), 0);
    userId_ = configuration->sessions().getActiveSessionUserId().substr(0, kUserIdSize - 1);
    if (const char* name = configuration->applications().getApplicationName(item->getApplicationId())) {
      applName_ = std::string(name).substr(0, kApplCodeLength);
    }
  }
  objHandle_ = item->getHandle();
  objName_ = nameOf(item, kObjectNameSize);
  configSysName_ = nameOf(item->findManagedSystemItem(), kObjectNameSize);
  targetResourceType_ = item->getResourceType();
}

CMAuditLogRecord::CMAuditLogRecord(const CMAuditLogRecord& other) : CMAuditLogRecord() { *this = other; }

CMAuditLogRecord& CMAuditLogRecord::operator=(const CMAuditLogRecord& other) {
  if (this == &other) return *this;
  handle_ = other.handle_;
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

unsigned CMAuditLogRecord::hash() const { return handle_.hash(); }

unsigned CMAuditLogRecord::getDetailAttributes(CMAttributeSet&) const { return 0; }

CMAuditLogRecord* CMAuditLogRecord::clone() const { return new CMAuditLogRecord(*this); }

CMSettingsChangeAuditLogRecord::CMSettingsChangeAuditLogRecord(_LogType type, const CMConfigItem* item,
                                                               const CMAttributeSet* oldValues,
                                                               const CMAttributeSet* newValues)
    : CMAuditLogRecord(type, item) {
  if (oldValues != nullptr) originalAttributes_ = *oldValues;
  if (newValues != nullptr) newAttributes_ = *newValues;
}

CMSettingsChangeAuditLogRecord::CMSettingsChangeAuditLogRecord(const CMSettingsChangeAuditLogRecord& other)
    : CMAuditLogRecord(other), originalAttributes_(other.originalAttributes_), newAttributes_(other.newAttributes_) {}

CMSettingsChangeAuditLogRecord& CMSettingsChangeAuditLogRecord::operator=(
    const CMSettingsChangeAuditLogRecord& other) {
  if (this == &other) return *this;
  originalAttributes_ = other.originalAttributes_;
  newAttributes_ = other.newAttributes_;
  CMAuditLogRecord::operator=(other);
  return *this;
}

CMSettingsChangeAuditLogRecord::~CMSettingsChangeAuditLogRecord() = default;

unsigned CMSettingsChangeAuditLogRecord::getDetailAttributes(CMAttributeSet& details) const {
  addSetDetail(details, cmattr::kAuditOriginalAttributes, originalAttributes_);
  addSetDetail(details, cmattr::kAuditNewAttributes, newAttributes_);
  return 0;
}

CMAuditLogRecord* CMSettingsChangeAuditLogRecord::clone() const { return new CMSettingsChangeAuditLogRecord(*this); }

CMCopiedObjectAuditLogRecord::CMCopiedObjectAuditLogRecord(_LogType type, const CMConfigItem* newItem,
                                                           const CMConfigItem* source)
    : CMAuditLogRecord(type, newItem),
      newParent_(nameOf(newItem ? newItem->getParent() : nullptr, kCopyNameSize)),
      origParent_(nameOf(source ? source->getParent() : nullptr, kCopyNameSize)),
      origConfigSys_(nameOf(source ? source->findManagedSystemItem() : nullptr, kCopyNameSize)) {}

CMCopiedObjectAuditLogRecord::CMCopiedObjectAuditLogRecord(_LogType type, const CMConfigItem* newItem,
                                                           const std::string& newParentName,
                                                           const std::string& sourceParentName,
                                                           const std::string& sourceSystemName)
    : CMAuditLogRecord(type, newItem),
      newParent_(newParentName),
      origParent_(sourceParentName),
      origConfigSys_(sourceSystemName) {}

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
