// The base behaviour of the configuration item's virtual interface: what the base item
// answers where an item class has nothing of its own to say.

#include "foundation/return_codes.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"

#include <utility>

#include "host/trace.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/data_base_record.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/store_port.h"

namespace {

constexpr const char* kTraceUnit = "ZEBCCMCI";

// Framework attributes (application 0) are known by their number alone.
bool isFrameworkKeyIn(const CMAttributeKey& key, std::initializer_list<int> numbers) {
  // A number counts only for application 0. A key with application 3 and number 135 gets false
  // from the list {135, 136}, while application 0 with 135 gets true.
  if (key.getAttrApplType() != 0) return false;
  const int number = key.getApplAttrKey();
  for (int n : numbers) {
    if (n == number) return true;
  }
  return false;
}

// Only the first byte is written, which is enough to make the buffer an empty string; the rest
// keeps its old content. A null buffer or a size of 0 or less is left untouched.
void clearBuffer(char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
}

}  // namespace

CMAttributeKey CMConfigItem::getNameAttributeKey() const { return CMAttributeKey(0); }
CMAttributeKey CMConfigItem::getAuthAttributeKey() const { return CMAttributeKey(0); }
int CMConfigItem::canAlter(const CMAttribute&) const { return 1; }
int CMConfigItem::canAlter(const CMAttributeSet&) const { return 1; }
void CMConfigItem::preUpdate(int, CMAttributeSet&) {}
void CMConfigItem::validateComplete(int) {}

int CMConfigItem::attributesAreNull() const {
  // The shared hold keeps the set from being changed by another thread while its emptiness is
  // read. The answer describes that moment only, since the hold ends on return.
  CMAttributeSetHold hold(attributes_, kLockShared);
  return attributes_.isEmpty() ? 1 : 0;
}

// Maps a model type to the type of the reference that stands for it below another item. Any type
// besides the two tested gives object type 0, and the resource type plays no part.
CMObjectType CMConfigItem::getChildReferenceObjectType(const CMObjectType& type, const CMResourceType&) const {
  if (type.getType() == CMObjectType::kResourceModel) return CMObjectType(CMObjectType::kModelResourceRef);
  if (type.getType() == CMObjectType::kResourceGroupModel) return CMObjectType(CMObjectType::kModelGroupRef);
  return CMObjectType(0);
}

int CMConfigItem::attributeContainsHandles(const CMAttributeKey& key) const {
  return isFrameworkKeyIn(key, {135, 136}) ? 1 : 0;
}

int CMConfigItem::attributeContainsSignatures(const CMAttributeKey& key) const {
  return isFrameworkKeyIn(key, {42, 43, 44, 50}) ? 1 : 0;
}

unsigned CMConfigItem::copyPostProcessor(CMConfigItem*, CMCollection*, void*) const { return 0; }
// The null handle switches the old-handle path off: migrateV100Children returns before it reads
// anything, and expandWithNothingStored may mark the item as built. A class that returns a handle
// here changes both.
CMConfigHandle CMConfigItem::getV100MigrationHandle() const { return CMConfigHandle(); }

int CMConfigItem::isInvisible(const CMAttributeKey& key) const {
  return isFrameworkKeyIn(key, {9, 10, 14, 16, 20, 21, 22, 23, 24, 25, 26, 27, 28, 82, 83, 87}) ? 1 : 0;
}

int CMConfigItem::canBeSetInDefined(const CMAttributeKey&) const { return 1; }
int CMConfigItem::canPassSymParmsToChild() const { return 1; }
int CMConfigItem::maximumNameSize() const { return 48; }

// Tells whether the children set still matches the prototype. An item never expanded answers 0,
// and one without a prototype has nothing to fall behind, so it answers 1. Otherwise the prototype
// compares its structure version with the one expandChildren recorded after taking over its
// children. childrenStale_ is not consulted, so a partly built set can still answer 1.
int CMConfigItem::isPrototypeExpansionOK() const {
  if (!childrenExpanded_) return 0;
  if (basedOn_ == nullptr) return 1;
  return basedOn_->isVersionNumberOK(getBasedOnVersionAtExpand(), VersionNumber::kStructure);
}

int CMConfigItem::canContainUseCount() const { return 0; }

CMConfigItem* CMConfigItem::applicationSpecificCopy(CMConfigItem&, CMReturnCode*, CMCollection*, void*, int, int*,
                                                    CMSubstitutionText*) {
  return nullptr;
}

unsigned CMConfigItem::deleteActual(CMRCUpdateSet&) { return 0; }
int CMConfigItem::isDynamic() { return 0; }
int CMConfigItem::isAttributeRevertable(const CMAttribute&) { return 1; }
// Together with isActual answering 0, this makes expandsWithParent true, so a full expandChildren
// on the parent goes on into this item, and so on down the subtree. An override returning 0 stops
// that descent, except in migration mode.
int CMConfigItem::expandChildrenWhenCreated() const { return 1; }
int CMConfigItem::getResourceNameLength() const { return 0; }
void CMConfigItem::getResourceName(char* buffer, int size) const { clearBuffer(buffer, size); }
CMResourceType CMConfigItem::getResourceType() const { return CMResourceType(0); }
int CMConfigItem::getAppResType() const { return 0; }
int CMConfigItem::getApplicationId() const { return 0; }

// Hands out whatever the item is based on, prototype or not; the argument has no effect. Use
// getBasedOnPrototype where only a model or model reference will do.
CMConfigItem* CMConfigItem::getBasedOn(int) { return const_cast<CMConfigItem*>(basedOn_); }
const CMConfigItem* CMConfigItem::getBasedOn(int) const { return basedOn_; }

// Narrower than getBasedOn: an item based on an ordinary item gets nullptr here although basedOn_
// is set. isUsingPrototype rests on this difference.
const CMConfigItem* CMConfigItem::getBasedOnPrototype(int) const {
  if (basedOn_ == nullptr) return nullptr;
  const CMObjectType type = basedOn_->getType();
  return type.isModel() || type.isModelRef() ? basedOn_ : nullptr;
}

CMConfigItem* CMConfigItem::getBasedOnPrototype(int flag) {
  // as_const selects the const overload, which holds the test. Without it this function would call
  // itself without end.
  return const_cast<CMConfigItem*>(std::as_const(*this).getBasedOnPrototype(flag));
}

int CMConfigItem::getNumPossibleAttributes() const { return 0; }
void CMConfigItem::getPossibleAttibutes(int*) const {}
const CMConfigItem* CMConfigItem::getActual(RCMStatus&, int, CMSubstitutionText*, int*) const { return nullptr; }

// The attribute passed in is left as it was, so a caller must look at the return code before using
// it.
unsigned CMConfigItem::getActualAttribute(CMAttribute&, const CMAttributeKey&, _CallSequence, CMSubstitutionText*) {
  return CMReturnCode(cmrc::kNotSupported);
}

unsigned CMConfigItem::setAttributeDirect(const CMAttribute& attribute, int last, int validate,
                                          CMSubstitutionText* text) {
  // Goes through setAttribute with the arguments unchanged, so a class that overrides only
  // setAttribute governs both ways of setting.
  return setAttribute(attribute, last, validate, text);
}

long CMConfigItem::discoverManagedSystems(CMDefErrorSet&, CMReturnCode*, const unsigned*, CMDiscoveredSystemTable*) {
  return 0;
}

unsigned CMConfigItem::update(CMDefErrorSet&, int, const CMConfigItem*, CMRCUpdateSet*, RCMStatus*,
                              const unsigned*) {
  return 0;
}

unsigned CMConfigItem::resetExistsAll(CMConfigItem*) {
  zebhost::tracePrintf(kTraceUnit, "Error-Dummy resetExistsAll function entered");
  return 0;
}

int CMConfigItem::isValidateNecessary(int) const { return 0; }
// A child that answers 0 here is enough for its parent's isExpandable to answer 1, whether or not
// that child has children of its own.
int CMConfigItem::isLeaf() const { return 0; }
int CMConfigItem::isActual() const { return 0; }
int CMConfigItem::createActual(CMRCUpdateSet&, int) { return 0; }
void CMConfigItem::getDefaultAttribute(CMAttribute&) const {}

void CMConfigItem::getCharAttribute(const CMAttribute&, char*, int, char*, int, CMReturnCode*, CMReturnCode*) const {}

void CMConfigItem::getGlobalSymParms(CMSymParmSet&) const {}
void CMConfigItem::setUpdatePending(int) {}
RCMStatus CMConfigItem::isMgSysOnline() { return RCMStatus(cmrc::kNotManagedSystem); }
RCMStatus CMConfigItem::bringMgSysOnline(int) { return RCMStatus(cmrc::kNotManagedSystem); }
void CMConfigItem::buildRCAOriginNodeName(char*, int) {}
int CMConfigItem::getRCAMgSysNameLength() const { return 0; }
void CMConfigItem::getRCAMgSysName(char*, int) const {}
int CMConfigItem::getRCAThruNameLength(CMManagedSystemItem*) const { return 0; }
void CMConfigItem::getRCAThruName(char*, int, CMManagedSystemItem*) const {}
// Follows the virtual getResourceType, so a class that overrides that one changes this answer too.
CMResourceType CMConfigItem::getRCAResourceType() const { return getResourceType(); }
unsigned CMConfigItem::deleteActualResource(CMConfigItem&, CMRCUpdateSet&, int, CMDefErrorSet*) { return 0; }

unsigned CMConfigItem::deleteActualResourceByName(const char*, CMResourceType&, CMRCUpdateSet*, int, CMDefErrorSet*,
                                                  CMSubstitutionText*, const char*, const CMConfigHandle&) {
  return 0;
}

unsigned CMConfigItem::createResourceFromActual(CMDefErrorSet&, const char*, CMResourceType&, const unsigned*,
                                                CMSubstitutionText*) {
  return 0;
}

int CMConfigItem::contract(int) { return 0; }
unsigned CMConfigItem::createConnection(CMConfigItem*, CMSubstitutionText*) { return 0; }
const CMTime* CMConfigItem::getTimeLastUpdated() const { return nullptr; }
int CMConfigItem::getNumDupResourceTypes() const { return 1; }

// Fills one entry, matching the count of 1 from getNumDupResourceTypes; a class that reports more
// types has to override both. Further entries of a longer array are not written.
void CMConfigItem::getDupResourceTypes(CMResourceType* types, int count) const {
  if (types != nullptr && count > 0) types[0] = getResourceType();
}

void CMConfigItem::getRCAUpdateIdentifierAttributes(CMAttributeSet&) {}
int CMConfigItem::existsInActualOnly(const CMAttributeKey&) const { return 0; }
int CMConfigItem::getSavedResourceNameLength() const { return 1; }
void CMConfigItem::getSavedResourceName(char*, int) const {}
CMAttributeKey CMConfigItem::getModelledResourceNameAttributeKey() const { return CMAttributeKey(0); }
// Accepts every filter, so getInheritedObjects lists each visited item of this kind even when the
// caller gave attributes to match.
int CMConfigItem::testReturnFilter(const CMAttributeSet*) { return 1; }
int CMConfigItem::isDeferDelete() const { return 1; }
void CMConfigItem::nameNewObject() {}
int CMConfigItem::buildDefaultAttributes(int) { return 0; }
void CMConfigItem::deleteDefaultAttributes() {}

int CMConfigItem::shouldBeTreatedAsDiscrepancy(const CMAttributeKey&, CMAttribute*, const CMAttribute*, int) {
  return 1;
}

// expandChildren calls this on the prototype and passes the using item as the first argument. The
// base version adds nothing, so a prototype that does not override it hands down no children,
// though its version is still recorded.
void CMConfigItem::expandChildrenFromModel(CMConfigItem*, const CMConfigItemSignature*) const {}
int CMConfigItem::isUpdatable() const { return 0; }

CMAuthorizationRequest::_Granularity CMConfigItem::getConfigAuthLevel() const {
  return CMAuthorizationRequest::kGranularityItem;
}

unsigned CMConfigItem::canActualObjectExist() const { return 0; }
int CMConfigItem::shouldBeAudited() const { return 1; }

bool CMConfigItem::holdsSecret(const CMAttributeKey&) const { return false; }
int CMConfigItem::supportsDuplicateDescendantNames(const CMObjectType&, const CMResourceType&) const { return 1; }

// Finds the object that now stands for this item, checking the ancestors first. The result may be
// a different object with the same handle, or nullptr when an ancestor or the item itself is gone,
// so callers must go on with the returned pointer and not the one they called through.
CMConfigItem* CMConfigItem::verifyItemExists() {
  // The climb ends here, at a root or at the first item that cannot be rebuilt by a re-expansion.
  // With the base couldRequireReexpansion the item answers for itself at once.
  if (couldRequireReexpansion() == 0 || parent_ == nullptr) return this;
  CMConfigItem* parent = parent_->verifyItemExists();
  if (parent == nullptr) return nullptr;
  // Taken on the parent just found, which need not be parent_, and kept during the walk so that no
  // other thread changes the children set meanwhile.
  CMItemHold hold(*parent, kLockExclusive);
  for (CMConfigItem* child : parent->childItems()) {
    // reExpandChildren removes the child objects and builds new ones, so the pointer alone would
    // miss a rebuilt child; the handle still identifies it.
    if (child == this || child->handle_ == handle_) return child;
  }
  return nullptr;
}

int CMConfigItem::couldRequireReexpansion() const { return 0; }
// With 0, finishLoadedChild calls finishedLoadingFromDatabase as soon as the child is created. Any
// other answer puts the child in the caller's collection instead, if one was given.
int CMConfigItem::IsPostLoadProcessingNecessary() const { return 0; }
void CMConfigItem::finishedLoadingFromDatabase() {}
unsigned CMConfigItem::virtualObjectChanged(const CMVirtualObject*) { return 0; }
unsigned CMConfigItem::okToCopyInto(const CMConfigItem&, int, CMSubstitutionText*) { return 0; }
void CMConfigItem::notifyVirtualObjectChanged(CMVirtualObject*, CMVirtualObject*) {}
unsigned CMConfigItem::prepareForSearch() { return 0; }
int CMConfigItem::doneWithSearch() { return 0; }
std::string CMConfigItem::obtainActualQualifier() const { return std::string(); }
void CMConfigItem::childIsContracted(const CMConfigItem* child) {
  // The child left memory (the configuration deletes it once no request runs): it leaves
  // the children set, which now counts as partly built, so that the next expansion
  // reads the child back from its record.
  CMItemHold hold(*this, kLockExclusive);
  // A child that was not in the set changes nothing, so the set is not marked stale and no
  // needless read follows.
  if (!children_ || children_->remove(child) == nullptr) return;
  // childrenExpanded_ stays 1; the stale mark alone gets expandChildren past its early return. The
  // stored read then skips children not inherited from a model whose handles are still in the set.
  childrenStale_ = 1;
}

int CMConfigItem::canBeImportedWithin(const CMObjectType& type, const CMResourceType& resourceType) const {
  // Passes the single resource type as a list of one, hence the address and the count of 1.
  return canExistWithin(type, &resourceType, 1);
}

CMReturnedDataRecord* CMConfigItem::refreshFromDatabase() {
  // An item not marked as stored has no record to look for, so the database is not asked.
  if (!inDatabase_) return nullptr;
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return nullptr;
  // A stored item was stored under permanent handles (its own and its parent's), which
  // are the ones it keeps; they are read here, not assigned: the reload of an attribute
  // set calls this under the set's lock, where taking an item lock would invert the
  // lock order.
  const CMDataBaseKey key(parent_ ? parent_->storedHandle() : CMConfigHandle(), storedHandle());
  CMReturnedRecordSet records;
  if (!key.Get(configuration->store().getDataBase(), records, 1)) return nullptr;
  // The count below is taken only after the whole answer has arrived; counting earlier could take
  // the first of two records for the only one.
  records.waitForAllRecords();
  // Only an unambiguous answer is the item's record.
  if (records.entries() != 1) return nullptr;
  return records.get();
}

int CMConfigItem::freeAttributeStorage(const CMTime&, int) { return 0; }
