/*
 * Turns one update of a resource into one line of the plain-text audit file. Control enters at
 * auditResourceUpdate, which finds the current application's log, keeps only the resource's own
 * attributes and looks up the two names. AuditLogUpdate then has lineFor build the message and
 * passes it to the base class. Attribute sets are prepared in local copies, so only the shared
 * translator needs the mutex.
 */
#include "vzapp/core/vz_audit_log.h"

#include <string_view>

#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_types.h"

namespace vz_audit_log {

constexpr int kNameSize = 201;

const char* commandOf(CM_AuditLog::AuditUpdateType type) {
  switch (type) {
    case CM_AuditLog::kChange:
      return "CHANGE RESOURCE";
    case CM_AuditLog::kDelete:
      return "DELETE RESOURCE";
    case CM_AuditLog::kCreate:
      return "CREATE RESOURCE";
  }
  return "";
}

// Picks the command the translator writes. A value outside the three enumerators counts as an
// alter here, although commandOf gives it an empty COMMAND=<>.
int translatorKind(CM_AuditLog::AuditUpdateType type) {
  switch (type) {
    case CM_AuditLog::kChange:
      return CMVZTranslate::kAlter;
    case CM_AuditLog::kDelete:
      return CMVZTranslate::kDelete;
    case CM_AuditLog::kCreate:
      return CMVZTranslate::kDefine;
  }
  return CMVZTranslate::kAlter;
}

// A name as the line shows it: a control character would end the line, so each is
// written as "?".
std::string lineSafe(const char* text) {
  // A null name shows as empty text, since building a std::string from a null pointer is
  // undefined.
  std::string out = text != nullptr ? text : "";
  for (char& c : out) {
    // Without the cast, a byte such as 0xC3 would be negative where char is signed, compare below
    // 0x20 and turn into "?".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

}  // namespace vz_audit_log

CMVZAuditLog::CMVZAuditLog() : CM_AuditLog(kDefaultName, kSettingName) {}

CMVZAuditLog::~CMVZAuditLog() = default;

std::string CMVZAuditLog::lineFor(AuditUpdateType type, const char* systemName,
                                  const char* resourceName, const CMResourceType& resourceType,
                                  const CMAttributeSet& attributes) {
  namespace local = vz_audit_log;
  // The writer reads sets keyed by bare attribute numbers; secrets go in masked, so the
  // writer quotes the mask as it quotes any value.
  CMAttributeSet bare;
  {
    // The iterator's shared lock is taken on this local copy, not on the caller's set.
    CMAttributeSet source(attributes);
    CMAttributeSetIterator walk(source, kLockShared);
    while (const CMAttribute* attribute = walk.getNext()) {
      const short number = attribute->getApplAttrKey();
      CMAttribute* copy = nullptr;
      // A secret that holds no value is copied as it is, so the line does not suggest that one was
      // set.
      if (CMVZAttributes::isSecretAttribute(CMAttributeKey(number, 0)) &&
          attribute->getCount() > 0) {
        copy = new CMAttribute(number, 0);
        copy->setValue(CMVZAttributes::kSecretMask);
      } else {
        copy = new CMAttribute(*attribute);
        copy->setKey(CMAttributeKey(number, 0));
      }
      // A result of 0 means the set did not take the copy, which must then be freed here. Dropping
      // the application from the key can make two attributes collide, and the first one met stays.
      if (bare.insertIfUnique(copy) == 0) delete copy;
    }
  }
  const std::string name = resourceName != nullptr ? resourceName : "";
  std::string command;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // If the translation fails, command stays empty and the line is still written, ending in
    // ATTRIBUTES=<>. The text is copied out under the lock because the next caller's translation
    // may replace it.
    if (translate_
            .CMAttributeSetToText(static_cast<long>(resourceType), name,
                                  local::translatorKind(type), bare)
            .OK()) {
      command = std::string(translate_.commandText());
    }
  }
  return std::string("COMMAND=<") + local::commandOf(type) + "> CONFIG_SYSTEM_NAME=<" +
         local::lineSafe(systemName) + "> RESOURCE_NAME=<" + local::lineSafe(resourceName) +
         "> ATTRIBUTES=<" + command + ">";
}

void CMVZAuditLog::AuditLogUpdate(AuditUpdateType type, const char* systemName,
                                  const char* resourceName, const CMObjectType&,
                                  const CMResourceType& resourceType,
                                  const CMAttributeSet& attributes) {
  // "%s" keeps a "%" of a value from being read as a format.
  AuditLogMessage("%s", lineFor(type, systemName, resourceName, resourceType, attributes).c_str());
}

void CMVZAuditLog::auditResourceUpdate(AuditUpdateType type, const CMConfigItem& resource,
                                       const CMAttributeSet& attributes) {
  const CMVZApplication* application = CMVZApplication::current();
  CMVZAuditLog* log = application != nullptr ? application->auditLog() : nullptr;
  // Without a current application, or with one that has no log, the update goes unrecorded and no
  // attributes are copied.
  if (log == nullptr) return;
  CMAttributeSet own;
  {
    CMAttributeSet source(attributes);
    CMAttributeSetIterator walk(source, kLockShared);
    while (const CMAttribute* attribute = walk.getNext()) {
      if (attribute->getAttrApplType() != resource.getApplicationId()) continue;
      auto* copy = new CMAttribute(*attribute);
      if (own.insertIfUnique(copy) == 0) delete copy;
    }
  }
  const CMConfigItem* system = resource.findManagedSystemItem();
  // A resource without a managed system item is still logged, with CONFIG_SYSTEM_NAME=<>.
  const std::string systemName =
      system != nullptr ? system->getNameText(vz_audit_log::kNameSize) : std::string();
  const std::string resourceName = resource.getResourceNameText(vz_audit_log::kNameSize);
  log->AuditLogUpdate(type, systemName.c_str(), resourceName.c_str(), resource.getType(),
                      resource.getResourceType(), own);
}
