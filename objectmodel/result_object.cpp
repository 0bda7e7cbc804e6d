#include "objectmodel/result_object.h"

#include <cstdarg>

std::atomic<CMResultItemLookup*> CMResultItemLookup::installed_{nullptr};

CMResultObject::CMResultObject(const CMConfigItem* item, const CMReturnCode& returnCode, int count,
                               ...)
    : returnCode_(returnCode) {
  CMResultItemLookup* lookup = CMResultItemLookup::installed();
  if (item != nullptr && lookup != nullptr) signature_ = lookup->signatureOf(*item);
  if (count != 0) {
    va_list args;
    va_start(args, count);
    subText_.SaveSubTextArgs(count, args);
    va_end(args);
  }
}

CMResultObject& CMResultObject::operator=(const CMResultObject& other) {
  if (this == &other) return *this;
  signature_ = other.signature_;
  returnCode_ = other.returnCode_;
  subText_ = other.subText_;
  return *this;
}

bool CMResultObject::isEqual(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return false;
  return *this == *static_cast<const CMResultObject*>(other);
}

CMConfigHandle CMResultObject::getHandle() const {
  CMResultItemLookup* lookup = CMResultItemLookup::installed();
  if (lookup == nullptr || signature_.empty()) return CMConfigHandle();
  return lookup->handleOfSignature(signature_);
}
