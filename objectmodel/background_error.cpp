/*
 * Builds errors of background work, hands them from holder to holder and names their operations
 * for dumps. The constructors that take an item all delegate to the one with `Details`; the one
 * that takes handles fills the fields directly. None of them sets the link to a stored item, which
 * arrives later through setSavedError. From then on copying duplicates the link, moving transfers
 * it and destruction acts on it, so only one holder may still have it when it is destroyed.
 */
#include "objectmodel/background_error.h"

#include "objectmodel/config_item.h"

CMBackgroundError::CMBackgroundError(const CMReturnCode& code, const CMConfigItem* item)
    : CMBackgroundError(code, item, Details{}) {}

// Reads what it needs from both items and from `details.time` and keeps none of the pointers, so
// they need to be valid only during this call.
CMBackgroundError::CMBackgroundError(const CMReturnCode& code, const CMConfigItem* item,
                                     const Details& details)
    : code_(code),
      itemHandle_(item ? item->getHandle() : CMConfigHandle()),
      itemType_(item ? item->getType() : CMObjectType()),
      secondaryHandle_(details.second ? details.second->getHandle() : CMConfigHandle()),
      time_(details.time ? *details.time : CMTime()),
      applicationId_(details.applicationId),
      applicationOperation_(details.applicationOperation),
      agentReturnCode_(details.agentReturnCode),
      agentReasonCode_(details.agentReasonCode),
      operation_(details.operation) {}

CMBackgroundError::CMBackgroundError(CMReturnCode::_ReturnCode code, const CMConfigItem* item)
    : CMBackgroundError(CMReturnCode(code), item, Details{}) {}

CMBackgroundError::CMBackgroundError(CMReturnCode::_ReturnCode code, const CMConfigItem* item,
                                     const Details& details)
    : CMBackgroundError(CMReturnCode(code), item, details) {}

// Takes no object type, so getItemObjectType answers a default-constructed type for an error built
// this way.
CMBackgroundError::CMBackgroundError(const CMReturnCode& code, const CMConfigHandle& primary,
                                     int applicationId, const CMTime& time,
                                     const CMConfigHandle& secondary, int applicationOperation,
                                     int agentReturnCode, int agentReasonCode,
                                     _BackgroundOperation operation)
    : code_(code),
      itemHandle_(primary),
      secondaryHandle_(secondary),
      time_(time),
      applicationId_(applicationId),
      applicationOperation_(applicationOperation),
      agentReturnCode_(agentReturnCode),
      agentReasonCode_(agentReasonCode),
      operation_(operation) {}

// A named rvalue reference is an lvalue, so this delegates to the copy constructor, which
// duplicates the link.
CMBackgroundError::CMBackgroundError(CMBackgroundError&& other) noexcept : CMBackgroundError(other) {
  // Without this, the source's destructor would delete the stored item that the new error now
  // links to.
  other.savedError_ = nullptr;
}

CMBackgroundError& CMBackgroundError::operator=(CMBackgroundError&& other) noexcept {
  // On self-assignment, clearing the source's link would lose this error's own.
  if (this != &other) {
    *this = static_cast<const CMBackgroundError&>(other);
    other.savedError_ = nullptr;
  }
  return *this;
}

CMBackgroundError::~CMBackgroundError() {
  if (savedError_ != nullptr) savedError_->deleteSavedError();
}

const char* CMBackgroundError::operationName(int operation) {
  struct Entry {
    int value;
    const char* name;
  };
  static constexpr Entry kNames[] = {
      {kScheduleUpdate, "Schedule Update"},
      {kAutoDefine, "Auto Define"},
      {kContactAgent, "Contact Agent"},
      {kApplicationSpecific, "Application Specific"},
      {kUnknown, "Unknown"},
      {kAutoDiscover, "Auto Discover"},
      {kAutoImport, "Auto Import"},
      {kAuditLogging, "Audit Logging"},
      {kDataBaseBackground, "Data Base Background"},
      {kNotifyVirtualObjectChanged, "Notify virtual object changed"},
      {kBackgroundTransaction, "Background transaction"},
      {kNameService, "Name Service"},
  };
  // Takes a plain int, so unlisted values are fine: 10 matches no entry and falls through to
  // "Unknown".
  for (const Entry& entry : kNames) {
    if (entry.value == operation) return entry.name;
  }
  return "Unknown";
}
