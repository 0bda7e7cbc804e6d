#pragma once
// CMConfigItemSignature: names a configuration item by a path that survives the
// contraction and re-expansion of prototype-inherited subtrees: the item's own handle,
// or for an item expanded from a prototype its parent's signature followed by the
// prototype's handle. Text form: 16-digit handle texts joined by ","; attribute form:
// exported handles joined by "$". Equality and ordering are those of the text; only
// the hash is its own. A value; no lock.
//
// CMConfigItemSignatureSet: the signatures from a root down to one item, owned by the
// set, written as one text joined by ";". A value; one thread at a time.
// CMConfigItemSignatureSetIterator: walks a set from the first signature; the set must
// not change while it walks.

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/collectable.h"
#include "objectmodel/config_handle.h"

class CMAttribute;
class CMConfigItem;
class CMHandleTranslateTable;

class CMConfigItemSignature : public CMCollectableString {
 public:
  static constexpr char kElementSeparator = ',';
  static constexpr char kAttributeSeparator = '$';

  CMConfigItemSignature() = default;
  explicit CMConfigItemSignature(const char* text) : CMCollectableString(text) {}
  CMConfigItemSignature(const CMConfigItemSignature& other) = default;
  // The signature of the item; for a prototype-inherited item its parent's signature
  // is built first, up to the first item that is not inherited.
  explicit CMConfigItemSignature(const CMConfigItem& item);
  // The signature a child of `parent` expanded from `prototype` would have.
  CMConfigItemSignature(const CMConfigItem& parent, const CMConfigItem& prototype);
  // The one-element signature of the handle.
  explicit CMConfigItemSignature(const CMConfigHandle& handle);
  // Whether the item's signature is its own handle alone (every item not inherited from
  // a prototype): its text is then the handle's, with no signature to make.
  static bool isOwnHandle(const CMConfigItem& item);
  // Value `index` of the attribute, read as an attribute form.
  CMConfigItemSignature(const CMAttribute& attribute, int index);
  ~CMConfigItemSignature() override = default;

  CMConfigItemSignature& operator=(const CMConfigItemSignature& other) {
    CMCollectableString::operator=(other);
    return *this;
  }
  bool operator==(const CMConfigItemSignature& other) const {
    return static_cast<const std::string&>(*this) == static_cast<const std::string&>(other);
  }
  bool operator!=(const CMConfigItemSignature& other) const { return !(*this == other); }

  // The parent's signature, ",", the prototype's handle (the separator even when the
  // parent's signature is empty).
  static CMConfigItemSignature getPrototypeInheritedSignature(const CMConfigItem& parent,
                                                              const CMConfigItem& prototype);

  CMCollectable* newSpecies() const override { return new CMConfigItemSignature; }
  CMCollectable* copy() const override { return new CMConfigItemSignature(*this); }
  // h = h * 256 + element handle's hash, element by element, in 32-bit arithmetic.
  unsigned hash() const override;

  // The handles of the elements in order; none for the empty signature.
  std::vector<CMConfigHandle> getHandles() const;
  // 1 for two or more elements and for the empty signature; 0 for one element.
  int isPrototypeInherited() const;
  // The last element's handle; the null handle for the empty signature.
  CMConfigHandle getLastHandle() const;
  // The handle of the item the signature names, following the path from its first
  // item down (expanding only the path's children with `load`); null when the path
  // cannot be followed. Locks each item on the path shared, hand over hand.
  CMConfigHandle getHandle(int load) const;
  // The configuration's find by this signature (load, 1); null without a configuration.
  CMConfigItem* getItem(int load) const;
  // The named item when its first element lies below `item`; null otherwise.
  CMConfigItem* findItemWithin(CMConfigItem& item) const;
  // A new signature with every element translated (handles not in the table unchanged).
  CMConfigItemSignature translateHandles(const CMHandleTranslateTable& table) const;
  // The attribute form: exported handles joined by "$".
  std::string convertToAttributeValue() const;
  // Replaces the signature by the parse of an attribute form: "$" and "," both separate
  // elements; an element beginning with "<" is an exported handle, any other is read as
  // a handle text (its first 16 characters).
  void setFromAttributeValue(const char* text);
};

class CMConfigItemSignatureSet : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32715;
  static constexpr char kSeparator = ';';

  CMConfigItemSignatureSet() = default;
  // The signatures of the root, ..., the item's parent and the item, in that order.
  explicit CMConfigItemSignatureSet(const CMConfigItem& item);
  // One signature per non-empty piece of the text split at ";".
  explicit CMConfigItemSignatureSet(const char* text);
  CMConfigItemSignatureSet(const CMConfigItemSignatureSet& other);
  CMConfigItemSignatureSet& operator=(const CMConfigItemSignatureSet& other);
  ~CMConfigItemSignatureSet() override;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  CMCollectable* newSpecies() const override { return new CMConfigItemSignatureSet; }
  CMCollectable* copy() const override { return new CMConfigItemSignatureSet(*this); }
  // Equal counts and equal texts pair by pair in order.
  int operator==(const CMConfigItemSignatureSet& other) const;
  bool isEqual(const CMCollectable* other) const override;

  // Takes ownership.
  void append(CMConfigItemSignature* signature) { signatures_.push_back(signature); }
  void prepend(CMConfigItemSignature* signature) { signatures_.insert(signatures_.begin(), signature); }
  void clearAndDestroy();
  std::size_t entries() const { return signatures_.size(); }
  bool isEmpty() const { return signatures_.empty(); }
  const CMConfigItemSignature* at(std::size_t i) const { return signatures_.at(i); }

  // The text form (";"-joined).
  std::string getString() const;
  // Replaces every signature by its translation, in place.
  void translateHandles(const CMHandleTranslateTable& table);
  // The item named by the signature at `index` (negative: the last); when it cannot
  // be found and `load` is set, the item before it is found and expanded first. Null
  // for an empty set.
  CMConfigItem* getItem(int load, int index) const;

 private:
  friend class CMConfigItemSignatureSetIterator;
  std::vector<CMConfigItemSignature*> signatures_;
};

class CMConfigItemSignatureSetIterator : public CMMemoryManager {
 public:
  explicit CMConfigItemSignatureSetIterator(const CMConfigItemSignatureSet& set) : set_(set) {}
  // The next signature; null after the last.
  CMConfigItemSignature* next();
  void reset() { next_ = 0; }

 private:
  const CMConfigItemSignatureSet& set_;
  std::size_t next_ = 0;
};
