#pragma once
// CMBackgroundError: an error of background work on an item, as clients are shown it:
// the return code, the item and a second item concerned (by handle), when it happened,
// the agent's return and reason codes and the background operation that failed. Items
// hand one to the configuration (CMConfigItem::postBackgroundError), whose queue keeps
// its own copy. A value: no lock, copies are independent.

#include <cstdint>

#include "foundation/memory_manager.h"
#include "foundation/return_code.h"
#include "foundation/time.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"

class CMConfigItem;

class CMBackgroundError : public CMMemoryManager {
 public:
  // The operation of the work that failed. Item code passes kUnknown; the configuration
  // then puts in the operation recorded for the calling thread.
  enum _BackgroundOperation : std::int32_t { kUnknown = 5 };

  // A null `time` stamps the error with the current time; null items leave null handles.
  CMBackgroundError(const CMReturnCode& code, const CMConfigItem* item, int flag1, const CMTime* time,
                    const CMConfigItem* second, int flag2, int agentReturnCode, int agentReasonCode,
                    _BackgroundOperation operation);
  // The bare number is widened into the framework package.
  CMBackgroundError(CMReturnCode::_ReturnCode code, const CMConfigItem* item, int flag1, const CMTime* time,
                    const CMConfigItem* second, int flag2, int agentReturnCode, int agentReasonCode,
                    _BackgroundOperation operation);
  CMBackgroundError(const CMBackgroundError&) = default;
  CMBackgroundError& operator=(const CMBackgroundError&) = default;
  ~CMBackgroundError() override = default;

  const CMReturnCode& getReturnCode() const { return code_; }
  const CMConfigHandle& getItemHandle() const { return itemHandle_; }
  const CMObjectType& getItemObjectType() const { return itemType_; }
  const CMConfigHandle& getSecondaryHandle() const { return secondaryHandle_; }
  const CMTime& getTime() const { return time_; }
  int getAgentReturnCode() const { return agentReturnCode_; }
  int getAgentReasonCode() const { return agentReasonCode_; }
  _BackgroundOperation getOperation() const { return operation_; }
  int getFlag1() const { return flag1_; }
  int getFlag2() const { return flag2_; }

  // Filled in by the configuration from the calling thread's record.
  void setOperation(_BackgroundOperation operation) { operation_ = operation; }
  void setSecondaryHandle(const CMConfigHandle& handle) { secondaryHandle_ = handle; }

 private:
  CMReturnCode code_;
  CMConfigHandle itemHandle_;
  CMObjectType itemType_;
  CMConfigHandle secondaryHandle_;
  CMTime time_;
  int flag1_;
  int flag2_;
  int agentReturnCode_;
  int agentReasonCode_;
  _BackgroundOperation operation_;
};
