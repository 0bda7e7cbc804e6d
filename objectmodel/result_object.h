#pragma once
// Result records of item operations.
//
// CMResultItemLookup: how result and error records reach the configuration's items
// without depending on the item classes: the configuration installs its one
// implementation at start-up and removes it at shutdown; while none is installed no
// item is found. Implementations must be safe to call from any thread.
//
// CMResultObject: the result of an operation on one item (the item's signature, the
// return code and the message inserts). A value owned by one thread at a time.
//
// CMApplFunctionResult: a CMResultObject with the attribute set of output values of an
// application-specific function. One thread at a time.
//
// CMCopyGroupResult: the result of copying one member of a group; the item pointers are
// not owned. One thread at a time.

#include <atomic>
#include <string>

#include "foundation/collectable.h"
#include "foundation/return_code.h"
#include "foundation/substitution_text.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CMConfigItem;

class CMResultItemLookup {
 public:
  // What a definition error learns about an item that the configuration holds.
  struct ItemFacts {
    std::string signature;       // the item's signature text (handles joined by ",")
    CMConfigHandle mgSysHandle;  // null when the item has no managed system
    std::string mgSysSignature;
    CMResourceType resourceType;
    CMObjectType objectType;
  };

  virtual ~CMResultItemLookup() = default;

  // The item registered under the handle (loaded when needed): true and its facts, or
  // false when there is none.
  virtual bool findItem(const CMConfigHandle& handle, ItemFacts& facts) const = 0;
  // The signature text of an item.
  virtual std::string signatureOf(const CMConfigItem& item) const = 0;
  // The handle of the item a signature names (loaded when needed); null when none.
  virtual CMConfigHandle handleOfSignature(const std::string& signature) const = 0;
  // The handle of the item a signature names when it lies below the item `within`;
  // null when it does not or either is unknown.
  virtual CMConfigHandle findItemWithin(const CMConfigHandle& within,
                                        const std::string& signature) const = 0;

  // Installs the lookup (null removes it); the caller keeps ownership and removes it
  // before destroying it.
  static void install(CMResultItemLookup* lookup) { installed_.store(lookup); }
  static CMResultItemLookup* installed() { return installed_.load(); }

 private:
  static std::atomic<CMResultItemLookup*> installed_;
};

class CMResultObject : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32717;

  CMResultObject() = default;
  // `count` text inserts follow; `item` may be null (the signature stays empty).
  CMResultObject(const CMConfigItem* item, const CMReturnCode& returnCode, int count, ...);
  CMResultObject(const CMResultObject& other) = default;
  ~CMResultObject() override = default;

  using CMMemoryManager::operator new;
  using CMMemoryManager::operator delete;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  CMCollectable* newSpecies() const override { return new CMResultObject; }
  CMCollectable* copy() const override { return clone(); }
  bool isEqual(const CMCollectable* other) const override;

  // The handle of the item named by the signature, looked up every time; null when it
  // cannot be found.
  virtual CMConfigHandle getHandle() const;
  // Equal signatures.
  virtual int operator==(const CMResultObject& other) const { return signature_ == other.signature_; }
  virtual CMResultObject* clone() const { return new CMResultObject(*this); }
  virtual unsigned getReturnCode() const { return returnCode_; }
  virtual CMResultObject& operator=(const CMResultObject& other);

  const std::string& getSignature() const { return signature_; }
  void setSignature(const std::string& signature) { signature_ = signature; }
  const CMSubstitutionText* getSubText() const { return &subText_; }
  void setSubText(const CMSubstitutionText& text) { subText_ = text; }

 protected:
  std::string signature_;
  CMReturnCode returnCode_;
  CMSubstitutionText subText_;
};

class CMApplFunctionResult : public CMResultObject {
 public:
  static constexpr ClassID kClassId = 32716;

  CMApplFunctionResult() = default;
  // `count` text inserts follow; `item` may be null.
  CMApplFunctionResult(const CMConfigItem* item, const CMAttributeSet& attributes,
                       const CMReturnCode& returnCode, int count, ...);
  CMApplFunctionResult(const CMApplFunctionResult& other) : CMResultObject() { *this = other; }
  ~CMApplFunctionResult() override = default;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }
  CMCollectable* newSpecies() const override { return new CMApplFunctionResult; }
  // Equal signatures of two function results; the attribute sets are not compared.
  bool isEqual(const CMCollectable* other) const override;
  CMResultObject* clone() const override { return new CMApplFunctionResult(*this); }

  const CMAttributeSet* getAttributes() const { return &attributes_; }
  CMApplFunctionResult& operator=(const CMApplFunctionResult& other);

 private:
  CMAttributeSet attributes_;
};

class CMCopyGroupResult : public CMCollectable {
 public:
  static constexpr ClassID kClassId = 32732;

  CMCopyGroupResult() = default;
  CMCopyGroupResult(const CMCopyGroupResult&) = default;
  CMCopyGroupResult& operator=(const CMCopyGroupResult&) = default;
  ~CMCopyGroupResult() override = default;

  using CMMemoryManager::operator new;
  using CMMemoryManager::operator delete;

  ClassID isA() const override { return kClassId; }
  static ClassID classIsA() { return kClassId; }

  // Read and written directly by the group operations that make these records.
  CMConfigHandle handle;
  CMConfigItem* newItem = nullptr;
  CMConfigItem* sourceItem = nullptr;
  CMReturnCode returnCode;
  int copyFlag = 0;
  CMSubstitutionText subText;
};
