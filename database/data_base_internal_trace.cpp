#include "database/data_base_internal_trace.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <typeinfo>

#include "foundation/config_environment.h"

namespace {

constexpr const char* kKindNames[] = {
    "UpdateHeldRecord", "UpdateByKey", "AddRecord", "DeleteByKey", "StartBrowse", "StartUpdate",
    "EndBrowse",        "Read",        "ReadForUpdate", "DeleteCurrent", "EndUpdate",
};

// The role found in the environment, kept per thread: it is asked for at every keyed
// call. Only a role found is kept, and only while no object with the role has ended
// since, so an environment made anew at the same address is looked at again.
std::atomic<std::uint64_t> gServicesEnded{0};

struct FoundServices {
  const CMConfigEnvironment* environment = nullptr;
  CMDataBaseTraceServices* services = nullptr;
  std::uint64_t ended = 0;
};
constinit thread_local FoundServices tFound;

}  // namespace

std::string CMDataBase_InternalTraceEntry::getTraceEntryType() const {
  char text[64];
  std::snprintf(text, sizeof text, status_ != 0 ? " Status Error = %i(%x)" : " Status Code = %i(%x)", status_,
                static_cast<unsigned>(status_));
  return std::string(kKindNames[kind_]) + text;
}

std::unique_ptr<CMDataBase_InternalTraceEntry> CMDataBase_InternalTraceEntry::make(
    std::unique_ptr<CMComponentTraceEntry> recycled, _TypeOfTraceEntry kind, int status) {
  // Only an entry of exactly this class is refilled: a derived one may carry more.
  if (recycled == nullptr || typeid(*recycled) != typeid(CMDataBase_InternalTraceEntry)) {
    return std::make_unique<CMDataBase_InternalTraceEntry>(kind, status);
  }
  std::unique_ptr<CMDataBase_InternalTraceEntry> entry(static_cast<CMDataBase_InternalTraceEntry*>(recycled.release()));
  entry->restamp();
  entry->kind_ = kind;
  entry->status_ = status;
  return entry;
}

CMDataBaseTraceServices::~CMDataBaseTraceServices() { gServicesEnded.fetch_add(1, std::memory_order_acq_rel); }

CMDataBaseTraceServices* CMDataBaseTraceServices::current() {
  CMConfigEnvironment* environment = CMConfigEnvironment::getConfigEnvironment();
  const std::uint64_t ended = gServicesEnded.load(std::memory_order_acquire);
  if (environment != nullptr && environment == tFound.environment && ended == tFound.ended) return tFound.services;
  CMDataBaseTraceServices* services = dynamic_cast<CMDataBaseTraceServices*>(environment);
  if (services != nullptr) tFound = FoundServices{environment, services, ended};
  return services;
}
