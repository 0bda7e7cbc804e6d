// Making a prototype from a defined item: the defined item's attributes and name go to
// the prototype, and each of its children becomes a prototype reference inside it.

#include <cstring>
#include <string>
#include <vector>

#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/model.h"
#include "objectmodel/store_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMMC";
constexpr int kNameSize = 100;

std::string textOf(int size, const CMConfigItem& item, void (CMConfigItem::*read)(char*, int) const) {
  std::string text(static_cast<std::size_t>(size), '\0');
  (item.*read)(text.data(), size);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// One copy of a defined item's children into a prototype, inside the copy's work unit.
class PrototypeFiller {
 public:
  PrototypeFiller(CMConfigurationPorts& configuration, CMItemWorkUnit& unit, CMConfigItem& prototype,
                  int mode, CMSubstitutionText* text, int uniqueName)
      : configuration_(configuration), unit_(unit), prototype_(prototype), mode_(mode), text_(text),
        uniqueName_(uniqueName) {}

  // 0, or the failure that ends the copy.
  unsigned addChild(CMConfigItem& child) {
    const CMConfigItem* basedOn = child.getBasedOn(1);
    if (basedOn == nullptr) return addDefined(child);
    if (basedOn->getType().isModelRef()) return addCopyOfReference(*basedOn);
    if (basedOn->getType().isModel()) {
      const bool group = basedOn->getType().getType() == CMObjectType::kResourceGroupModel;
      return addReference(group, *basedOn);
    }
    return 0;
  }
  // An item that could not be created ends the copy with the code it gave.
  unsigned creationFailure() const { return holder_; }

 private:
  // A child of its own becomes a new prototype under its root, referenced from here.
  unsigned addDefined(CMConfigItem& child) {
    const bool group = child.getType().getType() == CMObjectType::kResourceGroup;
    CMConfigItem* root = configuration_.directory().getObject(
        CMObjectType(group ? CMObjectType::kGroupModelRoot : CMObjectType::kResourceModelRoot), 0);
    if (root == nullptr) return 0;
    CMConfigItem* made = create(root, CMObjectType(child.getType().getType() | CMObjectType::kModelBit),
                                child.getResourceType());
    if (made == nullptr) return holder_;
    const unsigned copied = CMReturnCode(made->copyItem(child, 0, text_, uniqueName_));
    if (copied != 0) return copied;
    audit(mode_, *made, child);
    return addReference(group, *made);
  }

  // A child based on a reference gets a reference of its own to the same prototype.
  unsigned addCopyOfReference(const CMConfigItem& reference) {
    CMConfigItem* made = create(&prototype_, reference.getType(), CMResourceType(0));
    if (made == nullptr) return holder_;
    const unsigned copied =
        CMReturnCode(made->copyItem(const_cast<CMConfigItem&>(reference), 0, text_, uniqueName_));
    if (copied != 0) return copied;
    audit(mode_, *made, reference);
    return 0;
  }

  unsigned addReference(bool group, const CMConfigItem& target) {
    CMConfigItem* reference = create(
        &prototype_, CMObjectType(group ? CMObjectType::kModelGroupRef : CMObjectType::kModelResourceRef),
        CMResourceType(0));
    if (reference == nullptr) return holder_;
    // A reference that points nowhere must not be stored: it would stand for nothing.
    const unsigned based = CMReturnCode(reference->setBasedOn(&target));
    if (based != 0) return based;
    if (reference->updateDataBase(0) == 0) return CMReturnCode(cmrc::kNotStored);
    audit(CMAuditLogRecord::kPrototypeReferenceCreated, *reference, target);
    return 0;
  }

  CMConfigItem* create(CMConfigItem* parent, CMObjectType type, CMResourceType resourceType) {
    const CMItemMade creation = configuration_.items().createNewItem(
        {.parent = parent, .type = type, .resourceType = resourceType, .checkAffinity = true});
    // A refusal is kept for the copy's answer; a creation that succeeds leaves it.
    if (creation.code.bad()) holder_ = creation.code;
    if (creation.item != nullptr) discardOnBackOut(*creation.item);
    return creation.item;
  }

  // Should the unit back out, the item never was: it leaves the tree and the prototype
  // it was based on. The handle is kept by value: by then the item may be gone with the
  // subtree of an outer copy.
  void discardOnBackOut(CMConfigItem& item) {
    CMConfigurationPorts* configuration = &configuration_;
    CMConfigItem* discarded = &item;
    const CMConfigHandle handle = item.getHandle();
    unit_.onBackOut([configuration, discarded, handle] {
      if (configuration->directory().find(handle, {.load = false, .verify = false}) != discarded) return;
      if (CMConfigItem* used = discarded->getBasedOn(1)) used->notInUse(discarded);
      discarded->removeFromNameServer();
      discarded->deleteForReExpansion();
    });
  }

  void audit(int logType, const CMConfigItem& made, const CMConfigItem& source) {
    if (mode_ == 0 || !configuration_.store().hasAuditLog()) return;
    const auto type = static_cast<CMAuditLogRecord::_LogType>(logType);
    if (logType == CMAuditLogRecord::kCopyByReplication || logType == CMAuditLogRecord::kMove) {
      unit_.saveAuditLogRecord(CMCopiedObjectAuditLogRecord(type, &made, &source));
    } else {
      unit_.saveAuditLogRecord(CMAuditLogRecord(type, &made));
    }
  }

  CMConfigurationPorts& configuration_;
  CMItemWorkUnit& unit_;
  CMConfigItem& prototype_;
  int mode_;
  CMSubstitutionText* text_;
  int uniqueName_;
  // The code of the last item that could not be created; 0 passes the child over.
  CMReturnCode holder_;
};

}  // namespace

unsigned CMModel::copyDefinedToPrototype(CMConfigItem& prototype, CMConfigItem& defined, int mode,
                                         CMSubstitutionText* text, int uniqueName) {
  CMConfigurationPorts* configuration = prototype.getConfiguration();
  CMWorkUnitScope work(configuration);
  if (work.unit() == nullptr) return cmrc::kNoWorkUnit;
  unsigned result = 0;
  {
    CMItemHold prototypeHold(prototype, kLockExclusive);
    CMItemHold definedHold(defined, kLockExclusive);
    result = runRecoveryScope(
        kUnit, "copyDefinedToPrototype",
        [&]() -> unsigned {
          // A copy of the children list: creating prototypes below may expand other items.
          std::vector<CMConfigItem*> children;
          if (const CMConfigItemSet* set = defined.getChildren(1, nullptr)) children.assign(set->begin(), set->end());
          CMAttributeSet resolved;
          defined.getResolvedAttributes(resolved, nullptr, CMAttributeKey(0));
          {
            CMConfigItemAttributeSet& attributes = prototype.getAttributeSet();
            CMAttributeSetHold hold(attributes, kLockExclusive);
            attributes.copyInto(resolved);
          }
          std::string name = textOf(kNameSize, defined, &CMConfigItem::getResourceName);
          if (name.empty()) name = textOf(kNameSize, defined, &CMConfigItem::getName);
          prototype.rename(name.c_str());
          prototype.setAttributesChanged(1);
          prototype.updateDataBase(0);
          PrototypeFiller filler(*configuration, *work.unit(), prototype, mode, text, uniqueName);
          for (CMConfigItem* child : children) {
            unsigned rc = filler.addChild(*child);
            if (rc == 0) rc = filler.creationFailure();
            if (rc != 0) return rc;
          }
          return 0;
        },
        [](const CMException& caught) -> unsigned { return caught; });
  }
  // A commit that fails at this level has copied nothing.
  if (work.end(result == 0) == 0 && result == 0) result = CMReturnCode(cmrc::kNotStored);
  return result;
}
