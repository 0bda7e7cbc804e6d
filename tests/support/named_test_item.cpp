/*
 * A configuration item whose answers a test sets through plain fields, such as its name, refusals
 * and use count, while it records some of the calls made on it. Renaming and expanding children
 * change only the object in memory.
 */
#include "tests/support/named_test_item.h"

#include "foundation/text_utils.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/resolved_cache.h"

#include <algorithm>
#include <cstring>

namespace zebtest {

NamedItem::NamedItem(int type, unsigned long id, CMConfigItem* parent, const CMConfigItem* basedOn,
                     const char* text, const std::string& itemName, int modelInherited)
    : CMConfigItem(CMObjectType(type), CMConfigHandle::createPermanentHandle(type, id), parent, basedOn, text,
                   nullptr, modelInherited),
      name(itemName) {}

void NamedItem::getName(char* buffer, int size) const {
  CMCopyText(buffer, size, name);
}

std::string NamedItem::generateUniqueName(const std::string& wanted) const {
  return uniqueName.empty() ? wanted : uniqueName;
}

unsigned NamedItem::okToRename(const std::string&, CMSubstitutionText*) { return renameRefusal; }

int NamedItem::rename(const char* newName) {
  ++renameCalls;
  name = newName;
  return 1;
}

unsigned NamedItem::setBasedOn(const CMConfigItem* item) {
  // A refusal returns before the assignment, so the former based-on item stays in place.
  if (basedOnRefusal != 0) return basedOnRefusal;
  basedOn_ = item;
  return 0;
}

const CMAttributeSet* NamedItem::resolvedCache() const {
  const CMResolvedCache* cache = currentResolvedCache();
  // Points into the current cache rather than to a copy, so it must not be used after that cache
  // goes.
  return cache ? &cache->attributes() : nullptr;
}

int NamedItem::arePreResolvedAttributesOK() const {
  // With prototype set, the answer is 0 without asking the base class; either way the result is
  // kept for the test to read.
  const int valid = prototype ? 0 : CMConfigItem::arePreResolvedAttributesOK();
  lastCacheValid = valid;
  return valid;
}

int NamedItem::createUseCountAttribute(CMAttribute& attribute) const {
  attribute.clearValues();
  attribute.setValue(static_cast<long>(useCountValue));
  return useCountValue;
}

void NamedItem::expandChildren(CMCollection*, const CMConfigItemSignature*) {
  // A set made earlier is kept with its contents; otherwise the item counts as expanded with no
  // children.
  if (!children_) children_ = std::make_unique<CMConfigItemSet>();
  childrenExpanded_ = 1;
  childrenEverExpanded_ = 1;
}

int NamedItem::deletePrototypeInheritedFromDataBase(int) { return 1; }

}  // namespace zebtest
