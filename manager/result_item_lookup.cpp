/*
 * Answers lookups by handle or by signature text from the directory and hands back copied facts,
 * strings and handles, so no item pointer leaves these methods. An item that is not found comes
 * back as false or as the null handle. One installed slot is shared by every lookup, and offer and
 * withdraw look at it before they change it.
 */
#include "manager/result_item_lookup.h"

#include "objectmodel/config_item.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/directory_port.h"

void CMDirectoryItemLookup::offer() {
  if (installed() == nullptr) install(this);
}

void CMDirectoryItemLookup::withdraw() {
  // The destructor withdraws again, which does nothing once the slot is empty or holds another
  // lookup.
  if (installed() == this) install(nullptr);
}

bool CMDirectoryItemLookup::findItem(const CMConfigHandle& handle, ItemFacts& facts) const {
  const CMConfigItem* item = directory_.find(handle);
  if (item == nullptr) return false;
  facts.signature = CMConfigItemSignature(*item);
  // Without a managed system the two mgSys fields keep whatever the caller passed in.
  if (const CMConfigItem* system = item->findManagedSystemItem()) {
    facts.mgSysHandle = system->getHandle();
    facts.mgSysSignature = CMConfigItemSignature(*system);
  }
  facts.resourceType = item->getResourceType();
  facts.objectType = item->getType();
  return true;
}

std::string CMDirectoryItemLookup::signatureOf(const CMConfigItem& item) const {
  return CMConfigItemSignature(item);
}

CMConfigHandle CMDirectoryItemLookup::handleOfSignature(const std::string& signature) const {
  const CMConfigItem* item = directory_.find(CMConfigItemSignature(signature.c_str()));
  return item != nullptr ? item->getHandle() : CMConfigHandle();
}

CMConfigHandle CMDirectoryItemLookup::findItemWithin(const CMConfigHandle& within,
                                                     const std::string& signature) const {
  CMConfigItem* scope = directory_.find(within);
  if (scope == nullptr) return CMConfigHandle();
  const CMConfigItem* item = CMConfigItemSignature(signature.c_str()).findItemWithin(*scope);
  return item != nullptr ? item->getHandle() : CMConfigHandle();
}
