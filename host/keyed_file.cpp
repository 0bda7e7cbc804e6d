#include "host/keyed_file.h"

#include <atomic>

namespace zebhost {

namespace {

std::atomic<KeyedFileService*> installed{nullptr};

}  // namespace

KeyedFileService& keyedFileService() {
  KeyedFileService* service = installed.load(std::memory_order_acquire);
  return service != nullptr ? *service : lmdbKeyedFileService();
}

KeyedFileService* setKeyedFileService(KeyedFileService* service) {
  return installed.exchange(service, std::memory_order_acq_rel);
}

}  // namespace zebhost
