#include "objectmodel/def_error.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/exception.h"
#include "foundation/text_utils.h"
#include "host/trace.h"
#include "objectmodel/config_item_signature.h"

namespace {

constexpr const char* kUnit = "ZEBCCMDE";
constexpr char kErrorDelimiter = '+';
constexpr char kAttributeDelimiter = '@';
constexpr char kPad = ' ';
constexpr int kDefinitionFieldsBeforeList = 8;

// atoi without its undefined overflow: leading blanks, a sign, digits; held at the int range.
long long readDecimal(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  long long v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) break;
  }
  v = negative ? -v : v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return v;
}

// The inserts as the last field: '+' doubled, and a blank in front when the text begins
// (after any blanks) with '+', so that the list before it cannot take a doubled '+'.
std::string escapeInserts(const std::string& inserts) {
  std::string out;
  const std::size_t firstNonBlank = inserts.find_first_not_of(kPad);
  if (firstNonBlank != std::string::npos && inserts[firstNonBlank] == kErrorDelimiter) out.push_back(kPad);
  for (char c : inserts) {
    out.push_back(c);
    if (c == kErrorDelimiter) out.push_back(c);
  }
  return out;
}

std::string unescapeInserts(const char* text) {
  std::size_t blanks = 0;
  while (text[blanks] == kPad) ++blanks;
  if (blanks > 0 && text[blanks] == kErrorDelimiter) ++text;
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == kErrorDelimiter) {
      if (p[1] != kErrorDelimiter) break;
      ++p;
    }
    out.push_back(*p);
  }
  return out;
}

std::string firstValue(const CMAttribute& attribute) {
  std::string value;
  attribute.getValue(value, 0);
  return value;
}

void copyErrors(CMAttributeErrorSet& to, const CMAttributeErrorSet* from) {
  if (from == nullptr) return;
  for (const CMAttributeError* error : *from) to.insert(new CMAttributeError(*error));
}

}  // namespace

// ---- CMAttributeError ----

CMAttributeError::CMAttributeError(const CMAttribute* defined, const CMAttribute* actual) {
  if (defined != nullptr) definedAttribute_ = *defined;
  if (actual != nullptr) actualAttribute_ = *actual;
  if (defined == nullptr && actual != nullptr) definedAttribute_ = CMAttribute(actual->getAttrKey());
  if (actual == nullptr && defined != nullptr) actualAttribute_ = CMAttribute(defined->getAttrKey());
}

CMAttributeError::CMAttributeError(const char* text) {
  UnpackWithDelimeters(
      [](void* context, int index, const char* item) {
        auto* self = static_cast<CMAttributeError*>(context);
        switch (index) {
          case 0: {
            const CMAttributeKey key(static_cast<std::int32_t>(readDecimal(item)));
            self->definedAttribute_.setKey(key);
            self->actualAttribute_.setKey(key);
            break;
          }
          case 1:
            self->definedAttribute_.setValue(item);
            break;
          case 2:
            self->actualAttribute_.setValue(item);
            break;
          default:
            break;
        }
      },
      this, text, kAttributeDelimiter, kPad);
}

void CMAttributeError::getCharValue(std::string& text) const {
  struct Elements {
    std::string items[3];
  } elements{{std::to_string(definedAttribute_.getFullAttrKey().getFullAttrKey()),
              firstValue(definedAttribute_), firstValue(actualAttribute_)}};
  text.clear();
  PackWithDelimeters(
      [](void* context, int index, std::string& item) {
        if (index >= 3) return 0;
        item = static_cast<Elements*>(context)->items[index];
        return 1;
      },
      &elements, text, kAttributeDelimiter, kPad);
}

// ---- CMAttributeErrorSet ----

CMAttributeErrorSet& CMAttributeErrorSet::operator=(const CMAttributeErrorSet& other) {
  if (this != &other) copyErrors(*this, &other);
  return *this;
}

void CMAttributeErrorSet::clear() {
  for (CMAttributeError* error : errors_) delete error;
  errors_.clear();
}

// ---- CMDefError ----

CMDefError::CMDefError(CMConfigHandle itemHandle, int errorType, int reasonCode, _Severity severity,
                       CMResourceType resourceType, CMObjectType objectType)
    : severity_(severity),
      itemHandle_(itemHandle),
      errorType_(static_cast<unsigned>(errorType)),
      reasonCode_(reasonCode),
      resourceType_(resourceType),
      objectType_(objectType) {}

CMDefError::CMDefError(CMConfigHandle itemHandle, int errorType, int reasonCode,
                       const CMAttributeErrorSet* errors, _Severity severity,
                       CMResourceType resourceType, CMObjectType objectType, int count, ...)
    : CMDefError(itemHandle, errorType, reasonCode, severity, resourceType, objectType) {
  copyErrors(attributeErrors_, errors);
  lookUpItem();
  if (count != 0) {
    va_list args;
    va_start(args, count);
    subText_.SaveSubTextArgs(count, args);
    va_end(args);
  }
}

CMDefError::CMDefError(CMConfigHandle itemHandle, int errorType, int reasonCode,
                       const CMAttribute& defined, _Severity severity, CMResourceType resourceType,
                       CMObjectType objectType, int count, ...)
    : CMDefError(itemHandle, errorType, reasonCode, severity, resourceType, objectType) {
  attributeErrors_.insert(new CMAttributeError(&defined, nullptr));
  lookUpItem();
  if (count != 0) {
    va_list args;
    va_start(args, count);
    subText_.SaveSubTextArgs(count, args);
    va_end(args);
  }
}

CMDefError::CMDefError(const char* resourceName, const char* mgSysName,
                       const CMConfigHandle& mgSysHandle, int errorType, int reasonCode,
                       _Severity severity, CMResourceType resourceType, CMObjectType objectType,
                       int count, ...)
    : severity_(severity),
      mgSysHandle_(mgSysHandle),
      errorType_(static_cast<unsigned>(errorType)),
      reasonCode_(reasonCode),
      resourceName_(resourceName ? resourceName : ""),
      mgSysName_(mgSysName ? mgSysName : ""),
      resourceType_(resourceType),
      objectType_(objectType) {
  lookUpSystem();
  if (count != 0) {
    va_list args;
    va_start(args, count);
    subText_.SaveSubTextArgs(count, args);
    va_end(args);
  }
}

void CMDefError::lookUpItem() {
  CMResultItemLookup* lookup = CMResultItemLookup::installed();
  CMResultItemLookup::ItemFacts facts;
  if (lookup == nullptr || itemHandle_.isNull() || !lookup->findItem(itemHandle_, facts)) return;
  itemSignature_ = facts.signature;
  if (!facts.mgSysHandle.isNull()) {
    mgSysHandle_ = facts.mgSysHandle;
    mgSysSignature_ = facts.mgSysSignature;
  }
  if (resourceType_.getType() == 0) resourceType_ = facts.resourceType;
  if (static_cast<int>(objectType_) == 0) objectType_ = facts.objectType;
}

void CMDefError::lookUpSystem() {
  CMResultItemLookup* lookup = CMResultItemLookup::installed();
  CMResultItemLookup::ItemFacts facts;
  if (lookup == nullptr || mgSysHandle_.isNull() || !lookup->findItem(mgSysHandle_, facts)) return;
  mgSysSignature_ = facts.signature;
}

CMDefError::CMDefError(const char* text) {
  if (text == nullptr) return;
  const std::string copy(text);
  std::size_t at = 0;
  for (int field = 1; field <= kDefinitionFieldsBeforeList; ++field) {
    const std::size_t end = copy.find(kErrorDelimiter, at);
    if (end == std::string::npos) return;
    const std::string value = copy.substr(at, end - at);
    at = end + 1;
    switch (field) {
      case 1: severity_ = static_cast<_Severity>(readDecimal(value.c_str())); break;
      case 2: {
        CMConfigItemSignature signature;
        signature.setFromAttributeValue(value.c_str());
        itemSignature_ = signature;
        break;
      }
      case 3: mgSysSignature_ = value; break;
      case 4: errorType_ = static_cast<unsigned>(static_cast<int>(readDecimal(value.c_str()))); break;
      case 5: reasonCode_ = static_cast<int>(readDecimal(value.c_str())); break;
      case 6: resourceName_ = value; break;
      case 7: mgSysName_ = value; break;
      case 8: resourceType_ = CMResourceType(static_cast<int>(readDecimal(value.c_str()))); break;
      default: break;
    }
  }
  const char* rest = copy.c_str() + at;
  const char* listEnd = UnpackWithDelimeters(
      [](void* context, int, const char* item) {
        static_cast<CMDefError*>(context)->attributeErrors_.insert(new CMAttributeError(item));
      },
      this, rest, kErrorDelimiter, kPad);
  if (listEnd != nullptr && *listEnd != '\0' && listEnd[1] != '\0') {
    subText_ = unescapeInserts(listEnd + 1).c_str();
  }
}

CMDefError& CMDefError::operator=(const CMDefError& other) {
  if (this == &other) return *this;
  CMResultObject::operator=(other);
  severity_ = other.severity_;
  itemSignature_ = other.itemSignature_;
  mgSysSignature_ = other.mgSysSignature_;
  itemHandle_ = other.itemHandle_;
  mgSysHandle_ = other.mgSysHandle_;
  errorType_ = other.errorType_;
  reasonCode_ = other.reasonCode_;
  attributeErrors_.clear();
  attributeErrors_ = other.attributeErrors_;
  resourceName_ = other.resourceName_;
  mgSysName_ = other.mgSysName_;
  resourceType_ = other.resourceType_;
  objectType_ = other.objectType_;
  return *this;
}

bool CMDefError::isEqual(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return false;
  return *this == *static_cast<const CMDefError*>(other);
}

int CMDefError::operator==(const CMDefError& other) const {
  return itemSignature_ == other.itemSignature_ && errorType_ == other.errorType_ &&
         reasonCode_ == other.reasonCode_ && severity_ == other.severity_ &&
         resourceType_.getType() == other.resourceType_.getType();
}

CMConfigHandle CMDefError::getHandle() const {
  CMResultItemLookup* lookup = CMResultItemLookup::installed();
  if (itemHandle_.isNull() && lookup != nullptr && !itemSignature_.empty()) {
    itemHandle_ = lookup->handleOfSignature(itemSignature_);
    if (itemHandle_.isNull()) {
      const CMConfigHandle* system = getMgSysHandle();
      if (!system->isNull()) itemHandle_ = lookup->findItemWithin(*system, itemSignature_);
    }
  }
  return itemHandle_;
}

const CMConfigHandle* CMDefError::getMgSysHandle() const {
  CMResultItemLookup* lookup = CMResultItemLookup::installed();
  if (mgSysHandle_.isNull() && lookup != nullptr && !mgSysSignature_.empty()) {
    mgSysHandle_ = lookup->handleOfSignature(mgSysSignature_);
  }
  return &mgSysHandle_;
}

void CMDefError::getCharValue(std::string& text) const {
  auto nameField = [](const std::string& name, const char* what) -> std::string {
    if (name.find(kErrorDelimiter) == std::string::npos) return name;
    zebhost::tracePrintf(kUnit, "%s '%s' holds '+' and is not written in the error text", what,
                         name.c_str());
    return std::string();
  };
  text.clear();
  text.append(std::to_string(static_cast<int>(severity_))).push_back(kErrorDelimiter);
  text.append(CMConfigItemSignature(itemSignature_.c_str()).convertToAttributeValue()).push_back(kErrorDelimiter);
  text.append(mgSysSignature_).push_back(kErrorDelimiter);
  text.append(std::to_string(static_cast<int>(errorType_))).push_back(kErrorDelimiter);
  text.append(std::to_string(reasonCode_)).push_back(kErrorDelimiter);
  text.append(nameField(resourceName_, "Resource name")).push_back(kErrorDelimiter);
  text.append(nameField(mgSysName_, "Managed system name")).push_back(kErrorDelimiter);
  text.append(std::to_string(resourceType_.getType())).push_back(kErrorDelimiter);
  PackWithDelimeters(
      [](void* context, int index, std::string& item) {
        const auto* errors = static_cast<const CMAttributeErrorSet*>(context);
        if (static_cast<std::size_t>(index) >= errors->entries()) return 0;
        errors->at(static_cast<std::size_t>(index))->getCharValue(item);
        return 1;
      },
      const_cast<CMAttributeErrorSet*>(&attributeErrors_), text, kErrorDelimiter, kPad);
  if (!subText_.empty()) text.append(escapeInserts(subText_));
}

// ---- CMDefErrorSet ----

CMDefErrorSet::~CMDefErrorSet() {
  for (CMResultObject* record : records_) delete record;
}

CMResultObject* CMDefErrorSet::insert(CMResultObject* record) {
  bool exhausted = false;
  {
    CMMutexLock lock(mutex_);
    try {
      records_.push_back(record);
    } catch (const std::bad_alloc&) {
      exhausted = true;
    }
  }
  if (exhausted) {
    delete record;
    throw CMException(CMReturnCode::kKitOutOfStorage, 1);
  }
  return record;
}

void CMDefErrorSet::insertErrorSet(const CMDefErrorSet& other) {
  for (const CMResultObject* record : other.records_) insert(record->clone());
}

CMDefErrorSet& CMDefErrorSet::operator=(const CMDefErrorSet& other) {
  if (this == &other) return *this;
  CMMutexLock lock(mutex_);
  for (CMResultObject* record : records_) delete record;
  records_.clear();
  insertErrorSet(other);
  return *this;
}
