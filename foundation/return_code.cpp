#include "foundation/return_code.h"

#include "foundation/rcm_status.h"

CMReturnCode& CMReturnCode::operator=(const RCMStatus& status) {
  code_ = widenEnum(status.getStatus());
  return *this;
}
