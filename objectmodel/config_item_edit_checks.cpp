// Edit and update checks of items against the scheduled updates that lock their
// targets, the scheduled updates related to an item, and the item's part of a
// scheduled update.

#include <memory>
#include <string>

#include "foundation/return_codes.h"
#include "host/trace.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/background_error.h"
#include "objectmodel/background_port.h"
#include "objectmodel/config_item.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/scheduled_update_item.h"
#include "objectmodel/store_port.h"

namespace {

// Answers edit and update questions by letting the directory visit every scheduled update with a
// callback and a small walk structure that carries the question in and the answer out. The two
// blocking checks look only at updates that lock their targets, while the search for related
// updates takes them all. The last method carries out an update's action on one item: it picks the
// work by type, reduces it to one code and, where asked, deletes the definition afterwards.
constinit const zebhost::TraceUnit kTrace("ZEBCCMSU");
// A backup answering this message number has done its work.
constexpr int kReasonSize = 100;
constexpr int kBackupNameSize = 256;

// Shared between the check and its callback. blocked is only ever set, so a later update cannot
// undo an earlier refusal; reason may be null.
struct BlockWalk {
  const CMConfigItem* item;
  int checkAncestors;
  std::string* reason;
  int blocked = 0;
};

struct RelatedWalk {
  const CMConfigItem* item;
  CMCollection* handles;
};

// The directory's callbacks get plain items; null and every other type become null here, and the
// callbacks then skip the visit.
CMScheduledUpdateItem* asScheduledUpdate(CMConfigItem* item) {
  if (item == nullptr || item->getType().getType() != CMObjectType::kScheduledUpdate) return nullptr;
  return item->asScheduledUpdate();
}

// The format must take four strings in this order: item name, item handle, update name, update
// handle. Each handle needs its own buffer, since both are used in the same print.
void traceBlocked(const char* format, const CMConfigItem& item,
                  const CMScheduledUpdateItem& update) {
  if (!kTrace.on(zebhost::kTraceDetail)) return;
  char itemHandle[CMConfigHandle::kExternCharSize];
  char updateHandle[CMConfigHandle::kExternCharSize];
  zebhost::tracePrintf(kTrace.name(), format, item.getNameText(kReasonSize).c_str(),
                       item.getHandle().getExternChar(itemHandle, sizeof itemHandle),
                       update.getNameText(kReasonSize).c_str(),
                       update.getHandle().getExternChar(updateHandle, sizeof updateHandle));
}

// Starts at the parent, so the item itself is not tested, and climbs to the root; the nearest
// target wins.
const CMConfigItem* firstTargetAncestor(const CMConfigItem& item,
                                        const CMScheduledUpdateItem& update) {
  for (const CMConfigItem* ancestor = item.getParent(); ancestor != nullptr; ancestor = ancestor->getParent()) {
    if (update.isHandleATarget(ancestor->getHandle())) return ancestor;
  }
  return nullptr;
}

int TestOKToEdit(CMConfigItem* visited, void* argument) {
  CMScheduledUpdateItem* update = asScheduledUpdate(visited);
  if (update == nullptr || !update->shouldTargetsBeLocked()) return 0;
  auto& walk = *static_cast<BlockWalk*>(argument);
  // Being a target directly is tested first, because only this case fills in reason and writes a
  // trace.
  if (update->isHandleATarget(walk.item->getHandle())) {
    if (walk.reason != nullptr) *walk.reason = update->getNameText(kReasonSize);
    traceBlocked("Object %s(%s) cannot be edited because of Scheduled Update %s(%s)", *walk.item, *update);
    walk.blocked = 1;
    return 1;
  }
  if (walk.checkAncestors && firstTargetAncestor(*walk.item, *update) != nullptr) {
    walk.blocked = 1;
    return 1;
  }
  return 0;
}

int TestOKToUpdate(CMConfigItem* visited, void* argument) {
  CMScheduledUpdateItem* update = asScheduledUpdate(visited);
  if (update == nullptr || !update->shouldTargetsBeLocked()) return 0;
  auto& walk = *static_cast<BlockWalk*>(argument);
  // Looks the other way from the edit check: the item's own handle is tested as an ancestor, and
  // the items above it play no part, so checkAncestors is not read.
  if (!update->isHandleAnAncestor(walk.item->getHandle())) return 0;
  traceBlocked("Object %s(%s) cannot be updated because of Scheduled Update %s(%s)", *walk.item, *update);
  walk.blocked = 1;
  return 1;
}

int GetScheduledUpdateHandles(CMConfigItem* visited, void* argument) {
  CMScheduledUpdateItem* update = asScheduledUpdate(visited);
  if (update == nullptr) return 0;
  auto& walk = *static_cast<RelatedWalk*>(argument);
  const CMConfigHandle& handle = walk.item->getHandle();
  // One match is enough, so an update is added once even if several conditions hold. Whether it
  // locks its targets does not matter here.
  if (update->isHandleAnAncestor(handle) || update->isHandleATarget(handle) ||
      firstTargetAncestor(*walk.item, *update) != nullptr) {
    walk.handles->push_back(new CMConfigHandle(update->getHandle()));
  }
  return 0;
}

}  // namespace

// Answers 1 for yes. Without a configuration the updates cannot be consulted and the answer is no.
// reason is written only when the item itself is a target.
int CMConfigItem::okToEdit(std::string* reason) const {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 0;
  BlockWalk walk{this, 1, reason};
  configuration->directory().forEachScheduledUpdate(TestOKToEdit, &walk);
  return walk.blocked ? 0 : 1;
}

int CMConfigItem::okToUpdate() const {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 0;
  BlockWalk walk{this, 0, nullptr};
  configuration->directory().forEachScheduledUpdate(TestOKToUpdate, &walk);
  return walk.blocked ? 0 : 1;
}

// Appends to the collection without clearing it; with no configuration it stays as it was.
void CMConfigItem::getRelatedScheduleHandles(CMCollection& handles) const {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return;
  RelatedWalk walk{this, &handles};
  configuration->directory().forEachScheduledUpdate(GetScheduledUpdateHandles, &walk);
}

int CMConfigItem::executeScheduledUpdate(CMScheduledUpdateItem* scheduled, CMTime&, CMTime&, int,
                                         int, CMSchedUpdateErrorSet* errors, int type) {
  std::unique_ptr<CMDefErrorSet> privateSet;
  CMDefErrorSet* work = errors;
  // update needs a set to write to, so a private one stands in when the caller gave none. Its
  // contents are dropped on return.
  if (work == nullptr) {
    privateSet = std::make_unique<CMDefErrorSet>();
    work = privateSet.get();
  }
  unsigned code = 0;
  // A plain deletion of the definition has no case in the switch: it passes through default and is
  // done after it.
  bool deleteDefined = type == CMScheduledUpdateItem::kDeleteDefined;
  switch (type) {
    case CMScheduledUpdateItem::kValidate: {
      CMDefErrorSet local;
      validate(local, nullptr, CMDefError::_Severity(0));
      // Any entry fails the validation, whatever its severity. The code is set even if there is no
      // set to copy the entries to.
      if (!local.isEmpty()) {
        code = cmrc::wide(cmrc::kValidationFailed);
        if (errors != nullptr) errors->insertErrorSet(local);
      }
      break;
    }
    case CMScheduledUpdateItem::kDeleteActual:
    case CMScheduledUpdateItem::kDeleteBoth: {
      // The caller's set may already hold entries from other items. With 3 before and 5 after, the
      // entry at index 3 is the first new one and supplies the code.
      const std::size_t before = errors ? errors->entries() : 0;
      const unsigned rc = CMReturnCode(deleteActual(errors, nullptr));
      // Having no actual object to delete this way is an error only if that was the whole task;
      // for a deletion of both, it counts as done and the definition follows.
      if (rc == cmrc::wide(cmrc::kNotSupported)) {
        code = type == CMScheduledUpdateItem::kDeleteActual ? rc : 0;
      } else if (rc != 0) {
        code = rc;
      } else if (errors != nullptr && errors->entries() > before) {
        const auto* first = dynamic_cast<const CMDefError*>(errors->at(before));
        code = first ? first->getErrorType() : errors->at(before)->getReturnCode();
      }
      // The definition goes only after the actual part succeeded.
      deleteDefined = type == CMScheduledUpdateItem::kDeleteBoth && code == 0;
      break;
    }
    case CMScheduledUpdateItem::kDatabaseBackup: {
      // The zeroed buffer stays empty when scheduled is null, so a non-empty name further down
      // also proves that scheduled can be used.
      char fileName[kBackupNameSize] = {};
      if (scheduled != nullptr) scheduled->getDBBackup(fileName, sizeof fileName);
      CMConfigurationPorts* configuration = getConfiguration();
      if (fileName[0] == '\0' || configuration == nullptr) break;
      CMSubstitutionText text;
      code = configuration->store().databaseBackup(fileName, &text);
      // Only the low 16 bits are compared, so the message number is recognised whatever the upper
      // half holds.
      if ((code & 0xFFFFu) == cmrc::kBackupDone) code = 0;
      if (code != 0) {
        work->insert(new CMDefError(scheduled->getHandle(), static_cast<int>(code), 0, nullptr,
                                    CMDefError::kSeverityDefault, CMResourceType(0), CMObjectType(0), 1,
                                    text.c_str()));
        // Nobody waits for a scheduled backup: its failure goes to the background errors.
        configuration->background().postBackgroundError(
            CMBackgroundError(CMReturnCode(code), scheduled), 1);
      }
      break;
    }
    case CMScheduledUpdateItem::kDefinedFromActual:
    case CMScheduledUpdateItem::kActualFromDefined:
    case CMScheduledUpdateItem::kViewDiscrepancies:
    case CMScheduledUpdateItem::kDiscover:
    case CMScheduledUpdateItem::kDefinedFromActualAlt:
    case CMScheduledUpdateItem::kActualFromDefinedAlt:
      code = CMReturnCode(this->update(*work, type, nullptr, nullptr, nullptr, nullptr));
      break;
    default:
      break;
  }
  if (deleteDefined) {
    // code is still zero whenever this runs, so nothing is overwritten. After a successful
    // deletion the item is not used again; its handle is read only on failure.
    code = CMReturnCode(deleteItem({.audit = CMAuditLogRecord::kDeletedByScheduledUpdate}).code());
    if (code != 0 && errors != nullptr) {
      errors->insert(new CMDefError(getHandle(), static_cast<int>(code), 0, nullptr, CMDefError::kSeverityDefault,
                                    CMResourceType(0), CMObjectType(0), 0));
    }
  }
  // The sense turns round here: a zero code becomes 1 for success.
  return code == 0 ? 1 : 0;
}
