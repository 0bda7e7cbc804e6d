#include "database/data_base_internal_trace.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <typeinfo>

#include "foundation/config_environment.h"

namespace {

constexpr const char* kKindNames[] = {
    "UpdateHeldRecord", "UpdateByKey", "AddRecord", "DeleteByKey", "StartBrowse", "StartUpdate",
    "EndBrowse",        "Read",        "ReadForUpdate", "DeleteCurrent", "EndUpdate",
};

// What `current` found for the environment, kept per thread: it is asked for at every
// keyed call, and a dynamic_cast there cost more than the call it traced. An answer
// (the role or its absence) holds while the environment is the same object and no
// object with the role has begun or ended since: an environment made anew at the same
// address is then looked at again.
std::atomic<std::uint64_t> gServicesChanged{0};

struct FoundServices {
  const CMConfigEnvironment* environment = nullptr;
  CMDataBaseTraceServices* services = nullptr;
  std::uint64_t changed = 0;
};
constinit thread_local FoundServices tFound;

}  // namespace

std::string CMDataBase_InternalTraceEntry::getTraceEntryType() const {
  char text[64];
  std::snprintf(text, sizeof text, status_ != 0 ? " Status Error = %i(%x)" : " Status Code = %i(%x)", status_,
                static_cast<unsigned>(status_));
  return std::string(kKindNames[kind_]) + text;
}

CMDataBase_InternalTraceEntry* CMDataBase_InternalTraceEntry::refill(CMComponentTraceEntry& held,
                                                                     _TypeOfTraceEntry kind, int status) {
  // Only an entry of exactly this class is refilled: a derived one may carry more.
  if (typeid(held) != typeid(CMDataBase_InternalTraceEntry)) return nullptr;
  auto& entry = static_cast<CMDataBase_InternalTraceEntry&>(held);
  entry.restamp();
  entry.kind_ = kind;
  entry.status_ = status;
  return &entry;
}

void CMDataBase_InternalTraceTable::recordCall(CMDataBase_InternalTraceEntry::_TypeOfTraceEntry kind, int status,
                                               bool withKey, const void* key, int keyLength, const void* data,
                                               int dataLength) {
  // Written straight into the call's place among the calling thread's own: no allocation
  // once they are full, and nothing written that the database thread, the index writer
  // and the name service, which record at the same time, share. The titles are constant:
  // a refill neither reads nor copies them again.
  Recording recording(*this);
  if (!recording.kept()) return;
  CMDataBase_InternalTraceEntry* entry =
      recording.held() != nullptr ? CMDataBase_InternalTraceEntry::refill(*recording.held(), kind, status) : nullptr;
  if (entry == nullptr) {
    auto made = std::make_unique<CMDataBase_InternalTraceEntry>(kind, status);
    entry = made.get();
    recording.place(std::move(made));
  }
  int arguments = 0;
  if (withKey) entry->setArgument(arguments++, CMTraceTitle("Key"), key, keyLength);
  if (data != nullptr) entry->setArgument(arguments++, CMTraceTitle("Data"), data, dataLength);
  entry->keepArguments(arguments);
}

CMDataBaseTraceServices::CMDataBaseTraceServices() { gServicesChanged.fetch_add(1, std::memory_order_acq_rel); }

CMDataBaseTraceServices::CMDataBaseTraceServices(const CMDataBaseTraceServices&) {
  gServicesChanged.fetch_add(1, std::memory_order_acq_rel);
}

CMDataBaseTraceServices::~CMDataBaseTraceServices() { gServicesChanged.fetch_add(1, std::memory_order_acq_rel); }

CMDataBaseTraceServices* CMDataBaseTraceServices::current() {
  CMConfigEnvironment* environment = CMConfigEnvironment::getConfigEnvironment();
  if (environment == nullptr) return nullptr;
  const std::uint64_t changed = gServicesChanged.load(std::memory_order_acquire);
  if (environment == tFound.environment && changed == tFound.changed) return tFound.services;
  CMDataBaseTraceServices* services = dynamic_cast<CMDataBaseTraceServices*>(environment);
  tFound = FoundServices{environment, services, changed};
  return services;
}
