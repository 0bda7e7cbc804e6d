#pragma once
// What the three cluster items share: their attribute numbers, the attribute check every
// one of them runs, the managed cluster above an item, and the widening of bare
// framework codes. Stateless; safe from any thread.

#include <string>

#include "foundation/return_codes.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/def_error.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_types.h"

namespace cluster_item_rules {

// Attribute numbers of the application.
constexpr short kQueueManagerName = 2015;   // QMNAME
constexpr short kQueueName = 2016;          // QUEUE
constexpr short kClusterName = 2029;        // CLUSTER
constexpr short kClusterQueueConflicts = 2779;  // VALCQCONFL
constexpr short kClusterQueueResides = 2780;    // VALCQRESID
constexpr short kMemberConnects = 2781;         // VALCQMCONN
constexpr short kFullRepositorySwitch = 2782;   // VALCLUSREP
constexpr short kValueSwitch = 2799;            // VALRESPRP
constexpr short kLevel = 2814;                  // VZCAPLVL
constexpr short kResidenceSignatures = 3262;    // the stored form of CLUSRESMGR
constexpr short kResidingManagers = 3263;       // CLUSRESMGR
constexpr short kAutoConnect = 3275;            // CLUSMGACN
constexpr short kConnectionSignatures = 3276;   // the stored form of CLUSCNQMGR
constexpr short kMemberDescription = 3277;      // CLUSCQMDSC
constexpr short kConnectsTo = 3278;             // CLUSCNQMGR
constexpr short kFullRepository = 3279;         // CLUSMGREP
constexpr short kFilterAutoConnect = 3019;
constexpr short kFilterFullRepository = 3020;

constexpr int kClusterBit = 0x20;
constexpr long kYes = 1;
constexpr long kNo = 2;
// Names are read as into buffers of these sizes.
constexpr int kNameSize = 100;
constexpr int kInsertSize = 200;

inline CMAttributeKey key(short number) { return CMAttributeKey(number, cmvz::kApplicationId); }
inline CMResourceType queueManagerType() { return CMResourceType(cmvz::kApplicationId, cmvz::kQueueManager); }
inline CMResourceType clusterType() { return CMResourceType(cmvz::kApplicationId, cmvz::kManagedCluster); }
inline CMResourceType clusterQueueType() { return CMResourceType(cmvz::kApplicationId, cmvz::kClusterQueue); }

// Codes below the packages are the framework's: widened into its package.
inline unsigned widened(unsigned code) { return code != 0 && code < 0x10000 ? cmrc::wide(code) : code; }

// The first value as text; empty without one.
inline std::string firstText(const CMAttribute& attribute) {
  std::string text;
  if (attribute.getCount() > 0) attribute.getValue(text, 0);
  return text;
}

// The first value as a number; `otherwise` when the attribute has none or it is no number.
inline long firstNumber(const CMAttribute& attribute, long otherwise) {
  if (attribute.getCount() < 1) return otherwise;
  int ok = 0;
  const long value = attribute.getValue(ok, 0);
  return ok ? value : otherwise;
}

// The item's resolved value of the attribute as a number; `otherwise` when unset.
inline long resolvedNumber(const CMConfigItem& item, short number, long otherwise) {
  CMAttribute value(key(number));
  if (!item.getResolvedAttribute(value, key(number))) return otherwise;
  return firstNumber(value, otherwise);
}

// The managed cluster that is the item or lies above it; null outside any.
inline CMConfigItem* clusterAbove(CMConfigItem& item) {
  const CMResourceType type = clusterType();
  return item.findAncestorMatching(CMObjectType(CMObjectType::kVirtualObject), &type, 1);
}

// The check of one attribute of a cluster item: the framework's for another
// application's key, else the value rules, a broken rule reported with severity 1 and
// the attribute's name and value as inserts.
inline void checkAttribute(CMConfigItem& item, const CMVZAttributes& rules, const CMAttribute& attribute,
                           CMDefErrorSet& errors) {
  if (attribute.getAttrApplType() != item.getApplicationId()) {
    item.CMConfigItem::validateAttribute(attribute, errors);
    return;
  }
  const unsigned code = rules.validate_phase1(attribute, item);
  if (code == 0) return;
  std::string name;
  std::string value;
  VZAttributes::getCharAttributeForErrorMsgSubstitution(attribute, name, value);
  errors.insert(new CMDefError(item.getHandle(), static_cast<int>(code), 0, attribute, CMDefError::kSeverityDefault,
                               CMResourceType(0), CMObjectType(0), 2, name.c_str(), value.c_str()));
}

// A finding of the item without attribute or inserts.
inline void addError(CMDefErrorSet& errors, const CMConfigItem& item, unsigned code, CMDefError::_Severity severity) {
  errors.insert(new CMDefError(item.getHandle(), static_cast<int>(code), 0, nullptr, severity, CMResourceType(0),
                               CMObjectType(0), 0));
}

}  // namespace cluster_item_rules
