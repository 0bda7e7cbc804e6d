// Deleting the actual objects of an item and its subtree. The requests of the whole
// subtree go into one update set, and only the outermost call, which made the set,
// sends it, so that the agent sees one batch.

#include <memory>

#include "objectmodel/actual_port.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/managed_system_item.h"
#include "objectmodel/request_set_port.h"
#include "objectmodel/resource_holds.h"

// Walks the subtree depth first, holding each item exclusively, and adds the children's delete
// requests to the set before the item's own. Failure shows in two ways, as a bad return code or as
// growth of the error set past its size at entry, and either one keeps the item's own request out
// and the batch unsent. A bad code also adds an error with the item's handle at each level that
// was given an error set, as the calls unwind.
unsigned CMConfigItem::deleteActual(CMDefErrorSet* errors, CMRCUpdateSet* set) {
  CMReturnCode code;
  {
    CMItemHold hold(*this, kLockExclusive);
    CMManagedSystemItem* system = getManagedSystem();
    CMConfigurationPorts* configuration = getConfiguration();
    if (system == nullptr || configuration == nullptr) return 0;
    std::unique_ptr<CMDefErrorSet> ownErrors;
    CMDefErrorSet* reported = errors;
    // The checks below count entries, so a private set stands in when the caller passes none; a
    // failure reported only as an entry would otherwise go unnoticed.
    if (reported == nullptr) {
      ownErrors = std::make_unique<CMDefErrorSet>();
      reported = ownErrors.get();
    }
    const std::size_t start = reported->entries();
    CMOwnedUpdateSet ownSet;
    if (set == nullptr) {
      CMActualPort& actuals = configuration->actuals();
      ownSet = CMOwnedUpdateSet(actuals.createUpdateSet(getApplicationId(), system, reported, 0),
                                CMUpdateSetDiscard(actuals.requestSets()));
      set = ownSet.get();
    }
    if (set == nullptr) return 0;
    if (const CMConfigItemSet* children = getChildren(1, nullptr)) {
      for (CMConfigItem* child : *children) {
        code = CMReturnCode(child->deleteActual(reported, set));
        if (code.bad()) break;
      }
    }
    if (code.OK() && reported->entries() == start) code = CMReturnCode(deleteActual(*set));
    if (code.OK() && reported->entries() == start && ownSet) {
      CMActualPort& actuals = configuration->actuals();
      actuals.executeUpdate(actuals.requestSets().asRequestSet(ownSet.get()));
      // The outcome of the update is read from the error set: with 2 entries at the start and 3
      // now, at(2) is the first new one and supplies the code.
      if (reported->entries() > start) {
        if (const auto* first = dynamic_cast<const CMDefError*>(reported->at(start))) {
          code = CMReturnCode(first->getErrorType());
        }
      }
    }
  }
  if (code.bad() && errors != nullptr) {
    errors->insert(new CMDefError(getHandle(), static_cast<int>(code.code()), 0, nullptr,
                                  CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0),
                                  0));
  }
  return code;
}
