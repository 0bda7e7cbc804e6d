#pragma once
// NamedItem: a configuration item for tests of the item family that answers, from plain
// fields, what the layers not under test decide: its name (getName, generateUniqueName,
// okToRename, rename), its prototype (setBasedOn), whether it is a leaf, its use count,
// and children sets built empty in memory. Prototype classes never keep a resolved
// cache: `prototype` makes arePreResolvedAttributesOK answer 0, as theirs do.
// Construct it like CMConfigItem; one thread at a time, like the items it stands for,
// but for resolved reads, which any number of threads may make at once.

#include <atomic>
#include <string>

#include "objectmodel/config_item.h"

namespace zebtest {

class NamedItem : public CMConfigItem {
 public:
  NamedItem(int type, unsigned long id, CMConfigItem* parent, const CMConfigItem* basedOn, const char* text,
            const std::string& name, int modelInherited = 0);

  std::string name;
  // The name generateUniqueName answers for a given one; empty keeps the name.
  std::string uniqueName;
  unsigned renameRefusal = 0;
  unsigned basedOnRefusal = 0;
  int leaf = 0;
  int prototype = 0;
  int useCountValue = 0;
  int renameCalls = 0;
  // The last answer of arePreResolvedAttributesOK: whether a cache was kept or rebuilt.
  mutable std::atomic<int> lastCacheValid{-1};

  using CMConfigItem::buildResolvedSymbols;
  using CMConfigItem::copyAttributeSet;
  using CMConfigItem::copySymbolicVariablesFromName;
  using CMConfigItem::createWorkUnit;
  using CMConfigItem::getDynamicParms;
  using CMConfigItem::isDefault;
  using CMConfigItem::shouldAttributeChangeBeAudited;
  void setModelInherited(int flag) { modelInherited_ = flag; }
  const CMAttributeSet* resolvedCache() const;
  using CMConfigItem::originalAttributes;
  int childAttributesInvalid() const { return childAttributesInvalid_; }
  void setInDatabaseFlag(int flag) { inDatabase_ = flag; }

  void getName(char* buffer, int size) const override;
  int getNameLength() const override { return static_cast<int>(name.size()) + 1; }
  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(2, 0); }
  std::string generateUniqueName(const std::string& wanted) const override;
  unsigned okToRename(const std::string& wanted, CMSubstitutionText* text) override;
  int rename(const char* newName) override;
  unsigned setBasedOn(const CMConfigItem* item) override;
  int isLeaf() const override { return leaf; }
  int arePreResolvedAttributesOK() const override;
  int createUseCountAttribute(CMAttribute& attribute) const override;
  void expandChildren(CMCollection* loaded, const CMConfigItemSignature* signature) override;
  int deletePrototypeInheritedFromDataBase(int force) override;
};

}  // namespace zebtest
