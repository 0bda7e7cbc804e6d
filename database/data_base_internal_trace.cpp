#include "database/data_base_internal_trace.h"

#include <cstdio>

#include "foundation/config_environment.h"

namespace {

constexpr const char* kKindNames[] = {
    "UpdateHeldRecord", "UpdateByKey", "AddRecord", "DeleteByKey", "StartBrowse", "StartUpdate",
    "EndBrowse",        "Read",        "ReadForUpdate", "DeleteCurrent", "EndUpdate",
};

}  // namespace

std::string CMDataBase_InternalTraceEntry::getTraceEntryType() const {
  char text[64];
  std::snprintf(text, sizeof text, status_ != 0 ? " Status Error = %i(%x)" : " Status Code = %i(%x)", status_,
                static_cast<unsigned>(status_));
  return std::string(kKindNames[kind_]) + text;
}

CMDataBaseTraceServices* CMDataBaseTraceServices::current() {
  return dynamic_cast<CMDataBaseTraceServices*>(CMConfigEnvironment::getConfigEnvironment());
}
