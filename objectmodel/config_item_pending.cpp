// Slots of the item interface whose base behaviour belongs to layers of the item family
// that are not built yet (names, persistence, resolution, setting and validating
// attributes, copying, moving, deleting, references, prototypes, authorization,
// ownership, scheduled updates). Each raises the recoverable "not supported" exception
// and says which operation was called, so that a caller fails visibly instead of
// working on a made-up answer. Each layer replaces its entries here with the real base.

#include "objectmodel/config_item.h"

#include "foundation/exception.h"
#include "host/trace.h"

void CMConfigItem::notAvailable(const char* function) {
  zebhost::tracePrintf("ZEBCCMCI", "CMConfigItem::%s is not available in this build", function);
  throw CMException(CMReturnCode::_ReturnCode(kNotSupported), 1);
}

#define ZEB_NOT_AVAILABLE notAvailable(__func__)

CMConfigItem* CMConfigItem::findItemWithinChildren(const CMConfigItem*) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::isDefault(const CMAttribute&) const { ZEB_NOT_AVAILABLE; }
void CMConfigItem::setUpdateTime() { ZEB_NOT_AVAILABLE; }
CMConfigItem* CMConfigItem::buildSelectionGroupFromChildren() { ZEB_NOT_AVAILABLE; }
void CMConfigItem::saveOriginalAttributes() { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::okToRename(const std::string&, CMSubstitutionText*) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::shouldAttributeChangeBeAudited(const CMAttribute*, const CMAttribute*) const { ZEB_NOT_AVAILABLE; }
int CMConfigItem::uniqueNameNotRequired() const { ZEB_NOT_AVAILABLE; }
const CMAttributeSet* CMConfigItem::buildResolvedAttributes(CMSymParmSet*) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::arePreResolvedAttributesOK() const { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::deleteModelInheritedChildren() { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::moveDirectInto(CMConfigItem&, CMSubstitutionText*) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::canBeMovedDirectlyTo(const CMConfigItem&) const { ZEB_NOT_AVAILABLE; }
void CMConfigItem::copyAttributeSet(CMConfigItem&) const { ZEB_NOT_AVAILABLE; }
void CMConfigItem::copyAttribute(CMConfigItem&, const CMAttribute&) const { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::notifyMoved(CMConfigItem*) const { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::notifyChildrenMoved() const { ZEB_NOT_AVAILABLE; }
int CMConfigItem::contractChildren(int) { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::getDirectReferencing(CMCollection&) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::deletePrototypeInheritedFromDataBase(int) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::isSavedNameOK() { ZEB_NOT_AVAILABLE; }
int CMConfigItem::getAuthLength() const { ZEB_NOT_AVAILABLE; }
void CMConfigItem::getAuthString(char*, int) const { ZEB_NOT_AVAILABLE; }
int CMConfigItem::getNameLength() const { ZEB_NOT_AVAILABLE; }
void CMConfigItem::getName(char*, int) const { ZEB_NOT_AVAILABLE; }
CMConfigItemSet* CMConfigItem::getChildren(int, const CMConfigItemSignature*) { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::setBasedOn(const CMConfigItem*) { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::setBasedOn(CMConfigHandle) { ZEB_NOT_AVAILABLE; }
void CMConfigItem::setInUse(const CMConfigItem*) { ZEB_NOT_AVAILABLE; }
void CMConfigItem::notInUse(const CMConfigItem*) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::getResolvedAttribute(CMAttribute&, const CMAttributeKey&) const { ZEB_NOT_AVAILABLE; }
void CMConfigItem::getResolvedAttributes(CMAttributeSet&, CMSymParmSet*, CMAttributeKey) const { ZEB_NOT_AVAILABLE; }
int CMConfigItem::getUnresolvedAttribute(CMUnresolvedAttribute&, const CMAttributeKey&) const { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::setAttribute(const CMAttribute&, int, int, CMSubstitutionText*) { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::lastAttribute(int) { ZEB_NOT_AVAILABLE; }
void CMConfigItem::validate(CMDefErrorSet&, const CMAttributeSet*, CMDefError::_Severity) { ZEB_NOT_AVAILABLE; }
void CMConfigItem::validateAttributes(CMDefErrorSet&, const CMAttributeSet*) { ZEB_NOT_AVAILABLE; }
void CMConfigItem::validateAttribute(const CMAttribute&, CMDefErrorSet&) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::rename(const char*) { ZEB_NOT_AVAILABLE; }
CMConfigItem* CMConfigItem::copyAsChild(CMConfigItem&, CMReturnCode*, const unsigned*, const unsigned*, CMCollection*,
                                        void*, int, CMSubstitutionText*, int) {
  ZEB_NOT_AVAILABLE;
}
CMConfigItem* CMConfigItem::copyAsChildFast(CMConfigItem&, CMReturnCode*, CMCollection*, void*, int, int*,
                                            CMSubstitutionText*, int) {
  ZEB_NOT_AVAILABLE;
}
unsigned CMConfigItem::resetExists() { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::copyItem(CMConfigItem&, int, CMSubstitutionText*, int) { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::deleteFromConfig(int, const unsigned*, int, CMSubstitutionText*) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::deleteForReExpansion() { ZEB_NOT_AVAILABLE; }
int CMConfigItem::deleteInheritedObject() { ZEB_NOT_AVAILABLE; }
int CMConfigItem::updateDataBase(int) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::deleteFromDataBase(int) { ZEB_NOT_AVAILABLE; }
CMConfigItem* CMConfigItem::findResource(const char*, const char*, CMObjectType, const CMResourceType*, int,
                                         _LockRequestType, _WaitRequestType) {
  ZEB_NOT_AVAILABLE;
}
CMConfigItem* CMConfigItem::findResource(const char*, CMObjectType, const CMResourceType*, int, _LockRequestType,
                                         _WaitRequestType) {
  ZEB_NOT_AVAILABLE;
}
void CMConfigItem::getDefaultAttributes(CMAttributeSet&) const { ZEB_NOT_AVAILABLE; }
int CMConfigItem::isExpandable() const { ZEB_NOT_AVAILABLE; }
int CMConfigItem::forEachResource(int (*)(CMConfigItem*, void*), void*, _LockRequestType, _WaitRequestType) {
  ZEB_NOT_AVAILABLE;
}
CMDefError* CMConfigItem::getRCMDefError(const RCMStatus&) const { ZEB_NOT_AVAILABLE; }
void CMConfigItem::getConnections(CMConnectionSet&, CMConfigItem*) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::forEach(int (*)(CMConfigItem*, void*), void*, CMObjectType, const CMResourceType*, int, int,
                          _LockRequestType, _WaitRequestType) {
  ZEB_NOT_AVAILABLE;
}
void CMConfigItem::getInheritedObjects(CMCollection&, const CMObjectType*, const CMResourceType*, const char*) {
  ZEB_NOT_AVAILABLE;
}
void CMConfigItem::getInheritedObjects(CMCollection&, const CMObjectType*, const CMResourceType*,
                                       const CMAttributeSet&) {
  ZEB_NOT_AVAILABLE;
}
int CMConfigItem::executeScheduledUpdate(CMScheduledUpdate*, CMTime&, CMTime&, int, int, CMSchedUpdateErrorSet*, int) {
  ZEB_NOT_AVAILABLE;
}
int CMConfigItem::okToEdit(std::string*) const { ZEB_NOT_AVAILABLE; }
int CMConfigItem::okToUpdate() const { ZEB_NOT_AVAILABLE; }
int CMConfigItem::useCount() const { ZEB_NOT_AVAILABLE; }
int CMConfigItem::createUseCountAttribute(CMAttribute&) const { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::showUsage(CMCollection&, CMConfigHandle*) { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::stopUsingPrototype() { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::okToOwn(const CMUserSession*, _ObjectOwnershipType, CMConfigHandle*,
                               CMSubstitutionText*) const {
  ZEB_NOT_AVAILABLE;
}
void CMConfigItem::setOwner(CMUserSession*, _ObjectOwnershipType) { ZEB_NOT_AVAILABLE; }
void CMConfigItem::noLongerOwns(CMUserSession*, _ObjectOwnershipType) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::isOwned() const { ZEB_NOT_AVAILABLE; }
int CMConfigItem::translateHandlesInAttributes(const CMHandleTranslateTable&) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::references(const CMConfigItem*) const { ZEB_NOT_AVAILABLE; }
void CMConfigItem::getSecurityName(std::string&) const { ZEB_NOT_AVAILABLE; }
const CMConfigItem* CMConfigItem::getAuthorizationItem(CMAuthorizationRequest::_Granularity) const {
  ZEB_NOT_AVAILABLE;
}
unsigned CMConfigItem::isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired, int, CMCollection*,
                                            CMAuthorizationRequest::_Granularity, int, CMSubstitutionText*) {
  ZEB_NOT_AVAILABLE;
}
CMAuthorizationRequest::_TypeOfAccessRequired CMConfigItem::getAccessTo() const { ZEB_NOT_AVAILABLE; }
CMAuthorizationRequest::_Granularity CMConfigItem::getAuthGranularity() const { ZEB_NOT_AVAILABLE; }
std::string CMConfigItem::generateUniqueName(const std::string&) const { ZEB_NOT_AVAILABLE; }
int CMConfigItem::isNameInUse(const std::string&, const CMObjectType&, const CMResourceType&,
                              const CMConfigItem*) const {
  ZEB_NOT_AVAILABLE;
}
const CMConfigItem* CMConfigItem::returnObjectMatching(const std::string&, const CMObjectType&, const CMResourceType&,
                                                       const CMConfigItem*) const {
  ZEB_NOT_AVAILABLE;
}
void CMConfigItem::ensureNameIsUnique() { ZEB_NOT_AVAILABLE; }
void CMConfigItem::invalidateAttributes() { ZEB_NOT_AVAILABLE; }
void CMConfigItem::invalidateChildAttributes() { ZEB_NOT_AVAILABLE; }
void CMConfigItem::buildNavigateHandleSet(CMCollection&) const { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::executeApplicationSpecific(const CMAttributeSet&, CMDefErrorSet&) { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::buildDescendantHandleSet(CMCollection&, CMObjectType, const CMResourceType*, int, int,
                                                _LockRequestType, _WaitRequestType) {
  ZEB_NOT_AVAILABLE;
}
int CMConfigItem::isProductDefinedObject() const { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::setProductDefinedObject(int) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::canExistInActual(int) const { ZEB_NOT_AVAILABLE; }
int CMConfigItem::determineDefinedType(CMObjectType&, CMResourceType&, const CMConfigItem&) const {
  ZEB_NOT_AVAILABLE;
}
CMConfigItem::_CopyAsChildType CMConfigItem::getCopyAsChildType(const CMObjectType&, const CMResourceType&, int,
                                                                const CMConfigItem*) const {
  ZEB_NOT_AVAILABLE;
}
unsigned CMConfigItem::replicate(CMCollection&, int, char*, const unsigned*) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::canExistWithin(const CMObjectType&, const CMResourceType*, int) const { ZEB_NOT_AVAILABLE; }
int CMConfigItem::isDuplicateObject(const CMConfigItem&, const char*) const { ZEB_NOT_AVAILABLE; }
void CMConfigItem::setActualObjectExists(int) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::doesActualObjectExists() const { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::revertToBaseObject(CMDefErrorSet&) { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::getAllReferencing(CMCollection&) { ZEB_NOT_AVAILABLE; }
std::string CMConfigItem::getNameServerQualifierName() const { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::registerWithNameServer(const char*) const { ZEB_NOT_AVAILABLE; }
std::string CMConfigItem::getNameAsQualifier() const { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::removeFromNameServer() const { ZEB_NOT_AVAILABLE; }
int CMConfigItem::shouldBeImported(const CMAttributeKey&, CMReturnCode&, CMSubstitutionText&) const {
  ZEB_NOT_AVAILABLE;
}
