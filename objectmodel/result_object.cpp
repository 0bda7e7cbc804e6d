/*
 * Builds, copies and compares the result records of item operations. A record keeps the item's
 * signature text, not a pointer, and goes back through the installed lookup whenever a handle is
 * asked for. Comparison rests on the class id and the signature alone.
 */
#include "objectmodel/result_object.h"

#include <cstdarg>

std::atomic<CMResultItemLookup*> CMResultItemLookup::installed_{nullptr};

// With a null item or no lookup installed the signature stays empty, and getHandle later answers a
// null handle.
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

// The class id must match exactly, so a plain result never equals a CMApplFunctionResult here,
// even with the same signature.
bool CMResultObject::isEqual(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return false;
  return *this == *static_cast<const CMResultObject*>(other);
}

CMConfigHandle CMResultObject::getHandle() const {
  CMResultItemLookup* lookup = CMResultItemLookup::installed();
  if (lookup == nullptr || signature_.empty()) return CMConfigHandle();
  return lookup->handleOfSignature(signature_);
}

// The base gets count 0 because variable arguments cannot be passed on through another "..."; the
// inserts are saved in this body instead.
CMApplFunctionResult::CMApplFunctionResult(const CMConfigItem* item,
                                           const CMAttributeSet& attributes,
                                           const CMReturnCode& returnCode, int count, ...)
    : CMResultObject(item, returnCode, 0), attributes_(attributes) {
  if (count != 0) {
    va_list args;
    va_start(args, count);
    subText_.SaveSubTextArgs(count, args);
    va_end(args);
  }
}

CMApplFunctionResult& CMApplFunctionResult::operator=(const CMApplFunctionResult& other) {
  if (this == &other) return *this;
  attributes_ = other.attributes_;
  CMResultObject::operator=(other);
  return *this;
}

bool CMApplFunctionResult::isEqual(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return false;
  return signature_ == static_cast<const CMApplFunctionResult*>(other)->signature_;
}
