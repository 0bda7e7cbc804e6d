#pragma once
// Names of items, as items see them.
//
// CMNameRegistry: the index from item names (qualified by the name of the owning
// managed system) to item signatures, so that a resource is found by name without
// walking the tree. The name service (database/name_service.h) implements it. While it
// is not running every call answers CMNameRegistry::kNotRunning. Safe from any thread.
//
// CMNamePort: the configuration's role as judge of item names: whether a root name is
// taken, which object types may repeat one, and the name registry. Implementations are
// safe from any thread and take their own locks.

#include <string>
#include <string_view>
#include <vector>

#include "objectmodel/config_item_signature.h"
#include "objectmodel/object_type.h"
#include "objectmodel/resource_type.h"

class CMConfigItem;

class CMNameRegistry {
 public:
  virtual ~CMNameRegistry() = default;

  // Queues the update of the entry (name, qualifier, type, resource type) to name the
  // signature, given by its text; 0, or kNotRunning.
  virtual unsigned registerName(const char* name, const char* qualifier, const CMObjectType& type,
                                const CMResourceType& resourceType, std::string_view signature) = 0;
  // Queues the removal of the entry; 0, or kNotRunning.
  virtual unsigned unregisterName(const char* name, const char* qualifier, const CMObjectType& type,
                                  const CMResourceType& resourceType) = 0;
  // Appends to `list` the signatures registered under the name and qualifier for the
  // type and, with `types` and a count above 0, one of those resource types. 0, or
  // kNotRunning.
  virtual unsigned findSignatures(std::vector<CMConfigItemSignature>& list, const char* name,
                                  const char* qualifier, const CMObjectType& type, const CMResourceType* types,
                                  int count) = 0;
};

class CMNamePort {
 public:
  virtual ~CMNamePort() = default;

  // 1 when a root item of the type answers returnObjectMatching with the values,
  // `exclude` skipped.
  virtual int isNameInUse(const std::string& name, const CMObjectType& type, const CMResourceType& resourceType,
                          const CMConfigItem* exclude) const = 0;
  // 0 for managed-system groups (1) and scheduled updates (33), whose root names must
  // be unique; 1 for every other type.
  static int supportsDuplicateObjectNames(const CMObjectType& type);
  // The name registry; null while there is none (callers then act as when it is not
  // running).
  virtual CMNameRegistry* getNameService() const = 0;
};
