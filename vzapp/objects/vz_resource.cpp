/*
 * Answers the framework's questions about one resource of the application: names and attribute
 * lists come from constants_, with CMConfigResource as the fallback, and the platform and
 * capability level decide which attributes a real object has. A change goes through setAttribute,
 * which refuses a taken name or a frozen disposition before the base stores it. validate resolves
 * the attributes, runs the base's checks, the cluster checks and the kind's validateObject on one
 * set under a shared lock, then reports to validateComplete. getQSGDisp underlies both the name
 * space test and the duplicate test. Creations and updates reach the audit log once the base has
 * queued them.
 */
#include "vzapp/objects/vz_resource.h"

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "foundation/substitution_text.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "vzapp/core/vz_audit_log.h"
#include "vzapp/objects/queue_manager.h"

namespace vz_resource {

// Attribute numbers the base reads.
constexpr short kScope = 45;
constexpr short kAlterDate = 2027;
constexpr short kAlterTime = 2028;
constexpr short kCluster = 2029;
constexpr short kClusterNamelist = 2030;
constexpr short kNamelistReferenceSwitch = 2784;  // VALNMREF
constexpr short kValueSwitch = 2799;               // VALRESPRP
constexpr short kLevel = 2814;                     // VZCAPLVL
constexpr short kComputedPlatform = 2815;          // MGSYSPLAT
constexpr short kCFStructure = 3569;               // a queue's CFSTRUCT
constexpr short kQSGDisposition = 3570;            // QSGDISP

// Bits of the capability level, tested separately: level 0xA0 has both clusters and queue sharing
// groups, level 0x20 has clusters alone.
constexpr int kClusterBit = 0x20;
constexpr int kQueueSharingGroupBit = 0x80;
constexpr int kMainframe = 1;  // the middleware's platform code
constexpr int kMoveMode = 7;   // a copy that moves the item below the target
// Both names compared in isDuplicateObject are cut at this same length, so the cut cannot make
// equal names differ. It also sizes the text buffer of obtainActualQualifier.
constexpr int kNameLimit = 200;

// Codes that the methods below return or put into a CMDefError. kNoMonitoringData is the
// exception: getActualAttribute compares against it and does not pass it on.
constexpr unsigned kNameInUse = 0x4217EE;
constexpr unsigned kDispositionFrozen = 0x841A19;
constexpr unsigned kCFStructureFrozen = 0x841A1A;
constexpr unsigned kClusterAndNamelist = 0x8419FB;
constexpr unsigned kNoSuchNamelist = 0x8419FC;
constexpr unsigned kProductDefinedMove = 0x841825;
constexpr unsigned kNoMonitoringData = 0x841839;

// The principal the real system adds to every authority list by itself.
constexpr std::string_view kImplicitPrincipal = "SYSTEM@NT AUTHORITY";
// The queue that holds the authority data itself; it never reports AUTH.
constexpr std::string_view kAuthorityQueue = "SYSTEM.AUTH.DATA.QUEUE";

// Drops what a combined key carries above the attribute number, so 6125 (4096 + 2029) gives 2029.
// This works because the numbers named above are all below 4096.
int numberOf(int key) { return key % 4096; }

// INT_MAX has both feature bits set and passes this test. Callers for which that level must not
// count as a yes compare with INT_MAX first; validate and frozenDisposition do not, and treat it
// as having the feature.
bool hasLevelBit(int level, int bit) { return (level & bit) != 0; }

// Takes the element that starts at `at` out of an authority list, with one separator:
// the one after it, or the one before it when it is the last element.
void removeElement(std::string& list, std::size_t at) {
  const std::size_t end = list.find(';', at);
  if (end != std::string::npos) {
    // In "a;b;c" with `at` 2, `end` is 3, so two characters go and "a;c" is left.
    list.erase(at, end + 1 - at);
  } else if (const std::size_t before = at > 0 ? list.rfind(';', at - 1) : std::string::npos;
             before != std::string::npos) {
    // In "a;b" with `at` 2, the separator found at 1 goes together with the rest, which leaves "a"
    // without a trailing separator.
    list.erase(before);
  } else {
    // No separator on either side: everything from `at` on goes. The `at > 0` test above keeps `at
    // - 1` from wrapping round to the largest size_t.
    list.erase(at);
  }
}

}  // namespace vz_resource

CMVZResource::CMVZResource(const CMVZResourceArgs& args, const CMVZItemConstants& constants)
    : CMConfigResource(CMObjectType(CMObjectType::kResource), args.handle, args.parent, args.prototype,
                       args.attributeText, args.configuration, args.applicationId, args.actual, args.modelInherited),
      constants_(constants) {
  // A kind attribute (TYPE, CHLTYPE) is preset by the kind's own class, whose rules then
  // answer the store that ends the change.
}

// The item owns what snapshot_ points to at its end. A null pointer needs no test, since delete
// ignores it.
CMVZResource::~CMVZResource() { delete snapshot_.load(); }

// Constants mark a missing entry in their own ways: kNoNumber for the type, null for the new
// object's name and the attribute list, 0 for the name attribute and the maximum length. The base
// then gives the answer.
CMResourceType CMVZResource::getResourceType() const {
  if (constants_.number == CMVZItemConstants::kNoNumber) return CMConfigResource::getResourceType();
  return constants_.resourceType();
}

const char* CMVZResource::getObjectKeyword() const { return constants_.keyword; }

const char* CMVZResource::getDefaultObjectName() const { return constants_.defaultObject; }

void CMVZResource::nameNewObject() {
  if (constants_.newObject == nullptr) {
    CMConfigResource::nameNewObject();
    return;
  }
  rename(constants_.newObject);
}

CMAttributeKey CMVZResource::getNameAttributeKey() const {
  if (constants_.nameAttribute == 0) return CMConfigResource::getNameAttributeKey();
  return constants_.nameKey();
}

int CMVZResource::maximumNameSize() const {
  return constants_.maximumName != 0 ? constants_.maximumName : CMConfigResource::maximumNameSize();
}

int CMVZResource::canBeQSGDISP() const { return 1; }

// A key is a number plus an application, so a key of another application is answered before
// isSecretAttribute sees it.
bool CMVZResource::holdsSecret(const CMAttributeKey& key) const {
  return key.getAttrApplType() == getApplicationId() && isSecretAttribute(key);
}

// Has to count exactly what getPossibleAttibutes writes, since the count tells a caller how much
// room the list needs: 5 framework keys and 40 entries of the kind give 45. Both methods test
// `possible.count` for the fallback, so count and list come from the same source.
int CMVZResource::getNumPossibleAttributes() const {
  const CMVZPossibleList& possible = constants_.possible;
  if (possible.count == nullptr) return CMConfigResource::getNumPossibleAttributes();
  return static_cast<int>(possible.frameworkKeys.size()) + possible.count();
}

void CMVZResource::getPossibleAttibutes(int* keys) const {
  const CMVZPossibleList& possible = constants_.possible;
  if (possible.count == nullptr) {
    CMConfigResource::getPossibleAttibutes(keys);
    return;
  }
  // A null array is left alone; otherwise it needs room for getNumPossibleAttributes() values,
  // framework keys first.
  if (keys == nullptr) return;
  returnAttributes(keys, static_cast<std::int16_t>(getApplicationId()), static_cast<int>(possible.frameworkKeys.size()),
                   possible.frameworkKeys.data(), possible.count(), possible.entries());
}

// ---- Computed attributes and the attributes of the actual object ----

CMQueueManager* CMVZResource::queueManager() const { return dynamic_cast<CMQueueManager*>(getManagedSystem()); }

CMAttributeKey CMVZResource::applicationKey(short number) { return CMAttributeKey(number, cmvz::kApplicationId); }

// Computes the platform and the capability level at the moment of reading. They are not stored in
// the definition, which is why canBeSetInDefined refuses both. Returns 1 with `out` filled, or 0
// when there is no value.
int CMVZResource::getUnresolvedAttribute(CMUnresolvedAttribute& out, const CMAttributeKey& key) const {
  if (key.getAttrApplType() != getApplicationId()) return CMConfigResource::getUnresolvedAttribute(out, key);
  long value = 0;
  switch (key.getApplAttrKey()) {
    case vz_resource::kComputedPlatform:
      value = getPlatform(*this);
      // An unknown platform means no value at all, and `out` stays untouched. The level has no
      // such exit: INT_MAX is handed out like any other level.
      if (value == kNoPlatform) return 0;
      break;
    case vz_resource::kLevel:
      value = getVZCapabilitiesLevel(*this);
      break;
    default:
      return CMConfigResource::getUnresolvedAttribute(out, key);
  }
  out.setKey(key);
  // `out` may still hold values from an earlier use, so they go before the computed one is set.
  out.clearValues();
  out.setValue(value);
  out.setResolvedInModel(0);
  return 1;
}

int CMVZResource::canBeSetInDefined(const CMAttributeKey& key) const {
  if (key.getAttrApplType() == getApplicationId()) {
    const short number = key.getApplAttrKey();
    if (number == vz_resource::kLevel || number == vz_resource::kComputedPlatform) return 0;
  }
  return 1;
}

// `||` binds tighter than `?:`, so either test alone hides the attribute.
int CMVZResource::isInvisible(const CMAttributeKey& key) const {
  return CMConfigResource::isInvisible(key) || CMVZAttributes::isInvisible(*this, key) ? 1 : 0;
}

CMAttributeKey CMVZResource::getAuthAttributeKey() const {
  return CMAttributeKey(cmvz::kAuthorizationAttribute, static_cast<short>(getApplicationId()));
}

int CMVZResource::canExistInActual(int key) const {
  namespace local = vz_resource;
  // A refusal by the base is final; the cases below can take away further attributes but cannot
  // bring one back.
  if (CMConfigResource::canExistInActual(key) == 0) return 0;
  const int number = local::numberOf(key);
  switch (number) {
    case local::kScope:
      return getPlatform(*this) != local::kMainframe ? 1 : 0;
    case local::kCluster:
    case local::kClusterNamelist: {
      const int level = getVZCapabilitiesLevel(*this);
      // INT_MAX would pass the bit test, so it is excluded first and the attribute counts as
      // absent. With level 0x20 the cluster attributes exist while the disposition and the
      // structure do not.
      return level != INT_MAX && local::hasLevelBit(level, local::kClusterBit) ? 1 : 0;
    }
    case local::kCFStructure:
    case local::kQSGDisposition: {
      const int level = getVZCapabilitiesLevel(*this);
      return level != INT_MAX && local::hasLevelBit(level, local::kQueueSharingGroupBit) ? 1 : 0;
    }
    case local::kLevel:
    case local::kComputedPlatform:
    case 3262:  // CLUSRESMGR's companion and CLUSRESMGR
    case 3263:
    case 3568:  // CLUSDISP
      return 0;
    default:
      break;
  }
  // The application's validation switches and settings, and the queue manager's build
  // and version.
  if ((number >= 2779 && number <= 2799) || (number >= 3782 && number <= 3784)) return 0;
  return 1;
}

int CMVZResource::canBeSetInActual(int key) const {
  if (CMConfigResource::canBeSetInActual(key) == 0) return 0;
  const int number = vz_resource::numberOf(key);
  // Dates the real system stamps, and the monitoring values it reports.
  if (number == vz_resource::kAlterDate || number == vz_resource::kAlterTime) return 0;
  if ((number >= 3305 && number <= 3317) || (number >= 3571 && number <= 3580) || number == 3582) return 0;
  if (number == cmvz::kAuthorizationAttribute) {
    // Whether an authority list can be written is the queue manager's decision. An item whose
    // managed system is not a CMQueueManager answers 0.
    const CMQueueManager* system = queueManager();
    return system != nullptr ? system->handleVZAuthorization() : 0;
  }
  return 1;
}

int CMVZResource::existsInActualOnly(const CMAttributeKey& key) const { return CMVZAttributes::existsInActualOnly(key); }

unsigned CMVZResource::getActualAttribute(CMAttribute& attribute, const CMAttributeKey& key, _CallSequence sequence,
                                          CMSubstitutionText* text) {
  // Exclusive rather than shared, because the first call of a sequence also adds monitoring values
  // to the actual twin.
  CMItemHold hold(*this, kLockExclusive);
  CMRecoveryFrame frame("VORCRES", "CMVZResource::getActualAttribute");
  unsigned code = CMConfigResource::getActualAttribute(attribute, key, sequence, text);
  // Monitoring values are read together with the first attribute of a sequence; later calls skip
  // this, so a pass over fifty attributes costs one monitoring read.
  if (sequence == kFirstCall) {
    CMAttributeSet monitoring;
    const unsigned read = getVZMonitorAttributes(monitoring);
    if (read == 0) {
      (void)addToActualTwin(monitoring);
    } else if (read != vz_resource::kNoMonitoringData && code == 0) {
      // A failure of the attribute itself outranks one of the monitoring read: with `code` 5 and
      // `read` 7 the caller gets 5. Absent monitoring data is no failure and leaves `code` as it
      // is.
      code = read;
    }
  }
  return code;
}

// The default for a kind without monitoring data: 0 with the set left as it came, so
// getActualAttribute has nothing to merge. CMVZLocalQueue overrides it.
unsigned CMVZResource::getVZMonitorAttributes(CMAttributeSet&) { return 0; }

unsigned CMVZResource::executeApplicationSpecific(const CMAttributeSet& request, CMDefErrorSet& errors) {
  const unsigned code = processApplicationSpecific(*this, request, errors);
  // kNotThisApplication is the one code that passes the request on to the base. Any other,
  // failures included, is the final answer.
  if (code != kNotThisApplication) return code;
  return CMConfigResource::executeApplicationSpecific(request, errors);
}

int CMVZResource::isResourceMissing(int completionCode, int reason) { return isVZResourceMissing(completionCode, reason); }

CMDefError* CMVZResource::getRCMDefError(const RCMStatus& status) const {
  // A null result means the application has no error of its own for this status, and the base
  // translates it.
  if (CMDefError* error = getVZDefError(status, *this)) return error;
  return CMConfigResource::getRCMDefError(status);
}

int CMVZResource::testReturnFilter(const CMAttributeSet* filter) { return CMVZAttributes::testReturnFilter(*this, filter); }

void CMVZResource::getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value,
                                    int valueSize, CMReturnCode* nameId, CMReturnCode* valueId) const {
  CMVZAttributes::getCharAttribute(attribute, name, nameSize, value, valueSize, nameId, valueId, 0);
}

// ---- Changes ----

unsigned CMVZResource::setAttribute(const CMAttribute& attribute, int last, int validate, CMSubstitutionText* text) {
  // Both refusals come before the base is called, so a refused change leaves the item as it was.
  // Attributes of other applications go straight to the base.
  if (attribute.getAttrApplType() == cmvz::kApplicationId) {
    const CMAttributeKey key = attribute.getAttrKey();
    // A name is tested when a client edits it and it is plain text. One with symbolic references
    // has no final value yet that could be compared.
    if (isClientEdited() && canBeSetInDefined(key) && key == getNameAttributeKey() &&
        !attribute.containsSymbolicReferences()) {
      std::string name;
      attribute.getValue(name, 0);
      // The generated name serves as a probe and is dropped: a result that differs from the name
      // asked for means that name is taken.
      if (generateUniqueName(name) != name) {
        if (text != nullptr) *text = CMSubstitutionText(2, getObjectKeyword(), name.c_str());
        return vz_resource::kNameInUse;
      }
    }
    if (const unsigned refused = frozenDisposition(attribute, text); refused != 0) return refused;
  }
  return CMConfigResource::setAttribute(attribute, last, validate, text);
}

// Returns 0 when the change may go ahead, otherwise the code of the refusal. It compares the new
// value with the resolved current one, defaults included, so setting again what already applies is
// no change.
unsigned CMVZResource::frozenDisposition(const CMAttribute& attribute, CMSubstitutionText* text) const {
  namespace local = vz_resource;
  const short number = attribute.getApplAttrKey();
  if (number != local::kQSGDisposition && number != local::kCFStructure) return 0;
  if (!local::hasLevelBit(getVZCapabilitiesLevel(*this), local::kQueueSharingGroupBit)) return 0;
  CMAttribute current(attribute.getAttrKey());
  getResolvedAttributeOrDefault(current, attribute.getAttrKey());
  if (number == local::kQSGDisposition && attribute.getCount() > 0) {
    // An object without a disposition is a QMGR object already.
    int ok = 0;
    // A missing value and a stored 0 both count as unset. Setting QMGR on such an object changes
    // nothing real, so `current` is filled with QMGR and the equality test below lets it through.
    const bool currentUnset = current.getCount() == 0 || current.getValue(ok, 0) == 0;
    // `ok` is written by the getValue to its left; && runs left to right, so it has to stay last.
    if (currentUnset && attribute.getValue(ok, 0) == kQMgr && ok) {
      current.clearValues();
      current.setValue(static_cast<long>(kQMgr));
    }
  }
  if (current == attribute) return 0;
  // The value is still free while no real object exists, except for an item inherited from a model
  // that already has a value there.
  if (!doesActualObjectExists() && !(isModelInherited() && !current.isNull())) return 0;
  if (text != nullptr) *text = CMSubstitutionText(1, getNameText(local::kNameLimit).c_str());
  return number == local::kQSGDisposition ? local::kDispositionFrozen : local::kCFStructureFrozen;
}

// Goes past the name and disposition refusals of setAttribute; whatever the base checks still
// applies. A caller has to have settled those two questions itself.
unsigned CMVZResource::setAttributeDirect(const CMAttribute& attribute, int last, int validate,
                                          CMSubstitutionText* text) {
  return CMConfigResource::setAttribute(attribute, last, validate, text);
}

// Returns 0 when allowed. A move can be refused because it takes a product-defined object away
// from its place, here to a target that is not product-defined. A copy that leaves the original
// where it is passes.
unsigned CMVZResource::okToCopyInto(const CMConfigItem& target, int mode, CMSubstitutionText* text) {
  if (mode != vz_resource::kMoveMode || !isProductDefinedObject() || target.isProductDefinedObject()) return 0;
  if (text != nullptr) {
    *text = CMSubstitutionText(2, getNameText(100).c_str(), target.getNameText(100).c_str());
  }
  return vz_resource::kProductDefinedMove;
}

// ---- Validation ----

void CMVZResource::validate(CMDefErrorSet& errors, const CMAttributeSet* attributes, CMDefError::_Severity severity) {
  namespace local = vz_resource;
  // The caller's set may already hold errors, so success is judged by growth: entering with 3 and
  // leaving with 3 reports 1 to validateComplete, leaving with 4 reports 0.
  const std::size_t before = errors.entries();
  {
    CMItemHold hold(*this, kLockShared);
    CMAttributeSet resolved;
    const CMAttributeSet* set = attributes;
    // Null asks for the whole item: its attributes are resolved here and, if the value switch
    // permits, checked one by one. A set passed in skips that step and is used as given for all
    // the later checks.
    if (set == nullptr) {
      getResolvedAttributesOrDefaults(resolved);
      set = &resolved;
      if (OKToValidateAttribute(*this, local::kValueSwitch, set)) validateAttributes(errors, set);
    }
    CMConfigResource::validate(errors, set, severity);
    if (local::hasLevelBit(getVZCapabilitiesLevel(*this), local::kClusterBit)) {
      const CMAttribute* namelist = set->findAttrKey(applicationKey(local::kClusterNamelist));
      const bool hasNamelist = namelist != nullptr && !namelist->isNull();
      if (OKToValidateAttribute(*this, local::kValueSwitch, set)) {
        const CMAttribute* cluster = set->findAttrKey(applicationKey(local::kCluster));
        // A queue can name a cluster or a namelist of clusters, not both; a null attribute counts
        // as not given.
        if (hasNamelist && cluster != nullptr && !cluster->isNull()) {
          errors.insert(new CMDefError(getHandle(), static_cast<int>(local::kClusterAndNamelist), 0, nullptr,
                                       CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 0));
        }
      }
      // The reference has a switch of its own, so the namelist is looked up even when value checks
      // are off.
      if (hasNamelist && OKToValidateAttribute(*this, local::kNamelistReferenceSwitch, set)) {
        std::string name;
        namelist->getValue(name, 0);
        // Without a queue manager there is nowhere to look, and no error is added.
        if (CMQueueManager* system = queueManager()) {
          const CMResourceType namelistType(cmvz::kApplicationId, cmvz::kNamelist);
          if (system->findResource(name.c_str(), CMObjectType(CMObjectType::kResource), &namelistType, 1, kLockShared,
                                   kLockWait) == nullptr) {
            errors.insert(new CMDefError(getHandle(), static_cast<int>(local::kNoSuchNamelist), 0, nullptr,
                                         CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 1,
                                         name.c_str()));
          }
        }
      }
    }
    // The kind's rules see the same set as the checks above and run under the shared hold taken at
    // the start, so an override must not count on exclusive access.
    validateObject(errors, *set, severity);
  }
  // Placed after the inner block so that the shared hold taken there has ended before the result
  // is reported.
  validateComplete(errors.entries() == before ? 1 : 0);
}

void CMVZResource::validateObject(CMDefErrorSet&, const CMAttributeSet&, CMDefError::_Severity) {}

void CMVZResource::validateAttribute(const CMAttribute& attribute, CMDefErrorSet& errors) {
  if (attribute.getAttrApplType() != getApplicationId()) {
    CMConfigResource::validateAttribute(attribute, errors);
    return;
  }
  // 0 means a valid value; any other result is itself the error code, and the attribute's name and
  // value become its two inserts.
  const unsigned code = validate_phase1(attribute, *this);
  if (code == 0) return;
  std::string name;
  std::string value;
  VZAttributes::getCharAttributeForErrorMsgSubstitution(attribute, name, value);
  errors.insert(new CMDefError(getHandle(), static_cast<int>(code), 0, attribute, CMDefError::kSeverityDefault,
                               CMResourceType(0), CMObjectType(0), 2, name.c_str(), value.c_str()));
}

// ---- Name spaces and duplicates ----

int CMVZResource::getQSGDisp() const {
  CMAttribute disposition(applicationKey(vz_resource::kQSGDisposition));
  // A disposition that is absent, null or not readable as a number counts as QMGR. Items that were
  // not given one therefore compare as QMGR with each other.
  if (!getResolvedAttributeOrDefault(disposition, disposition.getAttrKey()) || disposition.isNull()) return kQMgr;
  int ok = 0;
  const long value = disposition.getValue(ok, 0);
  return ok ? static_cast<int>(value) : kQMgr;
}

int CMVZResource::isSameNameSpace(const CMConfigItem& other) const {
  if (getResourceType() != other.getResourceType()) return 0;
  // Once the types agree, an item that is no resource, or no CMVZResource, has no disposition to
  // set it apart and shares the name space.
  if (other.getType().getType() != CMObjectType::kResource) return 1;
  const auto* resource = dynamic_cast<const CMVZResource*>(&other);
  if (resource == nullptr) return 1;
  const int mine = getQSGDisp();
  const int theirs = resource->getQSGDisp();
  // A GROUP object and its COPY objects share a name by design.
  return (mine == kGroup && theirs == kCopy) || (mine == kCopy && theirs == kGroup) ? 0 : 1;
}

// `name`, when given, stands in for the other item's present name, so a name can be tested before
// that item takes it.
int CMVZResource::isDuplicateObject(const CMConfigItem& other, const char* name) const {
  // A virtual call: queues override it to cover the four kinds, so a local and an alias queue of
  // the same name can be duplicates here.
  if (!isSameNameSpace(other)) return 0;
  const std::string own = getResourceNameText(vz_resource::kNameLimit);
  const std::string theirs = name != nullptr ? std::string(name, strnlen(name, vz_resource::kNameLimit))
                                             : other.getResourceNameText(vz_resource::kNameLimit);
  // Two unnamed items are not duplicates of each other, although their names are equal.
  if (own.empty() || own != theirs) return 0;
  const auto* resource = dynamic_cast<const CMVZResource*>(&other);
  const int mine = getQSGDisp();
  // An item of another class counts as QMGR. Two COPY objects of one name are then duplicates, and
  // so are a QMGR and a SHARED one, while a QMGR and a GROUP object may coexist.
  const int their = resource != nullptr ? resource->getQSGDisp() : kQMgr;
  // A QMGR object and a SHARED one of one name would hide each other in the real system.
  return mine == their || (mine == kQMgr && their == kShared) || (mine == kShared && their == kQMgr) ? 1 : 0;
}

const CMConfigItem* CMVZResource::returnObjectMatching(const std::string& name, const CMObjectType&,
                                                       const CMResourceType&, const CMConfigItem* other) const {
  // An item does not stand in its own way, so renaming it to its present name finds no match here.
  if (other == nullptr || other == this) return nullptr;
  return isDuplicateObject(*other, name.c_str()) ? this : nullptr;
}

// Gives the disposition as text, which tells apart real objects that share a name. It is empty
// where the level has no queue sharing groups, is INT_MAX, or no disposition is set.
std::string CMVZResource::obtainActualQualifier() const {
  const int level = getVZCapabilitiesLevel(*this);
  if (level == INT_MAX || !vz_resource::hasLevelBit(level, vz_resource::kQueueSharingGroupBit)) return {};
  CMAttribute disposition(applicationKey(vz_resource::kQSGDisposition));
  if (!getResolvedAttributeOrDefault(disposition, disposition.getAttrKey()) || disposition.isNull()) return {};
  // Starts all zero, so the result is an empty string if nothing is written into it.
  char text[vz_resource::kNameLimit] = {};
  disposition.getCharAttribute(text, sizeof text);
  return text;
}

// Returns 1 when a difference should count, which is the answer for all attributes but the
// authority list. For that one `defined` is also changed in place, so the caller's attribute comes
// back without the implicit principal.
int CMVZResource::shouldBeTreatedAsDiscrepancy(const CMAttributeKey& key, CMAttribute* defined,
                                               const CMAttribute* actual, int kind) {
  if (key != applicationKey(cmvz::kAuthorizationAttribute)) return 1;
  if (defined != nullptr && defined->getCount() > 0) {
    std::string value;
    defined->getValue(value, 0);
    // A list "a;SYSTEM@NT AUTHORITY" is compared as "a". Without this, the entry could show up as
    // a difference between the definition and the real object.
    if (const std::size_t at = value.find(vz_resource::kImplicitPrincipal); at != std::string::npos) {
      vz_resource::removeElement(value, at);
      defined->reset();
      defined->setValue(value);
    }
  }
  if (getResourceNameText(vz_resource::kNameLimit) == vz_resource::kAuthorityQueue) return 0;
  const CMQueueManager* system = queueManager();
  // Without a queue manager the comparison runs with platform type 0.
  const int platformType = system != nullptr ? const_cast<CMQueueManager*>(system)->getAgentPlatformType() : 0;
  return testAuthAttributeForDiscrepancy(defined, actual, platformType, kind);
}

void CMVZResource::getClustersAssociatedWith(CMVZClusterSet& clusters, const CMAttributeSet* attributes) const {
  CMVZAttributes::getClustersAssociatedWith(clusters, *this, applicationKey(vz_resource::kCluster),
                                            applicationKey(vz_resource::kClusterNamelist), attributes);
}

int CMVZResource::updateActual(const CMAttributeSet& changes, CMRCUpdateSet& set, CMAuditLogRecord* audit) {
  const int queued = CMConfigResource::updateActual(changes, set, audit);
  // Recorded when the base has queued something; a result of 0 leaves no trace in the log. The
  // record covers the changes, not the whole item.
  if (queued != 0) CMVZAuditLog::auditResourceUpdate(CM_AuditLog::kChange, *this, changes);
  return queued;
}

int CMVZResource::createActual(CMRCUpdateSet& set, int flag) {
  const int queued = CMConfigResource::createActual(set, flag);
  if (queued != 0) {
    CMAttributeSet own;
    {
      // The attributes are copied under a shared hold that ends with this block, so writing the
      // audit record does not keep the set locked. A creation records the item's own attributes,
      // without inherited or default values.
      const CMAttributeSet& attributes = getAttributeSet();
      CMAttributeSetHold hold(attributes, kLockShared);
      own = attributes;
    }
    CMVZAuditLog::auditResourceUpdate(CM_AuditLog::kCreate, *this, own);
  }
  return queued;
}
