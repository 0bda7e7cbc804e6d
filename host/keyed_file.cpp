/*
 * Supplies the copying scan loop and the process-wide choice of service, where a null pointer
 * stands for LMDB.
 */
#include "host/keyed_file.h"

#include <atomic>

namespace zebhost {

namespace {

std::atomic<KeyedFileService*> installed{nullptr};

}  // namespace

int KeyedFileService::scanNext(KeyedHandle cursor, void* buffer, int bufferLength, KeyedRecordVisitor& visitor) {
  for (;;) {
    int length = 0;
    // Each read reuses `buffer`, so a visitor cannot keep the pointer it was shown.
    const int status = readNext(cursor, buffer, bufferLength, &length);
    if (status != kKeyedOk) return status;
    if (!visitor.visit(static_cast<const unsigned char*>(buffer), length)) return kKeyedOk;
  }
}

KeyedFileService& keyedFileService() {
  // Loaded once, since a second load could give null after the test.
  KeyedFileService* service = installed.load(std::memory_order_acquire);
  return service != nullptr ? *service : lmdbKeyedFileService();
}

KeyedFileService* setKeyedFileService(KeyedFileService* service) {
  return installed.exchange(service, std::memory_order_acq_rel);
}

}  // namespace zebhost
