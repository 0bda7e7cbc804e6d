#include "vzapp/core/vz_translate.h"

#include "vzapp/core/vz_types.h"

namespace vz_translate {

// The namelist's own numbers and the middleware's parameter numbers for them.
struct ParameterPair {
  int attribute;
  int parameter;
};
constexpr ParameterPair kNamelistParameters[] = {{4095, 2010}, {4094, 2009}, {4093, 2020}};

constexpr int kNoResourceType = -1;

// The resource type a keyword of `number` names for an item of `objectType` whose own
// resource type number is `own`; `current` when the keyword names none for it.
int resourceTypeNamed(int number, int own, int objectType, int current) {
  const bool resource = objectType == 4 || objectType == 12;
  const bool virtualObject = objectType == 7 || objectType == 15;
  const bool managedSystem = objectType == 2 || objectType == 10;
  if (number == 20) {
    if (own != 0 && own != 3) return current;
    if (resource) return cmvz::kQueue;
    if (virtualObject) return cmvz::kClusterQueue;
    return current;
  }
  if (own != 0) return current;
  switch (number) {
    case 1511:
    case 3501:
      return resource ? cmvz::kChannel : current;
    case 2012:
      return resource ? cmvz::kProcess : current;
    case 2015:
      return managedSystem ? cmvz::kQueueManager : current;
    case 2029:
      return virtualObject ? cmvz::kManagedCluster : current;
    case 2039:
      return resource ? cmvz::kCFStruct : current;
    case 2045:
      return resource ? cmvz::kAuthInfo : current;
    case 2077:
      return resource ? cmvz::kService : current;
    case 3554:
      return resource ? cmvz::kListener : current;
    case 3583:
    case 4079:
      return resource ? cmvz::kStorageClass : current;
    case 4095:
      return resource ? cmvz::kNamelist : current;
    default:
      return kNoResourceType;
  }
}

}  // namespace vz_translate

CMVZTranslate::CMVZTranslate() : indexes_(CMVZCommandIndexes::instance()) {}

CMVZTranslate::~CMVZTranslate() = default;

const CMVZKeywordRow* CMVZTranslate::findRowByText(std::string_view text) {
  return CMVZCommandIndexes::instance().findKeyword(text);
}

const CMVZKeywordRow* CMVZTranslate::findRowByNumber(const CMAttributeKey& key) {
  return CMVZCommandIndexes::instance().findKeyword(key);
}

const CMVZValueRow* CMVZTranslate::findValueByWord(std::string_view word) {
  return CMVZCommandIndexes::instance().findValue(word);
}

int CMVZTranslate::getAttributeForName(const char* keyword, int* resourceType, int objectType) {
  int own = 0;
  if (resourceType != nullptr) {
    own = *resourceType >= CMAttributeKey::kApplicationFactor
              ? *resourceType - CMAttributeKey::kApplicationFactor
              : *resourceType;
    *resourceType = objectType == 64 ? 0 : vz_translate::kNoResourceType;
  }
  // Keywords are unique, so the index answers what a walk of the table would.
  const CMVZKeywordRow* row = keyword == nullptr ? nullptr : findRowByText(keyword);
  if (row == nullptr) return 0;
  if (resourceType != nullptr)
    *resourceType = vz_translate::resourceTypeNamed(row->number, own, objectType, *resourceType);
  // The table holds one row per keyword; once the item's resource type is known, a
  // keyword shared by several types names that type's own attribute.
  if (own != 0 && row->kind == kSpecialKeyword) {
    const int number = specialAttributeNumber(row->number, own);
    if (number != -1) return number;
  }
  return row->number;
}

int CMVZTranslate::translateToPCFKey(const CMAttributeKey& key) {
  const int number = key.getApplAttrKey();
  for (const auto& pair : vz_translate::kNamelistParameters) {
    if (pair.attribute == number) return pair.parameter;
  }
  return number;
}

CMAttributeKey CMVZTranslate::translateToAttribute(int parameterNumber) {
  for (const auto& pair : vz_translate::kNamelistParameters) {
    if (pair.parameter == parameterNumber)
      return CMAttributeKey(pair.attribute, cmvz::kApplicationId);
  }
  return CMAttributeKey(static_cast<short>(parameterNumber), cmvz::kApplicationId);
}
