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
