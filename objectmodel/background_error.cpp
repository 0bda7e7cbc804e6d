#include "objectmodel/background_error.h"

#include "objectmodel/config_item.h"

CMBackgroundError::CMBackgroundError(const CMReturnCode& code, const CMConfigItem* item, int flag1,
                                     const CMTime* time, const CMConfigItem* second, int flag2, int agentReturnCode,
                                     int agentReasonCode, _BackgroundOperation operation)
    : code_(code),
      itemHandle_(item ? item->getHandle() : CMConfigHandle()),
      itemType_(item ? item->getType() : CMObjectType()),
      secondaryHandle_(second ? second->getHandle() : CMConfigHandle()),
      time_(time ? *time : CMTime()),
      flag1_(flag1),
      flag2_(flag2),
      agentReturnCode_(agentReturnCode),
      agentReasonCode_(agentReasonCode),
      operation_(operation) {}

CMBackgroundError::CMBackgroundError(CMReturnCode::_ReturnCode code, const CMConfigItem* item, int flag1,
                                     const CMTime* time, const CMConfigItem* second, int flag2, int agentReturnCode,
                                     int agentReasonCode, _BackgroundOperation operation)
    : CMBackgroundError(CMReturnCode(code), item, flag1, time, second, flag2, agentReturnCode, agentReasonCode,
                        operation) {}

CMBackgroundError::CMBackgroundError(const CMReturnCode& code, const CMConfigHandle& primary, int flag1,
                                     const CMTime& time, const CMConfigHandle& secondary, int flag2,
                                     int agentReturnCode, int agentReasonCode, _BackgroundOperation operation)
    : code_(code),
      itemHandle_(primary),
      secondaryHandle_(secondary),
      time_(time),
      flag1_(flag1),
      flag2_(flag2),
      agentReturnCode_(agentReturnCode),
      agentReasonCode_(agentReasonCode),
      operation_(operation) {}

CMBackgroundError::CMBackgroundError(CMBackgroundError&& other) noexcept : CMBackgroundError(other) {
  other.savedError_ = nullptr;
}

CMBackgroundError& CMBackgroundError::operator=(CMBackgroundError&& other) noexcept {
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
  for (const Entry& entry : kNames) {
    if (entry.value == operation) return entry.name;
  }
  return "Unknown";
}
