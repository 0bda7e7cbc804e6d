#pragma once
// CMObjectType: the structural kind of a configuration item (managed system, group,
// prototype, session, ...) and the structural questions the item tree, the database
// and the searches ask about it. Bit 8 marks a prototype kind, bit 16 a prototype root.
// A plain value with no lock; the containment table is constant.

#include <cstdint>

class CMObjectType {
 public:
  enum : std::int32_t {
    kManagedSystemGroup = 1,
    kManagedSystem = 2,
    kResourceGroup = 3,
    kResource = 4,
    kModelGroupRef = 5,
    kModelResourceRef = 6,
    kVirtualObject = 7,
    kManagedSystemModel = 10,
    kResourceGroupModel = 11,
    kResourceModel = 12,
    kVirtualObjectPrototype = 15,
    kSystemModelRoot = 26,
    kGroupModelRoot = 27,
    kResourceModelRoot = 28,
    kSelectionGroup = 32,
    kScheduledUpdate = 33,
    kConfigAgent = 34,
    kUserSession = 35,
    kInstalledApplication = 36,
    kAutoImportedData = 37,
    kSavedBackgroundError = 38,
    kAuditLogRecord = 39,
    kVantorAgent = 40,
    kPlaceholderObject = 64,
    kRemoteRequestSet = 65,
    kBackgroundSearchTransaction = 66,
  };
  static constexpr std::int32_t kModelBit = 8;
  static constexpr std::int32_t kModelRootBit = 16;

  CMObjectType() = default;
  CMObjectType(int type) : type_(type) {}  // NOLINT: a number is a type
  CMObjectType(const CMObjectType&) = default;
  CMObjectType& operator=(const CMObjectType&) = default;

  int getType() const { return type_; }
  operator int() const { return type_; }  // NOLINT: callers switch on types

  int isModel() const { return (type_ & kModelBit) != 0; }
  int isModelRoot() const { return (type_ & kModelRootBit) != 0; }
  int isModelRef() const { return type_ == kModelGroupRef || type_ == kModelResourceRef; }
  int isModelReference() const { return isModelRef(); }

  int livesInPrototypeTree() const;
  int livesInDefinedTree() const;
  // Whether items of this type are ever written to the configuration database.
  int isPersistent() const;
  // 1 when items of `kind` may lie anywhere below an item of this type.
  int canExistWithin(const CMObjectType& kind) const;

 private:
  std::int32_t type_ = 0;
};
