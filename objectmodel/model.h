#pragma once
// CMModel: the mix-in that every prototype class takes as its second base, behind its
// item base. It holds no data; it supplies what all prototypes share, each operation
// taking the prototype item as an argument: the initial attributes of a new prototype,
// the expansion of its children into an item that uses it, the search for its users
// and their release from it, the use count, the copy rule for nested prototypes and
// the making of a prototype from a defined item.
// Ownership: none. Locking: each operation takes the item locks it names (prototype
// shared while expanding or searching; the cross-group lock first where it follows
// based-on links). Safe to call from several threads.

#include <string>

#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_item.h"

class CMConfigItemSignature;
class CMSubstitutionText;

class CMModel {
 public:
  // A prototype created without any attribute gets a use count 17 of 0 and an empty
  // attribute 84; one loaded with attribute text keeps exactly what the text holds.
  explicit CMModel(CMAttributeSet& attributes);
  virtual ~CMModel();

  // 1 when `item` uses `prototype` (any prototype when null); `direct` tells whether
  // directly (based on the prototype itself and not inherited) and is left unchanged
  // when the answer is 0.
  static int isBasedOn(const CMConfigItem* prototype, const CMConfigItem* item, int& direct);
  // The use count of the prototype as attribute 17; `out` unchanged when it cannot be
  // had. Rebuilds the referencing signatures only when the prototype's own pair of
  // attributes 17 and 84 is missing or disagrees.
  static void getModelUseCountAttribute(CMConfigItem* prototype, CMAttribute& out);
  // Usage records (the caller's) of the items that use the prototype (all prototypes
  // when null); with `only` just that item; with directOnly only direct users.
  static unsigned showUsage(const CMConfigItem* prototype, CMCollection& out, CMConfigHandle* only, int directOnly);

 protected:
  // Makes every user of the prototype stop using it, then deletes the references to it.
  unsigned stopUsingPrototype(CMConfigItem* prototype);
  // Creates in `target` one model-inherited item per child of the prototype; with
  // `only` (a prototype-inherited signature) just the one it names.
  void expandFromModel(const CMConfigItem* prototype, CMConfigItem* target, const CMConfigItemSignature* only) const;
  std::string getPrototypeResourceName(const CMConfigItem& prototype) const;
  void incrementVersionCount(CMConfigItem& prototype);
  unsigned okToCopyInto(const CMConfigItem& prototype, const CMConfigItem& target, int mode, CMSubstitutionText* text);
  static unsigned getAllReferencingPrototype(CMConfigItem& prototype, CMCollection& out);
  // The delete of a prototype class: under the cross-group lock (taken before any item
  // lock, as a request that bases an item on the prototype holds it while it takes the
  // prototype's lock) and the prototype's own lock, a prototype still in use is refused
  // with 6025, message `inUseMessage` and its name as insert; otherwise the item's delete.
  static unsigned deleteUnlessInUse(CMConfigItem& prototype, int inUseMessage, int mode, const unsigned* flags,
                                    int flag, CMSubstitutionText* text);
  // Fills a freshly created prototype from a defined item: its attributes and name, and
  // for each child a prototype reference, to a new prototype under the prototype root
  // when the child uses none. `mode` is the audit log type of the copy (0: no records);
  // `uniqueName` goes on to the copies made. Holds both items exclusively throughout.
  static unsigned copyDefinedToPrototype(CMConfigItem& prototype, CMConfigItem& defined, int mode,
                                         CMSubstitutionText* text, int uniqueName);
};
