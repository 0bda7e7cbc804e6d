#pragma once
// Symbolic parameters: named text values that attribute values refer to with "&NAME".
//
// CMSymParm: one parameter (name of at most 48 characters, value, kind, built-in
// description code and a user's description). A value; it owns its texts. No lock: it
// belongs to the set or caller that holds it.
//
// CMSymParmSet: an ordered list of parameters with unique names that owns its elements.
// It is read from and written to attribute 1 ("NAME=value[=description],..."). No lock
// of its own: an item guards its set with the item's lock, and a set passed for
// substitution is only read (substitution works on a private overlay, never on the set).

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/collectable.h"
#include "foundation/memory_manager.h"

class CMAttribute;
class CMAttributeSet;
class CMSymParmSet;

class CMSymParm : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32766;
  static constexpr std::size_t kMaxNameLength = 48;

  enum _Kind { kPlain = 1, kUserParm = 2, kSystemParm = 3, kProductOption = 4, kDynamicParm = 5 };

  CMSymParm() = default;
  // A name longer than 48 characters keeps its first 48; a user parameter whose name is
  // a product option name becomes a product option. `value` null counts as empty.
  CMSymParm(const char* name, const char* value, int kind, int description,
            const char* userDescription);
  CMSymParm(const CMSymParm& other) = default;
  // Parameters are copied only by construction.
  CMSymParm& operator=(const CMSymParm&) = delete;
  ~CMSymParm() override = default;

  using CMMemoryManager::operator new;
  using CMMemoryManager::operator delete;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  CMCollectable* newSpecies() const override;
  CMCollectable* copy() const override;
  // Equal names, as operator==.
  bool isEqual(const CMCollectable* other) const override;
  int operator==(const CMSymParm& other) const { return name_ == other.name_; }

  const char* getName() const { return name_.c_str(); }
  const char* getValue() const { return value_.c_str(); }
  int getType() const { return kind_; }
  int getDescription() const { return description_; }
  const char* getUserParmDescription() const { return userDescription_.c_str(); }

  // Null makes the value empty.
  void setValue(const char* text) { value_ = text ? text : ""; }
  void setType(int kind) { kind_ = kind; }
  void setDescription(int description) { description_ = description; }
  void setUserDescription(const char* text) { userDescription_ = text ? text : ""; }

  // 1 for kind 4, and for kind 2 when the name is one of the nine product option names.
  int isProductOptionVarName() const;
  // The message identifier of the built-in description code (1 to 5), else 0.
  unsigned long getDescriptionResid() const;

  // A new plain parameter (kind 1, no descriptions), owned by the caller, whose value is
  // this value with its "&" references substituted against `parms`.
  CMSymParm* resolveSymbols(const CMSymParmSet* parms) const;

 private:
  std::string name_;
  std::string value_;
  int kind_ = kPlain;
  int description_ = 0;
  std::string userDescription_;
};

class CMSymParmSet : public CMMemoryManager {
 public:
  CMSymParmSet() = default;
  CMSymParmSet(const CMSymParmSet& other) : CMMemoryManager() { *this = other; }
  ~CMSymParmSet() override { clear(); }

  // Replaces every parameter by a copy of the other's, in order (a repeated name is
  // dropped). Assigning a set to itself leaves it unchanged.
  CMSymParmSet& operator=(const CMSymParmSet& other);
  // Reads attribute 1; an attribute with another key leaves the set unchanged.
  CMSymParmSet& operator=(const CMAttribute& attribute);
  // Reads attribute 1 of the set under its hook; without one the set is unchanged.
  CMSymParmSet& operator=(const CMAttributeSet& attributes);

  // The first parameter named exactly `name`, or null.
  CMSymParm* findSymbolName(const char* name);
  const CMSymParm* findSymbolName(const char* name) const;

  // 1 when `parm` was appended and the set owns it; 0 when its name is present (the
  // caller keeps it and the set is unchanged).
  int insertUniqueParm(CMSymParm* parm);
  // Appends a copy of each of the other's parameters whose name is not yet here.
  void merge(const CMSymParmSet& other);
  // Takes the parameter out of the set and hands it to the caller; null when it is
  // not in the set.
  CMSymParm* remove(const CMSymParm* parm);

  // A new set, owned by the caller, of the resolved copies of every parameter, in order.
  // One overlay serves all of them, so a value resolved for one is reused by the next.
  CMSymParmSet* resolveSymbols(const CMSymParmSet* parms) const;

  // Replaces the parameters by those read from the text of attribute 1's first value.
  void readAttributeValue(const char* text);
  // The text of attribute 1's value: "NAME=value[=user description]" joined by ",".
  std::string attributeValue() const;

  // The kit's collection operations. `insert` appends without the uniqueness test and
  // takes ownership.
  std::size_t entries() const { return parms_.size(); }
  bool isEmpty() const { return parms_.empty(); }
  CMSymParm* at(std::size_t i) const { return parms_.at(i); }
  CMSymParm* operator[](std::size_t i) const { return parms_[i]; }
  void insert(CMSymParm* parm) { parms_.push_back(parm); }
  void clear();
  std::vector<CMSymParm*>::const_iterator begin() const { return parms_.begin(); }
  std::vector<CMSymParm*>::const_iterator end() const { return parms_.end(); }

 private:
  std::vector<CMSymParm*> parms_;
};
