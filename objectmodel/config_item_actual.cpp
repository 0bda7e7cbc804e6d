// What an item knows of its actual counterpart: the attributes that exist only in the
// definition, the import filter, the product-defined mark, the remembered state whether
// the actual object exists, agent status as a definition error, and the application
// functions of the framework (revert to the base object).

#include <string>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "objectmodel/actual_port.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_item.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"
#include "objectmodel/store_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMCI";
// The one function number that executeApplicationSpecific accepts; a request with another value is
// answered with kUnknownApplicationFunction.
constexpr long kRevertToBaseObject = 2;

constexpr int kNameSize = 200;
constexpr int kImportTextSize = 50;
constexpr int kHeldKeys = 100;

bool isFrameworkNumberIn(int key, std::initializer_list<int> numbers) {
  for (int n : numbers) {
    if (n == key) return true;
  }
  return false;
}

struct StatusRow {
  std::uint32_t status;
  unsigned code;
};

// Searched from the top by getRCMDefError, and the first matching row wins. Several statuses may
// share a code: 6009, 6250 and 6251 all give 0x4217DF.
constexpr StatusRow kStatusTable[] = {
    {6114, 0x4217E2}, {6009, 0x4217DF}, {6115, 0x4217E3}, {6055, 0x4217E4}, {6110, 0x4217DE}, {6058, 0x4217E5},
    {6056, 0x4217E6}, {6251, 0x4217DF}, {6057, 0x4217E0}, {6060, 0x4217E7}, {6061, 0x4217E8}, {6064, 0x4217E9},
    {6069, 0x4217EA}, {6250, 0x4217DF}, {6123, 0x4217EB}, {6124, 0x4217EC}, {6109, 0x4217DD}, {6063, 0x4217AF},
    {6068, 0x4217A9}, {6083, 0x4217C3}, {6084, 0x4217C4}, {6163, 0x421813},
};

}  // namespace

// Answers 0 for the listed keys and 1 for everything else, so a newly introduced key counts as
// able to exist in actual until it is added here.
int CMConfigItem::canExistInActual(int key) const {
  // The whole key is compared, so an application attribute with one of these numbers
  // can exist in actual. A switch, not a list walked: every value check of an
  // application asks this first.
  switch (key) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12:
    case 13: case 14: case 15: case 17: case 30: case 81: case 82: case 84: case 88: case 90: case 91:
    case 92: case 93: case 94: case 95: case 96: case 97: case 99: case 150: case 151:
      return 0;
    default:
      return 1;
  }
}

// A 0 comes back in two ways. The fixed list of framework numbers is skipped silently, with rc and
// text untouched; a key that the item does not list as possible sets rc to kImportRefused and puts
// its description in text. A caller that tells the two apart by rc must therefore initialise it
// first.
int CMConfigItem::shouldBeImported(const CMAttributeKey& key, CMReturnCode& rc, CMSubstitutionText& text) const {
  // Tested before the possible attributes, so framework number 14 is left out even when the item
  // lists it; number 14 of another application type goes on to the lookup below.
  if (key.getAttrApplType() == 0 &&
      isFrameworkNumberIn(key.getApplAttrKey(), {14, 17, 19, 42, 81, 82, 83, 84, 88, 90, 91, 92, 93, 94})) {
    return 0;
  }
  // The product's mark goes with every item the export writes it for, whether or not its
  // class lists it: an item read back without it would count as the user's.
  if (key.getAttrApplType() == 0 && key.getApplAttrKey() == cmattr::kProductDefined) return 1;
  const int count = getNumPossibleAttributes();
  if (count > 0) {
    int held[kHeldKeys];
    std::vector<int> allocated;
    int* keys = held;
    // getPossibleAttibutes is given no size, so the buffer must have room for count keys. Up to
    // 100 keys fit the array on the stack; 101 need the vector, which has to outlive the loop
    // because keys points into it.
    if (count > kHeldKeys) {
      allocated.resize(static_cast<std::size_t>(count));
      keys = allocated.data();
    }
    getPossibleAttibutes(keys);
    for (int i = 0; i < count; ++i) {
      if (keys[i] == key.getFullAttrKey()) return 1;
    }
  }
  rc = CMReturnCode(cmrc::wide(cmrc::kImportRefused));
  char description[kImportTextSize] = {};
  char second[kImportTextSize] = {};
  getCharAttribute(CMAttribute(key), description, sizeof description, second, sizeof second, nullptr, nullptr);
  text = CMSubstitutionText(1, description);
  return 0;
}

int CMConfigItem::isProductDefinedObject() const {
  // Held until the return, because mark points into the set and is still read there.
  CMAttributeSetHold hold(attributes_, kLockShared);
  const CMAttribute* mark = attributes_.findAttrKey(cmattr::kProductDefined, 0);
  if (mark == nullptr || mark->isNull()) return 0;
  int ok = 0;
  // The && makes getValue run before ok is read; a value of 1 counts only if it could be read.
  return mark->getValue(ok, 0) == 1 && ok ? 1 : 0;
}

// Clearing the mark stores 2 instead of removing the attribute; isProductDefinedObject answers 0
// for both.
unsigned CMConfigItem::setProductDefinedObject(int defined) {
  CMAttribute mark(cmattr::kProductDefined, 0);
  mark.setValue(defined ? 1L : 2L);
  return CMReturnCode(changeAttribute(mark, {.last = true}).code());
}

// The state is settled on first use; the item is otherwise unchanged by the question,
// so the method stays const for its callers.
int CMConfigItem::doesActualObjectExists() const {
  auto& state = const_cast<std::uint8_t&>(actualExistsState_);
  // 2 means not yet settled, 0 means the object exists and 1 that it does not, the reverse of the
  // returned value.
  if (state == 2) {
    // Set before the lookup, so a missing, null or unreadable attribute settles as "does not
    // exist" and is not looked up again on the next call.
    state = 1;
    CMUnresolvedAttribute exists{CMAttributeKey(cmattr::kActualExists, 0)};
    if (getUnresolvedAttribute(exists, CMAttributeKey(cmattr::kActualExists, 0)) &&
        !exists.isNull()) {
      int ok = 0;
      if (exists.getValue(ok, 0) == 1 && ok) state = 0;
    }
  }
  return state == 0 ? 1 : 0;
}

void CMConfigItem::setActualObjectExists(int exists) {
  const int wanted = exists ? 1 : 0;
  // The question also settles a state that is still 2, so the comparison is made against a real
  // answer and an unchanged state causes no write.
  if (wanted == doesActualObjectExists()) return;
  // An item outside the database changes only its remembered state; no attribute is written.
  if (inDatabase_) {
    CMAttribute state(cmattr::kActualExists, 0);
    state.setValue(wanted ? 1L : 2L);
    (void)changeAttribute(state, {.last = true});
  }
  actualExistsState_ = wanted ? 0 : 1;
}

// Only a resolved value of 1 is overwritten, with 2; a missing or different value is left alone.
// The result is 0 in each case.
unsigned CMConfigItem::resetExists() {
  CMAttribute state(cmattr::kActualExists, 0);
  if (getResolvedAttribute(state, CMAttributeKey(cmattr::kActualExists, 0))) {
    int ok = 0;
    if (state.getValue(ok, 0) == 1 && ok) {
      CMAttribute reset(cmattr::kActualExists, 0);
      reset.setValue(2L);
      (void)changeAttribute(reset, {.last = true});
    }
  }
  return 0;
}

// Returns a newly allocated error that the caller has to take over. A status without a row in
// kStatusTable keeps the general code kActualNotFetched.
CMDefError* CMConfigItem::getRCMDefError(const RCMStatus& status) const {
  unsigned code = cmrc::wide(cmrc::kActualNotFetched);
  for (const StatusRow& row : kStatusTable) {
    if (row.status == status.getStatus()) {
      code = row.code;
      break;
    }
  }
  const std::string returnCode = std::to_string(status.getReturnCode());
  const std::string reasonCode = std::to_string(status.getReasonCode());
  const std::string name = getNameText(kNameSize);
  std::string systemName;
  char agentName[kNameSize] = {};
  // Without a managed system both names stay empty strings, and without a configuration the agent
  // name does, so the error still gets all its texts.
  if (const CMConfigItem* system = findManagedSystemItem()) {
    systemName = system->getNameText(kNameSize);
    if (CMConfigurationPorts* configuration = getConfiguration()) {
      configuration->actuals().getConfigAgentName(*system, agentName, sizeof agentName);
    }
  }
  // The 5 matches the five texts that follow; their order is return code, reason code, item name,
  // system name, agent name.
  return new CMDefError(getHandle(), static_cast<int>(code), 0, nullptr, CMDefError::kSeverityDefault, CMResourceType(0),
                        CMObjectType(0), 5, returnCode.c_str(), reasonCode.c_str(), name.c_str(),
                        systemName.c_str(), agentName);
}

unsigned CMConfigItem::executeApplicationSpecific(const CMAttributeSet& request, CMDefErrorSet& results) {
  const CMAttribute* function = nullptr;
  long number = 0;
  int ok = 0;
  {
    CMAttributeSetHold hold(request, kLockShared);
    function = request.findAttrKey(cmattr::kApplicationFunction, 0);
    // The number is copied out while the lock is held; after the block function is only compared
    // with null, not dereferenced.
    if (function != nullptr) number = function->getValue(ok, 0);
  }
  if (function != nullptr && ok && number == kRevertToBaseObject) return CMReturnCode(revertToBaseObject(results));
  results.insert(new CMApplFunctionResult(
      nullptr, CMAttributeSet(), CMReturnCode(cmrc::wide(cmrc::kUnknownApplicationFunction)), 0));
  return cmrc::wide(cmrc::kUnknownApplicationFunction);
}

// Each early return inside the recovery scope leads to the common end, which releases the
// ownership and records a failure. That is why text and owningSession are declared outside the
// lambda. Success returns 0 and adds nothing to results.
unsigned CMConfigItem::revertToBaseObject(CMDefErrorSet& results) {
  CMSubstitutionText text;
  CMSessionItem* owningSession = nullptr;
  unsigned code = runRecoveryScope(
      kUnit, "revertToBaseObject",
      [&]() -> unsigned {
        const std::string name = getNameText(kNameSize);
        // A session that may not use an item of the subtree may not revert it.
        if (const unsigned refused = isSessionAffinityOKWithin(true, &text); refused != 0) return refused;
        CMConfigurationPorts* configuration = getConfiguration();
        if (configuration != nullptr) {
          if (CMSessionItem* session = configuration->sessions().getActiveSession()) {
            const unsigned rc = CMReturnCode(session->acquireOwnership(this, kOwnExclusive, nullptr,
                                                                      CMAuthorizationRequest::kAccessContext, &text));
            if (rc != 0) return rc;
            // Set only once the ownership has been granted, so the end of the method does not
            // release something that was refused.
            owningSession = session;
          }
        }
        // Checked before attributes are removed, so an item without a prototype is refused with
        // its values intact.
        if (getBasedOnPrototype(1) == nullptr) {
          text = CMSubstitutionText(1, name.c_str());
          return cmrc::wide(cmrc::kNoPrototype);
        }
        {
          CMAttributeSetIterator it(attributes_, kLockExclusive);
          while (CMAttribute* attribute = it.getNext()) {
            if (!isAttributeRevertable(*attribute)) continue;
            // remove() takes the attribute out of the set through the iterator and hands it over,
            // so it must be deleted here.
            delete it.remove();
            attributesChanged_ = 1;
          }
        }
        if (!attributesChanged_) {
          text = CMSubstitutionText(1, name.c_str());
          return cmrc::wide(cmrc::kNothingReverted);
        }
        incrementVersionNumber(VersionNumber::kStructure);
        invalidateAttributes();
        forgetSavedName();
        replaceSymParms(CMSymParmSet());
        if (childrenExpanded_) invalidateChildAttributes();
        // Without a configuration the revert stays in memory: no audit record is saved and the
        // database is not updated.
        if (configuration == nullptr) return 0;
        CMWorkUnitScope unit(configuration);
        if (unit.unit() != nullptr) {
          unit.unit()->saveAuditLogRecord(CMAuditLogRecord(CMAuditLogRecord::kRevertedToBase, this));
        }
        // updateDataBase reports success as nonzero, while return codes use 0, hence the
        // inversion.
        const unsigned rc = updateDataBase(0) ? 0 : cmrc::wide(cmrc::kNotStored);
        // unit.end stands first so that it also runs after a failed update, then with false. If
        // the update or the end fails, the code is kNotStored.
        return unit.end(rc == 0) && rc == 0 ? 0u : cmrc::wide(cmrc::kNotStored);
      },
      [](const CMException& caught) -> unsigned { return caught.code(); });
  if (owningSession != nullptr) owningSession->releaseOwnership(this, kOwnExclusive);
  if (code != 0) {
    auto* result = new CMApplFunctionResult(this, CMAttributeSet(), CMReturnCode(code), 0);
    result->setSubText(text);
    results.insert(result);
  }
  return code;
}
