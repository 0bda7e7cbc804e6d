/*
 * Gives the answers of an application that overrides nothing. The factories return null, so no
 * item, update set or action request comes from here, and the other methods work from the numbers
 * and texts they are handed. transformSQL and isThisYourAgent ask the virtual
 * getSubstitutionValueForSQL and getAgentNameSuffix for their variable part, so a product can
 * change that part and keep the algorithm. No call has to come before another; the only state
 * written after construction is the installed item, the affinity and the library.
 */
#include "manager/application.h"

#include <cstring>

#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_item.h"

CMApplication::CMApplication(int applicationId, const char* productCode)
    : productCode_(productCode), applicationId_(applicationId) {}

// The class id is tested before the cast, so an object of another class is refused without being
// read as an application. A subclass that changes isA is no longer matched here. hash uses the
// same id, which keeps equal objects in one bucket.
bool CMApplication::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId &&
         static_cast<const CMApplication*>(other)->applicationId_ == applicationId_;
}

int CMApplication::getPackageNumber() const { return static_cast<int>(cmrc::kFrameworkPackage); }

CMConfigItem* CMApplication::createNewItem(CMConfigurationPorts*, CMConfigItem*, const CMObjectType&,
                                           const CMResourceType&, const CMConfigHandle&, const char*,
                                           const CMConfigItem*, int, int) {
  return nullptr;
}

CMRCResourceUpdate* CMApplication::createResourceUpdate(CMConfigurationPorts*, int, const CMConfigHandle&,
                                                        const CMResourceType&, const CMConfigHandle&,
                                                        const CMAttributeSet*, const char*, const char*) {
  return nullptr;
}

CMRCUpdateSet* CMApplication::createUpdateSet(CMManagedSystemItem*, CMDefErrorSet*, CMConfigurationPorts*,
                                              const CMConfigHandle&, int) {
  return nullptr;
}

CMRCActionRequest* CMApplication::createActionRequest(CMConfigurationPorts*, int, const CMConfigHandle&,
                                                const CMResourceType&, const CMConfigHandle&,
                                                const CMAttributeSet*, const char*, const char*) {
  return nullptr;
}

CMRCActionSet* CMApplication::createActionSet(CMManagedSystemItem*, CMDefErrorSet*, CMConfigurationPorts*,
                                               const CMConfigHandle&) {
  return nullptr;
}

const char* CMApplication::getVersionNumber() const { return nullptr; }

// Compares the tail of the name literally and with regard to case: with the base suffix "*", "AB*"
// gives 1 and "AB" gives 0, as "*" is no wildcard here. An empty suffix accepts each name that is
// not null.
int CMApplication::isThisYourAgent(const char* agentName) const {
  const char* suffix = getAgentNameSuffix();
  if (agentName == nullptr || suffix == nullptr) return 0;
  std::size_t nameLength = std::strlen(agentName);
  std::size_t suffixLength = std::strlen(suffix);
  // Without this test a short name would make the pointer below start before the text.
  if (nameLength < suffixLength) return 0;
  return std::strcmp(agentName + nameLength - suffixLength, suffix) == 0 ? 1 : 0;
}

const char* CMApplication::getAgentNameSuffix() const { return "*"; }

void CMApplication::SendLogMessage(CM_Log*, int, const char* const*, int) const {}

// Only the pointer is kept and the destructor does not delete it, so the item must outlive its use
// through getInstalledApp.
void CMApplication::setInstalledApp(const CMInstalledApplication* item) { installedApp_ = item; }

std::string CMApplication::getSubstitutionValueForSQL(const std::string& tokenName) const { return tokenName; }

// Pieces between "&" alternate between literal text and token name: "FROM &T& X" splits into "FROM
// ", "T" and " X", and only "T" is substituted. Two tokens need literal text between them, because
// "&&" counts as one separator.
std::string CMApplication::transformSQL(const char* sqlTemplate) const {
  std::string result;
  if (sqlTemplate == nullptr) return result;
  // Runs of "&" separate and empty pieces do not count, so a leading "&" makes the
  // first name literal text, as templates have always been read.
  bool literal = true;
  const char* p = sqlTemplate;
  while (*p != '\0') {
    while (*p == '&') ++p;
    if (*p == '\0') break;
    const char* end = std::strchr(p, '&');
    std::string piece = end ? std::string(p, end) : std::string(p);
    result += literal ? piece : getSubstitutionValueForSQL(piece);
    literal = !literal;
    // The piece is never empty here, so each pass advances, to the next "&" or to the terminator.
    p += piece.size();
  }
  return result;
}

void CMApplication::backgroundProcessing() {}

// Types without a case leave `out` as the caller passed it.
void CMApplication::getSecurityName(std::string& out, const char* name, const CMObjectType& type,
                                    const CMResourceType&, const CMConfigItem* item) const {
  std::string itemName = name ? name : "";
  switch (static_cast<int>(type)) {
    case 1:
      out = "CSG." + itemName;
      break;
    case 3:
      if (item != nullptr) {
        out.clear();
        item->getSecurityName(out);
      }
      // The item's own name comes first: if it writes "X", the name "PAY" gives "X.RG.PAY".
      // Without an item the text is appended to what `out` already holds.
      out += ".RG." + itemName;
      break;
    case 5:
      out = "REF.PROTO.RG." + itemName;
      break;
    case 6:
      out = "REF.PROTO." + itemName;
      break;
    case 11:
    case 12:
      out = "PROTO.RG." + itemName;
      break;
    case 33:
      out = "ADMIN.SCHEDUPT." + itemName;
      break;
    default:
      break;
  }
}

// The row is dereferenced, so it must not be null.
CMAuditLogRecord* CMApplication::createAuditRecord(const CMLogData* row, const char* details) const {
  return new CMApplicationSpecificAuditLogRecord(*row, details);
}

// Attributes of other applications are exported for each kind. Of the framework's own, kind 1
// takes none and other kinds leave out the numbers listed below.
int CMApplication::belongsInExport(const CMAttribute& attribute, int exportKind) const {
  if (attribute.getAttrApplType() != 0) return 1;
  if (exportKind == 1) return 0;
  switch (attribute.getApplAttrKey()) {
    // Bookkeeping that an import rebuilds: inheritance, use counts, schedule targets,
    // actual-exists state and the signatures that tie items together.
    case 14: case 17: case 41: case 42: case 43: case 44: case 82: case 84: case 94:
      return 0;
    default:
      return 1;
  }
}

// Outside kind 1, an item is left out only when it is inherited from a model and has no database
// record of its own.
int CMApplication::belongsInExport(const CMConfigItem& item, int exportKind) const {
  if (exportKind == 1) return 0;
  if (!item.isModelInherited()) return 1;
  return item.isInDatabase() ? 1 : 0;
}

std::string* CMApplication::CMAttributeSetToVZSC(const CMResourceType&, const char*, long,
                                                 const CMAttributeSet&) const {
  return new std::string("\n");
}

std::string* CMApplication::CMQmgrSetToVZSC(const char*, const CMAttributeSet&) const {
  return new std::string("\n");
}

CMResourceType CMApplication::determineResourceTypeFromAttributes(const CMResourceType& resourceType,
                                                                  const CMAttributeSet&) const {
  return resourceType;
}

// Types 5 and 6 share one text, as do 26, 27 and 28. A type of 11 gives kFrameworkBase + 6402.
// Unlisted types return before the base is added, so 0 keeps meaning none.
int CMApplication::getResidForObjectType(const CMObjectType& type, const CMResourceType& resourceType) const {
  if (resourceType.getApplId() != 0) return 0;
  int number = 0;
  switch (static_cast<int>(type)) {
    case 1: number = 6400; break;
    case 3: number = 6401; break;
    case 11: number = 6402; break;
    case 5: case 6: number = 6403; break;
    case 26: case 27: case 28: number = 6404; break;
    default: return 0;
  }
  return static_cast<int>(cmrc::kFrameworkBase) + number;
}
