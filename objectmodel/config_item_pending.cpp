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

CMConfigItem* CMConfigItem::buildSelectionGroupFromChildren() { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::moveDirectInto(CMConfigItem&, CMSubstitutionText*) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::canBeMovedDirectlyTo(const CMConfigItem&) const { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::notifyMoved(CMConfigItem*) const { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::notifyChildrenMoved() const { ZEB_NOT_AVAILABLE; }
int CMConfigItem::deletePrototypeInheritedFromDataBase(int) { ZEB_NOT_AVAILABLE; }
CMConfigItem* CMConfigItem::copyAsChild(CMConfigItem&, CMReturnCode*, const unsigned*, const unsigned*, CMCollection*,
                                        void*, int, CMSubstitutionText*, int) {
  ZEB_NOT_AVAILABLE;
}
CMConfigItem* CMConfigItem::copyAsChildFast(CMConfigItem&, CMReturnCode*, CMCollection*, void*, int, int*,
                                            CMSubstitutionText*, int) {
  ZEB_NOT_AVAILABLE;
}
unsigned CMConfigItem::copyItem(CMConfigItem&, int, CMSubstitutionText*, int) { ZEB_NOT_AVAILABLE; }
unsigned CMConfigItem::deleteFromConfig(int, const unsigned*, int, CMSubstitutionText*) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::deleteInheritedObject() { ZEB_NOT_AVAILABLE; }
CMConfigItem::_CopyAsChildType CMConfigItem::getCopyAsChildType(const CMObjectType&, const CMResourceType&, int,
                                                                const CMConfigItem*) const {
  ZEB_NOT_AVAILABLE;
}
unsigned CMConfigItem::replicate(CMCollection&, int, char*, const unsigned*) { ZEB_NOT_AVAILABLE; }
int CMConfigItem::isDuplicateObject(const CMConfigItem&, const char*) const { ZEB_NOT_AVAILABLE; }
