#pragma once
// CMFoundObject: a search hit: the found item's handle (it is a CMConfigHandle, with
// that class identifier and hash) together with what a client lists about it: name,
// object and resource types, time of last change, last user and the name of its
// managed system, copied when the hit is made.
//
// CMFoundReferencingObject: a hit naming an item that refers to another item: also the
// referencing item's signature, whether it refers to the other item itself (1) or
// through another item (0), and the referenced item's handle. Ordered by the
// referenced handle.
//
// Values: they own their copies and nothing else; one thread at a time.

#include <string>

#include "foundation/time.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/config_item_signature.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CMConfigItem;

class CMFoundObject : public CMConfigHandle {
 public:
  static constexpr int kNameSize = 200;

  CMFoundObject() = default;
  explicit CMFoundObject(const CMConfigItem& item);
  CMFoundObject(const CMFoundObject& other) = default;
  CMFoundObject& operator=(const CMFoundObject& other) = default;
  ~CMFoundObject() override = default;

  CMCollectable* newSpecies() const override { return new CMFoundObject; }
  CMCollectable* copy() const override { return new CMFoundObject(*this); }

  const char* getName() const { return name_.c_str(); }
  const CMObjectType& getObjectType() const { return objectType_; }
  const CMResourceType& getResourceType() const { return resourceType_; }
  const CMTime& getLastModificationTime() const { return lastModificationTime_; }
  const char* getLastUser() const { return lastUser_.c_str(); }
  const char* getCfgSysName() const { return cfgSysName_.c_str(); }

 private:
  std::string name_;
  CMObjectType objectType_;
  CMResourceType resourceType_;
  CMTime lastModificationTime_{0};
  std::string lastUser_;
  std::string cfgSysName_;
};

class CMFoundReferencingObject : public CMFoundObject {
 public:
  CMFoundReferencingObject() = default;
  // `referenced` may be null (the referenced handle is then the null handle).
  CMFoundReferencingObject(const CMConfigItem& item, const CMConfigItem* referenced, int direct);
  CMFoundReferencingObject(const CMFoundReferencingObject& other) = default;
  CMFoundReferencingObject& operator=(const CMFoundReferencingObject& other) = default;
  ~CMFoundReferencingObject() override = default;

  CMCollectable* newSpecies() const override { return new CMFoundReferencingObject; }
  CMCollectable* copy() const override { return new CMFoundReferencingObject(*this); }
  // The referenced handles' 8 bytes compared as unsigned bytes: -1, 0 or 1.
  int compareTo(const CMCollectable* other) const override;
  // Equal signatures and equal referenced handles. The other object must be a
  // referencing hit (its class identifier cannot tell, being the handle's).
  bool isEqual(const CMCollectable* other) const override;

  const CMConfigItemSignature& getSignature() const { return signature_; }
  const CMConfigHandle& getReferencedHandle() const { return referencedHandle_; }
  int directReference() const { return directReference_; }

 private:
  CMConfigItemSignature signature_;
  int directReference_ = 0;
  CMConfigHandle referencedHandle_;
};
