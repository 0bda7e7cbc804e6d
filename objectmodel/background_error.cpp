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
